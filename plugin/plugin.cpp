#include "plugin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input_format.h"
#include "output_format.h"
#include "passthrough_codecs.h"
#include "runtime_library.h"

namespace {

// "NONE" stores nothing and delivers nothing; it never looks at its arguments.
int none_open(host::URLContext*, const char*, int) { return 0; }
int none_read(host::URLContext*, unsigned char*, int) { return -1; }
int none_write(host::URLContext*, unsigned char*, int) { return 0; }
int64_t none_seek(host::URLContext*, int64_t, int) { return -1; }
int none_close(host::URLContext*) { return 0; }

// The log lives in the current folder. An installed tool is often started
// where nobody may write (/, /usr/bin): then it goes to the user's state
// folder, $XDG_STATE_HOME/xwmv or ~/.local/state/xwmv.
FILE* OpenLog() {
    FILE* log = std::fopen("velk.log", "a");
    if (log != nullptr || (errno != EACCES && errno != EROFS && errno != EPERM)) return log;
    std::string dir;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        dir = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return nullptr;
        dir = std::string(home) + "/.local";
        mkdir(dir.c_str(), 0700);
        dir += "/state";
    }
    mkdir(dir.c_str(), 0700);
    dir += "/xwmv";
    mkdir(dir.c_str(), 0700);
    return std::fopen((dir + "/velk.log").c_str(), "a");
}

// A missing runtime must not stop the start-up: it is only noted, and the
// formats refuse their files later. The line is the one the module has always
// written; the host says why when it cares (xwmv's list names the loader's
// reason).
void LogRuntimeLoadFailure() {
    FILE* log = OpenLog();
    if (log == nullptr) return;
    std::fprintf(log, "Load library wmvcore.dll failed!\n");
    std::fclose(log);
}

}  // namespace

host::URLProtocol g_noneProtocol = {
    .name = "NONE",
    .url_open = none_open,
    .url_read = none_read,
    .url_write = none_write,
    .url_seek = none_seek,
    .url_close = none_close,
    .next = nullptr,  // linked by the host
};

extern "C" int plugin_open(host::PluginRecord* record) {
    g_runtimeLibrary = new CRuntimeLibrary();
    // Set before the load so that the host can close whatever the load gives.
    if (record != nullptr) {
        record->closeCallback = plugin_close;
        record->handle = g_runtimeLibrary;
    }

    if (!g_runtimeLibrary->Load("wmvcore.dll")) LogRuntimeLoadFailure();

    host::register_avcodec(&g_wmv3xEncoder);
    host::register_avcodec(&g_wmv2xEncoder);
    host::register_avcodec(&g_wmv1xEncoder);
    host::register_avcodec(&g_wma9xEncoder);
    host::register_avcodec(&g_wma8xEncoder);
    host::register_avcodec(&g_wma7xEncoder);
    host::register_avcodec(&g_wmalslEncoder);
    host::register_avcodec(&g_wmv3xDecoder);
    host::register_avcodec(&g_wma9Decoder);

    host::av_register_output_format(&g_xwmvOutputFormat);
    host::av_register_input_format(&g_xwmvInputFormat);

    host::register_protocol(&g_noneProtocol);
    return 0;
}

int plugin_close(host::PluginRecord* record) {
    g_runtimeLibrary = nullptr;
    // Only the holder this record names: one installed later by the catalogue
    // listing stays alive.
    if (record == nullptr) return 0;
    delete static_cast<CRuntimeLibrary*>(record->handle);
    // A second close of the same record then finds nothing to destroy.
    record->handle = nullptr;
    return 0;
}
