// The audio inputs that our own encoders write (WMA 9 Professional, WMA
// Lossless): FFmpeg has no encoder for them, so its codec context only
// describes the stream to the muxer, and the packets come from our encoder
// with their times in samples.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "writer/writer_stream_encoder.h"

class WriterOwnAudioEncoder : public WriterStreamEncoder {
public:
    HRESULT Write(QWORD time, INSSBuffer* sample) final;
    HRESULT Drain() final;

protected:
    struct StreamDescription {
        int codecId = 0;  // FFmpeg's AVCodecID
        WORD formatTag = 0;
        int sampleRate = 0;
        int channels = 0;
        int bitsPerSample = 0;
        int64_t bitRate = 0;
        int blockAlign = 0;
        std::vector<uint8_t> codecData;
    };
    // A context that describes the stream to the muxer; none when memory runs out.
    static AVCodecContext* DescribeStream(const StreamDescription& stream);
    // Runs a step of an encoder that reports its failures by exception.
    template <typename Step>
    static HRESULT Guarded(Step step) {
        try {
            step();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return NS_E_AUDIO_CODEC_ERROR;
        }
    }

    WriterOwnAudioEncoder(AsfOutputMuxer& target, AVCodecContext* description);
    // Encodes a sample's interleaved PCM, whole sample frames of the input
    // format; failures are thrown.
    virtual void EncodeSamples(const BYTE* bytes, DWORD length) = 0;
    // Encodes what the encoder holds back; failures are thrown.
    virtual void FinishEncoding() = 0;
    // Muxes the packets the encoder has completed, with MuxPacket.
    virtual HRESULT SendPackets() = 0;
    // Muxes one packet: its start and duration in samples from the stream's start.
    HRESULT MuxPacket(const std::vector<uint8_t>& bytes, int64_t start, int64_t duration);

private:
    void Stamp(AVPacket* packet) override;
    HRESULT CodecError() const override { return NS_E_AUDIO_CODEC_ERROR; }

    bool started = false;
    int64_t firstSample = 0;  // the stream's start, in samples
};
