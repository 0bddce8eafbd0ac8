/*
 * Estimates a picture's detail and change from a quarter of the luma samples it covers.
 * MeasurePicture gathers both in one pass over whole 8x8 blocks, leaving out any partial blocks at
 * the right and bottom. MeanDifference walks the full picture, edges included.
 */
#include "writer/picture_measure.h"

#include <algorithm>
#include <cstdlib>

PictureMeasure MeasurePicture(const uint8_t* luma, int stride, const uint8_t* previous, int previousStride, int width,
                              int height) {
    PictureMeasure measure;
    // Every other sample of every other row of each whole 8x8 block.
    int64_t deviation = 0, difference = 0, samples = 0;
    for (int by = 0; by + 8 <= height; by += 8) {
        for (int bx = 0; bx + 8 <= width; bx += 8) {
            int sum = 0;
            for (int y = 0; y < 8; y += 2)
                for (int x = 0; x < 8; x += 2) sum += luma[intptr_t(by + y) * stride + bx + x];
            // Sixteen samples were summed, so adding 8 rounds to the nearest: 1000 gives 1008 / 16
            // = 63.
            const int mean = (sum + 8) / 16;
            for (int y = 0; y < 8; y += 2) {
                const uint8_t* row = luma + intptr_t(by + y) * stride + bx;
                for (int x = 0; x < 8; x += 2) deviation += std::abs(int(row[x]) - mean);
                if (previous) {
                    const uint8_t* before = previous + intptr_t(by + y) * previousStride + bx;
                    for (int x = 0; x < 8; x += 2) difference += std::abs(int(row[x]) - int(before[x]));
                }
            }
            samples += 16;
        }
    }
    // Below 8 samples in either direction there is no whole block; both measures stay 0 and
    // nothing is divided by zero.
    if (samples == 0) return measure;
    measure.activity = double(deviation) / double(samples);
    // With activity 3 the cap below is 7, so a difference of 20 becomes 7.
    measure.change = previous ? double(difference) / double(samples) : measure.activity;
    // A picture that changed beyond its own detail (a cut) costs what its
    // detail costs, however unlike the one before it is.
    measure.change = std::min(measure.change, kMostChangeByActivity * measure.activity + 1.0);
    return measure;
}

double MeanDifference(const uint8_t* luma, int stride, const uint8_t* previous, int previousStride, int width,
                      int height) {
    int64_t difference = 0, samples = 0;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row = luma + intptr_t(y) * stride;
        const uint8_t* before = previous + intptr_t(y) * previousStride;
        for (int x = 0; x < width; x += 2) difference += std::abs(int(row[x]) - int(before[x]));
        // Rounded up to match the loop: width 5 reads x = 0, 2 and 4, three samples.
        samples += (width + 1) / 2;
    }
    return samples > 0 ? double(difference) / double(samples) : 0.0;
}
