#include "reader/reader_parallel_video_decoder.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "reader/reader_stream_header.h"
#include "common/worker_pool.h"

struct ReaderParallelVideoDecoder::Run {
    std::shared_ptr<Progress> progress;
    const AVCodecParameters* parameters = nullptr;
    AVRational packetTimeBase{1, 1000};
    std::atomic<bool> abandoned{false};  // nobody waits for its pictures any more
    // The task's, one task at a time: made on the caller's thread, opened by the worker.
    std::unique_ptr<ReaderVideoDecoder> decoder;
    bool opened = false;
    std::deque<AVPacket*> warmUp;  // decoded first, their pictures dropped; set before the first task
    // Under Progress::mutex:
    std::deque<AVPacket*> given;        // not decoded yet
    bool closed = false;                // no packet follows
    bool busy = false;                  // a task is at it, or queued
    std::deque<ReaderSample> pictures;  // decoded, not taken yet
    HRESULT result = S_OK;
    bool done = false;

    ~Run() {
        for (AVPacket*& p : given) av_packet_free(&p);
        for (AVPacket*& p : warmUp) av_packet_free(&p);
    }
};

bool ReaderParallelVideoDecoder::Suits(const ReaderVideoDecoder& opened) {
    const AVCodecContext* c = opened.Context();
    if (!c || c->has_b_frames) return false;
    switch (c->codec_id) {
        case AV_CODEC_ID_WMV1:
        case AV_CODEC_ID_WMV2:
        case AV_CODEC_ID_WMV3:
        case AV_CODEC_ID_MSMPEG4V3: return true;
        default: return false;
    }
}

bool ReaderParallelVideoDecoder::NeedsWarmUp(const AVCodecParameters& codec) {
    // Only the WMV 8 loop filter reads what a buffer kept from an earlier
    // picture; its flag is bit 17 of the stream's codec data (after the frame
    // rate, the bit rate and the mspel flag). Without it every run decodes
    // alone as it would in one decoder, and the warm-up would only cost time.
    return codec.codec_id == AV_CODEC_ID_WMV2 &&
           (codec.extradata_size < 3 || !codec.extradata || (codec.extradata[2] & 0x40) != 0);
}

ReaderParallelVideoDecoder::ReaderParallelVideoDecoder(std::unique_ptr<ReaderVideoDecoder> decoder,
                                                       const AVStream* stream)
    : serial(std::move(decoder)) {
    parameters = avcodec_parameters_alloc();
    if (parameters && avcodec_parameters_copy(parameters, stream->codecpar) < 0) avcodec_parameters_free(&parameters);
    packetTimeBase = stream->time_base;
    try {
        progress = std::make_shared<Progress>();
    } catch (const std::bad_alloc&) {
        return;
    }
    pool = WorkerPool::Shared();
    workers = pool ? size_t(pool->Size()) : 0;
    if (workers == 0) pool.reset();
    workers = std::max<size_t>(workers, 1);
    pictureBytes = std::max<size_t>(PackedPictureSize(stream->codecpar->width, stream->codecpar->height), 1);
    warmUpPackets = NeedsWarmUp(*stream->codecpar) ? kWarmUpPackets : 0;
    try {
        memoryShare = std::make_unique<PictureMemoryBudget::Share>(PictureMemoryBudget::Process(),
                                                                   PictureMemoryBudget::Share::kReaderWeight);
    } catch (const std::bad_alloc&) {
        progress.reset();
    }
}

size_t ReaderParallelVideoDecoder::PictureBudget() const {
    const size_t bytes = std::min(memoryShare ? memoryShare->Bytes() : 0, kPictureBudgetBytes);
    return std::max(bytes / pictureBytes, kLeastPictures);
}

size_t ReaderParallelVideoDecoder::MaxRuns() const {
    return std::clamp<size_t>(PictureBudget() / kPicturesPerRun, 1, workers);
}

ReaderParallelVideoDecoder::~ReaderParallelVideoDecoder() {
    Abandon();
    ForgetRecent();
    avcodec_parameters_free(&parameters);
}

