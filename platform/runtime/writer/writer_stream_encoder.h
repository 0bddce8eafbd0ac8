// One input of the writer: takes raw samples, encodes them with FFmpeg and
// hands the packets to the ASF muxer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "media_runtime.h"
#include "writer/packed_picture.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

class AsfOutputMuxer;
class StreamConfig;

// What an input takes, from the input's media type.
struct WriterInputFormat {
    // Audio: interleaved PCM.
    DWORD sampleRate = 0;
    WORD channels = 0;
    WORD bitsPerSample = 0;
    // Video: planar 4:2:0 pictures, Y then the two chroma planes.
    LONG width = 0;
    LONG height = 0;
    bool chromaUFirst = false;  // IYUV/I420; YV12 has V first

    // Bytes of one packed 4:2:0 picture.
    size_t PictureSize() const { return PackedPicture::Size(int(width), int(height)); }
    // The planes of a packed picture at `bytes` (PictureSize() of them): Y,
    // U, V, whichever order the input keeps the chroma planes in.
    void SplitPicture(const BYTE* bytes, const BYTE* planes[3], int strides[3]) const {
        const BYTE* firstChroma = bytes + size_t(width) * size_t(height);
        const BYTE* secondChroma = firstChroma + size_t((width + 1) / 2) * size_t((height + 1) / 2);
        planes[0] = bytes;
        planes[1] = chromaUFirst ? firstChroma : secondChroma;
        planes[2] = chromaUFirst ? secondChroma : firstChroma;
        strides[0] = int(width);
        strides[1] = strides[2] = int((width + 1) / 2);
    }
};

class WriterStreamEncoder {
public:
    virtual ~WriterStreamEncoder();
    WriterStreamEncoder(const WriterStreamEncoder&) = delete;
    WriterStreamEncoder& operator=(const WriterStreamEncoder&) = delete;

    // Checks that this runtime has an encoder for the stream's codec:
    // NS_E_VIDEO_CODEC_NOT_INSTALLED or NS_E_AUDIO_CODEC_NOT_INSTALLED if not.
    static HRESULT CheckInstalled(const StreamConfig& output);
    // Opens the encoder for an output stream fed in the given input format and
    // adds its stream to the muxer; *created holds the new encoder.
    static HRESULT Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                          WriterStreamEncoder** created);

    // Encodes one sample given at a time in 100-ns units.
    virtual HRESULT Write(QWORD time, INSSBuffer* sample) = 0;
    // Encodes what is held back and drains the encoder.
    virtual HRESULT Drain() = 0;

protected:
    WriterStreamEncoder(AsfOutputMuxer& output, AVCodecContext* codec);
    // Adds the encoder's stream to the muxer.
    HRESULT AttachToMuxer();
    // Makes a new encoder over `description` (none: memory ran out) with
    // `make`, which gives nullptr when memory runs out, and adds its stream to
    // the muxer: *created holds it, or what was made is freed and the failure
    // answered.
    static HRESULT AttachNew(AVCodecContext* description,
                             const std::function<WriterStreamEncoder*(AVCodecContext* description)>& make,
                             WriterStreamEncoder** created);
    // Sends a frame (none to drain) and muxes every packet that comes out.
    HRESULT Encode(AVFrame* frame);
    // Gives a packet its muxing timestamps (in the stream's time base).
    virtual void Stamp(AVPacket* packet) = 0;
    // The failure code of this kind of stream's codec.
    virtual HRESULT CodecError() const = 0;
    // The stream's bit rate: the configuration's, else the one its format
    // declares; 0 when neither says.
    static DWORD StreamBitrate(const StreamConfig& output);
    // A time in 100-ns units in the stream's time base, kept strictly
    // increasing as the muxer needs.
    int64_t MuxingTimestamp(QWORD time);

    AsfOutputMuxer& muxer;
    AVCodecContext* context;
    int streamIndex = -1;
    AVPacket* packet = nullptr;
    int64_t lastTimestamp = -1;  // in the stream's time base
};
