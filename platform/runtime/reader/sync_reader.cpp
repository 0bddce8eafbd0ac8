/*
 * Reads an ASF file or stream packet by packet and hands out its samples one at a time, merged by
 * time over the selected streams. Advance takes a packet from the source and Route sends it either
 * to the stream's decoder, whose output Accept filters, or as stored payload to QueueStored; both
 * paths end in the stream's queue, from which GetNextSample picks. The watermark, the lateness and
 * the pending times tell SafeToDeliver whether an earlier sample may still come. Selection, output
 * and reading calls need a successful Open or OpenStream first, and a change in what a stream
 * delivers must be followed by UpdateDiscard.
 */
#include "reader/sync_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "reader/reader_audio_decoder.h"
#include "reader/reader_parallel_video_decoder.h"
#include "reader/reader_header_attributes.h"
#include "runtime_factories.h"
#include "common/text_utf.h"

namespace {

// The latest a packet may trail the packets around it before the merge stops
// waiting for it.
constexpr int64_t kMaxLateness = 10 * SyncReader::kSecond;

// How far past the sample handed out the reader reads ahead for decoders
// that work ahead: it bounds the other streams' samples waiting meanwhile.
constexpr int64_t kReadAheadSpan = 30 * SyncReader::kSecond;
// The packets read ahead at most per sample handed out: more than a sample's
// worth, so that the workers fill up within the first runs, but few enough
// that the first samples do not wait for the file to be read.
constexpr int kReadAheadPackets = 32;

}  // namespace

HRESULT CreateSyncReader(IWMSyncReader** reader) {
    if (!reader) return E_POINTER;
    *reader = SyncReader::Create();
    return *reader ? S_OK : E_OUTOFMEMORY;
}

// The packet is allocated once here, so Advance can use it without a check. If that fails, Release
// destroys the half-made reader, and the destructor copes because av_packet_free accepts a null
// packet.
SyncReader* SyncReader::Create() {
    SyncReader* reader = new (std::nothrow) SyncReader();
    if (reader && !(reader->packet = av_packet_alloc())) {
        reader->Release();
        return nullptr;
    }
    return reader;
}

SyncReader::~SyncReader() {
    Reset();
    av_packet_free(&packet);
}

// Also undoes a FinishOpen that failed halfway. The streams go before the source closes, so that
// no decoder outlives the AVStream it was opened from. The packet stays, as it serves the next
// file too.
void SyncReader::Reset() {
    streams.clear();
    source.Close();
    ReleaseAndClear(profile);
    ReleaseAndClear(headerInfo);
    open = false;
    rangeStart = rangeEnd = 0;
    ForgetReading();
}

// INT64_MIN in watermark means that no packet with a time has been read yet. Code that subtracts
// from the watermark has to test for it first, or the subtraction would overflow.
void SyncReader::ForgetReading() {
    endOfData = sourceEnded = sourceFailed = false;
    deferredFailure = S_OK;
    watermark = INT64_MIN;
    lateness = 0;
}

HRESULT SyncReader::QueryInterface(REFIID riid, void** ppv) {
    IWMSyncReader* reader = this;
    HRESULT hr = QueryFromTable(riid, ppv, {{&IID_IUnknown, reader}, {&IID_IWMSyncReader, reader}});
    if (hr != E_NOINTERFACE) return hr;
    // The profile and the header attributes exist only while a file is open; at other times these
    // interfaces are answered with E_NOINTERFACE.
    if (riid == IID_IWMProfile && profile) return profile->QueryInterface(riid, ppv);
    if (riid == IID_IWMHeaderInfo && headerInfo) return headerInfo->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
}

HRESULT SyncReader::Open(LPCWSTR pwszFilename) {
    if (!pwszFilename) return E_POINTER;
    if (open) return NS_E_INVALID_REQUEST;
    HRESULT hr = source.OpenFile(Utf16ToUtf8(pwszFilename, SIZE_MAX));
    if (FAILED(hr)) return hr;
    return FinishOpen();
}

