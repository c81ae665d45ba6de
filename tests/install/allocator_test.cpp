// A program with its own allocator (an arena, as programs with counting or
// arena allocators have) creates and deletes each driver class of the
// library: every object must go back to the allocator it came from, so the
// library's deleting destructors must call the program's operator delete.
#include <norvane.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
alignas(std::max_align_t) unsigned char arena[1 << 16];
std::size_t used = 0;
unsigned allocated = 0, freed = 0;

bool fromArena(const void *p) {
  const unsigned char *c = static_cast<const unsigned char *>(p);
  return c >= arena && c < arena + sizeof arena;
}
}  // namespace

void *operator new(std::size_t n) {
  n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (n == 0 || used + n > sizeof arena) {
    std::fputs("arena exhausted\n", stderr);
    std::abort();
  }
  void *p = arena + used;
  used += n;
  ++allocated;
  return p;
}

void operator delete(void *p) noexcept {
  if (p == nullptr)
    return;
  if (!fromArena(p)) {
    std::fputs("operator delete: a pointer not from the arena\n", stderr);
    std::abort();
  }
  ++freed;
}

void operator delete(void *p, std::size_t) noexcept { ::operator delete(p); }

template <class T> bool roundTrip(const char *name) {
  unsigned a0 = allocated, f0 = freed;
  T *object = new T;
  bool inArena = fromArena(object);
  delete object;
  unsigned a = allocated - a0, f = freed - f0;
  std::printf("%s: %u allocated, %u freed by the program's allocator%s\n", name, a, f,
              inArena ? "" : " (object not from the arena)");
  return inArena && a == 1 && f == 1;
}

int main() {
  bool ok = roundTrip<GPIOKontron>("GPIOKontron");
  ok = roundTrip<TLC59108>("TLC59108") && ok;
  ok = roundTrip<IOExpanderPCF8574>("IOExpanderPCF8574") && ok;
  ok = roundTrip<AD7788>("AD7788") && ok;
  ok = roundTrip<ADC124S021>("ADC124S021") && ok;
  ok = roundTrip<AD5420DaisyChain>("AD5420DaisyChain") && ok;
  return ok ? 0 : 1;
}
