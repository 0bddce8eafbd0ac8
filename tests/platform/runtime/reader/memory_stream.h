// A COM stream over bytes in memory, for feeding the runtime's reader in tests.
// It counts its references and can be told to fail its reads past a point.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "win32.h"

class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    // Reads that reach past this offset fail with E_FAIL (a broken medium).
    void FailReadsFrom(uint64_t offset) { failFrom = offset; }
    // Stat fails, as a stream that cannot tell its size.
    void FailStat() { statFails = true; }
    LONG References() const { return refs.load(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    ~MemoryStream() = default;
    std::vector<uint8_t> data;
    uint64_t position = 0;
    uint64_t failFrom = UINT64_MAX;
    bool statFails = false;
    std::atomic<LONG> refs{1};
};
