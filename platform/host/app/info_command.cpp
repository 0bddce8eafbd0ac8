/*
 * Gathers what can be told about a media file and prints it as text or as one JSON object.
 * collect() picks the reader by the file's content: ASF files go through the module, the others
 * through FFmpeg. For ASF files the module's streams are joined by stream number with what
 * FFmpeg's own demuxer finds and with the bit rates in the raw header, which fill the gaps. Both
 * ways end in the same InfoReport, where a duration, size or bit rate of 0 means unknown. run()
 * and runJson() only format that report.
 */
#include "info_command.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include "app_error.h"
#include "codec_names.h"
#include "cut_short.h"
#include "ffmpeg_error.h"
#include "host_input.h"
#include "json_text.h"
#include "module_output.h"
#include "progress.h"
#include "stdin_spool.h"

namespace xwmvapp {
namespace {

// What ffprobe shows of a stream beyond what the readers declare: the pixel
// or sample format, the bit depth, the count of frames.
void addFfmpegDetails(const AVStream* st, StreamReport& s) {
    const AVCodecParameters* p = st->codecpar;
    // FFmpeg sets the format to -1 when it could not find it out, and then there is nothing to
    // look up.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->format >= 0) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p->format));
        if (d) {
            s.pixelFormat = d->name;
            // The depth of the first component stands for the picture: 8 for yuv420p, 10 for
            // yuv420p10le.
            s.bitsPerSample = d->comp[0].depth;
        }
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (p->format >= 0) {
            const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(p->format));
            if (name) s.sampleFormat = name;
        }
        // The depth the codec keeps (24 in a 24-bit lossless stream held in
        // 32-bit samples), or PCM's own; a lossy codec keeps none.
        s.bitsPerSample = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : av_get_bits_per_sample(p->codec_id);
    }
    // 0 means that the stream states no such depth, and bitsPerSample then stays as found above. A
    // stated depth wins, also over the one of the pixel format.
    s.bitsPerRawSample = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : 0;
    if (s.bitsPerRawSample > 0) s.bitsPerSample = s.bitsPerRawSample;
    if (st->nb_frames > 0) s.frames = st->nb_frames;
    // Only fills a gap, so a rate the caller has already set stays.
    if (s.bitRate <= 0 && p->bit_rate > 0) s.bitRate = p->bit_rate;
}

