#include "wmalossless_encoder.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace wmalossless {

namespace {

// A seekable tile restarts prediction, which costs a few percent each time
// while the filters converge again; one per 65536 samples (about 1.5 s at
// 44.1 kHz) keeps that small and still lets a reader seek.
constexpr int kSegmentSamples = 65536;

int FloorLog2(int value) {
    int log2 = 0;
    while ((value >> (log2 + 1)) > 0) ++log2;
    return log2;
}

std::vector<LosslessToolSet> CandidatesFor(WmaLosslessEncoder::Effort effort, int channels) {
    std::vector<LosslessToolSet> sets;
    if (effort == WmaLosslessEncoder::Effort::Raw) {
        sets.emplace_back();
        return sets;
    }
    if (effort == WmaLosslessEncoder::Effort::Basic) {
        LosslessToolSet basic;
        basic.midSide = channels == 2;
        basic.cdlms = {{16, 12}};
        sets.push_back(basic);
        return sets;
    }
    auto make = [&](bool midSide, CdlmsStage first, CdlmsStage second, int movave) {
        LosslessToolSet set;
        set.acFilter = true;
        set.midSide = midSide && channels == 2;
        set.cdlms = {first, second};
        set.movingAverageScaling = movave;
        return set;
    };
    // Measured on the guitar clip, the WMV3 file's audio, steady tones and
    // sweeps: 64 taps then 32 with the fixed pre-filter and mid/side is the
    // best single set on music; sweeps want fewer taps with finer
    // coefficients; steady tones in channels that differ (two pure tones)
    // want the finest coefficients the format has and no mid/side, which
    // mixes them into one signal harder to predict: a third smaller there.
    // Longer filters gained a few tenths of a percent on music at several
    // times the cost.
    sets.push_back(make(true, {64, 12}, {32, 11}, 6));
    sets.push_back(make(true, {32, 14}, {16, 12}, 5));
    sets.push_back(make(false, {32, 15}, {16, 13}, 5));
    return sets;
}

}  // namespace

WmaLosslessEncoder::WmaLosslessEncoder(const Settings& wanted)
    : settings(wanted),
      format(wanted.sampleRate, wanted.channels, wanted.bitsPerSample),
      candidates(CandidatesFor(wanted.effort, wanted.channels)),
      packetiser(WmaPacketiser::Settings{format.BlockAlign(), false}),
      segmentFrames(std::max(1, kSegmentSamples / format.FrameSamples())),
      pending(wanted.channels) {
    // Refuses a sample width the tile coder has no coding for, at once.
    LosslessTileCoder::Create(wanted.channels, wanted.bitsPerSample);
    settings.segmentsAtOnce = std::max(1, settings.segmentsAtOnce);
    for (auto& channel : pending) channel.reserve(size_t(segmentFrames) * format.FrameSamples());
}

WmaLosslessEncoder::~WmaLosslessEncoder() {
    // The tasks use this encoder's candidates and format until they are done.
    std::unique_lock<std::mutex> lock(segmentsMutex);
    segmentDone.wait(lock, [&] {
        return std::all_of(segments.begin(), segments.end(), [](const auto& segment) { return segment->done; });
    });
}

std::unique_ptr<WmaLosslessEncoder> WmaLosslessEncoder::Open(const Settings& wanted, std::string* problem) {
    std::string why = WmaLosslessFormat::Check(wanted.sampleRate, wanted.channels, wanted.bitsPerSample);
    if (!why.empty()) {
        if (problem) *problem = why;
        return nullptr;
    }
    return std::unique_ptr<WmaLosslessEncoder>(new WmaLosslessEncoder(wanted));
}

void WmaLosslessEncoder::Encode(const int32_t* interleaved, size_t frames) {
    if (finished) throw std::logic_error("WmaLosslessEncoder: Encode after Finish");
    const int channels = settings.channels;
    const size_t segment = size_t(segmentFrames) * format.FrameSamples();
    size_t done = 0;
    while (done < frames) {
        size_t take = std::min(frames - done, segment - pendingSamples);
        for (int c = 0; c < channels; ++c) {
            auto& channel = pending[c];
            const int32_t* in = interleaved + done * channels + c;
            for (size_t t = 0; t < take; ++t) channel.push_back(in[t * channels]);
        }
        pendingSamples += take;
        done += take;
        if (pendingSamples == segment) StartSegment(segmentFrames, format.FrameSamples());
    }
    samplesIn += int64_t(frames);
}

void WmaLosslessEncoder::EncodePcm(const uint8_t* data, size_t bytes) {
    const int width = settings.bitsPerSample / 8;
    const size_t sampleBytes = size_t(width) * settings.channels;
    if (bytes % sampleBytes) throw std::invalid_argument("PCM bytes are not whole sample frames");
    std::vector<int32_t> samples(bytes / width);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t* p = data + i * width;
        uint32_t value = width == 2 ? (p[0] | (p[1] << 8)) : (p[0] | (p[1] << 8) | (p[2] << 16));
        int shift = 32 - settings.bitsPerSample;
        samples[i] = int32_t(value << shift) >> shift;
    }
    Encode(samples.data(), bytes / sampleBytes);
}

