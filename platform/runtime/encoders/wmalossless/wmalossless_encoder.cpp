#include "wmalossless_encoder.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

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
    // Measured on the guitar clip, the WMV3 file's audio and steady tones:
    // 64 taps then 32 with the fixed pre-filter and mid/side is the best
    // single set on music; steady tones want fewer taps with finer
    // coefficients; channels that differ a lot do better without mid/side.
    // Longer filters gained a few tenths of a percent on music at several
    // times the cost.
    sets.push_back(make(true, {64, 12}, {32, 11}, 6));
    sets.push_back(make(true, {32, 14}, {16, 12}, 5));
    sets.push_back(make(false, {64, 12}, {32, 11}, 5));
    return sets;
}

}  // namespace

WmaLosslessEncoder::WmaLosslessEncoder(const Settings& wanted)
    : settings(wanted),
      format(wanted.sampleRate, wanted.channels, wanted.bitsPerSample),
      candidates(CandidatesFor(wanted.effort, wanted.channels)),
      coder(LosslessTileCoder::Create(wanted.channels, wanted.bitsPerSample)),
      packetiser(WmaPacketiser::Settings{format.BlockAlign(), false}),
      segmentFrames(std::max(1, kSegmentSamples / format.FrameSamples())),
      pending(wanted.channels) {
    for (auto& channel : pending) channel.reserve(static_cast<size_t>(segmentFrames) * format.FrameSamples());
}

WmaLosslessEncoder::~WmaLosslessEncoder() = default;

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
    const size_t segment = static_cast<size_t>(segmentFrames) * format.FrameSamples();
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
        if (pendingSamples == segment) CodeSegment(segmentFrames, format.FrameSamples());
    }
    samplesIn += static_cast<int64_t>(frames);
}

void WmaLosslessEncoder::EncodePcm(const uint8_t* data, size_t bytes) {
    const int width = settings.bitsPerSample / 8;
    const size_t sampleBytes = static_cast<size_t>(width) * settings.channels;
    if (bytes % sampleBytes) throw std::invalid_argument("PCM bytes are not whole sample frames");
    std::vector<int32_t> samples(bytes / width);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t* p = data + i * width;
        uint32_t value = width == 2 ? (p[0] | (p[1] << 8)) : (p[0] | (p[1] << 8) | (p[2] << 16));
        int shift = 32 - settings.bitsPerSample;
        samples[i] = static_cast<int32_t>(value << shift) >> shift;
    }
    Encode(samples.data(), bytes / sampleBytes);
}

void WmaLosslessEncoder::Finish() {
    if (finished) return;
    finished = true;
    if (pendingSamples > 0) {
        const int frame = format.FrameSamples();
        int frameCount = static_cast<int>((pendingSamples + frame - 1) / frame);
        int lastSamples = static_cast<int>(pendingSamples - static_cast<size_t>(frameCount - 1) * frame);
        for (auto& channel : pending) channel.resize(static_cast<size_t>(frameCount) * frame, 0);
        CodeSegment(frameCount, lastSamples);
    }
    packetiser.Finish();
}

std::vector<BitWriter> WmaLosslessEncoder::CodeFrames(LosslessTileCoder& tileCoder, const LosslessToolSet& tools,
                                                      int frameCount, int lastFrameSamples, size_t* totalBits) const {
    const int frame = format.FrameSamples();
    const bool rawOnly = settings.effort == Effort::Raw;
    const int skipBits = FloorLog2(2 * frame);
    std::vector<BitWriter> frames(frameCount);
    std::vector<const int32_t*> channels(settings.channels);
    *totalBits = 0;
    for (int f = 0; f < frameCount; ++f) {
        BitWriter& out = frames[f];
        out.Reserve(static_cast<size_t>(format.MaxFrameBits()));
        out.PutBit(true);  // tiles aligned across channels (one tile per frame)
        bool last = f == frameCount - 1;
        if (last && lastFrameSamples < frame) {
            out.PutBit(true);   // skip information
            out.PutBit(false);  // nothing skipped at the start
            out.PutBit(true);   // the end of the frame is padding
            out.Put(static_cast<uint32_t>(frame - lastFrameSamples), skipBits);
        } else {
            out.PutBit(false);
        }
        for (int c = 0; c < settings.channels; ++c) channels[c] = pending[c].data() + static_cast<size_t>(f) * frame;
        tileCoder.Code(channels.data(), frame, f == 0 && !rawOnly, tools, rawOnly, out);
        *totalBits += out.BitCount();
    }
    return frames;
}

void WmaLosslessEncoder::CodeSegment(int frameCount, int lastFrameSamples) {
    // Every candidate codes the whole segment from the same state; the
    // smallest wins, the first of equals. The trials only read the shared
    // samples and state, so they can run side by side, and which one wins
    // does not depend on how many threads ran them.
    struct Trial {
        std::unique_ptr<LosslessTileCoder> coder;
        std::vector<BitWriter> frames;
        size_t bits = 0;
    };
    std::vector<Trial> trials(candidates.size());
    auto runTrial = [&](size_t i) {
        trials[i].coder = coder->Clone();
        trials[i].frames = CodeFrames(*trials[i].coder, candidates[i], frameCount, lastFrameSamples, &trials[i].bits);
    };
    const size_t workers = std::min<size_t>(std::max(1, settings.threads), trials.size());
    if (workers <= 1) {
        for (size_t i = 0; i < trials.size(); ++i) runTrial(i);
    } else {
        std::vector<std::exception_ptr> failures(workers);
        std::vector<std::thread> threads;
        auto work = [&](size_t worker) {
            try {
                for (size_t i = worker; i < trials.size(); i += workers) runTrial(i);
            } catch (...) {
                failures[worker] = std::current_exception();
            }
        };
        for (size_t w = 1; w < workers; ++w) threads.emplace_back(work, w);
        work(0);
        for (auto& thread : threads) thread.join();
        for (auto& failure : failures)
            if (failure) std::rethrow_exception(failure);
    }
    size_t best = 0;
    for (size_t i = 1; i < trials.size(); ++i)
        if (trials[i].bits < trials[best].bits) best = i;
    coder = std::move(trials[best].coder);
    frameBits += trials[best].bits;
    const int frame = format.FrameSamples();
    for (int f = 0; f < frameCount; ++f) {
        int count = f == frameCount - 1 ? lastFrameSamples : frame;
        packetiser.AddFrame(trials[best].frames[f], framesOut * frame, count, f == 0 && settings.effort != Effort::Raw);
        ++framesOut;
    }
    for (auto& channel : pending) channel.clear();
    pendingSamples = 0;
}

}  // namespace wmalossless
