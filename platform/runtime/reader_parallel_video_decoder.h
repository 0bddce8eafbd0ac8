// Decoded video from key-frame-delimited runs of packets, each run decoded
// by a fresh decoder on the process's worker pool; the pictures come out in
// order and bit for bit as one decoder gives them, which holds for codecs
// whose frames never refer back across a key frame. The caller's thread
// keeps demuxing ahead; the workers only decode. At most the picture
// budget's worth of runs is decoded ahead, so long runs mean fewer workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "reader_stream_decoder.h"
#include "reader_video_decoder.h"

class WorkerPool;

class ReaderParallelVideoDecoder final : public ReaderStreamDecoder {
public:
    // Whether runs of this stream decode alike apart: codecs without frames
    // that refer back past a key frame, judged from the opened decoder.
    static bool Suits(const ReaderVideoDecoder& opened);
    // serial: the opened decoder of the stream; it keeps the layout the
    // reader sets, which the runs take up when they start.
    ReaderParallelVideoDecoder(std::unique_ptr<ReaderVideoDecoder> serial, const AVStream* stream);
    ~ReaderParallelVideoDecoder() override;  // waits for the runs being decoded

    // False when it cannot run (out of memory): use the serial decoder then.
    bool Ready() const { return parameters != nullptr && progress != nullptr; }
    ReaderVideoDecoder* Settings() { return serial.get(); }
    std::unique_ptr<ReaderVideoDecoder> TakeSettings() { return std::move(serial); }
    // Takes the packet into the current run; a key frame starts a new run and
    // hands the last one to a worker, first waiting for room. Appends the
    // pictures of the runs that are done, in order. No packet: decodes what
    // is left and waits for every run.
    HRESULT Decode(const AVPacket* packet, std::deque<ReaderSample>& out) override;
    void Reset() override;

    // The decoded pictures that may wait at once, in bytes.
    static constexpr size_t kPictureBudgetBytes = size_t(192) << 20;

private:
    struct Run;
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
    };
    static void DecodeRun(Run& run);
    HRESULT Submit(std::deque<ReaderSample>& out);
    // Appends the pictures of the finished runs at the head; with wait, until
    // room() holds or nothing is left in flight.
    template <class Room>
    HRESULT Collect(std::deque<ReaderSample>& out, bool wait, Room room);
    void Abandon();

    std::unique_ptr<ReaderVideoDecoder> serial;
    AVCodecParameters* parameters = nullptr;  // own copy, read by the workers
    AVRational packetTimeBase{1, 1000};
    std::shared_ptr<WorkerPool> pool;
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Run> current;
    std::deque<std::shared_ptr<Run>> inFlight;
    size_t maxRuns = 1;
    size_t pictureBudget = 1;
    size_t picturesInFlight = 0;  // packets of the runs in flight, one picture each
    HRESULT failure = S_OK;
};
