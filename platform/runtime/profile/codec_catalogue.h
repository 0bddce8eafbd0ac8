// The codecs and formats that this runtime can really encode, as the profile
// manager offers them. Built once per process, on first use, by asking FFmpeg's
// encoders what they produce.
#pragma once

#include <string>
#include <vector>

#include "media_runtime.h"

class StreamConfig;

// One format of a codec: a complete stream configuration in plain data.
struct CatalogueFormat {
    DWORD bitrate = 0;              // bits per second
    WM_MEDIA_TYPE mediaType{};      // pbFormat is none here: see formatBlock
    std::vector<BYTE> formatBlock;  // WAVEFORMATEX (+ extra bytes) or VIDEOINFOHEADER
    std::u16string description;     // e.g. "128 kbps, 44 kHz, stereo CBR"
};

struct CatalogueCodec {
    GUID majorType;
    GUID subtype;
    const char* encoderName;  // FFmpeg's encoder; none for our own (WMV3, WMA 9 Professional, WMA Lossless)
    std::u16string name;      // e.g. "Windows Media Audio 8"
    std::vector<CatalogueFormat> formats;
    // Offered only when variable bit rate in one pass is asked for (WMA
    // Lossless); the others only at constant bit rate.
    bool variableBitRate = false;
};

// The nominal bit rate the catalogue gives a WMA Lossless format.
DWORD LosslessNominalBitrate(unsigned rate, unsigned channels, unsigned bits);
// Whether the catalogue has a WMA Lossless format of this shape.
bool IsLosslessFormatOffered(unsigned rate, unsigned channels, unsigned bits);

class CodecCatalogue {
public:
    // The process-wide catalogue; the first call probes the encoders.
    static const CodecCatalogue& Instance();

    // The codecs of a major type, in index order (none for other types).
    const std::vector<CatalogueCodec>& Codecs(const GUID& majorType) const;
    // A new stream configuration (reference count 1) for one format, or none
    // when the indexes are out of range or memory runs out.
    StreamConfig* NewConfig(const GUID& majorType, size_t codec, size_t format) const;

    // Builds the catalogue from FFmpeg's encoders; public so that tests can
    // build a fresh one.
    CodecCatalogue();

private:
    std::vector<CatalogueCodec> audio;
    std::vector<CatalogueCodec> video;
};
