/*
 * Builds profiles, input formats and synthetic media for the writer tests, drives a writer with
 * them and reads the results back through ffprobe. A list of StreamSetup values runs through it
 * all: MakeProfile turns it into streams, and the same list then steers the input formats and the
 * generated samples, so a stream's position is also its input number. The generated media is
 * predictable, a moving ramp with fixed chroma and a 440 Hz tone, so tests can check decoded
 * content. Profiles and input formats are handed out with a reference that the caller releases.
 */
#include "writer_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "profile/profile.h"
#include "runtime_factories.h"
#include "profile/stream_config.h"

// Fields not set here, such as the bits per sample, keep the defaults of StreamSetup.
StreamSetup Wma8(DWORD rate, WORD channels, DWORD bitrate) {
    StreamSetup s{false, WMMEDIASUBTYPE_WMAudioV8, bitrate};
    s.sampleRate = rate;
    s.channels = channels;
    return s;
}

// Also serves MakeYv12Input, which passes the YV12 subtype merely to carry a size into VideoInfo.
StreamSetup Wmv(const GUID& subtype, DWORD bitrate, LONG width, LONG height) {
    StreamSetup s{true, subtype, bitrate};
    s.width = width;
    s.height = height;
    return s;
}

// Rate and channel count keep their defaults; callers that need others set them afterwards.
StreamSetup OtherAudio(const GUID& subtype, WORD bits) {
    StreamSetup s{false, subtype, 128000};
    s.bitsPerSample = bits;
    return s;
}

StreamSetup LosslessAudio(DWORD rate, WORD channels, WORD bits) {
    StreamSetup s = OtherAudio(WMMEDIASUBTYPE_WMAudio_Lossless, bits);
    s.sampleRate = rate;
    s.channels = channels;
    return s;
}

namespace {

void SetAudioType(StreamConfig* config, const StreamSetup& s) {
    WAVEFORMATEX wave{};
    // The subtype GUIDs of these audio formats carry the wave format tag in their first field.
    wave.wFormatTag = WORD(s.subtype.Data1);
    wave.nChannels = s.channels;
    wave.nSamplesPerSec = s.sampleRate;
    // From bits to bytes per second: 128000 becomes 16000.
    wave.nAvgBytesPerSec = s.bitrate / 8;
    wave.nBlockAlign = 5945;
    wave.wBitsPerSample = s.bitsPerSample;
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = s.subtype;
    type.bFixedSizeSamples = TRUE;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = sizeof wave;
    // Points at a local, so the pointer is good only for the call below.
    type.pbFormat = reinterpret_cast<BYTE*>(&wave);
    config->SetMediaType(&type);
}

// Shared by the compressed streams and the YV12 inputs, which differ in compression code and bit
// depth.
WMVIDEOINFOHEADER VideoInfo(const StreamSetup& s, DWORD compression, WORD bits) {
    WMVIDEOINFOHEADER info{};
    info.rcSource = RECT{0, 0, s.width, s.height};
    info.rcTarget = info.rcSource;
    info.dwBitRate = s.bitrate;
    // In units of 100 ns: 40 ms per picture, or 25 per second. It stays the same when
    // WriteGeneratedMedia is asked for another frame rate.
    info.AvgTimePerFrame = 400000;
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = s.width;
    info.bmiHeader.biHeight = s.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = compression;
    info.bmiHeader.biSizeImage = DWORD(s.width * s.height * 3);
    return info;
}

void SetVideoType(StreamConfig* config, const StreamSetup& s) {
    // For the video subtypes the first GUID field is the FourCC, which doubles as the compression
    // code.
    WMVIDEOINFOHEADER info = VideoInfo(s, s.subtype.Data1, 24);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Video;
    type.subtype = s.subtype;
    type.bTemporalCompression = TRUE;
    type.formattype = WMFORMAT_VideoInfo;
    type.cbFormat = sizeof info;
    type.pbFormat = reinterpret_cast<BYTE*>(&info);
    config->SetMediaType(&type);
}

}  // namespace

