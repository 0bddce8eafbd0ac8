// Stream selection, sample delivery and closing of the reader object.
#include <climits>
#include <cstdio>

#include "custom_read_stream.h"
#include "custom_reader.h"

HRESULT CCustomReader::SetReadOptions(DWORD start, DWORD end, BOOL compressed, BOOL audioOn, BOOL videoOn,
                                      BOOL byFrame) {
    // An end of 0 passes with whatever start, because it means the end of the file; start 5000
    // with end 5000 is refused. The check precedes the assignments, so a refused call leaves the
    // earlier options whole.
    if (end != 0 && end <= start) return E_INVALIDARG;
    rangeStart = start;
    rangeEnd = end;
    readCompressed = compressed;
    audioSelected = audioOn;
    videoSelected = videoOn;
    rangeByFrame = byFrame;
    return S_OK;
}

// Applies the stored options in two steps, first on or off and compressed or decoded for each
// stream, then the read window. A failure returns at once and does not undo the calls already
// made.
HRESULT CCustomReader::SelectStreams() {
    if (!reader) return E_UNEXPECTED;
    struct Choice {
        WORD streamNumber;
        BOOL selected;
    };
    const Choice choices[] = {{audioStreamNumber, audioSelected}, {videoStreamNumber, videoSelected}};
    for (const Choice& choice : choices) {
        if (choice.streamNumber == 0) continue;
        // The runtime takes arrays through non-const pointers, so the number is copied out of the
        // const table and passed as an array of one.
        WORD number = choice.streamNumber;
        WMT_STREAM_SELECTION selection = choice.selected ? WMT_ON : WMT_OFF;
        HRESULT hr = reader->SetStreamsSelected(1, &number, &selection);
        if (FAILED(hr)) {
            printf("SetStreamsSelected (hr=0x%08x).\n", unsigned(hr));
            return hr;
        }
        hr = reader->SetReadStreamSamples(number, readCompressed);
        if (FAILED(hr)) {
            printf("SetReadStreamSamples (hr=0x%08x).\n", unsigned(hr));
            return hr;
        }
    }

    if (videoStreamNumber != 0 && rangeByFrame) {
        // The runtime wants a count, not an end: frames 100 to 250 give 150, and 0 reads to the
        // end of the file.
        LONGLONG frames = rangeEnd != 0 ? LONGLONG(rangeEnd - rangeStart) : 0;
        HRESULT hr = reader->SetRangeByFrame(videoStreamNumber, rangeStart, frames);
        if (FAILED(hr)) printf("SetRangeByFrame (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    // Milliseconds to 100-ns units.
    const QWORD start = rangeStart * 10000;
    // A window of 2000 to 5000 ms gives start 20,000,000 and duration 30,000,000. The unsigned
    // subtraction cannot wrap for values that SetReadOptions accepted.
    const LONGLONG duration = rangeEnd != 0 ? LONGLONG((rangeEnd - rangeStart) * 10000) : 0;
    HRESULT hr = reader->SetRange(start, duration);
    if (FAILED(hr)) printf("SetRange (hr=0x%08x).\n", unsigned(hr));
    return hr;
}

HRESULT CCustomReader::FollowHostDiscard(const host::AVFormatContext* s) {
    if (!reader || !s) return E_UNEXPECTED;
    // Falls back to the current choice when there is no such stream or no host stream for it, so a
    // missing stream never counts as a change. Discard levels below AVDISCARD_ALL keep the stream
    // on.
    auto taken = [&](WORD streamNumber, BOOL current) -> BOOL {
        if (streamNumber == 0) return current;
        const int index = GetStreamIndex(streamNumber);
        if (index < 0 || unsigned(index) >= s->nb_streams || !s->streams[index]) return current;
        return s->streams[index]->discard >= host::AVDISCARD_ALL ? FALSE : TRUE;
    };
    const BOOL audioOn = taken(audioStreamNumber, audioSelected);
    const BOOL videoOn = taken(videoStreamNumber, videoSelected);
    if (audioOn == audioSelected && videoOn == videoSelected) return S_FALSE;
    // The stored choices stay untouched here, so the next call finds the same difference again and
    // applies it once NotePositioned has cleared the flag.
    if (readSincePositioned) return S_FALSE;
    HRESULT hr = SetReadOptions(DWORD(rangeStart), DWORD(rangeEnd), readCompressed, audioOn, videoOn, rangeByFrame);
    if (SUCCEEDED(hr)) hr = SelectStreams();
    // SelectStreams has just set the range back to the read window, so the seek position has to be
    // set again after it. A seek to 3 s is kept as 30,000,000.
    if (SUCCEEDED(hr) && seekPositioned) {
        hr = reader->SetRange(seekStart, 0);
        if (FAILED(hr)) printf("SetRange (hr=0x%08x).\n", unsigned(hr));
    }
    return hr;
}

void CCustomReader::NotePositioned(QWORD start) {
    seekPositioned = true;
    seekStart = start;
    readSincePositioned = false;
}

// Copies the sample into memory the host allocates for the packet, and releases the sample on
// every path. The packet is emptied first, so a failed read leaves no stale data in it.
HRESULT CCustomReader::ReadPacket(host::AVPacket* pkt) {
    pkt->data = nullptr;
    pkt->size = 0;
    if (!reader) return E_UNEXPECTED;

    for (;;) {
        INSSBuffer* sample = nullptr;
        QWORD time = 0;
        QWORD duration = 0;
        DWORD flags = 0;
        DWORD output = 0;
        WORD streamNumber = 0;
        HRESULT hr = reader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &streamNumber);
        if (FAILED(hr)) return hr;  // NS_E_NO_MORE_SAMPLES at the end
        if (!sample) return E_UNEXPECTED;

        // Samples of streams without a host stream (script, text, or numbers
        // no ASF stream can have) are not the host's: read the next one.
        const int index = GetStreamIndex(streamNumber);
        if (index < 0) {
            sample->Release();
            continue;
        }

        BYTE* bytes = nullptr;
        DWORD length = 0;
        hr = sample->GetBufferAndLength(&bytes, &length);
        if (FAILED(hr)) {
            sample->Release();
            return hr;
        }
        // The packet size is an int, so the limit is tested before the cast. A sample of length 0
        // is still delivered, and may then have null data.
        if (length > DWORD(INT_MAX) || host::av_new_packet(pkt, int(length)) < 0 || (length && !pkt->data)) {
            sample->Release();
            pkt->data = nullptr;
            pkt->size = 0;
            return E_OUTOFMEMORY;
        }
        // The bytes belong to the sample, so they are copied before its release.
        if (length) std::memcpy(pkt->data, bytes, length);
        pkt->size = int(length);
        pkt->stream_index = index;
        sample->Release();

        // From 100-ns units to microseconds: a time of 400,000 becomes 40,000, which is 40 ms.
        pkt->pts = int64_t(time / 10);
        pkt->duration = int(uint32_t(duration / 10));
        readSincePositioned = true;
        return S_OK;
    }
}

// The runtime reader is closed and released before the stream object. Nulling both pointers makes
// a second call a harmless S_OK.
HRESULT CCustomReader::Close() {
    HRESULT hr = S_OK;
    if (reader) {
        hr = reader->Close();
        // On failure both references stay for the destructor.
        if (FAILED(hr)) return hr;
        reader->Release();
        reader = nullptr;
    }
    if (readStream) {
        readStream->Release();
        readStream = nullptr;
    }
    return hr;
}
