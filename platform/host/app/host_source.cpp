/*
 * Reads a Windows Media file packet by packet and hands out decoded audio and pictures one item at
 * a time. The constructor opens the input, picks at most one audio and one video stream, opens
 * their decoders, fills info_ and marks the other streams as discarded. next() reads until a
 * packet decodes, choosing the decoder by stream index. Both decode methods predict the time of
 * the following packet for the case that it carries none, and seek() resets that prediction. An
 * item holds pointers and no copies, so it should be used up before next() is called again.
 */
#include "host_source.h"

#include <cmath>
#include <cstring>

#include "app_error.h"
#include "frame_rate.h"
#include "metadata_map.h"

namespace xwmvapp {
namespace {

// The context returned is the stream's own and belongs to the input; release() closes it but does
// not free it.
host::AVCodecContext* openDecoder(host::AVStream* st, const std::string& path) {
    host::AVCodecContext* cc = st->codec;
    host::AVCodec* dec = host::avcodec_find_decoder(cc->codec_id);
    if (!dec) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08x", cc->codec_id);
        throw AppError("cannot read " + path + ": no decoder for codec id " + id);
    }
    if (host::avcodec_open(cc, dec) < 0)
        throw AppError("cannot read " + path + ": the decoder \"" + dec->name + "\" does not open");
    return cc;
}

}  // namespace

// The input is opened in the initialiser list, outside the try block: if that throws, there is
// nothing else to release yet.
HostSource::HostSource(const std::string& path, bool runtimeLoaded, bool wantAudio, bool wantVideo, int audioStream)
    : path_(path),
      input_(std::make_unique<HostInput>(path, runtimeLoaded)),
      wantAudio_(wantAudio),
      wantVideo_(wantVideo) {
    try {
        host::AVFormatContext* ic = input_->context();
        info_.formatName = ic->iformat && ic->iformat->name ? ic->iformat->name : "xwmv";
        info_.durationUs = input_->durationUs();
        for (const auto& kv : input_->metadata()) setMetadata(info_.metadata, readerKeyToCommon(kv.first), kv.second);

        // A negative audioStream also means the first one, but the argument itself is kept, since
        // a missing audio stream is an error of its own only when a number was asked for.
        const int chosenAudio = audioStream < 0 ? 0 : audioStream;
        int audioStreams = 0;
        for (unsigned i = 0; i < ic->nb_streams && i < static_cast<unsigned>(host::MAX_STREAMS); ++i) {
            host::AVStream* st = ic->streams[i];
            if (!st || !st->codec) continue;
            host::AVCodecContext* cc = st->codec;
            // The count rises for every audio stream, chosen or not, so that the error message can
            // name the total. With audioStream 1, the first audio stream compares 0 and is passed
            // over, and the second compares 1 and is opened.
            if (cc->codec_type == host::CODEC_TYPE_AUDIO && audioStreams++ == chosenAudio) {
                if (cc->sample_rate <= 0 || cc->channels <= 0)
                    throw AppError("cannot read " + path + ": its audio stream has no sample rate or channels");
                audioIndex_ = static_cast<int>(i);
                // Assigned only once the decoder is open, so release() does not close one that
                // failed to open.
                audioCodec_ = openDecoder(st, path);
                info_.hasAudio = true;
                info_.audio.sampleRate = cc->sample_rate;
                info_.audio.channels = cc->channels;
                info_.audioCodec = audioCodec_->codec && audioCodec_->codec->name ? audioCodec_->codec->name : "";
            } else if (cc->codec_type == host::CODEC_TYPE_VIDEO && videoIndex_ < 0) {
                if (cc->width <= 0 || cc->height <= 0)
                    throw AppError("cannot read " + path + ": its video stream has no picture size");
                videoIndex_ = static_cast<int>(i);
                videoCodec_ = openDecoder(st, path);
                info_.hasVideo = true;
                info_.video.width = cc->width;
                info_.video.height = cc->height;
                // The codec time base is one frame's duration.
                if (cc->time_base.num > 0 && cc->time_base.den > 0) {
                    // Turned upside down: a frame of 1/25 s becomes 25/1 pictures a second.
                    // Without a valid time base the rate keeps its default.
                    info_.video.rateNum = cc->time_base.den;
                    info_.video.rateDen = cc->time_base.num;
                    const FrameRate snapped = snapFrameRate(FrameRate{info_.video.rateNum, info_.video.rateDen});
                    info_.video.rateNum = snapped.num;
                    info_.video.rateDen = snapped.den;
                }
                info_.videoCodec = videoCodec_->codec && videoCodec_->codec->name ? videoCodec_->codec->name : "";
            }
        }
        if (audioStream >= 0 && !info_.hasAudio) throw AppError(noSuchAudioStream(path, audioStream, audioStreams));
        if (!info_.hasAudio && !info_.hasVideo)
            throw AppError("cannot read " + path + ": it has no audio or video stream");
        // Needs both stream indexes, so it comes after the loop.
        discardUnused();
        frame_ = host::avcodec_alloc_frame();
        if (!frame_) throw AppError("out of memory");
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        release();
        throw;
    }
}

HostSource::~HostSource() { release(); }

