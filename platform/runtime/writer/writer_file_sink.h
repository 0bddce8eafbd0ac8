// The writer's own sink: writes the file to the name it is opened with. The
// file is created when writing begins, so a sink that is detached before
// then writes nothing.
#pragma once

#include <cstdio>
#include <string>

#include "ref_counted.h"
#include "media_runtime.h"

class WriterFileSink final : public RefCounted<IWMWriterFileSink> {
public:
    static WriterFileSink* Create();  // reference count 1

    // Creates (or truncates) the named file; NS_E_NOT_CONFIGURED without a
    // name, NS_E_FILE_WRITE when it cannot be created.
    HRESULT Prepare();
    // Closes and removes a file that writing will not complete.
    void Abandon();
    const std::string& FileName() const { return fileName; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // IWMWriterSink
    // The first header starts the file; a later one rewrites its start.
    HRESULT STDMETHODCALLTYPE OnHeader(INSSBuffer* pHeader) override;
    HRESULT STDMETHODCALLTYPE IsRealTime(BOOL* pfRealTime) override;
    HRESULT STDMETHODCALLTYPE AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) override;
    HRESULT STDMETHODCALLTYPE OnDataUnit(INSSBuffer* pDataUnit) override;
    HRESULT STDMETHODCALLTYPE OnEndWriting() override;
    // IWMWriterFileSink: only records the name.
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR pwszFilename) override;

private:
    WriterFileSink() = default;
    ~WriterFileSink() override;
    HRESULT WriteAt(INSSBuffer* buffer, bool atStart);
    void CloseFile();

    std::string fileName;
    std::FILE* file = nullptr;
    bool headerWritten = false;
};