// Each stream's bit rate from the bytes of its packets over the file's
// duration, for streams whose header gives none (ffprobe would say N/A).
void measureBitRates(AVFormatContext* fmt, std::vector<StreamReport>& streams) {
    // One stream without a rate is enough to make the reading worthwhile; with none the file is
    // not read at all. Reading uses up the packets of fmt, so this must come last before it is
    // closed.
    const bool needed =
        std::any_of(streams.begin(), streams.end(), [](const StreamReport& s) { return s.bitRate <= 0; });
    if (!needed || fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) return;
    // A large file is sampled: its first 64 MiB, over the time they cover.
    constexpr int64_t kSampledBytes = 64 << 20;
    // Indexed like fmt->streams. The caller's list must have the same order, as the two are
    // matched by position at the end.
    std::vector<int64_t> bytes(fmt->nb_streams, 0);
    int64_t total = 0, coveredUs = fmt->duration;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return;
    while (av_read_frame(fmt, pkt) >= 0) {
        // The index is checked because a demuxer may add streams while it reads, after bytes got
        // its size.
        if (pkt->stream_index >= 0 && static_cast<unsigned>(pkt->stream_index) < bytes.size()) {
            bytes[static_cast<size_t>(pkt->stream_index)] += pkt->size;
            total += pkt->size;
            // Beyond the sampled size, the first packet with a time ends the reading. Its distance
            // from the start of its stream, in microseconds, replaces the whole duration as the
            // time covered; packets without a time are still counted.
            if (total > kSampledBytes && pkt->pts != AV_NOPTS_VALUE) {
                const AVStream* st = fmt->streams[pkt->stream_index];
                const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
                coveredUs = av_rescale_q(pkt->pts - start, st->time_base, AVRational{1, AV_TIME_BASE});
                av_packet_unref(pkt);
                break;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // The last packet may lie at or before the start of its stream, and no rate can be worked out
    // from that.
    if (coveredUs <= 0) return;
    // Bytes over microseconds to bits a second: 2000000 bytes in 10000000 us give 2000000 * 8 *
    // 1000000 / 10000000 = 1600000. Rates already known are not replaced.
    for (size_t i = 0; i < streams.size() && i < bytes.size(); ++i)
        if (streams[i].bitRate <= 0 && bytes[i] > 0) streams[i].bitRate = bytes[i] * 8 * AV_TIME_BASE / coveredUs;
}

// What the file itself says of a stream, by its ASF stream number.
struct FileStream {
    int codecId = AV_CODEC_ID_NONE;
    std::string language;
    StreamReport details;  // what ffprobe shows besides
};

// The file's streams as FFmpeg's demuxer finds them, by ASF stream number (the
// module's host streams carry it as their id). Attached pictures are no ASF
// streams, and of a number described twice the last description holds.
struct AsfProbe {
    std::map<int, FileStream> streams;
    int64_t bitRate = 0;
};
// The demuxer is named outright, so FFmpeg does not guess another format. If the file does not
// open, the probe stays empty and collectHost() goes on without it.
AsfProbe probeAsf(const std::string& path) {
    AsfProbe probe;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("asf"), nullptr) < 0) return probe;
    // Formats and depths come from the decoders' first frames; a file they
    // cannot decode still has its codecs listed.
    avformat_find_stream_info(fmt, nullptr);
    // Kept by stream index at first, as measureBitRates() expects, and filed under the ASF stream
    // number only afterwards.
    std::vector<StreamReport> details(fmt->nb_streams);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) addFfmpegDetails(fmt->streams[i], details[i]);
    measureBitRates(fmt, details);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        FileStream& f = probe.streams[st->id];
        f.codecId = st->codecpar->codec_id;
        const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
        // An empty text is assigned as well, so that a number described twice does not keep the
        // language of its earlier description.
        f.language = language && language->value ? language->value : "";
        f.details = details[i];
    }
    probe.bitRate = fmt->bit_rate > 0 ? fmt->bit_rate : 0;
    // The dictionary entries above belong to fmt and end with it; what the probe keeps has been
    // copied.
    avformat_close_input(&fmt);
    return probe;
}

// What the ASF header says that neither reader passes on: each stream's
// average bit rate from the Stream Bitrate Properties, by stream number.
struct AsfHeaderFacts {
    std::map<int, int64_t> streamBitRates;
};
// Looks for the object's identifier in the bytes of the header without walking through the objects
// before it. Any failure gives an empty or shorter map and no error, since these rates are only a
// last resort.
AsfHeaderFacts readAsfHeader(const std::string& path) {
    // 7BF875CE-468D-11D1-8D82-006097C9A2B2
    static const uint8_t kBitrateGuid[16] = {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11,
                                             0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2};
    AsfHeaderFacts facts;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return facts;
    // An ASF header object begins with 16 bytes of identifier, 8 of size, 4 of object count and 2
    // reserved ones, 30 in all. Its size includes them.
    uint8_t head[30] = {};
    std::string header;
    if (std::fread(head, 1, sizeof head, f) == sizeof head) {
        uint64_t size = 0;
        // The size is stored lowest byte first, so it is put together from byte 23 down to byte
        // 16, whatever the byte order of the machine.
        for (int k = 7; k >= 0; --k) size = size << 8 | head[16 + k];
        // The header object only, and never more than a damaged size would claim.
        size = std::min<uint64_t>(size, 16u << 20);
        if (size > sizeof head) {
            // Holds what follows the first 30 bytes. The second resize shortens it to what was
            // really read, so a file that ends early is searched as far as it goes.
            header.resize(size - sizeof head);
            header.resize(std::fread(&header[0], 1, header.size(), f));
        }
    }
    std::fclose(f);
    // Reads n bytes, lowest first: 39 30 in hex gives 0x3039, or 12345. It does not check the
    // range, so the caller must compare with header.size() before.
    auto le = [&header](size_t at, int n) {
        uint64_t v = 0;
        for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(header[at + k]);
        return v;
    };
    const size_t at = header.find(std::string(reinterpret_cast<const char*>(kBitrateGuid), 16));
    if (at != std::string::npos && at + 26 <= header.size()) {
        // The count follows the 16-byte identifier and the 8-byte size. Each record takes 6 bytes:
        // two whose low 7 bits are the stream number, then four with the rate. The bytes 02 00 00
        // F4 01 00 mean stream 2 at 128000 bit/s. The loop also stops at the last record that fits
        // in the header, whatever the count claims.
        const size_t count = le(at + 24, 2);
        for (size_t i = 0; i < count && at + 26 + 6 * (i + 1) <= header.size(); ++i)
            facts.streamBitRates[static_cast<int>(le(at + 26 + 6 * i, 2) & 0x7F)] =
                static_cast<int64_t>(le(at + 26 + 6 * i + 2, 4));
    }
    return facts;
}

