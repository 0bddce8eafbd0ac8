#include "vc1_encoder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "picture_coder.h"
#include "rate_control.h"
#include "sequence_header.h"

namespace vc1 {

namespace {

const int kMaxMacroblocks = 8192;
const int kMaxSide = 4096;
// More intra macroblocks than this in a P picture mean a new scene: an I
// picture codes it better, and gives a place to seek to.
const double kSceneCutIntraShare = 0.6;
const double kSceneCutPredictionGain = 0.75;
// A new scene changes the picture's 8x8 means by this much on average
// (noise, however strong, hardly moves them); without it, nothing is a cut.
const double kSceneCutCoarseChange = 10.0;
const double kSceneCutCoarseShare = 0.25;
// Changed this much, the picture is a cut without trying it as P.
const double kSceneCutCertain = 40.0;

// Pictures above quantizer 8 use the non-uniform reconstruction, whose
// wider dead zone suits coarse steps.
bool UniformAt(int quantizer) { return quantizer <= 8; }
// For a caller that runs the rate control: the dead zone at every
// quantizer, so that the bits fall smoothly as the quantizer grows (the
// uniform reconstruction below 9 spends several times the bits of 9).
const bool kSmoothUniform = false;

// Inter blocks choose among the 8x8, 8x4, 4x8 and 4x4 transforms.
const bool kVariableTransform = true;

// Vectors beyond the default range (64 x 32 samples) can only point
// somewhere new in a picture wider or taller than that; elsewhere the
// per-picture range field would be a bit spent for nothing. The B pictures
// keep to the default range and send no range field, so a sequence with
// them has none.
bool UsesExtendedMotion(const EncoderSettings& settings) {
    return settings.extendedMotion && settings.bFrames == 0 &&
           ((settings.width + 15) / 16 * 16 > 64 || (settings.height + 15) / 16 * 16 > 32);
}

}  // namespace

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

bool Encoder::SizeSupported(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    int64_t count = int64_t((width + 15) / 16) * int64_t((height + 15) / 16);
    return count <= kMaxMacroblocks;
}

std::unique_ptr<Encoder> Encoder::Open(const EncoderSettings& wanted, std::string* problem) {
    std::unique_ptr<Encoder> encoder(new Encoder);
    if (const char* why = encoder->Start(wanted)) {
        if (problem) *problem = why;
        return nullptr;
    }
    return encoder;
}

const char* Encoder::Start(const EncoderSettings& requested) {
    if (!SizeSupported(requested.width, requested.height))
        return "the picture size is beyond Main profile at high level";
    if (requested.bitRate == 0 || requested.frameRateNumerator <= 0 || requested.frameRateDenominator <= 0 ||
        requested.fixedQuantizer < 0 || requested.fixedQuantizer > 31 || requested.bFrames < 0 || requested.bFrames > 1)
        return "the bit rate, frame rate or fixed quantizer is out of range";
    if (requested.widestMotionRange < 0 || requested.widestMotionRange > 3)
        return "the widest motion vector range is not one of 0 to 3";
    settings = requested;
    int mbw = (settings.width + 15) / 16;
    int mbh = (settings.height + 15) / 16;
    macroblocks = mbw * mbh;
    nominalDuration =
        std::max<int64_t>(1, int64_t(10000000) * settings.frameRateDenominator / settings.frameRateNumerator);

    header = SequenceHeaderAt(double(settings.frameRateNumerator) / settings.frameRateDenominator);

    SequenceFlags flags{true, true, kVariableTransform};
    flags.macroblockQuantizer = settings.adaptiveQuantization;
    flags.bPictures = settings.bFrames > 0;
    flags.extendedMotion = UsesExtendedMotion(settings);
    coder = std::make_unique<PictureCoder>(mbw, mbh, flags);
    rate = std::make_unique<RateControl>();
    int quality = std::clamp(settings.quality, 0, 100);
    rate->Open(settings.bitRate, settings.bufferWindowMs, settings.width * settings.height, 1 + (100 - quality) / 25);
    if (settings.keyFrameSpacing > 0) {
        rate->SetKeyFrameShare(std::min(1.0, double(nominalDuration) / double(settings.keyFrameSpacing)));
        rate->SetKeyFrameSpacing(settings.keyFrameSpacing);
    }
    pictureCount = 0;
    rnd = 1;
    return nullptr;
}

std::vector<uint8_t> Encoder::SequenceHeader() const { return header; }

std::vector<uint8_t> Encoder::SequenceHeaderAt(double framesPerSecond) const {
    vc1::SequenceHeader fields;
    fields.SetHints(framesPerSecond, settings.bitRate);
    fields.quantizer = 1;
    fields.loopFilter = true;
    fields.variableTransform = kVariableTransform;
    fields.extendedMotion = UsesExtendedMotion(settings);
    fields.maxBFrames = settings.bFrames;
    fields.dquant = settings.adaptiveQuantization ? 1 : 0;
    return fields.Pack();
}

std::vector<uint8_t> Encoder::Reconstruction() const {
    return coder ? Packed(coder->Current()) : std::vector<uint8_t>();
}

std::vector<uint8_t> Encoder::Reconstruction(int64_t time) const {
    if (!coder || time < 0) return std::vector<uint8_t>();
    const PaddedPicture* picture = time == referenceTimes[0]                           ? &coder->Reference()
                                   : time == bTime                                     ? &coder->Current()
                                   : time == referenceTimes[1] && settings.bFrames > 0 ? &coder->Previous()
                                                                                       : nullptr;
    return picture ? Packed(*picture) : std::vector<uint8_t>();
}

std::vector<uint8_t> Encoder::Packed(const PaddedPicture& picture) const {
    std::vector<uint8_t> out;
    const PaddedPlane* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (int i = 0; i < 3; ++i) {
        int w = i == 0 ? settings.width : (settings.width + 1) / 2;
        int h = i == 0 ? settings.height : (settings.height + 1) / 2;
        for (int y = 0; y < h; ++y) out.insert(out.end(), planes[i]->Row(y), planes[i]->Row(y) + w);
    }
    return out;
}

int Encoder::ChooseQuantizer(bool intra, int64_t duration) const {
    return settings.fixedQuantizer > 0 ? settings.fixedQuantizer : rate->Choose(intra, duration);
}

bool Encoder::EncodeNow(const SourcePicture& picture, int64_t time, int64_t duration, bool forceKeyFrame, bool asAnchor,
                        EncodedPicture* out) {
    bool key = pictureCount == 0 || forceKeyFrame ||
               (settings.keyFrameSpacing > 0 && time - lastKeyTime >= settings.keyFrameSpacing);
    // A forced key frame starts what is decoded and sent on its own, such as
    // a segment after the pictures that only primed this encoder: what came
    // before owes or lends it nothing.
    if (forceKeyFrame) rate->StartSchedule();
    coder->LoadSource(picture.planes, picture.strides, settings.width, settings.height);
    const double coarseChange = key ? 0.0 : coder->CoarseChange();
    // A fast pan changes the means as much as a cut does, but not once
    // they are compared where the motion took them.
    if (!key && coarseChange > kSceneCutCertain && coder->CompensatedCoarseChange() > kSceneCutCertain) key = true;
    if (key && asAnchor) return false;

    PictureSettings pictureSettings;
    pictureSettings.frameCounter = int(pictureCount & 3);
    pictureSettings.rdQuantization = settings.rdQuantization;
    pictureSettings.rdModeDecision = settings.rdModeDecision;
    pictureSettings.widestMotionRange = settings.widestMotionRange;
    pictureSettings.fourVectors = settings.fourVectors;
    PictureOutcome outcome;
    if (!key) {
        pictureSettings.intra = false;
        pictureSettings.rnd = rnd ^ 1;
        pictureSettings.pquant = ChooseQuantizer(false, duration);
        pictureSettings.uniform = UniformAt(pictureSettings.pquant);
        coder->Code(pictureSettings, &outcome);
        if (IsCut(outcome, coarseChange) && asAnchor) return false;
        if (IsCut(outcome, coarseChange))
            key = true;
        else if (settings.fixedQuantizer == 0 && rate->Overflows(outcome.bytes.size() * 8, duration)) {
            pictureSettings.pquant = rate->Reduce(pictureSettings.pquant, outcome.bytes.size() * 8, duration);
            pictureSettings.uniform = UniformAt(pictureSettings.pquant);
            coder->Code(pictureSettings, &outcome);
        }
    }
    if (key) {
        pictureSettings.intra = true;
        pictureSettings.rnd = 1;
        pictureSettings.pquant = ChooseQuantizer(true, duration);
        pictureSettings.uniform = UniformAt(pictureSettings.pquant);
        coder->Code(pictureSettings, &outcome);
        if (settings.fixedQuantizer == 0 && rate->Overflows(outcome.bytes.size() * 8, duration)) {
            pictureSettings.pquant = rate->Reduce(pictureSettings.pquant, outcome.bytes.size() * 8, duration);
            pictureSettings.uniform = UniformAt(pictureSettings.pquant);
            coder->Code(pictureSettings, &outcome);
        }
        lastKeyTime = time;
    }
    rate->Update(key, pictureSettings.pquant, outcome.bytes.size() * 8, duration,
                 double(outcome.skippedMacroblocks) / double(macroblocks));
    lastTime = time;
    Finish(pictureSettings, key, outcome, out);
    out->time = time;
    referenceTimes[1] = referenceTimes[0];
    referenceTimes[0] = time;
    return true;
}

void Encoder::Encode(const SourcePicture& picture, int64_t time, bool forceKeyFrame, EncodedPicture* out) {
    // With B pictures a picture may come out later or two at once: this form
    // would lose them.
    if (settings.bFrames > 0) throw std::logic_error("vc1::Encoder: B pictures need the form that appends");
    std::vector<EncodedPicture> pictures;
    Encode(picture, time, forceKeyFrame, &pictures);
    if (!pictures.empty()) *out = std::move(pictures.front());
}

void Encoder::Encode(const SourcePicture& picture, int64_t time, bool forceKeyFrame, std::vector<EncodedPicture>* out) {
    // A picture's budget follows its own duration, however short.
    auto durationTo = [&](int64_t at) {
        return std::clamp<int64_t>(pictureCount == 0 && !waiting ? nominalDuration : at - lastTime, 1, 10000000);
    };
    bTime = -1;
    const bool scheduledKey = pictureCount == 0 || forceKeyFrame ||
                              (settings.keyFrameSpacing > 0 && time - lastKeyTime >= settings.keyFrameSpacing);
    if (settings.bFrames > 0 && !waiting && !scheduledKey) {
        Wait(picture, time);
        waitingDuration = durationTo(time);
        return;
    }
    if (waiting && !scheduledKey) {
        // The next reference first, over the time since the waiting
        // picture; that one after it, over its own.
        EncodedPicture anchor;
        if (EncodeNow(picture, time, std::clamp<int64_t>(time - waitingTime, 1, 10000000), false, true, &anchor)) {
            out->push_back(std::move(anchor));
            out->emplace_back();
            EncodeWaitingAsB(&out->back());
            return;
        }
    }
    // No B picture across a key frame or a new scene.
    Flush(out);
    out->emplace_back();
    EncodeNow(picture, time, durationTo(time), forceKeyFrame, false, &out->back());
}

void Encoder::Flush(std::vector<EncodedPicture>* out) {
    if (!waiting) return;
    waiting = false;
    out->emplace_back();
    EncodeNow(waitingPicture, waitingTime, waitingDuration, false, false, &out->back());
}

void Encoder::Wait(const SourcePicture& picture, int64_t time) {
    const int w[3] = {settings.width, (settings.width + 1) / 2, (settings.width + 1) / 2};
    const int h[3] = {settings.height, (settings.height + 1) / 2, (settings.height + 1) / 2};
    waitingSamples.resize(size_t(w[0]) * size_t(h[0]) + 2 * size_t(w[1]) * size_t(h[1]));
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        waitingPicture.planes[i] = waitingSamples.data() + at;
        waitingPicture.strides[i] = w[i];
        for (int y = 0; y < h[i]; ++y, at += size_t(w[i]))
            std::copy(picture.planes[i] + size_t(y) * size_t(picture.strides[i]),
                      picture.planes[i] + size_t(y) * size_t(picture.strides[i]) + w[i], waitingSamples.data() + at);
    }
    waitingTime = time;
    waiting = true;
}