void WmaLosslessEncoder::Finish() {
    if (finished) return;
    finished = true;
    if (pendingSamples > 0) {
        const int frame = format.FrameSamples();
        int frameCount = int((pendingSamples + frame - 1) / frame);
        int lastSamples = int(pendingSamples - size_t(frameCount - 1) * frame);
        for (auto& channel : pending) channel.resize(size_t(frameCount) * frame, 0);
        StartSegment(frameCount, lastSamples);
    }
    PackSegments(0);
    packetiser.Finish();
}

std::vector<BitWriter> WmaLosslessEncoder::CodeFrames(const Segment& segment, LosslessTileCoder& tileCoder,
                                                      const LosslessToolSet& tools, size_t* totalBits) const {
    const int frame = format.FrameSamples();
    const bool rawOnly = settings.effort == Effort::Raw;
    const int skipBits = FloorLog2(2 * frame);
    std::vector<BitWriter> frames(segment.frameCount);
    std::vector<const int32_t*> channels(settings.channels);
    *totalBits = 0;
    for (int f = 0; f < segment.frameCount; ++f) {
        BitWriter& out = frames[f];
        out.Reserve(size_t(format.MaxFrameBits()));
        out.PutBit(true);  // tiles aligned across channels (one tile per frame)
        bool last = f == segment.frameCount - 1;
        if (last && segment.lastFrameSamples < frame) {
            out.PutBit(true);   // skip information
            out.PutBit(false);  // nothing skipped at the start
            out.PutBit(true);   // the end of the frame is padding
            out.Put(uint32_t(frame - segment.lastFrameSamples), skipBits);
        } else {
            out.PutBit(false);
        }
        for (int c = 0; c < settings.channels; ++c) channels[c] = segment.samples[c].data() + size_t(f) * frame;
        tileCoder.Code(channels.data(), frame, f == 0 && !rawOnly, tools, rawOnly, out);
        *totalBits += out.BitCount();
    }
    return frames;
}

void WmaLosslessEncoder::CodeSegment(Segment& segment) const {
    // A segment starts with a seekable tile, which restarts every predictor:
    // each candidate codes it from a fresh state, and the smallest wins, the
    // first of equals.
    const std::unique_ptr<LosslessTileCoder> fresh =
        LosslessTileCoder::Create(settings.channels, settings.bitsPerSample);
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::unique_ptr<LosslessTileCoder> coder = fresh->Clone();
        size_t bits = 0;
        std::vector<BitWriter> frames = CodeFrames(segment, *coder, candidates[i], &bits);
        if (i == 0 || bits < segment.bits) {
            segment.frames = std::move(frames);
            segment.bits = bits;
        }
    }
    // Only the frames are kept.
    segment.samples = {};
}

void WmaLosslessEncoder::StartSegment(int frameCount, int lastFrameSamples) {
    auto segment = std::make_shared<Segment>();
    segment->frameCount = frameCount;
    segment->lastFrameSamples = lastFrameSamples;
    segment->samples.swap(pending);
    pending.assign(size_t(settings.channels), {});
    for (auto& channel : pending) channel.reserve(size_t(segmentFrames) * format.FrameSamples());
    pendingSamples = 0;
    {
        std::lock_guard<std::mutex> lock(segmentsMutex);
        segments.push_back(segment);
    }
    // The task holds its segment; the encoder outlives it (its destructor waits).
    auto task = [this, segment] {
        try {
            CodeSegment(*segment);
        } catch (...) {
            segment->failure = std::current_exception();
        }
        // Told under the lock: once it is let go, the encoder may be gone.
        std::lock_guard<std::mutex> lock(segmentsMutex);
        segment->done = true;
        segmentDone.notify_all();
    };
    if (!settings.runTask || !settings.runTask(task)) task();
    PackSegments(size_t(settings.segmentsAtOnce) - 1);
}

void WmaLosslessEncoder::PackSegments(size_t running) {
    for (;;) {
        std::shared_ptr<Segment> front;
        {
            std::unique_lock<std::mutex> lock(segmentsMutex);
            if (segments.empty()) return;
            if (!segments.front()->done) {
                if (segments.size() <= running) return;
                segmentDone.wait(lock, [&] { return segments.front()->done; });
            }
            front = std::move(segments.front());
            segments.pop_front();
        }
        if (front->failure) std::rethrow_exception(front->failure);
        frameBits += front->bits;
        const int frame = format.FrameSamples();
        for (int f = 0; f < front->frameCount; ++f) {
            int count = f == front->frameCount - 1 ? front->lastFrameSamples : frame;
            packetiser.AddFrame(front->frames[f], framesOut * frame, count, f == 0 && settings.effort != Effort::Raw);
            ++framesOut;
        }
    }
}

}  // namespace wmalossless
