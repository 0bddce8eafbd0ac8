// Writes a Windows Media file through the module's output format "xwmv": the
// host's pass-through encoders turn 16-bit PCM and YUV 4:2:0 pictures into
// packets, which go to the format in time order; the Windows Media runtime
// behind it does the encoding.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "audio_queue.h"
#include "media_sink.h"
#include "sink_plan.h"
#include "host_framework.h"

namespace xwmvapp {

class HostSink : public MediaSink {
public:
    HostSink(const std::string& name, const std::string& writePath, const SinkPlan& plan, bool runtimeLoaded);
    ~HostSink() override;

    void writeAudio(const AudioChunk& chunk) override;
    void writeVideo(const VideoPicture& picture) override;
    void finish() override;
    std::string describeStreams() const override;
    bool takesAudio() const override { return ast_ != nullptr; }
    bool takesVideo() const override { return vst_ != nullptr; }

    // The audio samples per packet handed to the format.
    static constexpr int kAudioChunk = 1024;

private:
    struct Queued {
        int64_t timeUs;
        int64_t pts;
        int stream;
        std::vector<uint8_t> data;
        size_t size = 0;  // of data, which may hold more
    };

    host::AVStream* addStream(host::CodecType type, const std::string& codecName);
    void openCodec(host::AVStream* st, const std::string& codecName);
    void encodeAudio(bool final);
    void enqueue(Queued&& packet);
    void writeQueued(bool all);
    void writePacket(Queued& packet);
    void close();

    std::string name_;
    host::AVFormatContext* ctx_ = nullptr;
    bool fileOpen_ = false;
    bool headerWritten_ = false;
    bool finished_ = false;
    host::AVStream* vst_ = nullptr;
    host::AVStream* ast_ = nullptr;
    std::string vcodec_, acodec_;
    int64_t vbitrate_ = 0, abitrate_ = 0;
    AudioParams audioOut_;
    std::unique_ptr<AudioQueue> audioQueue_;
    std::vector<uint8_t> chunk_;  // one packet's samples, 16- or 32-bit
    size_t sampleBytes() const { return audioOut_.wide() ? 4 : 2; }
    int64_t audioPts_ = 0;  // in samples
    bool audioStarted_ = false;
    size_t videoBufferSize_ = 0;
    // Buffers of written pictures, for the next ones: the codec packs each
    // picture straight into the packet that is queued.
    std::vector<std::vector<uint8_t>> spareVideo_;
    std::deque<Queued> queued_[2];  // 0 video, 1 audio
    size_t queuedBytes_ = 0;
};

}  // namespace xwmvapp