int Encoder::BQuantizer(int referenceQuantizer) {
    // B pictures are no reference: a coarser step costs only themselves.
    return std::min(31, referenceQuantizer + (referenceQuantizer + 3) / 4);
}

void Encoder::EncodeWaitingAsB(EncodedPicture* out) {
    waiting = false;
    coder->LoadSource(waitingPicture.planes, waitingPicture.strides, settings.width, settings.height);
    const int q = settings.fixedQuantizer > 0 ? settings.fixedQuantizer
                                              : BQuantizer(ChooseQuantizer(false, waitingDuration));
    PictureSettings pictureSettings = SettingsOfB(q, UniformAt(q));
    PictureOutcome outcome;
    CodeBWithin(pictureSettings, &outcome,
                [&](size_t bits) { return settings.fixedQuantizer == 0 && rate->Overflows(bits, waitingDuration); });
    // Its bits count against the buffer, but say nothing of what P pictures cost.
    rate->Update(false, pictureSettings.pquant, outcome.bytes.size() * 8, waitingDuration, 1.0);
    FinishB(pictureSettings, outcome, out);
    out->time = waitingTime;
    bTime = waitingTime;
}

PictureSettings Encoder::SettingsOfB(int quantizer, bool uniform) const {
    PictureSettings pictureSettings;
    pictureSettings.frameCounter = int(pictureCount & 3);
    pictureSettings.rdQuantization = settings.rdQuantization;
    pictureSettings.rdModeDecision = settings.rdModeDecision;
    pictureSettings.intra = false;
    pictureSettings.rnd = rnd;  // the last P picture's
    pictureSettings.pquant = std::clamp(quantizer, 1, 31);
    pictureSettings.uniform = uniform;
    return pictureSettings;
}

