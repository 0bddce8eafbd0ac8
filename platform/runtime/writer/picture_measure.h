// A cheap look at a picture before it is coded, on sparse samples: how much
// detail it has (what an I picture of it costs) and how much it changed
// from the picture before (what a P picture costs).
#pragma once

#include <cstdint>

struct PictureMeasure {
    double activity = 0;  // mean absolute deviation of luma from its 8x8 block means
    double change = 0;    // mean absolute luma difference from the previous picture, capped
};

// change is at most this many times the activity (and one more).
constexpr double kMostChangeByActivity = 2.0;

// previous: the picture before, or none (change is then the activity).
PictureMeasure MeasurePicture(const uint8_t* luma, int stride, const uint8_t* previous, int previousStride, int width,
                              int height);

// The mean absolute luma difference between two pictures, on every other
// sample of every other row, without a cap.
double MeanDifference(const uint8_t* luma, int stride, const uint8_t* previous, int previousStride, int width,
                      int height);
