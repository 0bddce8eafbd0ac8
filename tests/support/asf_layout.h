// Where the fields a hostile file changes lie in an ASF file: header objects,
// stream properties, and each payload's presentation time. Tests patch these
// bytes of a file ffmpeg made to get the damaged files they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asftest {

struct AsfStream {
    int number = 0;
    bool audio = false, video = false;
    size_t typeSpecific = 0;  // offset of the WAVEFORMATEX / video info in the file
    size_t object = 0;        // offset and size of its Stream Properties object
    size_t objectSize = 0;
};

struct AsfPayload {
    int stream = 0;
    bool keyFrame = false;
    uint32_t objectSize = 0;  // from the replicated data
    uint32_t offsetInObject = 0;
    size_t length = 0;
    size_t packet = 0;      // the number of the packet that holds it
    size_t timeOffset = 0;  // offset of the 32-bit presentation time (ms, preroll included)
    uint32_t timeMs = 0;
};

// An object of the file: top level (depth 0), in the header (1) or in the
// header extension (2). name is the object's name for the ones the Windows
// runtime writes ("FileProperties", "ExtendedStreamProperties", ...), else
// the GUID as text.
struct AsfObject {
    std::string name;
    size_t offset = 0;
    size_t size = 0;
    int depth = 0;
};

struct AsfPacket {
    uint32_t sendMs = 0;
    uint16_t durationMs = 0;
    size_t padding = 0;
    int payloads = 0;
};

struct AsfLayout {
    bool ok = false;
    std::vector<AsfObject> objects;
    std::vector<AsfPacket> packets;
    size_t packetSize = 0;
    size_t fileProperties = 0;      // offset of the File Properties object, 0 when absent
    size_t contentDescription = 0;  // likewise for Content Description
    std::vector<AsfStream> streams;
    std::vector<AsfPayload> payloads;

    const AsfStream* firstAudio() const;
    const AsfStream* firstVideo() const;
    // The payloads of one stream, in file order.
    std::vector<AsfPayload> payloadsOf(int stream) const;
    // The objects of that name, in file order.
    std::vector<AsfObject> objectsNamed(const std::string& name) const;
};

AsfLayout parseAsf(const std::string& bytes);
// A file around data packets of one size: a header with only File Properties,
// then the data object; for tests of packet layouts alone.
std::string fileAroundPackets(const std::string& packets, size_t packetSize);

// File Properties fields (from the object's start).
constexpr size_t kFileSizeField = 40;      // QWORD
constexpr size_t kPacketCountField = 56;   // QWORD
constexpr size_t kSendDurationField = 72;  // QWORD, 100 ns
constexpr size_t kFlagsField = 88;         // DWORD
constexpr size_t kMaxBitrateField = 100;   // DWORD
constexpr size_t kPrerollField = 80;       // QWORD, ms
constexpr size_t kPlayDurationField = 64;  // QWORD, 100 ns
// Offsets inside an audio stream's WAVEFORMATEX and a video stream's info.
constexpr size_t kWaveChannels = 2;        // WORD
constexpr size_t kWaveSampleRate = 4;      // DWORD
constexpr size_t kVideoEncodedWidth = 0;   // DWORD
constexpr size_t kVideoEncodedHeight = 4;  // DWORD
constexpr size_t kVideoBitmapWidth = 15;   // DWORD, in the BITMAPINFOHEADER behind
constexpr size_t kVideoBitmapHeight = 19;  // DWORD

// The file with one more object at the end of its header (object count and
// header size counted up); unchanged when it has no ASF header.
std::string withHeaderObject(const std::string& bytes, const std::string& object);
// The same with the object first among the header's objects.
std::string withFirstHeaderObject(const std::string& bytes, const std::string& object);
// An Extended Content Description object with one attribute: WM/Picture, a
// front cover of the given MIME type and bytes, as Windows Media Player adds it.
std::string pictureAttributeObject(const std::string& mime, const std::string& picture);
// A Content Encryption object (Windows Media DRM 1) or, extended, an
// Extended Content Encryption object (DRM 7 and later), as protected files carry.
std::string contentEncryptionObject(bool extended);

void put16(std::string& bytes, size_t at, uint16_t value);
void put32(std::string& bytes, size_t at, uint32_t value);
void put64(std::string& bytes, size_t at, uint64_t value);
uint32_t get32(const std::string& bytes, size_t at);
uint16_t get16(const std::string& bytes, size_t at);
uint64_t get64(const std::string& bytes, size_t at);
// UTF-16LE text of count code units as UTF-8 (ASCII only; others become '?').
std::string getUtf16(const std::string& bytes, size_t at, size_t count);

}  // namespace asftest
