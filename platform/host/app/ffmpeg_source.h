// Decodes any file today's FFmpeg reads, converting audio to interleaved PCM
// of 16 bits, or of 32 for sources finer than 16 (source rate and channels), and video to YUV 4:2:0 at the
// source size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_source.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace xwmvapp {

class FfmpegSource : public MediaSource {
public:
    // audioStream: which audio stream (the N-th, from 0) is the audio; -1: FFmpeg's best.
    FfmpegSource(const std::string& path, bool wantAudio, bool wantVideo, int audioStream = -1);
    ~FfmpegSource() override;

    const SourceInfo& info() const override { return info_; }
    void seek(int64_t timeUs) override;
    bool next(MediaItem& item) override;
    void skip(MediaItem::Kind kind) override;

private:
    void release();
    bool receive(MediaItem& item);
    // Takes the decoder's frames until convert makes an item of one (true) or
    // the decoder has none ready (false; flushed once it has given its last).
    bool drain(AVCodecContext* decoder, bool& flushed, bool (FfmpegSource::*convert)(MediaItem&), MediaItem& item);
    bool convertAudio(MediaItem& item);
    // Float samples that are not numbers become 0; says so, and that samples
    // beyond full scale are clipped, once each.
    void cleanAudio(AVFrame* frame);
    bool convertVideo(MediaItem& item);
    void openDecoder(int index, AVCodecContext*& ctx);

    std::string path_;
    SourceInfo info_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* audioDec_ = nullptr;
    AVCodecContext* videoDec_ = nullptr;
    int audioIndex_ = -1;
    int videoIndex_ = -1;
    AVFrame* frame_ = nullptr;
    AVFrame* picture_ = nullptr;  // the converted picture
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    int swrInRate_ = 0, swrInFormat_ = -1, swrInChannels_ = 0;
    std::vector<int32_t> samples_;  // converted samples, 16- or 32-bit
    bool saidNonNumbers_ = false;
    bool saidBeyondFullScale_ = false;
    int64_t nextAudioUs_ = 0;
    int64_t nextVideoUs_ = 0;
    bool draining_ = false;  // demuxer at its end, decoders being flushed
    bool flushedAudio_ = false;
    bool flushedVideo_ = false;
};

}  // namespace xwmvapp
