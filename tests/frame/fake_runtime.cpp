// Exports the runtime's entry points by name; nothing calls them here.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int32_t WMCreateSyncReader(void*, uint32_t, void** reader) {
    if (reader != nullptr) *reader = nullptr;
    return int32_t(0x80004001);  // E_NOTIMPL
}
FAKE_EXPORT int32_t WMCreateWriter(void*, void** writer) {
    if (writer != nullptr) *writer = nullptr;
    return int32_t(0x80004001);
}
FAKE_EXPORT int32_t WMCreateProfileManager(void** manager) {
    if (manager != nullptr) *manager = nullptr;
    return int32_t(0x80004001);
}
