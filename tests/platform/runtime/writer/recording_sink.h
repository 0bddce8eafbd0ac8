// A writer sink for tests: records every call in order, with the bytes.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media_runtime.h"

class RecordingSink final : public IWMWriterSink {
public:
    enum Kind { kHeader, kDataUnit, kEnd };
    struct Event {
        Kind kind;
        std::vector<BYTE> bytes;
    };

    // offer: whether AllocateDataUnit hands out buffers (else E_NOTIMPL).
    // keep: false records only the sizes, for long runs.
    explicit RecordingSink(bool offer = true, bool keep = true) : offerBuffers(offer), keepBytes(keep) {}

    std::vector<Event> events;
    int allocations = 0;
    int sinkQueries = 0;  // QueryInterface for IWMWriterSink, which it refuses
    uint64_t dataBytes = 0;
    std::vector<std::thread::id> callbackThreads;  // of every recorded call, in order

    // The file as a byte stream receiver would build it: data appended, every
    // header written over the start.
    std::vector<BYTE> AssembledFile() const;
    ULONG References() const { return refs; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE OnHeader(INSSBuffer* pHeader) override;
    HRESULT STDMETHODCALLTYPE IsRealTime(BOOL* pfRealTime) override;
    HRESULT STDMETHODCALLTYPE AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) override;
    HRESULT STDMETHODCALLTYPE OnDataUnit(INSSBuffer* pDataUnit) override;
    HRESULT STDMETHODCALLTYPE OnEndWriting() override;

    bool offerBuffers;
    bool keepBytes;

private:
    void Record(Kind kind, INSSBuffer* buffer);
    std::atomic<ULONG> refs{1};
};
