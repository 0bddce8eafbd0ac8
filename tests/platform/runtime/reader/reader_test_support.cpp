/*
 * Produces media with the ffmpeg command, runs it through IWMSyncReader and gives tests the pieces
 * to compare the outcome. A file builder hands its arguments to Generated and answers a path;
 * OpenedReader loads that path into a memory stream and opens a reader on it. ReadSamples then
 * copies what the reader delivers into plain Sample values, which Concat and OfStream sort by
 * stream. FfmpegOutput decodes the same path independently, so its bytes can serve as the
 * reference, with MaxSampleDifference for 16-bit audio that need not match bit for bit.
 */
#include "reader_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "command.h"
#include "ffmpeg_media.h"
#include "runtime_factories.h"

namespace rt {

std::string MediaDir() {
    // The static makes the folder on the first call only. The path is relative, so it lands in the
    // working directory of the test run, and a folder left by an earlier run is simply used again
    // because mkdir's result isn't looked at.
    static const std::string dir = [] {
        std::string d = "reader_media";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes without skipping white space. A file that cannot be
    // opened gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Generated(const std::string& name, const std::string& arguments) {
    return support::GenerateMedia(MediaDir(), name, arguments);
}

std::string TestData(const std::string& name) {
    std::string path = std::string(XWMV_TESTDATA_DIR) + "/" + name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

std::vector<uint8_t> FfmpegOutput(const std::string& path, const std::string& options) {
    // Only the path is quoted: the options go to the shell as they are, so they can hold several
    // arguments. Output goes to "-", which has no file extension, so the options must name a
    // format with -f.
    const std::string out =
        support::RunCommand("ffmpeg -nostdin -v error -i " + support::ShellQuoted(path) + " " + options + " -").out;
    return std::vector<uint8_t>(out.begin(), out.end());
}

namespace {
// Inputs 0 (video) and 1 (mono sine), 50 pictures long at 25 per second for 2 s. The trailing
// space matters because callers append their options directly.
const char* kSources =
    "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 ";
}

std::string VideoAudioFile() {
    return Generated("wmv2_wmav2.wmv",
                     std::string(kSources) +
                         "-ac 2 -c:v wmv2 -b:v 800k -c:a wmav2 -b:a 128k "
                         "-metadata title='Tïtlé ✓ 標題' -metadata artist='Some Author' "
                         "-metadata copyright='(c) Someone' -metadata comment='A description' "
                         "-metadata album='The Album' -metadata composer='A Composer' -metadata genre='Jazz' "
                         "-metadata WM/Year=2004 -metadata encoded_by='Encoder Person' "
                         "-metadata CopyrightURL=http://example.com/c -metadata WM/OriginalArtist='First Artist' "
                         "-metadata custom_tag='custom value'");
}

std::string Wmv1File() {
    return Generated("wmv1.wmv", "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v wmv1 -b:v 300k");
}

std::string Msmpeg4File() {
    return Generated("msmpeg4.wmv", "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v msmpeg4 -b:v 300k");
}

std::string Wma1File() {
    return Generated("wma1.wma",
                     "-f lavfi -i sine=frequency=1000:duration=2:sample_rate=44100 -ac 2 -c:a wmav1 -b:a 128k");
}

std::string Wma2MonoFile() {
    return Generated("wma2_mono.wma",
                     "-f lavfi -i sine=frequency=300:duration=2:sample_rate=22050 -ac 1 -c:a wmav2 -b:a 32k");
}

std::string TwoAudioFile() {
    // The extra sine becomes input 2, after the two of kSources. The explicit maps are needed
    // because ffmpeg by default picks a single audio stream.
    return Generated("two_audio.wmv", std::string(kSources) +
                                          "-f lavfi -i sine=frequency=880:duration=2:sample_rate=32000 "
                                          "-map 0:v -map 1:a -map 2:a -ac 2 -c:v wmv2 -b:v 500k -c:a wmav2 -b:a 64k");
}

OpenedReader::OpenedReader(const std::vector<uint8_t>& bytes) {
    // If no reader can be made, openResult keeps its initial E_FAIL and stream stays null, which
    // the destructor allows for.
    if (FAILED(CreateSyncReader(&reader))) return;
    stream = new MemoryStream(bytes);
    openResult = reader->OpenStream(stream);
}

OpenedReader::~OpenedReader() {
    if (reader) {
        // The reader is closed and released before the stream, so it never outlives this struct's
        // own reference to what it reads from.
        reader->Close();
        reader->Release();
    }
    if (stream) stream->Release();
}

HRESULT ReadSamples(IWMSyncReader* reader, std::vector<Sample>& out, WORD streamNumber, size_t limit) {
    for (size_t n = 0; n < limit; ++n) {
        INSSBuffer* buffer = nullptr;
        Sample s;
        HRESULT hr = reader->GetNextSample(streamNumber, &buffer, &s.time, &s.duration, &s.flags, &s.output, &s.stream);
        // Success codes other than S_OK also end the loop and go back to the caller. Samples read
        // before that stay in out, which is appended to and not cleared.
        if (hr != S_OK) return hr;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->GetBufferAndLength(&data, &length);
        // The data belongs to the buffer, so it is copied before the Release below.
        s.bytes.assign(data, data + length);
        buffer->Release();
        out.push_back(std::move(s));
    }
    return S_OK;
}

std::vector<uint8_t> Concat(const std::vector<Sample>& samples, WORD streamNumber) {
    std::vector<uint8_t> all;
    for (const Sample& s : samples)
        if (s.stream == streamNumber) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

std::vector<const Sample*> OfStream(const std::vector<Sample>& samples, WORD streamNumber) {
    std::vector<const Sample*> out;
    for (const Sample& s : samples)
        if (s.stream == streamNumber) out.push_back(&s);
    return out;
}

HRESULT RequestVideo(IWMSyncReader* reader, DWORD output, const GUID& subtype) {
    IWMProfile* profile = nullptr;
    HRESULT hr = reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile));
    if (FAILED(hr)) return hr;
    IWMStreamConfig* config = nullptr;
    // The output number serves as the profile's stream index, so outputs and streams must come in
    // the same order.
    hr = profile->GetStream(output, &config);
    profile->Release();
    if (FAILED(hr)) return hr;
    IWMMediaProps* props = nullptr;
    hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    config->Release();
    if (FAILED(hr)) return hr;
    DWORD size = 0;
    // The first call only asks for the size, since the media type is followed by a format block of
    // varying length. The second fills the buffer.
    props->GetMediaType(nullptr, &size);
    std::vector<BYTE> bytes(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
    props->GetMediaType(type, &size);
    // As the module does: rewrite the stream's media type into the request.
    type->subtype = subtype;
    hr = props->SetMediaType(type);
    if (SUCCEEDED(hr)) hr = reader->SetOutputProps(output, props);
    props->Release();
    return hr;
}

int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    // Compares whole samples up to the shorter length: 7 and 10 bytes give 3 samples. Empty input
    // gives 0, so a difference in length has to be checked separately.
    size_t n = std::min(a.size(), b.size()) / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t x, y;
        std::memcpy(&x, &a[2 * i], 2);
        std::memcpy(&y, &b[2 * i], 2);
        // Widened to int first, as the difference can reach 65535, from -32768 to 32767.
        worst = std::max(worst, std::abs(int(x) - int(y)));
    }
    return worst;
}

}  // namespace rt
