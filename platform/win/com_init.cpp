// COM initialisation. There is no apartment machinery here: only the count of
// CoInitialize calls per thread matters, so that the first call on a thread
// answers S_OK and the nested ones S_FALSE, as callers pair them with
// CoUninitialize.
#include "win32.h"

#define WIN32_LOCAL __attribute__((visibility("hidden")))

namespace {
thread_local unsigned t_comInitCount = 0;
}

WIN32_LOCAL HRESULT CoInitialize(LPVOID /*pvReserved*/) { return t_comInitCount++ == 0 ? S_OK : S_FALSE; }

WIN32_LOCAL void CoUninitialize() {
    if (t_comInitCount > 0) --t_comInitCount;
}
