/*
 * Opens a media file with FFmpeg and hands out its decoded audio and video one item at a time, as
 * interleaved 16- or 32-bit samples and YUV 4:2:0 pictures with times in microseconds. The
 * constructor picks at most one stream of each kind, opens its decoder and fills info_, and that
 * description then fixes the format of later items. next() first empties the decoders through
 * receive() and drain(), and reads another packet only when they give nothing. Both decoders share
 * frame_, so one decoded frame is in hand at a time. At the end of input the decoders are drained
 * before next() returns false.
 */
#include "ffmpeg_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app_error.h"
#include "ffmpeg_error.h"
#include "host_input.h"
#include "module_output.h"
#include "worker_budget.h"

namespace xwmvapp {
namespace {

// Applies to each decoder separately: a worker budget of 16 gives 4 threads, a budget of 2 gives
// 2.
constexpr int kMostDecoderThreads = 4;

// The significant bits of a decoder's samples: what it says it decodes, else
// what its sample format holds (a float counts as its 24-bit mantissa). A
// lossy codec's samples have no width of their own: they count as 16 bits.
void sourceSampleBits(const AVCodecContext* dec, AudioParams& audio) {
    // An early return leaves audio as the caller had it. A codec that FFmpeg lists as both lossy
    // and lossless is treated as lossy.
    const AVCodecDescriptor* codec = avcodec_descriptor_get(dec->codec_id);
    if (!codec || (codec->props & AV_CODEC_PROP_LOSSY) || !(codec->props & AV_CODEC_PROP_LOSSLESS)) return;
    // The packed equivalent lets planar and interleaved float formats pass the same test.
    const AVSampleFormat packed = av_get_packed_sample_fmt(dec->sample_fmt);
    audio.floating = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
    // For example, 24-bit audio decoded into 32-bit samples reports 24 raw bits and gets 24,
    // unsigned 8-bit audio is raised to 16, and a 64-bit integer format is capped at 32.
    if (audio.floating)
        audio.bits = 24;
    else if (dec->bits_per_raw_sample > 0)
        audio.bits = std::min(dec->bits_per_raw_sample, 32);
    else
        audio.bits = std::min(av_get_bytes_per_sample(packed) * 8, 32);
    // Fewer than 16 bits travel as 16.
    audio.bits = std::max(audio.bits, 16);
}

// Finds float samples that are not numbers and ones beyond full scale; with
// fix, the ones that are not numbers become 0 (the conversion clips the others).
template <typename Sample>
void inspectFloats(Sample* values, size_t count, bool fix, bool& nonNumbers, bool& beyondFullScale) {
    // The flags are only ever set here, so one pair can gather the findings of several planes and
    // passes. Exactly 1 or -1 is still within scale, and an infinity counts as not a number rather
    // than as beyond full scale.
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            nonNumbers = true;
            if (fix) values[i] = 0;
        } else if (values[i] > 1 || values[i] < -1) {
            beyondFullScale = true;
        }
    }
}

}  // namespace

