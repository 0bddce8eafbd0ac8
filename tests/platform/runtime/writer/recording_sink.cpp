/*
 * Logs the header, data and end callbacks of a writer as a list of events that a test can inspect
 * afterwards. These three go through Record, which takes no lock, so they must not overlap.
 * AssembledFile replays the list into file bytes, which is complete only if keepBytes was true
 * throughout.
 */
#include "recording_sink.h"

#include <algorithm>
#include <cstring>

#include "common/media_buffer.h"

std::vector<BYTE> RecordingSink::AssembledFile() const {
    std::vector<BYTE> file;
    for (const Event& e : events) {
        if (e.kind == kDataUnit) file.insert(file.end(), e.bytes.begin(), e.bytes.end());
        // A later header replaces the start in place and leaves the data behind it: header 100,
        // data 50, header 100 gives 150 bytes.
        if (e.kind == kHeader) {
            if (file.size() < e.bytes.size()) file.resize(e.bytes.size());
            std::copy(e.bytes.begin(), e.bytes.end(), file.begin());
        }
    }
    return file;
}

HRESULT RecordingSink::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IWMWriterSink) {
        ++sinkQueries;
        return E_NOINTERFACE;
    }
    if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

void RecordingSink::Record(Kind kind, INSSBuffer* buffer) {
    // Pushed once per event, so callbackThreads[i] belongs to events[i].
    callbackThreads.push_back(std::this_thread::get_id());
    Event e{kind, {}};
    if (buffer) {
        BYTE* bytes = nullptr;
        DWORD length = 0;
        buffer->GetBufferAndLength(&bytes, &length);
        // Counts the full length before any trimming; headers are left out.
        if (kind == kDataUnit) dataBytes += length;
        if (keepBytes || kind == kHeader)
            e.bytes.assign(bytes, bytes + length);
        else
            e.bytes.resize(0);
        // A 1400-byte unit keeps 16 bytes, a 5-byte unit all 5.
        if (!keepBytes && kind == kDataUnit) {
            // Keep the first bytes so that the kind of unit stays visible.
            e.bytes.assign(bytes, bytes + std::min<DWORD>(length, 16));
        }
    }
    events.push_back(std::move(e));
}

HRESULT RecordingSink::OnHeader(INSSBuffer* pHeader) {
    Record(kHeader, pHeader);
    return S_OK;
}

HRESULT RecordingSink::IsRealTime(BOOL* pfRealTime) {
    *pfRealTime = FALSE;
    return S_OK;
}

HRESULT RecordingSink::AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) {
    *ppDataUnit = nullptr;
    if (!offerBuffers) return E_NOTIMPL;
    // Refused requests are not counted.
    ++allocations;
    *ppDataUnit = MediaBuffer::Create(cbDataUnit);
    return S_OK;
}

HRESULT RecordingSink::OnDataUnit(INSSBuffer* pDataUnit) {
    Record(kDataUnit, pDataUnit);
    return S_OK;
}

HRESULT RecordingSink::OnEndWriting() {
    // The null buffer gives an event with no bytes.
    Record(kEnd, nullptr);
    return S_OK;
}