HRESULT SyncReader::OpenStream(IStream* pStream) {
    if (!pStream) return E_POINTER;
    if (open) return NS_E_INVALID_REQUEST;
    HRESULT hr = source.OpenStream(pStream);
    if (FAILED(hr)) return hr;
    return FinishOpen();
}

// Builds one Stream per source header, in the same order as the profile's stream configurations,
// so that a position in streams is at once the profile index and the output number. A failed
// allocation of the profile, the attributes or a configuration undoes everything, while a decoder
// that cannot be made only leaves its stream without one.
HRESULT SyncReader::FinishOpen() {
    AVFormatContext* format = source.Format();
    profile = Profile::Create(WMT_VER_9_0);
    headerInfo = BuildHeaderAttributes(format);
    if (!profile || !headerInfo) {
        Reset();
        return E_OUTOFMEMORY;
    }
    streams.clear();
    streams.reserve(source.Headers().size());
    for (const ReaderStreamHeader& header : source.Headers()) {
        StreamConfig* config = BuildStreamConfig(header);
        if (!config) {
            Reset();
            return E_OUTOFMEMORY;
        }
        profile->Append(config);
        streams.emplace_back();
        Stream& s = streams.back();
        s.header = header;
        // header.index is the position among FFmpeg's streams, which may differ from the position
        // in streams because the headers leave out streams that are not ASF streams.
        const AVStream* st = format->streams[header.index];
        // A stream FFmpeg cannot decode stays in the profile; its decoded output is empty.
        if (header.IsAudio()) {
            std::unique_ptr<ReaderAudioDecoder> audio(new (std::nothrow) ReaderAudioDecoder());
            if (audio && audio->Open(st)) s.decoder = std::move(audio);
        } else if (header.IsVideo()) {
            std::unique_ptr<ReaderVideoDecoder> video(
                new (std::nothrow) ReaderVideoDecoder(header.width, header.height, header.avgTimePerFrame));
            if (video && video->Open(st)) {
                // The plain pointer has to be taken before the move, which empties the local
                // owner. From here on s.decoder owns the object and s.video only points at it.
                s.video = video.get();
                s.decoder = std::move(video);
                OfferParallelDecoding(s, st);
            }
        }
        // Audio and video start switched on; a stream of another type delivers nothing until
        // SetStreamsSelected turns it on.
        s.selection = header.HasOutput() ? WMT_ON : WMT_OFF;
    }
    open = true;
    // Comes after the loop because Delivers looks at both the selection and the decoder of each
    // stream.
    UpdateDiscard();
    return S_OK;
}

// Hands the video decoder over to a parallel one and keeps s.video and s.decoder in step through
// each outcome: both describe the same decoder, or both are null.
void SyncReader::OfferParallelDecoding(Stream& s, const AVStream* st) {
    if (!ReaderParallelVideoDecoder::Suits(*s.video)) return;
    std::unique_ptr<ReaderVideoDecoder> serial(s.video);
    // serial has just taken ownership of the same object, so the old owner must let go without
    // deleting it; otherwise it would be destroyed twice.
    s.decoder.release();
    std::unique_ptr<ReaderParallelVideoDecoder> parallel(new (std::nothrow)
                                                             ReaderParallelVideoDecoder(std::move(serial), st));
    if (parallel && parallel->Ready()) {
        s.video = parallel->Settings();
        s.decoder = std::move(parallel);
    } else if (parallel) {
        // Without the means to run in parallel, its own decoder serves alone.
        s.decoder = parallel->TakeSettings();
        s.video = static_cast<ReaderVideoDecoder*>(s.decoder.get());
    } else {
        // The allocation failed, so no constructor ran and serial still owns the decoder, which is
        // destroyed on return. The pointer has to go with it, and the stream then has no decoded
        // output.
        s.video = nullptr;
    }
}

