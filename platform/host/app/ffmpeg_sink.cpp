/*
 * Encodes decoded pictures and audio chunks with FFmpeg's encoders and muxes the packets into one
 * output. The constructor picks the format, opens the encoders, creates their streams and writes
 * the header, in that order, because the header describes the streams. After that, audio passes
 * through a queue that is cut into encoder frames, while pictures are placed on a constant frame
 * grid, and both end in send(), which shares one packet between the encoders. finish() must follow
 * the last write: it flushes what the queue and the encoders still hold, writes the trailer and
 * reports late write errors. release() frees everything, for the destructor as well as for a
 * constructor that fails halfway.
 */
#include "ffmpeg_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app_error.h"
#include "audio_catalogue.h"
#include "ffmpeg_error.h"
#include "module_output.h"
#include "memory_budget.h"
#include "worker_budget.h"

namespace xwmvapp {
namespace {

// Looks up the encoder for a format's default codec and throws when there is none, so the result
// is not null. The lookup by a user's encoder name can give null, which openVideo and openAudio
// check for themselves.
const AVCodec* encoderFor(int codecId, const std::string& name) {
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codecId));
    if (!codec)
        throw AppError("cannot write " + name + ": no encoder for " +
                       avcodec_get_name(static_cast<AVCodecID>(codecId)));
    return codec;
}

}  // namespace

FfmpegSink::FfmpegSink(const std::string& name, const std::string& writePath, const SinkPlan& plan)
    : name_(name), videoIn_(plan.videoIn) {
    try {
        // The format comes from plan.format when given, else FFmpeg guesses it from the ending of
        // name. For "-" there is no name to guess from, so null is passed. writePath plays no part
        // in the choice; it only says where the bytes go.
        int rc = avformat_alloc_output_context2(&oc_, nullptr, plan.format.empty() ? nullptr : plan.format.c_str(),
                                                name == "-" ? nullptr : name.c_str());
        if (rc < 0 || !oc_)
            throw AppError("cannot write " + name + ": FFmpeg knows no format for this file name (name one with -f)");
        // These are the format's default codecs. A default of NONE means the format normally takes
        // no such stream, and the stream is then opened only if the plan names an encoder for it.
        const std::string muxer = oc_->oformat->name;
        int vcodec = oc_->oformat->video_codec;
        int acodec = oc_->oformat->audio_codec;
        // The ffmpeg command's choices for these two, so the files compare byte for byte.
        if (muxer == "yuv4mpegpipe") vcodec = AV_CODEC_ID_WRAPPED_AVFRAME;
        if (muxer == "wav") acodec = AV_CODEC_ID_PCM_S16LE;
        // One flag for each entry of plan.encoderOptions, at the same index. It has to be sized
        // before openVideo and openAudio, since openEncoder sets the flags by index.
        optionUsed_.assign(plan.encoderOptions.size(), false);
        if (plan.video && (vcodec != AV_CODEC_ID_NONE || !plan.vcodec.empty()))
            openVideo(plan.vcodec.empty() ? encoderFor(vcodec, name)
                                          : avcodec_find_encoder_by_name(plan.vcodec.c_str()),
                      plan);
        if (plan.audio && (acodec != AV_CODEC_ID_NONE || !plan.acodec.empty()))
            openAudio(plan.acodec.empty() ? encoderFor(acodec, name)
                                          : avcodec_find_encoder_by_name(plan.acodec.c_str()),
                      plan);
        if (!vst_ && !ast_) throw AppError("cannot write " + name + ": this format takes none of the input's streams");
        // Checked only once both encoders are open, because an option counts as used when either
        // of them took it. Failing here comes before any output is opened.
        for (size_t i = 0; i < optionUsed_.size(); ++i)
            if (!optionUsed_[i])
                throw AppError("cannot write " + name + ": no encoder of it takes the option -" +
                               plan.encoderOptions[i].key +
                               (describeStreams().empty() ? "" : " (" + describeStreams() + ")"));

        for (const auto& kv : plan.metadata) av_dict_set(&oc_->metadata, kv.first.c_str(), kv.second.c_str(), 0);
        // Formats flagged AVFMT_NOFILE do without an AVIOContext, so pb stays null for them.
        // finish() and release() test the same flag before they touch pb.
        if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
            if (writePath.compare(0, 5, "pipe:") == 0) {
                rc = avio_open(&oc_->pb, writePath.c_str(), AVIO_FLAG_WRITE);
                if (rc < 0) throw AppError("cannot create " + name + ": " + ffmpegError(rc));
            } else {
                file_ = std::make_unique<FileOutput>(writePath, name);
                oc_->pb = file_->context();
                // Tells libavformat that pb belongs to the caller. file_ owns this context, so it
                // must not go through avio_closep.
                oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
            }
        }
        // The muxer may replace the time base asked for in each stream here. That is why send()
        // reads st->time_base for every packet and does not assume the encoder's.
        rc = avformat_write_header(oc_, nullptr);
        if (rc < 0) throw AppError("cannot write " + name + ": " + ffmpegError(rc));
        headerWritten_ = true;
        pkt_ = av_packet_alloc();
        if (!pkt_) throw AppError("out of memory");
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        release();
        throw;
    }
}

