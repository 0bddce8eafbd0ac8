// FFmpeg's ASF muxer over a seekable in-memory byte layer that hands the file
// out in the pieces a writer sink takes: the header (everything before the
// first data packet), one data unit per data packet, the index, and at the end
// the rewritten header with the final sizes and duration.
#pragma once

#include <cstdint>
#include <vector>

#include "media_runtime.h"

extern "C" {
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVRational;
}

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

    // Sets the muxer up; E_OUTOFMEMORY or E_FAIL when FFmpeg cannot.
    HRESULT Open();
    // Adds a stream carrying what the opened encoder produces; its index in
    // *index. Streams are numbered 1, 2, ... in the file in the order added.
    HRESULT AddStream(const AVCodecContext* encoder, int* index);
    // Writes the header with these metadata (taken over, may be none) and
    // delivers it to the listener.
    HRESULT Begin(AVDictionary** metadata);
    // The time base of a stream's packets, valid after Begin.
    AVRational TimeBase(int index) const;
    // Muxes one packet (timestamps in the stream's time base; the reference
    // is taken over) and delivers the data packets that it completes.
    HRESULT Write(AVPacket* packet);
    // Replaces a stream's codec data in the final header, before Finish:
    // only by as many bytes, for the final header keeps the first one's
    // length (E_INVALIDARG otherwise).
    HRESULT ReplaceCodecData(int index, const std::vector<uint8_t>& data);
    // Writes the rest, the index and the final header, and delivers them.
    HRESULT Finish();

private:
    static int WriteBytes(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    int Store(const uint8_t* data, int size);
    HRESULT DeliverCompletePackets();
    HRESULT DeliverTail();

    AsfOutputListener& listener;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    bool begun = false;
    bool finishing = false;
    bool layoutBroken = false;  // a write the byte layer cannot place
    HRESULT listenerFailure = S_OK;

    int64_t position = 0;   // where the muxer writes next
    int64_t end = 0;        // the end of everything written
    int64_t headerSize = 0; // the header up to the first data packet
    int64_t packetSize = 0;
    // Bytes not yet delivered, from windowStart on.
    int64_t windowStart = 0;
    std::vector<uint8_t> window;
    // The header as the muxer rewrites it at the end.
    std::vector<uint8_t> finalHeader;
};
