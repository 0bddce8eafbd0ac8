#include "skipped_macroblocks.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "bit_writer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace rt {
namespace {

// A P picture of the WMV 8 bitstream with every macroblock skipped. The
// picture is not a "skipped frame" (which the row and column skip maps give
// when every bit is set, and which FFmpeg's decoder drops whole): the
// per-macroblock map decodes it as a picture.
std::vector<uint8_t> AllSkippedPicture(const AVCodecParameters* par) {
    std::vector<uint8_t> none;
    if (!par->extradata || par->extradata_size < 4) return none;
    const uint8_t* e = par->extradata;
    const uint32_t ext = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
    // Sequence header: frame rate (5), bit rate (11), then these flags.
    const bool mspel = (ext >> 15) & 1, abt = (ext >> 13) & 1, perMacroblockTables = (ext >> 10) & 1;
    const int macroblocks = ((par->width + 15) / 16) * ((par->height + 15) / 16);
    bitstream::BitWriter w;
    w.Put(1, 1);  // P picture
    w.Put(3, 5);  // quantiser
    w.Put(1, 2);  // skip map: one bit per macroblock
    for (int i = 0; i < macroblocks; ++i) w.Put(1, 1);
    w.Put(0, 1);              // coded block pattern table
    if (mspel) w.Put(0, 1);   // no quarter-pel
    if (abt) w.Put(0b10, 2);  // one transform type for the picture: 8x8
    if (perMacroblockTables)
        w.Put(1, 1);  // run-level tables per macroblock
    else
        w.Put(0, 1);  // run-level table 0
    w.Put(0, 1);      // DC table
    w.Put(0, 1);      // motion vector table
    w.AlignToByte();
    return w.TakeBytes();
}

}  // namespace

std::string WriteWithSkippedMacroblocks(const std::string& source, const std::string& target, int replaced) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, source.c_str(), nullptr, nullptr) < 0) return "cannot open " + source;
    std::string failure;
    std::vector<AVPacket*> packets;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == 0) packets.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const AVStream* video = in->nb_streams > 0 ? in->streams[0] : nullptr;
    const std::vector<uint8_t> skipped = video && video->codecpar->codec_id == AV_CODEC_ID_WMV2
                                             ? AllSkippedPicture(video->codecpar)
                                             : std::vector<uint8_t>();
    if (skipped.empty()) failure = "not a WMV2 video stream first";
    AVStream* st = nullptr;
    if (failure.empty() &&
        (avformat_alloc_output_context2(&out, nullptr, "asf", target.c_str()) < 0 ||
         !(st = avformat_new_stream(out, nullptr)) || avcodec_parameters_copy(st->codecpar, video->codecpar) < 0 ||
         avio_open(&out->pb, target.c_str(), AVIO_FLAG_WRITE) < 0))
        failure = "cannot create " + target;
    if (failure.empty()) {
        st->time_base = video->time_base;
        if (avformat_write_header(out, nullptr) < 0) failure = "cannot write the header of " + target;
    }
    for (size_t i = 0; failure.empty() && i < packets.size(); ++i) {
        AVPacket* p = packets[i];
        bool beforeKey = false;
        for (size_t k = 1; k <= size_t(replaced) && i + k < packets.size(); ++k)
            beforeKey = beforeKey || (packets[i + k]->flags & AV_PKT_FLAG_KEY);
        if (beforeKey && i > 0 && !(p->flags & AV_PKT_FLAG_KEY) && p->size >= int(skipped.size()) &&
            av_packet_make_writable(p) >= 0) {
            // Zeros after the last macroblock are never read.
            std::memset(p->data, 0, size_t(p->size));
            std::memcpy(p->data, skipped.data(), skipped.size());
        }
        p->stream_index = 0;
        av_packet_rescale_ts(p, video->time_base, st->time_base);
        if (av_interleaved_write_frame(out, p) < 0) failure = "cannot write a packet of " + target;
    }
    if (failure.empty() && av_write_trailer(out) < 0) failure = "cannot finish " + target;
    for (AVPacket*& p : packets) av_packet_free(&p);
    if (out) {
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    return failure;
}

}  // namespace rt
