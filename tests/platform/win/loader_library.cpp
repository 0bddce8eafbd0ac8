// A module of its own that loads libraries through its own copy of the
// Windows stand-in, so that "the calling module's directory" is this one's.
#include "win32.h"

extern "C" __attribute__((visibility("default"))) int xwmv_loader_probe(const char* name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) return -1;
    auto probe = reinterpret_cast<int (*)()>(GetProcAddress(module, "xwmv_probe_value"));
    const int value = probe != nullptr ? probe() : -2;
    FreeLibrary(module);
    return value;
}