// Adds the streams in list order, which the tests rely on when they address inputs by number.
IWMProfile* MakeProfile(const std::vector<StreamSetup>& streams) {
    Profile* profile = Profile::Create(WMT_VER_9_0);
    for (const StreamSetup& s : streams) {
        IWMStreamConfig* created = nullptr;
        profile->CreateNewStream(s.video ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio, &created);
        // Relies on the Profile class creating its streams as StreamConfig objects; the setters
        // used below are called on that class.
        StreamConfig* config = static_cast<StreamConfig*>(created);
        config->SetBitrate(s.bitrate);
        if (s.video) {
            SetVideoType(config, s);
            config->SetMaxKeyFrameSpacing(s.keyFrameSpacing);
            config->SetQuality(100);
            config->SetBufferWindow(5000);
        } else {
            SetAudioType(config, s);
        }
        profile->AddStream(config);
        // Gives back the reference from CreateNewStream once the stream has been added.
        config->Release();
    }
    return profile;
}

// A stand-alone StreamConfig serves as the format object, without belonging to a profile.
IWMMediaProps* MakeYv12Input(LONG width, LONG height) {
    StreamSetup s = Wmv(WMMEDIASUBTYPE_YV12, 500000, width, height);
    StreamConfig* config = StreamConfig::Create(WMMEDIATYPE_Video, 1);
    WMVIDEOINFOHEADER info = VideoInfo(s, MakeFourCC('Y', 'V', '1', '2'), 12);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Video;
    type.subtype = WMMEDIASUBTYPE_YV12;
    type.bFixedSizeSamples = TRUE;
    type.formattype = WMFORMAT_VideoInfo;
    type.cbFormat = sizeof info;
    type.pbFormat = reinterpret_cast<BYTE*>(&info);
    config->SetMediaType(&type);
    // Goes to IWMMediaProps by way of IWMVideoMediaProps, which derives from it.
    return static_cast<IWMVideoMediaProps*>(config);
}

// The format is uncompressed, so the derived fields follow from the arguments: 16-bit stereo at
// 44100 Hz has blocks of 4 bytes and 176400 bytes per second.
IWMMediaProps* MakePcmInput(DWORD rate, WORD channels, WORD bits) {
    StreamConfig* input = StreamConfig::Create(WMMEDIATYPE_Audio, 1);
    WAVEFORMATEX wave{};
    wave.wFormatTag = 1;
    wave.nChannels = channels;
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = bits;
    wave.nBlockAlign = WORD(channels * bits / 8);
    // Uses nBlockAlign, so it has to come after the line that sets it.
    wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = sizeof wave;
    type.pbFormat = reinterpret_cast<BYTE*>(&wave);
    input->SetMediaType(&type);
    return static_cast<IWMVideoMediaProps*>(input);
}

