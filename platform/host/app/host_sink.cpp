/*
 * Turns decoded audio chunks and pictures into one Windows Media file by passing them through the
 * host framework's encoders and output format. The constructor sets up the streams, opens the
 * codecs, creates the file and writes the header, so a sink that exists is ready for data. Audio
 * is cut into fixed packets by way of an audio queue, while each picture becomes one packet; both
 * kinds then wait in two queues and leave in time order. finish() drains what is left and writes
 * the trailer, and close() releases everything whether or not finish() ran. Failures are thrown as
 * AppError.
 */
#include "host_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app_error.h"
#include "audio_catalogue.h"
#include "metadata_map.h"
#include "module_output.h"
#include "video_limits.h"
#include "runtime_status.h"

namespace xwmvapp {
namespace {

// Packets wait for the other stream at most this long (and this much
// memory), so a stream that ends early does not make the rest pile up.
constexpr int64_t kMaxWaitUs = 2000000;
// 64u << 20 is 67108864 bytes. Both streams share this one limit, counted by packet size and not
// by the capacity of the buffers.
constexpr size_t kMaxQueuedBytes = 64u << 20;

// A header text's length, terminator included, is a 16-bit byte count: the
// runtime cuts longer values to this many UTF-16 units.
constexpr size_t kMaxHeaderTextUnits = 0xFFFF / 2 - 1;

// Counts without decoding: a continuation byte adds nothing, a lead byte adds one, and the lead of
// a four-byte sequence adds a second. The bytes 61 C3 A9 give 2, and the single character F0 9F 98
// 80 also gives 2. The limit this is compared with is 65535 / 2 - 1 = 32766 units, which leaves
// room for the terminator.
size_t utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;  // a character starts here
        if (c >= 0xF0) ++units;           // outside the basic plane: a surrogate pair
    }
    return units;
}

// "16 kbit/s", "92.5 Mbit/s", "1 bit/s".
std::string rateText(int64_t bits) {
    char buf[32];
    // %g drops trailing zeros, so 16000 reads 16 and not 16.000000, while 999999 still reads
    // 999.999 kbit/s.
    if (bits < 1000)
        std::snprintf(buf, sizeof buf, "%lld bit/s", static_cast<long long>(bits));
    else if (bits < 1000000)
        std::snprintf(buf, sizeof buf, "%g kbit/s", bits / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%g Mbit/s", bits / 1e6);
    return buf;
}

}  // namespace

