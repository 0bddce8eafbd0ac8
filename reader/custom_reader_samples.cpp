// Stream selection, sample delivery and closing of the reader object.
#include <climits>
#include <cstdio>

#include "custom_read_stream.h"
#include "custom_reader.h"

// Nothing reaches the runtime here. The range check stands before the first assignment, so a
// refusal leaves the earlier options whole. It also keeps rangeEnd - rangeStart in ApplyWindow
// from wrapping below zero: start 500 with end 500 is refused, while end 0 passes with any start.
HRESULT CCustomReader::SetReadOptions(DWORD start, DWORD end, BOOL compressed, BOOL audioOn, BOOL videoOn,
                                      BOOL byFrame) {
    if (end != 0 && end <= start) return E_INVALIDARG;
    rangeStart = start;
    rangeEnd = end;
    readCompressed = compressed;
    audioSelected = audioOn;
    videoSelected = videoOn;
    rangeByFrame = byFrame;
    return S_OK;
}

// ApplySelection undoes its own failures, so only a refused window needs the restore here. The
// flags are saved first because ApplySelection overwrites them as the runtime accepts each switch.
HRESULT CCustomReader::SelectStreams() {
    if (!reader) return E_UNEXPECTED;
    const BOOL audioWas = audioApplied, videoWas = videoApplied;
    HRESULT hr = ApplySelection();
    if (FAILED(hr)) return hr;
    hr = ApplyWindow();
    if (FAILED(hr)) RestoreSelection(audioWas, videoWas);
    return hr;
}

HRESULT CCustomReader::ApplySelection() {
    struct Choice {
        WORD streamNumber;
        BOOL selected;
        BOOL* applied;
    };
    // Taken before the loop, since a refusal at the video stream must also undo the audio switch
    // already accepted.
    const BOOL audioWas = audioApplied, videoWas = videoApplied;
    const Choice choices[] = {{audioStreamNumber, audioSelected, &audioApplied},
                              {videoStreamNumber, videoSelected, &videoApplied}};
    for (const Choice& choice : choices) {
        if (choice.streamNumber == 0) continue;
        WORD number = choice.streamNumber;
        WMT_STREAM_SELECTION selection = choice.selected ? WMT_ON : WMT_OFF;
        HRESULT hr = reader->SetStreamsSelected(1, &number, &selection);
        if (FAILED(hr)) {
            printf("SetStreamsSelected (hr=0x%08x).\n", unsigned(hr));
            RestoreSelection(audioWas, videoWas);
            return hr;
        }
        *choice.applied = choice.selected;
        // The applied flag is set before this call, so that RestoreSelection sees the switch as
        // made and reverses it when the sample form is refused.
        hr = reader->SetReadStreamSamples(number, readCompressed);
        if (FAILED(hr)) {
            printf("SetReadStreamSamples (hr=0x%08x).\n", unsigned(hr));
            RestoreSelection(audioWas, videoWas);
            return hr;
        }
    }
    return S_OK;
}

// Compares with the applied flags and calls the runtime only for a stream that differs. A refused
// switch leaves its flag alone, so the flags keep telling what the runtime really has. The caller
// returns the first failure, not one met here.
void CCustomReader::RestoreSelection(BOOL audioOn, BOOL videoOn) {
    struct Choice {
        WORD streamNumber;
        BOOL selected;
        BOOL* applied;
    };
    const Choice choices[] = {{audioStreamNumber, audioOn, &audioApplied}, {videoStreamNumber, videoOn, &videoApplied}};
    for (const Choice& choice : choices) {
        if (choice.streamNumber == 0 || *choice.applied == choice.selected) continue;
        WORD number = choice.streamNumber;
        WMT_STREAM_SELECTION selection = choice.selected ? WMT_ON : WMT_OFF;
        if (SUCCEEDED(reader->SetStreamsSelected(1, &number, &selection))) *choice.applied = choice.selected;
    }
}

