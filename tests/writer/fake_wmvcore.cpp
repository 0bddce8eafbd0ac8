// A stand-in runtime library for the writer's tests, loaded as "fakewmvcore.dll".
// Its two entry points forward to whatever the test installed, so each test
// decides which fake objects the module gets and which calls fail.
#include "fake_wmvcore.h"

namespace {
WMCreateWriterFn g_writerHook = nullptr;
WMCreateProfileManagerFn g_managerHook = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void FakeWmvcoreSetHooks(WMCreateWriterFn writer,
                                                                           WMCreateProfileManagerFn manager) {
    g_writerHook = writer;
    g_managerHook = manager;
}

extern "C" __attribute__((visibility("default"))) HRESULT WMCreateWriter(IUnknown* cert, IWMWriter** writer) {
    return g_writerHook ? g_writerHook(cert, writer) : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
    return g_managerHook ? g_managerHook(manager) : E_FAIL;
}
