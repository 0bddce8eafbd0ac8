/*
 * Buffers PCM between a source that delivers runs of whatever length and an encoder that reads
 * runs of its own size. Pushed samples go straight into a FIFO when input and output agree, or
 * else through the resampler and a reused scratch buffer, and pop reads from the FIFO. The
 * resampler holds some samples back, so drain has to follow the last push and come before the
 * final pops.
 */
#include "audio_queue.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "app_error.h"
#include "ffmpeg_error.h"

namespace xwmvapp {

AudioQueue::AudioQueue(AudioParams in, AudioParams out, int outFormat) : in_(in), out_(out), outFormat_(outFormat) {
    auto fmt = static_cast<AVSampleFormat>(outFormat);
    const AVSampleFormat inFormat = in.wide() ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    // swr_ stays null when all three match, and the other methods test that to skip conversion. A
    // planar format counts as a difference: 16-bit input for AV_SAMPLE_FMT_S16P is converted even
    // at the same rate.
    if (in.sampleRate != out.sampleRate || in.channels != out.channels || fmt != inFormat) {
        AVChannelLayout inLayout, outLayout;
        // The source's own speakers, so that a channel goes where its
        // speaker is in the output's layout, unmixed when the output has it.
        if (in.channelMask == 0 || av_channel_layout_from_mask(&inLayout, in.channelMask) < 0 ||
            inLayout.nb_channels != in.channels)
            av_channel_layout_default(&inLayout, in.channels);
        av_channel_layout_default(&outLayout, out.channels);
        int rc =
            swr_alloc_set_opts2(&swr_, &outLayout, fmt, out.sampleRate, &inLayout, inFormat, in.sampleRate, 0, nullptr);
        // A cut to 16 bits is dithered, not truncated.
        if (rc >= 0 && in.wide() && fmt == AV_SAMPLE_FMT_S16)
            rc = av_opt_set_int(swr_, "dither_method", SWR_DITHER_TRIANGULAR, 0);
        if (rc >= 0) rc = swr_init(swr_);
        if (rc < 0) {
            // The destructor does not run when a constructor throws, so the context is released
            // here.
            swr_free(&swr_);
            throw AppError("cannot convert audio of " + std::to_string(in.sampleRate) + " Hz, " +
                           std::to_string(in.channels) + " channels: " + ffmpegError(rc));
        }
    }
    // 4096 frames is only the starting size; av_audio_fifo_write enlarges the FIFO when a run does
    // not fit.
    fifo_ = av_audio_fifo_alloc(fmt, out.channels, 4096);
    if (!fifo_) throw AppError("out of memory");
}

AudioQueue::~AudioQueue() {
    if (scratch_) {
        // Two allocations: the sample block, whose address is in the first plane pointer, then the
        // pointer array. The block goes first, while its address can still be read.
        av_freep(&scratch_[0]);
        av_freep(&scratch_);
    }
    av_audio_fifo_free(fifo_);
    swr_free(&swr_);
}

void AudioQueue::push(const AudioChunk& chunk) {
    const void* samples = in_.wide() ? static_cast<const void*>(chunk.wideSamples) : chunk.samples;
    if (!samples) return;
    pushInterleaved(static_cast<const uint8_t*>(samples), chunk.frames);
}

void AudioQueue::pushInterleaved(const uint8_t* samples, int frames) {
    if (frames <= 0 && !samples && !swr_) return;
    if (!swr_) {
        void* planes[1] = {const_cast<uint8_t*>(samples)};
        if (av_audio_fifo_write(fifo_, planes, frames) < frames) throw AppError("out of memory");
        return;
    }
    // An upper bound that includes what the resampler already holds, so it can be above zero even
    // for the zero frames of a drain.
    int capacity = swr_get_out_samples(swr_, frames);
    if (capacity <= 0) return;
    if (capacity > scratchFrames_) {
        if (scratch_) {
            av_freep(&scratch_[0]);
            av_freep(&scratch_);
        }
        if (av_samples_alloc_array_and_samples(&scratch_, nullptr, out_.channels, capacity,
                                               static_cast<AVSampleFormat>(outFormat_), 0) < 0)
            throw AppError("out of memory");
        scratchFrames_ = capacity;
    }
    const uint8_t* in[1] = {samples};
    // Null input tells swr_convert to flush. The count returned is usually below capacity (1024
    // frames from 44100 to 48000 Hz make about 1115), so only that many are queued.
    int got = swr_convert(swr_, scratch_, capacity, samples ? in : nullptr, samples ? frames : 0);
    if (got < 0) throw AppError("audio conversion failed: " + ffmpegError(got));
    if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(scratch_), got) < got)
        throw AppError("out of memory");
}

void AudioQueue::drain() {
    if (swr_) pushInterleaved(nullptr, 0);
}

int AudioQueue::available() const { return av_audio_fifo_size(fifo_); }

int AudioQueue::pop(uint8_t* const* planes, int frames) {
    return av_audio_fifo_read(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(planes)), frames);
}

}  // namespace xwmvapp