// A negative audioStream lets FFmpeg choose; otherwise it counts from 0 among the audio streams
// alone. A wanted kind that the file lacks is no error, it just leaves hasAudio or hasVideo unset,
// but a numbered audio stream that does not exist throws.
FfmpegSource::FfmpegSource(const std::string& path, bool wantAudio, bool wantVideo, int audioStream) : path_(path) {
    try {
        int rc = avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
        if (rc < 0) throw AppError(unreadableMessage(path, ffmpegError(rc)));
        rc = avformat_find_stream_info(fmt_, nullptr);
        if (rc < 0) throw AppError(unreadableMessage(path, ffmpegError(rc)));
        info_.formatName = fmt_->iformat->name;
        // FFmpeg keeps both container times in microseconds already, so no rescaling is needed. An
        // unknown duration or start becomes 0.
        info_.durationUs = fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0 ? fmt_->duration : 0;
        info_.startTimeUs = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
        const AVDictionaryEntry* tag = nullptr;
        while ((tag = av_dict_get(fmt_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
            info_.metadata.emplace_back(tag->key, tag->value);

        if (wantVideo) {
            int v = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            // Cover art is a picture, not a video stream.
            if (v >= 0 && !(fmt_->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                openDecoder(v, videoDec_);
                videoIndex_ = v;
                info_.hasVideo = true;
                info_.video.width = videoDec_->width;
                info_.video.height = videoDec_->height;
                AVRational fr = av_guess_frame_rate(fmt_, fmt_->streams[v], nullptr);
                // Without a usable guess the rate that info_.video started with stays.
                if (fr.num > 0 && fr.den > 0) {
                    info_.video.rateNum = fr.num;
                    info_.video.rateDen = fr.den;
                }
                info_.videoCodec = videoDec_->codec->name;
                if (info_.video.width <= 0 || info_.video.height <= 0)
                    throw AppError("cannot read " + path + ": its video stream has no picture size");
            }
        }
        if (wantAudio) {
            int a = audioStream < 0 ? av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
            int audioStreams = 0;
            // With streams video, audio, audio, an audioStream of 1 gives a = 2. The loop does not
            // stop at the match, so when there is none audioStreams holds the full count for the
            // error message.
            for (unsigned i = 0; audioStream >= 0 && i < fmt_->nb_streams; ++i)
                if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audioStreams++ == audioStream)
                    a = static_cast<int>(i);
            if (audioStream >= 0 && a < 0) throw AppError(noSuchAudioStream(path, audioStream, audioStreams));
            if (a >= 0) {
                openDecoder(a, audioDec_);
                audioIndex_ = a;
                info_.hasAudio = true;
                info_.audio.sampleRate = audioDec_->sample_rate;
                info_.audio.channels = audioDec_->ch_layout.nb_channels;
                info_.audioCodec = audioDec_->codec->name;
                // This has to follow openDecoder, since the sample format and raw bit count are
                // read from the opened decoder.
                sourceSampleBits(audioDec_, info_.audio);
                // The mask member of the layout's union is meaningful only in native order; other
                // orders leave channelMask unset here.
                if (audioDec_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
                    info_.audio.channelMask = audioDec_->ch_layout.u.mask;
                if (info_.audio.sampleRate <= 0 || info_.audio.channels <= 0)
                    throw AppError("cannot read " + path + ": its audio stream has no sample rate or channels");
            }
        }
        // Tells the demuxer to drop the packets of unused streams, which spares reading work.
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (static_cast<int>(i) != audioIndex_ && static_cast<int>(i) != videoIndex_)
                fmt_->streams[i]->discard = AVDISCARD_ALL;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) throw AppError("out of memory");
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        release();
        throw;
    }
}

FfmpegSource::~FfmpegSource() { release(); }

// Works on a half-built object too, because these calls accept null. The others also null the
// pointer they are given; sws_freeContext takes it by value, so sws_ is cleared by hand.
void FfmpegSource::release() {
    avcodec_free_context(&audioDec_);
    avcodec_free_context(&videoDec_);
    av_frame_free(&frame_);
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    swr_free(&swr_);
    avformat_close_input(&fmt_);
}

// ctx refers to the member itself, so the context belongs to the object as soon as it is allocated
// and release() frees it if a later step throws.
void FfmpegSource::openDecoder(int index, AVCodecContext*& ctx) {
    AVStream* st = fmt_->streams[index];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) throw AppError("cannot read " + path_ + ": no decoder for " + avcodec_get_name(st->codecpar->codec_id));
    ctx = avcodec_alloc_context3(dec);
    if (!ctx) throw AppError("out of memory");
    avcodec_parameters_to_context(ctx, st->codecpar);
    // Tells the decoder the unit of its packets' timestamps; convertAudio and convertVideo read
    // frame times in this same stream time base.
    ctx->pkt_timebase = st->time_base;
    // Each frame thread holds pictures of its own; a few keep up with the
    // writer, whose encoders run on the runtime's workers.
    ctx->thread_count = std::min(workerBudget(), kMostDecoderThreads);
    int rc = avcodec_open2(ctx, dec, nullptr);
    if (rc < 0) throw AppError("cannot read " + path_ + ": decoder " + dec->name + ": " + ffmpegError(rc));
}

// Stops delivery of one kind while the other goes on; info_ still describes the stream. The null
// decoder makes drain() pass it by, and index -1 makes next() drop any packet of it that still
// arrives. A second call does nothing.
void FfmpegSource::skip(MediaItem::Kind kind) {
    int& index = kind == MediaItem::Audio ? audioIndex_ : videoIndex_;
    if (index < 0) return;
    fmt_->streams[index]->discard = AVDISCARD_ALL;
    avcodec_free_context(kind == MediaItem::Audio ? &audioDec_ : &videoDec_);
    index = -1;
}

void FfmpegSource::seek(int64_t timeUs) {
    // Stream -1 means timeUs is in FFmpeg's global unit, microseconds. The backward flag lands at
    // or before the target, so the first items can be earlier than timeUs.
    int rc = av_seek_frame(fmt_, -1, timeUs, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) throw AppError("cannot seek in " + path_ + ": " + ffmpegError(rc));
    // Drops frames and reference data from the old position, which would otherwise come out after
    // the seek or spoil the decoding there.
    if (audioDec_) avcodec_flush_buffers(audioDec_);
    if (videoDec_) avcodec_flush_buffers(videoDec_);
    nextAudioUs_ = nextVideoUs_ = timeUs;
}

// Runs before conversion, because a NaN has no defined integer value. Integer formats return at
// once.
void FfmpegSource::cleanAudio(AVFrame* f) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format));
    if (packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL) return;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
    // A stereo frame of 1024 samples is 2 planes of 1024 values when planar, or 1 plane of 2048
    // when interleaved.
    const int planes = planar ? f->ch_layout.nb_channels : 1;
    const size_t perPlane = size_t(f->nb_samples) * (planar ? 1 : size_t(f->ch_layout.nb_channels));
    bool nonNumbers = false, beyond = false;
    auto inspect = [&](bool fix) {
        for (int p = 0; p < planes; ++p) {
            if (packed == AV_SAMPLE_FMT_FLT)
                inspectFloats(reinterpret_cast<float*>(f->extended_data[p]), perPlane, fix, nonNumbers, beyond);
            else
                inspectFloats(reinterpret_cast<double*>(f->extended_data[p]), perPlane, fix, nonNumbers, beyond);
        }
    };
    // Looked at first: most frames hold nothing to clean and stay shared.
    inspect(false);
    if (nonNumbers) {
        // The decoder may still hold a reference to these buffers, so they are copied if shared
        // before being changed. That can move the planes, which is why inspect reads extended_data
        // afresh on each pass.
        if (av_frame_make_writable(f) < 0) throw AppError("out of memory");
        inspect(true);
    }
    // Each warning is given once per source, however many frames are affected.
    if (nonNumbers && !saidNonNumbers_) {
        saidNonNumbers_ = true;
        std::fprintf(ModuleOutput::userErr(),
                     "xwmv: warning: %s: audio samples that are not numbers (NaN or infinite) become silence (0)\n",
                     path_.c_str());
    }
    if (beyond && !saidBeyondFullScale_) {
        saidBeyondFullScale_ = true;
        std::fprintf(ModuleOutput::userErr(), "xwmv: warning: %s: float audio beyond full scale is clipped to it\n",
                     path_.c_str());
    }
}

