// What the reader asks of a stream's decoder: decoded samples from packets.
#pragma once

#include <deque>

#include "media_runtime.h"
#include "reader_sample.h"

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
};
