/*
 * Cuts a stream's packets before each key frame and decodes the resulting runs apart, each with
 * its own decoder. Decode gathers packets into the current run, Submit queues it and hands it to
 * the pool, and Collect takes finished runs off the front only, which keeps the pictures in order.
 * The queue and its counts are touched by the caller's thread alone; workers report back through
 * done, under the shared mutex.
 */
#include "reader_parallel_video_decoder.h"

#include <algorithm>
#include <new>

#include "reader_stream_header.h"
#include "worker_pool.h"

// Shared by the queue and the worker's job, so it outlives whichever lets go first. Until done is
// set the decoding thread owns the decoder, pictures and result; after that the caller reads them
// without the lock.
struct ReaderParallelVideoDecoder::Run {
    std::vector<AVPacket*> packets;
    std::unique_ptr<ReaderVideoDecoder> decoder;  // made on the caller's thread, opened by the worker
    const AVCodecParameters* parameters = nullptr;
    AVRational packetTimeBase{1, 1000};
    std::shared_ptr<Progress> progress;
    std::deque<ReaderSample> pictures;
    HRESULT result = S_OK;
    bool done = false;  // under Progress::mutex

    ~Run() {
        for (AVPacket*& p : packets) av_packet_free(&p);
    }
};

bool ReaderParallelVideoDecoder::Suits(const ReaderVideoDecoder& opened) {
    const AVCodecContext* c = opened.Context();
    if (!c || c->has_b_frames) return false;
    switch (c->codec_id) {
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_MSMPEG4V3:
        return true;
    default:
        return false;
    }
}

ReaderParallelVideoDecoder::ReaderParallelVideoDecoder(std::unique_ptr<ReaderVideoDecoder> decoder,
                                                       const AVStream* stream)
    : serial(std::move(decoder)) {
    parameters = avcodec_parameters_alloc();
    // The free also nulls the pointer, which makes Ready() return false.
    if (parameters && avcodec_parameters_copy(parameters, stream->codecpar) < 0) avcodec_parameters_free(&parameters);
    packetTimeBase = stream->time_base;
    try {
        progress = std::make_shared<Progress>();
        current = std::make_shared<Run>();
    } catch (const std::bad_alloc&) {
        progress.reset();
        return;
    }
    pool = WorkerPool::Shared();
    const size_t workers = pool ? size_t(pool->Size()) : 0;
    // Without workers Submit decodes each run on the caller's thread, one at a time.
    if (workers == 0) pool.reset();
    maxRuns = std::max<size_t>(workers, 1);
    const size_t pictureBytes = std::max<size_t>(PackedPictureSize(stream->codecpar->width,
                                                                   stream->codecpar->height), 1);
    // With pictures of 3 MiB the 192 MiB budget allows 64; the minimum of 1 covers pictures larger
    // than the whole budget.
    pictureBudget = std::max<size_t>(kPictureBudgetBytes / pictureBytes, 1);
}

ReaderParallelVideoDecoder::~ReaderParallelVideoDecoder() {
    Abandon();
    avcodec_parameters_free(&parameters);
}

void ReaderParallelVideoDecoder::Abandon() {
    if (!progress) return;
    std::unique_lock<std::mutex> lock(progress->mutex);
    // Runs are waited for, not cancelled, because workers read the parameters that the destructor
    // frees next. An empty queue passes at once.
    progress->changed.wait(lock, [this] {
        return std::all_of(inFlight.begin(), inFlight.end(), [](const auto& r) { return r->done; });
    });
    lock.unlock();
    inFlight.clear();
    picturesInFlight = 0;
    current = std::make_shared<Run>();
}

void ReaderParallelVideoDecoder::Reset() {
    Abandon();
    failure = S_OK;
}