// Turns frame_ into an audio item in the format info_.audio announced, even if the decoder's
// format, rate or channel count changes midway. False means the frame gave no samples, and drain()
// then asks for the next one. The sample pointer leads into frame_ or samples_, so it holds only
// until further decoding reuses them.
bool FfmpegSource::convertAudio(MediaItem& item) {
    AVFrame* f = frame_;
    int64_t pts = f->best_effort_timestamp;
    // A frame without a timestamp is taken to start where the previous one ended.
    int64_t us = pts == AV_NOPTS_VALUE
                     ? nextAudioUs_
                     : av_rescale_q(pts, fmt_->streams[audioIndex_]->time_base, AVRational{1, 1000000});
    const int channels = info_.audio.channels;
    if (f->nb_samples <= 0) return false;
    cleanAudio(f);
    const bool wide = info_.audio.wide();
    const AVSampleFormat outFormat = wide ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    // outFormat is interleaved, so on a match data[0] holds all channels and can be handed out
    // without a copy.
    const bool direct = f->format == outFormat && f->ch_layout.nb_channels == channels &&
                        f->sample_rate == info_.audio.sampleRate;
    int frames = f->nb_samples;
    item.audio.samples = nullptr;
    item.audio.wideSamples = nullptr;
    if (direct) {
        if (wide)
            item.audio.wideSamples = reinterpret_cast<const int32_t*>(f->data[0]);
        else
            item.audio.samples = reinterpret_cast<const int16_t*>(f->data[0]);
    } else {
        // The resampler is kept between frames for its buffered state and is rebuilt only when the
        // decoder's output changes.
        if (!swr_ || swrInFormat_ != f->format || swrInRate_ != f->sample_rate ||
            swrInChannels_ != f->ch_layout.nb_channels) {
            swr_free(&swr_);
            // The source's own layout when the count stays: its channels are
            // then only reordered into place, never mixed.
            AVChannelLayout out;
            if (f->ch_layout.nb_channels == channels)
                av_channel_layout_copy(&out, &f->ch_layout);
            else
                av_channel_layout_default(&out, channels);
            int rc = swr_alloc_set_opts2(&swr_, &out, outFormat, info_.audio.sampleRate, &f->ch_layout,
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&out);
            if (rc >= 0) rc = swr_init(swr_);
            if (rc < 0) throw AppError("cannot convert the audio of " + path_ + ": " + ffmpegError(rc));
            swrInFormat_ = f->format;
            swrInRate_ = f->sample_rate;
            swrInChannels_ = f->ch_layout.nb_channels;
        }
        // An upper bound that includes samples still buffered in the resampler, with 16 frames to
        // spare.
        int capacity = swr_get_out_samples(swr_, f->nb_samples) + 16;
        // Whole 32-bit words, which hold either width.
        const size_t words = (static_cast<size_t>(capacity) * channels * (wide ? 4 : 2) + 3) / 4;
        if (samples_.size() < words) samples_.resize(words);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples_.data())};
        frames = swr_convert(swr_, out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (frames < 0) throw AppError("cannot convert the audio of " + path_ + ": " + ffmpegError(frames));
        // The resampler may take in a short frame and give nothing out yet.
        if (frames == 0) return false;
        if (wide)
            item.audio.wideSamples = samples_.data();
        else
            item.audio.samples = reinterpret_cast<const int16_t*>(samples_.data());
    }
    item.kind = MediaItem::Audio;
    item.audio.ptsUs = us;
    item.audio.frames = frames;
    // 1024 frames at 48000 Hz advance the expected time by 21333 microseconds.
    nextAudioUs_ = us + static_cast<int64_t>(frames) * 1000000 / info_.audio.sampleRate;
    return true;
}

