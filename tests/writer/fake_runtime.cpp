/*
 * Imitates the Windows Media Format runtime for the tests: it hands out COM objects that record
 * what the encoder does to them instead of encoding. Install points the creation hooks at a
 * Runtime and loads the library; from then on the profile manager creates profiles, profiles
 * create stream configs, and AddStream and SetInputProps copy the configs' state for the tests to
 * inspect. The writer forwards headers and samples unchanged to its sinks. Calls that a test may
 * want to see or fail go through one shared Script, which logs them and can return a planted
 * failure.
 */
#include "fake_runtime.h"

#include <algorithm>

#include "fake_wmvcore.h"
#include "runtime_library.h"

namespace fake {

namespace {

// Borrowed from the caller of Install. The creation hooks use it unchecked, so it must stay set
// for as long as they are installed.
Runtime* g_runtime = nullptr;

std::string GuidName(const GUID& type) {
    if (type == WMMEDIATYPE_Audio) return "audio";
    if (type == WMMEDIATYPE_Video) return "video";
    return "other";
}

// A plain sample buffer.
class Buffer final : public RefCounted<INSSBuffer> {
public:
    explicit Buffer(std::vector<BYTE> content) : bytes(std::move(content)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_INSSBuffer) {
            *ppv = static_cast<INSSBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* length) override {
        *length = DWORD(bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override {
        // Growing may move the storage, so pointers from an earlier GetBuffer must be fetched
        // again. There is no separate capacity: GetMaxLength reports this same size.
        bytes.resize(length);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override { return GetLength(length); }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data) override {
        *data = bytes.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* length) override {
        *data = bytes.data();
        *length = DWORD(bytes.size());
        return S_OK;
    }
    std::vector<BYTE> bytes;
};

// The file sink that a new writer comes with; it must never get any bytes.
class OwnSink final : public RefCounted<IWMWriterSink> {
public:
    explicit OwnSink(Script* shared) : script(shared) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IWMWriterSink) {
            *ppv = static_cast<IWMWriterSink*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnHeader(INSSBuffer*) override { return script->Call("OwnSink.OnHeader"); }
    HRESULT STDMETHODCALLTYPE IsRealTime(BOOL* realTime) override {
        *realTime = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AllocateDataUnit(DWORD size, INSSBuffer** unit) override {
        *unit = new Buffer(std::vector<BYTE>(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataUnit(INSSBuffer*) override { return script->Call("OwnSink.OnDataUnit"); }
    HRESULT STDMETHODCALLTYPE OnEndWriting() override { return script->Call("OwnSink.OnEndWriting"); }

private:
    Script* script;
};

HRESULT CreateWriterHook(IUnknown*, IWMWriter** writer) {
    HRESULT hr = g_runtime->script.Call("WMCreateWriter");
    if (FAILED(hr)) return hr;
    Writer* created = new Writer(&g_runtime->script);
    // The runtime holds one reference and the caller gets another through AddRef, so tests can
    // still inspect the writer after the encoder has released it. Only the newest writer is kept:
    // an older one loses the runtime's reference here.
    if (g_runtime->writer) static_cast<IWMWriter*>(g_runtime->writer)->Release();
    g_runtime->writer = created;
    static_cast<IWMWriter*>(created)->AddRef();
    *writer = created;
    return S_OK;
}

HRESULT CreateManagerHook(IWMProfileManager** manager) {
    HRESULT hr = g_runtime->script.Call("WMCreateProfileManager");
    if (FAILED(hr)) return hr;
    ProfileManager* created = new ProfileManager(&g_runtime->script, &g_runtime->catalogue);
    if (g_runtime->manager) static_cast<IWMProfileManager*>(g_runtime->manager)->Release();
    g_runtime->manager = created;
    static_cast<IWMProfileManager*>(created)->AddRef();
    *manager = created;
    return S_OK;
}

// Constructing a string from a null pointer is undefined, so a null name is stored as an empty
// one.
std::u16string CopyText(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

// ---- Script ------------------------------------------------------------------
HRESULT Script::Call(const std::string& name, const std::string& detail) {
    // Logged before the fault is looked up, so a call that is made to fail still appears in the
    // log. A detail replaces the name: GetSink for index 1 is logged as "GetSink(1)" alone.
    calls.push_back(detail.empty() ? name : detail);
    return detail.empty() ? FaultFor(faults, {name}) : FaultFor(faults, {detail, name});
}

// Compares whole entries: "SetInputProps" finds nothing when the log holds "SetInputProps(0)".
// Matching takes prefixes instead.
size_t Script::Count(const std::string& entry) const { return size_t(std::count(calls.begin(), calls.end(), entry)); }

std::vector<std::string> Script::Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    return out;
}

// ---- Formats -----------------------------------------------------------------
FormatEntry AudioFormat(const GUID& subtype, DWORD bitrate, WORD channels, DWORD rate, WORD bits, DWORD avgBytes,
                        WORD blockAlign, std::vector<BYTE> extra) {
    // The figures are stored as given and not checked against each other, so a test can offer any
    // combination. The block is a WAVEFORMATEX followed directly by the extra bytes, whose count
    // goes into cbSize.
    FormatEntry entry;
    entry.subtype = subtype;
    entry.bitrate = bitrate;
    WAVEFORMATEX wave{};
    // Wave subtypes carry the format tag in the low 16 bits of Data1, so 0x00000161 gives tag
    // 0x0161.
    wave.wFormatTag = WORD(subtype.Data1);
    wave.nChannels = channels;
    wave.nSamplesPerSec = rate;
    wave.nAvgBytesPerSec = avgBytes;
    wave.nBlockAlign = blockAlign;
    wave.wBitsPerSample = bits;
    wave.cbSize = WORD(extra.size());
    entry.block.resize(sizeof wave);
    std::memcpy(entry.block.data(), &wave, sizeof wave);
    entry.block.insert(entry.block.end(), extra.begin(), extra.end());
    return entry;
}

FormatEntry VideoFormat(const GUID& subtype) {
    FormatEntry entry;
    entry.subtype = subtype;
    entry.formattype = WMFORMAT_VideoInfo;
    entry.bitrate = 300000;
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biCompression = subtype.Data1;
    entry.block.resize(sizeof info);
    std::memcpy(entry.block.data(), &info, sizeof info);
    return entry;
}

WAVEFORMATEX ConfigState::Wave() const {
    WAVEFORMATEX wave{};
    // The block may be shorter than the struct, hence the bounded copy: fields past its end stay
    // 0, and bytes beyond the struct, such as codec data, are left out.
    std::memcpy(&wave, block.data(), std::min(block.size(), sizeof wave));
    return wave;
}

VIDEOINFOHEADER ConfigState::Video() const {
    VIDEOINFOHEADER info{};
    // A 40-byte block, for instance, fills both rectangles, the bit rate and the error rate (16 +
    // 16 + 4 + 4), while the frame time and bitmap header stay 0.
    std::memcpy(&info, block.data(), std::min(block.size(), sizeof info));
    return info;
}

// ---- StreamConfig ------------------------------------------------------------
StreamConfig::StreamConfig(Script* shared, const GUID& major, WORD number, const std::string& name)
    : script(shared), tag(name) {
    state.major = major;
    state.number = number;
}

// The tag keeps catalogue configs apart from those of a profile: the same call is logged as
// "catalogue.GetBitrate" for the former and "GetBitrate" for the latter.
HRESULT StreamConfig::Call(const std::string& name) { return script->Call((tag.empty() ? "" : tag + ".") + name); }

HRESULT StreamConfig::QueryInterface(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWMStreamConfig) {
        *ppv = static_cast<IWMStreamConfig*>(this);
    } else if (riid == IID_IWMMediaProps) {
        // The two property interfaces have separate log names, so a test can fail the plain
        // IWMMediaProps query and let the video one through. *ppv is already null on the failure
        // path.
        HRESULT hr = Call("QI.IWMMediaProps");
        if (FAILED(hr)) return hr;
        *ppv = static_cast<IWMMediaProps*>(static_cast<IWMVideoMediaProps*>(this));
    } else if (riid == IID_IWMVideoMediaProps) {
        HRESULT hr = Call("QI.IWMVideoMediaProps");
        if (FAILED(hr)) return hr;
        *ppv = static_cast<IWMVideoMediaProps*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
HRESULT StreamConfig::GetStreamType(GUID* type) {
    *type = state.major;
    return S_OK;
}
HRESULT StreamConfig::GetStreamNumber(WORD* number) {
    *number = state.number;
    return Call("GetStreamNumber");
}
HRESULT StreamConfig::SetStreamNumber(WORD number) {
    HRESULT hr = Call("SetStreamNumber");
    // The setters change the state only when the script lets the call through, so a faulted one
    // leaves the old value.
    if (SUCCEEDED(hr)) state.number = number;
    return hr;
}
HRESULT StreamConfig::GetStreamName(WCHAR*, WORD*) { return E_NOTIMPL; }
HRESULT StreamConfig::SetStreamName(LPCWSTR name) {
    HRESULT hr = Call("SetStreamName");
    if (SUCCEEDED(hr)) state.name = CopyText(name);
    return hr;
}
HRESULT StreamConfig::GetConnectionName(WCHAR*, WORD*) { return E_NOTIMPL; }
HRESULT StreamConfig::SetConnectionName(LPCWSTR name) {
    HRESULT hr = Call("SetConnectionName");
    if (SUCCEEDED(hr)) state.connection = CopyText(name);
    return hr;
}
HRESULT StreamConfig::GetBitrate(DWORD* bitrate) {
    *bitrate = state.bitrate;
    return Call("GetBitrate");
}
HRESULT StreamConfig::SetBitrate(DWORD bitrate) {
    HRESULT hr = Call("SetBitrate");
    if (SUCCEEDED(hr)) state.bitrate = bitrate;
    return hr;
}
HRESULT StreamConfig::GetBufferWindow(DWORD* window) {
    *window = state.bufferWindow;
    return S_OK;
}
HRESULT StreamConfig::SetBufferWindow(DWORD window) {
    HRESULT hr = Call("SetBufferWindow");
    if (SUCCEEDED(hr)) state.bufferWindow = window;
    return hr;
}
HRESULT StreamConfig::GetType(GUID* type) {
    *type = state.major;
    return S_OK;
}
HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) {
    // Callers ask twice: with a null type for the size, then with a buffer of that size. The two
    // steps log under different names so that either can be made to fail alone.
    HRESULT hr = Call(type ? "GetMediaType" : "GetMediaTypeSize");
    if (FAILED(hr)) return hr;
    if (!state.hasType) return NS_E_NOT_CONFIGURED;
    const DWORD needed = DWORD(sizeof(WM_MEDIA_TYPE) + state.block.size());
    if (type == nullptr) {
        *size = needed;
        return S_OK;
    }
    if (*size < needed) return NS_E_SDK_BUFFERTOOSMALL;
    *type = state.type;
    // Taken from the block, since GetCodecFormat fills the block without setting cbFormat in the
    // stored type.
    type->cbFormat = ULONG(state.block.size());
    // The format block goes right behind the struct in the caller's buffer and pbFormat points
    // there, so it lives as long as that buffer and is not to be freed separately. An 88-byte
    // block makes the needed size sizeof(WM_MEDIA_TYPE) + 88.
    type->pbFormat = state.block.empty() ? nullptr : reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
    if (!state.block.empty()) std::memcpy(type->pbFormat, state.block.data(), state.block.size());
    return S_OK;
}
HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE* type) {
    HRESULT hr = Call("SetMediaType");
    if (FAILED(hr)) return hr;
    state.hasType = true;
    state.type = *type;
    // pbFormat belongs to the caller and may be gone after this call, so the pointer is dropped
    // and the bytes are copied.
    state.type.pbFormat = nullptr;
    // A null pbFormat gives an empty block whatever cbFormat claims.
    state.block.assign(type->pbFormat, type->pbFormat + (type->pbFormat ? type->cbFormat : 0));
    return S_OK;
}
HRESULT StreamConfig::GetMaxKeyFrameSpacing(LONGLONG* time) {
    *time = state.keySpacing;
    return S_OK;
}
HRESULT StreamConfig::SetMaxKeyFrameSpacing(LONGLONG time) {
    HRESULT hr = Call("SetMaxKeyFrameSpacing");
    if (SUCCEEDED(hr)) state.keySpacing = time;
    return hr;
}
HRESULT StreamConfig::GetQuality(DWORD* quality) {
    *quality = state.quality;
    return S_OK;
}
HRESULT StreamConfig::SetQuality(DWORD quality) {
    HRESULT hr = Call("SetQuality");
    if (SUCCEEDED(hr)) state.quality = quality;
    return hr;
}

// ---- Profile -----------------------------------------------------------------
HRESULT Profile::QueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IWMProfile) {
        *ppv = static_cast<IWMProfile*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT Profile::GetVersion(WMT_VERSION* version) {
    *version = WMT_VER_9_0;
    return S_OK;
}
HRESULT Profile::GetStreamCount(DWORD* count) {
    *count = DWORD(streams.size());
    return S_OK;
}
HRESULT Profile::GetStream(DWORD, IWMStreamConfig**) { return E_NOTIMPL; }
HRESULT Profile::GetStreamByNumber(WORD, IWMStreamConfig**) { return E_NOTIMPL; }
HRESULT Profile::RemoveStream(IWMStreamConfig*) { return E_NOTIMPL; }
HRESULT Profile::RemoveStreamByNumber(WORD) { return E_NOTIMPL; }
HRESULT Profile::AddStream(IWMStreamConfig* config) {
    HRESULT hr = script->Call("AddStream");
    if (FAILED(hr)) return hr;
    // The profile keeps a copy, so changes to the config after this call no longer reach it. The
    // cast holds only for configs made by this fake.
    streams.push_back(static_cast<StreamConfig*>(config)->state);
    return S_OK;
}
HRESULT Profile::CreateNewStream(REFGUID type, IWMStreamConfig** config) {
    // The new config is numbered one above the streams added so far but is not added itself, so
    // two configs created in a row get the same number: 1 and 1 in an empty profile.
    HRESULT hr = script->Call("CreateNewStream", "CreateNewStream(" + GuidName(type) + ")");
    if (FAILED(hr)) return hr;
    *config = new StreamConfig(script, type, WORD(streams.size() + 1), "");
    return S_OK;
}

// ---- ProfileManager ------------------------------------------------------------
ProfileManager::~ProfileManager() = default;

HRESULT ProfileManager::QueryInterface(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWMProfileManager) {
        *ppv = static_cast<IWMProfileManager*>(this);
    } else if (riid == IID_IWMCodecInfo || riid == IID_IWMCodecInfo2 || riid == IID_IWMCodecInfo3) {
        HRESULT hr = script->Call("QI.IWMCodecInfo");
        if (FAILED(hr)) return hr;
        *ppv = static_cast<IWMCodecInfo3*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
HRESULT ProfileManager::CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) {
    HRESULT hr = script->Call("CreateEmptyProfile", "CreateEmptyProfile(" + std::to_string(int(version)) + ")");
    if (FAILED(hr)) return hr;
    Profile* created = new Profile(script);
    lastProfile = created;
    *profile = created;
    return S_OK;
}
const std::vector<CodecEntry>* ProfileManager::CodecsOf(REFGUID type) const {
    if (type == WMMEDIATYPE_Audio) return &catalogue->audio;
    if (type == WMMEDIATYPE_Video) return &catalogue->video;
    return nullptr;
}
// Chooses which of a codec's format lists is enumerated: 0 without VBR, 1 for VBR with fewer than
// two passes, 2 for VBR with two or more. A pass count alone, with VBR off, still gives 0. The log
// prints this index plus one, so VBR with one pass reads "pass2".
int ProfileManager::PassOf(REFGUID type, DWORD codec) const {
    const auto found = settings.find({type == WMMEDIATYPE_Audio ? 1 : 0, codec});
    if (found == settings.end() || !found->second.first) return 0;
    return found->second.second >= 2 ? 2 : 1;
}
HRESULT ProfileManager::GetCodecInfoCount(REFGUID type, DWORD* count) {
    HRESULT hr = script->Call("GetCodecInfoCount", "GetCodecInfoCount(" + GuidName(type) + ")");
    if (FAILED(hr)) return hr;
    const auto* codecs = CodecsOf(type);
    *count = codecs ? DWORD(codecs->size()) : 0;
    return S_OK;
}
HRESULT ProfileManager::GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) {
    const auto* codecs = CodecsOf(type);
    const int pass = PassOf(type, codec);
    // Logged before the range checks, so a query for a codec that does not exist is still visible
    // in the log.
    HRESULT hr = script->Call("GetCodecFormatCount", "GetCodecFormatCount(" + GuidName(type) + "," +
                                                         std::to_string(codec) + ",pass" + std::to_string(pass + 1) +
                                                         ")");
    if (FAILED(hr)) return hr;
    if (!codecs || codec >= codecs->size()) return E_INVALIDARG;
    if ((*codecs)[codec].countFails[pass]) return E_FAIL;
    *count = DWORD((*codecs)[codec].passes[pass].size());
    return S_OK;
}
HRESULT ProfileManager::GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) {
    const auto* codecs = CodecsOf(type);
    const int pass = PassOf(type, codec);
    HRESULT hr = script->Call("GetCodecFormat", "GetCodecFormat(" + GuidName(type) + "," + std::to_string(codec) +
                                                    ",pass" + std::to_string(pass + 1) + "," + std::to_string(format) +
                                                    ")");
    if (FAILED(hr)) return hr;
    if (!codecs || codec >= codecs->size() || format >= (*codecs)[codec].passes[pass].size()) return E_INVALIDARG;
    const FormatEntry& entry = (*codecs)[codec].passes[pass][format];
    StreamConfig* created = new StreamConfig(script, type, 0, "catalogue");
    created->state.bitrate = entry.bitrate;
    created->state.hasType = true;
    created->state.type.majortype = type;
    created->state.type.subtype = entry.subtype;
    created->state.type.formattype = entry.formattype;
    created->state.type.bFixedSizeSamples = TRUE;
    // Without a block GetMediaType reports cbFormat 0 and a null pbFormat, which is how an entry
    // lacking format data looks to the encoder.
    if (entry.hasBlock) created->state.block = entry.block;
    *config = created;
    return S_OK;
}
HRESULT ProfileManager::SetCodecEnumerationSetting(REFGUID type, DWORD codec, LPCWSTR name, WMT_ATTR_DATATYPE dataType,
                                                   const BYTE* value, DWORD size) {
    DWORD number = 0;
    // A value that is null or not 4 bytes long counts as 0, in the log and in the stored setting.
    if (value && size == 4) std::memcpy(&number, value, 4);
    const std::string narrowName = Narrow(CopyText(name));
    HRESULT hr = script->Call("SetCodecEnumerationSetting",
                              "Setting(" + std::to_string(codec) + "," + narrowName + "," + std::to_string(number) +
                                  ",type" + std::to_string(int(dataType)) + ",size" + std::to_string(size) + ")");
    if (FAILED(hr)) return hr;
    // Settings last per codec until set again, so a caller must switch VBR off before it sees the
    // default formats once more. PassOf builds the same key, 1 for audio and 0 otherwise.
    auto& entry = settings[{type == WMMEDIATYPE_Audio ? 1 : 0, codec}];
    if (narrowName == "_VBRENABLED") entry.first = number != 0;
    if (narrowName == "_PASSESUSED") entry.second = number;
    return S_OK;
}

// ---- Writer --------------------------------------------------------------------
Writer::Writer(Script* shared) : ownSink(new OwnSink(shared)), script(shared) { sinks.push_back(ownSink); }

Writer::~Writer() {
    // The list owns one reference per entry; for the writer's own sink that is the one from its
    // construction.
    for (IWMWriterSink* sink : sinks) sink->Release();
}

HRESULT Writer::QueryInterface(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWMWriter) {
        *ppv = static_cast<IWMWriter*>(this);
    } else if (riid == IID_IWMWriterAdvanced) {
        HRESULT hr = script->Call("QI.IWMWriterAdvanced");
        if (FAILED(hr)) return hr;
        *ppv = static_cast<IWMWriterAdvanced*>(this);
    } else if (riid == IID_IWMHeaderInfo) {
        HRESULT hr = script->Call("QI.IWMHeaderInfo");
        if (FAILED(hr)) return hr;
        *ppv = static_cast<IWMHeaderInfo*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
HRESULT Writer::SetProfile(IWMProfile*) { return script->Call("SetProfile"); }
HRESULT Writer::SetOutputFilename(LPCWSTR name) {
    HRESULT hr = script->Call("SetOutputFilename");
    if (SUCCEEDED(hr)) outputFilename = CopyText(name);
    return hr;
}
HRESULT Writer::GetInputCount(DWORD* count) {
    *count = 0;
    return S_OK;
}
HRESULT Writer::SetInputProps(DWORD input, IWMMediaProps* props) {
    HRESULT hr = script->Call("SetInputProps", "SetInputProps(" + std::to_string(input) + ")");
    if (FAILED(hr)) return hr;
    // The props may be null or come from another implementation; dynamic_cast then gives null and
    // a default ConfigState is recorded in place of a copy.
    StreamConfig* config = dynamic_cast<StreamConfig*>(props);
    inputProps.emplace_back(input, config ? config->state : ConfigState());
    return S_OK;
}
void Writer::SendHeader(const std::vector<BYTE>& header) {
    // Each sink gets its own buffer, so one that modifies it does not affect the next. The loop
    // runs over the live list: a sink must not add or remove sinks from within the callback.
    for (IWMWriterSink* sink : sinks) {
        Buffer* buffer = new Buffer(header);
        sink->OnHeader(buffer);
        buffer->Release();
    }
}
HRESULT Writer::BeginWriting() {
    HRESULT hr = script->Call("BeginWriting");
    // The header goes out twice, firstHeader here and finalHeader in EndWriting, so a sink has to
    // cope with a second OnHeader after the data.
    if (SUCCEEDED(hr)) SendHeader(firstHeader);
    return hr;
}
HRESULT Writer::EndWriting() {
    HRESULT hr = script->Call("EndWriting");
    if (FAILED(hr)) return hr;
    // The final header comes before OnEndWriting, so a sink can still replace its header before it
    // finishes.
    SendHeader(finalHeader);
    for (IWMWriterSink* sink : sinks) sink->OnEndWriting();
    return S_OK;
}
// Bytes the caller leaves unwritten stay 0xEE and can be spotted in the recorded samples.
HRESULT Writer::AllocateSample(DWORD size, INSSBuffer** sample) {
    HRESULT hr = script->Call("AllocateSample");
    if (FAILED(hr)) return hr;
    *sample = new Buffer(std::vector<BYTE>(size, 0xEE));
    return S_OK;
}
HRESULT Writer::WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) {
    HRESULT hr = script->Call("WriteSample");
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    sample->GetBufferAndLength(&data, &length);
    // Copied, so the record survives the caller reusing or releasing the sample.
    samples.push_back({input, time, flags, std::vector<BYTE>(data, data + length)});
    for (IWMWriterSink* sink : sinks) {
        INSSBuffer* unit = nullptr;
        // A sink that cannot provide a unit is skipped and the write still succeeds; the result of
        // OnDataUnit is dropped likewise.
        if (FAILED(sink->AllocateDataUnit(length, &unit)) || unit == nullptr) continue;
        BYTE* room = nullptr;
        unit->GetBuffer(&room);
        // An empty sample may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (length > 0) std::memcpy(room, data, length);
        sink->OnDataUnit(unit);
        unit->Release();
    }
    return S_OK;
}
HRESULT Writer::Flush() { return script->Call("Flush"); }
HRESULT Writer::GetSinkCount(DWORD* count) {
    HRESULT hr = script->Call("GetSinkCount");
    if (FAILED(hr)) return hr;
    *count = DWORD(sinks.size());
    return S_OK;
}
HRESULT Writer::GetSink(DWORD index, IWMWriterSink** sink) {
    HRESULT hr = script->Call("GetSink", "GetSink(" + std::to_string(index) + ")");
    if (FAILED(hr)) return hr;
    if (index >= sinks.size()) return E_INVALIDARG;
    *sink = sinks[index];
    (*sink)->AddRef();
    return S_OK;
}
HRESULT Writer::AddSink(IWMWriterSink* sink) {
    HRESULT hr = script->Call("AddSink");
    if (FAILED(hr)) return hr;
    sink->AddRef();
    // Duplicates are not filtered: a sink added twice is called twice and must be removed twice.
    sinks.push_back(sink);
    return S_OK;
}
HRESULT Writer::RemoveSink(IWMWriterSink* sink) {
    HRESULT hr = script->Call("RemoveSink", sink == ownSink ? "RemoveSink(own)" : "RemoveSink(module)");
    if (FAILED(hr)) return hr;
    const auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end()) return E_INVALIDARG;
    // Later sinks move down: once index 0 is removed, the former index 1 answers to GetSink(0).
    // The entry leaves the list before Release, which may destroy the sink.
    sinks.erase(found);
    sink->Release();
    return S_OK;
}
HRESULT Writer::SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length) {
    HRESULT hr = script->Call("SetAttribute");
    if (FAILED(hr)) return hr;
    attributes.push_back({stream, CopyText(name), type, std::vector<BYTE>(value, value + length), length});
    return S_OK;
}

// ---- Installation ------------------------------------------------------------------
Runtime::~Runtime() {
    // Drops the references the hooks kept. The writer and manager work with a pointer to this
    // runtime's script, so nobody may call them once the runtime is gone.
    if (writer) static_cast<IWMWriter*>(writer)->Release();
    if (manager) static_cast<IWMProfileManager*>(manager)->Release();
}

bool Install(Runtime* runtime) {
    // Set before the hooks, which dereference it. The library object is replaced by a new one that
    // loads afresh. If Load fails, the hooks and g_runtime stay set, so Uninstall is still needed.
    g_runtime = runtime;
    FakeWmvcoreSetHooks(CreateWriterHook, CreateManagerHook);
    delete g_runtimeLibrary;
    g_runtimeLibrary = new CRuntimeLibrary();
    return g_runtimeLibrary->Load("fakewmvcore.dll");
}

void Uninstall() {
    // The hooks go first, so none can run once g_runtime is null. The runtime itself stays with
    // its owner.
    FakeWmvcoreSetHooks(nullptr, nullptr);
    delete g_runtimeLibrary;
    g_runtimeLibrary = nullptr;
    g_runtime = nullptr;
}

std::u16string U16(const char* text) {
    std::u16string out;
    // Each byte becomes one code unit, with no UTF-8 decoding. The unsigned cast prevents sign
    // extension: 0xE9 gives 0x00E9, not 0xFFE9, where char is signed.
    for (const char* p = text; *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    // Anything from 0x80 up turns into '?', and a surrogate pair into two, so the result is pure
    // ASCII but cannot be converted back.
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

}  // namespace fake
