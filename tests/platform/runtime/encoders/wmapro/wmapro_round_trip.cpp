/*
 * Feeds planar samples to the encoder, wraps the resulting packets in an ASF file and decodes such
 * a file back to planar floats for comparison. The parts are meant to be chained: EncodeAll must
 * finish the encoder before WriteAsf stores its packets and codec data, and the file must be
 * closed before DecodeFile opens it. A failed FFmpeg call that is checked throws, which ends the
 * running test with a message. SnrDb then compares input and output position by position, so a
 * delay left in by the encoder would show up as error.
 */
#include "wmapro_round_trip.h"

#include "ffmpeg_log_capture.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Throws instead of asserting, so it also works in helpers that return a value, and the code after
// a failed call doesn't run.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

// Needs at least one channel, channels of equal length and a chunk above zero, or the loop would
// not end. The last piece may be short: 10000 frames in chunks of 4096 go in as 4096, 4096 and
// 1808.
std::vector<wmapro::Encoder::Packet> EncodeAll(wmapro::Encoder& encoder, const PlanarAudio& input, int chunk) {
    const size_t channels = input.size();
    const int64_t frames = int64_t(input[0].size());
    std::vector<float> interleaved;
    for (int64_t at = 0; at < frames; at += chunk) {
        const int64_t n = std::min<int64_t>(chunk, frames - at);
        interleaved.resize(size_t(n) * channels);
        for (int64_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels; ++c) interleaved[size_t(i) * channels + c] = input[c][size_t(at + i)];
        encoder.Encode(interleaved.data(), n);
    }
    encoder.Finish();
    // Taken only after Finish, when the encoder knows that no more input will come to fill its
    // last packet.
    return encoder.TakePackets();
}

