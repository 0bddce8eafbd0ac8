/*
 * Makes synthetic 4:2:0 pictures, runs them through the encoder and decodes the result with
 * libavcodec, so that tests can set one against the other. NaturalPicture or NoisePicture supplies
 * the input, EncodeAll turns it into an EncodedStream, and DecodeAll or WriteTestContainer
 * consumes that stream. The stream holds two orders side by side: pictures as the encoder emitted
 * them, but times and reconstructions sorted by display time. Psnr then scores one picture against
 * another.
 */
#include "vc1_test_support.h"

#include "ffmpeg_log_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

TestPicture::TestPicture(int w, int h) : width(w), height(h) {
    // Odd sizes round up: a 5x3 picture has 15 luma bytes and 3 * 2 = 6 per chroma plane, 27 in
    // all, starting out mid-grey.
    size_t chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
    bytes.assign(size_t(w) * size_t(h) + 2 * chroma, 128);
}

// Offsets follow the constructor's packing: for 5x3 the planes begin at bytes 0, 15 and 21.
uint8_t* TestPicture::Plane(int index) {
    size_t luma = size_t(width) * size_t(height);
    size_t chroma = size_t(Stride(1)) * size_t(PlaneHeight(1));
    return bytes.data() + (index == 0 ? 0 : index == 1 ? luma : luma + chroma);
}

// Casting const away is sound here because the other overload only computes an address and writes
// nothing.
const uint8_t* TestPicture::Plane(int index) const { return const_cast<TestPicture*>(this)->Plane(index); }

// The planes point into this picture's own bytes, so the picture must stay alive and unresized
// while the result is in use.
vc1::SourcePicture TestPicture::Source() const {
    vc1::SourcePicture s;
    for (int i = 0; i < 3; ++i) {
        s.planes[i] = Plane(i);
        s.strides[i] = Stride(i);
    }
    return s;
}

namespace {

// A pure function of position, so two windows onto the same scene agree wherever they overlap.
double SceneLuma(double x, double y, int scene) {
    double v = 128 + 45 * std::sin(x * 0.045 + scene) * std::cos(y * 0.031 - scene) +
               25 * std::sin(std::hypot(x - 120 - 40 * scene, y - 90) * 0.12) + 18 * std::sin(x * 0.31 + y * 0.17);
    // Hard-edged tiles: the block edges a real scene has.
    if ((int(std::floor(x / 37.0 + scene)) + int(std::floor(y / 29.0))) % 3 == 0) v += 40;
    return v;
}

// The waves in SceneLuma reach 128 + 88 and a tile adds 40, so a peak of 256 is possible and would
// wrap to 0 without the clamp.
uint8_t Clip(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

}  // namespace

// Moving the window imitates camera motion: with x0 = 4, luma sample x equals sample x + 4 of the
// picture made with x0 = 0, and chroma moves by 2 samples.
TestPicture NaturalPicture(int width, int height, double x0, double y0, int scene) {
    TestPicture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.Plane(0)[size_t(y) * size_t(width) + size_t(x)] = Clip(SceneLuma(x + x0, y + y0, scene));
    for (int y = 0; y < p.PlaneHeight(1); ++y) {
        for (int x = 0; x < p.Stride(1); ++x) {
            // Chroma has half the resolution, so its sample (x, y) is evaluated at luma position
            // (2x, 2y).
            double sx = 2 * x + x0, sy = 2 * y + y0;
            size_t i = size_t(y) * size_t(p.Stride(1)) + size_t(x);
            p.Plane(1)[i] = Clip(128 + 40 * std::sin(sx * 0.02 + scene) + 0.2 * (SceneLuma(sx, sy, scene) - 128));
            p.Plane(2)[i] = Clip(128 + 40 * std::cos(sy * 0.025 - scene) - 0.2 * (SceneLuma(sx, sy, scene) - 128));
        }
    }
    return p;
}

TestPicture NoisePicture(int width, int height, unsigned seed) {
    TestPicture p(width, height);
    // The standard fixes the output of mt19937, so a seed gives the same picture on every
    // platform.
    std::mt19937 random(seed);
    for (uint8_t& b : p.bytes) b = uint8_t(random() & 255);
    return p;
}

std::unique_ptr<vc1::Encoder> OpenEncoder(const vc1::EncoderSettings& settings) {
    std::string problem;
    std::unique_ptr<vc1::Encoder> encoder = vc1::Encoder::Open(settings, &problem);
    if (!encoder) throw std::runtime_error("the encoder refused the settings: " + problem);
    return encoder;
}

EncodedStream EncodeAll(const vc1::EncoderSettings& settings, const std::vector<TestPicture>& pictures,
                        int64_t frameDuration, const std::vector<bool>& forceKey) {
    std::unique_ptr<vc1::Encoder> opened = OpenEncoder(settings);
    vc1::Encoder& encoder = *opened;
    EncodedStream stream;
    stream.header = encoder.SequenceHeader();
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> shown;
    // Files each emitted picture twice: its reconstruction under its display time, and the picture
    // itself in emission order. The time is read before the picture is moved away.
    auto take = [&](std::vector<vc1::EncodedPicture>& out) {
        for (vc1::EncodedPicture& picture : out) {
            shown.emplace_back(picture.time, encoder.Reconstruction(picture.time));
            stream.pictures.push_back(std::move(picture));
        }
        // The elements have been moved from, so they must not be seen again on the next call.
        out.clear();
    };
    std::vector<vc1::EncodedPicture> out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        int64_t time = int64_t(i) * frameDuration;
        // forceKey may be shorter than pictures; the pictures beyond its end are not forced.
        encoder.Encode(pictures[i].Source(), time, i < forceKey.size() && forceKey[i], &out);
        take(out);
    }
    encoder.Flush(&out);
    take(out);
    // Pairs compare by time first, which turns emission order into display order.
    std::sort(shown.begin(), shown.end());
    for (auto& [time, reconstruction] : shown) {
        stream.times.push_back(time);
        stream.reconstructions.push_back(std::move(reconstruction));
    }
    return stream;
}

