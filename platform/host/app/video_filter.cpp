/*
 * Runs pictures through one libavfilter graph that stands between a buffer source and a buffer
 * sink. The constructor composes the graph text, links and configures it, then reads the resulting
 * size and rate back from the sink. push copies a picture in and hands on whatever is ready; flush
 * marks the end of input and hands on the rest, so it comes after the last push. Both end in
 * drain, which calls emit before they return.
 */
#include "video_filter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "app_error.h"
#include "ffmpeg_error.h"

namespace xwmvapp {

// The order is fixed, so the size and rate act on what the user's graph puts out. A pair with a
// part of zero or less is left out: "hflip", 640, 360, 0, 0 gives "hflip,scale=640:360".
std::string VideoFilter::graphFor(const std::string& graph, int width, int height, int rateNum, int rateDen) {
    std::string text = graph;
    auto then = [&text](const std::string& filter) { text += (text.empty() ? "" : ",") + filter; };
    if (width > 0 && height > 0) then("scale=" + std::to_string(width) + ":" + std::to_string(height));
    if (rateNum > 0 && rateDen > 0) then("fps=" + std::to_string(rateNum) + "/" + std::to_string(rateDen));
    return text;
}

VideoFilter::VideoFilter(const VideoParams& in, const std::string& graph, int width, int height, int rateNum,
                         int rateDen)
    : in_(in), out_(in), text_(graphFor(graph, width, height, rateNum, rateDen)) {
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    try {
        graph_ = avfilter_graph_alloc();
        frame_ = av_frame_alloc();
        if (!graph_ || !frame_) throw AppError("out of memory");
        // The time base of 1/1000000 is what lets push use ptsUs as the frame's pts unscaled.
        const std::string args = "video_size=" + std::to_string(in.width) + "x" + std::to_string(in.height) +
                                 ":pix_fmt=" + std::to_string(AV_PIX_FMT_YUV420P) + ":time_base=1/1000000" +
                                 ":frame_rate=" + std::to_string(in.rateNum) + "/" + std::to_string(in.rateDen) +
                                 ":pixel_aspect=1/1";
        int rc =
            avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_);
        if (rc >= 0)
            rc = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                              graph_);
        if (rc < 0) throw AppError("cannot set up the video filters: " + ffmpegError(rc));
        // Every sink here takes YUV 4:2:0, whatever the graph makes of the pictures.
        const std::string whole = (text_.empty() ? std::string("null") : text_) + ",format=yuv420p";
        // The names are seen from outside the parsed text: outputs is the source's open end, which
        // feeds the graph's "in", and inputs is the sink's, which takes its "out".
        outputs = avfilter_inout_alloc();
        inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) throw AppError("out of memory");
        // avfilter_inout_free frees the names too, so they must be allocated copies.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        rc = avfilter_graph_parse_ptr(graph_, whole.c_str(), &inputs, &outputs, nullptr);
        // The sink's size, rate and time base are settled only by this step, so they are read
        // after it.
        if (rc >= 0) rc = avfilter_graph_config(graph_, nullptr);
        if (rc < 0) throw AppError("the video filters '" + text_ + "' do not work here: " + ffmpegError(rc));
        out_.width = av_buffersink_get_w(sink_);
        out_.height = av_buffersink_get_h(sink_);
        const AVRational rate = av_buffersink_get_frame_rate(sink_);
        // With no usable rate from the sink, out_ keeps the input's, copied at the start.
        if (rate.num > 0 && rate.den > 0) {
            out_.rateNum = rate.num;
            out_.rateDen = rate.den;
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
    } catch (...) {
        // The destructor does not run when a constructor throws, so all is freed here. Freeing the
        // graph also frees source_ and sink_.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        avfilter_graph_free(&graph_);
        av_frame_free(&frame_);
        throw;
    }
}

VideoFilter::~VideoFilter() {
    avfilter_graph_free(&graph_);
    av_frame_free(&frame_);
}

// The picture is copied because filters may hold frames beyond this call. One push can emit no
// picture, one or several, as when fps raises the rate.
void VideoFilter::push(const VideoPicture& p, const Emit& emit) {
    AVFrame* in = av_frame_alloc();
    if (!in) throw AppError("out of memory");
    in->format = AV_PIX_FMT_YUV420P;
    in->width = p.width;
    in->height = p.height;
    in->pts = p.ptsUs;
    in->sample_aspect_ratio = AVRational{1, 1};
    if (av_frame_get_buffer(in, 0) < 0) {
        av_frame_free(&in);
        throw AppError("out of memory");
    }
    const uint8_t* src[4] = {p.data[0], p.data[1], p.data[2], nullptr};
    const int lines[4] = {p.linesize[0], p.linesize[1], p.linesize[2], 0};
    av_image_copy(in->data, in->linesize, src, lines, AV_PIX_FMT_YUV420P, p.width, p.height);
    const int rc = av_buffersrc_add_frame(source_, in);  // takes the frame's buffers
    // Freed before the check, so that a refused frame is released as well.
    av_frame_free(&in);
    if (rc < 0) throw AppError("the video filters '" + text_ + "' failed: " + ffmpegError(rc));
    drain(emit);
}

void VideoFilter::flush(const Emit& emit) {
    // A null frame marks the end of the input. An end-of-file answer is no failure, and the sink
    // is still drained.
    const int rc = av_buffersrc_add_frame(source_, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) throw AppError("the video filters '" + text_ + "' failed: " + ffmpegError(rc));
    drain(emit);
}

void VideoFilter::drain(const Emit& emit) {
    while (true) {
        const int rc = av_buffersink_get_frame(sink_, frame_);
        // EAGAIN means the graph wants more input, EOF that nothing more will come.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) throw AppError("the video filters '" + text_ + "' failed: " + ffmpegError(rc));
        // The picture lives as long as its sink wants it: a reference to the filtered frame.
        AVFrame* kept = av_frame_clone(frame_);
        // The clone holds its own reference, so frame_ is emptied at once for the next turn.
        av_frame_unref(frame_);
        if (!kept) throw AppError("out of memory");
        VideoPicture out;
        out.keepAlive = std::shared_ptr<const void>(kept, [](const void* f) {
            AVFrame* frame = static_cast<AVFrame*>(const_cast<void*>(f));
            av_frame_free(&frame);
        });
        // Filters may change the time base: in units of 1/30 second, a pts of 3 becomes 100000
        // microseconds.
        out.ptsUs = av_rescale_q(kept->pts, av_buffersink_get_time_base(sink_), AVRational{1, 1000000});
        out.width = kept->width;
        out.height = kept->height;
        for (int i = 0; i < 3; ++i) {
            out.data[i] = kept->data[i];
            out.linesize[i] = kept->linesize[i];
        }
        emit(out);
    }
}

}  // namespace xwmvapp
