/*
 * Takes uncompressed samples from an application, has them encoded and muxed to ASF, and passes
 * the result to a list of sinks. The order of calls is SetProfile, optionally SetInputProps,
 * BeginWriting, WriteSample, then EndWriting. BeginWriting creates one encoder per input over a
 * shared muxer, which is given this writer; the header and data units arriving at OnAsfHeader and
 * OnAsfDataUnit go on to the sinks. The writing flag divides the two phases: profile, formats,
 * sinks and attributes can change only while it is false, and samples are taken only while it is
 * true.
 */
#include "writer/writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/header_info.h"
#include "common/media_buffer.h"
#include "runtime_factories.h"
#include "profile/stream_config.h"
#include "writer/writer_file_sink.h"

namespace {

// What an input takes until SetInputProps says otherwise: PCM of the output's
// rate, channels and sample width, or YV12 pictures of the output's size.
WriterInputFormat DefaultInputFormat(const StreamConfig& output) {
    WriterInputFormat format;
    if (const WAVEFORMATEX* wave = output.WaveFormat()) {
        format.sampleRate = wave->nSamplesPerSec;
        format.channels = wave->nChannels;
        // Compressed formats may state a width of 0; the samples going in still need a real one,
        // so 16 bits stands in.
        format.bitsPerSample = wave->wBitsPerSample ? wave->wBitsPerSample : 16;
    }
    if (const WMVIDEOINFOHEADER* info = output.VideoInfo()) {
        format.width = info->bmiHeader.biWidth;
        // A negative height marks a top-down bitmap; only the size matters here, so -480 becomes
        // 480.
        format.height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    }
    return format;
}

// Reads the media type out of any IWMMediaProps into a buffer of our own.
HRESULT ReadMediaType(IWMMediaProps* props, std::vector<BYTE>* buffer) {
    DWORD size = 0;
    // The first call, without a buffer, only asks for the size. The format block follows the
    // structure, so the size can exceed sizeof(WM_MEDIA_TYPE); anything smaller could not be read
    // as one.
    HRESULT hr = props->GetMediaType(nullptr, &size);
    if (FAILED(hr)) return hr;
    if (size < sizeof(WM_MEDIA_TYPE)) return NS_E_INVALID_INPUT_FORMAT;
    buffer->assign(size, 0);
    // pbFormat is a pointer, normally into this same block, so the caller has to keep the buffer
    // alive while it reads the type.
    hr = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer->data()), &size);
    return hr;
}

// A type whose subtype was left zeroed still counts as PCM when its wave format tag is 1
// (WAVE_FORMAT_PCM); with any other subtype the tag does not help.
bool IsPcm(const WM_MEDIA_TYPE& type, const WAVEFORMATEX& wave) {
    return type.subtype == WMMEDIASUBTYPE_PCM || (wave.wFormatTag == 1 && type.subtype == GUID{});
}

}  // namespace

// The file sink is held twice: once by fileSink and once by the list. RemoveSink gives up only the
// list's reference, so SetOutputFilename can go on using fileSink after that. A failed creation
// leaves a null member, which Create checks for because a constructor returns no result.
Writer::Writer() {
    attributes = HeaderInfo::Create();
    fileSink = WriterFileSink::Create();
    if (fileSink) {
        fileSink->AddRef();
        sinks.push_back(fileSink);
    }
}

Writer* Writer::Create() {
    Writer* writer = new (std::nothrow) Writer();
    if (writer && (!writer->attributes || !writer->fileSink)) {
        writer->Release();
        return nullptr;
    }
    return writer;
}

// Encoders and muxer go first, while the stream configurations and sinks they were set up with
// still exist. Nothing is drained here: without EndWriting, what the encoders still hold is lost.
Writer::~Writer() {
    StopWriting();
    ClearInputs();
    for (IWMWriterSink* sink : sinks) sink->Release();
    sinks.clear();
    ReleaseAndClear(fileSink);
    ReleaseAndClear(attributes);
}

// Input does not release its configuration by itself, so dropping the vector without this loop
// would leak one reference per input.
void Writer::ClearInputs() {
    for (Input& input : inputs) input.output->Release();
    inputs.clear();
}

// The encoders were created with a reference to the muxer, so they have to be destroyed before it.
void Writer::StopWriting() {
    encoders.clear();
    muxer.reset();
    writing = false;
}

// IUnknown is answered through the IWMWriter base each time, since COM identifies an object by
// that one pointer and the other bases have different addresses.
HRESULT Writer::QueryInterface(REFIID riid, void** ppv) {
    IWMWriter* writer = this;
    return QueryFromTable(riid, ppv,
                          {{&IID_IUnknown, writer},
                           {&IID_IWMWriter, writer},
                           {&IID_IWMWriterAdvanced, static_cast<IWMWriterAdvanced*>(this)},
                           {&IID_IWMHeaderInfo, static_cast<IWMHeaderInfo*>(this)}});
}

