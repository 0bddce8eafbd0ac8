// Calls plugin_open as a host would, argv[1] times, and reports what each call
// left behind, one line per call, then what closing left:
//   open=<result> close=<callback set> handle=<holder set> loaded=<0|1> symbol=<0|1> codecs=<n> formats=<n> none=<0|1>
//   closed loaded=<0|1> symbol=<0|1>
// The tests run it from directories where the runtime is, or is not, beside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input_format.h"
#include "output_format.h"
#include "passthrough_codecs.h"
#include "plugin.h"
#include "runtime_library.h"

namespace {

int CountPluginCodecs() {
    int n = 0;
    for (host::AVCodec* c = host::av_codec_next(nullptr); c != nullptr; c = host::av_codec_next(c))
        if ((c->id & 0xFFFF0000u) == 0xD74D0000u) ++n;
    return n;
}

int CountFormats() {
    return (host::av_find_input_format("xwmv") == &g_xwmvInputFormat ? 1 : 0) +
           (host::guess_format("xwmv", nullptr, nullptr) == &g_xwmvOutputFormat ? 1 : 0);
}

bool NoneRegistered() {
    for (host::URLProtocol* p = host::av_protocol_next(nullptr); p != nullptr; p = host::av_protocol_next(p))
        if (p == &g_noneProtocol && std::strcmp(p->name, "NONE") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1;
    std::vector<host::PluginRecord> records(size_t(calls > 0 ? calls : 0));
    for (auto& record : records) {
        record = host::PluginRecord{nullptr, nullptr, 0};
        const int result = plugin_open(&record);
        std::printf("open=%d close=%d handle=%d loaded=%d symbol=%d codecs=%d formats=%d none=%d\n", result,
                    record.closeCallback == &plugin_close ? 1 : 0,
                    record.handle != nullptr && record.handle == g_runtimeLibrary ? 1 : 0, IsRuntimeLoaded(),
                    GetRuntimeSymbol("WMCreateSyncReader") != nullptr ? 1 : 0, CountPluginCodecs(), CountFormats(),
                    NoneRegistered() ? 1 : 0);
    }
    for (auto& record : records)
        if (record.closeCallback != nullptr) record.closeCallback(&record);
    std::printf("closed loaded=%d symbol=%d\n", IsRuntimeLoaded(),
                GetRuntimeSymbol("WMCreateSyncReader") != nullptr ? 1 : 0);
    return 0;
}
