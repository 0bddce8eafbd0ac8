/*
 * Owns one loaded module per holder. The free functions go through the global holder and test it
 * first, so they may be called before any load.
 */
#include "runtime_library.h"

CRuntimeLibrary* g_runtimeLibrary = nullptr;

CRuntimeLibrary::CRuntimeLibrary() : module(nullptr) {}

CRuntimeLibrary::~CRuntimeLibrary() {
    if (module != nullptr) FreeLibrary(module);
}

bool CRuntimeLibrary::Load(const char* name) {
    // The old module goes first, so a failed load leaves the holder empty.
    if (module != nullptr) {
        FreeLibrary(module);
        module = nullptr;
    }
    module = LoadLibraryA(name);
    return module != nullptr;
}

FARPROC CRuntimeLibrary::GetSymbol(const char* name) const { return GetProcAddress(module, name); }

HMODULE CRuntimeLibrary::GetHandle() const { return module; }

FARPROC GetRuntimeSymbol(const char* name) {
    // A holder whose load failed also answers null here.
    if (g_runtimeLibrary == nullptr || g_runtimeLibrary->GetHandle() == nullptr) return nullptr;
    return g_runtimeLibrary->GetSymbol(name);
}

int IsRuntimeLoaded() { return g_runtimeLibrary != nullptr && g_runtimeLibrary->GetHandle() != nullptr ? 1 : 0; }