// name is what messages show and what the format is guessed from; writePath is where the bytes go.
// Any step may throw, and the members set by then tell close() how much there is to undo.
HostSink::HostSink(const std::string& name, const std::string& writePath, const SinkPlan& plan, bool runtimeLoaded)
    : name_(name) {
    try {
        // An empty plan.format is passed as null, which leaves the choice to the file name.
        host::AVOutputFormat* fmt =
            host::guess_format(plan.format.empty() ? nullptr : plan.format.c_str(), name.c_str(), nullptr);
        if (!fmt) throw AppError("cannot write " + name + ": the module registered no output format for this name");
        // Tested after the format lookup, so a name without a format is reported as such even when
        // the runtime is missing too.
        if (!runtimeLoaded) throw AppError("cannot write " + name + ": " + runtimeProblem());
        ctx_ = host::av_alloc_format_context();
        if (!ctx_) throw AppError("out of memory");
        ctx_->oformat = fmt;
        // At most one byte less than the field is copied. The file itself is opened further down
        // from the full writePath, not from this copy.
        std::strncpy(ctx_->filename, writePath.c_str(), sizeof ctx_->filename - 1);

        if (plan.video) {
            vcodec_ = plan.vcodec.empty() ? "wmv3x" : plan.vcodec;
            // Before the module is asked: its refusal would say far less.
            const std::string sizeProblem = videoSizeProblem(vcodec_, plan.videoIn.width, plan.videoIn.height);
            if (!sizeProblem.empty()) throw AppError("cannot write " + name + ": " + sizeProblem);
            vbitrate_ = plan.vbitrate > 0 ? plan.vbitrate
                                          : defaultVideoBitRate(plan.videoIn.width, plan.videoIn.height);
            const int64_t reachable = reachableVideoBitRate(vbitrate_, plan.videoIn.width, plan.videoIn.height,
                                                            plan.videoIn.rateNum, plan.videoIn.rateDen);
            // A default that the pictures cannot use is no choice of the user's: taken quietly.
            if (reachable != vbitrate_ && plan.vbitrate > 0) {
                // Said also with --quiet: the file will not have the rate asked for.
                std::fprintf(ModuleOutput::userErr(),
                             "xwmv: warning: --vbitrate %s is out of what %s reaches for %dx%d pictures; using %s\n",
                             rateText(vbitrate_).c_str(), vcodec_.c_str(), plan.videoIn.width, plan.videoIn.height,
                             rateText(reachable).c_str());
            }
            // From here on vbitrate_ is the rate in force: it goes to the encoder and into
            // describeStreams().
            vbitrate_ = reachable;
            vst_ = addStream(host::CODEC_TYPE_VIDEO, vcodec_);
            host::AVCodecContext* cc = vst_->codec;
            cc->width = plan.videoIn.width;
            cc->height = plan.videoIn.height;
            cc->pix_fmt = host::PIX_FMT_YUV420P;
            cc->bit_rate = static_cast<int>(vbitrate_);
            // One frame's duration, so the frame rate turned upside down: 30000/1001 pictures a
            // second give 1001/30000 s. Packet times go by the stream's time base instead.
            cc->time_base = host::AVRational{plan.videoIn.rateDen, plan.videoIn.rateNum};
            // Times go to the format in microseconds, exact for any source.
            host::av_set_pts_info(vst_, 64, 1, 1000000);
            const int w = cc->width, h = cc->height;
            // A full luma plane and two chroma planes of half the width and height, rounded up for
            // odd sizes. A 5x3 picture needs 15 + 2 * 3 * 2 = 27 bytes.
            videoBufferSize_ = static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
            openCodec(vst_, vcodec_);
        }
        if (plan.audio) {
            acodec_ = plan.acodec.empty() ? "wma8x" : plan.acodec;
            // Each codec choice has its own writable formats, so the format is settled first and
            // the bit rate is then picked for that format.
            if (acodec_ == "wmalsl") {
                // Lossless has one bit rate per format; a requested one means nothing.
                audioOut_ = writableLosslessAudio(plan.audioAsked());
                abitrate_ = losslessBitRate(audioOut_);
            } else if (acodec_ == "wma9x") {
                audioOut_ = writableProAudio(plan.audioAsked());
                abitrate_ = proBitRateFor(audioOut_, plan.abitrate);
            } else {
                audioOut_ = writableAudio(plan.audioAsked());
                abitrate_ = audioBitRateFor(audioOut_, plan.abitrate);
            }
            // Said also with --quiet: the file will not hold the source's audio as it is.
            // What -ac and -ar ask for is measured against, not announced.
            for (const std::string& change : audioChanges(acodec_, plan.audioAsked(), audioOut_))
                std::fprintf(ModuleOutput::userErr(), "xwmv: warning: %s: %s\n", name.c_str(), change.c_str());
            ast_ = addStream(host::CODEC_TYPE_AUDIO, acodec_);
            host::AVCodecContext* cc = ast_->codec;
            cc->sample_rate = audioOut_.sampleRate;
            cc->channels = audioOut_.channels;
            // Samples finer than 16 bits go to the module as 32-bit ones.
            cc->sample_fmt = audioOut_.wide() ? host::SAMPLE_FMT_S32 : host::SAMPLE_FMT_S16;
            cc->bit_rate = static_cast<int>(abitrate_);
            // Audio times count samples per channel, the unit audioPts_ advances in: at 44100 Hz a
            // time of 44100 is one second.
            cc->time_base = host::AVRational{1, audioOut_.sampleRate};
            host::av_set_pts_info(ast_, 64, 1, audioOut_.sampleRate);
            audioQueue_ = std::make_unique<AudioQueue>(plan.audioIn, audioOut_,
                                                       audioOut_.wide() ? 2 /* AV_SAMPLE_FMT_S32 */ : 1 /* S16 */);
            // Two channels take 1024 * 2 * 2 = 4096 bytes at 16 bits and 8192 at 32 bits.
            // sampleBytes() reads audioOut_, so the format must be chosen before this.
            chunk_.resize(static_cast<size_t>(kAudioChunk) * audioOut_.channels * sampleBytes());
            openCodec(ast_, acodec_);
        }
        if (!vst_ && !ast_) throw AppError("cannot write " + name + ": nothing to write");

        for (const auto& kv : toWriterKeys(plan.metadata)) {
            // Said also with --quiet: the file will not hold what was asked.
            if (utf16Units(kv.second) > kMaxHeaderTextUnits)
                std::fprintf(ModuleOutput::userErr(),
                             "xwmv: warning: %s: %s is too long for a file header; cut to %zu characters\n",
                             name.c_str(), kv.first.c_str(), kMaxHeaderTextUnits);
            // The value is passed on in full; the cut that the warning speaks of is left to the
            // runtime.
            host::av_metadata_set(&ctx_->metadata, kv.first.c_str(), kv.second.c_str());
        }
        ctx_->write_metadata = 1;

        // The file is created only after the streams, codecs and metadata are in place, so a plan
        // refused above does not get as far as opening writePath.
        const int opened = host::url_fopen(&ctx_->pb, writePath.c_str(), host::URL_WRONLY);
        // The host answers the system's error numbers, negated.
        if (opened < 0) throw AppError("cannot create " + name + ": " + std::strerror(-opened));
        fileOpen_ = true;
        if (host::av_write_header(ctx_) < 0) {
            std::string streams = vst_ && ast_ ? "video " + vcodec_ + " with audio " + acodec_
                                  : vst_       ? "video " + vcodec_
                                               : "audio " + acodec_;
            throw AppError("cannot write " + name + ": the Windows Media writer does not take " + streams +
                           " (this runtime encodes wmv1x, wmv2x, wmv3x up to 8192 macroblocks, wma7x, wma8x, wma9x at "
                           "32 to 96 kHz, and wmalsl)");
        }
        // Set only on success, because close() writes a trailer only when a header went out before
        // it.
        headerWritten_ = true;
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        close();
        throw;
    }
}