HRESULT SyncReader::Close() {
    if (!open) return NS_E_INVALID_REQUEST;
    Reset();
    return S_OK;
}

// Looks up by the ASF stream number that callers use, whereas ByIndex takes FFmpeg's index from a
// packet. The pointers stay valid until Reset, since streams does not grow after FinishOpen.
SyncReader::Stream* SyncReader::Find(WORD number) {
    for (Stream& s : streams)
        if (s.header.number == number) return &s;
    return nullptr;
}

SyncReader::Stream* SyncReader::ByIndex(int avIndex) {
    for (Stream& s : streams)
        if (s.header.index == avIndex) return &s;
    return nullptr;
}

// A selected audio or video stream without a decoder delivers only when read compressed. Otherwise
// it counts as absent, so that the merge does not wait for it and it does not keep GetNextSample
// from finishing.
bool SyncReader::Delivers(const Stream& s) {
    return s.Selected() && (s.compressed || !s.header.HasOutput() || s.decoder);
}

void SyncReader::UpdateDiscard() {
    AVFormatContext* format = source.Format();
    if (!format) return;
    // Everything is switched off first, which also covers FFmpeg streams that have no entry in
    // streams. The demuxer can then drop their packets instead of returning them.
    for (unsigned i = 0; i < format->nb_streams; ++i) format->streams[i]->discard = AVDISCARD_ALL;
    for (const Stream& s : streams)
        if (Delivers(s)) format->streams[s.header.index]->discard = AVDISCARD_DEFAULT;
}

// Falls back to the decoding time when a packet has no presentation time. With neither, the result
// is AV_NOPTS_VALUE, which callers must test before calculating with it.
int64_t SyncReader::PacketTime(const AVPacket* p) const {
    int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return StreamTime(ts, p->stream_index);
}

// With a time base of 1/1000, for example, a ts of 40 becomes 400000, which is 40 ms. The value
// must be a real time, as AV_NOPTS_VALUE would be scaled like a number.
int64_t SyncReader::StreamTime(int64_t ts, int avIndex) const {
    return av_rescale_q(ts, source.Format()->streams[avIndex]->time_base, AVRational{1, kSecond});
}

// Resetting the decoder along with the queues keeps frames of earlier packets from surfacing
// later. The next sample queued is marked as a discontinuity.
void SyncReader::ForgetBuffered(Stream& s) {
    s.queue.clear();
    s.pending.clear();
    s.keyRun.clear();
    if (s.decoder) s.decoder->Reset();
    s.discontinuity = true;
}

HRESULT SyncReader::SetStreamsSelected(WORD cStreamCount, WORD* pwStreamNumbers, WMT_STREAM_SELECTION* pSelections) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (cStreamCount == 0) return E_INVALIDARG;
    if (!pwStreamNumbers || !pSelections) return E_POINTER;
    // All entries are checked before the second loop changes anything, so a bad number or
    // selection in the middle of the list leaves every stream as it was.
    for (WORD i = 0; i < cStreamCount; ++i) {
        if (!Find(pwStreamNumbers[i])) return NS_E_INVALID_STREAM;
        if (pSelections[i] != WMT_OFF && pSelections[i] != WMT_CLEANPOINT_ONLY && pSelections[i] != WMT_ON)
            return E_INVALIDARG;
    }
    for (WORD i = 0; i < cStreamCount; ++i) {
        Stream& s = *Find(pwStreamNumbers[i]);
        bool was = s.Selected();
        s.selection = pSelections[i];
        // Only a change between off and on drops what is buffered. Going from WMT_ON to
        // WMT_CLEANPOINT_ONLY or back keeps the queued samples and affects those that arrive
        // later.
        if (was != s.Selected()) {
            ForgetBuffered(s);
            // After the end of the data no packet will come for a stream switched on now, so it
            // has ended at once and GetNextSample does not wait for it.
            s.ended = endOfData;
            // Switched on in the middle of the file: video can only start at a key frame.
            s.needKey = s.Selected() && s.header.IsVideo() && watermark != INT64_MIN;
        }
    }
    UpdateDiscard();
    return S_OK;
}