FfmpegSink::~FfmpegSink() { release(); }

// Copes with a half-built object: FFmpeg's free functions accept null and the rest is tested. The
// members are reset to null, so a second call does no harm.
void FfmpegSink::release() {
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    av_frame_free(&last_);
    av_frame_free(&aframe_);
    av_packet_free(&pkt_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    audioQueue_.reset();
    if (oc_) {
        // Only a pb opened with avio_open is closed here. One that came from file_ is merely
        // detached, and file_ is reset last, after the format context that pointed to it is gone.
        if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE) && !file_) avio_closep(&oc_->pb);
        oc_->pb = nullptr;
        avformat_free_context(oc_);
        oc_ = nullptr;
    }
    file_.reset();
}

namespace {

// FFmpeg's encoders keep pictures for each of their threads and, x264 most of
// all, pictures they look ahead at (40 by default). For one conversion of
// real files that is little; for a batch's eight at once, or for a picture
// size no real file has (a header that claims 1602x16384), it is gigabytes.
// So both are cut to what this conversion's part of the process's picture
// budget holds of its pictures, and a batch's encoders share the processors.
void limitEncoderMemory(AVCodecContext& encoder, const AVCodec& codec, AVDictionary** options) {
    // Bytes of one 4:2:0 picture: a full plane of luma and two quarter planes of chroma make width
    // * height * 3 / 2. A 1920x1080 picture is 3110400 bytes. A size of zero gives a fit of 0 and
    // so the tightest limits, with no division by zero.
    const size_t picture = size_t(encoder.width) * size_t(encoder.height) * 3 / 2;
    const size_t fit = picture ? memoryBudgetBytes() / size_t(conversionsAtOnce()) / picture : 0;
    int threads = encoderThreadsPerConversion();
    constexpr size_t kRoomy = 64;  // pictures: 1080p within the default budget
    if (fit < kRoomy) {
        // About eight pictures are allowed for each thread, and for x264 half of the pictures that
        // fit may be look-ahead. With room for 24 pictures that is 3 threads and a look-ahead of
        // 12; with room for none, both are 1.
        threads = int(std::clamp<size_t>(fit / 8, 1, 16));
        if (std::strcmp(codec.name, "libx264") == 0)
            av_dict_set(options, "rc-lookahead", std::to_string(std::clamp<size_t>(fit / 2, 1, 40)).c_str(), 0);
    }
    encoder.thread_count = threads;
}

}  // namespace

