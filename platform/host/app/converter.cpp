#include "converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cut_short.h"
#include "app_error.h"
#include "audio_catalogue.h"
#include "frame_rate.h"
#include "module_output.h"
#include "stdin_spool.h"
#include "ffmpeg_sink.h"
#include "ffmpeg_source.h"
#include "host_input.h"
#include "host_sink.h"
#include "host_source.h"
#include "memory_budget.h"
#include "metadata_map.h"
#include "output_bound.h"
#include "output_file.h"
#include "prefetch_source.h"
#include "progress.h"
#include "stream_timeline.h"
#include "time_range.h"
#include "video_filter.h"

namespace xwmvapp {
namespace {

// How far before a --start the source is positioned.
constexpr int64_t kSeekLeadUs = 500000;
// The decoded items that may wait for the writer: at most this many, and
// pictures of at most this many bytes (at least two of any size).
constexpr size_t kPrefetchItems = 8;
constexpr size_t kPrefetchBytes = size_t(8) << 20;

// A first item this much later than the start the source gives begins the
// output. Less is the ordinary offset between a file's streams (its video a
// frame or two after its audio), which the ffmpeg command keeps too.
constexpr int64_t kLateStartUs = 1000000;

int64_t secondsToUs(double s) { return static_cast<int64_t>(std::llround(s * 1e6)); }

// Where the output goes, from -f or else from the name.
struct OutputKind {
    bool windowsMedia = false;
    bool audioOnly = false;
    std::string name;   // the format's name or the output's extension
    std::string muxer;  // FFmpeg's, when -f names one
};

OutputKind outputKindFor(const ConvertOptions& o) {
    OutputKind k;
    const std::string f = o.outputFormat.empty() ? extensionOf(o.output) : o.outputFormat;
    k.windowsMedia = f == "wmv" || f == "wma" || f == "asf";
    k.audioOnly = f == "wma";
    if (!k.windowsMedia) {
        // An FFmpeg format without a video codec (wav, flac, mp3, ...) takes
        // no pictures: decoding them would be wasted.
        const AVOutputFormat* of =
            av_guess_format(o.outputFormat.empty() ? nullptr : o.outputFormat.c_str(), o.output.c_str(), nullptr);
        k.audioOnly = of && of->video_codec == AV_CODEC_ID_NONE;
    }
    k.name = f;
    // The module's output format has one name whatever the extension.
    k.muxer = k.windowsMedia ? (o.outputFormat.empty() ? "" : "xwmv") : o.outputFormat;
    if (o.output == "-") {
        if (k.windowsMedia)
            throw AppError(
                "cannot write a Windows Media file to standard output: the writer goes back to the header "
                "at the end, so it needs a file (name one instead of '-')");
        if (o.outputFormat.empty())
            throw AppError("writing to standard output needs the format named with -f (wav, yuv4mpegpipe, nut, ...)");
    }
    return k;
}

// Microseconds as samples at rate, and samples as whole microseconds rounded
// up, without overflowing for any time a damaged file or --duration gives.
int64_t samplesIn(int64_t us, int rate) {
    const __int128 samples = static_cast<__int128>(us) * rate / 1000000;
    if (samples > INT64_MAX) return INT64_MAX;
    if (samples < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(samples);
}

int64_t samplesCoveringUs(int64_t us, int rate) {
    const __int128 samples = (static_cast<__int128>(us) * rate + 999999) / 1000000;
    return samples > INT64_MAX ? INT64_MAX : static_cast<int64_t>(samples);
}

// The size of a regular file; 0 for anything else (a pipe, a device).
int64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

std::string ConversionReport::summaryLine() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s, %s, in %.2f s", Progress::formatTime(durationUs).c_str(),
                  Progress::formatSize(bytes).c_str(), seconds);
    return output + ": " + streams + "; " + buf;
}

Converter::Converter(const ConvertOptions& options, bool runtimeLoaded)
    : options_(options), runtimeLoaded_(runtimeLoaded) {}

ConversionReport Converter::run() {
    const ConvertOptions& o = options_;
    const OutputKind kind = outputKindFor(o);
    std::unique_ptr<StdinSpool> spool;
    if (o.input == "-") spool = std::make_unique<StdinSpool>();
    const std::string inputPath = spool ? spool->path() : o.input;
    OutputFile out(o.output, o.overwrite, o.input);
    const bool wmOutput = kind.windowsMedia;
    const bool audioOnlyOutput = kind.audioOnly;

    std::unique_ptr<MediaSource> source;
    checkReadableFile(inputPath);
    // The content decides how a file is read, not its name.
    if (HostInput::holdsAsf(inputPath))
        source = std::make_unique<HostSource>(inputPath, runtimeLoaded_, !o.noAudio, !o.noVideo && !audioOnlyOutput,
                                              o.audioStream);
    else
        source = std::make_unique<FfmpegSource>(inputPath, !o.noAudio, !o.noVideo && !audioOnlyOutput, o.audioStream);
    // What the file holds converts; how much is missing is said first.
    if (HostInput::holdsAsf(inputPath)) warnIfCutShort(inputPath, o.input);
    if (admit_) admit_(source->info());
    // Decoding runs ahead on a thread of its own while this one encodes and
    // writes, through a queue of a few megabytes of pictures.
    const size_t depth = picturesWithin(kPrefetchBytes, pictureBytes(source->info()), kPrefetchItems);
    source = std::make_unique<PrefetchSource>(std::move(source), depth);
    const SourceInfo& info = source->info();

    const bool wantAudio = info.hasAudio && !o.noAudio;
    const bool wantVideo = info.hasVideo && !o.noVideo && !audioOnlyOutput;
    if (!wantAudio && !wantVideo) {
        if (audioOnlyOutput && !info.hasAudio)
            throw AppError("cannot write " + o.output + ": a ." + kind.name + " file holds audio only, and " + o.input +
                           " has no audio");
        throw AppError(o.input + " has nothing to convert (" +
                       (info.hasAudio ? "its audio is switched off" : "no audio") + ", " +
                       (info.hasVideo ? "its video is switched off" : "no video") + ")");
    }
    if (wmOutput && wantAudio && o.abitrate > 0 && o.progress != ProgressMode::Quiet) {
        const bool pro = o.acodec == "wma9x";
        AudioParams asked = info.audio;
        if (o.channels > 0) asked.channels = o.channels;
        if (o.sampleRate > 0) asked.sampleRate = o.sampleRate;
        const AudioParams written = pro ? writableProAudio(asked) : writableAudio(asked);
        const int64_t taken = pro ? proBitRateFor(written, o.abitrate) : audioBitRateFor(written, o.abitrate);
        // Between two offered rates the nearer is taken quietly; far off is worth a word.
        if (taken * 4 < o.abitrate * 3 || taken * 4 > o.abitrate * 5)
            std::fprintf(ModuleOutput::userErr(),
                         "xwmv: warning: --abitrate %lld kbit/s is out of what the runtime offers for %d Hz %s; "
                         "using %lld kbit/s\n",
                         static_cast<long long>(o.abitrate / 1000), written.sampleRate,
                         written.channels == 1 ? "mono" : "stereo", static_cast<long long>(taken / 1000));
    }

    int64_t startUs = 0;
    if (o.hasStart) {
        // Parsers check the range too; a caller that did not is caught here.
        checkTimeOption("--start", o.startSeconds, "convert");
        startUs = secondsToUs(o.startSeconds);
        checkStartWithinInput(o.input, startUs, info.durationUs);
        // Seek a little before the start: sources deliver whole chunks of audio
        // from the seek point on, and the chunk that straddles the start would
        // be lost. What lies before the start is cut below, to the sample.
        const int64_t seekUs = std::max<int64_t>(0, startUs - kSeekLeadUs);
        if (seekUs > 0) source->seek(info.startTimeUs + seekUs);
    }
    // The output begins at the input's first time. A first item well after the
    // time the source says (a file whose times start at 3 s or 100 s, which the
    // module reports as starting at 0), or far before it, moves the start to
    // that item's time, so no stream begins with a long frozen or silent stretch.
    int64_t base = info.startTimeUs + startUs;
    const int64_t byteLimit = outputByteLimit(info, wantAudio, wantVideo, fileSize(inputPath));
    StreamTimeline audioTimeline, videoTimeline(/*dropsFarJumps=*/true);
    bool haveStand = false;
    int64_t standUs = 0;
    auto place = [&](StreamTimeline& timeline, int64_t timeUs, int64_t durationUs) {
        // Far inside the 64-bit range, so that no difference of two times overflows.
        constexpr int64_t kFarthestUs = int64_t(1) << 61;
        timeUs = std::clamp(timeUs, -kFarthestUs, kFarthestUs);
        const int64_t placed = timeline.place(timeUs, durationUs, haveStand, standUs);
        if (placed == StreamTimeline::kDropped) return placed;
        if (!haveStand && !o.hasStart && (placed - base > kLateStartUs || base - placed > StreamTimeline::kMaxGapUs))
            base = placed;
        haveStand = true;
        standUs = placed;
        return placed;
    };
    if (o.hasDuration) checkTimeOption("--duration", o.durationSeconds, "convert");
    const int64_t endRel = o.hasDuration ? secondsToUs(o.durationSeconds) : std::numeric_limits<int64_t>::max();
    int64_t totalUs = info.durationUs > 0 ? std::max<int64_t>(0, info.durationUs - startUs) : 0;
    if (o.hasDuration) totalUs = totalUs > 0 ? std::min(totalUs, endRel) : endRel;

    SinkPlan plan;
    plan.audio = wantAudio;
    plan.audioIn = info.audio;
    plan.video = wantVideo;
    plan.videoIn = info.video;
    // A rate a hair off a standard one is that rate (frame durations in
    // 100-ns units cannot say 24 fps exactly).
    const FrameRate snappedRate = snapFrameRate(FrameRate{info.video.rateNum, info.video.rateDen});
    plan.videoIn.rateNum = snappedRate.num;
    plan.videoIn.rateDen = snappedRate.den;
    plan.format = kind.muxer;
    plan.metadata = info.metadata;
    for (const auto& kv : writerToCommon(Metadata(o.meta.begin(), o.meta.end())))
        setMetadata(plan.metadata, kv.first, kv.second);
    plan.vcodec = o.vcodec;
    plan.acodec = o.acodec;
    plan.vbitrate = o.vbitrate;
    plan.abitrate = o.abitrate;
    plan.audioChannels = o.channels;
    plan.audioSampleRate = o.sampleRate;
    plan.encoderOptions = o.encoderOptions;

    // -vf, -s and -r: the pictures pass FFmpeg's filters, and the sink takes what comes out.
    std::unique_ptr<VideoFilter> filter;
    if (wantVideo && !VideoFilter::graphFor(o.videoFilter, o.width, o.height, o.rateNum, o.rateDen).empty()) {
        filter = std::make_unique<VideoFilter>(plan.videoIn, o.videoFilter, o.width, o.height, o.rateNum, o.rateDen);
        plan.videoIn = filter->output();
    }
    const int64_t outFrameUs = int64_t(1000000) * plan.videoIn.rateDen / plan.videoIn.rateNum;

    std::unique_ptr<MediaSink> sink;
    if (wmOutput)
        sink = std::make_unique<HostSink>(o.output, out.writePath(), plan, runtimeLoaded_);
    else
        sink = std::make_unique<FfmpegSink>(o.output, out.writePath(), plan);

    Progress progress(o.progress, totalUs);
    int64_t doneUs = 0;
    // A stream the output has no place for (audio in .y4m) is neither decoded nor waited for.
    bool audioDone = !wantAudio || !sink->takesAudio(), videoDone = !wantVideo || !sink->takesVideo();
    if (wantAudio && audioDone) source->skip(MediaItem::Audio);
    if (wantVideo && videoDone) source->skip(MediaItem::Video);
    int64_t videoFrames = 0;
    bool framesReached = false;  // -frames:v
    auto writePicture = [&](const VideoPicture& picture) {
        if (framesReached) return;
        sink->writeVideo(picture);
        doneUs = std::max(doneUs, picture.ptsUs + outFrameUs);
        if (o.maxVideoFrames > 0 && ++videoFrames >= o.maxVideoFrames) framesReached = videoDone = true;
    };
    MediaItem item;
    try {
        while (!(audioDone && videoDone) && source->next(item)) {
            if (item.kind == MediaItem::Audio) {
                if (audioDone) continue;
                AudioChunk c = item.audio;
                const int rate = info.audio.sampleRate;
                c.ptsUs = place(audioTimeline, c.ptsUs, int64_t(c.frames) * 1000000 / rate);  // never dropped
                int64_t rel = c.ptsUs - base;
                int skip = 0;
                // Before the start only when seeking: the ffmpeg command keeps
                // a source's early samples too.
                if (o.hasStart && rel < 0) {
                    skip = static_cast<int>(std::min<int64_t>(c.frames, samplesCoveringUs(-rel, rate)));
                    rel += static_cast<int64_t>(skip) * 1000000 / rate;
                }
                int64_t keep = c.frames - skip;
                if (endRel != std::numeric_limits<int64_t>::max()) {
                    const int64_t room = samplesIn(endRel - std::max<int64_t>(rel, 0), rate);
                    if (room <= keep) {
                        keep = std::max<int64_t>(room, 0);
                        audioDone = true;
                    }
                }
                if (keep <= 0) continue;
                if (c.wideSamples)
                    c.wideSamples += static_cast<size_t>(skip) * info.audio.channels;
                else
                    c.samples += static_cast<size_t>(skip) * info.audio.channels;
                c.frames = static_cast<int>(keep);
                c.ptsUs = std::max<int64_t>(rel, 0);
                sink->writeAudio(c);
                doneUs = std::max(doneUs, c.ptsUs + keep * 1000000 / rate);
            } else {
                if (videoDone) continue;
                VideoPicture p = item.video;
                p.ptsUs = place(videoTimeline, p.ptsUs, int64_t(1000000) * info.video.rateDen / info.video.rateNum);
                if (p.ptsUs == StreamTimeline::kDropped) continue;
                const int64_t rel = p.ptsUs - base;
                if (o.hasStart && rel < 0) continue;
                if (rel >= endRel) {
                    videoDone = true;
                    continue;
                }
                p.ptsUs = std::max<int64_t>(rel, 0);
                if (filter)
                    filter->push(p, writePicture);
                else
                    writePicture(p);
            }
            const int64_t written = out.size();
            if (written > byteLimit)
                throw AppError("stopped writing " + o.output + ": it has grown to " + Progress::formatSize(written) +
                               ", far more than " + o.input + " can hold (are its timestamps damaged?)");
            progress.update(doneUs, written);
            if (onProgress_) onProgress_(doneUs, totalUs);
        }
        if (filter) filter->flush(writePicture);
        sink->finish();
    } catch (...) {
        progress.clear();
        throw;
    }
    ConversionReport report;
    report.streams = sink->describeStreams();
    sink.reset();
    source.reset();
    out.commit();
    report.output = o.output == "-" ? "standard output" : o.output;
    report.durationUs = doneUs;
    report.bytes = out.size();
    report.seconds = progress.elapsedSeconds();
    progress.finish(doneUs, report.bytes);
    return report;
}

}  // namespace xwmvapp