HRESULT SyncReader::GetStreamSelected(WORD wStreamNum, WMT_STREAM_SELECTION* pSelection) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!pSelection) return E_POINTER;
    Stream* s = Find(wStreamNum);
    if (!s) return NS_E_INVALID_STREAM;
    *pSelection = s->selection;
    return S_OK;
}

HRESULT SyncReader::SetReadStreamSamples(WORD wStreamNum, BOOL fCompressed) {
    if (!open) return NS_E_INVALID_REQUEST;
    Stream* s = Find(wStreamNum);
    if (!s) return NS_E_INVALID_STREAM;
    bool compressed = fCompressed != FALSE;
    if (compressed != s->compressed) {
        s->compressed = compressed;
        // What is queued is of the other kind, decoded or stored, and must not be mixed with what
        // follows.
        ForgetBuffered(*s);
        s->needKey = s->header.IsVideo() && watermark != INT64_MIN;
        UpdateDiscard();
    }
    return S_OK;
}

HRESULT SyncReader::GetReadStreamSamples(WORD wStreamNum, BOOL* pfCompressed) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!pfCompressed) return E_POINTER;
    Stream* s = Find(wStreamNum);
    if (!s) return NS_E_INVALID_STREAM;
    *pfCompressed = s->compressed ? TRUE : FALSE;
    return S_OK;
}

HRESULT SyncReader::GetOutputCount(DWORD* pcOutputs) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!pcOutputs) return E_POINTER;
    *pcOutputs = DWORD(streams.size());
    return S_OK;
}

HRESULT SyncReader::GetOutputNumberForStream(WORD wStreamNum, DWORD* pdwOutputNum) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!pdwOutputNum) return E_POINTER;
    Stream* s = Find(wStreamNum);
    if (!s) return NS_E_INVALID_STREAM;
    if (!s->header.HasOutput()) return E_INVALIDARG;
    *pdwOutputNum = DWORD(s - streams.data());
    return S_OK;
}

HRESULT SyncReader::GetStreamNumberForOutput(DWORD dwOutputNum, WORD* pwStreamNum) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!pwStreamNum) return E_POINTER;
    if (dwOutputNum >= streams.size() || !streams[dwOutputNum].header.HasOutput()) return E_INVALIDARG;
    *pwStreamNum = streams[dwOutputNum].header.number;
    return S_OK;
}

