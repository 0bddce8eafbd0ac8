// The fake runtime's COM objects. Each one counts itself in g_reader.liveObjects,
// so that tests can tell that the module released everything it was given.
#include "fake_runtime.h"

#include <cstring>

#include "fake_object.h"

namespace fake {

// Plays back a media file described in memory through the synchronous-reader COM interfaces,
// logging what the caller does and failing chosen calls. A test fills g_reader, then
// WMCreateSyncReader hands out a reader, from which the caller reaches the profile, stream
// configs, media properties and header attributes as separate objects. Many methods first ask
// Fault for a result under a string key and return early if it is a failure. SetRange moves the
// sample cursor and GetNextSample advances it; the cursor lives in g_reader, so all readers share
// one position. Reset prepares the state for the next test.
ReaderRuntime g_reader;

// Leaves liveObjects alone: objects still alive will decrement it when destroyed, so zeroing it
// here could drive the count negative and would hide a leak from an earlier test.
void ReaderRuntime::Reset() {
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

HRESULT ReaderRuntime::Fault(const std::string& key) const { return FaultFor(faults, {key}); }

// Only the number, channel count and rate vary; the byte rate and block size are fixed and do not
// follow them. Fields not set here stay zero from the initializer in FileStream.
FileStream AudioStream(WORD number, WORD channels, DWORD rate) {
    FileStream s;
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

// Reads exactly four characters of fourcc, so no terminator is needed. timePerFrame is in 100-ns
// units: 400000 means 25 frames per second. biSizeImage stays zero, which is what Request reports
// until SetMediaType supplies another value.
FileStream VideoStream(WORD number, const char fourcc[4], LONG width, LONG height, LONGLONG timePerFrame) {
    FileStream s;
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

// Gives the raw bytes of a string attribute. Two characters with a terminator make (2 + 1) * 2 = 6
// bytes, the last two zero from the vector's fill; without it, 4 bytes. Empty text gives 2 bytes
// or none.
std::vector<BYTE> Utf16Value(const std::u16string& text, bool terminated) {
    std::vector<BYTE> bytes((text.size() + (terminated ? 1 : 0)) * 2, 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// Copies the value in the host's byte order, the form in which a caller reads it back as a QWORD.
std::vector<BYTE> QwordValue(QWORD value) {
    std::vector<BYTE> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

namespace {

std::string Str(unsigned long long v) { return std::to_string(v); }

// The live-object count shared by every fake object.
template <class Interface>
class Object : public RefCounted<Interface> {
public:
    // Counting in the base constructor and destructor covers every derived class without code of
    // its own; an object leaves the count only when its last reference is released.
    Object() { ++g_reader.liveObjects; }
    ~Object() override { --g_reader.liveObjects; }

protected:
    // Answers IUnknown and iid with this object.
    HRESULT Answer(REFIID riid, const IID& iid, void** out) {
        // A match adds a reference that the caller must release. A mismatch nulls the out pointer,
        // so the caller is not left with a stale one.
        if (riid == IID_IUnknown || riid == iid) {
            *out = this;
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

class Buffer final : public Object<INSSBuffer> {
public:
    // Owns its own copy of the bytes, so a sample stays readable after g_reader.samples is
    // cleared.
    explicit Buffer(std::vector<BYTE> content) : bytes(std::move(content)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return Answer(riid, IID_INSSBuffer, out);
    }
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* length) override {
        *length = DWORD(bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLength(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override { return GetLength(length); }
    // The pointer aims into this object's vector and is valid only while the caller still holds a
    // reference to the buffer.
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** buffer) override {
        *buffer = bytes.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        // Only this getter honours reportedLength; GetLength and GetMaxLength give the real size.
        // With 10 bytes stored and reportedLength 5000, the caller is told 5000 while the pointer
        // still covers 10, which lets a test present a sample with a false length. Zero means
        // report the real size.
        HRESULT hr = g_reader.Fault("GetBufferAndLength");
        if (FAILED(hr)) return hr;
        *buffer = bytes.data();
        *length = g_reader.reportedLength ? g_reader.reportedLength : DWORD(bytes.size());
        return S_OK;
    }

private:
    std::vector<BYTE> bytes;
};

class MediaProps final : public Object<IWMVideoMediaProps> {
public:
    // Takes a snapshot of the stream description. Later SetMediaType calls change this object
    // only, not g_reader.streams.
    MediaProps(const FileStream& stream, int streamIndex) : index(streamIndex) {
        const bool audio = stream.type == WMMEDIATYPE_Audio;
        std::vector<BYTE> block(audio ? sizeof(WAVEFORMATEX) : sizeof(WMVIDEOINFOHEADER));
        std::memcpy(block.data(), audio ? static_cast<const void*>(&stream.wave) : &stream.video, block.size());
        // Halving the block, for example from 88 bytes to 44, makes cbFormat smaller than the
        // structure that formattype announces, so a test can check that the module looks at the
        // size before reading.
        if (stream.shortFormatBlock) block.resize(block.size() / 2);
        type = WM_MEDIA_TYPE{};
        type.majortype = stream.type;
        type.subtype = audio ? WMMEDIASUBTYPE_WMAudioV8 : MediaSubtypeFromTag(stream.video.bmiHeader.biCompression);
        type.formattype = audio ? WMFORMAT_WaveFormatEx : WMFORMAT_VideoInfo;
        // Temporal compression starts TRUE and fixed-size samples FALSE, so a recorded
        // OutputRequest shows whether the module changed either flag.
        type.bTemporalCompression = TRUE;
        Store(type, block);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Both property interfaces are answered by this one object, for audio streams as well as
        // video.
        if (riid == IID_IWMVideoMediaProps) return Answer(riid, IID_IWMVideoMediaProps, out);
        return Answer(riid, IID_IWMMediaProps, out);
    }
    HRESULT STDMETHODCALLTYPE GetType(GUID* guid) override {
        *guid = type.majortype;
        return S_OK;
    }
    // Meant to be called twice: with a null out to learn the size, then with a buffer of at least
    // that size. The fault check comes first and so applies to both calls. A buffer that is too
    // small leaves *size unchanged.
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* out, DWORD* size) override {
        HRESULT hr = g_reader.Fault("GetMediaType:" + Str(index));
        if (FAILED(hr)) return hr;
        const DWORD needed = DWORD(sizeof(WM_MEDIA_TYPE) + format.size());
        if (!out) {
            *size = needed;
            return S_OK;
        }
        if (*size < needed) return NS_E_SDK_BUFFERTOOSMALL;
        *out = type;
        // The format block goes directly behind the structure in the caller's buffer and pbFormat
        // points there, so the result stays valid without this object but must not be moved by a
        // plain byte copy.
        BYTE* block = reinterpret_cast<BYTE*>(out) + sizeof(WM_MEDIA_TYPE);
        std::memcpy(block, format.data(), format.size());
        out->cbFormat = ULONG(format.size());
        out->pbFormat = block;
        *size = needed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* mt) override {
        HRESULT hr = g_reader.Fault("SetMediaType:" + Str(index));
        if (FAILED(hr)) return hr;
        // The block is copied out before storing, so the caller may free or reuse its buffer as
        // soon as this returns.
        Store(*mt, std::vector<BYTE>(mt->pbFormat, mt->pbFormat + mt->cbFormat));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetQuality(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetQuality(DWORD) override { return E_NOTIMPL; }

    // The request as SetOutputProps sees it.
    OutputRequest Request(DWORD output) const {
        OutputRequest r{output, type.subtype, 0, 0, 0, type.bFixedSizeSamples, type.bTemporalCompression};
        // An audio block or a shortened video block is too small to hold the video header, so
        // compression, sizeImage and bitCount stay zero. The copy into a local avoids reading a
        // structure through a byte pointer.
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
        // The stored type must not keep a pointer to memory the caller owns. The bytes live in
        // format, and GetMediaType fills in pbFormat and cbFormat anew for each caller.
        type.pbFormat = nullptr;
    }

    int index;
    WM_MEDIA_TYPE type{};
    std::vector<BYTE> format;
};

class StreamConfig final : public Object<IWMStreamConfig> {
public:
    // Keeps the position in g_reader.streams, not the stream number. The stream is looked up again
    // on each call without a bounds check, so the list must not shrink while a config is alive.
    explicit StreamConfig(int streamIndex) : index(streamIndex) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IWMMediaProps || riid == IID_IWMVideoMediaProps) {
            // Each query builds a new MediaProps from the stream description, so edits made
            // through one are not seen through another. This one key covers both property
            // interfaces, and its suffix is the stream's position, starting at 0.
            HRESULT hr = g_reader.Fault("QI:IWMMediaProps:" + Str(index));
            if (FAILED(hr)) {
                *out = nullptr;
                return hr;
            }
            *out = static_cast<IWMMediaProps*>(new MediaProps(g_reader.streams[size_t(index)], index));
            return S_OK;
        }
        return Answer(riid, IID_IWMStreamConfig, out);
    }
    HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) override {
        HRESULT hr = g_reader.Fault("GetStreamType:" + Str(index));
        if (SUCCEEDED(hr)) *type = g_reader.streams[size_t(index)].type;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) override {
        HRESULT hr = g_reader.Fault("GetStreamNumber:" + Str(index));
        if (SUCCEEDED(hr)) *number = g_reader.streams[size_t(index)].number;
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

class Profile final : public Object<IWMProfile> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return Answer(riid, IID_IWMProfile, out);
    }
    HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        HRESULT hr = g_reader.Fault("GetStreamCount");
        if (SUCCEEDED(hr)) *count = DWORD(g_reader.streams.size());
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) override {
        // The fault is checked before the range, so a test can choose the error for any index,
        // even one past the end.
        HRESULT hr = g_reader.Fault("GetStream:" + Str(index));
        if (FAILED(hr)) return hr;
        if (index >= g_reader.streams.size()) return E_INVALIDARG;
        *config = new StreamConfig(int(index));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD, IWMStreamConfig**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
};

class HeaderInfo final : public Object<IWMHeaderInfo> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return Answer(riid, IID_IWMHeaderInfo, out);
    }
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                                                  WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                                 WORD* length) override {
        // Only file-level attributes exist here, so the stream number must be given and be 0. The
        // type pointer is optional.
        if (!streamNumber || *streamNumber != 0 || !name || !length) return E_INVALIDARG;
        auto it = g_reader.attributes.find(name);
        if (it == g_reader.attributes.end()) return ASF_E_NOTFOUND;
        // The data type comes from the name alone: Duration is a QWORD and everything else a
        // string, whatever bytes the test stored.
        if (type) *type = it->first == u"Duration" ? WMT_TYPE_QWORD : WMT_TYPE_STRING;
        const WORD size = WORD(it->second.size());
        // A null value is a size query. It returns before the logging and the fault check, so
        // attributeQueries holds only real fetches and an injected fault hits only those.
        if (!value) {
            *length = size;
            return S_OK;
        }
        g_reader.attributeQueries.push_back(name);
        // Each UTF-16 unit is narrowed to a char to form the key, so an ASCII name such as Title
        // gives Attribute:Title.
        HRESULT hr = g_reader.Fault("Attribute:" + std::string(it->first.begin(), it->first.end()));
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

class SyncReader final : public Object<IWMSyncReader> {
public:
    // Drops the stream reference if the reader is released without a successful Close.
    ~SyncReader() override {
        if (stream) stream->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IWMProfile || riid == IID_IWMHeaderInfo) {
            const bool profile = riid == IID_IWMProfile;
            HRESULT hr = g_reader.Fault(profile ? "QI:IWMProfile" : "QI:IWMHeaderInfo");
            if (FAILED(hr)) {
                *out = nullptr;
                return hr;
            }
            *out = profile ? static_cast<void*>(static_cast<IWMProfile*>(new Profile))
                           : static_cast<void*>(static_cast<IWMHeaderInfo*>(new HeaderInfo));
            return S_OK;
        }
        return Answer(riid, IID_IWMSyncReader, out);
    }
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        // The call is logged before the fault check, so a failed Close still appears in calls. On
        // failure the stream is kept and the destructor releases it; on success it is nulled so
        // that it is not released twice.
        g_reader.calls.push_back("Close()");
        HRESULT hr = g_reader.Fault("Close");
        if (FAILED(hr)) return hr;
        if (stream) stream->Release();
        stream = nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetRange(QWORD start, LONGLONG duration) override {
        // Duration is signed, so it is printed with std::to_string; Str would turn a negative
        // value into a huge unsigned one.
        g_reader.calls.push_back("SetRange(" + Str(start) + "," + std::to_string(duration) + ")");
        HRESULT hr = g_reader.Fault("SetRange");
        if (FAILED(hr)) return hr;
        // Restarts from the first sample and stops at the first one whose time is not before
        // start. With times 0, 400000 and 800000 and a start of 500000, the cursor ends at 2. If
        // no sample qualifies it ends at the list size, and the next read reports no more samples.
        // Duration is logged but does not limit reading.
        g_reader.nextSample = 0;
        while (g_reader.nextSample < g_reader.samples.size() && g_reader.samples[g_reader.nextSample].time < start)
            ++g_reader.nextSample;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetRangeByFrame(WORD number, QWORD first, LONGLONG count) override {
        // Logs the request but leaves the sample cursor where it is.
        g_reader.calls.push_back("SetRangeByFrame(" + Str(number) + "," + Str(first) + "," + std::to_string(count) +
                                 ")");
        return g_reader.Fault("SetRangeByFrame");
    }
    HRESULT STDMETHODCALLTYPE GetNextSample(WORD number, INSSBuffer** sample, QWORD* time, QWORD* duration,
                                            DWORD* flags, DWORD* output, WORD* streamNumber) override {
        HRESULT hr = g_reader.Fault("GetNextSample");
        if (FAILED(hr)) return hr;
        // Only 0, meaning the next sample of any stream, is accepted. Samples come in list order,
        // and the stream selection does not filter them.
        if (number != 0) return E_INVALIDARG;
        if (g_reader.nextSample >= g_reader.samples.size()) return NS_E_NO_MORE_SAMPLES;
        // The cursor moves past the sample as it is taken, so each call yields the next one until
        // SetRange or Reset moves it back.
        const FileSample& s = g_reader.samples[g_reader.nextSample++];
        *sample = new Buffer(s.bytes);
        *time = s.time;
        *duration = s.duration;
        *flags = WM_SF_CLEANPOINT;
        *output = 0;
        *streamNumber = s.streamNumber;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStreamsSelected(WORD count, WORD* numbers, WMT_STREAM_SELECTION* selections) override {
        std::string call = "SetStreamsSelected(";
        // For one stream with number 2 and selection 0 the entry reads SetStreamsSelected(2,0).
        // The fault key uses just the first stream number, or 0 for an empty list; unlike the
        // StreamConfig keys, it is not a position.
        for (WORD i = 0; i < count; ++i) call += Str(numbers[i]) + "," + Str(selections[i]);
        g_reader.calls.push_back(call + ")");
        return g_reader.Fault("SetStreamsSelected:" + Str(count ? numbers[0] : 0));
    }
    HRESULT STDMETHODCALLTYPE GetStreamSelected(WORD, WMT_STREAM_SELECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetReadStreamSamples(WORD number, BOOL compressed) override {
        g_reader.calls.push_back("SetReadStreamSamples(" + Str(number) + "," + Str(compressed) + ")");
        return g_reader.Fault("SetReadStreamSamples:" + Str(number));
    }
    HRESULT STDMETHODCALLTYPE GetReadStreamSamples(WORD, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputNumberForStream(WORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamNumberForOutput(DWORD, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputProps(DWORD output, IWMMediaProps* props) override {
        // The cast requires props to be a MediaProps obtained from StreamConfig. The request is
        // copied now, before the fault check, so later edits to props do not alter the record and
        // refused requests are recorded too.
        g_reader.outputRequests.push_back(static_cast<MediaProps*>(props)->Request(output));
        return g_reader.Fault("SetOutputProps:" + Str(output));
    }
    HRESULT STDMETHODCALLTYPE OpenStream(IStream* input) override {
        HRESULT hr = g_reader.Fault("OpenStream");
        if (FAILED(hr)) return hr;
        // Read the way a runtime does: the size, then the header from the start.
        STATSTG st{};
        // STATFLAG_NONAME asks the stream not to allocate a name, so there is nothing to free
        // afterwards.
        hr = input->Stat(&st, STATFLAG_NONAME);
        if (FAILED(hr)) return hr;
        g_reader.statSize = st.cbSize.QuadPart;
        LARGE_INTEGER zero{0};
        hr = input->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
        BYTE head[4] = {};
        ULONG got = 0;
        hr = input->Read(head, sizeof head, &got);
        if (FAILED(hr)) return hr;
        // Keeps only the bytes that arrived: a 2-byte stream leaves two entries, not four padded
        // with zeros.
        g_reader.firstBytes.assign(head, head + got);
        // The reference is taken only after every step has succeeded, so a failed open holds
        // nothing. Close or the destructor gives it back.
        input->AddRef();
        stream = input;
        return S_OK;
    }

private:
    IStream* stream = nullptr;
};

}  // namespace
}  // namespace fake

// C linkage keeps the exported name unmangled, so it can be looked up by name in the loaded
// library. When the Create fault is set, no object is made and *reader is left untouched.
extern "C" HRESULT WMCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** reader) {
    HRESULT hr = fake::g_reader.Fault("Create");
    if (FAILED(hr)) return hr;
    *reader = new fake::SyncReader;
    return S_OK;
}
