// The writing object behind the output format "xwmv": builds a Windows Media
// profile with one stream per host stream, drives the runtime's writer and
// hands the produced file to the module's sink.
#pragma once

#include <map>

#include "custom_write_sink.h"
#include "host_framework.h"
#include "media_runtime.h"

class CWMVEncoder {
public:
    CWMVEncoder();
    virtual ~CWMVEncoder();
    CWMVEncoder(const CWMVEncoder&) = delete;
    CWMVEncoder& operator=(const CWMVEncoder&) = delete;

    // Looks the runtime's entry points up, creates the profile manager and an
    // empty version 9 profile. -1 when an entry point is missing.
    HRESULT CreateProfile();
    // Creates the writer, attaches the module's sink, sets the profile, the
    // output name, the video input, the header attributes and begins writing.
    HRESULT Open(host::AVFormatContext* s, const char* target);
    HRESULT WriteSample(const BYTE* data, DWORD size, QWORD time, DWORD input);
    // Ends the writing and releases every runtime object, even on failure.
    HRESULT Close();
    void SetOutputCallback(SinkCallback callback, void* context);

    // Searches the runtime's audio formats for one that fits and adds it.
    HRESULT AddAudioStream(DWORD codecId, DWORD bitRate, DWORD sampleRate, DWORD channels);
    // Describes a video stream outright and prepares the YV12 input description.
    HRESULT AddVideoStream(DWORD codecId, DWORD bitRate, int width, int height, DWORD quality);
    // Numbers, names and types a stream configuration (not added to the profile).
    HRESULT ConfigureStream(IWMStreamConfig* config, IWMProfile* targetProfile, LPCWSTR streamName,
                            LPCWSTR connectionName, DWORD bitRate, WM_MEDIA_TYPE* mediaType);

    // The catalogue listings on standard output.
    void PrintAudioFormats();
    void PrintVideoFormats();

    // Writer inputs are numbered in the profile's stream order: the number of
    // streams added so far is the input number of the next one.
    DWORD GetInputCount() const { return inputCount; }
    // The sample width (wBitsPerSample) of the format chosen for an audio
    // input, or 0 when the input is not audio.
    WORD GetAudioInputBits(DWORD input) const;
    // Which writer input a host stream feeds; false for host streams without one.
    void MapHostStream(int hostIndex, DWORD input);
    bool FindHostStreamInput(int hostIndex, DWORD* input) const;

private:
    // Releases every reference held, in the order Close gives them up.
    void ReleaseAll();
    IWMWriter* writer;
    IWMProfile* profile;
    IWMHeaderInfo* headerInfo;
    IWMProfileManager* profileManager;
    IWMMediaProps* videoInputProps;
    WORD lastStreamNumber;
    IWMWriterAdvanced* writerAdvanced;
    BOOL audioFlag;  // set with the audio stream; kept beside videoFlag, though only videoFlag is read
    BOOL videoFlag;
    DWORD videoInputNumber;
    CCustomWriteSink* sink;
    WMCreateProfileManagerFn createProfileManager;
    WMCreateWriterFn createWriter;

    DWORD inputCount;
    std::map<DWORD, WORD> audioInputBits;
    std::map<int, DWORD> hostStreamInputs;

    void PrintFormats(const GUID& mediaType, const GUID& formatType, bool audio);
};

// Sets one text attribute of the whole file; names and values are narrow
// texts in the ANSI code page. Failures are not reported.
void SetHeaderAttribute(IWMHeaderInfo* headerInfo, const char* name, const char* value);