// Accepts a type only if it matches what the reader already produces. For video the one thing that
// can change is the order of the chroma planes; for audio nothing is stored.
HRESULT SyncReader::SetOutputProps(DWORD dwOutputNum, IWMMediaProps* pOutput) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!pOutput) return E_POINTER;
    if (dwOutputNum >= streams.size() || !streams[dwOutputNum].header.HasOutput()) return E_INVALIDARG;
    Stream& s = streams[dwOutputNum];
    DWORD size = 0;
    // The first call only asks for the size. The second fills the buffer, which holds the
    // structure and its format block together, so type and pbFormat must not be used after bytes
    // is gone.
    HRESULT hr = pOutput->GetMediaType(nullptr, &size);
    if (FAILED(hr)) return hr;
    if (size < sizeof(WM_MEDIA_TYPE)) return E_INVALIDARG;
    std::vector<BYTE> bytes(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
    hr = pOutput->GetMediaType(type, &size);
    if (FAILED(hr)) return hr;
    if (type->majortype != s.header.majorType) return NS_E_INVALID_OUTPUT_FORMAT;
    // The format block is optional: without one, the subtype alone decides.
    const bool block = type->pbFormat && type->cbFormat > 0;

    if (s.header.IsVideo()) {
        ReaderPictureLayout layout;
        if (type->subtype == WMMEDIASUBTYPE_YV12)
            layout = ReaderPictureLayout::YV12;
        else if (type->subtype == WMMEDIASUBTYPE_IYUV || type->subtype == WMMEDIASUBTYPE_I420)
            layout = ReaderPictureLayout::IYUV;
        else
            return NS_E_INVALID_OUTPUT_FORMAT;
        // Pictures come at the stream's own size; nothing here scales them.
        if (PackedPictureSize(s.header.width, s.header.height) == 0) return NS_E_INVALID_OUTPUT_FORMAT;
        if (block && type->formattype == WMFORMAT_VideoInfo && type->cbFormat >= sizeof(WMVIDEOINFOHEADER)) {
            WMVIDEOINFOHEADER info;
            std::memcpy(&info, type->pbFormat, sizeof(info));
            // A negative height marks a top-down picture, so -480 compares as 480. Widening before
            // the sign change keeps the lowest 32-bit value from overflowing.
            int64_t h = info.bmiHeader.biHeight < 0 ? -int64_t(info.bmiHeader.biHeight) : info.bmiHeader.biHeight;
            if (info.bmiHeader.biWidth != s.header.width || h != s.header.height) return NS_E_INVALID_OUTPUT_FORMAT;
        }
        // Checked after the format, so that an unsuitable type is reported as such even when no
        // decoder exists.
        if (!s.video) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
        s.video->SetLayout(layout);
        return S_OK;
    }

    if (type->subtype != WMMEDIASUBTYPE_PCM) return NS_E_INVALID_OUTPUT_FORMAT;
    if (block && type->formattype == WMFORMAT_WaveFormatEx && type->cbFormat >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX wave;
        std::memcpy(&wave, type->pbFormat, sizeof(wave));
        if (wave.wFormatTag != 1 || wave.wBitsPerSample != 16 ||
            wave.nChannels != ReaderAudioDecoder::OutputChannels(s.header.channels) ||
            int64_t(wave.nSamplesPerSec) != ReaderAudioDecoder::OutputRate(s.header.sampleRate))
            return NS_E_INVALID_OUTPUT_FORMAT;
    }
    if (!s.decoder) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    return S_OK;
}

// Filters decoded samples by range and selection, then queues them. Pending times are dropped even
// for samples that are left out, so the merge sees the decoder's progress: with 0, 40 and 80
// pending, a sample at 40 leaves only 80.
void SyncReader::Accept(Stream& s, std::deque<ReaderSample>& produced) {
    for (ReaderSample& sample : produced) {
        // The decoder has given everything up to this time.
        s.pending.erase(s.pending.begin(), s.pending.upper_bound(sample.time));
        // Frames before the start still had to be decoded, since later ones may refer to them;
        // they are dropped only here.
        if (s.ended || sample.time < rangeStart) continue;
        if (rangeEnd && sample.time >= rangeEnd) {
            // Presentation order: nothing later of this stream is in the range.
            s.ended = true;
            s.pending.clear();
            continue;
        }
        if (s.selection == WMT_CLEANPOINT_ONLY && !(sample.flags & WM_SF_CLEANPOINT)) continue;
        // Marked on the first sample that really enters the queue, so that a sample left out above
        // does not use up the flag.
        if (s.discontinuity) {
            sample.flags |= WM_SF_DISCONTINUITY;
            s.discontinuity = false;
        }
        s.queue.push_back(std::move(sample));
    }
    produced.clear();
}

