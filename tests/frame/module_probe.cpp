// Loads a built module (libxwmv.so) as the host application does and calls its
// plugin_open, then reports what the host's lists hold:
//   open=<result> close=<callback set> handle=<holder set> codecs=<n> formats=<n> none=<0|1>
//   runtime=<path of the libwmvcore.so mapped (or its versioned file), or nothing>
// Exits 2 when the module or its entry point cannot be found.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host_framework.h"

namespace {

// The file of the runtime the process has mapped, from the loader's own view.
std::string MappedRuntime() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        // The file itself, or the versioned file its name links to.
        const size_t name = line.rfind("/libwmvcore.so");
        if (slash != std::string::npos && name != std::string::npos &&
            (name + 14 == line.size() || line.compare(name + 14, 1, ".") == 0))
            return line.substr(slash);
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto open = reinterpret_cast<host::PluginOpenFn>(dlsym(module, "plugin_open"));
    if (open == nullptr) return 2;
    host::PluginRecord record{nullptr, nullptr, 0};
    const int result = open(&record);
    int codecs = 0;
    for (host::AVCodec* c = host::av_codec_next(nullptr); c != nullptr; c = host::av_codec_next(c))
        if ((c->id & 0xFFFF0000u) == 0xD74D0000u) ++codecs;
    const int formats = (host::av_find_input_format("xwmv") != nullptr ? 1 : 0) +
                        (host::guess_format("xwmv", nullptr, nullptr) != nullptr ? 1 : 0);
    bool none = false;
    for (host::URLProtocol* p = host::av_protocol_next(nullptr); p != nullptr; p = host::av_protocol_next(p))
        none = none || std::strcmp(p->name, "NONE") == 0;
    std::printf("open=%d close=%d handle=%d codecs=%d formats=%d none=%d\n", result,
                record.closeCallback != nullptr ? 1 : 0, record.handle != nullptr ? 1 : 0, codecs, formats,
                none ? 1 : 0);
    std::printf("runtime=%s\n", MappedRuntime().c_str());
    const int closed = record.closeCallback != nullptr ? record.closeCallback(&record) : -1;
    std::printf("closed=%d\n", closed);
    // The host's lists keep pointers into the module: it stays loaded.
    return 0;
}
