// The exported entry points of the runtime library, looked up by name.
#include "runtime_factories.h"

#define WMVCORE_EXPORT extern "C" __attribute__((visibility("default")))

WMVCORE_EXPORT HRESULT WMCreateSyncReader(IUnknown* /*certificate*/, DWORD /*rights*/, IWMSyncReader** reader) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    return CreateSyncReader(reader);
}

WMVCORE_EXPORT HRESULT WMCreateWriter(IUnknown* /*certificate*/, IWMWriter** writer) {
    if (!writer) return E_POINTER;
    *writer = nullptr;
    return CreateWriter(writer);
}

WMVCORE_EXPORT HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
    if (!manager) return E_POINTER;
    *manager = nullptr;
    return CreateProfileManager(manager);
}
