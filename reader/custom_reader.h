// The reader object behind the input format "xwmv": one per open file. It
// drives the runtime's synchronous reader over the host's input bytes, turns
// the file's audio and video streams into host streams, imports the header
// attributes as host metadata and hands the host one packet per decoded sample.
#pragma once

#include <vector>

#include "host_framework.h"
#include "media_runtime.h"

class CCustomReadStream;

class CCustomReader {
public:
    // Runtime stream numbers are 7 bits wide (1 to 127).
    static constexpr int kStreamMapSize = 128;

    CCustomReader();
    virtual ~CCustomReader();
    CCustomReader(const CCustomReader&) = delete;
    CCustomReader& operator=(const CCustomReader&) = delete;

    // Creates the runtime reader, opens the file through byteIO, creates the
    // host streams in s, sets its duration and imports the metadata. Called
    // once; on failure the caller destroys the object.
    HRESULT Open(host::ByteIOContext* byteIO, host::AVFormatContext* s, host::AVFormatParameters* ap);

    // The read window (milliseconds, or video frames when byFrame), 0 as end
    // meaning the end of the file; takes effect at the next SelectStreams.
    HRESULT SetReadOptions(DWORD start, DWORD end, BOOL compressed, BOOL audioOn, BOOL videoOn, BOOL byFrame);
    HRESULT SelectStreams();
    // Switches off, through the stream selection, the first audio or video
    // stream whose host stream the host discards, and switches it on again
    // when the host takes it back. The runtime then neither decodes nor
    // delivers it. Before anything is read since the file was opened or
    // positioned, both take effect at once and the position stays. Later a
    // discard waits for the next seek, while a stream taken back comes again
    // from the last sample's time on: the runtime is positioned there and
    // the other streams' samples up to what they already gave are skipped.
    // A refused change leaves the selection and the position as they were.
    // S_FALSE when there was nothing to change or it has to wait.
    HRESULT FollowHostDiscard(const host::AVFormatContext* s);
    // Records where the seek callback positioned the runtime (100-ns units),
    // so that a selection change before the next read keeps that position.
    void NotePositioned(QWORD start);
    // Fills pkt with the next sample of any host stream, stamped in microseconds.
    HRESULT ReadPacket(host::AVPacket* pkt);
    HRESULT Close();

    // The runtime reader, for seeking; none before Open and after Close.
    IWMSyncReader* GetSyncReader() const { return reader; }
    WORD GetAudioStreamNumber() const { return audioStreamNumber; }
    WORD GetVideoStreamNumber() const { return videoStreamNumber; }
    double GetFrameRate() const { return frameRate; }
    // The host stream index of a runtime stream number, or -1.
    int GetStreamIndex(unsigned streamNumber) const;

    // ReadStringAttribute's answer when a buffer could not be allocated.
    static constexpr int kAttributeOutOfMemory = -2;

private:
    HRESULT DiscoverStreams(IWMProfile* profile, host::AVFormatContext* s, host::AVFormatParameters* ap);
    void ReadDuration(host::AVFormatContext* s);
    HRESULT SetUpAudioStream(int index, WORD streamNumber, IWMStreamConfig* config, host::AVFormatContext* s);
    HRESULT SetUpVideoStream(int index, WORD streamNumber, IWMStreamConfig* config, host::AVFormatContext* s);
    HRESULT DeclareAudioStream(int index, WORD streamNumber, const WM_MEDIA_TYPE& mt, host::AVFormatContext* s);
    // Asks the runtime for decoded pictures and declares the host stream.
    HRESULT DeclareVideoStream(int index, WORD streamNumber, IWMMediaProps* props, WM_MEDIA_TYPE* mt,
                               host::AVFormatContext* s);
    HRESULT AddHostStream(host::AVFormatContext* s, int id, WORD streamNumber, host::AVStream** stream);

    // Gives the runtime the options' selection and sample form of the first
    // audio and video streams; a refusal puts the selection back.
    HRESULT ApplySelection();
    // The options' window (time or frames), as SelectStreams sets it.
    HRESULT ApplyWindow();
    // Switches the first streams back to the selection the runtime had.
    void RestoreSelection(BOOL audioOn, BOOL videoOn);
    // A stream taken back after reading: positioned at the last sample's time.
    HRESULT TakeBackWhileReading(BOOL audioOn, BOOL videoOn);

    // Answers 1 without a runtime reader, the failure when the header
    // interface is unavailable, else 0.
    int ImportMetadata(host::AVFormatContext* s);
    // Reads a text attribute of the file, whole, into text (NUL-terminated).
    // Answers 0, -1 when the attribute cannot be read, kAttributeOutOfMemory
    // when memory ran out.
    int ReadStringAttribute(LPCWSTR name, std::vector<char>& text);

    IWMHeaderInfo* headerInfo;
    IWMSyncReader* reader;
    WORD audioStreamNumber;
    WORD videoStreamNumber;
    QWORD rangeStart;
    QWORD rangeEnd;
    BOOL readCompressed;
    BOOL audioSelected;
    BOOL videoSelected;
    BOOL rangeByFrame;
    CCustomReadStream* readStream;
    DWORD streamCount;  // the profile's streams, as counted at the open; kept, though nothing reads it
    LONG videoWidth;
    LONG videoHeight;
    WORD audioChannels;
    double frameRate;
    WMCreateSyncReaderFn createSyncReader;
    int32_t streamIndexByNumber[kStreamMapSize];
    bool readSincePositioned = false;
    bool seekPositioned = false;
    QWORD seekStart = 0;  // 100-ns units, when seekPositioned
    // The selection the runtime has of the first audio and video streams: on
    // for every stream until told otherwise.
    BOOL audioApplied = TRUE;
    BOOL videoApplied = TRUE;
    // Since the last positioning, 100-ns units: the time of the last sample
    // handed out, and per stream number what it has given, and the time up to
    // which its samples are skipped because they were given already.
    QWORD lastSampleTime = 0;
    QWORD givenThrough[kStreamMapSize] = {};
    bool given[kStreamMapSize] = {};
    QWORD skipThrough[kStreamMapSize] = {};
    bool skipping[kStreamMapSize] = {};
};
