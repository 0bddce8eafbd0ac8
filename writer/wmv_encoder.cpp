#include "wmv_encoder.h"

#include <cstdio>
#include <cstring>

#include "ref_counted.h"
#include "runtime_library.h"
#include "text_conversion.h"

namespace {

// Host metadata keys and the header attributes they are written to, in order.
struct AttributeName {
    const char* hostKey;
    const char* attribute;
};
const AttributeName kHeaderAttributes[] = {
    {"title", "Title"},
    {"author", "Author"},
    {"copyright", "Copyright"},
    {"comment", "Description"},
    {"album", "WM/AlbumTitle"},
    {"composer", "WM/Composer"},
    {"origaritist", "WM/OriginalArtist"},
    {"url", "CopyrightURL"},
    {"encodedby", "WM/EncodedBy"},
    {"genre", "WM/Genre"},
    {"year", "WM/Year"},
    {"track", "WM/TrackNumber"},
    {"album_artist", "WM/AlbumArtist"},
    {"disc", "WM/PartOfSet"},
    {"lyrics", "WM/Lyrics"},
    // "label", as the reading side names it: its "publisher" is CopyrightURL.
    {"label", "WM/Publisher"},
};

// The attribute length is a 16-bit byte count: at most this many code units.
constexpr int kMaxAttributeUnits = 0xFFFF / 2;

void PrintBeginWritingFailure(HRESULT hr) {
    switch (hr) {
        case NS_E_VIDEO_CODEC_NOT_INSTALLED: printf("BeginWriting failed: Video codec not installed\n"); break;
        case NS_E_AUDIO_CODEC_NOT_INSTALLED: printf("BeginWriting failed: Audio codec not installed\n"); break;
        case NS_E_INVALID_OUTPUT_FORMAT: printf("BeginWriting failed: Invalid output format \n"); break;
        case NS_E_VIDEO_CODEC_ERROR:
            printf("BeginWriting failed: An unexpected error occurred with the video codec \n");
            break;
        case NS_E_AUDIO_CODEC_ERROR:
            printf("BeginWriting failed: An unexpected error occurred with the audio codec \n");
            break;
        default: printf("BeginWriting failed: Error (hr=0x%08x)\n", unsigned(hr)); break;
    }
}

}  // namespace

CWMVEncoder::CWMVEncoder()
    : writer(nullptr),
      profile(nullptr),
      headerInfo(nullptr),
      profileManager(nullptr),
      videoInputProps(nullptr),
      lastStreamNumber(0),
      writerAdvanced(nullptr),
      audioFlag(0),
      videoFlag(0),
      videoInputNumber(0),
      sink(nullptr),
      createProfileManager(nullptr),
      createWriter(nullptr),
      inputCount(0) {
    // The runtime's objects are used on this thread; nothing un-initialises
    // COM later, because the host may still use it.
    CoInitialize(nullptr);
    sink = new CCustomWriteSink();
}

CWMVEncoder::~CWMVEncoder() {
    // Normally Close has released everything; after a failed set-up the
    // runtime objects made so far are still held.
    ReleaseAll();
}

