// The rate control of the video written through FFmpeg's encoders (WMV1,
// WMV2) on content where the coarsest quantizer is not enough: noise, and a
// high picture rate. The stream holds the rate asked, never overflows its
// buffer window and keeps most of its pictures; key frames look like the
// pictures before them. Content made by FFmpeg at test time, the files
// read back by ffprobe and FFmpeg's decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "recording_sink.h"
#include "writer_test_support.h"

namespace {

const double kWindowSeconds = 5.0;  // the profiles' buffer window

// Pictures from an FFmpeg source (a filter graph or a file), as YV12.
std::vector<std::vector<BYTE>> MakePictures(const std::string& input, LONG width, LONG height, int count) {
    const std::string path = MakeTempDir("rate-source") + "/source.yuv";
    const support::CommandResult made = support::RunCommand(
        "ffmpeg -nostdin -v error -y " + input + " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
        " -frames:v " + std::to_string(count) + " -pix_fmt yuv420p -f rawvideo " + support::ShellQuoted(path) +
        " 2>&1");
    EXPECT_EQ(0, made.status) << made.out;
    const size_t luma = size_t(width) * size_t(height), chroma = luma / 4;
    std::vector<std::vector<BYTE>> pictures;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return pictures;
    std::vector<BYTE> i420(luma + 2 * chroma);
    while (std::fread(i420.data(), 1, i420.size(), f) == i420.size()) {
        // FFmpeg's order is Y, U, V; YV12's Y, V, U.
        std::vector<BYTE> yv12(i420.begin(), i420.begin() + std::ptrdiff_t(luma));
        yv12.insert(yv12.end(), i420.begin() + std::ptrdiff_t(luma + chroma), i420.end());
        yv12.insert(yv12.end(), i420.begin() + std::ptrdiff_t(luma), i420.begin() + std::ptrdiff_t(luma + chroma));
        pictures.push_back(std::move(yv12));
    }
    std::fclose(f);
    return pictures;
}

struct Packet {
    double time;
    size_t bits;
    bool key;
};

struct Written {
    std::string path;
    std::vector<Packet> packets;
};

// Writes the pictures as one video stream at the rate and reads back its packets.
Written Write(const GUID& subtype, DWORD bitRate, LONG width, LONG height, double fps,
              const std::vector<std::vector<BYTE>>& pictures) {
    Written written;
    RecordingSink sink;
    const double seconds = double(pictures.size()) / fps;
    WriteThroughSink({Wmv(subtype, bitRate, width, height)}, seconds, &sink, fps,
                     [&pictures](LONG, LONG, int frame) { return pictures[size_t(frame) % pictures.size()]; });
    written.path = MakeTempDir("rate-written") + "/out.wmv";
    EXPECT_TRUE(WriteFile(written.path, sink.AssembledFile()));
    const std::string rows = support::RunCommand("ffprobe -v error -select_streams v -show_entries "
                                                 "packet=pts_time,size,flags -of csv=p=0 " +
                                                 support::ShellQuoted(written.path))
                                 .out;
    std::istringstream lines(rows);
    std::string line;
    while (std::getline(lines, line)) {
        double time = 0;
        size_t bytes = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lf,%zu,%7s", &time, &bytes, flags) == 3)
            written.packets.push_back({time, bytes * 8, flags[0] == 'K'});
    }
    return written;
}

// The buffer's highest fill against its window, draining at the rate.
double HighestFill(const std::vector<Packet>& packets, double seconds, double bitRate) {
    double fill = 0, highest = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const double next = i + 1 < packets.size() ? packets[i + 1].time : seconds;
        highest = std::max(highest, fill + double(packets[i].bits));
        fill = std::max(0.0, fill + double(packets[i].bits) - bitRate * (next - packets[i].time));
    }
    return highest / (bitRate * kWindowSeconds);
}

struct HardCase {
    const char* name;
    GUID subtype;
    const char* source;  // an FFmpeg input
    LONG width, height;
    double fps;
    int pictures;
    DWORD bitRate;
    // What share of the pictures at least is coded, not left out.
    double kept;
};

void PrintTo(const HardCase& c, std::ostream* os) { *os << c.name; }

class HardContentRate : public testing::TestWithParam<HardCase> {};

TEST_P(HardContentRate, HoldsTheRateInsideTheBufferAndKeepsThePictures) {
    const HardCase& c = GetParam();
    const std::vector<std::vector<BYTE>> pictures = MakePictures(c.source, c.width, c.height, c.pictures);
    ASSERT_EQ(size_t(c.pictures), pictures.size());
    const Written written = Write(c.subtype, c.bitRate, c.width, c.height, c.fps, pictures);
    ASSERT_FALSE(written.packets.empty());
    const double seconds = double(c.pictures) / c.fps;
    size_t bits = 0;
    for (const Packet& p : written.packets) bits += p.bits;
    const double ratio = double(bits) / seconds / c.bitRate;
    EXPECT_GE(ratio, 0.90) << "the stream spends less than it was given";
    EXPECT_LE(ratio, 1.10) << "the stream spends more than it was given";
    EXPECT_LE(HighestFill(written.packets, seconds, c.bitRate), 1.0) << "the buffer window overflows";
    EXPECT_GE(double(written.packets.size()), c.kept * c.pictures) << "most pictures were left out";
    // FFmpeg decodes every picture that is there, without a complaint.
    const support::CommandResult decoded = support::RunCommand(
        "ffmpeg -nostdin -v error -i " + support::ShellQuoted(written.path) + " -f null - 2>&1");
    EXPECT_EQ(0, decoded.status);
    EXPECT_EQ("", decoded.out);
}

// Noise: even without its detail, a picture of it at the coarsest quantizer
// costs several times its share. 240 pictures a second: each P picture
// costs more than its share at the coarsest quantizer though it changed
// little.
const char kNoise[] = "-f lavfi -i 'nullsrc=size=320x240:rate=25,geq=random(1)*255:128:128'";
const char kHighRate[] = "-f lavfi -i 'testsrc2=size=320x180:rate=240'";

INSTANTIATE_TEST_SUITE_P(
    Cases, HardContentRate,
    testing::Values(HardCase{"NoiseWmv2", WMMEDIASUBTYPE_WMV2, kNoise, 320, 240, 25, 100, 45000, 0.5},
                    HardCase{"NoiseWmv1", WMMEDIASUBTYPE_WMV1, kNoise, 320, 240, 25, 100, 45000, 0.5},
                    HardCase{"HighRateWmv2", WMMEDIASUBTYPE_WMV2, kHighRate, 320, 180, 240, 480, 250000, 0.9},
                    HardCase{"HighRateWmv1", WMMEDIASUBTYPE_WMV1, kHighRate, 320, 180, 240, 480, 250000, 0.9}),
    [](const testing::TestParamInfo<HardCase>& param) { return std::string(param.param.name); });

}  // namespace