// ---- IWMWriter ---------------------------------------------------------------

HRESULT Writer::SetProfile(IWMProfile* pProfile) {
    if (writing) return NS_E_INVALID_REQUEST;
    if (!pProfile) return E_INVALIDARG;
    DWORD count = 0;
    HRESULT hr = pProfile->GetStreamCount(&count);
    if (FAILED(hr)) return hr;
    // The new inputs are built aside and swapped in only when all streams were accepted; on
    // failure the previous profile stays in force.
    std::vector<Input> copies;
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        IWMStreamConfig* config = nullptr;
        hr = pProfile->GetStream(i, &config);
        if (FAILED(hr)) break;
        // Only this runtime's configurations carry what the encoders need.
        StreamConfig* own = dynamic_cast<StreamConfig*>(config);
        if (!own) {
            hr = E_INVALIDARG;
        } else if (own->MajorType() != WMMEDIATYPE_Audio && own->MajorType() != WMMEDIATYPE_Video) {
            hr = NS_E_UNRECOGNIZED_STREAM_TYPE;
        } else if (StreamConfig* copy = own->Clone()) {
            // The input owns a clone, so later changes to the caller's profile do not reach the
            // writer.
            copies.push_back(Input{copy, DefaultInputFormat(*copy)});
        } else {
            hr = E_OUTOFMEMORY;
        }
        // GetStream handed out a reference, which is given back on the error paths of the checks
        // above as well.
        config->Release();
    }
    if (FAILED(hr)) {
        for (Input& input : copies) input.output->Release();
        return hr;
    }
    // Formats set with SetInputProps go with the old inputs and have to be set again after a new
    // profile.
    ClearInputs();
    inputs = std::move(copies);
    configured = true;
    return S_OK;
}

HRESULT Writer::SetOutputFilename(LPCWSTR pwszFilename) {
    if (writing) return NS_E_INVALID_REQUEST;
    return fileSink->Open(pwszFilename);
}

HRESULT Writer::GetInputCount(DWORD* pcInputs) {
    if (!pcInputs) return E_POINTER;
    if (!configured) return NS_E_INVALID_REQUEST;
    *pcInputs = DWORD(inputs.size());
    return S_OK;
}

HRESULT Writer::SetInputProps(DWORD dwInputNum, IWMMediaProps* pInput) {
    if (!configured || writing) return NS_E_INVALID_REQUEST;
    if (dwInputNum >= inputs.size() || !pInput) return E_INVALIDARG;
    std::vector<BYTE> buffer;
    HRESULT hr = ReadMediaType(pInput, &buffer);
    if (FAILED(hr)) return hr;
    const WM_MEDIA_TYPE& type = *reinterpret_cast<const WM_MEDIA_TYPE*>(buffer.data());
    Input& input = inputs[dwInputNum];
    if (type.majortype != input.output->MajorType() || !type.pbFormat) return NS_E_INVALID_INPUT_FORMAT;
    // Changes are made to a copy and stored only at the end, so a refused type leaves the input's
    // format as it was.
    WriterInputFormat format = input.format;
    if (type.majortype == WMMEDIATYPE_Audio) {
        if (type.formattype != WMFORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX))
            return NS_E_INVALID_INPUT_FORMAT;
        WAVEFORMATEX wave;
        // Copied out because pbFormat is a plain byte pointer with no promise of alignment.
        std::memcpy(&wave, type.pbFormat, sizeof wave);
        if (!IsPcm(type, wave) || wave.nChannels == 0 || wave.nSamplesPerSec == 0) return NS_E_INVALID_INPUT_FORMAT;
        // The encoders take the output's rate and channels as they are.
        if (wave.nSamplesPerSec != input.format.sampleRate || wave.nChannels != input.format.channels)
            return NS_E_INVALID_INPUT_FORMAT;
        // 16 bits is taken whatever the input's present width; another width only when it equals
        // that. An input at 24 bits accepts 24 or 16, but not 8.
        if (wave.wBitsPerSample != 16 && wave.wBitsPerSample != input.format.bitsPerSample)
            return NS_E_INVALID_INPUT_FORMAT;
        format.bitsPerSample = wave.wBitsPerSample;
    } else {
        if (type.formattype != WMFORMAT_VideoInfo || type.cbFormat < sizeof(WMVIDEOINFOHEADER))
            return NS_E_INVALID_INPUT_FORMAT;
        WMVIDEOINFOHEADER info;
        std::memcpy(&info, type.pbFormat, sizeof info);
        // IYUV and I420 store U before V, YV12 stores V before U; the layouts are otherwise the
        // same, so one flag tells them apart.
        bool uFirst = type.subtype == WMMEDIASUBTYPE_IYUV || type.subtype == WMMEDIASUBTYPE_I420;
        if (!uFirst && type.subtype != WMMEDIASUBTYPE_YV12) return NS_E_INVALID_INPUT_FORMAT;
        LONG height = info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
        // Pictures are encoded at the size they come in.
        if (info.bmiHeader.biWidth != input.format.width || height != input.format.height)
            return NS_E_INVALID_INPUT_FORMAT;
        format.chromaUFirst = uFirst;
    }
    input.format = format;
    return S_OK;
}

