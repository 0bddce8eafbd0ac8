// Lists the fields of an ASF file that the mutation run changes, one
// "name offset bytes" line each: header values and every payload's time.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "asf_layout.h"

using namespace asftest;

// Exits with 2 on a wrong argument count and 1 on a file parseAsf refuses, with the reason on
// stderr, so stdout carries field lines alone.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: asf_fields FILE\n");
        return 2;
    }
    // A file that cannot be opened yields empty text below, so the verdict on it is left to
    // parseAsf.
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const AsfLayout layout = parseAsf(bytes);
    if (!layout.ok) {
        std::fprintf(stderr, "asf_fields: %s is not an ASF file this tool reads\n", argv[1]);
        return 1;
    }
    std::printf("preroll %zu 8\n", layout.fileProperties + kPrerollField);
    std::printf("play_duration %zu 8\n", layout.fileProperties + kPlayDurationField);
    // Zero means the file has no such object. The five 2-byte lengths sit behind the 24-byte
    // object header (GUID and size), at 24, 26, 28, 30 and 32.
    if (layout.contentDescription)
        for (size_t i = 0; i < 5; ++i) std::printf("text_length %zu 2\n", layout.contentDescription + 24 + 2 * i);
    // A stream that is neither audio nor video adds no line.
    for (const AsfStream& s : layout.streams) {
        if (s.audio) {
            std::printf("channels %zu 2\n", s.typeSpecific + kWaveChannels);
            std::printf("sample_rate %zu 4\n", s.typeSpecific + kWaveSampleRate);
        } else if (s.video) {
            std::printf("width %zu 4\n", s.typeSpecific + kVideoBitmapWidth);
            std::printf("height %zu 4\n", s.typeSpecific + kVideoBitmapHeight);
            std::printf("encoded_height %zu 4\n", s.typeSpecific + kVideoEncodedHeight);
        }
    }
    // These lines carry a fourth word, the payload's stream.
    for (const AsfPayload& p : layout.payloads) std::printf("time %zu 4 %d\n", p.timeOffset, p.stream);
    return 0;
}
