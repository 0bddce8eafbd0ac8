#include "wmapro_encoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "wma_packetiser.h"
#include "wmapro_frame_coder.h"
#include "wmapro_masking_model.h"
#include "wmapro_rate_controller.h"
#include "wmapro_transform.h"
#include "wmapro_transient_detector.h"

namespace wmapro {

using wma_packets::WmaPacketiser;

namespace {

// Quantisation noise of a step: step^2 / 12, i.e. the step is 10.8 dB above it.
constexpr float kStepAboveNoiseDb = 10.79f;
// Mid/side noise lands on both output channels: each of its steps must be
// 3 dB finer for the same noise in left and right.
constexpr float kMidSideStepDb = 3.01f;
// The range the global step offset searches.
constexpr int kMinOffsetDb = -200;
constexpr int kMaxOffsetDb = 300;
constexpr int kLfeChannel = 3;
constexpr double kLfeCutoffHz = 200.0;

// Audio bandwidth kept for bits per sample and channel: narrower at low rates,
// where the top octave would cost more than it is worth.
double CutoffHz(const StreamSettings& s) {
    const double bitsPerSample = double(s.bitRate) / (double(s.sampleRate) * s.channels);
    const double cutoff = 11000.0 + 7000.0 * (bitsPerSample - 0.5) / 0.5;
    return std::clamp(cutoff, 11000.0, 20000.0);
}

}  // namespace

class Encoder::Impl {
public:
    Impl(const StreamSettings& settings, const EncoderTuning& choices);

    void Encode(const float* interleaved, int64_t frames);
    void Finish();
    std::vector<Packet> TakePackets();

    StreamLayout layout;

private:
    int FrameLength() const { return layout.FrameLength(); }
    bool IsShort(int64_t frame);
    void EncodeFrames(bool flushing);
    void EncodeFrame(int64_t frame);
    void Analyse(int64_t frame, bool shortNow, int previousLength, int nextLength, FrameAnalysis& out);
    // The same frame as mid and side, with steps fine enough for both outputs.
    static void ToMidSide(const FrameAnalysis& stereo, FrameAnalysis& out);
    void Shape(SubframeAnalysis& subframe, const MaskingModel& model, std::vector<std::vector<float>>& thresholds);
    // The finest global step offset whose frame fits the budget, and its bits;
    // `known` holds the frame's bits at the current offset.
    int FitOffset(const FrameAnalysis& analysis, int budget, BitWriter& known, BitWriter& body);
    const float* At(int channel, int64_t globalPosition) const {
        return signal[size_t(channel)].data() + (globalPosition - bufferStart);
    }

    EncoderTuning tuning;
    int channels;
    Transform transform;
    MaskingModel longModel;
    MaskingModel shortModel;
    std::vector<float> longFloor;
    std::vector<float> shortFloor;
    TransientDetector detector;
    FrameCoder coder;
    WmaPacketiser packetiser;
    RateController rate;

    // Per channel, the signal from global position bufferStart on; input
    // sample n sits at global position n + frame length.
    std::vector<std::vector<float>> signal;
    int64_t bufferStart = 0;
    int64_t inputSamples = 0;
    int64_t nextFrame = 0;
    int64_t lastFrame = -1;     // known once finishing
    int lastBlockLength = 0;    // of the frame before nextFrame
    int64_t decidedFrame = -1;  // the frame whose tiling decidedShort holds
    bool decidedShort = false;
    int offsetDb = 0;
    bool finished = false;