void HostSource::discardUnused() {
    // What the conversion leaves unused is discarded, so that the module has
    // the runtime neither decode nor deliver it.
    host::AVFormatContext* ic = input_->context();
    for (unsigned i = 0; i < ic->nb_streams && i < static_cast<unsigned>(host::MAX_STREAMS); ++i) {
        if (!ic->streams[i]) continue;
        // Further audio or video streams match neither index, so they are discarded even when
        // their kind is wanted.
        const bool used = (int(i) == audioIndex_ && wantAudio_) || (int(i) == videoIndex_ && wantVideo_);
        ic->streams[i]->discard = used ? host::AVDISCARD_DEFAULT : host::AVDISCARD_ALL;
    }
}

// There is no way back, as nothing sets the flag to true again. next() tests the flags too, so a
// packet that still arrives is dropped.
void HostSource::skip(MediaItem::Kind kind) {
    (kind == MediaItem::Audio ? wantAudio_ : wantVideo_) = false;
    discardUnused();
}

// The decoders are closed before input_ goes, because their contexts live in its streams. The null
// tests let it run at any stage of the constructor.
void HostSource::release() {
    if (audioCodec_) host::avcodec_close(audioCodec_);
    if (videoCodec_) host::avcodec_close(videoCodec_);
    audioCodec_ = videoCodec_ = nullptr;
    host::av_freep(&frame_);
    input_.reset();
}

void HostSource::seek(int64_t timeUs) {
    // With stream -1 the time is in microseconds and not in one stream's units. Afterwards packets
    // without a time are counted from the target.
    if (host::av_seek_frame(input_->context(), -1, timeUs, 0) < 0)
        throw AppError("cannot seek in " + path_ + " to " + std::to_string(timeUs / 1e6) + " s");
    nextAudioUs_ = nextVideoUs_ = timeUs;
}

// A packet without a time gets the predicted one. Otherwise its time is converted: 1500 in units
// of 1/1000 s gives 1500000. A stream without a valid time base is taken to count microseconds.
int64_t HostSource::packetTimeUs(const host::AVPacket& pkt, int streamIndex, int64_t& predicted) const {
    if (pkt.pts == host::AV_NOPTS_VALUE) return predicted;
    host::AVStream* st = input_->context()->streams[streamIndex];
    host::AVRational tb = st->time_base;
    if (tb.num <= 0 || tb.den <= 0) tb = host::AVRational{1, 1000000};
    return host::av_rescale_q(pkt.pts, tb, host::AVRational{1, 1000000});
}

bool HostSource::decodeAudio(const host::AVPacket& pkt, MediaItem& item) {
    int64_t pts = packetTimeUs(pkt, audioIndex_, nextAudioUs_);
    // Counted in 16-bit samples: a packet of 4096 bytes holds 2048, and 16 are added to spare. The
    // buffer only ever grows.
    size_t capacity = static_cast<size_t>(pkt.size) / 2 + 16;
    if (samples_.size() < capacity) samples_.resize(capacity);
    int outBytes = static_cast<int>(samples_.size() * sizeof(int16_t));
    int used = host::avcodec_decode_audio2(audioCodec_, samples_.data(), &outBytes, pkt.data, pkt.size);
    if (used < 0 || outBytes <= 0) return false;
    int frames = outBytes / static_cast<int>(sizeof(int16_t)) / info_.audio.channels;
    if (frames <= 0) return false;
    item.kind = MediaItem::Audio;
    item.audio.ptsUs = pts;
    item.audio.samples = samples_.data();
    item.audio.frames = frames;
    // The start of the next packet, should it carry no time: 1024 frames at 44100 Hz add 23219 us.
    // The lost fraction does not pile up as long as packets bring their own times.
    nextAudioUs_ = pts + static_cast<int64_t>(frames) * 1000000 / info_.audio.sampleRate;
    return true;
}

bool HostSource::decodeVideo(const host::AVPacket& pkt, MediaItem& item) {
    int64_t pts = packetTimeUs(pkt, videoIndex_, nextVideoUs_);
    int got = 0;
    int used = host::avcodec_decode_video(videoCodec_, frame_, &got, pkt.data, pkt.size);
    if (used < 0 || !got) return false;
    item.kind = MediaItem::Video;
    VideoPicture& p = item.video;
    p.ptsUs = pts;
    // Read from the decoder for each picture and not from info_, so a size that changes midway
    // shows in the item.
    p.width = videoCodec_->width;
    p.height = videoCodec_->height;
    for (int i = 0; i < 3; ++i) {
        p.data[i] = frame_->data[i];
        p.linesize[i] = frame_->linesize[i];
    }
    // One frame further on: at 30000/1001 pictures a second this adds 33366 us.
    nextVideoUs_ = pts + static_cast<int64_t>(1000000) * info_.video.rateDen / info_.video.rateNum;
    return true;
}

// Packets that are empty, unwanted or give no output are freed and passed over, so true means that
// item has been filled.
bool HostSource::next(MediaItem& item) {
    host::AVFormatContext* ic = input_->context();
    while (true) {
        host::AVPacket pkt;
        host::av_init_packet(&pkt);
        // The module answers failure both at the end and for a damaged rest of
        // the file; either way everything complete has been delivered.
        if (host::av_read_frame(ic, &pkt) < 0) return false;
        bool delivered = false;
        if (pkt.stream_index == audioIndex_ && pkt.size > 0 && wantAudio_)
            delivered = decodeAudio(pkt, item);
        else if (pkt.stream_index == videoIndex_ && pkt.size > 0 && wantVideo_)
            delivered = decodeVideo(pkt, item);
        host::av_free_packet(&pkt);
        if (delivered) return true;
    }
}

}  // namespace xwmvapp
