// The ASF header as the Windows runtime lays it out, followed by the data
// object's own header:
//   [Content Description] File Properties, Header Extension (Compatibility, Metadata, Padding, Extended Stream
//   Properties per stream, Index Parameters or its placeholder, [Metadata Library]), [Extended Content Description],
//   Codec List, Stream Properties per stream, Stream Bitrate Properties.
// The same content with other counts, sizes and rates gives a header of the
// same length, so that the final one can replace the first in place.
#pragma once

#include <cstdint>
#include <vector>

#include "common/header_info.h"
#include "media_runtime.h"
#include "writer/asf_stream_description.h"

struct AsfStreamHeader {
    AsfStreamDescription description;
    uint32_t dataBitrate = 0;  // what the stream's data takes, bit/s
    uint32_t bufferMs = 0;
    uint32_t maxObjectSize = 0;
    uint64_t averageTimePerFrame = 0;  // 100 ns
    uint32_t bitrateWithOverhead = 0;  // with its share of the packets' own bytes
};

struct AsfHeaderContent {
    GUID fileId{};
    uint64_t fileSize = 0;
    uint64_t creationTime = 0;  // FILETIME
    uint64_t packetCount = 0;
    uint64_t playDuration = 0;  // 100 ns, preroll included
    uint64_t sendDuration = 0;  // 100 ns
    uint32_t prerollMs = 0;
    uint32_t packetSize = 0;
    bool variableRate = false;
    std::vector<AsfStreamHeader> streams;
    // The audio streams an Index object will cover; none: a placeholder.
    std::vector<int> indexedStreams;
    std::vector<HeaderAttribute> attributes;  // the user's, by stream (0: the file)
};

class AsfHeaderWriter {
public:
    // The header the runtime's files get at least: small ones are padded to
    // this, so that tag editors can grow the tags in place.
    static constexpr size_t kPaddedHeaderSize = 5120;
    static constexpr size_t kDataObjectHeaderSize = 50;

    // The Header object and the data object's header.
    static std::vector<uint8_t> Build(const AsfHeaderContent& content);
    // The Stream Properties type-specific data of an audio stream.
    static std::vector<uint8_t> WaveFormat(uint16_t tag, const AsfStreamDescription& stream, uint32_t avgBytesPerSec,
                                           const std::vector<uint8_t>& codecData);
    // ... and of a video stream.
    static std::vector<uint8_t> VideoInfo(const AsfStreamDescription& stream, const std::vector<uint8_t>& codecData);
};
