// The writer's ASF muxer: takes the encoders' packets, interleaves them by
// time and lays the file out as the Windows runtime does (header objects,
// fixed-size data packets, index), handing it out in the pieces a writer sink
// takes: the header (everything before the first data packet), one data unit
// per data packet, the index, and at the end the header again with the final
// counts, sizes and durations.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/header_info.h"
#include "media_runtime.h"
#include "writer/asf_header_writer.h"

extern "C" {
struct AVCodecContext;
struct AVPacket;
struct AVRational;
}

class AsfDataPacketiser;
class AsfIndexBuilder;

// Receives the pieces of the file in file order, on the muxing thread. The
// bytes are valid only for the duration of the call.
class AsfOutputListener {
public:
    virtual HRESULT OnAsfHeader(const BYTE* data, DWORD size) = 0;
    virtual HRESULT OnAsfDataUnit(const BYTE* data, DWORD size) = 0;

protected:
    ~AsfOutputListener() = default;
};

class AsfOutputMuxer {
public:
    explicit AsfOutputMuxer(AsfOutputListener& target);
    ~AsfOutputMuxer();
    AsfOutputMuxer(const AsfOutputMuxer&) = delete;
    AsfOutputMuxer& operator=(const AsfOutputMuxer&) = delete;

    // Adds a stream carrying what the encoder described by this context
    // produces; its index in *index. Streams are numbered 1, 2, ... in the
    // file in the order added.
    HRESULT AddStream(const AVCodecContext* encoder, int* index);
    // Writes the header with the file's and streams' attributes and delivers it.
    HRESULT Begin(const std::vector<HeaderAttribute>& attributes);
    // The time base of every stream's packets: 100 ns.
    AVRational TimeBase(int index) const;
    // Takes one packet (timestamps in the time base; the reference is taken
    // over) and delivers the data packets that are complete.
    HRESULT Write(AVPacket* packet);
    // Replaces a stream's codec data in the final header, before Finish:
    // only by as many bytes, for the final header keeps the first one's
    // length (E_INVALIDARG otherwise).
    HRESULT ReplaceCodecData(int index, const std::vector<uint8_t>& data);
    // Says where a stream's content ends (in the time base), for an encoder
    // whose packets are stamped ahead of their samples, so that the last one
    // ends before the content does: the file's duration covers the content.
    HRESULT EndStreamAt(int index, int64_t end);
    // Writes the rest, the index and the final header, and delivers them.
    HRESULT Finish();

    // The preroll the file gets, ms.
    uint32_t PrerollMs() const { return content.prerollMs; }
    uint32_t PacketSize() const { return content.packetSize; }

private:
    struct StreamState {
        std::deque<AVPacket*> queued;  // waiting for the other streams
        // Audio blocks that go out as one media object, the ones gathered so far.
        int blocksPerObject = 1;
        AVPacket* gathering = nullptr;
        int gathered = 0;
        uint8_t nextObject = 1;
        uint64_t payloadBytes = 0;  // the media data itself
        uint32_t maxObjectSize = 0;
        int64_t end = 0;              // where its last object ends, 100 ns
        int64_t pictureDuration = 0;  // video: the first picture's, 100 ns
        size_t codecDataSize = 0;     // what the final header may replace, byte for byte
    };

    // When a packet goes out: its decode time where that comes before the
    // time it is shown, else that time.
    static int64_t SendTime(const AVPacket* packet);
    // Chooses preroll, packet size and buffers from the streams.
    void PlanFile();
    // Muxes queued packets in time order while every stream has one (or,
    // draining, until none is left).
    HRESULT Interleave(bool draining);
    // Adds the packet to its stream's object being gathered; queues the object once complete.
    HRESULT Gather(StreamState& state, AVPacket* packet);
    void QueueGathered(StreamState& state);
    HRESULT Place(size_t stream, AVPacket* packet);
    HRESULT DeliverReadyPackets();
    void FinalContent(uint64_t indexSize);

    AsfOutputListener& listener;
    AsfHeaderContent content;
    std::vector<StreamState> states;
    std::unique_ptr<AsfDataPacketiser> packetiser;
    std::unique_ptr<AsfIndexBuilder> indexer;
    size_t headerSize = 0;
    bool hasVideo = false;
    bool begun = false;
    bool finished = false;
    HRESULT failure = S_OK;  // a failure of the listener stops everything after it
};