// A metadata value as text lines: its own lines, long ones wrapped at
// spaces, each after the first indented so the layout holds.
std::vector<std::string> wrappedLines(const std::string& value, size_t width) {
    // The result has at least one line, since the loop runs once even for an empty value. The
    // width counts bytes and not characters.
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find('\n', start);
        if (end == std::string::npos) end = value.size();
        std::string line = value.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        while (line.size() > width) {
            // A space right at width still counts, so a piece may be exactly width bytes long.
            // With width 10, "hello world again" becomes three lines: the second space is at index
            // 11, out of reach, and the remaining "world again" is again too long.
            size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = width;
            // Never inside a UTF-8 character.
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            out.push_back(line.substr(0, cut));
            // The space at the cut is dropped, while a cut inside a long word loses nothing.
            line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
        }
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// The lowest byte is the first letter: 0x32315659 gives "YV12". If one of the four is not
// printable, as with a tag of 0, the result is empty and the caller leaves the tag out.
std::string fourcc(unsigned tag) {
    char t[5] = {char(tag & 0xff), char(tag >> 8 & 0xff), char(tag >> 16 & 0xff), char(tag >> 24 & 0xff), 0};
    for (int k = 0; k < 4; ++k)
        if (t[k] < 32 || t[k] >= 127) return {};
    return t;
}

}  // namespace

InfoReport InfoCommand::collect() const {
    if (path_ == "-") {
        // Standard input, kept in a file: the readers seek.
        StdinSpool spool;
        // A second command does the work on the spooled file, which has to exist until collect()
        // returns. With shownPath_ and the change to r.file, the user sees "-" and not the path of
        // the spool.
        InfoCommand spooled(spool.path(), runtimeLoaded_);
        spooled.shownPath_ = "-";
        InfoReport r = spooled.collect();
        r.file = "-";
        return r;
    }
    return HostInput::holdsAsf(path_) ? collectHost() : collectFfmpeg();
}