void Encoder::FinishB(const PictureSettings& pictureSettings, PictureOutcome& outcome, EncodedPicture* out) {
    ++pictureCount;
    *out = EncodedPicture{};
    out->bytes = std::move(outcome.bytes);
    out->quantizer = pictureSettings.pquant;
    out->bPicture = true;
}


bool Encoder::IsCut(const PictureOutcome& outcome, double coarseChange) const {
    // Noise moves the 8x8 means by an eighth of what it moves each sample;
    // a new picture moves them about as much.
    if (coarseChange < kSceneCutCoarseChange || coarseChange < kSceneCutCoarseShare * coder->ChangeFromReference())
        return false;
    // Motion that predicts next to nothing also means a new scene.
    bool unpredictable = outcome.codedMacroblocks > macroblocks / 2 &&
                         double(outcome.motionError) > kSceneCutPredictionGain * double(outcome.intraError);
    return outcome.intraMacroblocks > kSceneCutIntraShare * macroblocks || unpredictable;
}

void Encoder::Finish(const PictureSettings& pictureSettings, bool key, PictureOutcome& outcome, EncodedPicture* out) {
    coder->Commit();
    rnd = pictureSettings.rnd;
    ++pictureCount;
    out->bytes = std::move(outcome.bytes);
    out->keyFrame = key;
    out->quantizer = pictureSettings.pquant;
    out->finerMacroblocks = outcome.finerMacroblocks;
    out->finerIntraMacroblocks = outcome.finerIntraMacroblocks;
    out->repeated = pictureSettings.repeat;
    out->fullDetailBits = 0;
}