    FrameAnalysis analysis;
    FrameAnalysis alternative;
    BitWriter trial;
    BitWriter best;
};

Encoder::Impl::Impl(const StreamSettings& settings, const EncoderTuning& choices)
    : layout(settings),
      tuning(choices),
      channels(settings.channels),
      transform(layout.ShortBlockLength(), layout.FrameLength(), settings.bitsPerSample),
      longModel(layout.FrameLength(), layout.BandEdges(layout.FrameLength()), settings.sampleRate,
                settings.bitsPerSample),
      shortModel(layout.ShortBlockLength(), layout.BandEdges(layout.ShortBlockLength()), settings.sampleRate,
                 settings.bitsPerSample),
      detector(layout.FrameLength() / 16),
      coder(layout),
      packetiser(WmaPacketiser::Settings{layout.BlockAlign(), true}),
      rate(packetiser.PayloadBits(), layout.FramesPerPacket(), WmaPacketiser::LengthFieldBits(layout.BlockAlign())) {
    if (!transform.Valid()) throw std::runtime_error("WMA Pro: no transform for these block lengths");
    for (float f : longModel.HearingFloor()) longFloor.push_back(f + kStepAboveNoiseDb);
    for (float f : shortModel.HearingFloor()) shortFloor.push_back(f + kStepAboveNoiseDb);
    // The decoder's first frame starts a frame length before the input.
    signal.assign(size_t(channels), std::vector<float>(size_t(FrameLength()), 0.0f));
    lastBlockLength = FrameLength();
    offsetDb = 0;
}

void Encoder::Impl::Encode(const float* interleaved, int64_t frames) {
    if (finished) throw std::logic_error("WMA Pro: samples after Finish");
    for (int c = 0; c < channels; ++c) {
        std::vector<float>& s = signal[size_t(c)];
        const size_t old = s.size();
        s.resize(old + size_t(frames));
        for (int64_t n = 0; n < frames; ++n) s[old + size_t(n)] = interleaved[n * channels + c];
    }
    inputSamples += frames;
    EncodeFrames(false);
}

void Encoder::Impl::Finish() {
    if (finished) return;
    finished = true;
    const int64_t f = FrameLength();
    lastFrame = (inputSamples + f - 1) / f;
    EncodeFrames(true);
    packetiser.Finish();
}

void Encoder::Impl::EncodeFrames(bool flushing) {
    const int64_t f = FrameLength();
    for (;;) {
        const int64_t frame = nextFrame;
        if (flushing && frame > lastFrame) return;
        // A frame's blocks reach 2F past its start; deciding the next frame's
        // tiling needs one frame more.
        const int64_t needed = (frame + 3) * f;
        const int64_t available = bufferStart + int64_t(signal[0].size());
        if (available < needed) {
            if (!flushing) return;
            for (std::vector<float>& s : signal) s.resize(size_t(needed - bufferStart), 0.0f);
        }
        EncodeFrame(frame);
        ++nextFrame;
        // Keep from the next frame's start on.
        const int64_t keep = (frame + 1) * f;
        if (keep - bufferStart >= 4 * f) {
            for (std::vector<float>& s : signal) s.erase(s.begin(), s.begin() + (keep - bufferStart));
            bufferStart = keep;
        }
    }
}

bool Encoder::Impl::IsShort(int64_t frame) {
    if (decidedFrame == frame) return decidedShort;
    bool attack = false;
    if (tuning.shortBlocks && (lastFrame < 0 || frame <= lastFrame)) {
        const int64_t f = FrameLength();
        // The attack matters where the frame's blocks carry most weight: from
        // a little before its first fold point to a little after its last.
        const int64_t begin = frame * f + f / 2 - f / 16;
        const int64_t end = frame * f + 3 * f / 2 + f / 16;
        std::vector<const float*> pointers;
        for (int c = 0; c < channels; ++c) pointers.push_back(At(c, begin));
        const int history = int(std::min<int64_t>(begin - bufferStart, f / 4));
        attack = detector.HasAttack(pointers.data(), channels, 0, int(end - begin), history);
    }
    decidedFrame = frame;
    decidedShort = attack;
    return attack;
}

void Encoder::Impl::Shape(SubframeAnalysis& subframe, const MaskingModel& model,
                          std::vector<std::vector<float>>& levels) {
    const int bands = model.BandCount();
    auto energy = std::vector<float>(size_t(bands));
    levels.resize(size_t(channels));
    for (int c = 0; c < channels; ++c) {
        levels[size_t(c)].resize(size_t(bands));
        model.BandEnergies(subframe.coefficients[size_t(c)].data(), energy.data());
        model.Thresholds(energy.data(), levels[size_t(c)].data());
    }
}

void Encoder::Impl::Analyse(int64_t frame, bool shortNow, int previousLength, int nextLength, FrameAnalysis& out) {
    const int f = FrameLength();
    const int length = shortNow ? layout.ShortBlockLength() : f;
    const int count = f / length;
    const MaskingModel& model = shortNow ? shortModel : longModel;
    const std::vector<int>& edges = layout.BandEdges(length);
    const int bands = int(edges.size()) - 1;
    const double hzPerBin = double(layout.Settings().sampleRate) / (2.0 * length);
    const int cutoff = std::min(length, int(CutoffHz(layout.Settings()) / hzPerBin));
    const int lfeCutoff = std::min(length, int(std::ceil(kLfeCutoffHz / hzPerBin)));
    out.subframes.resize(size_t(count));
    auto levels = std::vector<std::vector<std::vector<float>>>(size_t(count));
    for (int j = 0; j < count; ++j) {
        SubframeAnalysis& s = out.subframes[size_t(j)];
        s.length = length;
        s.midSide = false;
        s.stepFloorDb = shortNow ? &shortFloor : &longFloor;
        s.coefficients.resize(size_t(channels));
        s.stepShapeDb.resize(size_t(channels));
        const int left = j == 0 ? previousLength : length;
        const int right = j == count - 1 ? nextLength : length;
        const int64_t start = frame * f + f / 2 + int64_t(j) * length - length / 2;
        for (int c = 0; c < channels; ++c) {
            std::vector<float>& x = s.coefficients[size_t(c)];
            x.resize(size_t(length));
            transform.Forward(At(c, start), length, left, right, x.data());
            const int top = channels == 6 && c == kLfeChannel ? lfeCutoff : cutoff;
            std::fill(x.begin() + top, x.end(), 0.0f);
        }
        Shape(s, model, levels[size_t(j)]);
    }
    // Short blocks of a frame share one set of scale factors (the decoder
    // reuses them): the frame's mean shape, moved by each block's own level.
    auto mean = std::vector<float>(size_t(bands), 0.0f);
    for (int j = 0; j < count; ++j)
        for (int c = 0; c < channels; ++c)
            for (int b = 0; b < bands; ++b) mean[size_t(b)] += levels[size_t(j)][size_t(c)][size_t(b)];
    for (float& m : mean) m /= float(count * channels);
    for (int j = 0; j < count; ++j) {
        SubframeAnalysis& s = out.subframes[size_t(j)];
        for (int c = 0; c < channels; ++c) {
            std::vector<float>& level = levels[size_t(j)][size_t(c)];
            if (count > 1) {
                float shift = 0;
                for (int b = 0; b < bands; ++b) shift += level[size_t(b)] - mean[size_t(b)];
                shift /= float(bands);
                for (int b = 0; b < bands; ++b) level[size_t(b)] = mean[size_t(b)] + shift;
            }
            s.stepShapeDb[size_t(c)].resize(size_t(bands));
            for (int b = 0; b < bands; ++b)
                s.stepShapeDb[size_t(c)][size_t(b)] = tuning.maskingWeight * level[size_t(b)];
        }
    }
}

void Encoder::Impl::ToMidSide(const FrameAnalysis& stereo, FrameAnalysis& out) {
    out = stereo;
    for (SubframeAnalysis& s : out.subframes) {
        s.midSide = true;
        std::vector<float>& l = s.coefficients[0];
        std::vector<float>& r = s.coefficients[1];
        for (size_t k = 0; k < l.size(); ++k) {
            const float mid = 0.5f * (l[k] + r[k]);
            const float side = 0.5f * (r[k] - l[k]);
            l[k] = mid;
            r[k] = side;
        }
        for (size_t b = 0; b < s.stepShapeDb[0].size(); ++b) {
            const float step = std::min(s.stepShapeDb[0][b], s.stepShapeDb[1][b]) - kMidSideStepDb;
            s.stepShapeDb[0][b] = s.stepShapeDb[1][b] = step;
        }
    }
}

int Encoder::Impl::FitOffset(const FrameAnalysis& frame, int budget, BitWriter& known, BitWriter& body) {
    // Bits fall by roughly a constant amount per dB: step from the current
    // offset along the secant of the last two trials, then settle the last
    // decibel one by one.
    const int start = std::clamp(offsetDb, kMinOffsetDb, kMaxOffsetDb);
    int fitting = kMaxOffsetDb + 1;  // finest offset known to fit
    int failing = kMinOffsetDb - 1;  // coarsest offset known not to fit
    auto record = [&](int offset, BitWriter& bits) {
        if (int(bits.BitCount()) <= budget) {
            if (offset < fitting) {
                fitting = offset;
                std::swap(bits, body);
            }
        } else {
            failing = std::max(failing, offset);
        }
    };
    int offset = start;
    double bits = double(known.BitCount());
    record(offset, known);
    int next = bits > budget ? offset + 2 : offset - 2;
    for (int round = 0; round < 24 && fitting - failing > 1; ++round) {
        next = std::clamp(next, failing + 1, fitting - 1);
        if (next < kMinOffsetDb) break;
        if (next > kMaxOffsetDb) throw std::runtime_error("WMA Pro: frame does not fit at the coarsest step");
        coder.Write(frame, next, trial);
        const double nextBits = double(trial.BitCount());
        record(next, trial);
        // Predict where the budget is met; at least one dB on, at most 24.
        const double slope = next != offset ? (nextBits - bits) / (next - offset) : 0.0;
        int guess;
        if (slope < -1.0) {
            guess = next + int(std::ceil((nextBits - budget) / -slope));
        } else {
            guess = nextBits > budget ? next + 8 : next - 8;
        }
        if (guess == next) guess += nextBits > budget ? 1 : -1;
        guess = std::clamp(guess, next - 24, next + 24);
        offset = next;
        bits = nextBits;
        next = guess;
    }
    // Guesses that wander: halve what is left.
    while (fitting - failing > 1) {
        const int low = std::max(failing, kMinOffsetDb - 1);
        const int high = std::min(fitting, kMaxOffsetDb + 1);
        if (high - low <= 1) break;
        const int middle = low + (high - low) / 2;
        coder.Write(frame, middle, trial);
        record(middle, trial);
    }
    if (fitting > kMaxOffsetDb) throw std::runtime_error("WMA Pro: no step offset fits the frame");
    return fitting;
}

void Encoder::Impl::EncodeFrame(int64_t frame) {
    const int f = FrameLength();
    const bool shortNow = IsShort(frame);
    const bool shortNext = IsShort(frame + 1);
    // IsShort keeps one decision: remember the next frame's for its turn.
    const int length = shortNow ? layout.ShortBlockLength() : f;
    const int nextLength = shortNext ? layout.ShortBlockLength() : f;

    Analyse(frame, shortNow, lastBlockLength, nextLength, analysis);
    analysis.trimStart = frame == 0 ? f : 0;
    analysis.trimEnd = frame == lastFrame ? int(lastFrame * f - inputSamples) : 0;
    FrameAnalysis* chosen = &analysis;
    coder.Write(analysis, offsetDb, best);
    if (channels == 2 && tuning.midSide) {
        // Mid/side when it takes fewer bits at the same steps.
        ToMidSide(analysis, alternative);
        coder.Write(alternative, offsetDb, trial);
        if (trial.BitCount() < best.BitCount()) {
            chosen = &alternative;
            std::swap(trial, best);
        }
    }

    const bool startsPacket = rate.ShouldStartPacket();
    BitWriter body;
    offsetDb = FitOffset(*chosen, rate.BodyBudget(), best, body);
    rate.Placed(int(body.BitCount()), startsPacket);
    const int64_t outputStart = frame == 0 ? 0 : (frame - 1) * f;
    int64_t outputCount = frame == 0 ? 0 : f;
    if (frame == lastFrame) outputCount -= chosen->trimEnd;
    packetiser.AddFrame(body, outputStart, outputCount, true, startsPacket);
    lastBlockLength = length;
}

std::vector<Encoder::Packet> Encoder::Impl::TakePackets() {
    std::vector<Packet> out;
    for (WmaPacketiser::Packet& p : packetiser.TakePackets()) {
        Packet packet;
        packet.bytes = std::move(p.bytes);
        packet.pts = p.startSample;
        packet.duration = p.endSample - p.startSample;
        out.push_back(std::move(packet));
    }
    return out;
}

Encoder::Encoder(std::unique_ptr<Impl> implementation) : impl(std::move(implementation)) {}
Encoder::~Encoder() = default;

std::unique_ptr<Encoder> Encoder::Open(const StreamSettings& settings, std::string* problem,
                                       const EncoderTuning& tuning) {
    if (const char* why = StreamLayout::Problem(settings)) {
        if (problem) *problem = why;
        return nullptr;
    }
    return std::unique_ptr<Encoder>(new Encoder(std::make_unique<Impl>(settings, tuning)));
}

const StreamLayout& Encoder::Layout() const { return impl->layout; }
std::vector<uint8_t> Encoder::CodecData() const { return impl->layout.CodecData(); }
int Encoder::BlockAlign() const { return impl->layout.BlockAlign(); }
void Encoder::Encode(const float* interleaved, int64_t frames) { impl->Encode(interleaved, frames); }
void Encoder::Finish() { impl->Finish(); }
std::vector<Encoder::Packet> Encoder::TakePackets() { return impl->TakePackets(); }

}  // namespace wmapro