HRESULT SyncReader::Route(AVPacket* p) {
    Stream* s = ByIndex(p->stream_index);
    if (!s || !Delivers(*s) || s->ended) return S_OK;
    int64_t time = PacketTime(p);
    if (time != AV_NOPTS_VALUE) {
        // A packet ahead of the watermark gives a negative difference and leaves lateness alone.
        // With the watermark at 5 s, a packet at 4.6 s raises it to at least 0.4 s, while one 20 s
        // behind counts as 10 s.
        if (watermark != INT64_MIN) lateness = std::max(lateness, std::min(watermark - time, kMaxLateness));
        watermark = std::max(watermark, time);
    }
    const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    // The watermark has already moved on, so packets skipped while waiting for a key frame still
    // let the other streams' samples go out.
    if (s->needKey) {
        if (!key) return S_OK;
        s->needKey = false;
    }
    if (s->compressed || !s->header.HasOutput()) return QueueStored(*s, p, time, key);

    // Inserted before decoding, because Accept may remove this very time if the decoder returns
    // the frame in the same call.
    if (time != AV_NOPTS_VALUE) s->pending.insert(time);
    std::deque<ReaderSample> produced;
    HRESULT hr = s->decoder->Decode(p, produced);
    // Samples are accepted before the result is looked at, so those produced ahead of a failure
    // are kept.
    Accept(*s, produced);
    return hr;
}

// Queues a packet's payload undecoded, in stored order. A packet without a time takes the latest
// packet time read, or 0 if there is none.
HRESULT SyncReader::QueueStored(Stream& s, const AVPacket* p, int64_t time, bool key) {
    if (time == AV_NOPTS_VALUE) time = watermark == INT64_MIN ? 0 : watermark;
    const int64_t dts = p->dts != AV_NOPTS_VALUE ? StreamTime(p->dts, p->stream_index) : time;
    // The decoding time ends the stream because it rises in stored order, while presentation times
    // may jump back. With an end of 100 ms, a packet shown at 120 and decoded at 60 is merely
    // skipped below, a following one shown and decoded at 80 is kept, and one decoded at 100 ends
    // the stream.
    if (rangeEnd && dts >= rangeEnd) {
        s.ended = true;
        s.keyRun.clear();
        return S_OK;
    }
    if (rangeEnd && time >= rangeEnd) return S_OK;
    if (s.selection == WMT_CLEANPOINT_ONLY && !key) return S_OK;
    MediaBuffer* buffer = MediaBuffer::Create(DWORD(p->size));
    if (!buffer) return E_OUTOFMEMORY;
    if (p->size > 0) std::memcpy(buffer->Data(), p->data, size_t(p->size));
    const int64_t duration = p->duration > 0 ? StreamTime(p->duration, p->stream_index) : 0;
    ReaderSample sample(buffer, time, duration, key ? WM_SF_CLEANPOINT : 0);
    if (time < rangeStart) {
        // Video before the start is held from the latest key frame on. With key frames at 0 s and
        // 4 s and a start of 5 s, the run begins again at 4 s. Packets ahead of the first key
        // frame are dropped, as are other streams' packets before the start.
        if (s.header.IsVideo()) {
            if (key) s.keyRun.clear();
            if (key || !s.keyRun.empty()) s.keyRun.push_back(std::move(sample));
        }
        return S_OK;
    }
    // The held run goes out ahead of the first sample in the range, keeping its own times from
    // before the start, so that the caller's decoder has the frames it depends on.
    std::deque<ReaderSample> ready;
    for (ReaderSample& k : s.keyRun) ready.push_back(std::move(k));
    s.keyRun.clear();
    ready.push_back(std::move(sample));
    // Not decoded, so no decoder holds anything back; the start does not cut it.
    for (ReaderSample& r : ready) {
        if (s.discontinuity) {
            r.flags |= WM_SF_DISCONTINUITY;
            s.discontinuity = false;
        }
        s.queue.push_back(std::move(r));
    }
    return S_OK;
}

void SyncReader::EndOfData() {
    endOfData = true;
    for (Stream& s : streams) {
        if (Delivers(s) && !s.ended && !s.compressed && s.decoder) {
            std::deque<ReaderSample> produced;
            // Drain what the decoder still holds, so that no frame is lost.
            s.decoder->Decode(nullptr, produced);
            Accept(s, produced);
        }
        // Set only after draining, because Accept drops the samples of a stream that has ended.
        // Streams that deliver nothing are marked as well.
        s.ended = true;
        s.pending.clear();
        s.keyRun.clear();
    }
}

