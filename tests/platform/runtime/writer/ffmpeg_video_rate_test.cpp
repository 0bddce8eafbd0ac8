// The rate control of the video written through FFmpeg's encoders (WMV1,
// WMV2), and of WMV3 on noise, on content where the coarsest quantizer is
// not enough: noise, and a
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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include "command.h"
#include "common/media_buffer.h"
#include "recording_sink.h"
#include "writer/ffmpeg_video_segment_codec.h"
#include "writer/video_rate_plan.h"
#include "writer_test_support.h"

namespace {

const double kWindowSeconds = 5.0;  // the profiles' buffer window

// Pictures from an FFmpeg source (a filter graph or a file) through the
// filter, which makes them width x height, as YV12.
std::vector<std::vector<BYTE>> MakePictures(const std::string& input, const std::string& filter, LONG width,
                                            LONG height, int count) {
    const std::string path = MakeTempDir("rate-source") + "/source.yuv";
    const support::CommandResult made = support::RunCommand(
        "ffmpeg -nostdin -v error -y " + input + " -vf " + filter + " -frames:v " + std::to_string(count) +
        " -pix_fmt yuv420p -f rawvideo " + support::ShellQuoted(path) + " 2>&1");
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
    const std::string rows = support::RunCommand(
                                 "ffprobe -v error -select_streams v -show_entries "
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
    const std::string scale = "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height);
    const std::vector<std::vector<BYTE>> pictures = MakePictures(c.source, scale, c.width, c.height, c.pictures);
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
    const support::CommandResult decoded =
        support::RunCommand("ffmpeg -nostdin -v error -i " + support::ShellQuoted(written.path) + " -f null - 2>&1");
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
    testing::Values(HardCase{"NoiseWmv3", WMMEDIASUBTYPE_WMV3, kNoise, 320, 240, 25, 100, 45000, 0.5},
                    HardCase{"NoiseWmv2", WMMEDIASUBTYPE_WMV2, kNoise, 320, 240, 25, 100, 45000, 0.5},
                    HardCase{"NoiseWmv1", WMMEDIASUBTYPE_WMV1, kNoise, 320, 240, 25, 100, 45000, 0.5},
                    HardCase{"HighRateWmv2", WMMEDIASUBTYPE_WMV2, kHighRate, 320, 180, 240, 480, 250000, 0.9},
                    HardCase{"HighRateWmv1", WMMEDIASUBTYPE_WMV1, kHighRate, 320, 180, 240, 480, 250000, 0.9}),
    [](const testing::TestParamInfo<HardCase>& param) { return std::string(param.param.name); });

// The luma of the one picture in the packets as FFmpeg's WMV2 decoder
// shows it; the encoder's settings give its codec data.
std::vector<uint8_t> DecodeLuma(const FfmpegVideoSettings& settings, const std::vector<AVPacket*>& packets) {
    std::vector<uint8_t> luma;
    AVCodecContext* encoder = FfmpegVideoSegmentCodec::OpenContext(settings);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMV2);
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    if (encoder && decoder && frame) {
        decoder->width = settings.width;
        decoder->height = settings.height;
        decoder->extradata = static_cast<uint8_t*>(av_mallocz(size_t(encoder->extradata_size) + 64));
        std::copy(encoder->extradata, encoder->extradata + encoder->extradata_size, decoder->extradata);
        decoder->extradata_size = encoder->extradata_size;
        if (avcodec_open2(decoder, codec, nullptr) == 0) {
            for (AVPacket* p : packets) avcodec_send_packet(decoder, p);
            avcodec_send_packet(decoder, nullptr);
            if (avcodec_receive_frame(decoder, frame) == 0)
                for (int y = 0; y < settings.height; ++y)
                    luma.insert(luma.end(), frame->data[0] + intptr_t(y) * frame->linesize[0],
                                frame->data[0] + intptr_t(y) * frame->linesize[0] + settings.width);
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    avcodec_free_context(&encoder);
    return luma;
}

double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<BYTE>& b) {
    if (a.empty() || a.size() > b.size()) return 0;
    double error = 0;
    for (size_t i = 0; i < a.size(); ++i) error += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(error, 1e-3));
}

// A key frame of the YV12 picture from a segment codec with the plan, or
// from FFmpeg's encoder at the quantizer when it is above 0.
std::vector<AVPacket*> EncodeKey(const FfmpegVideoSettings& settings, const std::vector<BYTE>& yv12, int quantizer) {
    std::vector<AVPacket*> packets;
    const size_t luma = size_t(settings.width) * size_t(settings.height);
    MediaBuffer* sample = MediaBuffer::Create(DWORD(yv12.size()));
    if (!sample) return packets;
    std::copy(yv12.begin(), yv12.end(), sample->Data());
    sample->SetLength(DWORD(yv12.size()));
    if (quantizer > 0) {
        AVCodecContext* context = FfmpegVideoSegmentCodec::OpenContext(settings);
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        if (context && frame && packet) {
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = settings.width;
            frame->height = settings.height;
            frame->data[0] = sample->Data();
            frame->data[1] = sample->Data() + luma + luma / 4;
            frame->data[2] = sample->Data() + luma;
            frame->linesize[0] = settings.width;
            frame->linesize[1] = frame->linesize[2] = settings.width / 2;
            frame->pict_type = AV_PICTURE_TYPE_I;
            frame->quality = quantizer * FF_QP2LAMBDA;
            avcodec_send_frame(context, frame);
            avcodec_send_frame(context, nullptr);
            if (avcodec_receive_packet(context, packet) == 0) {
                packets.push_back(packet);
                packet = nullptr;
            }
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    } else {
        // A rate far above what any quantizer spends: the finest it allows.
        VideoRatePlan plans(100000000, 5000, 1, FfmpegVideoSegmentCodec::Model(settings));
        const LONGLONG duration = 400000;
        std::unique_ptr<VideoSegmentCodec> codec;
        EXPECT_EQ(S_OK, FfmpegVideoSegmentCodec::Factory(settings)(plans.Plan(0, duration, 1, 0), &codec));
        VideoSegmentPicture picture;
        picture.sample = sample;
        picture.planes[0] = sample->Data();
        picture.planes[1] = sample->Data() + luma + luma / 4;
        picture.planes[2] = sample->Data() + luma;
        picture.strides[0] = settings.width;
        picture.strides[1] = picture.strides[2] = settings.width / 2;
        picture.duration = duration;
        picture.activity = picture.change = 2;
        if (codec) {
            EXPECT_EQ(S_OK, codec->Encode(picture, true, packets));
            EXPECT_EQ(S_OK, codec->Finish(packets));
        }
    }
    sample->Release();
    return packets;
}

// On some pictures (flat ones, scaled up) FFmpeg's intra picture at the
// finest quantizer is worse than at the next, at more bits: a key frame
// at the finest is the better of the two.
TEST(FfmpegKeyFrame, AtTheFinestQuantizerIsTheBetterOfTheTwoFinest) {
    const std::string clip = std::string(XWMV_TESTDATA_DIR) + "/wmv3-main-768x576.wmv";
    if (!FileExists(clip)) GTEST_SKIP() << "no " << clip << " (../shared/testdata absent)";
    FfmpegVideoSettings settings;
    settings.codec = avcodec_find_encoder_by_name("wmv2");
    settings.width = 640;
    settings.height = 352;
    settings.bitRate = 100000000;
    // A corner of the clip scaled to 720p: its first picture is one of
    // those, its eleventh not.
    const std::vector<std::vector<BYTE>> pictures =
        MakePictures("-i " + support::ShellQuoted(clip), "fps=25,scale=1280:720,crop=640:352:0:0", 640, 352, 11);
    ASSERT_EQ(pictures.size(), size_t(11));
    for (size_t index : {size_t(0), size_t(10)}) {
        SCOPED_TRACE("picture " + std::to_string(index));
        double best = 0;
        for (int q : {1, 2}) {
            std::vector<AVPacket*> packets = EncodeKey(settings, pictures[index], q);
            best = std::max(best, LumaPsnr(DecodeLuma(settings, packets), pictures[index]));
            for (AVPacket*& p : packets) av_packet_free(&p);
        }
        std::vector<AVPacket*> ours = EncodeKey(settings, pictures[index], 0);
        ASSERT_EQ(ours.size(), size_t(1));
        EXPECT_TRUE(ours[0]->flags & AV_PKT_FLAG_KEY);
        EXPECT_GE(LumaPsnr(DecodeLuma(settings, ours), pictures[index]), best - 1e-9);
        for (AVPacket*& p : ours) av_packet_free(&p);
    }
}

}  // namespace
