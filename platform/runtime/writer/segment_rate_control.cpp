#include "writer/segment_rate_control.h"

#include <algorithm>
#include <cmath>

namespace {
const double kOverdraft = 0.05;
const int kFineQuantizer = 6;
// How far (1 dB) a key frame may be expected to fall below the pictures
// before it: as a quantizer ratio, the step size growing by 10^(dB/20).
const double kKeyAllowance = 1.122;
// A key frame's quality measured only so far: the ratio taken no further.
const double kLeastKeyShare = 0.25;
const double kMostKeyShare = 2.0;
// Of the stream's rate, what a picture's share never falls below.
const double kLeastShare = 0.5;
}  // namespace

VideoRateModel FootageRateModel(int width, int height, double skipBits) {
    VideoRateModel model;
    const double pixels = double(width) * double(height);
    model.intra = 0.3 * pixels;
    model.inter = 0.05 * pixels;
    model.overhead = skipBits * pixels / 256.0;
    return model;
}

SegmentRateControl::SegmentRateControl(const SegmentRatePlan& given)
    : plan(given), model(given.model), fullness(given.fullness), changeLeft(given.change) {}

double SegmentRateControl::Expected(bool intra, double measure, int quantizer) const {
    if (intra) return model.intra * (measure + kMeasureFloor) / double(std::max(quantizer, 1));
    return model.inter * Weight(measure) / double(std::max(quantizer, 1)) + model.overhead;
}

int SegmentRateControl::Quantizer(bool intra, double measure) const {
    // The picture before again, at its quantizer: a finer one would only
    // polish what it shows, at a price the content does not explain.
    if (!intra && measure < kUnchanged && previousQuantizer > 0) return previousQuantizer;
    const double secondsLeft = double(std::max<LONGLONG>(plan.duration - elapsed, 0)) / 1e7;
    // What is left to spend, never so little that the pictures left starve.
    const int picturesLeft = std::max(plan.pictures - coded - (intra ? 1 : 0), 0);
    const double left =
        std::max(plan.target - spent - model.overhead * double(picturesLeft), 0.2 * plan.bitRate * secondsLeft);
    // One quantizer for the pictures left, such that the model's bits for
    // them come to what is left: the same quality all through the segment.
    double need = model.inter * changeLeft;
    if (intra) need += model.intra * (measure + kMeasureFloor);
    int q = int(std::lround(need / std::max(left, 1.0)));
    q = std::clamp(q, plan.minQuantizer, kMaxQuantizer);
    // The quality moves gently from picture to picture, also into the
    // segment from the one before, so that a key frame looks like the
    // pictures around it.
    const int last = interCoded > 0 ? lastInter : model.quantizer;
    if (last > 0) {
        // A key frame coarser than the pictures before it would show as a
        // jump in quality every second.
        // At the finest quantizers one step is a quarter of the step size.
        const int up = coded > 0 ? 3 : last <= kFineQuantizer ? 0 : 1;
        const int lowest = std::max(last - 3, plan.minQuantizer);
        int highest = std::min(last + up, kMaxQuantizer);
        // Even at their quantizer a key frame looks worse than P pictures,
        // which refine what stays from picture to picture: it takes as much
        // finer a one as the segments before measured it needs.
        if (intra && coded == 0 && model.keyShare > 0)
            highest = std::min(highest, std::max(lowest, int(model.keyShare * last * kKeyAllowance)));
        q = std::clamp(q, lowest, std::max(highest, lowest));
    }
    return q;
}

int SegmentRateControl::KeyRetry(double measure, int quantizer, double bits) const {
    SegmentRateControl informed(*this);
    informed.model.intra = bits * double(quantizer) / (measure + kMeasureFloor);
    const int better = informed.Quantizer(true, measure);
    const double rest = model.overhead * double(std::max(plan.pictures - 1, 0));
    const bool starves = better > quantizer && bits > plan.target - spent - rest;
    return std::abs(better - quantizer) >= 2 || starves ? better : 0;
}

double SegmentRateControl::BufferRoom(LONGLONG duration) const {
    const double after = double(std::max<LONGLONG>(plan.duration - elapsed - duration, 0)) / 1e7;
    // Never above the ceiling, and by its end never more than growth above
    // where the segment found the buffer: what the pictures left can drain
    // may be spent now.
    const double limit = std::min(plan.ceiling, plan.fullness + plan.growth + plan.bitRate * after);
    return limit - fullness;
}

double SegmentRateControl::Room(LONGLONG duration, bool reduced) const {
    const double rest = model.overhead * double(std::max(plan.pictures - coded - 1, 0));
    // A picture with all its detail may overdraw the segment a little
    // rather than be left out: the segments after make up for it.
    const double overdraft = reduced ? 0.0 : kOverdraft * plan.target;
    return std::min(BufferRoom(duration), plan.target - spent - rest + overdraft);
}

