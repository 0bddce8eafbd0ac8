// Decoded video as packed planar 4:2:0 pictures: the Y plane, then the two
// quarter-size chroma planes, V before U (YV12) or U before V (IYUV), rows without
// padding, at the picture size the stream's media type declares.
#pragma once

#include <memory>

#include "reader/reader_decoder.h"
#include "common/sample_buffer_pool.h"

struct SwsContext;

enum class ReaderPictureLayout { YV12, IYUV };

class ReaderVideoDecoder final : public ReaderDecoder {
public:
    // typeWidth and typeHeight: the picture size of the stream's media type;
    // duration: 100-ns units, for frames that carry none (0 when unknown).
    ReaderVideoDecoder(int typeWidth, int typeHeight, int64_t duration);
    ~ReaderVideoDecoder() override;
    void SetLayout(ReaderPictureLayout value) { layout = value; }
    ReaderPictureLayout Layout() const { return layout; }
    // A decoder not yet opened with the same picture size, duration and
    // layout, decoding on its caller's thread alone; its pictures come from
    // the same pool of buffers.
    std::unique_ptr<ReaderVideoDecoder> SingleThreadedCopy() const;

private:
    void Configure(AVCodecContext* context) override;
    HRESULT Convert(AVFrame* decoded, std::deque<ReaderSample>& out) override;

    int width;
    int height;
    int64_t frameDuration;
    ReaderPictureLayout layout = ReaderPictureLayout::YV12;
    bool ownThreads = true;  // let FFmpeg add threads of its own
    SwsContext* sws = nullptr;
    std::shared_ptr<SampleBufferPool> pictures;  // none when out of memory
    int64_t nextTime = 0;                        // for a frame without a time: right after the previous one
};
