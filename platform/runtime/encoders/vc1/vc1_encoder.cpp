#include "vc1_encoder.h"

#include <algorithm>
#include <cmath>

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
// per-picture range field would be a bit spent for nothing.
bool UsesExtendedMotion(const EncoderSettings& settings) {
    return settings.extendedMotion && ((settings.width + 15) / 16 * 16 > 64 || (settings.height + 15) / 16 * 16 > 32);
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
        requested.fixedQuantizer < 0 || requested.fixedQuantizer > 31)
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

    coder = std::make_unique<PictureCoder>(mbw, mbh,
                                           SequenceFlags{true, true, kVariableTransform, UsesExtendedMotion(settings)});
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
    return fields.Pack();
}

std::vector<uint8_t> Encoder::Reconstruction() const {
    std::vector<uint8_t> out;
    if (!coder) return out;
    const PaddedPicture& picture = coder->Reference();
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

void Encoder::Encode(const SourcePicture& picture, int64_t time, bool forceKeyFrame, EncodedPicture* out) {
    int64_t duration = pictureCount == 0 ? nominalDuration : time - lastTime;
    // A picture's budget follows its own duration, however short.
    duration = std::clamp<int64_t>(duration, 1, 10000000);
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
    out->repeated = pictureSettings.repeat;
    out->fullDetailBits = 0;
}

void Encoder::EncodeAt(const SourcePicture& picture, bool key, int quantizer, const Limits& limits, EncodedPicture* out,
                       const std::vector<SourcePicture>& coarser) {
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
        return;
    }
    const double coarseChange = coder->CoarseChange();
    pictureSettings.intra = false;
    pictureSettings.rnd = rnd ^ 1;
    bool cut = coarseChange > kSceneCutCertain;
    if (!cut) {
        coder->Code(pictureSettings, &outcome);
        cut = IsCut(outcome, coarseChange);
    }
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
            return;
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
}

}  // namespace vc1
