// A fault-injecting stand-in for the Windows Media runtime's synchronous
// reader, built as libfakewmvreader.so (loaded as "fakewmvreader.dll"). Tests
// describe a file's profile, attributes and samples in fake::g_reader, name the calls
// that must fail, and read back what the module called and with which values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fake_faults.h"
#include "media_runtime.h"

namespace fake {

struct FileStream {
    GUID type = WMMEDIATYPE_Audio;
    WORD number = 1;
    WAVEFORMATEX wave{};            // audio streams
    WMVIDEOINFOHEADER video{};      // video streams
    bool shortFormatBlock = false;  // the media type's format block is cut short
};

struct FileSample {
    WORD streamNumber;
    QWORD time;      // 100-ns units
    QWORD duration;  // 100-ns units
    std::vector<BYTE> bytes;
};

// What SetOutputProps was given: the output number and the media type the
// properties carried at that moment.
struct OutputRequest {
    DWORD output;
    GUID subtype;
    DWORD compression;
    DWORD sizeImage;
    WORD bitCount;
    BOOL fixedSize;
    BOOL temporal;
};

struct ReaderRuntime {
    // The file.
    std::vector<FileStream> streams;
    std::map<std::u16string, std::vector<BYTE>> attributes;  // raw values, file-level
    std::vector<FileSample> samples;

    // Calls that fail, by key (see fake_runtime.cpp), with the code to answer.
    Faults faults;
    DWORD reportedLength = 0;  // when set, the length every sample claims to have

    // What the module did.
    std::vector<std::string> calls;  // selection, range and close calls in order
    std::vector<OutputRequest> outputRequests;
    std::vector<std::u16string> attributeQueries;  // names asked for with a value buffer
    ULONGLONG statSize = 0;                        // what the stream's Stat answered in OpenStream
    std::vector<BYTE> firstBytes;                  // first bytes read through the stream
    int liveObjects = 0;                           // fake COM objects not yet destroyed
    size_t nextSample = 0;

    void Reset();
    HRESULT Fault(const std::string& key) const;
};

extern ReaderRuntime g_reader;

// Builders for the common stream kinds.
FileStream AudioStream(WORD number, WORD channels, DWORD rate);
FileStream VideoStream(WORD number, const char fourcc[4], LONG width, LONG height, LONGLONG timePerFrame);
std::vector<BYTE> Utf16Value(const std::u16string& text, bool terminated = true);
std::vector<BYTE> QwordValue(QWORD value);

}  // namespace fake

extern "C" HRESULT WMCreateSyncReader(IUnknown* cert, DWORD rights, IWMSyncReader** reader);