void FfmpegSink::openVideo(const AVCodec* codec, const SinkPlan& plan) {
    if (!codec) throw AppError("cannot write " + name_ + ": no video encoder");
    venc_ = avcodec_alloc_context3(codec);
    if (!venc_) throw AppError("out of memory");
    venc_->width = plan.videoIn.width;
    venc_->height = plan.videoIn.height;
    // One tick is one frame, so a frame's pts is simply its index on the output grid. At
    // 30000/1001 fps the time base is 1001/30000.
    venc_->time_base = AVRational{plan.videoIn.rateDen, plan.videoIn.rateNum};
    venc_->framerate = AVRational{plan.videoIn.rateNum, plan.videoIn.rateDen};
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    // The decoded pictures carry no aspect of their own: square pixels, as the
    // ffmpeg command declares for these sources.
    venc_->sample_aspect_ratio = AVRational{1, 1};
    // A null list means the encoder does not say what it takes, and 4:2:0 stays. If the list lacks
    // 4:2:0, its first format is used, and writeVideo then converts each picture with swscale.
    if (codec->pix_fmts) {
        bool has420 = false;
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) has420 |= *p == AV_PIX_FMT_YUV420P;
        if (!has420) venc_->pix_fmt = codec->pix_fmts[0];
    }
    AVDictionary* options = nullptr;
    limitEncoderMemory(*venc_, *codec, &options);
    // Has to be set before the encoder is opened, since that is when it decides whether its
    // headers go into extradata for the container or into the packets.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (plan.vbitrate > 0) venc_->bit_rate = plan.vbitrate;
    openEncoder(venc_, codec, plan, 'v');
    // The stream is made after the encoder is open, because the parameters copied below include
    // what opening fills in, such as extradata.
    vst_ = avformat_new_stream(oc_, nullptr);
    if (!vst_) throw AppError("out of memory");
    vst_->time_base = venc_->time_base;
    vst_->avg_frame_rate = venc_->framerate;
    vst_->sample_aspect_ratio = venc_->sample_aspect_ratio;
    avcodec_parameters_from_context(vst_->codecpar, venc_);
    last_ = av_frame_alloc();
    if (!last_) throw AppError("out of memory");
}