HRESULT Writer::BeginWriting() {
    if (!configured || writing) return NS_E_INVALID_REQUEST;
    if (inputs.empty()) return NS_E_INVALID_OUTPUT_FORMAT;
    // Every codec must be there before anything is opened or written.
    for (const Input& input : inputs) {
        HRESULT hr = WriterStreamEncoder::CheckInstalled(*input.output);
        if (FAILED(hr)) return hr;
    }
    // RemoveSink may have taken the file sink off the list; then no file name is needed and the
    // file is neither prepared nor abandoned.
    bool fileSinkAttached = std::find(sinks.begin(), sinks.end(), fileSink) != sinks.end();
    if (fileSinkAttached && fileSink->FileName().empty()) return NS_E_NOT_CONFIGURED;

    muxer.reset(new (std::nothrow) AsfOutputMuxer(*this));
    if (!muxer) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (size_t i = 0; i < inputs.size() && SUCCEEDED(hr); ++i) {
        WriterStreamEncoder* encoder = nullptr;
        hr = WriterStreamEncoder::Create(*inputs[i].output, inputs[i].format, *muxer, &encoder);
        // Encoders are added in input order, so an encoder's index is its input number;
        // WriteSample relies on that.
        if (SUCCEEDED(hr)) encoders.emplace_back(encoder);
    }
    if (SUCCEEDED(hr) && fileSinkAttached) hr = fileSink->Prepare();
    // Set before the muxer begins, so a sink calling back during the header cannot change the sink
    // list or the attributes while they are in use.
    writing = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) hr = muxer->Begin(attributes->Attributes());
    if (FAILED(hr)) {
        if (fileSinkAttached) fileSink->Abandon();
        // Clears the writing flag too, so the caller can correct the cause and begin again with
        // the same profile.
        StopWriting();
    }
    return hr;
}

HRESULT Writer::EndWriting() {
    if (!writing) return NS_E_INVALID_REQUEST;
    HRESULT hr = S_OK;
    // All encoders are drained even after one fails, and the first failure is the one returned.
    // The muxer is finished only when all drained well, but the sinks are told of the end in
    // either case.
    for (auto& encoder : encoders) {
        HRESULT drained = encoder->Drain();
        if (SUCCEEDED(hr)) hr = drained;
    }
    if (SUCCEEDED(hr)) hr = muxer->Finish();
    for (IWMWriterSink* sink : sinks) {
        HRESULT ended = sink->OnEndWriting();
        if (SUCCEEDED(hr) && FAILED(ended)) hr = ended;
    }
    StopWriting();
    return hr;
}

HRESULT Writer::AllocateSample(DWORD dwSampleSize, INSSBuffer** ppSample) {
    if (!ppSample) return E_POINTER;
    *ppSample = MediaBuffer::Create(dwSampleSize);
    return *ppSample ? S_OK : E_OUTOFMEMORY;
}

HRESULT Writer::WriteSample(DWORD dwInputNum, QWORD cnsSampleTime, DWORD /*dwFlags*/, INSSBuffer* pSample) {
    if (!writing) return NS_E_INVALID_REQUEST;
    if (dwInputNum >= encoders.size() || !pSample) return E_INVALIDARG;
    return encoders[dwInputNum]->Write(cnsSampleTime, pSample);
}

HRESULT Writer::Flush() {
    // Packets leave the muxer as soon as the streams' interleaving allows;
    // forcing them out earlier would break that order.
    return writing ? S_OK : NS_E_INVALID_REQUEST;
}

// ---- IWMWriterAdvanced -----------------------------------------------------------

HRESULT Writer::GetSinkCount(DWORD* pcSinks) {
    if (!pcSinks) return E_POINTER;
    *pcSinks = DWORD(sinks.size());
    return S_OK;
}