HRESULT CCustomReader::ApplyWindow() {
    if (videoStreamNumber != 0 && rangeByFrame) {
        // The runtime takes a length, not an end: frames 100 to 250 give 150, and 0 asks for the
        // rest of the file.
        LONGLONG frames = rangeEnd != 0 ? LONGLONG(rangeEnd - rangeStart) : 0;
        HRESULT hr = reader->SetRangeByFrame(videoStreamNumber, rangeStart, frames);
        if (FAILED(hr)) printf("SetRangeByFrame (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    // Milliseconds to 100-ns units.
    const QWORD start = rangeStart * 10000;
    // A window from 2000 to 5000 ms gives a start of 20,000,000 and a duration of 30,000,000.
    const LONGLONG duration = rangeEnd != 0 ? LONGLONG((rangeEnd - rangeStart) * 10000) : 0;
    HRESULT hr = reader->SetRange(start, duration);
    if (FAILED(hr)) printf("SetRange (hr=0x%08x).\n", unsigned(hr));
    return hr;
}

// Compares the host's wishes with the options rather than the applied flags. xwmv_read_packet
// calls it before each read, so the usual case must end at S_FALSE without touching the runtime.
HRESULT CCustomReader::FollowHostDiscard(const host::AVFormatContext* s) {
    if (!reader || !s) return E_UNEXPECTED;
    // A stream that has no usable host stream keeps its current choice, so it never counts as a
    // change.
    auto taken = [&](WORD streamNumber, BOOL current) -> BOOL {
        if (streamNumber == 0) return current;
        const int index = GetStreamIndex(streamNumber);
        if (index < 0 || unsigned(index) >= s->nb_streams || !s->streams[index]) return current;
        return s->streams[index]->discard >= host::AVDISCARD_ALL ? FALSE : TRUE;
    };
    const BOOL audioOn = taken(audioStreamNumber, audioSelected);
    const BOOL videoOn = taken(videoStreamNumber, videoSelected);
    if (audioOn == audioSelected && videoOn == videoSelected) return S_FALSE;
    if (readSincePositioned) return TakeBackWhileReading(audioOn, videoOn);

    const BOOL audioWas = audioSelected, videoWas = videoSelected;
    // The stored window goes back in as it was; only the two stream choices differ.
    HRESULT hr = SetReadOptions(DWORD(rangeStart), DWORD(rangeEnd), readCompressed, audioOn, videoOn, rangeByFrame);
    if (SUCCEEDED(hr)) hr = ApplySelection();
    if (SUCCEEDED(hr)) {
        // Where the runtime stands now: where the host's seek put it, or the window.
        if (seekPositioned) {
            // Applying the window here would lose the host's seek: after a seek to 3 s, seekStart
            // is 30,000,000 and reading must still begin there.
            hr = reader->SetRange(seekStart, 0);
            if (FAILED(hr)) printf("SetRange (hr=0x%08x).\n", unsigned(hr));
        } else {
            hr = ApplyWindow();
        }
        if (FAILED(hr)) RestoreSelection(audioWas, videoWas);
    }
    // The options must go back too. Otherwise the next call would find them equal to the host's
    // wishes and take the refused change as done.
    if (FAILED(hr)) {
        audioSelected = audioWas;
        videoSelected = videoWas;
    }
    return hr;
}

HRESULT CCustomReader::TakeBackWhileReading(BOOL audioOn, BOOL videoOn) {
    // A discard waits for the next seek: the host only drops what comes meanwhile.
    const BOOL audioWas = audioSelected, videoWas = videoSelected;
    // The OR lets a stream only be switched on here. If the host drops audio and takes video back,
    // both end up on; audioSelected stays set, so the discard still shows as a difference once
    // NotePositioned has cleared readSincePositioned.
    const BOOL audioNow = audioWas || audioOn, videoNow = videoWas || videoOn;
    if (audioNow == audioWas && videoNow == videoWas) return S_FALSE;
    audioSelected = audioNow;
    videoSelected = videoNow;
    HRESULT hr = ApplySelection();
    if (SUCCEEDED(hr)) {
        // The stream taken back starts with its first sample at or after the
        // last one handed out; the others come again from there too.
        hr = reader->SetRange(lastSampleTime, 0);
        if (FAILED(hr)) {
            printf("SetRange (hr=0x%08x).\n", unsigned(hr));
            RestoreSelection(audioWas, videoWas);
        }
    }
    if (FAILED(hr)) {
        audioSelected = audioWas;
        videoSelected = videoWas;
        return hr;
    }
    // Each stream skips up to its own mark. One that gave samples through 50,000,000 resumes with
    // the first later one, while one that gave nothing since the positioning skips nothing.
    for (int number = 0; number < kStreamMapSize; ++number) {
        skipping[number] = given[number];
        skipThrough[number] = givenThrough[number];
    }
    return hr;
}

// Old marks must go, because a seek backwards makes the same times come again and a later
// take-back would skip samples the host needs. Clearing readSincePositioned lets a waiting discard
// take effect before the next read.
void CCustomReader::NotePositioned(QWORD start) {
    seekPositioned = true;
    seekStart = start;
    readSincePositioned = false;
    lastSampleTime = start;
    for (int number = 0; number < kStreamMapSize; ++number) given[number] = skipping[number] = false;
}

// The packet is emptied first, so a failure hands the host no stale data. Once a sample is
// obtained, each way out of the loop body releases it exactly once.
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
        // Given already, before a stream was taken back.
        if (skipping[streamNumber] && time <= skipThrough[streamNumber]) {
            sample->Release();
            continue;
        }
        // The first sample past the mark ends the skipping for this stream until the next
        // take-back.
        skipping[streamNumber] = false;

        BYTE* bytes = nullptr;
        DWORD length = 0;
        hr = sample->GetBufferAndLength(&bytes, &length);
        if (FAILED(hr)) {
            sample->Release();
            return hr;
        }
        // Packet sizes are int, so a length above INT_MAX is refused before the cast. An empty
        // sample may have no data pointer and still becomes a packet.
        if (length > DWORD(INT_MAX) || host::av_new_packet(pkt, int(length)) < 0 || (length && !pkt->data)) {
            sample->Release();
            pkt->data = nullptr;
            pkt->size = 0;
            return E_OUTOFMEMORY;
        }
        // Copied while the sample is still held, since the buffer belongs to it.
        if (length) std::memcpy(pkt->data, bytes, length);
        pkt->size = int(length);
        pkt->stream_index = index;
        sample->Release();

        pkt->pts = int64_t(time / 10);
        pkt->duration = int(uint32_t(duration / 10));
        readSincePositioned = true;
        // Kept in undivided 100-ns units, as it goes back to SetRange: a time of 12,345,678 is
        // stamped 1,234,567 on the packet, which would lose the last digit.
        lastSampleTime = time;
        given[streamNumber] = true;
        givenThrough[streamNumber] = time;
        return S_OK;
    }
}

// The runtime reader goes before the byte stream it reads through. Both pointers are cleared, so a
// second call does nothing and answers S_OK.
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
