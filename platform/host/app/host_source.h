// Decodes a Windows Media file through the module's input format and the
// host's pass-through decoders: 16-bit PCM and YUV 4:2:0 pictures as the
// Windows Media runtime delivers them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host_input.h"
#include "media_source.h"

namespace xwmvapp {

class HostSource : public MediaSource {
public:
    // Streams not wanted are still described in info() but never decoded.
    // audioStream: which audio stream (the N-th, from 0) is the audio; -1: the first.
    HostSource(const std::string& path, bool runtimeLoaded, bool wantAudio = true, bool wantVideo = true,
               int audioStream = -1);
    ~HostSource() override;

    const SourceInfo& info() const override { return info_; }
    void seek(int64_t timeUs) override;
    bool next(MediaItem& item) override;
    // The module then has the runtime neither decode nor deliver it.
    void skip(MediaItem::Kind kind) override;

private:
    void release();
    void discardUnused();
    int64_t packetTimeUs(const host::AVPacket& pkt, int streamIndex, int64_t& predicted) const;
    bool decodeAudio(const host::AVPacket& pkt, MediaItem& item);
    bool decodeVideo(const host::AVPacket& pkt, MediaItem& item);

    std::string path_;
    std::unique_ptr<HostInput> input_;
    SourceInfo info_;
    int audioIndex_ = -1;
    int videoIndex_ = -1;
    bool wantAudio_ = true;
    bool wantVideo_ = true;
    host::AVCodecContext* audioCodec_ = nullptr;
    host::AVCodecContext* videoCodec_ = nullptr;
    std::vector<int16_t> samples_;
    host::AVFrame* frame_ = nullptr;
    int64_t nextAudioUs_ = 0;
    int64_t nextVideoUs_ = 0;
};

}  // namespace xwmvapp