// Fills a video item with three planes at the announced size. A frame that already fits is passed
// on by reference; any other is converted into picture_, which the next conversion overwrites, so
// such an item has no keepAlive and its pixels must be used before then.
bool FfmpegSource::convertVideo(MediaItem& item) {
    AVFrame* f = frame_;
    int64_t pts = f->best_effort_timestamp;
    int64_t us = pts == AV_NOPTS_VALUE
                     ? nextVideoUs_
                     : av_rescale_q(pts, fmt_->streams[videoIndex_]->time_base, AVRational{1, 1000000});
    const int w = info_.video.width, h = info_.video.height;
    VideoPicture& p = item.video;
    const AVFrame* src = f;
    // A change of picture size midway also lands here and is scaled back to the announced size.
    if (f->format != AV_PIX_FMT_YUV420P || f->width != w || f->height != h) {
        if (!picture_) {
            picture_ = av_frame_alloc();
            if (!picture_) throw AppError("out of memory");
            picture_->format = AV_PIX_FMT_YUV420P;
            picture_->width = w;
            picture_->height = h;
            if (av_frame_get_buffer(picture_, 0) < 0) throw AppError("out of memory");
        }
        // Returns the same context while the input size and format stay the same, and replaces it
        // when they change.
        sws_ = sws_getCachedContext(sws_, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws_) throw AppError("cannot convert the pictures of " + path_);
        sws_scale(sws_, f->data, f->linesize, 0, f->height, picture_->data, picture_->linesize);
        src = picture_;
    }
    // The caller may pass the same item again, and it would otherwise go on holding the earlier
    // picture's buffers.
    p.keepAlive.reset();
    if (src == f) {
        // The decoder gives every frame buffers of its own: a reference keeps
        // them for whoever takes the picture, with no copy.
        AVFrame* kept = av_frame_clone(f);
        if (!kept) throw AppError("out of memory");
        p.keepAlive = std::shared_ptr<const void>(kept, [](const void* frame) {
            AVFrame* owned = static_cast<AVFrame*>(const_cast<void*>(frame));
            av_frame_free(&owned);
        });
        src = kept;
    }
    for (int i = 0; i < 3; ++i) {
        p.data[i] = src->data[i];
        p.linesize[i] = src->linesize[i];
    }
    p.width = w;
    p.height = h;
    p.ptsUs = us;
    item.kind = MediaItem::Video;
    // At 30000/1001 frames per second this is 33366 microseconds, rounded down. It serves only to
    // time a next frame that has no timestamp.
    int64_t frameUs = static_cast<int64_t>(1000000) * info_.video.rateDen / info_.video.rateNum;
    nextVideoUs_ = us + frameUs;
    return true;
}

