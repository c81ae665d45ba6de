// The library exports exactly its interface: the API and data under plain
// names, the free functions and driver classes under their decorated names.
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "norvane.h"

namespace {

// Defined global and weak symbols of an ELF file's dynamic symbol table.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> exportedOf(const std::vector<char> &f) {
  // The template parameters carry the 32-bit or 64-bit ELF structures, whose fields share names
  // but differ in size and order, so one body serves both. A set drops duplicates, such as one
  // name listed under several symbol versions.
  std::set<std::string> names;
  Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  std::vector<Shdr> sh(eh.e_shnum);
  // The section header table must lie inside the file before it is copied out. A file cut short
  // gives an empty set, which the caller's comparison then reports as every name missing.
  if (eh.e_shoff + sizeof(Shdr) * eh.e_shnum > f.size()) return names;
  std::memcpy(sh.data(), f.data() + eh.e_shoff, sizeof(Shdr) * eh.e_shnum);
  for (const Shdr &s : sh) {
    // For a dynamic symbol table, sh_link is the index of the section holding its strings, so it
    // is checked against the section count before it is used as an index.
    if (s.sh_type != SHT_DYNSYM || s.sh_link >= sh.size()) continue;
    const Shdr &strtab = sh[s.sh_link];
    // Entry 0 of an ELF symbol table is a reserved null symbol, so the walk starts one entry in.
    // The condition asks for a whole entry to fit, so a trailing fragment is not read.
    for (size_t off = s.sh_offset + sizeof(Sym); off + sizeof(Sym) <= s.sh_offset + s.sh_size; off += sizeof(Sym)) {
      Sym sym;
      std::memcpy(&sym, f.data() + off, sizeof sym);
      // The upper four bits of st_info are the binding and the lower four the type: 0x12 is a
      // global (1) function (2). The low two bits of st_other are the visibility.
      unsigned bind = sym.st_info >> 4;
      unsigned vis = sym.st_other & 3;
      // Undefined entries are imports from other libraries, and local ones cannot be linked
      // against, so neither belongs to the interface.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      // Hidden and internal symbols cannot be bound from outside the library, whatever their
      // binding says.
      if (vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
      // st_name is a byte offset into the string section, and the name runs from there to its
      // terminating zero.
      names.insert(std::string(f.data() + strtab.sh_offset + sym.st_name));
    }
  }
  return names;
}

// Asks the dynamic linker which loaded object holds initHardware and reads that object's file, so
// the test examines the very library it is running with and needs no configured path.
std::set<std::string> exportedByLibrary() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void *>(&initHardware), &info), 0);
  std::ifstream in(info.dli_fname, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(f.size(), static_cast<size_t>(EI_NIDENT));
  EXPECT_EQ(std::memcmp(f.data(), ELFMAG, SELFMAG), 0) << info.dli_fname;
  // The EXPECT checks above record a failure but let the function go on, so this return is what
  // keeps the class byte below from being read out of a file that is too short.
  if (f.size() <= EI_NIDENT) return {};
  // The class byte in the ELF identification selects the structure layout, so the test works for
  // 32-bit and 64-bit builds alike.
  if (f[EI_CLASS] == ELFCLASS64) return exportedOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(f);
  return exportedOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(f);
}

// Functions and data objects with C names, which carry no parameter types. An entry must match the
// symbol letter for letter; the order is free because the list is loaded into a set.
const char *const kPlain[] = {
    "Output420Driver", "brd_rev", "clearTLCErrorFlags", "clientLedEnumStr", "freeHardware", "get420Input",
    "getFanState", "getHeaterState", "getLEDState", "getOilTemperature", "getOnBrdLedState", "getRelayState",
    "gpioBoardNumber", "initHardware", "input420", "ledDriver", "ledDriver_revA", "ledState_g",
    "output420_clear", "output420_close", "output420_getAll", "output420_getMode", "output420_getOuputEnable",
    "output420_getStatus", "output420_open", "output420_reset", "output420_set", "output420_setAll",
    "output420_setMode", "output420_setOuputEnable", "readTLCErrorFlags", "readTLCRegister", "resetTLC",
    "setFanState", "setHeaterState", "setLEDBlnkPeriod", "setLEDDutyCycle", "setLEDState", "setOnBrdLedState",
    "setRelayState", "thermocoupleADC", "writeTCLRGBH2Color", "writeTCLRGBH2OColor", "writeTLCRegister",
};

