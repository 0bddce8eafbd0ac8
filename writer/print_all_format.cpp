// The catalogue export: loads the runtime itself, so it works without plugin_open.
#include "print_all_format.h"

#include <vector>

#include "runtime_library.h"
#include "wmv_encoder.h"

namespace {

// Every holder the export installs, so that they stay reachable after
// plugin_close has cleared g_runtimeLibrary: they are kept for the life of the
// process on purpose, not lost.
std::vector<CRuntimeLibrary*>& CatalogueHolders() {
    static std::vector<CRuntimeLibrary*>* holders = new std::vector<CRuntimeLibrary*>();
    return *holders;
}

}  // namespace

extern "C" XWMV_EXPORT void wmvPrintAllFormat() {
    // A holder installed earlier stays alive (the host's record still names
    // it); this one is never destroyed, so the runtime stays loaded.
    g_runtimeLibrary = new CRuntimeLibrary();
    CatalogueHolders().push_back(g_runtimeLibrary);
    g_runtimeLibrary->Load("wmvcore.dll");

    CWMVEncoder encoder;
    encoder.CreateProfile();
    encoder.PrintAudioFormats();
    encoder.PrintVideoFormats();
}