void WriteAsf(const std::string& path, const wmapro::StreamSettings& settings, const wmapro::Encoder& encoder,
              const std::vector<wmapro::Encoder::Packet>& packets) {
    AVFormatContext* format = nullptr;
    Check(avformat_alloc_output_context2(&format, nullptr, "asf", path.c_str()) >= 0, "no asf muxer");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_WMAPRO;
    // The wave format tag of WMA Pro, which the catalogue's formats carry too.
    par->codec_tag = 0x0162;
    par->sample_rate = settings.sampleRate;
    av_channel_layout_default(&par->ch_layout, settings.channels);
    par->bit_rate = settings.bitRate;
    par->block_align = encoder.BlockAlign();
    par->bits_per_coded_sample = settings.bitsPerSample;
    const std::vector<uint8_t> codecData = encoder.CodecData();
    // Allocated with FFmpeg's allocator because the stream's parameters own it, and freeing the
    // format context frees it too. The zeroed padding is there for FFmpeg's bit readers, which may
    // read past the end.
    par->extradata = static_cast<uint8_t*>(av_mallocz(codecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(codecData.begin(), codecData.end(), par->extradata);
    par->extradata_size = int(codecData.size());
    // Only a wish: writing the header may replace it with the muxer's own time base.
    stream->time_base = AVRational{1, settings.sampleRate};
    Check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0, "cannot open output");
    Check(avformat_write_header(format, nullptr) >= 0, "asf header failed");
    AVPacket* packet = av_packet_alloc();
    for (const wmapro::Encoder::Packet& p : packets) {
        Check(av_new_packet(packet, int(p.bytes.size())) >= 0, "no memory");
        std::copy(p.bytes.begin(), p.bytes.end(), packet->data);
        // Converts from samples to whatever time base the stream has after the header was written.
        // With milliseconds, 6144 samples at 44100 Hz become 139.
        packet->pts = packet->dts = av_rescale_q(p.pts, AVRational{1, settings.sampleRate}, stream->time_base);
        packet->duration = av_rescale_q(p.duration, AVRational{1, settings.sampleRate}, stream->time_base);
        packet->stream_index = 0;
        packet->flags |= AV_PKT_FLAG_KEY;
        // Takes over the packet's data and leaves the packet blank, so one AVPacket serves the
        // whole loop with a new buffer each time round.
        Check(av_interleaved_write_frame(format, packet) >= 0, "asf write failed");
    }
    av_packet_free(&packet);
    // Must come while the file is still open, since the muxer completes the file's totals here.
    Check(av_write_trailer(format) >= 0, "asf trailer failed");
    // For output the I/O context was opened separately, and freeing the format context doesn't
    // close it.
    avio_closep(&format->pb);
    avformat_free_context(format);
}

DecodedAudio DecodeFile(const std::string& path) {
    DecodedAudio out;
    // Set up before the file is opened, so that messages from the demuxer are kept as well as the
    // decoder's.
    support::FfmpegLogCapture log;
    AVFormatContext* format = nullptr;
    Check(avformat_open_input(&format, path.c_str(), nullptr, nullptr) >= 0, "cannot open input");
    Check(avformat_find_stream_info(format, nullptr) >= 0, "no stream info");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    Check(index >= 0, "no audio stream");
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    Check(codec != nullptr, "no decoder");
    out.codecName = codec->name;
    // An unknown duration is negative in FFmpeg and leaves the 0 in place.
    if (format->duration > 0) out.durationSeconds = double(format->duration) / AV_TIME_BASE;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Hands over the codec data and the block size, without which the decoder can't parse the
    // packets.
    avcodec_parameters_to_context(context, stream->codecpar);
    Check(avcodec_open2(context, codec, nullptr) >= 0, "decoder did not open");
    out.sampleRate = context->sample_rate;
    out.channels = context->ch_layout.nb_channels;
    out.samples.resize(size_t(out.channels));
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes frames until the decoder has none ready and appends them channel by channel. Planar
    // formats have one plane per channel; the interleaved one has a single plane, where channel c
    // of sample i is at i * channels + c. 16-bit samples are divided by 32768, so -32768 becomes
    // -1. A format not handled here throws, as its samples would be misread.
    auto drain = [&]() {
        while (avcodec_receive_frame(context, frame) >= 0) {
            for (int c = 0; c < out.channels; ++c) {
                std::vector<float>& dst = out.samples[size_t(c)];
                if (context->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                    const float* src = reinterpret_cast<const float*>(frame->extended_data[c]);
                    dst.insert(dst.end(), src, src + frame->nb_samples);
                } else if (context->sample_fmt == AV_SAMPLE_FMT_S16P) {
                    const int16_t* src = reinterpret_cast<const int16_t*>(frame->extended_data[c]);
                    for (int i = 0; i < frame->nb_samples; ++i) dst.push_back(src[i] / 32768.0f);
                } else if (context->sample_fmt == AV_SAMPLE_FMT_FLT) {
                    const float* src = reinterpret_cast<const float*>(frame->data[0]);
                    for (int i = 0; i < frame->nb_samples; ++i) dst.push_back(src[i * out.channels + c]);
                } else {
                    throw std::runtime_error("unexpected decoder sample format");
                }
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // A file may hold other streams, such as the video of a .wmv, whose packets are dropped.
        if (packet->stream_index == index) {
            avcodec_send_packet(context, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so that it gives out the frames it
    // still holds.
    avcodec_send_packet(context, nullptr);
    drain();
    out.fileBytes = avio_size(format->pb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    out.warnings = log.Lines();
    return out;
}

// Adds up energy over all channels before dividing, so a loud channel weighs more than a quiet
// one. Only the length both have in common is compared; a missing tail doesn't lower the result,
// and the tests check lengths separately.
double SnrDb(const PlanarAudio& reference, const PlanarAudio& decoded) {
    double signal = 0, error = 0;
    for (size_t c = 0; c < reference.size() && c < decoded.size(); ++c) {
        const size_t n = std::min(reference[c].size(), decoded[c].size());
        for (size_t i = 0; i < n; ++i) {
            const double d = double(reference[c][i]) - decoded[c][i];
            signal += double(reference[c][i]) * reference[c][i];
            error += d * d;
        }
    }
    // A perfect match would divide by zero, so it counts as 200 dB. An error with a hundredth of
    // the signal's energy gives 20 dB.
    if (error == 0) return 200.0;
    return 10.0 * std::log10(signal / error);
}