// The module's reader comes first and throws when the file does not open, so the two further
// readers only ever add to a file that did.
InfoReport InfoCommand::collectHost() const {
    HostInput input(path_, runtimeLoaded_);
    warnIfCutShort(path_, shownPath_.empty() ? path_ : shownPath_);
    host::AVFormatContext* ic = input.context();
    InfoReport r;
    r.file = path_;
    r.format = std::string(ic->iformat->name ? ic->iformat->name : "?") + " (" +
               (ic->iformat->long_name ? ic->iformat->long_name : "") + ")";
    r.readBy = "module";
    r.durationUs = input.durationUs();
    r.size = ic->file_size > 0 ? ic->file_size : 0;
    // Neither this nor readAsfHeader() reports a failure; what they do not find stays unknown.
    const AsfProbe probe = probeAsf(path_);
    r.bitRate = probe.bitRate;
    const AsfHeaderFacts facts = readAsfHeader(path_);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        host::AVCodecContext* cc = ic->streams[i]->codec;
        host::AVCodec* dec = host::avcodec_find_decoder(cc->codec_id);
        StreamReport s;
        s.delivered = dec && dec->name ? dec->name : "?";
        // Both sides use the ASF stream number as the id, so the order of the streams need not
        // agree. A stream that FFmpeg did not list keeps the codec id "unknown".
        const auto file = probe.streams.find(ic->streams[i]->id);
        const int id = file != probe.streams.end() ? file->second.codecId : AV_CODEC_ID_NONE;
        if (file != probe.streams.end()) s.language = file->second.language;
        s.codec = codecDisplayName(id);
        s.codecId = id != AV_CODEC_ID_NONE ? avcodec_get_name(static_cast<AVCodecID>(id)) : "unknown";
        if (cc->codec_type == host::CODEC_TYPE_VIDEO) {
            s.type = "video";
            s.width = cc->width;
            s.height = cc->height;
            // The codec time base is one frame's duration.
            if (cc->time_base.num > 0 && cc->time_base.den > 0)
                s.rate = snapFrameRate(FrameRate{cc->time_base.den, cc->time_base.num});
            const std::string tag = fourcc(cc->codec_tag);
            if (!tag.empty()) s.delivered += ", " + tag + " pictures";
        } else if (cc->codec_type == host::CODEC_TYPE_AUDIO) {
            s.type = "audio";
            s.sampleRate = cc->sample_rate;
            s.channels = cc->channels;
        } else {
            s.type = "other";
        }
        // The module's rate is preferred, then the one FFmpeg declares or measures, and last the
        // average from the header.
        s.bitRate = cc->bit_rate > 0 ? cc->bit_rate : 0;
        if (file != probe.streams.end()) {
            const StreamReport& d = file->second.details;
            s.pixelFormat = d.pixelFormat;
            s.sampleFormat = d.sampleFormat;
            s.bitsPerSample = d.bitsPerSample;
            s.bitsPerRawSample = d.bitsPerRawSample;
            s.frames = d.frames;
            if (s.bitRate <= 0) s.bitRate = d.bitRate;
        }
        const auto headerRate = facts.streamBitRates.find(ic->streams[i]->id);
        if (s.bitRate <= 0 && headerRate != facts.streamBitRates.end()) s.bitRate = headerRate->second;
        r.streams.push_back(s);
    }
    r.metadata = input.metadata();
    // The last resort for the whole file takes all its bytes, those of the container included:
    // 3000000 bytes in 10000000 us give 2400000 bit/s.
    if (r.bitRate <= 0 && r.durationUs > 0 && r.size > 0) r.bitRate = r.size * 8 * 1000000 / r.durationUs;
    return r;
}

