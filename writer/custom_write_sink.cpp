/*
 * Receives what the runtime's writer produces and passes each header and data unit straight to one
 * callback, without queuing. OnHeader, OnDataUnit and OnEndWriting do the real work and share the
 * callback, its context and the last repeated header. The order is callback first, then headers
 * and data units, then the end of writing, which replays the kept header and asks for a flush. The
 * file sink methods mostly accept the call and keep no state, because the destination belongs to
 * the callback.
 */
#include "custom_write_sink.h"

#include <cstring>
#include <new>

#include "custom_buffer.h"

CCustomWriteSink::CCustomWriteSink()
    : callback(nullptr), callbackContext(nullptr), headerDelivered(0), headerCopy(nullptr), headerCopyLength(0) {}

// The header copy is the only memory owned here; it is still null when no second header came,
// which delete[] accepts.
CCustomWriteSink::~CCustomWriteSink() { delete[] headerCopy; }

// Must be called before the first header arrives: with no callback, OnHeader still returns S_OK
// but forwards nothing and leaves headerDelivered at 0.
void CCustomWriteSink::SetCallback(SinkCallback newCallback, void* context) {
    callback = newCallback;
    callbackContext = context;
}

HRESULT CCustomWriteSink::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (riid == IID_IUnknown) {
        *ppvObject = static_cast<IWMWriterFileSink3*>(this);
    } else if (riid == IID_IWMWriterSink) {
        // The writer is given the sink as an IWMWriterSink directly; asking for
        // that interface is refused, as the writer this sink was made for expects.
        return E_NOINTERFACE;
    } else if (riid == IID_IWMWriterFileSink3 || riid == IID_IWMWriterFileSink2 || riid == IID_IWMWriterFileSink) {
        *ppvObject = static_cast<IWMWriterFileSink3*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Only the successful branches get here, so a refused interface leaves a null pointer and an
    // unchanged count.
    AddRef();
    return S_OK;
}

HRESULT CCustomWriteSink::OnHeader(INSSBuffer* pHeader) {
    if (pHeader == nullptr) return E_POINTER;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    const HRESULT hr = pHeader->GetBufferAndLength(&bytes, &size);
    if (FAILED(hr)) return hr;
    if (headerDelivered) {
        // Every header after the first is kept: the last one is written again
        // at the end, when the runtime has settled the final sizes.
        BYTE* copy = new (std::nothrow) BYTE[size > 0 ? size : 1];
        // Allocated before the old copy is freed, so a failure keeps the previous header intact.
        // An empty header still gets one byte, with a recorded length of 0.
        if (copy == nullptr) return E_OUTOFMEMORY;
        if (size > 0) std::memcpy(copy, bytes, size);
        delete[] headerCopy;
        headerCopy = copy;
        headerCopyLength = size;
    }
    if (callback != nullptr) {
        callback(1, bytes, size, callbackContext);
        headerDelivered = 1;
    }
    return S_OK;
}

HRESULT CCustomWriteSink::IsRealTime(BOOL* pfRealTime) {
    if (pfRealTime == nullptr) return E_POINTER;
    *pfRealTime = FALSE;
    return S_OK;
}

HRESULT CCustomWriteSink::AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) {
    if (ppDataUnit == nullptr) return E_POINTER;
    *ppDataUnit = nullptr;
    CCustomBuffer* buffer = nullptr;
    const HRESULT hr = CCustomBuffer::Create(cbDataUnit, &buffer);
    if (FAILED(hr)) return hr;
    *ppDataUnit = buffer;  // the buffer's first reference passes to the runtime
    return S_OK;
}

HRESULT CCustomWriteSink::OnDataUnit(INSSBuffer* pDataUnit) {
    if (pDataUnit == nullptr) return E_POINTER;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    const HRESULT hr = pDataUnit->GetBufferAndLength(&bytes, &size);
    if (FAILED(hr)) return hr;
    if (callback != nullptr) callback(0, bytes, size, callbackContext);
    return S_OK;
}

HRESULT CCustomWriteSink::OnEndWriting() {
    if (callback != nullptr) {
        // With headers of 500 and then 520 bytes, both were forwarded on arrival and the 520 bytes
        // are sent again here. After a single header the copy is null with length 0, and
        // xwmv_output_callback then only flushes and seeks. This must precede mode 2, which ends
        // the output.
        callback(1, headerCopy, headerCopyLength, callbackContext);
        callback(2, nullptr, 0, callbackContext);
    }
    return S_OK;
}

HRESULT CCustomWriteSink::Open(LPCWSTR) { return S_OK; }

HRESULT CCustomWriteSink::Start(QWORD) { return S_OK; }

HRESULT CCustomWriteSink::Stop(QWORD) { return S_OK; }

HRESULT CCustomWriteSink::IsStopped(BOOL* pfStopped) {
    if (pfStopped == nullptr) return E_POINTER;
    *pfStopped = FALSE;
    return S_OK;
}

HRESULT CCustomWriteSink::GetFileDuration(QWORD*) { return S_OK; }

HRESULT CCustomWriteSink::GetFileSize(QWORD*) { return S_OK; }

HRESULT CCustomWriteSink::Close() { return S_OK; }

HRESULT CCustomWriteSink::IsClosed(BOOL* pfClosed) {
    if (pfClosed == nullptr) return E_POINTER;
    *pfClosed = FALSE;
    return S_OK;
}

HRESULT CCustomWriteSink::SetAutoIndexing(BOOL) { return S_OK; }

HRESULT CCustomWriteSink::GetAutoIndexing(BOOL* pfAutoIndexing) {
    if (pfAutoIndexing == nullptr) return E_POINTER;
    *pfAutoIndexing = TRUE;
    return S_OK;
}

HRESULT CCustomWriteSink::SetControlStream(WORD, BOOL) { return S_OK; }

// Offers whole data units only; adding the fragment mode would let the runtime deliver through
// OnDataUnitEx, which discards its argument.
HRESULT CCustomWriteSink::GetMode(DWORD* pdwFileSinkMode) {
    if (pdwFileSinkMode == nullptr) return E_POINTER;
    *pdwFileSinkMode = WMT_FM_FILESINK_DATA_UNITS;
    return S_OK;
}

// Data offered as a description of fragments is not assembled: the runtime
// delivers whole data units through OnDataUnit.
HRESULT CCustomWriteSink::OnDataUnitEx(WMT_FILESINK_DATA_UNIT*) { return S_OK; }

HRESULT CCustomWriteSink::SetUnbufferedIO(BOOL, BOOL) { return S_OK; }

HRESULT CCustomWriteSink::GetUnbufferedIO(BOOL* pfUnbufferedIO) {
    if (pfUnbufferedIO == nullptr) return E_POINTER;
    *pfUnbufferedIO = TRUE;
    return S_OK;
}

HRESULT CCustomWriteSink::CompleteOperations() { return S_OK; }
