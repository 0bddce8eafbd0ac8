// The writer: encodes the raw samples of a profile's streams, multiplexes
// them as ASF with its own muxer and hands the file, in file order, to its sinks.
#pragma once

#include <memory>
#include <vector>

#include "writer/asf_output_muxer.h"
#include "ref_counted.h"
#include "media_runtime.h"
#include "writer/writer_stream_encoder.h"

class HeaderInfo;
class StreamConfig;
class WriterFileSink;

class Writer final : public RefCounted<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo>, private AsfOutputListener {
public:
    // A writer with its own file sink attached; reference count 1.
    static Writer* Create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // IWMWriter
    // Copies the profile's streams; each audio or video stream is an input.
    HRESULT STDMETHODCALLTYPE SetProfile(IWMProfile* pProfile) override;
    HRESULT STDMETHODCALLTYPE SetOutputFilename(LPCWSTR pwszFilename) override;
    HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* pcInputs) override;
    HRESULT STDMETHODCALLTYPE SetInputProps(DWORD dwInputNum, IWMMediaProps* pInput) override;
    HRESULT STDMETHODCALLTYPE BeginWriting() override;
    HRESULT STDMETHODCALLTYPE EndWriting() override;
    HRESULT STDMETHODCALLTYPE AllocateSample(DWORD dwSampleSize, INSSBuffer** ppSample) override;
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags,
                                          INSSBuffer* pSample) override;
    HRESULT STDMETHODCALLTYPE Flush() override;

    // IWMWriterAdvanced
    HRESULT STDMETHODCALLTYPE GetSinkCount(DWORD* pcSinks) override;
    HRESULT STDMETHODCALLTYPE GetSink(DWORD dwSinkNum, IWMWriterSink** ppSink) override;
    HRESULT STDMETHODCALLTYPE AddSink(IWMWriterSink* pSink) override;
    HRESULT STDMETHODCALLTYPE RemoveSink(IWMWriterSink* pSink) override;

    // IWMHeaderInfo: the attributes written into the file's header.
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) override;
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen,
                                                  WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) override;
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                                 BYTE* pValue, WORD* pcbLength) override;
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                                           WORD cbLength) override;

private:
    struct Input {
        StreamConfig* output;      // the profile stream (own copy)
        WriterInputFormat format;  // what the input takes
    };

    Writer();
    ~Writer() override;
    void ClearInputs();
    void StopWriting();

    // AsfOutputListener: passes the pieces on to every attached sink.
    HRESULT OnAsfHeader(const BYTE* data, DWORD size) override;
    HRESULT OnAsfDataUnit(const BYTE* data, DWORD size) override;

    HeaderInfo* attributes = nullptr;
    WriterFileSink* fileSink = nullptr;  // always held, attached or not
    std::vector<IWMWriterSink*> sinks;   // one reference each
    std::vector<Input> inputs;
    bool configured = false;
    bool writing = false;
    std::unique_ptr<AsfOutputMuxer> muxer;
    std::vector<std::unique_ptr<WriterStreamEncoder>> encoders;  // by input
};
