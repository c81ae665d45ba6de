// struct stat as programs built with 64-bit off_t and time_t see it on the
// 32-bit target (__stat64_time64 and its kin fill it).
#if defined(__arm__)
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#endif
#include "statnode.h"

namespace sim {

void applyNodeTime64(void *st, const Node &n) { applyNode(static_cast<struct stat *>(st), n); }

}  // namespace sim