HostSink::~HostSink() { close(); }

// Runs from the destructor and from the constructor's catch block, at whatever stage things stand;
// the flags say what is open, and a null ctx_ makes a second call do nothing. Results are dropped,
// since a destructor must not throw.
void HostSink::close() {
    if (!ctx_) return;
    // A file that failed midway still ends its writing, so that the module
    // and the runtime let go of it; the caller removes the file.
    if (headerWritten_ && !finished_) host::av_write_trailer(ctx_);
    // The codecs are reached through ctx_, so they must be closed before the context is freed.
    for (unsigned i = 0; i < ctx_->nb_streams; ++i)
        if (ctx_->streams[i] && ctx_->streams[i]->codec) host::avcodec_close(ctx_->streams[i]->codec);
    if (fileOpen_) host::url_fclose(&ctx_->pb);
    host::av_free_format_context(ctx_);
    ctx_ = nullptr;
}

// Refuses an encoder registered for the other kind of stream as well as an unknown name. The
// stream gets the count so far as its number: with both kinds video is 0 and audio 1, and a lone
// stream is 0. The caller must fill in sizes and rates before openCodec().
host::AVStream* HostSink::addStream(host::CodecType type, const std::string& codecName) {
    host::AVCodec* codec = host::avcodec_find_encoder_by_name(codecName.c_str());
    if (!codec || codec->type != type)
        throw AppError("cannot write " + name_ + ": the module registered no encoder \"" + codecName + "\"");
    host::AVStream* st = host::av_new_stream(ctx_, static_cast<int>(ctx_->nb_streams));
    if (!st) throw AppError("out of memory");
    st->codec->codec_type = type;
    st->codec->codec_id = codec->id;
    return st;
}

void HostSink::openCodec(host::AVStream* st, const std::string& codecName) {
    host::AVCodec* codec = host::avcodec_find_encoder_by_name(codecName.c_str());
    // Opened once the context is filled: the encoders' init reads its sizes.
    if (!codec || host::avcodec_open(st->codec, codec) < 0)
        throw AppError("cannot write " + name_ + ": the encoder \"" + codecName + "\" does not open");
}