HRESULT SyncReader::Advance(bool mayWait) {
    if (endOfData) return S_OK;
    if (!sourceEnded) {
        int err = source.ReadPacket(packet);
        // Nothing was read this time, but the data has not ended either; the caller's loop simply
        // tries again.
        if (err == AVERROR(EAGAIN)) return S_OK;
        Stream* decoding = err >= 0 ? DecodingStream(packet) : nullptr;
        // If no packet can be allocated to hold it, the packet goes to Route all the same and the
        // decoder may wait inside Decode.
        AVPacket* held = decoding && decoding->decoder->WouldWait(*packet) ? av_packet_alloc() : nullptr;
        if (held) {
            // Reading on would only wait for room: the packet waits instead.
            av_packet_move_ref(held, packet);
            // Put back before waiting, so that the packet keeps its place ahead of the unread ones
            // whatever AwaitRoom returns.
            source.PutFirst(held);
            // Tells ReadAhead to stop; going on would only fetch the same packet again.
            if (!mayWait) return S_FALSE;
            std::deque<ReaderSample> produced;
            HRESULT hr = decoding->decoder->AwaitRoom(*held, produced);
            Accept(*decoding, produced);
            return hr;
        }
        if (err >= 0) {
            HRESULT hr = Route(packet);
            av_packet_unref(packet);
            return hr;
        }
        // The end of the data, or data that cannot be read on: everything
        // complete so far is delivered.
        sourceEnded = true;
        // The failure is remembered rather than returned, so that the decoders can first finish
        // what they hold.
        sourceFailed = source.TakeReadFailure();
        for (Stream& s : streams) {
            if (!Delivers(s) || s.ended || s.compressed || !s.decoder) continue;
            std::deque<ReaderSample> produced;
            HRESULT hr = s.decoder->EndOfInput(produced);
            Accept(s, produced);
            if (FAILED(hr)) return hr;
        }
    }
    // ReadAhead stops here, since draining would hold up the sample already picked. The next
    // waiting call finds sourceEnded set and comes straight to the drain.
    if (!mayWait) return S_OK;
    EndOfData();
    // A read failure is reported once. Later calls find endOfData set and go on with the samples
    // still queued.
    return sourceFailed ? NS_E_FILE_READ : S_OK;
}

// Applies the same tests as Route and must be kept in step with it, so that a packet Route would
// drop or store undecoded is not held back for a decoder's sake.
SyncReader::Stream* SyncReader::DecodingStream(const AVPacket* p) {
    Stream* s = ByIndex(p->stream_index);
    if (!s || !Delivers(*s) || s->ended || s->compressed || !s->header.HasOutput() || !s->decoder) return nullptr;
    if (s->needKey && !(p->flags & AV_PKT_FLAG_KEY)) return nullptr;
    return s;
}

void SyncReader::ReadAhead(int64_t delivered) {
    // The comparison keeps the sum from overflowing for times near INT64_MAX. A sample at 2 s
    // gives a horizon of 32 s.
    const int64_t horizon = delivered < INT64_MAX - kReadAheadSpan ? delivered + kReadAheadSpan : INT64_MAX;
    for (int n = 0; n < kReadAheadPackets && SUCCEEDED(deferredFailure) && !sourceEnded &&
                    (watermark == INT64_MIN || watermark < horizon);
         ++n) {
        // Asked again before each packet, because the one just read may have filled the last
        // decoder that wanted input.
        bool wanted = false;
        for (const Stream& s : streams)
            if (Delivers(s) && !s.ended && !s.compressed && s.decoder && s.decoder->WantsInput(s.queue.size()))
                wanted = true;
        if (!wanted) return;
        const HRESULT hr = Advance(false);
        if (hr == S_FALSE) return;
        deferredFailure = FAILED(hr) ? hr : S_OK;
    }
}

