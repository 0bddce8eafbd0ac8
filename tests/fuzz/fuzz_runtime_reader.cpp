// libFuzzer target: the runtime's reader alone. Opens the bytes as an ASF
// file through a memory stream, asks for pictures on every output and
// reads a bounded number of samples, as the module would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader_test_support.h"
#include "runtime_factories.h"

namespace {

constexpr int kMostSamples = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rt::OpenedReader r(std::vector<uint8_t>(data, data + size));
    if (r.reader == nullptr || FAILED(r.openResult)) return 0;
    DWORD outputs = 0;
    if (SUCCEEDED(r->GetOutputCount(&outputs))) {
        // Audio outputs refuse a picture format; video ones take it.
        for (DWORD i = 0; i < outputs && i < 8; ++i)
            rt::RequestVideo(r.reader, i, (i & 1) ? WMMEDIASUBTYPE_IYUV : WMMEDIASUBTYPE_YV12);
    }
    std::vector<rt::Sample> samples;
    rt::ReadSamples(r.reader, samples, 0, kMostSamples);
    // Positioning into the middle and reading on exercises the seek path.
    if (SUCCEEDED(r->SetRange(5000000, 0))) {
        samples.clear();
        rt::ReadSamples(r.reader, samples, 0, kMostSamples / 4);
    }
    return 0;
}