void FfmpegSink::openAudio(const AVCodec* codec, const SinkPlan& plan) {
    if (!codec) throw AppError("cannot write " + name_ + ": no audio encoder");
    aenc_ = avcodec_alloc_context3(codec);
    if (!aenc_) throw AppError("out of memory");
    AudioParams out = plan.audioAsked();
    // A zero-terminated list. An exact match wins, else the nearest rate, and the first listed of
    // two equally near ones. Asked for 11025 Hz with 48000, 24000, 12000 and 8000 on offer, it
    // takes 12000.
    if (codec->supported_samplerates) {
        int best = 0;
        for (const int* r = codec->supported_samplerates; *r; ++r) {
            if (*r == out.sampleRate) {
                best = *r;
                break;
            }
            if (!best || std::abs(*r - out.sampleRate) < std::abs(best - out.sampleRate)) best = *r;
        }
        out.sampleRate = best;
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, out.channels);
    // When the default layout for the channel count is not on the list, stereo or mono is tried,
    // then the encoder's first layout. Six channels for an encoder with only mono and stereo
    // become two.
    if (codec->ch_layouts) {
        bool found = false;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
            found |= av_channel_layout_compare(l, &layout) == 0;
        if (!found) {
            // The encoder's layout closest in channel count, stereo preferred.
            av_channel_layout_default(&layout, out.channels >= 2 ? 2 : 1);
            found = false;
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
                found |= av_channel_layout_compare(l, &layout) == 0;
            if (!found) av_channel_layout_copy(&layout, &codec->ch_layouts[0]);
        }
        // Written back because the audio queue converts to out, and its samples must match the
        // layout the encoder's frames are allocated with.
        out.channels = layout.nb_channels;
    }
    av_channel_layout_copy(&aenc_->ch_layout, &layout);
    aenc_->sample_rate = out.sampleRate;
    aenc_->sample_fmt = AV_SAMPLE_FMT_S16;
    // 16-bit interleaved samples are preferred, 32-bit ones are taken only for a wide source, and
    // otherwise the encoder's first format serves when it has no S16.
    if (codec->sample_fmts) {
        bool hasS16 = false, hasS32 = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            hasS16 |= *f == AV_SAMPLE_FMT_S16;
            hasS32 |= *f == AV_SAMPLE_FMT_S32;
        }
        if (plan.audioIn.wide() && hasS32) {
            // A source finer than 16 bits keeps up to 24 where the encoder takes them.
            aenc_->sample_fmt = AV_SAMPLE_FMT_S32;
            aenc_->bits_per_raw_sample = std::min(plan.audioIn.bits, 24);
        } else if (!hasS16) {
            aenc_->sample_fmt = codec->sample_fmts[0];
        }
    }
    aenc_->time_base = AVRational{1, out.sampleRate};
    aenc_->thread_count = encoderThreadsPerConversion();
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (plan.abitrate > 0) aenc_->bit_rate = plan.abitrate;
    openEncoder(aenc_, codec, plan, 'a');
    ast_ = avformat_new_stream(oc_, nullptr);
    if (!ast_) throw AppError("out of memory");
    ast_->time_base = aenc_->time_base;
    avcodec_parameters_from_context(ast_->codecpar, aenc_);
    // An encoder with a frame size of its own must get exactly that many samples per frame. The
    // others, such as PCM with a frame size of 0, take any number, and 1024 is then just a
    // convenient portion.
    fixedFrameSize_ = aenc_->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    audioFrameSize_ = fixedFrameSize_ ? aenc_->frame_size : 1024;
    // What the encoder's samples hold: 16 or 32 bits, a float all the source has.
    const AVSampleFormat packed = av_get_packed_sample_fmt(aenc_->sample_fmt);
    out.bits = packed == AV_SAMPLE_FMT_S16 || packed == AV_SAMPLE_FMT_U8       ? av_get_bytes_per_sample(packed) * 8
               : packed == AV_SAMPLE_FMT_S32 && aenc_->bits_per_raw_sample > 0 ? aenc_->bits_per_raw_sample
               : packed == AV_SAMPLE_FMT_S32                                   ? std::min(plan.audioIn.bits, 32)
                                                                               : plan.audioIn.bits;
    // Said also with --quiet: the file will not hold the source's audio as it is.
    // What -ac and -ar ask for is measured against, not announced.
    for (const std::string& change : audioChanges(codec->name, plan.audioAsked(), out))
        std::fprintf(ModuleOutput::userErr(), "xwmv: warning: %s: %s\n", name_.c_str(), change.c_str());
    audioQueue_ = std::make_unique<AudioQueue>(plan.audioIn, out, aenc_->sample_fmt);
    aframe_ = av_frame_alloc();
    if (!aframe_) throw AppError("out of memory");
}

