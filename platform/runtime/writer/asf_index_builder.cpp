/*
 * Records where the media objects of each indexed stream lie in the data packets and turns that
 * into the index objects used for seeking. The constructor opens a list per stream, Add appends to
 * it, and Build writes one Index object for all audio streams together, then a Simple Index for
 * each video stream. Build finds entries by binary search, so the objects of a stream must be
 * added in order of presentation time.
 */
#include "writer/asf_index_builder.h"

#include <algorithm>

#include "writer/asf_byte_writer.h"
#include "writer/asf_guids.h"

namespace {

constexpr uint16_t kNearestPastCleanpoint = 3;

}  // namespace

AsfIndexBuilder::AsfIndexBuilder(std::vector<int> videoStreams, std::vector<int> audioStreams)
    : video(std::move(videoStreams)), audio(std::move(audioStreams)) {
    // Naming the key creates an empty list. Add ignores streams without one, and entries.at in
    // Build finds a list even for a stream that received no objects.
    for (int s : video) entries[s];
    for (int s : audio) entries[s];
}

void AsfIndexBuilder::Add(int stream, uint32_t presentationMs, uint64_t firstPacket, uint64_t lastPacket) {
    auto found = entries.find(stream);
    if (found != entries.end()) found->second.push_back(Entry{presentationMs, firstPacket, lastPacket});
}

std::vector<uint8_t> AsfIndexBuilder::Build(const GUID& fileId, uint64_t playDuration, uint32_t packetSize) const {
    AsfByteWriter out;
    const uint64_t seconds = playDuration / 10000000;
    // For each second, the last object that starts at or before it; during
    // the preroll (before the first one) the first.
    auto at = [](const std::vector<Entry>& list, uint64_t timeMs) -> const Entry* {
        if (list.empty()) return nullptr;
        // Finds the first object that starts after timeMs; the one before it is wanted. With
        // starts at 0, 900 and 2100 ms, a time of 2000 finds 2100 and returns 900.
        auto after = std::upper_bound(list.begin(), list.end(), timeMs,
                                      [](uint64_t t, const Entry& e) { return t < e.presentationMs; });
        return after == list.begin() ? &list.front() : &*(after - 1);
    };

    if (!audio.empty()) {
        // One entry for second 0 and one for each whole second after it: 12.5 s gives 13.
        const uint32_t count = uint32_t(seconds + 1);
        size_t start = out.BeginObject(asf::kIndexObject);
        out.Put32(kIntervalMs);
        out.Put16(uint16_t(audio.size()));
        out.Put32(1);  // one block
        for (int s : audio) {
            out.Put16(uint16_t(s));
            out.Put16(kNearestPastCleanpoint);
        }
        out.Put32(count);
        for (size_t i = 0; i < audio.size(); ++i) out.Put64(0);  // the block starts at the first packet
        for (uint32_t i = 0; i < count; ++i) {
            for (int s : audio) {
                const std::vector<Entry>& list = entries.at(s);
                const Entry* e = at(list, uint64_t(i) * kIntervalMs);
                // Nothing plays before the first object: offset 0.
                bool beforeFirst = !e || uint64_t(i) * kIntervalMs < list.front().presentationMs;
                // A byte offset from the first packet: packet 12 of 8000 bytes gives 96000.
                out.Put32(beforeFirst ? 0 : uint32_t(e->firstPacket * packetSize));
            }
        }
        out.EndObject(start);
    }

    // Video streams each get a Simple Index; an audio-only file with an Index
    // ends with an empty one, as the runtime's files do.
    std::vector<int> simple = video;
    // 0 stands for no stream here: it has no list to look up and leads to an index without
    // entries.
    if (simple.empty() && !audio.empty()) simple.push_back(0);
    for (int s : simple) {
        size_t start = out.BeginObject(asf::kSimpleIndexObject);
        out.PutGuid(fileId);
        const std::vector<Entry>* list = s ? &entries.at(s) : nullptr;
        const bool empty = !list || list->empty();
        // In 100 ns units, whereas the Index object gives its interval in milliseconds.
        out.Put64(empty ? 0 : uint64_t(kIntervalMs) * 10000);
        size_t maxCountAt = out.Size();
        out.Put32(0);
        // One entry more than the Index object has for the same duration. Times past the last
        // object repeat that object.
        const uint32_t count = empty ? 0 : uint32_t(seconds + 2);
        out.Put32(count);
        uint32_t maxCount = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const Entry* e = at(*list, uint64_t(i) * kIntervalMs);
            // Both ends count: an object in packets 7 to 9 takes 3.
            uint32_t packetCount = uint32_t(e->lastPacket - e->firstPacket + 1);
            maxCount = std::max(maxCount, packetCount);
            // A packet number, not a byte offset as in the Index object.
            out.Put32(uint32_t(e->firstPacket));
            out.Put16(uint16_t(std::min<uint32_t>(packetCount, 0xFFFF)));
        }
        out.Patch32(maxCountAt, maxCount);
        out.EndObject(start);
    }
    return std::move(out.Bytes());
}
