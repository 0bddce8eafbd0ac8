// Fault-injecting fakes of the runtime's writer-side objects. Every call is
// logged in a Script; a call whose name (or name with arguments) is listed in
// Script::faults answers that code instead of doing its work.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_faults.h"
#include "fake_object.h"
#include "media_runtime.h"

namespace fake {

struct Script {
    std::vector<std::string> calls;
    Faults faults;

    // Logs detail (e.g. "GetCodecFormat(0,3)") and answers the failure listed
    // under detail or under name, else S_OK.
    HRESULT Call(const std::string& name, const std::string& detail = std::string());
    size_t Count(const std::string& entry) const;
    std::vector<std::string> Matching(const std::string& prefix) const;
};

// One format of the catalogue.
struct FormatEntry {
    GUID subtype{};
    GUID formattype = WMFORMAT_WaveFormatEx;
    DWORD bitrate = 0;
    bool hasBlock = true;
    std::vector<BYTE> block;
};
FormatEntry AudioFormat(const GUID& subtype, DWORD bitrate, WORD channels, DWORD rate, WORD bits,
                        DWORD avgBytes = 16000, WORD blockAlign = 2973, std::vector<BYTE> extra = {});
FormatEntry VideoFormat(const GUID& subtype);

// A codec offers one list of formats per enumeration state: pass 1 (constant
// bit rate, the state of a new manager), 2 (variable, one pass), 3 (two passes).
struct CodecEntry {
    std::vector<FormatEntry> passes[3];
    bool countFails[3] = {false, false, false};
};

struct Catalogue {
    std::vector<CodecEntry> audio;
    std::vector<CodecEntry> video;
};

// What a stream configuration holds.
struct ConfigState {
    GUID major{};
    WORD number = 0;
    std::u16string name;
    std::u16string connection;
    DWORD bitrate = 0;
    DWORD bufferWindow = 0;
    DWORD quality = 0;
    LONGLONG keySpacing = 0;
    bool hasType = false;
    WM_MEDIA_TYPE type{};  // pbFormat is none here; the block is in block
    std::vector<BYTE> block;

    WAVEFORMATEX Wave() const;
    VIDEOINFOHEADER Video() const;
};

class StreamConfig final : public RefCounted<IWMStreamConfig, IWMVideoMediaProps> {
public:
    StreamConfig(Script* shared, const GUID& major, WORD number, const std::string& name);
    ConfigState state;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // IWMStreamConfig
    HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) override;
    HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) override;
    HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) override;
    HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* name, WORD* count) override;
    HRESULT STDMETHODCALLTYPE SetStreamName(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* count) override;
    HRESULT STDMETHODCALLTYPE SetConnectionName(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* bitrate) override;
    HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) override;
    HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* window) override;
    HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD window) override;
    // IWMMediaProps, IWMVideoMediaProps
    HRESULT STDMETHODCALLTYPE GetType(GUID* type) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE GetQuality(DWORD* quality) override;
    HRESULT STDMETHODCALLTYPE SetQuality(DWORD quality) override;

private:
    HRESULT Call(const std::string& name);
    Script* script;
    std::string tag;  // "" for profile streams, "catalogue" for catalogue formats
};

class Profile final : public RefCounted<IWMProfile> {
public:
    explicit Profile(Script* shared) : script(shared) {}
    std::vector<ConfigState> streams;  // copies taken by AddStream

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* version) override;
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) override;
    HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD number, IWMStreamConfig** config) override;
    HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* config) override;
    HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD number) override;
    HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* config) override;
    HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID type, IWMStreamConfig** config) override;

private:
    Script* script;
};

