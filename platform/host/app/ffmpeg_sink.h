// Writes decoded media with today's FFmpeg: the muxer FFmpeg picks for the
// output's name with its default encoders (raw YUV 4:2:0 for .y4m, 16-bit
// PCM for .wav). Video is written at a constant frame rate the way the ffmpeg
// command does: frames are repeated or dropped to follow their timestamps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio_queue.h"
#include "file_output.h"
#include "media_sink.h"
#include "sink_plan.h"

struct AVFormatContext;
struct AVCodec;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace xwmvapp {

class FfmpegSink : public MediaSink {
public:
    // name decides the format; the bytes go to writePath.
    FfmpegSink(const std::string& name, const std::string& writePath, const SinkPlan& plan);
    ~FfmpegSink() override;

    void writeAudio(const AudioChunk& chunk) override;
    void writeVideo(const VideoPicture& picture) override;
    void finish() override;
    std::string describeStreams() const override;
    bool takesAudio() const override { return aenc_ != nullptr; }
    bool takesVideo() const override { return venc_ != nullptr; }

private:
    void release();
    // Points last_ at the picture's own planes, kept alive by references to it.
    void referencePicture(const VideoPicture& picture);
    void openVideo(const AVCodec* codec, const SinkPlan& plan);
    void openAudio(const AVCodec* codec, const SinkPlan& plan);
    // Opens enc with the user's options for it; those it takes are marked used.
    void openEncoder(AVCodecContext* enc, const AVCodec* codec, const SinkPlan& plan, char stream);
    void encodeAudio(bool final);
    void encodeVideoFrame(int64_t index);
    void send(AVCodecContext* enc, AVStream* st, AVFrame* frame);

    std::string name_;
    AVFormatContext* oc_ = nullptr;
    AVCodecContext* venc_ = nullptr;
    AVCodecContext* aenc_ = nullptr;
    AVStream* vst_ = nullptr;
    AVStream* ast_ = nullptr;
    AVFrame* last_ = nullptr;  // the last picture, kept for repeats
    AVFrame* aframe_ = nullptr;
    AVPacket* pkt_ = nullptr;
    SwsContext* sws_ = nullptr;
    std::unique_ptr<AudioQueue> audioQueue_;
    std::vector<bool> optionUsed_;      // per plan.encoderOptions
    std::unique_ptr<FileOutput> file_;  // the byte stream, unless FFmpeg opened it (a pipe)
    VideoParams videoIn_;
    int audioFrameSize_ = 1024;
    bool fixedFrameSize_ = false;
    int64_t audioPts_ = 0;
    bool audioStarted_ = false;
    int64_t nextFrame_ = 0;
    bool haveLast_ = false;
    bool headerWritten_ = false;
    bool finished_ = false;
};

}  // namespace xwmvapp
