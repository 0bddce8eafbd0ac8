// Interlocked counts: atomic read-modify-write answering the new value.
#include "win32.h"

#define WIN32_LOCAL __attribute__((visibility("hidden")))

WIN32_LOCAL LONG InterlockedIncrement(LONG volatile* addend) { return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST); }

WIN32_LOCAL LONG InterlockedDecrement(LONG volatile* addend) { return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST); }