// Takes chunks of any length. Whole packets are encoded at once and the rest stays in the queue
// for the next call or for finish().
void HostSink::writeAudio(const AudioChunk& chunk) {
    if (!ast_ || chunk.frames <= 0) return;
    // Only the first chunk's time is read here; after that audioPts_ grows by the samples encoded.
    // A first chunk at 500000 us and 44100 Hz starts the count at 22050.
    if (!audioStarted_) {
        audioStarted_ = true;
        audioPts_ =
            host::av_rescale_q(chunk.ptsUs, host::AVRational{1, 1000000}, host::AVRational{1, audioOut_.sampleRate});
    }
    audioQueue_->push(chunk);
    encodeAudio(false);
}

// Encodes packets of kAudioChunk samples per channel. With final set, a shorter last one is taken
// too, which is why finish() drains the queue first.
void HostSink::encodeAudio(bool final) {
    host::AVCodecContext* cc = ast_->codec;
    while (audioQueue_->available() >= kAudioChunk || (final && audioQueue_->available() > 0)) {
        uint8_t* planes[1] = {chunk_.data()};
        const int frames = audioQueue_->pop(planes, kAudioChunk);
        // Without this, a queue that reports samples but gives out none would keep the loop
        // turning for ever.
        if (frames <= 0) break;
        const int samples = frames * audioOut_.channels;
        Queued q;
        q.stream = ast_->index;
        q.pts = audioPts_;
        q.timeUs =
            host::av_rescale_q(audioPts_, host::AVRational{1, audioOut_.sampleRate}, host::AVRational{1, 1000000});
        // Room for the samples as they are, since the encoder passes them through: 1024 frames of
        // two 16-bit channels are 2048 samples and 4096 bytes.
        q.data.resize(static_cast<size_t>(samples) * sampleBytes());
        // Codecs of frame size 1 take the sample count in place of the size.
        const int n =
            host::avcodec_encode_audio(cc, q.data.data(), samples, reinterpret_cast<const int16_t*>(chunk_.data()));
        if (n < 0) throw AppError("cannot write " + name_ + ": the audio encoder " + acodec_ + " failed");
        // The encoder answers the bytes it wrote, and the buffer shrinks to them. The time below
        // moves on by the frames taken even when no packet came out.
        q.data.resize(static_cast<size_t>(n));
        q.size = q.data.size();
        audioPts_ += frames;
        if (n > 0) enqueue(std::move(q));
    }
}

void HostSink::writeVideo(const VideoPicture& p) {
    if (!vst_) return;
    host::AVCodecContext* cc = vst_->codec;
    // The stream and videoBufferSize_ were set up for one size, so a picture of another cannot go
    // into this file.
    if (p.width != cc->width || p.height != cc->height)
        throw AppError("cannot write " + name_ + ": the picture size changed midway");
    host::AVFrame frame{};
    for (int i = 0; i < 3; ++i) {
        // The frame only borrows the caller's planes for the encode call; the cast is there
        // because the frame's pointers are not const.
        frame.data[i] = const_cast<uint8_t*>(p.data[i]);
        frame.linesize[i] = p.linesize[i];
    }
    // Each packet holds one complete picture that depends on no other, so all are marked as key
    // pictures here and in writePacket().
    frame.key_frame = 1;
    frame.pts = p.ptsUs;
    Queued q;
    // A spare buffer still has its full videoBufferSize_: for video the used length is kept in
    // q.size and data is never shrunk, so no resize is needed.
    if (!spareVideo_.empty()) {
        q.data = std::move(spareVideo_.back());
        spareVideo_.pop_back();
    } else {
        q.data.resize(videoBufferSize_);
    }
    const int n = host::avcodec_encode_video(cc, q.data.data(), static_cast<int>(q.data.size()), &frame);
    if (n <= 0) throw AppError("cannot write " + name_ + ": the video encoder " + vcodec_ + " failed");
    q.stream = vst_->index;
    q.pts = p.ptsUs;
    q.timeUs = p.ptsUs;
    q.size = static_cast<size_t>(n);
    enqueue(std::move(q));
}

// Slot 0 is video and slot 1 audio. Without a video stream the comparison is with -1, so audio
// still lands in slot 1.
void HostSink::enqueue(Queued&& packet) {
    const int slot = packet.stream == (vst_ ? vst_->index : -1) ? 0 : 1;
    queuedBytes_ += packet.size;
    queued_[slot].push_back(std::move(packet));
    writeQueued(false);
}

