// The fake runtime's COM objects. Each one counts itself in g_fake.liveObjects,
// so that tests can tell that the module released everything it was given.
#include "fake_runtime.h"

#include <atomic>
#include <cstring>

FakeRuntime g_fake;

void FakeRuntime::Reset() {
    streams.clear();
    attributes.clear();
    samples.clear();
    faults.clear();
    reportedLength = 0;
    calls.clear();
    outputRequests.clear();
    attributeQueries.clear();
    statSize = 0;
    firstBytes.clear();
    nextSample = 0;
}

HRESULT FakeRuntime::Fault(const std::string& key) const {
    auto it = faults.find(key);
    return it == faults.end() ? S_OK : it->second;
}

FakeStream FakeAudioStream(WORD number, WORD channels, DWORD rate) {
    FakeStream s;
    s.type = WMMEDIATYPE_Audio;
    s.number = number;
    s.wave.wFormatTag = 0x161;
    s.wave.nChannels = channels;
    s.wave.nSamplesPerSec = rate;
    s.wave.nAvgBytesPerSec = 16000;
    s.wave.nBlockAlign = 2973;
    s.wave.wBitsPerSample = 16;
    return s;
}

FakeStream FakeVideoStream(WORD number, const char fourcc[4], LONG width, LONG height, LONGLONG timePerFrame) {
    FakeStream s;
    s.type = WMMEDIATYPE_Video;
    s.number = number;
    s.video.dwBitRate = 800000;
    s.video.AvgTimePerFrame = timePerFrame;
    s.video.rcSource = RECT{0, 0, width, height};
    s.video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    s.video.bmiHeader.biWidth = width;
    s.video.bmiHeader.biHeight = height;
    s.video.bmiHeader.biPlanes = 1;
    s.video.bmiHeader.biBitCount = 24;
    s.video.bmiHeader.biCompression = MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    s.video.bmiHeader.biXPelsPerMeter = 77;
    return s;
}

