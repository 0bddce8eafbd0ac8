// The ASF demuxer of FFmpeg over the reader's input: an IStream (through a custom
// AVIOContext) or a file of its own.
#pragma once

#include <deque>
#include <string>

#include "media_runtime.h"
#include "reader/reader_stream_header.h"

extern "C" {
#include <libavformat/avformat.h>
}

class AsfInputSource {
public:
    AsfInputSource() = default;
    ~AsfInputSource();
    AsfInputSource(const AsfInputSource&) = delete;
    AsfInputSource& operator=(const AsfInputSource&) = delete;

    // Opens the stream as ASF (and only as ASF) and reads the stream information.
    // The source holds a reference to the stream until Close.
    HRESULT OpenStream(IStream* stream);
    // Opens a file by name (UTF-8) the same way.
    HRESULT OpenFile(const std::string& path);
    void Close();
    bool IsOpen() const { return format != nullptr; }

    AVFormatContext* Format() const { return format; }
    // The file's ASF streams in file order, as the header describes them (taken
    // before the stream information is read, then refined with what it adds).
    const std::vector<ReaderStreamHeader>& Headers() const { return headers; }
    // The next packet of the file: 0, AVERROR_EOF at the end of the data, or another
    // negative code. Packets put back with PutBack come first.
    int ReadPacket(AVPacket* packet);
    void PutBack(AVPacket* packet);  // takes over the packet
    // The same, to be read again before those put back already.
    void PutFirst(AVPacket* packet);
    // Positions the demuxer before the given time (stream time base) of a stream;
    // time 0 goes to the first data packet.
    int Seek(int streamIndex, int64_t timestamp);
    // Whether reading through the IStream failed since the last call (then cleared).
    bool TakeReadFailure();
    // How far every time is moved on so that the file starts at 0 or later
    // (AV_TIME_BASE units): a file whose payload times lie below its preroll
    // starts before 0, as FFmpeg reads it, and its first moments are kept.
    int64_t TimeShift() const { return timeShift; }

private:
    HRESULT FinishOpen();
    void DropPutBack();
    static int ReadCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

    IStream* stream = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    bool readFailed = false;
    int64_t timeShift = 0;
    // Moves a packet just read from the demuxer by the time shift.
    void Shift(AVPacket* packet) const;
    std::deque<AVPacket*> putBack;
    std::vector<ReaderStreamHeader> headers;
};
