/*
 * Supplies the application tests with encoder arguments for a small clip and with measurements of
 * media files. The Y4M and WAV parsers load a whole file and report success through an ok flag,
 * keeping what they had read when they stop early. The other measurements run ffprobe or ffmpeg
 * and take the answer from the captured output. How the tool ended is not examined, so missing
 * output shows up as an empty string or zero. The functions share no state and can be called in
 * any order.
 */
#include "app_media.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>

#include "app_process.h"

namespace apptest {

// Holds inputs and codecs only; the program name and output path are the caller's to add. The clip
// has 25 frames and one second of tone.
std::vector<std::string> smallWmvArguments() {
    // clang-format off
    return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
            "-c:v", "wmv2", "-c:a", "wmav2"};
    // clang-format on
}

// ok is set only when the last frame ends exactly at the end of the file. A truncated file keeps
// its complete frames but not ok.
Y4m readY4m(const std::string& path) {
    Y4m y;
    std::string data = readFile(path);
    size_t eol = data.find('\n');
    if (data.compare(0, 10, "YUV4MPEG2 ") != 0 || eol == std::string::npos) return y;
    y.header = data.substr(0, eol);
    std::istringstream fields(y.header);
    std::string f;
    while (fields >> f) {
        if (f[0] == 'W') y.width = std::atoi(f.c_str() + 1);
        if (f[0] == 'H') y.height = std::atoi(f.c_str() + 1);
        if (f[0] == 'F') y.rate = f;
    }
    // 4:2:0 planes, with chroma sides rounded up: 160x120 gives 19200 + 2 * 80 * 60 = 28800 bytes,
    // and 5x3 gives 15 + 2 * 3 * 2 = 27.
    const size_t frameSize = static_cast<size_t>(y.width) * y.height +
                             2 * static_cast<size_t>((y.width + 1) / 2) * ((y.height + 1) / 2);
    size_t pos = eol + 1;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        // The marker line may carry parameters after FRAME, so the picture starts after its
        // newline, not at a fixed offset.
        if (end == std::string::npos || data.compare(pos, 5, "FRAME") != 0) return y;
        pos = end + 1;
        if (pos + frameSize > data.size()) return y;
        y.frames.push_back(data.substr(pos, frameSize));
        pos += frameSize;
    }
    y.ok = true;
    return y;
}

// Walks the chunks and stops at the first "data", so the format chunk must come before it for ok
// to be set.
Wav readWav(const std::string& path) {
    Wav w;
    std::string d = readFile(path);
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return w;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, d.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, d.data() + at, 2);
        return v;
    };
    size_t pos = 12;
    bool haveFormat = false;
    while (pos + 8 <= d.size()) {
        std::string id = d.substr(pos, 4);
        size_t size = u32(pos + 4);
        size_t body = pos + 8;
        if (id == "fmt " && body + 16 <= d.size()) {
            w.channels = u16(body + 2);
            w.sampleRate = static_cast<int>(u32(body + 4));
            w.bits = u16(body + 14);
            haveFormat = true;
        } else if (id == "data") {
            // A declared size may run past the end of the file; only the bytes present are taken.
            // The loop condition keeps body within the data, so the subtraction cannot wrap.
            size = std::min(size, d.size() - body);
            w.samples.resize(size / 2);
            std::memcpy(w.samples.data(), d.data() + body, w.samples.size() * 2);
            w.ok = haveFormat && w.bits == 16;
            return w;
        }
        // RIFF chunks are padded to an even length: a size of 5 advances 6 bytes.
        pos = body + size + (size & 1);
    }
    return w;
}

// Widened to int before subtracting, so 32767 against -32768 gives 65535. A count of 0 gives 0.
int maxDifference(const int16_t* a, const int16_t* b, size_t count) {
    int worst = 0;
    for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

std::string probe(const std::string& path, const std::string& select, const std::string& entry) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (!select.empty()) argv.insert(argv.end(), {"-select_streams", select});
    argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1", path});
    std::string out = run(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Several matching streams print a line each; only the first answers.
    size_t nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(0, nl);
}

std::string probeTag(const std::string& path, const std::string& key) {
    std::string out =
        run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", path}).out;
    for (const std::string& line : lines(out)) {
        // TAG:key=value
        if (line.compare(0, 4, "TAG:") != 0) continue;
        // Split at the first equals sign, so "TAG:title=a=b" gives "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(line.substr(4, eq - 4).c_str(), key.c_str()) == 0) return line.substr(eq + 1);
    }
    return {};
}

// Makes ffprobe decode the stream and count, rather than trust a count in the header. Output that
// is not a number gives 0.
long long decodedVideoFrames(const std::string& path) {
    // clang-format off
    std::vector<std::string> argv{"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", path};
    // clang-format on
    return std::atoll(run(argv).out.c_str());
}

// Mixed down to mono at two bytes a sample, so stereo counts once per sample time: 88200 bytes are
// 44100 samples.
long long decodedAudioSamples(const std::string& path) {
    RunResult r =
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"});
    return static_cast<long long>(r.out.size() / 2);
}

// The filter's summary is logged at info level, hence the verbosity. Identical pictures report
// "inf", returned as 1000 so that threshold comparisons work; no summary gives 0.
double psnr(const std::string& path, const std::string& reference) {
    RunResult r = run({"ffmpeg", "-nostdin", "-v", "info", "-i", path, "-i", reference, "-lavfi", "[0:v][1:v]psnr",
                       "-f", "null", "-"});
    size_t at = r.err.find("average:");
    if (at == std::string::npos) return 0;
    std::string value = r.err.substr(at + 8);
    if (value.compare(0, 3, "inf") == 0) return 1000;
    return std::atof(value.c_str());
}

}  // namespace apptest
