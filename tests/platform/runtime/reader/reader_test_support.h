// Shared helpers of the reader's tests: media files made with the ffmpeg command,
// a reader opened through a memory stream, and reference decodes by ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_runtime.h"
#include "memory_stream.h"

namespace rt {

// A file made once with "ffmpeg -v error -y <inputs> <outputOptions> <file>" in the
// test's media folder; empty when ffmpeg failed.
std::string Generated(const std::string& name, const std::string& arguments);
// A file of the shared test data, or empty when the folder is absent.
std::string TestData(const std::string& name);
std::string MediaDir();
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// What ffmpeg's own decoding gives: "ffmpeg -v error -i <file> <options> -" as bytes.
std::vector<uint8_t> FfmpegOutput(const std::string& path, const std::string& options);

// The common files.
std::string VideoAudioFile();  // WMV2 320x240 25 fps + WMA 2 44.1 kHz stereo, 2 s, with metadata
std::string Wmv1File();        // WMV1 176x144, 2 s, video only
std::string Msmpeg4File();     // MSMPEG4v3 (MP43) 176x144, 2 s, video only
std::string Wma1File();        // WMA 1 44.1 kHz stereo, 2 s, audio only
std::string Wma2MonoFile();    // WMA 2 22.05 kHz mono, 2 s, audio only
std::string TwoAudioFile();    // WMV2 video + two WMA 2 audio streams

// A reader that owns its stream; closes and releases both at the end.
struct OpenedReader {
    IWMSyncReader* reader = nullptr;
    MemoryStream* stream = nullptr;
    HRESULT openResult = E_FAIL;
    OpenedReader() = default;
    explicit OpenedReader(const std::vector<uint8_t>& bytes);
    explicit OpenedReader(const std::string& path) : OpenedReader(ReadBytes(path)) {}
    ~OpenedReader();
    OpenedReader(const OpenedReader&) = delete;
    OpenedReader& operator=(const OpenedReader&) = delete;
    IWMSyncReader* operator->() const { return reader; }
};

struct Sample {
    WORD stream = 0;
    DWORD output = 0;
    QWORD time = 0;
    QWORD duration = 0;
    DWORD flags = 0;
    std::vector<uint8_t> bytes;
};

// Reads samples until the reader answers anything but S_OK (or limit samples);
// answers that last result.
HRESULT ReadSamples(IWMSyncReader* reader, std::vector<Sample>& out, WORD streamNumber = 0, size_t limit = SIZE_MAX);
// The bytes of one stream's samples, one after the other.
std::vector<uint8_t> Concat(const std::vector<Sample>& samples, WORD streamNumber);
std::vector<const Sample*> OfStream(const std::vector<Sample>& samples, WORD streamNumber);
// Asks for IYUV (or YV12) pictures on a video output.
HRESULT RequestVideo(IWMSyncReader* reader, DWORD output, const GUID& subtype);
// The largest difference between two 16-bit sample streams of equal length.
int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace rt