void ReaderParallelVideoDecoder::DecodeRun(Run& run) {
    HRESULT hr = run.decoder && run.decoder->Open(run.parameters, run.packetTimeBase) ? S_OK : NS_E_VIDEO_CODEC_ERROR;
    std::deque<ReaderSample> pictures;
    for (AVPacket* p : run.packets)
        if (SUCCEEDED(hr)) hr = run.decoder->Decode(p, pictures);
    // Draining brings out the pictures the decoder still holds, so the run is complete before the
    // next one's pictures follow.
    if (SUCCEEDED(hr)) hr = run.decoder->Decode(nullptr, pictures);
    run.decoder.reset();
    {
        std::lock_guard<std::mutex> lock(run.progress->mutex);
        run.pictures = std::move(pictures);
        run.result = hr;
        run.done = true;
    }
    run.progress->changed.notify_all();
}

template <class Room>
HRESULT ReaderParallelVideoDecoder::Collect(std::deque<ReaderSample>& out, bool wait, Room room) {
    for (;;) {
        std::shared_ptr<Run> head;
        {
            std::unique_lock<std::mutex> lock(progress->mutex);
            if (wait) progress->changed.wait(lock, [&] { return room() || inFlight.empty() || inFlight.front()->done; });
            if (inFlight.empty() || !inFlight.front()->done) return S_OK;
            head = std::move(inFlight.front());
            inFlight.pop_front();
        }
        picturesInFlight -= head->packets.size();
        // A failed run's own pictures are dropped, but those of earlier runs are already in out.
        if (FAILED(head->result)) return head->result;
        for (ReaderSample& picture : head->pictures) out.push_back(std::move(picture));
        if (wait && room()) return S_OK;
    }
}

HRESULT ReaderParallelVideoDecoder::Submit(std::deque<ReaderSample>& out) {
    if (current->packets.empty()) return S_OK;
    const size_t size = current->packets.size();
    // A long run waits for everything before it rather than hold more
    // pictures than the budget.
    HRESULT hr = Collect(out, true, [&] {
        // With a budget of 64 and 40 pictures in flight, a run of 30 waits for the head to be
        // collected. A run longer than the budget still gets in once the queue is empty, so it
        // cannot wait forever.
        return inFlight.size() < maxRuns && (inFlight.empty() || picturesInFlight + size <= pictureBudget);
    });
    if (FAILED(hr)) return hr;
    std::shared_ptr<Run> run = std::move(current);
    current = std::make_shared<Run>();
    // Copied on the caller's thread, so that workers never touch the serial decoder.
    run->decoder = serial->SingleThreadedCopy();
    run->parameters = parameters;
    run->packetTimeBase = packetTimeBase;
    run->progress = progress;
    inFlight.push_back(run);
    picturesInFlight += size;
    // If the pool takes no job the run is decoded here; it is already queued, so Collect finds it
    // done.
    if (!pool || !pool->Submit([run] { DecodeRun(*run); })) DecodeRun(*run);
    return S_OK;
}

HRESULT ReaderParallelVideoDecoder::Decode(const AVPacket* packet, std::deque<ReaderSample>& out) {
    if (FAILED(failure)) return failure;
    HRESULT hr = S_OK;
    if (packet) {
        // The key frame itself opens the next run: of K P P K, the first three packets are
        // submitted when the second K arrives.
        if ((packet->flags & AV_PKT_FLAG_KEY) && !current->packets.empty()) hr = Submit(out);
        if (SUCCEEDED(hr)) {
            AVPacket* copy = av_packet_clone(packet);
            if (!copy) return E_OUTOFMEMORY;
            try {
                current->packets.push_back(copy);
            } catch (const std::bad_alloc&) {
                av_packet_free(&copy);
                hr = E_OUTOFMEMORY;
            }
        }
        if (SUCCEEDED(hr)) hr = Collect(out, false, [] { return true; });
    } else {
        hr = Submit(out);
        // Room never holds here, so collecting ends only with an empty queue or a failed run.
        if (SUCCEEDED(hr)) hr = Collect(out, true, [] { return false; });
    }
    // The failure sticks: later calls return it until Reset clears it.
    if (FAILED(hr)) failure = hr;
    return hr;
}
