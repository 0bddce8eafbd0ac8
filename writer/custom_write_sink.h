// The module's own writer sink: every header and data unit that the runtime's
// writer produces goes, unchanged and in order, to a plain output callback.
#pragma once

#include "media_runtime.h"
#include "ref_counted.h"

// Output callback of the sink. Modes: 0 data unit (append), 1 header (write at
// offset 0, then continue at the end), 2 end of writing (flush). The bytes are
// valid only during the call. The result is ignored by the sink.
typedef int (*SinkCallback)(int mode, const BYTE* bytes, DWORD count, void* context);

class CCustomWriteSink final : public RefCounted<IWMWriterFileSink3> {
public:
    CCustomWriteSink();

    // Replaces the callback and its context; the next event uses these.
    void SetCallback(SinkCallback callback, void* context);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;

    // IWMWriterSink
    HRESULT STDMETHODCALLTYPE OnHeader(INSSBuffer* pHeader) override;
    HRESULT STDMETHODCALLTYPE IsRealTime(BOOL* pfRealTime) override;
    HRESULT STDMETHODCALLTYPE AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) override;
    HRESULT STDMETHODCALLTYPE OnDataUnit(INSSBuffer* pDataUnit) override;
    HRESULT STDMETHODCALLTYPE OnEndWriting() override;

    // IWMWriterFileSink
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR pwszFilename) override;

    // IWMWriterFileSink2
    HRESULT STDMETHODCALLTYPE Start(QWORD cnsStartTime) override;
    HRESULT STDMETHODCALLTYPE Stop(QWORD cnsStopTime) override;
    HRESULT STDMETHODCALLTYPE IsStopped(BOOL* pfStopped) override;
    HRESULT STDMETHODCALLTYPE GetFileDuration(QWORD* pcnsDuration) override;
    HRESULT STDMETHODCALLTYPE GetFileSize(QWORD* pcbFile) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE IsClosed(BOOL* pfClosed) override;

    // IWMWriterFileSink3
    HRESULT STDMETHODCALLTYPE SetAutoIndexing(BOOL fDoAutoIndexing) override;
    HRESULT STDMETHODCALLTYPE GetAutoIndexing(BOOL* pfAutoIndexing) override;
    HRESULT STDMETHODCALLTYPE SetControlStream(WORD wStreamNumber, BOOL fShouldControlStartAndStop) override;
    HRESULT STDMETHODCALLTYPE GetMode(DWORD* pdwFileSinkMode) override;
    HRESULT STDMETHODCALLTYPE OnDataUnitEx(WMT_FILESINK_DATA_UNIT* pFileSinkDataUnit) override;
    HRESULT STDMETHODCALLTYPE SetUnbufferedIO(BOOL fUnbufferedIO, BOOL fRestrictMemUsage) override;
    HRESULT STDMETHODCALLTYPE GetUnbufferedIO(BOOL* pfUnbufferedIO) override;
    HRESULT STDMETHODCALLTYPE CompleteOperations() override;

private:
    ~CCustomWriteSink() override;

    SinkCallback callback;
    void* callbackContext;
    BOOL headerDelivered;
    BYTE* headerCopy;
    DWORD headerCopyLength;
};