std::vector<BYTE> Utf16Value(const std::u16string& text, bool terminated) {
    std::vector<BYTE> bytes((text.size() + (terminated ? 1 : 0)) * 2, 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

std::vector<BYTE> QwordValue(QWORD value) {
    std::vector<BYTE> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

namespace {

std::string Str(unsigned long long v) { return std::to_string(v); }

// Reference counting and the live-object count shared by every fake object.
template <class Interface>
class FakeObject : public Interface {
public:
    FakeObject() { ++g_fake.liveObjects; }
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;
    virtual ~FakeObject() { --g_fake.liveObjects; }

    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = ULONG(--refs);
        if (left == 0) delete this;
        return left;
    }

protected:
    // Answers IUnknown and iid with this object.
    HRESULT Answer(REFIID riid, const IID& iid, void** out) {
        if (riid == IID_IUnknown || riid == iid) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<long> refs{1};
};

class FakeBuffer final : public FakeObject<INSSBuffer> {
public:
    explicit FakeBuffer(std::vector<BYTE> content) : bytes(std::move(content)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return Answer(riid, IID_INSSBuffer, out);
    }
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* length) override {
        *length = DWORD(bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLength(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override { return GetLength(length); }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** buffer) override {
        *buffer = bytes.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        HRESULT hr = g_fake.Fault("GetBufferAndLength");
        if (FAILED(hr)) return hr;
        *buffer = bytes.data();
        *length = g_fake.reportedLength ? g_fake.reportedLength : DWORD(bytes.size());
        return S_OK;
    }

private:
    std::vector<BYTE> bytes;
};

class FakeMediaProps final : public FakeObject<IWMVideoMediaProps> {
public:
    FakeMediaProps(const FakeStream& stream, int streamIndex) : index(streamIndex) {
        const bool audio = stream.type == WMMEDIATYPE_Audio;
        std::vector<BYTE> block(audio ? sizeof(WAVEFORMATEX) : sizeof(WMVIDEOINFOHEADER));
        std::memcpy(block.data(), audio ? static_cast<const void*>(&stream.wave) : &stream.video, block.size());
        if (stream.shortFormatBlock) block.resize(block.size() / 2);
        type = WM_MEDIA_TYPE{};
        type.majortype = stream.type;
        type.subtype = audio ? WMMEDIASUBTYPE_WMAudioV8 : MediaSubtypeFromTag(stream.video.bmiHeader.biCompression);
        type.formattype = audio ? WMFORMAT_WaveFormatEx : WMFORMAT_VideoInfo;
        type.bTemporalCompression = TRUE;
        Store(type, block);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IWMVideoMediaProps) return Answer(riid, IID_IWMVideoMediaProps, out);
        return Answer(riid, IID_IWMMediaProps, out);
    }
    HRESULT STDMETHODCALLTYPE GetType(GUID* guid) override {
        *guid = type.majortype;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* out, DWORD* size) override {
        HRESULT hr = g_fake.Fault("GetMediaType:" + Str(index));
        if (FAILED(hr)) return hr;
        const DWORD needed = DWORD(sizeof(WM_MEDIA_TYPE) + format.size());
        if (!out) {
            *size = needed;
            return S_OK;
        }
        if (*size < needed) return NS_E_SDK_BUFFERTOOSMALL;
        *out = type;
        BYTE* block = reinterpret_cast<BYTE*>(out) + sizeof(WM_MEDIA_TYPE);
        std::memcpy(block, format.data(), format.size());
        out->cbFormat = ULONG(format.size());
        out->pbFormat = block;
        *size = needed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* mt) override {
        HRESULT hr = g_fake.Fault("SetMediaType:" + Str(index));
        if (FAILED(hr)) return hr;
        Store(*mt, std::vector<BYTE>(mt->pbFormat, mt->pbFormat + mt->cbFormat));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetQuality(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetQuality(DWORD) override { return E_NOTIMPL; }

    // The request as SetOutputProps sees it.
    FakeOutputRequest Request(DWORD output) const {
        FakeOutputRequest r{output, type.subtype, 0, 0, 0, type.bFixedSizeSamples, type.bTemporalCompression};
        if (format.size() >= sizeof(WMVIDEOINFOHEADER)) {
            WMVIDEOINFOHEADER vih;
            std::memcpy(&vih, format.data(), sizeof(vih));
            r.compression = vih.bmiHeader.biCompression;
            r.sizeImage = vih.bmiHeader.biSizeImage;
            r.bitCount = vih.bmiHeader.biBitCount;
        }
        return r;
    }

private:
    void Store(const WM_MEDIA_TYPE& mt, std::vector<BYTE> block) {
        type = mt;
        format = std::move(block);
        type.pbFormat = nullptr;
    }

    int index;
    WM_MEDIA_TYPE type{};
    std::vector<BYTE> format;
};

class FakeStreamConfig final : public FakeObject<IWMStreamConfig> {
public:
    explicit FakeStreamConfig(int streamIndex) : index(streamIndex) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IWMMediaProps || riid == IID_IWMVideoMediaProps) {
            HRESULT hr = g_fake.Fault("QI:IWMMediaProps:" + Str(index));
            if (FAILED(hr)) {
                *out = nullptr;
                return hr;
            }
            *out = static_cast<IWMMediaProps*>(new FakeMediaProps(g_fake.streams[size_t(index)], index));
            return S_OK;
        }
        return Answer(riid, IID_IWMStreamConfig, out);
    }
    HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) override {
        HRESULT hr = g_fake.Fault("GetStreamType:" + Str(index));
        if (SUCCEEDED(hr)) *type = g_fake.streams[size_t(index)].type;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) override {
        HRESULT hr = g_fake.Fault("GetStreamNumber:" + Str(index));
        if (SUCCEEDED(hr)) *number = g_fake.streams[size_t(index)].number;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR*, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR*, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetConnectionName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBitrate(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBitrate(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD) override { return E_NOTIMPL; }

private:
    int index;
};

class FakeProfile final : public FakeObject<IWMProfile> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return Answer(riid, IID_IWMProfile, out);
    }
    HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        HRESULT hr = g_fake.Fault("GetStreamCount");
        if (SUCCEEDED(hr)) *count = DWORD(g_fake.streams.size());
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) override {
        HRESULT hr = g_fake.Fault("GetStream:" + Str(index));
        if (FAILED(hr)) return hr;
        if (index >= g_fake.streams.size()) return E_INVALIDARG;
        *config = new FakeStreamConfig(int(index));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD, IWMStreamConfig**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
};

class FakeHeaderInfo final : public FakeObject<IWMHeaderInfo> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return Answer(riid, IID_IWMHeaderInfo, out);
    }
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                                                  WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type,
                                                 BYTE* value, WORD* length) override {
        if (!streamNumber || *streamNumber != 0 || !name || !length) return E_INVALIDARG;
        auto it = g_fake.attributes.find(name);
        if (it == g_fake.attributes.end()) return ASF_E_NOTFOUND;
        if (type) *type = it->first == u"Duration" ? WMT_TYPE_QWORD : WMT_TYPE_STRING;
        const WORD size = WORD(it->second.size());
        if (!value) {
            *length = size;
            return S_OK;
        }
        g_fake.attributeQueries.push_back(name);
        HRESULT hr = g_fake.Fault("Attribute:" + std::string(it->first.begin(), it->first.end()));
        if (FAILED(hr)) return hr;
        if (*length < size) return NS_E_SDK_BUFFERTOOSMALL;
        if (size) std::memcpy(value, it->second.data(), size);
        *length = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
        return E_NOTIMPL;
    }
};

