// libFuzzer target: the module's read path through the real runtime, as the
// host drives it: the bytes as a .wmv file opened through the module's input
// format, its metadata imported, and every packet read, with a seek midway.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host_framework.h"
#include "input_format.h"
#include "runtime_library.h"

namespace {

constexpr int kMostPackets = 400;

std::string ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/xwmv-fuzz-" + std::to_string(getpid()) + ".wmv";
}

bool StartModule() {
    host::av_register_input_format(&g_xwmvInputFormat);
    g_runtimeLibrary = new CRuntimeLibrary;
    return g_runtimeLibrary->Load(XWMV_LIB_DIR "/wmvcore.dll");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = StartModule();
    static const std::string path = ScratchFile();
    if (!started) return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
    host::AVFormatContext* ic = nullptr;
    if (host::av_open_input_file(&ic, path.c_str(), nullptr, 0, nullptr) == 0 && ic != nullptr) {
        host::AVPacket pkt;
        for (int n = 0; n < kMostPackets && host::av_read_frame(ic, &pkt) >= 0; ++n) {
            host::av_free_packet(&pkt);
            if (n == kMostPackets / 2) host::av_seek_frame(ic, -1, 0, 0);
        }
        host::av_close_input_file(ic);
    }
    unlink(path.c_str());
    return 0;
}
