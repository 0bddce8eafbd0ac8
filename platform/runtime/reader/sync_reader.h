// The runtime's synchronous reader: ASF through FFmpeg's demuxer, decoded with
// FFmpeg's decoders, samples handed out one at a time in presentation order.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "reader/asf_input_source.h"
#include "ref_counted.h"
#include "common/header_info.h"
#include "media_runtime.h"
#include "profile/profile.h"
#include "reader/reader_decoder.h"
#include "reader/reader_sample.h"
#include "reader/reader_stream_header.h"
#include "reader/reader_video_decoder.h"

class SyncReader final : public RefCounted<IWMSyncReader> {
public:
    static constexpr int64_t kSecond = 10000000;  // the runtime's time unit: 100 ns

    static SyncReader* Create();  // reference count 1

    // IUnknown: IUnknown and IWMSyncReader are the reader itself; IWMProfile and
    // IWMHeaderInfo answer the open file's profile and header attribute objects.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // Opens a file by name.
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR pwszFilename) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    // Positions at cnsStartTime: the first sample delivered for each stream is its
    // first one at or after the start. A decoded audio chunk that begins before the
    // start is left out whole, so audio resumes with the first chunk that begins at
    // or after it. Compressed video resumes with the key frame at or before the
    // start, since what lies between cannot be decoded without it. A duration of 0
    // reads to the end; otherwise samples at or after start + duration are left out.
    HRESULT STDMETHODCALLTYPE SetRange(QWORD cnsStartTime, LONGLONG cnsDuration) override;
    // The same, counted in frames of a video stream (0 frames: to the end).
    HRESULT STDMETHODCALLTYPE SetRangeByFrame(WORD wStreamNum, QWORD qwFrameNumber, LONGLONG cFramesToRead) override;
    // Stream 0: the next sample of any selected stream, in presentation order.
    // Another number: the next sample of that stream; the other streams' samples
    // read meanwhile wait for later calls.
    HRESULT STDMETHODCALLTYPE GetNextSample(WORD wStreamNum, INSSBuffer** ppSample, QWORD* pcnsSampleTime,
                                            QWORD* pcnsDuration, DWORD* pdwFlags, DWORD* pdwOutputNum,
                                            WORD* pwStreamNum) override;
    HRESULT STDMETHODCALLTYPE SetStreamsSelected(WORD cStreamCount, WORD* pwStreamNumbers,
                                                 WMT_STREAM_SELECTION* pSelections) override;
    HRESULT STDMETHODCALLTYPE GetStreamSelected(WORD wStreamNum, WMT_STREAM_SELECTION* pSelection) override;
    HRESULT STDMETHODCALLTYPE SetReadStreamSamples(WORD wStreamNum, BOOL fCompressed) override;
    HRESULT STDMETHODCALLTYPE GetReadStreamSamples(WORD wStreamNum, BOOL* pfCompressed) override;
    // Outputs are numbered by profile index; only audio and video streams have one,
    // and the count covers every profile index.
    HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) override;
    HRESULT STDMETHODCALLTYPE GetOutputNumberForStream(WORD wStreamNum, DWORD* pdwOutputNum) override;
    HRESULT STDMETHODCALLTYPE GetStreamNumberForOutput(DWORD dwOutputNum, WORD* pwStreamNum) override;
    // Video: YV12, or IYUV (I420), at the stream's own picture size. Audio: PCM in
    // the reader's decoded format (16 bits; the rate and channels it delivers).
    HRESULT STDMETHODCALLTYPE SetOutputProps(DWORD dwOutputNum, IWMMediaProps* pOutput) override;
    HRESULT STDMETHODCALLTYPE OpenStream(IStream* pStream) override;

private:
    struct Stream {
        ReaderStreamHeader header;
        WMT_STREAM_SELECTION selection = WMT_OFF;
        bool compressed = false;
        std::unique_ptr<ReaderStreamDecoder> decoder;  // none when FFmpeg has no decoder for it
        ReaderVideoDecoder* video = nullptr;           // the decoder's settings, when it decodes video
        std::deque<ReaderSample> queue;                // ready, in presentation order
        std::multiset<int64_t> pending;                // times of packets the decoder still holds
        std::deque<ReaderSample> keyRun;               // compressed video since the last key frame before the start
        std::vector<int64_t> frameTimes;               // presentation times of every frame, once counted
        bool frameTimesKnown = false;
        bool ended = false;
        bool needKey = false;
        bool discontinuity = true;
        bool Selected() const { return selection != WMT_OFF; }
    };

    SyncReader() = default;
    ~SyncReader() override;
    HRESULT FinishOpen();
    // Puts a stream's video decoder on the worker pool when its codec allows.
    static void OfferParallelDecoding(Stream& s, const AVStream* st);
    void Reset();
    Stream* Find(WORD number);
    Stream* ByIndex(int avIndex);
    static bool Delivers(const Stream& s);
    void ForgetBuffered(Stream& s);
    void UpdateDiscard();
    HRESULT Reposition(int64_t start, int64_t end);
    // What reading from the last position learned: where the data ended,
    // the failure met ahead, the latest packet time and its lateness.
    void ForgetReading();
    // Reads and routes one packet. A packet its decoder would wait for goes
    // back to be read again: with mayWait after waiting for that decoder's
    // next samples, without it answering S_FALSE. At the end of the data,
    // with mayWait the decoders are drained (which waits for their workers);
    // without, they only start on what they hold.
    HRESULT Advance(bool mayWait = true);
    // The stream whose decoder a packet goes to, if any.
    Stream* DecodingStream(const AVPacket* packet);
    // Reads on while a decoder would put more packets to work, up to a span
    // past the sample being handed out; failures wait for the next read.
    void ReadAhead(int64_t delivered);
    HRESULT Route(AVPacket* packet);
    // A compressed sample, or one of a stream without output: its payload as stored.
    HRESULT QueueStored(Stream& s, const AVPacket* packet, int64_t time, bool key);
    void Accept(Stream& s, std::deque<ReaderSample>& produced);
    void EndOfData();
    bool SafeToDeliver(const Stream& pick) const;
    int64_t PacketTime(const AVPacket* packet) const;
    // A time in a stream's time base, in 100-ns units.
    int64_t StreamTime(int64_t ts, int avIndex) const;
    HRESULT FrameTimes(Stream& s, std::vector<int64_t>& times);

    bool open = false;
    AsfInputSource source;
    std::vector<Stream> streams;  // profile order
    Profile* profile = nullptr;
    HeaderInfo* headerInfo = nullptr;
    int64_t rangeStart = 0;
    int64_t rangeEnd = 0;  // 0: the end of the file
    bool endOfData = false;
    bool sourceEnded = false;        // the last packet is read; the decoders may still hold some
    bool sourceFailed = false;       // ... because the data could not be read on
    HRESULT deferredFailure = S_OK;  // met while reading ahead
    int64_t watermark = INT64_MIN;   // latest packet time read since the last positioning
    int64_t lateness = 0;            // how far a packet's time has trailed the watermark
    AVPacket* packet = nullptr;
};
