// Finds attacks that would smear into pre-echo over a long block: a sharp rise
// of high-passed energy from one short segment to the next.
#pragma once

namespace wmapro {

class TransientDetector {
public:
    explicit TransientDetector(int segmentLength) : segment(segmentLength) {}

    // Whether an attack starts within [begin, end) of the channels' samples;
    // `history` samples before begin are readable and serve as the reference.
    bool HasAttack(const float* const* channels, int channelCount, int begin, int end, int history) const;

private:
    double SegmentEnergy(const float* const* channels, int channelCount, int start) const;

    int segment;
};

}  // namespace wmapro