double SegmentRateControl::Share(LONGLONG duration) const {
    const int picturesLeft = std::max(plan.pictures - coded, 1);
    // Never so little that the pictures after a dear key frame starve: the
    // segments after make up for what this one overspends.
    const double least = kLeastShare * plan.bitRate * double(duration) / 1e7;
    return std::min(BufferRoom(duration), std::max((plan.target - spent) / double(picturesLeft), least));
}

double SegmentRateControl::ChangeThatFits(double bits, double difference) const {
    const double complexity = model.reduced > 0 ? model.reduced : model.inter;
    if (bits <= model.overhead) return 0.0;
    if (difference <= 0 || complexity <= 0) return 1.0;
    const double content = (bits - model.overhead) * double(kMaxQuantizer) / (complexity * difference);
    return std::clamp(content, 0.0, 1.0);
}

void SegmentRateControl::Account(int quantizer, double bits, double measure, LONGLONG duration) {
    fullness = std::max(0.0, fullness + bits - plan.bitRate * double(duration) / 1e7);
    spent += bits;
    elapsed += duration;
    if (coded > 0) changeLeft = std::max(0.0, changeLeft - Weight(measure));
    if (coded == 0) keyQuantizer = quantizer;
    previousQuantizer = quantizer;
    ++coded;
}

void SegmentRateControl::CountInter(int quantizer) {
    quantizerSum += quantizer;
    lastInter = quantizer;
    ++interCoded;
}

void SegmentRateControl::UpdateReduced(double bits, double measure, double difference, LONGLONG duration) {
    Account(kMaxQuantizer, bits, measure, duration);
    CountInter(kMaxQuantizer);
    model.overhead = std::min(model.overhead, bits);
    if (difference <= 0) return;
    // No floor here: what is left of a difference shrinks to nothing, and
    // so does what it costs beyond the overhead.
    const double complexity = std::max(bits - model.overhead, 0.0) * double(kMaxQuantizer) / difference;
    model.reduced = model.reduced > 0 ? 0.5 * model.reduced + 0.5 * complexity : complexity;
}

void SegmentRateControl::RecordQuality(double psnr) {
    if (coded == 1) {
        keyPsnr = psnr;
        return;
    }
    tailPsnr[tailCount % kTail] = psnr;
    tailQuantizer[tailCount % kTail] = previousQuantizer;
    ++tailCount;
}

void SegmentRateControl::Update(bool intra, int quantizer, double bits, double measure, LONGLONG duration,
                                bool repeated, double modelBits) {
    Account(quantizer, bits, measure, duration);
    // A repeated picture, or one the same as the one before, says nothing
    // of the content: what the latter costs comes from the quantizer moving.
    // One repeated because even its coarsest coding did not fit says what
    // that took.
    if ((repeated && modelBits < 0) || (!intra && measure < kUnchanged)) return;
    if (modelBits >= 0) bits = modelBits;
    if (!intra) model.overhead = std::min(model.overhead, bits);
    const double content = intra ? bits : std::max(bits - model.overhead, 0.0);
    const double complexity = content * double(quantizer) / (measure + kMeasureFloor);
    double& slot = intra ? model.intra : model.inter;
    slot = model.known ? 0.5 * slot + 0.5 * complexity : complexity;
    if (!intra) {
        CountInter(quantizer);
        model.known = true;
    }
}

SegmentRateResult SegmentRateControl::Result() const {
    SegmentRateResult result;
    result.known = true;
    result.bits = spent;
    result.fullness = fullness;
    result.model = model;
    // The segment's typical P quantizer, not its last, which a full buffer
    // may have pushed to the coarsest.
    if (interCoded > 0) result.model.quantizer = int(std::lround(double(quantizerSum) / interCoded));
    // Nothing but unchanged pictures after the key frame: they showed its quality.
    else if (keyQuantizer > 0)
        result.model.quantizer = keyQuantizer;
    // The quantizer at which the key frame would have looked like the last
    // P pictures, the step size going with the square root of the error,
    // as a share of theirs.
    if (keyPsnr > 0 && tailCount > 0) {
        const int count = std::min(tailCount, kTail);
        double psnr = 0, quantizer = 0;
        for (int i = 0; i < count; ++i) {
            psnr += tailPsnr[i] / count;
            quantizer += double(tailQuantizer[i]) / count;
        }
        const double matching = double(keyQuantizer) * std::pow(10.0, (keyPsnr - psnr) / 20.0);
        const double share = std::clamp(matching / quantizer, kLeastKeyShare, kMostKeyShare);
        result.model.keyShare = model.keyShare > 0 ? 0.5 * model.keyShare + 0.5 * share : share;
    }
    return result;
}
