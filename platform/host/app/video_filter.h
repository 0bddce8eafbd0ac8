// The pictures' way through FFmpeg's filters (libavfilter) on the way to
// the sink: the user's -vf graph, then the size of -s and the frame rate of
// -r, as ffmpeg applies them. Pictures come out as YUV 4:2:0, timed in
// microseconds.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "media_types.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace xwmvapp {

class VideoFilter {
public:
    using Emit = std::function<void(const VideoPicture&)>;

    // Throws AppError for a graph FFmpeg does not take, naming it.
    VideoFilter(const VideoParams& in, const std::string& graph, int width, int height, int rateNum, int rateDen);
    ~VideoFilter();
    VideoFilter(const VideoFilter&) = delete;
    VideoFilter& operator=(const VideoFilter&) = delete;

    // The pictures' size and rate after the filters.
    const VideoParams& output() const { return out_; }
    // Feeds one picture; those the filters give back go to emit.
    void push(const VideoPicture& picture, const Emit& emit);
    // The pictures the filters still hold.
    void flush(const Emit& emit);

    // "-vf X -s WxH -r R" as one filter graph, or "" when there is nothing to do.
    static std::string graphFor(const std::string& graph, int width, int height, int rateNum, int rateDen);

private:
    void drain(const Emit& emit);

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* frame_ = nullptr;
    VideoParams in_;
    VideoParams out_;
    std::string text_;
};

}  // namespace xwmvapp