// Writes the earlier of the two front packets each time, video first on a tie. While one queue is
// empty its next packet could be earlier still, so the loop stops, unless all is set, there is
// only one stream, or a limit is reached. With pictures from 0 us on and no audio, nothing goes
// out until one at 2000000 us is queued; then the picture at 0 is written.
void HostSink::writeQueued(bool all) {
    const bool two = vst_ && ast_;
    while (!queued_[0].empty() || !queued_[1].empty()) {
        int pick;
        if (queued_[0].empty())
            pick = 1;
        else if (queued_[1].empty())
            pick = 0;
        else
            pick = queued_[0].front().timeUs <= queued_[1].front().timeUs ? 0 : 1;
        if (two && !all && queued_[1 - pick].empty()) {
            // Wait for the other stream unless it is far behind.
            const Queued& first = queued_[pick].front();
            const Queued& last = queued_[pick].back();
            if (last.timeUs - first.timeUs < kMaxWaitUs && queuedBytes_ < kMaxQueuedBytes) break;
        }
        Queued q = std::move(queued_[pick].front());
        queued_[pick].pop_front();
        queuedBytes_ -= q.size;
        writePacket(q);
        // At most four buffers are kept, and only those of pictures, since they all have the same
        // size.
        if (vst_ && q.stream == vst_->index && spareVideo_.size() < 4) spareVideo_.push_back(std::move(q.data));
    }
}

// The packet points into q.data without owning it, and the buffer may be filled with another
// picture soon after this returns.
void HostSink::writePacket(Queued& q) {
    host::AVPacket pkt;
    host::av_init_packet(&pkt);
    pkt.data = q.data.data();
    pkt.size = static_cast<int>(q.size);
    pkt.stream_index = q.stream;
    pkt.pts = q.pts;
    pkt.dts = q.pts;
    pkt.flags = host::PKT_FLAG_KEY;
    if (host::av_write_frame(ctx_, &pkt) < 0) {
        const bool video = vst_ && q.stream == vst_->index;
        // The file is asked first, because a failed write to disk also makes av_write_frame fail
        // and would otherwise be blamed on the samples or picture.
        if (host::url_ferror(&ctx_->pb) < 0)
            throw AppError("cannot write " + name_ + ": bytes could not be written (is the disk full?)");
        throw AppError("cannot write " + name_ + ": the Windows Media writer refused " +
                       (video ? "a video picture" : "audio samples"));
    }
}

// The order matters: drain() releases what the audio queue holds back, encodeAudio(true) turns it
// into packets, and writeQueued(true) empties both queues without waiting, all before the trailer.
// A second call does nothing.
void HostSink::finish() {
    if (finished_) return;
    if (ast_) {
        audioQueue_->drain();
        encodeAudio(true);
    }
    writeQueued(true);
    // Set before the trailer is written, so that close() does not write it again when something
    // below throws.
    finished_ = true;
    const int rc = host::av_write_trailer(ctx_);
    // Asked while the file is still open. Closing can fail as well, so both results count, and
    // fileOpen_ is cleared before any throw to keep close() from closing twice.
    const bool lost = host::url_ferror(&ctx_->pb) < 0;
    const int closed = fileOpen_ ? host::url_fclose(&ctx_->pb) : 0;
    fileOpen_ = false;
    if (lost || closed < 0)
        throw AppError("cannot write " + name_ + ": bytes could not be written (is the disk full?)");
    if (rc < 0) throw AppError("cannot write " + name_ + ": the Windows Media writer could not finish the file");
}

// Gives for example "video wmv3x 640x480 1500 kbit/s, audio wma8x 44100 Hz 2 ch 128 kbit/s". Rates
// are cut to whole kbit/s. It still works after finish(), since only close() frees the context it
// reads.
std::string HostSink::describeStreams() const {
    std::string out;
    if (vst_)
        out += "video " + vcodec_ + " " + std::to_string(vst_->codec->width) + "x" +
               std::to_string(vst_->codec->height) + " " + std::to_string(vbitrate_ / 1000) + " kbit/s";
    if (ast_) {
        if (!out.empty()) out += ", ";
        out += "audio " + acodec_ + " " + std::to_string(audioOut_.sampleRate) + " Hz " +
               std::to_string(audioOut_.channels) + " ch " + std::to_string(abitrate_ / 1000) + " kbit/s";
    }
    return out;
}

}  // namespace xwmvapp
