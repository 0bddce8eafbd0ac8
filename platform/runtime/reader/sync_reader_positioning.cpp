// The reader's positioning: ranges by time or by frame, and the seek that
// lands before the start without passing it.
#include <algorithm>
#include <vector>

#include "reader/sync_reader.h"

namespace {

// How far before the start a seek lands, so that audio decoders are warmed up
// (their first frame after a jump overlaps with a frame they never saw).
constexpr int64_t kSeekLead = SyncReader::kSecond;
constexpr int kSeekVerifyPackets = 4096;

}  // namespace

HRESULT SyncReader::Reposition(int64_t start, int64_t end) {
    for (Stream& s : streams) {
        ForgetBuffered(s);
        s.ended = false;
        s.needKey = false;
    }
    ForgetReading();
    rangeStart = start;
    rangeEnd = end;

    // Seek on the first selected video stream (its key frames are what decoding
    // needs), else on the first selected stream.
    const Stream* ref = nullptr;
    for (const Stream& s : streams)
        if (Delivers(s) && s.header.IsVideo()) {
            ref = &s;
            break;
        }
    for (const Stream& s : streams)
        if (!ref && Delivers(s)) ref = &s;
    if (!ref) ref = &streams.front();
    const int refIndex = ref->header.index;
    const AVRational refBase = source.Format()->streams[refIndex]->time_base;

    int64_t target = start - kSeekLead;
    for (int attempt = 0;; ++attempt) {
        if (target <= 0 || attempt > 3) {
            // Time 0 is always exact: the demuxer goes to the first data packet.
            if (source.Seek(refIndex, 0) < 0) return NS_E_FILE_READ;
            return S_OK;
        }
        if (source.Seek(refIndex, av_rescale_q(target, AVRational{1, kSecond}, refBase)) < 0) {
            target = 0;
            continue;
        }
        // The demuxer's index may be coarse: check that the reference stream's first
        // packet from here is not past the start, else go further back.
        int64_t first = AV_NOPTS_VALUE;
        std::vector<AVPacket*> seen;
        for (int n = 0; n < kSeekVerifyPackets; ++n) {
            AVPacket* p = av_packet_alloc();
            if (!p) break;
            if (source.ReadPacket(p) < 0) {
                av_packet_free(&p);
                break;
            }
            seen.push_back(p);
            if (p->stream_index == refIndex) {
                first = PacketTime(p);
                break;
            }
        }
        for (AVPacket* p : seen) source.PutBack(p);
        source.TakeReadFailure();
        if (first != AV_NOPTS_VALUE && first > start) {
            target -= kSeekLead << (attempt + 1);
            continue;
        }
        return S_OK;
    }
}

HRESULT SyncReader::SetRange(QWORD cnsStartTime, LONGLONG cnsDuration) {
    if (!open) return NS_E_INVALID_REQUEST;
    if (cnsDuration < 0 || cnsStartTime > QWORD(INT64_MAX / 2) || cnsDuration > INT64_MAX / 2) return E_INVALIDARG;
    int64_t start = int64_t(cnsStartTime);
    return Reposition(start, cnsDuration ? start + cnsDuration : 0);
}

HRESULT SyncReader::FrameTimes(Stream& s, std::vector<int64_t>& times) {
    if (s.frameTimesKnown) {
        times = s.frameTimes;
        return S_OK;
    }
    AVFormatContext* format = source.Format();
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == s.header.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    std::vector<int64_t> found;
    int err = source.Seek(s.header.index, 0);
    while (err >= 0) {
        err = source.ReadPacket(packet);
        if (err < 0) break;
        if (packet->stream_index == s.header.index) {
            int64_t t = PacketTime(packet);
            if (t != AV_NOPTS_VALUE) found.push_back(t);
        }
        av_packet_unref(packet);
    }
    UpdateDiscard();
    if (source.TakeReadFailure()) return NS_E_FILE_READ;
    std::sort(found.begin(), found.end());
    s.frameTimes = found;
    s.frameTimesKnown = true;
    times.swap(found);
    return S_OK;
}

HRESULT SyncReader::SetRangeByFrame(WORD wStreamNum, QWORD qwFrameNumber, LONGLONG cFramesToRead) {
    if (!open) return NS_E_INVALID_REQUEST;
    Stream* s = Find(wStreamNum);
    if (!s || !s->header.IsVideo()) return NS_E_INVALID_STREAM;
    if (cFramesToRead < 0) return E_INVALIDARG;
    std::vector<int64_t> times;
    HRESULT hr = FrameTimes(*s, times);
    if (FAILED(hr)) return hr;
    if (qwFrameNumber >= times.size()) {
        // Past the last frame: nothing to read.
        hr = Reposition(0, 0);
        for (Stream& other : streams) other.ended = true;
        endOfData = true;
        return hr;
    }
    size_t first = size_t(qwFrameNumber);
    int64_t end = 0;
    if (cFramesToRead > 0 && QWORD(cFramesToRead) < times.size() - first) end = times[first + size_t(cFramesToRead)];
    return Reposition(times[first], end);
}