// Audio is asked first and video only when audio has nothing ready, so items come in decoding
// order and not sorted by time across the two kinds.
bool FfmpegSource::receive(MediaItem& item) {
    return drain(audioDec_, flushedAudio_, &FfmpegSource::convertAudio, item) ||
           drain(videoDec_, flushedVideo_, &FfmpegSource::convertVideo, item);
}

// Gets one item from one decoder. False means it needs more packets or is finished, and flushed
// tells which. The loop goes on past frames whose conversion yields nothing.
bool FfmpegSource::drain(AVCodecContext* decoder, bool& flushed, bool (FfmpegSource::*convert)(MediaItem&),
                         MediaItem& item) {
    if (!decoder || flushed) return false;
    while (true) {
        // This releases the previous contents of frame_, ending the life of audio samples handed
        // out directly from it.
        int rc = avcodec_receive_frame(decoder, frame_);
        if (rc == AVERROR_EOF) {
            flushed = true;
            return false;
        }
        if (rc < 0) {
            // While draining nothing more will come; otherwise a damaged
            // packet lost its media and reading goes on.
            if (draining_) flushed = true;
            return false;
        }
        if ((this->*convert)(item)) return true;
    }
}

// Returns false once both decoders are drained, and keeps doing so on further calls. Packets are
// sent only after receive() has found both decoders empty, so they have room to take one.
bool FfmpegSource::next(MediaItem& item) {
    while (true) {
        if (receive(item)) return true;
        if (draining_) {
            if ((!audioDec_ || flushedAudio_) && (!videoDec_ || flushedVideo_)) return false;
            // Not everything drained yet: receive again.
            continue;
        }
        int rc = av_read_frame(fmt_, packet_);
        // The end of the file and a failed read both lead to draining, so media already inside the
        // decoders still comes out.
        if (rc < 0) {
            draining_ = true;
            // A null packet tells a decoder that no more input follows and that it should give up
            // the frames it holds back for reordering or threading.
            if (audioDec_) avcodec_send_packet(audioDec_, nullptr);
            if (videoDec_) avcodec_send_packet(videoDec_, nullptr);
            if (!audioDec_) flushedAudio_ = true;
            if (!videoDec_) flushedVideo_ = true;
            continue;
        }
        if (packet_->stream_index == audioIndex_)
            avcodec_send_packet(audioDec_, packet_);
        else if (packet_->stream_index == videoIndex_)
            avcodec_send_packet(videoDec_, packet_);
        // The decoder keeps its own reference to what it needs, and packets of other streams are
        // released here as well.
        av_packet_unref(packet_);
    }
}

}  // namespace xwmvapp
