#include "vc1_encoder.h"

#include <algorithm>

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
const double kSceneCutPredictionGain = 0.85;
const double kSceneCutChange = 2.0;

// Pictures above quantizer 8 use the non-uniform reconstruction, whose
// wider dead zone suits coarse steps.
bool UniformAt(int quantizer) { return quantizer <= 8; }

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
    if (!SizeSupported(requested.width, requested.height)) return "the picture size is beyond Main profile at high level";
    if (requested.bitRate == 0 || requested.frameRateNumerator <= 0 || requested.frameRateDenominator <= 0 ||
        requested.fixedQuantizer < 0 || requested.fixedQuantizer > 31)
        return "the bit rate, frame rate or fixed quantizer is out of range";
    settings = requested;
    int mbw = (settings.width + 15) / 16;
    int mbh = (settings.height + 15) / 16;
    macroblocks = mbw * mbh;
    nominalDuration = std::max<int64_t>(1, int64_t(10000000) * settings.frameRateDenominator / settings.frameRateNumerator);

    vc1::SequenceHeader fields;
    fields.SetHints(double(settings.frameRateNumerator) / settings.frameRateDenominator, settings.bitRate);
    fields.quantizer = 1;
    header = fields.Pack();

    coder = std::make_unique<PictureCoder>(mbw, mbh, SequenceFlags{true});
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
    // A picture's budget follows its own duration, within reason.
    duration = std::clamp<int64_t>(duration, nominalDuration / 8 + 1, 10000000);
    bool key = pictureCount == 0 || forceKeyFrame ||
               (settings.keyFrameSpacing > 0 && time - lastKeyTime >= settings.keyFrameSpacing);
    // A forced key frame starts what is decoded and sent on its own, such as
    // a segment after the pictures that only primed this encoder: what came
    // before owes or lends it nothing.
    if (forceKeyFrame) rate->StartSchedule();
    coder->LoadSource(picture.planes, picture.strides, settings.width, settings.height);
    // A picture unlike the last one at every place is a cut: no P picture
    // is tried for it.
    if (!key && coder->ChangeFromReference() > kSceneCutChange * coder->SourceActivity() + 8.0) key = true;

    PictureSettings pictureSettings;
    pictureSettings.frameCounter = int(pictureCount & 3);
    PictureOutcome outcome;
    if (!key) {
        pictureSettings.intra = false;
        pictureSettings.rnd = rnd ^ 1;
        pictureSettings.pquant = ChooseQuantizer(false, duration);
        pictureSettings.uniform = UniformAt(pictureSettings.pquant);
        coder->Code(pictureSettings, &outcome);
        // Motion that predicts next to nothing also means a new scene.
        bool unpredictable = outcome.codedMacroblocks > macroblocks / 2 &&
                             double(outcome.motionError) > kSceneCutPredictionGain * double(outcome.intraError);
        if (outcome.intraMacroblocks > kSceneCutIntraShare * macroblocks || unpredictable) key = true;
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
    coder->Commit();
    rate->Update(key, pictureSettings.pquant, outcome.bytes.size() * 8, duration,
                 double(outcome.skippedMacroblocks) / double(macroblocks));
    rnd = pictureSettings.rnd;
    lastTime = time;
    ++pictureCount;
    out->bytes = std::move(outcome.bytes);
    out->keyFrame = key;
    out->quantizer = pictureSettings.pquant;
}

}  // namespace vc1