// Skips video streams but keeps counting them, since the index is the input number. Stops at the
// first input that is refused and answers its error.
HRESULT SetPcm16Inputs(IWMWriter* writer, const std::vector<StreamSetup>& streams) {
    for (DWORD i = 0; i < streams.size(); ++i) {
        if (streams[i].video) continue;
        IWMMediaProps* input = MakePcmInput(streams[i].sampleRate, streams[i].channels, 16);
        HRESULT hr = writer->SetInputProps(i, input);
        input->Release();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The counterpart for video: audio inputs are left alone, and the first failure ends it.
HRESULT SetYv12Inputs(IWMWriter* writer, const std::vector<StreamSetup>& streams) {
    for (DWORD i = 0; i < streams.size(); ++i) {
        if (!streams[i].video) continue;
        IWMMediaProps* input = MakeYv12Input(streams[i].width, streams[i].height);
        HRESULT hr = writer->SetInputProps(i, input);
        input->Release();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

std::vector<BYTE> MakeYv12Picture(LONG width, LONG height, int frame) {
    size_t luma = size_t(width * height);
    // Odd sizes round up: 5 by 3 gives 15 bytes of luma and two planes of 3 by 2, 27 bytes in all.
    size_t chroma = size_t((width + 1) / 2) * size_t((height + 1) / 2);
    std::vector<BYTE> picture(luma + 2 * chroma);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) picture[size_t(y * width + x)] = BYTE((x + y + frame * 4) & 0xFF);
    // YV12 stores V ahead of U. The two values differ clearly, so a test can tell from the decoded
    // averages whether the planes were swapped.
    std::fill(picture.begin() + std::ptrdiff_t(luma), picture.begin() + std::ptrdiff_t(luma + chroma), 192);  // V
    std::fill(picture.begin() + std::ptrdiff_t(luma + chroma), picture.end(), 64);                            // U
    return picture;
}

namespace {

// Copies the data into a sample from the writer itself. The sample is released whether or not
// WriteSample accepts it, and the caller gets that call's result.
HRESULT WriteBytes(IWMWriter* writer, DWORD input, QWORD time, const BYTE* data, DWORD size) {
    INSSBuffer* sample = nullptr;
    HRESULT hr = writer->AllocateSample(size, &sample);
    if (FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    sample->GetBuffer(&bytes);
    std::memcpy(bytes, data, size);
    hr = writer->WriteSample(input, time, 0, sample);
    sample->Release();
    return hr;
}

}  // namespace

HRESULT WriteGeneratedMedia(IWMWriter* writer, const std::vector<StreamSetup>& streams, double seconds,
                            double framesPerSecond, const PictureSource& pictures) {
    // A step of one video frame; audio in chunks of 100 ms.
    QWORD end = QWORD(seconds * 1e7);
    // Start time of the next audio chunk for each stream; entries of video streams stay 0.
    std::vector<QWORD> nextAudio(streams.size(), 0);
    std::vector<long> audioSamples(streams.size(), 0);
    for (int frame = 0;; ++frame) {
        // Computed from the frame number rather than summed up, so rounding errors don't add up.
        // At 30 frames per second frame 1 is at 333333 and frame 3 at exactly 1000000.
        const QWORD t = QWORD(double(frame) * 1e7 / framesPerSecond + 0.5);
        // The end is exclusive: 3 s at 25 frames per second give frames 0 to 74.
        if (t >= end) break;
        for (DWORD i = 0; i < streams.size(); ++i) {
            const StreamSetup& s = streams[i];
            if (s.video) {
                std::vector<BYTE> picture = pictures(s.width, s.height, frame);
                HRESULT hr = WriteBytes(writer, i, t, picture.data(), DWORD(picture.size()));
                if (FAILED(hr)) return hr;
                continue;
            }
            // Sends the chunks that are due by this frame's time, which keeps audio and video
            // interleaved. At 25 frames per second the second chunk, at 1000000, goes out with
            // frame 3 at 1200000. Audio-only lists follow the same frame clock.
            while (nextAudio[i] <= t) {
                size_t count = s.sampleRate / 10;
                std::vector<int16_t> pcm(count * s.channels);
                for (size_t n = 0; n < count; ++n) {
                    // The phase runs on from the samples already sent, so the tone has no jump
                    // between chunks.
                    double v = std::sin(2 * M_PI * 440.0 * double(audioSamples[i] + long(n)) / s.sampleRate);
                    for (WORD c = 0; c < s.channels; ++c) pcm[n * s.channels + c] = int16_t(v * 12000);
                }
                HRESULT hr = WriteBytes(writer, i, nextAudio[i], reinterpret_cast<const BYTE*>(pcm.data()),
                                        DWORD(pcm.size() * sizeof(int16_t)));
                if (FAILED(hr)) return hr;
                audioSamples[i] += long(count);
                nextAudio[i] += 1000000;
            }
        }
    }
    return S_OK;
}

// Answers the key and value pairs in the order ffprobe prints them, so repeated keys keep the
// order of the streams.
std::vector<std::pair<std::string, std::string>> Probe(const std::string& path, const std::string& entries,
                                                       const std::string& extra) {
    std::string out = support::RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                                          " -of default=noprint_wrappers=1 '" + path + "'")
                          .out;
    std::vector<std::pair<std::string, std::string>> values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        size_t eq = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them.
        if (eq != std::string::npos) values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
    }
    return values;
}

// Compares keys without regard to case and counts occurrences from 0. A missing key gives a marker
// text, so that it can't be confused with an empty value.
std::string ProbeValue(const std::vector<std::pair<std::string, std::string>>& values, const std::string& key,
                       int occurrence) {
    for (const auto& kv : values) {
        bool same = kv.first.size() == key.size() &&
                    std::equal(key.begin(), key.end(), kv.first.begin(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        // The count goes down only on a matching key, because the right side is not evaluated
        // otherwise.
        if (same && occurrence-- == 0) return kv.second;
    }
    return "<absent>";
}

std::string MakeTempDir(const std::string& name) {
    std::string dir = "runtime_writer_tmp";
    // The result is not checked: the folder usually exists already from an earlier call.
    mkdir(dir.c_str(), 0755);
    // CTest runs the tests of one program side by side, each in its own
    // process: two that take the same name must not share the folder.
    dir += "/" + std::to_string(getpid()) + "-" + name;
    std::error_code ignored;
    // Process ids come round again, so a folder of this name may be left from an earlier run; its
    // files would upset tests that expect none.
    std::filesystem::remove_all(dir, ignored);
    mkdir(dir.c_str(), 0755);
    return dir;
}

bool WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closes first, so the file is closed even after a short write, and an error that shows up
    // only on flushing still counts.
    return std::fclose(f) == 0 && ok;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Meant for ASCII, where each character becomes its own byte followed by a zero, in little-endian
// order.
std::vector<BYTE> Utf16Bytes(const std::string& ascii) {
    std::vector<BYTE> bytes;
    for (char c : ascii) {
        bytes.push_back(BYTE(c));
        bytes.push_back(0);
    }
    return bytes;
}

bool Contains(const std::vector<BYTE>& haystack, const std::vector<BYTE>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Returns void because the ASSERT macros need it; callers look for a fatal failure themselves.
void WriteThroughSink(const std::vector<StreamSetup>& streams, double seconds, IWMWriterSink* sink,
                      double framesPerSecond, const PictureSource& pictures) {
    IWMWriter* writer = nullptr;
    ASSERT_EQ(S_OK, CreateWriter(&writer));
    IWMWriterAdvanced* advanced = nullptr;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced)));
    IWMWriterSink* own = nullptr;
    ASSERT_EQ(S_OK, advanced->GetSink(0, &own));
    ASSERT_EQ(S_OK, advanced->RemoveSink(own));
    own->Release();
    ASSERT_EQ(S_OK, advanced->AddSink(sink));
    IWMProfile* profile = MakeProfile(streams);
    ASSERT_EQ(S_OK, writer->SetProfile(profile));
    EXPECT_EQ(S_OK, SetYv12Inputs(writer, streams));
    // From here on failures are recorded without returning, so that the sink is still detached and
    // the references are released.
    EXPECT_EQ(S_OK, writer->BeginWriting());
    EXPECT_EQ(S_OK, WriteGeneratedMedia(writer, streams, seconds, framesPerSecond, pictures));
    EXPECT_EQ(S_OK, writer->EndWriting());
    // Has to follow EndWriting, as sinks can't be removed while writing. Afterwards the caller may
    // destroy its sink.
    EXPECT_EQ(S_OK, advanced->RemoveSink(sink));
    profile->Release();
    advanced->Release();
    writer->Release();
}
