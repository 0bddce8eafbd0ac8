#include "clone_comparison.h"

#include "vc1_test_support.h"

const std::vector<CloneComparisonCase>& CloneComparisonCases() {
    // Odd and even sizes (padded edges), a tight rate (coarse, non-uniform
    // quantizers) and a loose one, and fixed quantizers at both ends.
    static const std::vector<CloneComparisonCase> cases = {
        {176, 144, 150000, 0, 10}, {100, 62, 400000, 0, 8}, {320, 240, 2000000, 0, 6},
        {64, 48, 0, 2, 6},         {96, 80, 0, 30, 6},
    };
    return cases;
}

namespace {

void Append(std::string& out, const std::vector<uint8_t>& bytes) {
    const uint32_t size = uint32_t(bytes.size());
    for (int shift = 0; shift < 32; shift += 8) out += char(uint8_t(size >> shift));
    out.append(bytes.begin(), bytes.end());
}

}  // namespace

std::string EncodeForComparison(const CloneComparisonCase& c) {
    vc1::EncoderSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.frameRateNumerator = 30;
    settings.bitRate = c.bitRate ? c.bitRate : 1000000;
    settings.fixedQuantizer = c.fixedQuantizer;
    // Motion at whole, half and quarter samples, a cut to another scene, and
    // noise that no prediction helps: every inner loop gets its turn.
    std::vector<TestPicture> pictures;
    for (int i = 0; i < c.frames; ++i) {
        if (i == c.frames / 2) {
            pictures.push_back(NoisePicture(c.width, c.height, unsigned(i)));
        } else {
            const int scene = i > c.frames / 2 ? 1 : 0;
            pictures.push_back(NaturalPicture(c.width, c.height, 2.25 * i, -1.75 * i, scene));
        }
    }
    EncodedStream stream = EncodeAll(settings, pictures, 333333);
    std::string out;
    Append(out, stream.header);
    for (size_t i = 0; i < stream.pictures.size(); ++i) {
        Append(out, stream.pictures[i].bytes);
        out += char(stream.pictures[i].keyFrame);
        out += char(stream.pictures[i].quantizer);
        Append(out, stream.reconstructions[i]);
    }
    return out;
}