HRESULT ReaderParallelVideoDecoder::Remember(const AVPacket& packet) {
    if (warmUpPackets == 0) return S_OK;
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy) return E_OUTOFMEMORY;
    recent.push_back(copy);
    if (recent.size() > warmUpPackets) {
        av_packet_free(&recent.front());
        recent.pop_front();
    }
    return S_OK;
}

void ReaderParallelVideoDecoder::ForgetRecent() {
    for (AVPacket*& p : recent) av_packet_free(&p);
    recent.clear();
}

void ReaderParallelVideoDecoder::Abandon() {
    if (!progress) return;
    std::unique_lock<std::mutex> lock(progress->mutex);
    for (const auto& run : inFlight) run->abandoned = true;
    // A run no task is at is left alone by the workers.
    progress->changed.wait(
        lock, [this] { return std::none_of(inFlight.begin(), inFlight.end(), [](const auto& r) { return r->busy; }); });
    progress->held = 0;
    lock.unlock();
    inFlight.clear();
    open.reset();
}

void ReaderParallelVideoDecoder::Reset() {
    Abandon();
    // Repositioned: the next run starts afresh, as one decoder flushed there would.
    ForgetRecent();
    failure = S_OK;
}

void ReaderParallelVideoDecoder::DecodeRun(const std::shared_ptr<Run>& run) {
    Progress& progress = *run->progress;
    std::deque<AVPacket*> batch;
    std::deque<ReaderSample> decoded;
    // Hands over what the last decode gave, and counts the packet as decoded.
    auto publish = [&](HRESULT hr, bool packet) {
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            progress.held += decoded.size();
            if (packet) --progress.held;
            for (ReaderSample& picture : decoded) run->pictures.push_back(std::move(picture));
            run->result = hr;
        }
        decoded.clear();
        progress.changed.notify_all();
    };
    for (;;) {
        bool last = false;
        HRESULT hr = S_OK;
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            if (run->given.empty() && !run->closed) {
                run->busy = false;
                break;
            }
            batch.swap(run->given);
            last = run->closed;
            hr = run->result;
        }
        if (!run->opened && SUCCEEDED(hr) && !run->abandoned) {
            run->opened = true;
            if (!run->decoder || !run->decoder->Open(run->parameters, run->packetTimeBase)) hr = NS_E_VIDEO_CODEC_ERROR;
            // Pictures before the run's key frame belong to the run before;
            // a warm-up packet that fails to decode only leaves less behind.
            for (AVPacket*& p : run->warmUp) {
                if (SUCCEEDED(hr) && !run->abandoned) run->decoder->DecodeForState(p);
                av_packet_free(&p);
            }
            run->warmUp.clear();
        }
        for (AVPacket*& p : batch) {
            if (SUCCEEDED(hr) && !run->abandoned) hr = run->decoder->Decode(p, decoded);
            av_packet_free(&p);
            publish(hr, true);
        }
        batch.clear();
        if (last) {
            // Drains the decoder: its last pictures, then the run is done.
            if (SUCCEEDED(hr) && !run->abandoned) hr = run->decoder->Decode(nullptr, decoded);
            run->decoder.reset();
            publish(hr, false);
            std::lock_guard<std::mutex> lock(progress.mutex);
            run->done = true;
            run->busy = false;
            break;
        }
    }
    progress.changed.notify_all();
}

void ReaderParallelVideoDecoder::Give(const std::shared_ptr<Run>& run, AVPacket* packet, WorkerPool* pool) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(run->progress->mutex);
        if (packet) {
            run->given.push_back(packet);
            ++run->progress->held;
        } else {
            run->closed = true;
        }
        start = !run->busy;
        run->busy = true;
    }
    if (start && (!pool || !pool->Submit([run] { DecodeRun(run); }))) DecodeRun(run);
}

bool ReaderParallelVideoDecoder::RoomFor(bool opening) const {
    return (!opening || inFlight.size() < MaxRuns()) && progress->held < PictureBudget();
}