// Sorts pointers rather than pictures, so the reference returned is into this stream and lives as
// long as it. With pictures decoded at times 0, 2, 1, Shown(1) is the third decoded. An index past
// the end throws std::out_of_range.
const vc1::EncodedPicture& EncodedStream::Shown(size_t i) const {
    std::vector<const vc1::EncodedPicture*> order;
    for (const vc1::EncodedPicture& picture : pictures) order.push_back(&picture);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->time < b->time; });
    return *order.at(i);
}

DecodeResult DecodeAll(const EncodedStream& stream, int width, int height, bool withoutLoopFilter) {
    DecodeResult result;
    // Capture starts before the decoder is opened, so that messages from opening it are caught
    // too.
    support::FfmpegLogCapture log;
    const AVCodec* codec = avcodec_find_decoder_by_name("wmv3");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    // libavcodec requires zeroed padding after the extradata, and avcodec_free_context later frees
    // the buffer, so it has to come from the av_malloc family.
    context->extradata = static_cast<uint8_t*>(av_mallocz(stream.header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, stream.header.data(), stream.header.size());
    context->extradata_size = int(stream.header.size());
    // AV_EF_EXPLODE turns a detected error into a failed decode instead of letting the decoder
    // conceal it.
    context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    context->thread_count = 1;
    if (withoutLoopFilter) context->skip_loop_filter = AVDISCARD_ALL;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        result.failed = true;
    } else {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Drains every frame that is ready. Rows are copied one at a time because linesize may
        // exceed the visible width.
        auto receive = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                TestPicture p(frame->width, frame->height);
                for (int plane = 0; plane < 3; ++plane)
                    for (int y = 0; y < p.PlaneHeight(plane); ++y)
                        std::memcpy(p.Plane(plane) + size_t(y) * size_t(p.Stride(plane)),
                                    frame->data[plane] + size_t(y) * size_t(frame->linesize[plane]),
                                    size_t(p.Stride(plane)));
                result.pictures.push_back(std::move(p));
                result.keyFrames.push_back(frame->key_frame != 0);
                av_frame_unref(frame);
            }
        };
        for (const vc1::EncodedPicture& picture : stream.pictures) {
            av_new_packet(packet, int(picture.bytes.size()));
            std::memcpy(packet->data, picture.bytes.data(), picture.bytes.size());
            if (picture.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
            if (avcodec_send_packet(context, packet) < 0) result.failed = true;
            av_packet_unref(packet);
            receive();
        }
        // A null packet starts draining, which releases pictures the decoder still holds back for
        // reordering; no packet may follow it.
        avcodec_send_packet(context, nullptr);
        receive();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    for (const std::string& line : log.Lines()) result.log += line;
    return result;
}

double Psnr(const TestPicture& a, const TestPicture& b) {
    if (a.bytes.size() != b.bytes.size()) return 0;
    double error = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        double d = double(a.bytes[i]) - double(b.bytes[i]);
        error += d * d;
    }
    // Identical pictures would divide by zero below. For scale, a difference of 1 in every byte
    // gives about 48.1 dB.
    if (error == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.bytes.size()) / error);
}

namespace {
// Shifts the bytes out one by one, so the file is the same whatever the host's byte order.
void Le32(std::FILE* f, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
}  // namespace

void WriteTestContainer(const std::string& path, const EncodedStream& stream, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    uint32_t count = uint32_t(stream.pictures.size());
    // The count takes the low three bytes, leaving the fourth for the 0xC5 marker.
    uint8_t start[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), 0xC5};
    std::fwrite(start, 1, 4, f);
    Le32(f, 4);
    std::fwrite(stream.header.data(), 1, 4, f);
    Le32(f, uint32_t(height));
    Le32(f, uint32_t(width));
    Le32(f, 0x0C);
    Le32(f, 0x80000000u);  // level and buffer hints, unused by decoders
    Le32(f, 0);
    Le32(f, 0xFFFFFFFFu);  // variable frame rate: times per picture
    for (size_t i = 0; i < stream.pictures.size(); ++i) {
        const vc1::EncodedPicture& p = stream.pictures[i];
        // The top bit marks a key picture and the rest is the size: a key picture of 1000 bytes
        // gives 0x800003E8.
        Le32(f, uint32_t(p.bytes.size()) | (p.keyFrame ? 0x80000000u : 0));
        // 100-ns units become milliseconds, 400000 giving 40. The times come in display order
        // while the pictures are in decoding order, so the written times rise through the file
        // even with B pictures.
        Le32(f, uint32_t(stream.times[i] / 10000));
        std::fwrite(p.bytes.data(), 1, p.bytes.size(), f);
    }
    std::fclose(f);
}