InfoReport InfoCommand::collectFfmpeg() const {
    // Comes first so that a missing or empty file is reported with its plain reason and not in
    // FFmpeg's words.
    checkReadableFile(path_);
    AVFormatContext* fmt = nullptr;
    int rc = avformat_open_input(&fmt, path_.c_str(), nullptr, nullptr);
    if (rc < 0) throw AppError(unreadableMessage(path_, ffmpegError(rc)));
    rc = avformat_find_stream_info(fmt, nullptr);
    if (rc < 0) {
        // Once opened, fmt must be closed by hand before the throw. After a failed open above this
        // is not needed, as FFmpeg frees it itself.
        avformat_close_input(&fmt);
        throw AppError(unreadableMessage(path_, ffmpegError(rc)));
    }
    InfoReport r;
    r.file = path_;
    r.format = std::string(fmt->iformat->name) + " (" + (fmt->iformat->long_name ? fmt->iformat->long_name : "") + ")";
    r.readBy = "FFmpeg";
    r.durationUs = fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 ? fmt->duration : 0;
    struct stat file {};
    r.size = stat(path_.c_str(), &file) == 0 ? file.st_size : 0;
    r.bitRate = fmt->bit_rate > 0 ? fmt->bit_rate : 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* p = st->codecpar;
        StreamReport s;
        const char* type = av_get_media_type_string(p->codec_type);
        // FFmpeg's name can be null for an unknown type, so it is used only for video and audio.
        s.type = p->codec_type == AVMEDIA_TYPE_VIDEO || p->codec_type == AVMEDIA_TYPE_AUDIO ? type : "other";
        s.codec = codecDisplayName(p->codec_id);
        s.codecId = avcodec_get_name(p->codec_id);
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.width = p->width;
            s.height = p->height;
            const AVRational fr = av_guess_frame_rate(fmt, st, nullptr);
            // FFmpeg answers 0/1 when it cannot tell the rate, and s.rate then keeps its default.
            if (fr.num > 0 && fr.den > 0) s.rate = FrameRate{fr.num, fr.den};
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            s.sampleRate = p->sample_rate;
            s.channels = p->ch_layout.nb_channels;
        }
        s.bitRate = p->bit_rate > 0 ? p->bit_rate : 0;
        const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
        if (language && language->value) s.language = language->value;
        // Follows the assignment of s.bitRate, because it only fills in a missing rate.
        // measureBitRates() after the loop reads packets for what is still missing.
        addFfmpegDetails(st, s);
        r.streams.push_back(s);
    }
    measureBitRates(fmt, r.streams);
    const AVDictionaryEntry* tag = nullptr;
    // Each call goes on after the entry returned before, until null ends the loop. The pairs are
    // copied, since the entries go when fmt is closed.
    while ((tag = av_dict_get(fmt->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        r.metadata.emplace_back(tag->key, tag->value);
    avformat_close_input(&fmt);
    return r;
}

int InfoCommand::run() const {
    // Everything is collected before the first line is printed, so an error does not leave half a
    // report behind.
    const InfoReport r = collect();
    FILE* out = ModuleOutput::userOut();
    std::fprintf(out, "File:      %s\n", r.file.c_str());
    std::fprintf(out, "Format:    %s, read through %s\n", r.format.c_str(),
                 r.readBy == "module" ? "the module" : r.readBy.c_str());
    if (r.durationUs > 0)
        std::fprintf(out, "Duration:  %s (%.3f s)\n", Progress::formatTime(r.durationUs).c_str(), r.durationUs / 1e6);
    else
        std::fprintf(out, "Duration:  unknown\n");
    if (r.size > 0) std::fprintf(out, "Size:      %lld bytes\n", static_cast<long long>(r.size));
    if (r.bitRate > 0) std::fprintf(out, "Bit rate:  %lld kbit/s\n", static_cast<long long>(r.bitRate / 1000));
    // A protected file is refused before this, as the runtime opens none without a licence.
    std::fprintf(out, "Protected: no\n");
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const StreamReport& s = r.streams[i];
        std::fprintf(out, "Stream #%zu: %s, %s", i, s.type.c_str(), s.codec.c_str());
        if (s.type == "video") {
            char rate[32];
            std::fprintf(out, ", %dx%d, %s fps", s.width, s.height, frameRateText(s.rate, rate, sizeof rate));
            if (!s.pixelFormat.empty()) std::fprintf(out, ", %s", s.pixelFormat.c_str());
            if (s.bitsPerSample > 0) std::fprintf(out, ", %d bits", s.bitsPerSample);
        } else if (s.type == "audio") {
            std::fprintf(out, ", %d Hz, %d channel%s", s.sampleRate, s.channels, s.channels == 1 ? "" : "s");
            if (!s.sampleFormat.empty()) std::fprintf(out, ", %s", s.sampleFormat.c_str());
            if (s.bitsPerSample > 0) std::fprintf(out, ", %d bits", s.bitsPerSample);
        }
        // Cut to whole kbit/s: 128500 shows as 128.
        if (s.bitRate > 0) std::fprintf(out, ", %lld kbit/s", static_cast<long long>(s.bitRate / 1000));
        if (!s.language.empty()) std::fprintf(out, ", language %s", s.language.c_str());
        if (s.frames > 0) std::fprintf(out, ", %lld frames", static_cast<long long>(s.frames));
        if (!s.delivered.empty()) std::fprintf(out, " (the module delivers it as %s)", s.delivered.c_str());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "Metadata:%s\n", r.metadata.empty() ? " none" : "");
    for (const auto& kv : r.metadata) {
        // The first element can be used unchecked, because wrappedLines() returns at least one
        // line. The width covers the value only, not the key in front of it.
        const std::vector<std::string> valueLines = wrappedLines(kv.second, 76);
        std::fprintf(out, "  %s: %s\n", kv.first.c_str(), valueLines[0].c_str());
        for (size_t k = 1; k < valueLines.size(); ++k) std::fprintf(out, "      %s\n", valueLines[k].c_str());
    }
    std::fflush(out);
    return 0;
}

// Builds the whole text in memory and writes it in one go. An unknown duration or frame rate
// becomes null, an unknown size or bit rate stays 0, and details such as pix_fmt or language are
// left out when they are not known.
int InfoCommand::runJson() const {
    const InfoReport r = collect();
    std::string j = "{\"file\": " + jsonString(r.file) + ", \"format\": " + jsonString(r.format) +
                    ", \"read_by\": " + jsonString(r.readBy) + ", \"duration\": ";
    char num[64];
    if (r.durationUs > 0) {
        // Six decimals keep the full microseconds: 1500000 becomes 1.500000.
        std::snprintf(num, sizeof num, "%.6f", r.durationUs / 1e6);
        j += num;
    } else {
        j += "null";
    }
    j += ", \"size\": " + std::to_string(r.size) + ", \"bit_rate\": " + std::to_string(r.bitRate) +
         ", \"protected\": false";
    j += ", \"streams\": [";
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const StreamReport& s = r.streams[i];
        // The comma goes in front of every stream but the first. Fields after "index" bring their
        // own leading comma too, so leaving one out does not break the text.
        if (i) j += ", ";
        j += "{\"index\": " + std::to_string(i) + ", \"type\": " + jsonString(s.type) +
             ", \"codec\": " + jsonString(s.codec) + ", \"codec_id\": " + jsonString(s.codecId);
        if (!s.delivered.empty()) j += ", \"delivered_as\": " + jsonString(s.delivered);
        if (s.type == "video") {
            j += ", \"width\": " + std::to_string(s.width) + ", \"height\": " + std::to_string(s.height) +
                 ", \"frame_rate\": ";
            if (s.rate.num > 0 && s.rate.den > 0) {
                // The decimal is rounded to six digits, 29.97 for 30000/1001, and the fraction
                // next to it keeps the exact value.
                std::snprintf(num, sizeof num, "%.6g", double(s.rate.num) / s.rate.den);
                j += std::string(num) + ", \"frame_rate_fraction\": \"" + std::to_string(s.rate.num) + "/" +
                     std::to_string(s.rate.den) + "\"";
            } else {
                j += "null";
            }
        } else if (s.type == "audio") {
            j += ", \"sample_rate\": " + std::to_string(s.sampleRate) + ", \"channels\": " + std::to_string(s.channels);
        }
        // ffprobe's names for the same values.
        if (!s.pixelFormat.empty()) j += ", \"pix_fmt\": " + jsonString(s.pixelFormat);
        if (!s.sampleFormat.empty()) j += ", \"sample_fmt\": " + jsonString(s.sampleFormat);
        if (s.bitsPerRawSample > 0) j += ", \"bits_per_raw_sample\": " + std::to_string(s.bitsPerRawSample);
        // May stem from the pixel format or the codec, so it can appear where bits_per_raw_sample
        // does not.
        if (s.bitsPerSample > 0) j += ", \"bit_depth\": " + std::to_string(s.bitsPerSample);
        if (s.frames > 0) j += ", \"nb_frames\": " + std::to_string(s.frames);
        // The language both plainly and where ffprobe puts it.
        if (!s.language.empty()) j += ", \"tags\": {\"language\": " + jsonString(s.language) + "}";
        j += ", \"bit_rate\": " + std::to_string(s.bitRate);
        if (!s.language.empty()) j += ", \"language\": " + jsonString(s.language);
        j += "}";
    }
    j += "], \"metadata\": {";
    for (size_t i = 0; i < r.metadata.size(); ++i)
        j += (i ? ", " : "") + jsonString(r.metadata[i].first) + ": " + jsonString(r.metadata[i].second);
    j += "}}\n";
    FILE* out = ModuleOutput::userOut();
    std::fputs(j.c_str(), out);
    std::fflush(out);
    return 0;
}

}  // namespace xwmvapp