// Free functions, member functions, and the vtables and type information of
// the classes (which every C++ user of a class with a virtual destructor needs).
const char *const kDecorated[] = {
    "_Z11fixLedStateh", "_Z16convert_Adc2Ioutit", "_Z16convert_Iout2Adcif", "_ZN10ADC124S02111readChannelERth",
    "_ZN10ADC124S0214openEPKc", "_ZN10ADC124S0215closeEv", "_ZN10ADC124S021D0Ev", "_ZN10ADC124S021D1Ev",
    "_ZN10ADC124S021D2Ev", "_ZN11GPIOKontron12getDirectionE8gpioID_tR15gpioDirection_t",
    "_ZN11GPIOKontron12setDirectionE8gpioID_t15gpioDirection_t", "_ZN11GPIOKontron4freeEv",
    "_ZN11GPIOKontron4initEv", "_ZN11GPIOKontron8getValueE8gpioID_tR11gpioState_t",
    "_ZN11GPIOKontron8setValueE8gpioID_t11gpioState_t", "_ZN11GPIOKontronD0Ev", "_ZN11GPIOKontronD1Ev",
    "_ZN11GPIOKontronD2Ev", "_ZN16AD5420DaisyChain10readStatusERhS0_", "_ZN16AD5420DaisyChain10writeResetEbb",
    "_ZN16AD5420DaisyChain11readControlERtS0_", "_ZN16AD5420DaisyChain12writeControlEbtbt",
    "_ZN16AD5420DaisyChain4openEPKc", "_ZN16AD5420DaisyChain5closeEv", "_ZN16AD5420DaisyChain8readDataERtS0_",
    "_ZN16AD5420DaisyChain9writeDataEbtbt", "_ZN16AD5420DaisyChainD0Ev", "_ZN16AD5420DaisyChainD1Ev",
    "_ZN16AD5420DaisyChainD2Ev", "_ZN17IOExpanderPCF85744openEPKc", "_ZN17IOExpanderPCF85745closeEv",
    "_ZN17IOExpanderPCF85746readIOERh", "_ZN17IOExpanderPCF85747writeIOEh", "_ZN17IOExpanderPCF8574D0Ev",
    "_ZN17IOExpanderPCF8574D1Ev", "_ZN17IOExpanderPCF8574D2Ev", "_ZN6AD778810readStatusEhRh",
    "_ZN6AD778814checkEndOfConvEhRb", "_ZN6AD778823setSingleConversionModeEh", "_ZN6AD77884openEPKc",
    "_ZN6AD77885closeEv", "_ZN6AD77888readDataEhRt", "_ZN6AD77888readModeEhRh", "_ZN6AD7788D0Ev",
    "_ZN6AD7788D1Ev", "_ZN6AD7788D2Ev", "_ZN8TLC5910812setPWMOutputEhh", "_ZN8TLC5910814readErrorFlagsERh",
    "_ZN8TLC5910819dumpControlRegisterEv", "_ZN8TLC5910819readControlRegisterEhRh",
    "_ZN8TLC5910820writeControlRegisterEhh", "_ZN8TLC5910824readControlRegisterArrayEhPhh",
    "_ZN8TLC5910825writeControlRegisterArrayEhPhh", "_ZN8TLC591084openEPKc", "_ZN8TLC591085closeEv",
    "_ZN8TLC591085resetEv", "_ZN8TLC591089getAllPWMERA8_h", "_ZN8TLC591089getLedOutERt",
    "_ZN8TLC591089setLedOutEhh", "_ZN8TLC591089setLedOutEt", "_ZN8TLC59108D0Ev", "_ZN8TLC59108D1Ev",
    "_ZN8TLC59108D2Ev", "_ZTI10ADC124S021", "_ZTI11GPIOKontron", "_ZTI16AD5420DaisyChain",
    "_ZTI17IOExpanderPCF8574", "_ZTI6AD7788", "_ZTI8TLC59108", "_ZTS10ADC124S021", "_ZTS11GPIOKontron",
    "_ZTS16AD5420DaisyChain", "_ZTS17IOExpanderPCF8574", "_ZTS6AD7788", "_ZTS8TLC59108", "_ZTV10ADC124S021",
    "_ZTV11GPIOKontron", "_ZTV16AD5420DaisyChain", "_ZTV17IOExpanderPCF8574", "_ZTV6AD7788", "_ZTV8TLC59108",
};

// The comparison works both ways: a name that vanished breaks existing users, and an extra one
// means that an internal symbol has leaked out.
TEST(Exports, ExactlyTheInterfaceOfTheLibrary) {
  std::set<std::string> expected(std::begin(kPlain), std::end(kPlain));
  // Decorated names encode parameter types, so changing a signature fails here too. The two
  // setLedOut overloads, for example, end in Ehh (two unsigned char) and Et (one unsigned short).
  expected.insert(std::begin(kDecorated), std::end(kDecorated));
  // A build that links the C++ run time into the library (release) also
  // exports the global operator new/delete it carries, so that a program's
  // own take the library's calls of them (tests/install/allocator_test).
  std::set<std::string> exported = exportedByLibrary();
  // The four-character prefixes match every overload of scalar delete and new; the array forms
  // start with _Zda and _Zna and would stay in the set. erase returns the following iterator,
  // which is why the loop header has no increment.
  for (auto it = exported.begin(); it != exported.end();)
    it = it->compare(0, 4, "_Zdl") == 0 || it->compare(0, 4, "_Znw") == 0 ? exported.erase(it) : std::next(it);
  // ContainerEq lists the missing and the unexpected names separately, so a failure shows directly
  // which symbol to look at.
  EXPECT_THAT(exported, testing::ContainerEq(expected));
}

}  // namespace