class FakeSyncReader final : public FakeObject<IWMSyncReader> {
public:
    ~FakeSyncReader() override {
        if (stream) stream->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IWMProfile || riid == IID_IWMHeaderInfo) {
            const bool profile = riid == IID_IWMProfile;
            HRESULT hr = g_fake.Fault(profile ? "QI:IWMProfile" : "QI:IWMHeaderInfo");
            if (FAILED(hr)) {
                *out = nullptr;
                return hr;
            }
            *out = profile ? static_cast<void*>(static_cast<IWMProfile*>(new FakeProfile))
                           : static_cast<void*>(static_cast<IWMHeaderInfo*>(new FakeHeaderInfo));
            return S_OK;
        }
        return Answer(riid, IID_IWMSyncReader, out);
    }
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        g_fake.calls.push_back("Close()");
        HRESULT hr = g_fake.Fault("Close");
        if (FAILED(hr)) return hr;
        if (stream) stream->Release();
        stream = nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetRange(QWORD start, LONGLONG duration) override {
        g_fake.calls.push_back("SetRange(" + Str(start) + "," + std::to_string(duration) + ")");
        HRESULT hr = g_fake.Fault("SetRange");
        if (FAILED(hr)) return hr;
        g_fake.nextSample = 0;
        while (g_fake.nextSample < g_fake.samples.size() && g_fake.samples[g_fake.nextSample].time < start)
            ++g_fake.nextSample;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetRangeByFrame(WORD number, QWORD first, LONGLONG count) override {
        g_fake.calls.push_back("SetRangeByFrame(" + Str(number) + "," + Str(first) + "," + std::to_string(count) +
                               ")");
        return g_fake.Fault("SetRangeByFrame");
    }
    HRESULT STDMETHODCALLTYPE GetNextSample(WORD number, INSSBuffer** sample, QWORD* time, QWORD* duration,
                                            DWORD* flags, DWORD* output, WORD* streamNumber) override {
        HRESULT hr = g_fake.Fault("GetNextSample");
        if (FAILED(hr)) return hr;
        if (number != 0) return E_INVALIDARG;
        if (g_fake.nextSample >= g_fake.samples.size()) return NS_E_NO_MORE_SAMPLES;
        const FakeSample& s = g_fake.samples[g_fake.nextSample++];
        *sample = new FakeBuffer(s.bytes);
        *time = s.time;
        *duration = s.duration;
        *flags = WM_SF_CLEANPOINT;
        *output = 0;
        *streamNumber = s.streamNumber;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStreamsSelected(WORD count, WORD* numbers, WMT_STREAM_SELECTION* selections) override {
        std::string call = "SetStreamsSelected(";
        for (WORD i = 0; i < count; ++i) call += Str(numbers[i]) + "," + Str(selections[i]);
        g_fake.calls.push_back(call + ")");
        return g_fake.Fault("SetStreamsSelected:" + Str(count ? numbers[0] : 0));
    }
    HRESULT STDMETHODCALLTYPE GetStreamSelected(WORD, WMT_STREAM_SELECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetReadStreamSamples(WORD number, BOOL compressed) override {
        g_fake.calls.push_back("SetReadStreamSamples(" + Str(number) + "," + Str(compressed) + ")");
        return g_fake.Fault("SetReadStreamSamples:" + Str(number));
    }
    HRESULT STDMETHODCALLTYPE GetReadStreamSamples(WORD, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputNumberForStream(WORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamNumberForOutput(DWORD, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputProps(DWORD output, IWMMediaProps* props) override {
        g_fake.outputRequests.push_back(static_cast<FakeMediaProps*>(props)->Request(output));
        return g_fake.Fault("SetOutputProps:" + Str(output));
    }
    HRESULT STDMETHODCALLTYPE OpenStream(IStream* input) override {
        HRESULT hr = g_fake.Fault("OpenStream");
        if (FAILED(hr)) return hr;
        // Read the way a runtime does: the size, then the header from the start.
        STATSTG st{};
        hr = input->Stat(&st, STATFLAG_NONAME);
        if (FAILED(hr)) return hr;
        g_fake.statSize = st.cbSize.QuadPart;
        LARGE_INTEGER zero{0};
        hr = input->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
        BYTE head[4] = {};
        ULONG got = 0;
        hr = input->Read(head, sizeof head, &got);
        if (FAILED(hr)) return hr;
        g_fake.firstBytes.assign(head, head + got);
        input->AddRef();
        stream = input;
        return S_OK;
    }

private:
    IStream* stream = nullptr;
};

}  // namespace

extern "C" HRESULT WMCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** reader) {
    HRESULT hr = g_fake.Fault("Create");
    if (FAILED(hr)) return hr;
    *reader = new FakeSyncReader;
    return S_OK;
}
