// What the reader asks of a stream's decoder: decoded samples from packets.
#pragma once

#include <cstddef>
#include <deque>

#include "media_runtime.h"
#include "reader/reader_sample.h"

extern "C" {
struct AVPacket;
}

class ReaderStreamDecoder {
public:
    virtual ~ReaderStreamDecoder() = default;
    // Decodes one packet, or with none drains the decoder at the end of the
    // data; appends the samples that come out, in presentation order.
    virtual HRESULT Decode(const AVPacket* packet, std::deque<ReaderSample>& out) = 0;
    // Forgets everything buffered, for a new position in the file.
    virtual void Reset() = 0;
    // Whether it would put more packets to work now: the reader then reads
    // ahead before the samples it has run out. waiting: the samples it gave
    // that the reader still holds.
    virtual bool WantsInput(size_t /*waiting*/) const { return false; }
    // Gets ready for the packet as the next one, and says whether decoding
    // it now would first wait for earlier packets to be decoded; the reader
    // then waits with AwaitRoom and gives it later.
    virtual bool WouldWait(const AVPacket& /*packet*/) { return false; }
    // Waits until the packet would be taken without waiting, or until more
    // samples are decoded, and appends those.
    virtual HRESULT AwaitRoom(const AVPacket& /*packet*/, std::deque<ReaderSample>& /*out*/) { return S_OK; }
    // No packet follows. A decoder that works ahead starts on what it holds,
    // without waiting, and appends what is ready; Decode without a packet
    // still follows and gives the rest.
    virtual HRESULT EndOfInput(std::deque<ReaderSample>& /*out*/) { return S_OK; }
};
