/*
 * Feeds interleaved PCM to a WmaLosslessEncoder as 32-bit integers and muxes the blocks it
 * completes. Create checks the formats, opens the encoder and describes the stream in an
 * AVCodecContext from what the encoder reports. Write then widens and encodes each buffer, and
 * Drain has the encoder finish its last data; both end in SendPackets. Times are counted in
 * samples from the first buffer's time and reach the muxer's time base only in Stamp.
 */
#include "writer_lossless_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "asf_output_muxer.h"
#include "codec_catalogue.h"
#include "stream_config.h"
#include "wmalossless_encoder.h"

namespace {

// The encoder tries its tool sets side by side; more threads than sets do
// nothing, and the output is the same for any number.
int TrialThreads() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // thread, and eight cores become three.
    unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 3u));
}

}  // namespace

WriterLosslessEncoder::WriterLosslessEncoder(AsfOutputMuxer& target, AVCodecContext* description,
                                             std::unique_ptr<WmaLosslessEncoder> lossless, int pcmBits)
    : WriterStreamEncoder(target, description), encoder(std::move(lossless)), inputBits(pcmBits) {}

WriterLosslessEncoder::~WriterLosslessEncoder() = default;

HRESULT WriterLosslessEncoder::Create(const StreamConfig& output, const WriterInputFormat& input,
                                      AsfOutputMuxer& muxer, WriterStreamEncoder** created) {
    *created = nullptr;
    const WAVEFORMATEX* wave = output.WaveFormat();
    if (!wave || !IsLosslessFormatOffered(wave->nSamplesPerSec, wave->nChannels, wave->wBitsPerSample))
        return NS_E_INVALID_OUTPUT_FORMAT;
    const int bits = wave->wBitsPerSample;
    // Input must have the stream's own width or 16 bits. This keeps the shift in Write from going
    // negative, which 24-bit input for a 16-bit stream would cause.
    if (input.sampleRate != wave->nSamplesPerSec || input.channels != wave->nChannels ||
        (input.bitsPerSample != bits && input.bitsPerSample != 16))
        return NS_E_INVALID_INPUT_FORMAT;

    WmaLosslessEncoder::Settings settings;
    settings.sampleRate = int(wave->nSamplesPerSec);
    settings.channels = wave->nChannels;
    settings.bitsPerSample = bits;
    settings.threads = TrialThreads();
    std::unique_ptr<WmaLosslessEncoder> encoder;
    try {
        // An exception other than bad_alloc is taken as the encoder refusing the settings, hence
        // the output format error.
        encoder = std::make_unique<WmaLosslessEncoder>(settings);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return NS_E_INVALID_OUTPUT_FORMAT;
    }

    // No FFmpeg encoder behind it: the context only describes the stream to
    // the muxer.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (!context) return E_OUTOFMEMORY;
    context->codec_type = AVMEDIA_TYPE_AUDIO;
    context->codec_id = AV_CODEC_ID_WMALOSSLESS;
    context->codec_tag = WmaLosslessFormat::kFormatTag;
    context->sample_rate = settings.sampleRate;
    av_channel_layout_default(&context->ch_layout, settings.channels);
    context->block_align = encoder->BlockAlign();
    context->bit_rate = output.Bitrate() ? output.Bitrate() : wave->nAvgBytesPerSec * 8;
    context->bits_per_coded_sample = bits;
    // One tick is one sample, so SendPackets can use the encoder's sample positions as timestamps
    // directly.
    context->time_base = AVRational{1, settings.sampleRate};
    const std::vector<uint8_t> extra = encoder->CodecData();
    context->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    // FFmpeg expects zeroed padding behind the extradata; the padding is allocated but not counted
    // in extradata_size.
    if (!context->extradata) {
        avcodec_free_context(&context);
        return E_OUTOFMEMORY;
    }
    std::memcpy(context->extradata, extra.data(), extra.size());
    context->extradata_size = int(extra.size());

    WriterLosslessEncoder* made =
        new (std::nothrow) WriterLosslessEncoder(muxer, context, std::move(encoder), input.bitsPerSample);
    if (!made) {
        avcodec_free_context(&context);
        return E_OUTOFMEMORY;
    }
    // From here the context belongs to the new object, so the failure paths delete the object and
    // no longer free the context themselves.
    if (!made->packet) {
        delete made;
        return E_OUTOFMEMORY;
    }
    HRESULT hr = made->AttachToMuxer();
    if (FAILED(hr)) {
        delete made;
        return hr;
    }
    *created = made;
    return S_OK;
}

HRESULT WriterLosslessEncoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    // Only the first buffer's time is used: 5000000 (half a second) at 48000 Hz gives sample
    // 24000. The times of later buffers are not looked at.
    if (!started) {
        // The audio runs on without gaps from its first sample's time.
        firstSample = av_rescale(int64_t(time), context->sample_rate, 10000000);
        started = true;
    }
    const int width = inputBits / 8;
    const int channels = context->ch_layout.nb_channels;
    const size_t frames = length / DWORD(width * channels);
    // 16-bit input into a 24-bit stream: the low byte is zero, which the
    // encoder shifts out again.
    const int shift = encoder->Format().BitsPerSample() - inputBits;
    try {
        samples.resize(frames * channels);
        for (size_t i = 0; i < samples.size(); ++i) {
            const BYTE* p = bytes + i * width;
            uint32_t value = width == 2 ? uint32_t(p[0] | (p[1] << 8)) : uint32_t(p[0] | (p[1] << 8) | (p[2] << 16));
            // Shifting up puts the sample's sign bit in bit 31, and shifting back down copies it
            // into the upper bits. 16-bit 0x8000 becomes -32768, and for a 24-bit stream the next
            // line makes it -8388608.
            int32_t signedValue = int32_t(value << (32 - inputBits)) >> (32 - inputBits);
            samples[i] = int32_t(uint32_t(signedValue) << shift);
        }
        encoder->Encode(samples.data(), frames);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return NS_E_AUDIO_CODEC_ERROR;
    }
    return SendPackets();
}

HRESULT WriterLosslessEncoder::Drain() {
    try {
        // Finish may complete further packets, so it has to run before the last SendPackets.
        encoder->Finish();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return NS_E_AUDIO_CODEC_ERROR;
    }
    return SendPackets();
}

HRESULT WriterLosslessEncoder::SendPackets() {
    for (const auto& wma : encoder->TakePackets()) {
        // The one packet member serves every block; it can be filled again because muxer.Write has
        // taken the previous reference.
        if (av_new_packet(packet, int(wma.bytes.size())) < 0) return E_OUTOFMEMORY;
        std::memcpy(packet->data, wma.bytes.data(), wma.bytes.size());
        // A packet is stamped with its first frame's time.
        packet->pts = packet->dts = firstSample + wma.startSample;
        packet->duration = wma.endSample - wma.startSample;
        packet->flags |= AV_PKT_FLAG_KEY;
        // Stamp rescales what is already in the packet, so pts, dts and duration must be set
        // before it and Write must come after it.
        Stamp(packet);
        packet->stream_index = streamIndex;
        HRESULT hr = muxer.Write(packet);  // takes the packet's reference
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Converts pts, dts and duration together. At 48000 Hz and with a millisecond time base in the
// muxer, sample 24000 becomes 500.
void WriterLosslessEncoder::Stamp(AVPacket* out) { av_packet_rescale_ts(out, context->time_base, muxer.TimeBase(streamIndex)); }