class ProfileManager final : public RefCounted<IWMProfileManager, IWMCodecInfo3> {
public:
    ProfileManager(Script* shared, const Catalogue* offered) : script(shared), catalogue(offered) {}
    Profile* lastProfile = nullptr;  // not owned

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override;
    HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID type, DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                             IWMStreamConfig** config) override;
    HRESULT STDMETHODCALLTYPE GetCodecName(REFGUID, DWORD, WCHAR*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCodecFormatDesc(REFGUID, DWORD, DWORD, IWMStreamConfig**, WCHAR*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCodecFormatProp(REFGUID, DWORD, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*,
                                                 DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCodecProp(REFGUID, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetCodecEnumerationSetting(REFGUID type, DWORD codec, LPCWSTR name,
                                                         WMT_ATTR_DATATYPE dataType, const BYTE* value,
                                                         DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetCodecEnumerationSetting(REFGUID, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*,
                                                         DWORD*) override {
        return E_NOTIMPL;
    }

    ~ProfileManager() override;

private:
    const std::vector<CodecEntry>* CodecsOf(REFGUID type) const;
    int PassOf(REFGUID type, DWORD codec) const;
    Script* script;
    const Catalogue* catalogue;
    std::map<std::pair<int, DWORD>, std::pair<BOOL, DWORD>> settings;  // (audio?, codec) -> (vbr, passes)
};

struct WrittenSample {
    DWORD input;
    QWORD time;
    DWORD flags;
    std::vector<BYTE> bytes;
};

struct Attribute {
    WORD stream;
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
    WORD length;
};

// The writer answers for IWMWriterAdvanced and IWMHeaderInfo too. On
// BeginWriting it sends every attached sink the first header; each sample
// becomes one data unit (allocated by the sink); EndWriting sends the final
// header and the end.
class Writer final : public RefCounted<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo> {
public:
    explicit Writer(Script* shared);
    std::vector<BYTE> firstHeader{'H', '1', 'x', 'x'};
    std::vector<BYTE> finalHeader{'H', '2', 'y', 'y'};
    std::u16string outputFilename;
    std::vector<WrittenSample> samples;
    std::vector<Attribute> attributes;
    std::vector<std::pair<DWORD, ConfigState>> inputProps;
    std::vector<IWMWriterSink*> sinks;
    IWMWriterSink* ownSink;  // the file sink a new writer has

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // IWMWriter
    HRESULT STDMETHODCALLTYPE SetProfile(IWMProfile* profile) override;
    HRESULT STDMETHODCALLTYPE SetOutputFilename(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SetInputProps(DWORD input, IWMMediaProps* props) override;
    HRESULT STDMETHODCALLTYPE BeginWriting() override;
    HRESULT STDMETHODCALLTYPE EndWriting() override;
    HRESULT STDMETHODCALLTYPE AllocateSample(DWORD size, INSSBuffer** sample) override;
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    // IWMWriterAdvanced
    HRESULT STDMETHODCALLTYPE GetSinkCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetSink(DWORD index, IWMWriterSink** sink) override;
    HRESULT STDMETHODCALLTYPE AddSink(IWMWriterSink* sink) override;
    HRESULT STDMETHODCALLTYPE RemoveSink(IWMWriterSink* sink) override;
    // IWMHeaderInfo
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                                                  WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD*, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                                           WORD length) override;

    ~Writer() override;

private:
    void SendHeader(const std::vector<BYTE>& header);
    Script* script;
};

// The state of one test's runtime; Install makes the fake library's entry
// points hand out objects that record into it.
struct Runtime {
    Script script;
    Catalogue catalogue;
    Writer* writer = nullptr;           // the last writer created (the runtime keeps a reference)
    ProfileManager* manager = nullptr;  // the last manager created (a reference kept)
    ~Runtime();
    Profile* profile() const { return manager ? manager->lastProfile : nullptr; }
};

// Loads the fake library into a new g_runtimeLibrary and points it at runtime.
// Uninstall destroys that holder and leaves g_runtimeLibrary none.
bool Install(Runtime* runtime);
void Uninstall();

std::u16string U16(const char* text);
std::string Narrow(const std::u16string& text);

}  // namespace fake
