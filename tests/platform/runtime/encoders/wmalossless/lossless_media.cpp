/*
 * Carries samples through the lossless encoder into an ASF file and back out as integers.
 * EncodeToFile opens an encoder, feeds it piece by piece, collects the packets and hands them with
 * the finished encoder to WriteAsf, which takes the stream parameters and codec data from it and
 * muxes with libavformat. Decoding goes through a support helper that yields 32-bit samples, and
 * ToWidth brings these back to the width the encoder takes.
 */
#include "lossless_media.h"

#include <cstring>
#include <stdexcept>

#include "command.h"
#include "ffmpeg_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace losslesstest {

bool Run(const std::string& command) { return support::RunCommand(command).status == 0; }

std::vector<int32_t> DecodeS32(const std::string& path, const std::string& extra) {
    return support::DecodeAudioS32(path, extra);
}

std::vector<int32_t> ToWidth(const std::vector<int32_t>& s32, int bits) {
    std::vector<int32_t> out(s32.size());
    // Undoes the decoder's left alignment; the shift keeps the sign, so at 24 bits -256 becomes
    // -1. The width must lie in 1 to 32.
    for (size_t i = 0; i < s32.size(); ++i) out[i] = s32[i] >> (32 - bits);
    return out;
}

std::unique_ptr<WmaLosslessEncoder> OpenEncoder(const WmaLosslessEncoder::Settings& settings) {
    std::string problem;
    std::unique_ptr<WmaLosslessEncoder> encoder = WmaLosslessEncoder::Open(settings, &problem);
    if (!encoder) throw std::runtime_error("the encoder refused the settings: " + problem);
    return encoder;
}

uint64_t EncodeToFile(const WmaLosslessEncoder::Settings& settings, const std::vector<int32_t>& samples,
                      const std::string& path, size_t chunk) {
    std::unique_ptr<WmaLosslessEncoder> encoder = OpenEncoder(settings);
    std::vector<WmaPacketiser::Packet> packets;
    const size_t frames = samples.size() / settings.channels;
    // The loop advances by chunk, which must not be zero; the last piece is whatever remains.
    for (size_t done = 0; done < frames; done += chunk) {
        size_t take = std::min(chunk, frames - done);
        encoder->Encode(samples.data() + done * settings.channels, take);
        for (auto& packet : encoder->TakePackets()) packets.push_back(std::move(packet));
    }
    // Finish can release further packets, so they are taken once more after it, behind those
    // already collected.
    encoder->Finish();
    for (auto& packet : encoder->TakePackets()) packets.push_back(std::move(packet));
    WriteAsf(path, *encoder, packets);
    return encoder->FrameBits();
}

void WriteAsf(const std::string& path, const WmaLosslessEncoder& encoder,
              const std::vector<WmaPacketiser::Packet>& packets) {
    const WmaLosslessFormat& format = encoder.Format();
    AVFormatContext* context = nullptr;
    // Naming the muxer keeps the container ASF whatever the extension of the path.
    if (avformat_alloc_output_context2(&context, nullptr, "asf", path.c_str()) < 0)
        throw std::runtime_error("no asf muxer");
    AVStream* stream = avformat_new_stream(context, nullptr);
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_WMALOSSLESS;
    par->codec_tag = WmaLosslessFormat::kFormatTag;
    par->sample_rate = format.SampleRate();
    av_channel_layout_default(&par->ch_layout, format.Channels());
    par->block_align = format.BlockAlign();
    par->bits_per_coded_sample = format.BitsPerSample();
    // A nominal figure, half the PCM rate: 705600 for 44100 Hz, 16-bit stereo. The cast keeps the
    // product from overflowing an int.
    par->bit_rate = int64_t(format.SampleRate()) * format.Channels() * format.BitsPerSample() / 2;
    std::vector<uint8_t> extra = encoder.CodecData();
    // FFmpeg wants zeroed padding behind extradata, and frees the buffer with the stream, so it
    // must come from its own allocator.
    par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, extra.data(), extra.size());
    par->extradata_size = static_cast<int>(extra.size());
    // A request for milliseconds; writing the header may change it, so the loop below reads the
    // time base back from the stream.
    stream->time_base = AVRational{1, 1000};
    if (avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(context, nullptr) < 0) {
        avformat_free_context(context);
        throw std::runtime_error("cannot start " + path);
    }
    AVPacket* packet = av_packet_alloc();
    for (const auto& wma : packets) {
        // The interleaved write takes over the packet's buffer and leaves the packet blank, so
        // each round allocates a new buffer for the same AVPacket.
        av_new_packet(packet, static_cast<int>(wma.bytes.size()));
        std::memcpy(packet->data, wma.bytes.data(), wma.bytes.size());
        packet->stream_index = 0;
        AVRational samples{1, format.SampleRate()};
        // Converts sample positions to the stream's units: at 44100 Hz, sample 1024 becomes 23 ms.
        // Audio packets aren't reordered, so both timestamps are equal.
        packet->pts = packet->dts = av_rescale_q(wma.startSample, samples, stream->time_base);
        packet->duration = av_rescale_q(wma.endSample - wma.startSample, samples, stream->time_base);
        av_interleaved_write_frame(context, packet);
    }
    av_packet_free(&packet);
    // The trailer still writes to the file, so it has to come before the file is closed and the
    // context freed.
    av_write_trailer(context);
    avio_closep(&context->pb);
    avformat_free_context(context);
}

}  // namespace losslesstest
