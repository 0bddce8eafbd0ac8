// The holder of the loaded Windows Media runtime library, and the lookups
// through which the reader and the encoder reach the runtime's entry points.
#pragma once

#include "win32.h"

class CRuntimeLibrary {
public:
    CRuntimeLibrary();
    ~CRuntimeLibrary();  // unloads the library it loaded
    CRuntimeLibrary(const CRuntimeLibrary&) = delete;
    CRuntimeLibrary& operator=(const CRuntimeLibrary&) = delete;

    // Unloads what is held, then loads name; true when a library is held afterwards.
    bool Load(const char* name);
    FARPROC GetSymbol(const char* name) const;
    HMODULE GetHandle() const;

private:
    HMODULE module;
};

// The current holder, or none before plugin_open and after plugin_close.
extern CRuntimeLibrary* g_runtimeLibrary;

// The runtime's exported function of that name, or none when nothing is loaded.
FARPROC GetRuntimeSymbol(const char* name);
// 1 when g_runtimeLibrary holds a loaded library, else 0.
int IsRuntimeLoaded();