HRESULT CWMVEncoder::CreateProfile() {
    createProfileManager = reinterpret_cast<WMCreateProfileManagerFn>(GetRuntimeSymbol("WMCreateProfileManager"));
    createWriter = reinterpret_cast<WMCreateWriterFn>(GetRuntimeSymbol("WMCreateWriter"));
    if (createProfileManager == nullptr || createWriter == nullptr) return HRESULT(0xFFFFFFFF);

    HRESULT hr = createProfileManager(&profileManager);
    if (FAILED(hr)) {
        profileManager = nullptr;
        printf("Could not create profile manager (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }
    hr = profileManager->CreateEmptyProfile(WMT_VER_9_0, &profile);
    if (FAILED(hr)) profile = nullptr;
    return hr;
}

void CWMVEncoder::SetOutputCallback(SinkCallback callback, void* context) {
    if (sink != nullptr) sink->SetCallback(callback, context);
}

HRESULT CWMVEncoder::Open(host::AVFormatContext* s, const char* target) {
    if (target == nullptr || target[0] == '\0') return E_INVALIDARG;
    // Without the runtime's writer entry point or a profile (CreateProfile
    // failed) there is nothing to open; the caller reports the failure.
    if (createWriter == nullptr || profile == nullptr || sink == nullptr) return E_UNEXPECTED;

    HRESULT hr = createWriter(nullptr, &writer);
    if (FAILED(hr) || writer == nullptr) {
        writer = nullptr;
        if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
        printf("Could not create writer (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    hr = writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&writerAdvanced));
    if (FAILED(hr)) {
        writerAdvanced = nullptr;
        printf("Could not QI for IWMWriterAdvanced (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    // A new writer comes with a file sink of its own; only the module's sink
    // may receive the bytes. Removing shifts the sinks down, so always take the
    // first one that is left.
    DWORD sinkCount = 0;
    if (FAILED(writerAdvanced->GetSinkCount(&sinkCount))) sinkCount = 0;
    for (DWORD i = 0; i < sinkCount; ++i) {
        IWMWriterSink* existing = nullptr;
        if (SUCCEEDED(writerAdvanced->GetSink(0, &existing)) && existing != nullptr) {
            writerAdvanced->RemoveSink(existing);
            existing->Release();
        }
    }

    hr = writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&headerInfo));
    if (FAILED(hr)) {
        headerInfo = nullptr;
        return hr;
    }

    hr = writer->SetProfile(profile);
    if (FAILED(hr)) {
        printf("Failed to set profile (hr=0x%08x)\n", unsigned(hr));
        return hr;
    }

    WCHAR* wideTarget = nullptr;
    hr = Utf8ToWide(target, &wideTarget);
    if (FAILED(hr)) {
        printf("Failed to convert output file name to wchar string (hr=0x%08x)\n", unsigned(hr));
        return hr;
    }
    hr = writer->SetOutputFilename(wideTarget);
    delete[] wideTarget;
    if (FAILED(hr)) {
        printf("Failed to set output filename (hr=0x%08x)\n", unsigned(hr));
        return hr;
    }

    writerAdvanced->AddSink(sink);

    if (videoFlag && videoInputProps != nullptr) {
        const HRESULT inputHr = writer->SetInputProps(videoInputNumber, videoInputProps);
        // The writer keeps its own input description when it refuses ours;
        // an invalid argument is its ordinary answer to that and not worth a word.
        if (FAILED(inputHr) && inputHr != E_INVALIDARG) printf("The method failed for an unspecified reason");
    }

    if (s != nullptr && s->write_metadata != 0) {
        for (const AttributeName& row : kHeaderAttributes) {
            host::AVMetadataTag* tag = host::av_metadata_get(s->metadata, row.hostKey, nullptr, 0);
            if (tag != nullptr && tag->value != nullptr) SetHeaderAttribute(headerInfo, row.attribute, tag->value);
        }
    }

    hr = writer->BeginWriting();
    if (FAILED(hr)) {
        PrintBeginWritingFailure(hr);
        return hr;
    }
    return hr;
}

HRESULT CWMVEncoder::WriteSample(const BYTE* data, DWORD size, QWORD time, DWORD input) {
    if (writer == nullptr) return E_UNEXPECTED;
    if (data == nullptr && size > 0) return E_POINTER;
    INSSBuffer* sample = nullptr;
    HRESULT hr = writer->AllocateSample(size, &sample);
    if (FAILED(hr)) return hr;
    if (sample == nullptr) return E_UNEXPECTED;
    BYTE* room = nullptr;
    hr = sample->GetBuffer(&room);
    if (FAILED(hr)) {
        sample->Release();
        return hr;
    }
    if (size > 0) std::memcpy(room, data, size);
    hr = writer->WriteSample(input, time, 0, sample);
    sample->Release();
    return hr;
}

HRESULT CWMVEncoder::Close() {
    HRESULT hr = E_UNEXPECTED;
    if (writer != nullptr) {
        writer->Flush();
        hr = writer->EndWriting();
        if (FAILED(hr)) printf("Could not end writing (hr=0x%08x).\n", unsigned(hr));
    }
    // The sink is detached only after EndWriting, which delivers the final header.
    if (writerAdvanced != nullptr && sink != nullptr) writerAdvanced->RemoveSink(sink);

    ReleaseAll();
    return hr;
}

void CWMVEncoder::ReleaseAll() {
    ReleaseAndClear(writerAdvanced);
    ReleaseAndClear(writer);
    ReleaseAndClear(sink);
    ReleaseAndClear(profile);
    ReleaseAndClear(headerInfo);
    ReleaseAndClear(profileManager);
    ReleaseAndClear(videoInputProps);
}

WORD CWMVEncoder::GetAudioInputBits(DWORD input) const {
    const auto found = audioInputBits.find(input);
    return found == audioInputBits.end() ? 0 : found->second;
}

void CWMVEncoder::MapHostStream(int hostIndex, DWORD input) { hostStreamInputs[hostIndex] = input; }

bool CWMVEncoder::FindHostStreamInput(int hostIndex, DWORD* input) const {
    const auto found = hostStreamInputs.find(hostIndex);
    if (found == hostStreamInputs.end()) return false;
    if (input != nullptr) *input = found->second;
    return true;
}

void SetHeaderAttribute(IWMHeaderInfo* headerInfo, const char* name, const char* value) {
    if (headerInfo == nullptr) return;
    WCHAR* wideName = nullptr;
    WCHAR* wideValue = nullptr;
    const int nameUnits = AnsiToWide(name, &wideName);
    const int valueUnits = AnsiToWide(value, &wideValue);
    if (nameUnits > 0 && valueUnits > 0 && wideName != nullptr && wideValue != nullptr) {
        int units = valueUnits - 1;  // without the terminator
        if (units > kMaxAttributeUnits) {
            // Cut where the 16-bit length still holds the text, never between
            // the two halves of a surrogate pair.
            units = kMaxAttributeUnits;
            if (wideValue[units - 1] >= 0xD800 && wideValue[units - 1] <= 0xDBFF) --units;
            wideValue[units] = 0;
        }
        headerInfo->SetAttribute(0, wideName, WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(wideValue),
                                 WORD(units * 2));
    }
    delete[] wideName;
    delete[] wideValue;
}
