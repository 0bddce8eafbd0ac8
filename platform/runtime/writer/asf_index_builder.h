// The index objects at the end of the file, as the Windows runtime writes
// them: a Simple Index per video stream (the packet of the key frame at or
// before each second, and how many packets it takes), and an Index object
// for variable-rate audio (the byte offset of the packet at or before each
// second), followed by an empty Simple Index when there is no video.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "media_runtime.h"

class AsfIndexBuilder {
public:
    static constexpr uint32_t kIntervalMs = 1000;

    // The streams to index: video by key frames, audio by every object.
    AsfIndexBuilder(std::vector<int> videoStreams, std::vector<int> audioStreams);

    bool Indexes(int stream) const { return entries.count(stream) != 0; }
    // An object of an indexed stream (video: key frames only) that starts at
    // presentation time presentationMs (preroll included).
    void Add(int stream, uint32_t presentationMs, uint64_t firstPacket, uint64_t lastPacket);
    // The index objects, in the order the runtime writes them.
    std::vector<uint8_t> Build(const GUID& fileId, uint64_t playDuration, uint32_t packetSize) const;
    // The audio streams an Index object covers (the header's Index Parameters).
    const std::vector<int>& IndexObjectStreams() const { return audio; }

private:
    struct Entry {
        uint32_t presentationMs;
        uint64_t firstPacket;
        uint64_t lastPacket;
    };
    std::vector<int> video;
    std::vector<int> audio;
    std::map<int, std::vector<Entry>> entries;
};