template <class Room>
HRESULT ReaderParallelVideoDecoder::Collect(std::deque<ReaderSample>& out, bool wait, Room room) {
    for (;;) {
        std::shared_ptr<Run> head;  // when it is done
        bool roomNow = false;
        {
            std::unique_lock<std::mutex> lock(progress->mutex);
            if (wait)
                progress->changed.wait(lock, [&] {
                    return room() || inFlight.empty() || !inFlight.front()->pictures.empty() || inFlight.front()->done;
                });
            if (inFlight.empty()) return S_OK;
            Run& front = *inFlight.front();
            progress->held -= front.pictures.size();
            for (ReaderSample& picture : front.pictures) out.push_back(std::move(picture));
            front.pictures.clear();
            if (front.done) {
                head = std::move(inFlight.front());
                inFlight.pop_front();
            }
            roomNow = room();
        }
        if (head && FAILED(head->result)) return head->result;
        // Without waiting, on to the next run only past one that is done.
        if (wait ? roomNow : !head) return S_OK;
    }
}

bool ReaderParallelVideoDecoder::WantsInput(size_t waiting) const {
    const size_t budget = PictureBudget();
    if (FAILED(failure) || !pool || !progress || waiting >= budget) return false;
    std::lock_guard<std::mutex> lock(progress->mutex);
    return RoomFor(!open) && progress->held + waiting < budget;
}

bool ReaderParallelVideoDecoder::WouldWait(const AVPacket& packet) {
    if (FAILED(failure) || !progress) return false;
    // The open run ends here: its worker may finish it while the packet waits.
    CloseAt(packet);
    std::lock_guard<std::mutex> lock(progress->mutex);
    return !RoomFor(!open);
}

void ReaderParallelVideoDecoder::CloseAt(const AVPacket& packet) {
    if (packet.flags & AV_PKT_FLAG_KEY) CloseOpenRun();
}

void ReaderParallelVideoDecoder::CloseOpenRun() {
    if (!open) return;
    Give(open, nullptr, pool.get());
    open.reset();
}

HRESULT ReaderParallelVideoDecoder::AwaitRoom(const AVPacket& packet, std::deque<ReaderSample>& out) {
    if (FAILED(failure)) return failure;
    CloseAt(packet);
    const bool opening = !open;
    const size_t before = out.size();
    HRESULT hr = Collect(out, true, [&] { return out.size() > before || RoomFor(opening); });
    if (FAILED(hr)) failure = hr;
    return hr;
}

HRESULT ReaderParallelVideoDecoder::EndOfInput(std::deque<ReaderSample>& out) {
    if (FAILED(failure)) return failure;
    CloseOpenRun();
    HRESULT hr = Collect(out, false, [] { return true; });
    if (FAILED(hr)) failure = hr;
    return hr;
}

HRESULT ReaderParallelVideoDecoder::Decode(const AVPacket* packet, std::deque<ReaderSample>& out) {
    if (FAILED(failure)) return failure;
    HRESULT hr = S_OK;
    if (packet) {
        CloseAt(*packet);
        // A new run waits for a worker's worth of room, a packet of the open
        // one for room in the budget: the oldest runs' pictures are taken first.
        const bool opening = !open;
        hr = Collect(out, true, [&] { return RoomFor(opening); });
        if (SUCCEEDED(hr) && opening) {
            try {
                std::shared_ptr<Run> run = std::make_shared<Run>();
                run->progress = progress;
                run->parameters = parameters;
                run->packetTimeBase = packetTimeBase;
                run->decoder = serial->SingleThreadedCopy();
                for (AVPacket* p : recent) {
                    AVPacket* copy = av_packet_clone(p);
                    if (!copy) throw std::bad_alloc();
                    run->warmUp.push_back(copy);
                }
                inFlight.push_back(run);
                open = std::move(run);
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
        }
        if (SUCCEEDED(hr)) hr = Remember(*packet);
        if (SUCCEEDED(hr)) {
            AVPacket* copy = av_packet_clone(packet);
            if (copy)
                Give(open, copy, pool.get());
            else
                hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) hr = Collect(out, false, [] { return true; });
    } else {
        CloseOpenRun();
        hr = Collect(out, true, [] { return false; });
    }
    if (FAILED(hr)) failure = hr;
    return hr;
}