// Opens enc with the options meant for its stream: 'v', 'a', or 0 for either. An option that names
// its stream is passed on even if the encoder does not know it; it then stays unused and the
// constructor rejects it.
void FfmpegSink::openEncoder(AVCodecContext* enc, const AVCodec* codec, const SinkPlan& plan, char stream) {
    AVDictionary* options = nullptr;
    // The memory limits first, so that the user's own options override them.
    if (stream == 'v') limitEncoderMemory(*enc, *codec, &options);
    std::vector<size_t> given;
    for (size_t i = 0; i < plan.encoderOptions.size(); ++i) {
        const EncoderOption& e = plan.encoderOptions[i];
        if (e.stream != 0 && e.stream != stream) continue;
        if (e.key == "q" || e.key == "qscale") {
            // ffmpeg's -q: a fixed quantizer, handed over as the global quality.
            char* end = nullptr;
            const double q = std::strtod(e.value.c_str(), &end);
            if (end == e.value.c_str() || *end != '\0' || q < 0)
                throw AppError("cannot write " + name_ + ": -q wants a number, not '" + e.value + "'");
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            // FFmpeg's global quality is in lambda units, FF_QP2LAMBDA (118) to one quantizer
            // step, so -q 2.5 becomes 295.
            enc->global_quality = static_cast<int>(std::lround(q * FF_QP2LAMBDA));
            optionUsed_[i] = true;
            continue;
        }
        // An option for no stream in particular goes to the encoders that know it, as ffmpeg does.
        if (e.stream == 0 && !av_opt_find(enc, e.key.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN)) continue;
        av_dict_set(&options, e.key.c_str(), e.value.c_str(), 0);
        given.push_back(i);
    }
    const int rc = avcodec_open2(enc, codec, &options);
    // avcodec_open2 removes the entries it used from the dictionary, so a key that is gone was
    // taken. The old flag is kept in the test so that the audio encoder cannot undo what the video
    // encoder accepted.
    for (size_t i : given)
        optionUsed_[i] = optionUsed_[i] || !av_dict_get(options, plan.encoderOptions[i].key.c_str(), nullptr, 0);
    av_dict_free(&options);
    if (rc < 0) throw AppError("cannot write " + name_ + ": encoder " + codec->name + ": " + ffmpegError(rc));
}

// Hands one frame to the encoder and writes every packet that is ready; a null frame starts the
// flush. Emptying the encoder after each frame leaves it able to accept the next, so EAGAIN from
// avcodec_send_frame is not expected and counts as an error.
void FfmpegSink::send(AVCodecContext* enc, AVStream* st, AVFrame* frame) {
    int rc = avcodec_send_frame(enc, frame);
    if (rc < 0 && rc != AVERROR_EOF) throw AppError("cannot encode for " + name_ + ": " + ffmpegError(rc));
    while (true) {
        rc = avcodec_receive_packet(enc, pkt_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) throw AppError("cannot encode for " + name_ + ": " + ffmpegError(rc));
        pkt_->stream_index = st->index;
        // The encoder counts in frames or samples, the container in its own units. The rescaling
        // must come before the write, which takes over the packet's contents and leaves pkt_ blank
        // for the next round.
        av_packet_rescale_ts(pkt_, enc->time_base, st->time_base);
        rc = av_interleaved_write_frame(oc_, pkt_);
        if (rc < 0) throw AppError("cannot write " + name_ + ": " + ffmpegError(rc));
    }
}

void FfmpegSink::writeAudio(const AudioChunk& chunk) {
    if (!aenc_ || chunk.frames <= 0) return;
    // Only the first chunk's time is used, as a sample position: 250000 us at 48000 Hz starts at
    // 12000. From there encodeAudio advances the clock by the samples it takes from the queue.
    if (!audioStarted_) {
        audioStarted_ = true;
        audioPts_ = av_rescale(chunk.ptsUs, aenc_->sample_rate, 1000000);
    }
    audioQueue_->push(chunk);
    encodeAudio(false);
}