void Encoder::EncodeAt(const SourcePicture& picture, bool key, int quantizer, const Limits& limits, EncodedPicture* out,
                       const std::vector<SourcePicture>& coarser) {
    CodeAt(picture, key, quantizer, limits, out, coarser, false);
}

bool Encoder::EncodeAnchorAt(const SourcePicture& picture, int quantizer, const Limits& limits, EncodedPicture* out,
                             const std::vector<SourcePicture>& coarser) {
    return CodeAt(picture, false, quantizer, limits, out, coarser, true);
}

void Encoder::EncodeBAt(const SourcePicture& picture, int quantizer, const Limits& limits, EncodedPicture* out) {
    coder->LoadSource(picture.planes, picture.strides, settings.width, settings.height);
    PictureSettings pictureSettings = SettingsOfB(quantizer, kSmoothUniform);
    PictureOutcome outcome;
    CodeBWithin(pictureSettings, &outcome, [&](size_t bits) { return double(bits) > limits.bits; });
    FinishB(pictureSettings, outcome, out);
}

void Encoder::CodeBWithin(PictureSettings& pictureSettings, PictureOutcome* outcome,
                          const std::function<bool(size_t bits)>& over) {
    coder->CodeB(pictureSettings, outcome);
    // Coarser until it fits; at the coarsest, nothing but the references'
    // mean. Nothing predicts from it.
    for (int step = pictureSettings.pquant; over(outcome->bytes.size() * 8) && !pictureSettings.repeat;) {
        if (pictureSettings.pquant == 31) {
            pictureSettings.repeat = true;
        } else {
            step = std::max(1, (step + 1) / 2);
            pictureSettings.pquant = std::min(31, pictureSettings.pquant + step);
        }
        coder->CodeB(pictureSettings, outcome);
    }
}

