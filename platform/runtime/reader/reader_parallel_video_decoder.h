// Decoded video from key-frame-delimited runs of packets, each run decoded
// by a fresh decoder on the process's worker pool; the pictures come out in
// order and bit for bit as one decoder gives them, which holds for codecs
// whose frames never refer back across a key frame. FFmpeg's decoders do
// carry a little state over a key frame (the WMV 8 decoder's loop filter
// reads the macroblock types that a picture buffer kept from the picture
// decoded in it three pictures before), so each run's decoder first decodes
// the packets just before its key frame and drops their pictures. The caller's thread
// keeps demuxing ahead; the workers only decode. A run is decoded from its
// first packet on, while the caller still reads the rest of it, and the
// oldest run's pictures are handed out as they come. At most the picture
// budget's worth of packets is in flight, so long runs mean fewer workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/picture_memory_budget.h"
#include "reader/reader_stream_decoder.h"
#include "reader/reader_video_decoder.h"

class WorkerPool;

class ReaderParallelVideoDecoder final : public ReaderStreamDecoder {
public:
    // Whether runs of this stream decode alike apart: codecs without frames
    // that refer back past a key frame, judged from the opened decoder.
    static bool Suits(const ReaderVideoDecoder& opened);
    // Whether a run must first decode the packets before its key frame to
    // give what one decoder would: WMV 8 with its loop filter on.
    static bool NeedsWarmUp(const AVCodecParameters& codec);
    // serial: the opened decoder of the stream; it keeps the layout the
    // reader sets, which the runs take up when they start.
    ReaderParallelVideoDecoder(std::unique_ptr<ReaderVideoDecoder> serial, const AVStream* stream);
    ~ReaderParallelVideoDecoder() override;  // waits for the runs being decoded

    // False when it cannot run (out of memory): use the serial decoder then.
    bool Ready() const { return parameters != nullptr && progress != nullptr; }
    ReaderVideoDecoder* Settings() { return serial.get(); }
    std::unique_ptr<ReaderVideoDecoder> TakeSettings() { return std::move(serial); }
    // Takes the packet into the open run, which a worker decodes as packets
    // come; a key frame closes it and opens a new one, first waiting for room.
    // Appends the pictures decoded so far, in order. No packet: decodes what
    // is left and waits for every run.
    HRESULT Decode(const AVPacket* packet, std::deque<ReaderSample>& out) override;
    void Reset() override;
    // While another packet fits, without waiting for a run in flight; the
    // pictures the reader holds count against the budget too.
    bool WantsInput(size_t waiting) const override;
    // A key frame closes the open run, then waits for a worker's worth of
    // room; another packet waits for room in the budget.
    bool WouldWait(const AVPacket& packet) override;
    // The oldest run's pictures come as they are decoded.
    HRESULT AwaitRoom(const AVPacket& packet, std::deque<ReaderSample>& out) override;
    // Closes the open run, so that its worker finishes it.
    HRESULT EndOfInput(std::deque<ReaderSample>& out) override;

    // The decoded pictures that may wait at once: the stream's share of the
    // process's picture budget, at most this many bytes, at least
    // kLeastPictures pictures.
    static constexpr size_t kPictureBudgetBytes = size_t(96) << 20;
    static constexpr size_t kLeastPictures = 4;
    // What a run in flight costs besides the pictures it hands out: its
    // decoder's reference and spare frames, in pictures. Runs at once are
    // as many as the budget holds of these.
    static constexpr size_t kPicturesPerRun = 6;
    // The packets before a key frame that a run decodes first: what a decoder
    // keeps from them reaches three pictures on, more when a picture is
    // skipped or is itself a key frame.
    static constexpr size_t kWarmUpPackets = 8;

private:
    struct Run;
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        size_t held = 0;  // under mutex: packets given and not decoded, and pictures not taken
    };
    // A worker's task: decodes the packets the run has been given so far,
    // and finishes the run once it is closed. One task at a time per run.
    static void DecodeRun(const std::shared_ptr<Run>& run);
    // Gives the run a packet, or with none closes it, and has a worker take
    // it up unless one is at it.
    static void Give(const std::shared_ptr<Run>& run, AVPacket* packet, WorkerPool* pool);
    // A key frame closes the open run.
    void CloseAt(const AVPacket& packet);
    // No packet follows in the open run, if there is one: its worker finishes it.
    void CloseOpenRun();
    // Whether a packet may join the runs in flight now; opening: as the
    // first packet of a new run. Under Progress::mutex.
    bool RoomFor(bool opening) const;
    // Appends the pictures decoded so far of the runs at the head, in order;
    // with wait, until room() holds or nothing is left in flight.
    template <class Room>
    HRESULT Collect(std::deque<ReaderSample>& out, bool wait, Room room);
    void Abandon();
    // Keeps a reference to the packet for the next run's warm-up.
    HRESULT Remember(const AVPacket& packet);
    void ForgetRecent();

    std::unique_ptr<ReaderVideoDecoder> serial;
    AVCodecParameters* parameters = nullptr;  // own copy, read by the workers
    AVRational packetTimeBase{1, 1000};
    std::shared_ptr<WorkerPool> pool;
    std::shared_ptr<Progress> progress;
    std::deque<std::shared_ptr<Run>> inFlight;  // oldest first
    std::shared_ptr<Run> open;                  // the last one in flight, while it takes packets
    std::deque<AVPacket*> recent;               // the last packets given, for the next run's warm-up
    size_t warmUpPackets = 0;                   // kWarmUpPackets where the codec needs them, else 0
    // Packets and pictures that may be held now, and runs in flight: from the
    // stream's share of the budget, which grows and shrinks as other streams
    // of the process open and close.
    size_t PictureBudget() const;
    size_t MaxRuns() const;
    size_t workers = 1;
    size_t pictureBytes = 1;
    std::unique_ptr<PictureMemoryBudget::Share> memoryShare;
    HRESULT failure = S_OK;
};