// Encodes whole frames while the queue can fill them. With final set it also sends the short
// remainder, which otherwise waits in the queue for the next chunk.
void FfmpegSink::encodeAudio(bool final) {
    while (audioQueue_->available() >= audioFrameSize_ || (final && audioQueue_->available() > 0)) {
        int frames = std::min(audioFrameSize_, audioQueue_->available());
        // The encoder may still refer to the previous frame's samples, so each round lets go of
        // them and gets a new buffer.
        av_frame_unref(aframe_);
        aframe_->format = aenc_->sample_fmt;
        av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
        aframe_->sample_rate = aenc_->sample_rate;
        // A last short frame is filled up only for an encoder that insists on full frames. With
        // 300 samples left and a frame size of 1024, the frame has 1024 samples, of which the last
        // 724 are silence.
        bool pad = fixedFrameSize_ && frames < audioFrameSize_ &&
                   !(aenc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        aframe_->nb_samples = pad ? audioFrameSize_ : frames;
        if (av_frame_get_buffer(aframe_, 0) < 0) throw AppError("out of memory");
        // Silence goes in over the whole frame first, and the pop below then overwrites its
        // beginning.
        if (pad)
            av_samples_set_silence(aframe_->extended_data, 0, aframe_->nb_samples, aframe_->ch_layout.nb_channels,
                                   static_cast<AVSampleFormat>(aframe_->format));
        audioQueue_->pop(aframe_->extended_data, frames);
        aframe_->pts = audioPts_;
        audioPts_ += frames;
        send(aenc_, ast_, aframe_);
    }
}

void FfmpegSink::encodeVideoFrame(int64_t index) {
    last_->pts = index;
    send(venc_, vst_, last_);
}

void FfmpegSink::writeVideo(const VideoPicture& p) {
    if (!venc_) return;
    // Where this picture falls on the output's frame grid, and how the ffmpeg
    // command's constant-rate rule treats it: drop it when it is more than
    // two frames late, repeat frames to fill a gap before it.
    double slot = static_cast<double>(p.ptsUs) * videoIn_.rateNum / (1e6 * videoIn_.rateDen);
    // How far the picture lies from the next free index, in frames; delta measures to the
    // picture's end, one frame later. At 25 fps a picture at 320000 us has slot 8, so with
    // nextFrame_ at 5, delta0 is 3 and delta is 4.
    double delta0 = slot - static_cast<double>(nextFrame_);
    double delta = delta0 + 1;
    // A picture less than one frame late counts as on time and takes the next free index.
    if (delta0 < 0 && delta > 0) delta0 = 0;
    int64_t frames = 1, repeatsOfLast = 0;
    if (delta < -1.1) {
        frames = 0;
    } else if (delta > 1.1) {
        // Continuing with delta0 3 and delta 4: four frames are due, of which llround(2.4) = 2
        // repeat the last picture. Indexes 5 and 6 show the old picture, 7 and 8 the new one, and
        // nextFrame_ becomes 9.
        frames = std::llround(delta);
        if (delta0 > 1.1) repeatsOfLast = std::llround(delta0 - 0.6);
    }
    if (frames == 0) return;
    // Before the first picture there is nothing to repeat, so the first one fills the whole gap
    // from index 0 itself.
    if (!haveLast_) repeatsOfLast = 0;
    // The repeats must be sent before last_ is given the new picture below.
    for (int64_t i = 0; i < repeatsOfLast && i < frames; ++i) encodeVideoFrame(nextFrame_++);

    // The encoder may still hold the previous picture: last_ lets go of it and
    // takes the new one, by reference or in a fresh buffer.
    av_frame_unref(last_);
    last_->format = venc_->pix_fmt;
    last_->width = venc_->width;
    last_->height = venc_->height;
    const bool same = venc_->pix_fmt == AV_PIX_FMT_YUV420P && p.width == venc_->width && p.height == venc_->height;
    // A picture can be shared only if something keeps its memory alive and its rows run downwards,
    // as a negative line size cannot give a buffer size. All others are copied.
    const bool kept = p.keepAlive && p.linesize[0] > 0 && p.linesize[1] > 0 && p.linesize[2] > 0;
    if (same && kept) {
        referencePicture(p);
    } else {
        if (av_frame_get_buffer(last_, 0) < 0) throw AppError("out of memory");
        const uint8_t* src[4] = {p.data[0], p.data[1], p.data[2], nullptr};
        int srcLines[4] = {p.linesize[0], p.linesize[1], p.linesize[2], 0};
        if (same) {
            av_image_copy(last_->data, last_->linesize, src, srcLines, AV_PIX_FMT_YUV420P, p.width, p.height);
        } else {
            // The scaler is reused while sizes and formats stay the same and rebuilt when a
            // picture of another size arrives.
            sws_ = sws_getCachedContext(sws_, p.width, p.height, AV_PIX_FMT_YUV420P, venc_->width, venc_->height,
                                        venc_->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!sws_) throw AppError("cannot convert pictures for " + name_);
            sws_scale(sws_, src, srcLines, 0, p.height, last_->data, last_->linesize);
        }
    }
    haveLast_ = true;
    for (int64_t i = repeatsOfLast; i < frames; ++i) encodeVideoFrame(nextFrame_++);
}

void FfmpegSink::referencePicture(const VideoPicture& p) {
    // Each plane's buffer holds a reference to the picture, so that the
    // encoder and the muxer may keep the frame as long as they need.
    auto letGo = [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); };
    for (int i = 0; i < 3; ++i) {
        const int rows = i == 0 ? p.height : (p.height + 1) / 2;
        // Each plane gets its own heap copy of the shared pointer, and letGo deletes it when
        // FFmpeg drops the last reference to that plane. The buffers are marked read-only because
        // the source's picture must not be changed through them.
        auto* hold = new std::shared_ptr<const void>(p.keepAlive);
        last_->buf[i] = av_buffer_create(const_cast<uint8_t*>(p.data[i]), size_t(p.linesize[i]) * size_t(rows), letGo,
                                         hold, AV_BUFFER_FLAG_READONLY);
        // No buffer was made, so letGo will not run for this holder and it is deleted by hand. The
        // unref releases the planes already set up.
        if (!last_->buf[i]) {
            delete hold;
            av_frame_unref(last_);
            throw AppError("out of memory");
        }
        last_->data[i] = const_cast<uint8_t*>(p.data[i]);
        last_->linesize[i] = p.linesize[i];
    }
}