bool Encoder::CodeAt(const SourcePicture& picture, bool key, int quantizer, const Limits& limits, EncodedPicture* out,
                     const std::vector<SourcePicture>& coarser, bool asAnchor) {
    key = key || pictureCount == 0;
    coder->LoadSource(picture.planes, picture.strides, settings.width, settings.height);
    PictureSettings pictureSettings;
    pictureSettings.frameCounter = int(pictureCount & 3);
    pictureSettings.rdQuantization = settings.rdQuantization;
    pictureSettings.rdModeDecision = settings.rdModeDecision;
    pictureSettings.widestMotionRange = settings.widestMotionRange;
    pictureSettings.fourVectors = settings.fourVectors;
    pictureSettings.pquant = std::clamp(quantizer, 1, 31);
    pictureSettings.uniform = kSmoothUniform;
    PictureOutcome outcome;
    if (key) {
        pictureSettings.intra = true;
        pictureSettings.rnd = 1;
        coder->Code(pictureSettings, &outcome);
        Finish(pictureSettings, true, outcome, out);
        return true;
    }
    const double coarseChange = coder->CoarseChange();
    pictureSettings.intra = false;
    pictureSettings.rnd = rnd ^ 1;
    bool cut = coarseChange > kSceneCutCertain;
    if (!cut) {
        coder->Code(pictureSettings, &outcome);
        cut = IsCut(outcome, coarseChange);
    }
    if (cut && asAnchor) return false;
    if (cut) {
        // A cut's I picture, at the same quantizer, unless it would not
        // fit the buffer: then it goes the P picture's way.
        PictureSettings intraSettings = pictureSettings;
        intraSettings.intra = true;
        intraSettings.rnd = 1;
        PictureOutcome intraOutcome;
        coder->Code(intraSettings, &intraOutcome);
        if (double(intraOutcome.bytes.size() * 8) <= limits.bits) {
            Finish(intraSettings, true, intraOutcome, out);
            return true;
        }
        coder->Code(pictureSettings, &outcome);
    }
    // Coarser until it fits; at the coarsest, with less detail; at last,
    // the picture before again.
    size_t reduced = 0;
    auto over = [&] {
        const double bits = double(outcome.bytes.size() * 8);
        if (reduced > 0) return bits > limits.coarserBits;
        return bits > (pictureSettings.pquant == 31 ? limits.mostBits : limits.bits);
    };
    size_t fullDetailBits = 0;
    while (over() && !pictureSettings.repeat) {
        if (pictureSettings.pquant == 31 && reduced == 0) fullDetailBits = outcome.bytes.size() * 8;
        if (pictureSettings.pquant == 31 && reduced < coarser.size()) {
            const SourcePicture& less = coarser[reduced++];
            coder->LoadSource(less.planes, less.strides, settings.width, settings.height);
        } else if (pictureSettings.pquant == 31) {
            pictureSettings.repeat = true;
        } else {
            const double excess = double(outcome.bytes.size() * 8) / std::max(limits.bits, 1.0);
            pictureSettings.pquant =
                std::clamp(int(std::ceil(pictureSettings.pquant * excess)), pictureSettings.pquant + 1, 31);
            pictureSettings.uniform = kSmoothUniform;
        }
        coder->Code(pictureSettings, &outcome);
    }
    Finish(pictureSettings, false, outcome, out);
    out->fullDetailBits = fullDetailBits;
    return true;
}

}  // namespace vc1
