// The catalogue export: loads the runtime itself, so it works without plugin_open.
#include "output_format.h"
#include "runtime_library.h"
#include "wmv_encoder.h"

extern "C" XWMV_EXPORT void wmvPrintAllFormat() {
    // A holder installed earlier stays alive (the host's record still names
    // it); this one is never destroyed, so the runtime stays loaded.
    g_runtimeLibrary = new CRuntimeLibrary();
    g_runtimeLibrary->Load("wmvcore.dll");

    CWMVEncoder encoder;
    encoder.CreateProfile();
    encoder.PrintAudioFormats();
    encoder.PrintVideoFormats();
}
