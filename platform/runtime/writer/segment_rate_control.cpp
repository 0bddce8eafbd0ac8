#include "writer/segment_rate_control.h"

#include <algorithm>
#include <cmath>

namespace {
const double kOverdraft = 0.05;
const int kFineQuantizer = 6;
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
        q = std::clamp(q, std::max(last - 3, plan.minQuantizer), std::min(last + up, kMaxQuantizer));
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

void SegmentRateControl::Update(bool intra, int quantizer, double bits, double measure, LONGLONG duration,
                                bool repeated, double modelBits) {
    fullness = std::max(0.0, fullness + bits - plan.bitRate * double(duration) / 1e7);
    spent += bits;
    elapsed += duration;
    if (coded > 0) changeLeft = std::max(0.0, changeLeft - Weight(measure));
    if (coded == 0) keyQuantizer = quantizer;
    previousQuantizer = quantizer;
    ++coded;
    // A repeated picture, or one the same as the one before, says nothing
    // of the content: what the latter costs comes from the quantizer moving.
    if (repeated || (!intra && measure < kUnchanged)) return;
    if (modelBits >= 0) bits = modelBits;
    if (!intra) model.overhead = std::min(model.overhead, bits);
    const double content = intra ? bits : std::max(bits - model.overhead, 0.0);
    const double complexity = content * double(quantizer) / (measure + kMeasureFloor);
    double& slot = intra ? model.intra : model.inter;
    slot = model.known ? 0.5 * slot + 0.5 * complexity : complexity;
    if (!intra) {
        quantizerSum += quantizer;
        lastInter = quantizer;
        ++interCoded;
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
    return result;
}