HRESULT Writer::GetSink(DWORD dwSinkNum, IWMWriterSink** ppSink) {
    if (!ppSink) return E_POINTER;
    *ppSink = nullptr;
    if (dwSinkNum >= sinks.size()) return E_INVALIDARG;
    // The caller receives a reference of its own and has to release it.
    sinks[dwSinkNum]->AddRef();
    *ppSink = sinks[dwSinkNum];
    return S_OK;
}

HRESULT Writer::AddSink(IWMWriterSink* pSink) {
    // The pointer is taken as the sink it says it is: some sinks refuse to be
    // asked for IWMWriterSink.
    if (!pSink) return E_INVALIDARG;
    if (writing) return NS_E_INVALID_REQUEST;
    // Sinks are compared by pointer; one listed twice would be handed each unit twice.
    if (std::find(sinks.begin(), sinks.end(), pSink) != sinks.end()) return E_INVALIDARG;
    pSink->AddRef();
    sinks.push_back(pSink);
    return S_OK;
}

HRESULT Writer::RemoveSink(IWMWriterSink* pSink) {
    if (!pSink) return E_INVALIDARG;
    if (writing) return NS_E_INVALID_REQUEST;
    auto found = std::find(sinks.begin(), sinks.end(), pSink);
    if (found == sinks.end()) return E_INVALIDARG;
    // Taken off the list before the release, which may destroy the sink.
    sinks.erase(found);
    pSink->Release();
    return S_OK;
}

// ---- IWMHeaderInfo ---------------------------------------------------------------

HRESULT Writer::GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) {
    return attributes->GetAttributeCount(wStreamNum, pcAttributes);
}

HRESULT Writer::GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen,
                                    WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) {
    return attributes->GetAttributeByIndex(wIndex, pwStreamNum, pwszName, pcchNameLen, pType, pValue, pcbLength);
}

HRESULT Writer::GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                   WORD* pcbLength) {
    return attributes->GetAttributeByName(pwStreamNum, pszName, pType, pValue, pcbLength);
}

HRESULT Writer::SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                             WORD cbLength) {
    // The header is written when writing begins.
    if (writing) return NS_E_INVALID_REQUEST;
    return attributes->SetAttribute(wStreamNum, pszName, Type, pValue, cbLength);
}

// ---- Delivery to the sinks --------------------------------------------------------

HRESULT Writer::OnAsfHeader(const BYTE* data, DWORD size) {
    // One buffer serves all sinks, so a sink that keeps the header needs its own reference. A
    // failing sink does not keep the header from the others; the first failure is returned.
    MediaBuffer* header = MediaBuffer::Create(size);
    if (!header) return E_OUTOFMEMORY;
    if (size) std::memcpy(header->Data(), data, size);
    HRESULT hr = S_OK;
    for (IWMWriterSink* sink : sinks) {
        HRESULT delivered = sink->OnHeader(header);
        if (SUCCEEDED(hr) && FAILED(delivered)) hr = delivered;
    }
    header->Release();
    return hr;
}

HRESULT Writer::OnAsfDataUnit(const BYTE* data, DWORD size) {
    HRESULT hr = S_OK;
    for (IWMWriterSink* sink : sinks) {
        // The sink's own buffer when it offers one of the right size.
        INSSBuffer* unit = nullptr;
        BYTE* bytes = nullptr;
        DWORD capacity = 0;
        // The tests run left to right and stop at the first that fails, so the buffer is
        // questioned only once it is known to exist. A null data pointer is accepted only for an
        // empty unit.
        if (FAILED(sink->AllocateDataUnit(size, &unit)) || !unit || FAILED(unit->GetMaxLength(&capacity)) ||
            capacity < size || FAILED(unit->GetBuffer(&bytes)) || (!bytes && size > 0)) {
            // An offered buffer that was too small or unusable is given back before our own takes
            // its place.
            ReleaseAndClear(unit);
            MediaBuffer* own = MediaBuffer::Create(size);
            if (!own) return E_OUTOFMEMORY;
            unit = own;
            bytes = own->Data();
        }
        if (size) std::memcpy(bytes, data, size);
        // The sink's buffer may be larger than the unit: with a capacity of 4096 and a unit of
        // 3200 bytes, the length tells the sink to read 3200. If it cannot be set, the unit is not
        // delivered to this sink.
        HRESULT delivered = unit->SetLength(size);
        if (SUCCEEDED(delivered)) delivered = sink->OnDataUnit(unit);
        unit->Release();
        if (SUCCEEDED(hr) && FAILED(delivered)) hr = delivered;
    }
    return hr;
}

HRESULT CreateWriter(IWMWriter** writer) {
    if (!writer) return E_POINTER;
    // The reference from creation passes to the caller; on failure the caller's pointer is set to
    // null.
    Writer* created = Writer::Create();
    *writer = created;
    return created ? S_OK : E_OUTOFMEMORY;
}
