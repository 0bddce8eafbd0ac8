/*
 * Puts the ASF pieces it is handed into one stdio file. Open stores the name, and Prepare must
 * then create the file before a header or data unit is accepted. From there OnHeader and
 * OnDataUnit both go through WriteAt, until OnEndWriting closes the file or Abandon deletes it.
 * Without an open file, writes and OnEndWriting return NS_E_INVALID_REQUEST.
 */
#include "writer/writer_file_sink.h"

#include <new>

#include "common/media_buffer.h"
#include "common/text_utf.h"

WriterFileSink* WriterFileSink::Create() { return new (std::nothrow) WriterFileSink(); }

WriterFileSink::~WriterFileSink() { CloseFile(); }

void WriterFileSink::CloseFile() {
    if (file) std::fclose(file);
    file = nullptr;
    headerWritten = false;
}

HRESULT WriterFileSink::Prepare() {
    CloseFile();
    if (fileName.empty()) return NS_E_NOT_CONFIGURED;
    file = std::fopen(fileName.c_str(), "wb");
    return file ? S_OK : NS_E_FILE_WRITE;
}

// Does nothing once OnEndWriting has cleared the handle, so a completed file stays on disk.
void WriterFileSink::Abandon() {
    if (!file) return;
    CloseFile();
    std::remove(fileName.c_str());
}

HRESULT WriterFileSink::QueryInterface(REFIID riid, void** ppv) {
    IWMWriterFileSink* sink = this;
    return QueryFromTable(riid, ppv,
                          {{&IID_IUnknown, sink}, {&IID_IWMWriterSink, sink}, {&IID_IWMWriterFileSink, sink}});
}

// With atStart the bytes overwrite the file in place from offset 0, so a replacement header must
// not be longer than the first.
HRESULT WriterFileSink::WriteAt(INSSBuffer* buffer, bool atStart) {
    if (!buffer) return E_INVALIDARG;
    if (!file) return NS_E_INVALID_REQUEST;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = buffer->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (atStart && std::fseek(file, 0, SEEK_SET) != 0) return NS_E_FILE_WRITE;
    if (length > 0 && std::fwrite(bytes, 1, length, file) != length) return NS_E_FILE_WRITE;
    // Returns to the end so that the next data unit is appended rather than written over the first
    // ones.
    if (atStart && std::fseek(file, 0, SEEK_END) != 0) return NS_E_FILE_WRITE;
    return S_OK;
}

HRESULT WriterFileSink::OnHeader(INSSBuffer* pHeader) {
    HRESULT hr = WriteAt(pHeader, headerWritten);
    if (SUCCEEDED(hr)) headerWritten = true;
    return hr;
}

HRESULT WriterFileSink::IsRealTime(BOOL* pfRealTime) {
    if (!pfRealTime) return E_POINTER;
    *pfRealTime = FALSE;
    return S_OK;
}

HRESULT WriterFileSink::AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) {
    if (!ppDataUnit) return E_POINTER;
    *ppDataUnit = MediaBuffer::Create(cbDataUnit);
    return *ppDataUnit ? S_OK : E_OUTOFMEMORY;
}

HRESULT WriterFileSink::OnDataUnit(INSSBuffer* pDataUnit) { return WriteAt(pDataUnit, false); }

HRESULT WriterFileSink::OnEndWriting() {
    if (!file) return NS_E_INVALID_REQUEST;
    bool ok = std::fflush(file) == 0;
    // The close stands left of && so that it runs even when the flush failed.
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    headerWritten = false;
    return ok ? S_OK : NS_E_FILE_WRITE;
}

HRESULT WriterFileSink::Open(LPCWSTR pwszFilename) {
    if (!pwszFilename || !*pwszFilename) return E_INVALIDARG;
    fileName = Utf16ToUtf8(pwszFilename, std::u16string(pwszFilename).size());
    return S_OK;
}
