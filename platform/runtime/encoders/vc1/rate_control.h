// Picks each picture's quantizer so that the stream holds its bit rate
// within the buffer window: a bits-times-quantizer model per picture type,
// corrected by how far the stream runs ahead of or behind its schedule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vc1 {

class RateControl {
public:
    // keyFrameShare: the expected fraction of pictures that are I pictures.
    void Open(uint32_t bitsPerSecond, uint32_t bufferWindowMs, int pixels, int minQuantizer);
    void SetKeyFrameShare(double share) { keyShare = share; }
    // spacing (100-ns units) between scheduled key frames, 0 for none: a
    // lag must be made up before the next one, which starts afresh.
    void SetKeyFrameSpacing(int64_t spacing) { keySpacing = spacing; }
    // The stream starts over here: nothing spent before is owed or lent.
    void StartSchedule() {
        fullness = 0;
        sinceKey = 0;
    }
    // The quantizer for a picture that stands for `duration` (100-ns units).
    int Choose(bool intra, int64_t duration) const;
    // Whether `bits` for this picture would run the buffer past its window.
    bool Overflows(size_t bits, int64_t duration) const;
    // A quantizer that should bring `bits` at `quantizer` down to what fits.
    int Reduce(int quantizer, size_t bits, int64_t duration) const;
    // skippedShare: the fraction of macroblocks skipped; repeated pictures
    // say nothing about the content's complexity.
    void Update(bool intra, int quantizer, size_t bits, int64_t duration, double skippedShare);

private:
    // Pictures of this duration until the next scheduled key frame, this one
    // included; very many without a schedule.
    double PicturesToNextKey(int64_t duration) const;
    double Budget(int64_t duration) const { return double(bitRate) * double(duration) / 1e7; }

    uint32_t bitRate = 0;
    double bufferBits = 0;
    int minimum = 1;
    double keyShare = 0;
    double intraComplexity = 0;  // bits x quantizer of an I picture
    double interComplexity = 0;  // of a P picture
    double fullness = 0;         // bits spent beyond the schedule
    int lastInter = 0;           // quantizer of the last P picture
    int64_t keySpacing = 0;
    int64_t sinceKey = 0;  // time since the last scheduled key frame
};

}  // namespace vc1