// Decides whether pick's first sample can go out before any other stream's. pick must have a
// queued sample and be the earliest of the queue fronts, which is why streams with something
// queued need no check here.
bool SyncReader::SafeToDeliver(const Stream& pick) const {
    if (endOfData) return true;
    const int64_t t = pick.queue.front().time;
    // One second of slack plus the worst lateness seen. With a lateness of 0.4 s, a sample at 5 s
    // waits until the watermark reaches 6.4 s, unless the other streams have ended or have samples
    // queued.
    const int64_t margin = kSecond + lateness;
    for (const Stream& s : streams) {
        if (&s == &pick || !Delivers(s) || s.ended || !s.queue.empty()) continue;
        // Another stream may still bring something earlier: from its decoder, or
        // from packets not read yet. At the same time the stream listed first
        // goes first, whether or not its decoder has given the sample yet.
        if (!s.pending.empty() && (*s.pending.begin() < t || (*s.pending.begin() == t && &s < &pick))) return false;
        if (watermark == INT64_MIN || watermark - margin < t) return false;
    }
    return true;
}

HRESULT SyncReader::GetNextSample(WORD wStreamNum, INSSBuffer** ppSample, QWORD* pcnsSampleTime, QWORD* pcnsDuration,
                                  DWORD* pdwFlags, DWORD* pdwOutputNum, WORD* pwStreamNum) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (!ppSample) return E_POINTER;
    *ppSample = nullptr;
    Stream* only = nullptr;
    if (wStreamNum != 0) {
        only = Find(wStreamNum);
        if (!only) return NS_E_INVALID_STREAM;
        if (!only->Selected()) return NS_E_INVALID_REQUEST;
    }
    // Each pass delivers a sample, reports the end or a failure, or reads on and looks again. A
    // request for one stream skips the merge check, so the other streams' samples pile up in their
    // queues meanwhile.
    for (;;) {
        Stream* pick = nullptr;
        if (only) {
            if (!only->queue.empty()) pick = only;
        } else {
            // The strict comparison gives equal times to the stream listed first, the same rule
            // SafeToDeliver applies to pending times.
            for (Stream& s : streams)
                if (s.Selected() && !s.queue.empty() && (!pick || s.queue.front().time < pick->queue.front().time))
                    pick = &s;
        }
        if (pick && (only || SafeToDeliver(*pick))) {
            // Taken out before ReadAhead runs, so that the queue length offered to WantsInput no
            // longer counts it. pick stays valid, as reading adds to queues but not to streams.
            ReaderSample sample = std::move(pick->queue.front());
            pick->queue.pop_front();
            ReadAhead(sample.time);
            // The caller's type is unsigned, so a negative time or duration becomes 0 instead of a
            // huge number.
            if (pcnsSampleTime) *pcnsSampleTime = QWORD(std::max<int64_t>(sample.time, 0));
            if (pcnsDuration) *pcnsDuration = QWORD(std::max<int64_t>(sample.duration, 0));
            if (pdwFlags) *pdwFlags = sample.flags;
            if (pdwOutputNum) *pdwOutputNum = DWORD(pick - streams.data());
            if (pwStreamNum) *pwStreamNum = pick->header.number;
            *ppSample = sample.Take();
            return S_OK;
        }
        bool finished = true;
        if (only) {
            finished = only->ended || !Delivers(*only);
        } else {
            for (const Stream& s : streams)
                if (Delivers(s) && !s.ended) finished = false;
        }
        if (finished && !pick) return NS_E_NO_MORE_SAMPLES;
        // A failure met while reading ahead comes out only now, when no sample is ready to go.
        // Clearing it as it is taken reports it once and lets the next call read on.
        HRESULT hr = std::exchange(deferredFailure, S_OK);
        if (SUCCEEDED(hr)) hr = Advance();
        if (FAILED(hr)) return hr;
    }
}