// The order matters: the queue gives up its last samples, the final short frame is encoded, both
// encoders are flushed with a null frame, and only then is the trailer written. A further call
// does nothing.
void FfmpegSink::finish() {
    if (finished_) return;
    finished_ = true;
    if (aenc_) {
        audioQueue_->drain();
        encodeAudio(true);
        send(aenc_, ast_, nullptr);
    }
    if (venc_) send(venc_, vst_, nullptr);
    int rc = av_write_trailer(oc_);
    if (rc < 0) throw AppError("cannot finish " + name_ + ": " + ffmpegError(rc));
    // The output is closed here and not left to release(), which ignores errors: a write that
    // fails only when buffered bytes go out, as on a full disk, must still fail the conversion. pb
    // is null afterwards, so release() does not close it again.
    if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE)) {
        int err = 0;
        if (file_) {
            err = file_->close();
            oc_->pb = nullptr;
        } else {
            // The flush comes before the error is read, so that a failure to write the last
            // buffered bytes is included.
            avio_flush(oc_->pb);
            err = oc_->pb->error;
            avio_closep(&oc_->pb);
        }
        if (err < 0) throw AppError("cannot write " + name_ + ": " + ffmpegError(err));
    }
}

// Gives the values the encoders were opened with, not those asked for, as in "video libx264
// 1280x720, audio aac 48000 Hz 2 ch". It reads the encoder contexts, so the caller needs the text
// before it destroys the sink.
std::string FfmpegSink::describeStreams() const {
    std::string out;
    if (vst_) {
        out += std::string("video ") + venc_->codec->name + " " + std::to_string(venc_->width) + "x" +
               std::to_string(venc_->height);
    }
    if (ast_) {
        if (!out.empty()) out += ", ";
        out += std::string("audio ") + aenc_->codec->name + " " + std::to_string(aenc_->sample_rate) + " Hz " +
               std::to_string(aenc_->ch_layout.nb_channels) + " ch";
    }
    return out;
}

}  // namespace xwmvapp
