// The rate control inside one segment: picks each picture's quantizer from a
// bits-times-quantizer model of the content, spends the segment's target over
// its pictures by how much each changes, and keeps the stream's buffer (the
// profile's buffer window) from overflowing: when even quantizer 31 would not
// fit, the picture is repeated (or dropped) instead of coded.
#pragma once

#include <cstdint>

#include "media_runtime.h"

// What a segment's pictures cost: bits x quantizer per unit of a picture's
// measure (its activity for an I picture, its change for a P picture).
struct VideoRateModel {
    bool known = false;
    double intra = 0;
    double inter = 0;
    int quantizer = 0;    // of the last P picture, 0 for none
    double overhead = 0;  // bits a P picture takes however little it changes
    // Bits x quantizer per unit of difference from the picture before of a
    // P picture handed over with less change than it had; 0 before any.
    double reduced = 0;
    // The quantizer a key frame needs to look like the P pictures before
    // it, as a share of theirs; 0 while not measured.
    double keyShare = 0;
};

// A model for camera footage before any picture has been coded: an I
// picture of 576p with detail 4 takes about 100 kbit at quantizer 8, a P
// picture that changed by 4 a fifth of that; skipBits: what each macroblock
// of a picture that did not change takes.
VideoRateModel FootageRateModel(int width, int height, double skipBits);

// What a segment is given before it starts: all of it decided on the
// calling thread from the pictures and the results of segments a fixed
// distance before, so never from the number of threads.
struct SegmentRatePlan {
    double bitRate = 0;     // bits per second
    double bufferBits = 0;  // the buffer window's worth of bits
    double fullness = 0;    // the buffer at the segment's start, as far as known
    double target = 0;      // bits for the whole segment
    double growth = 0;      // the most the segment may leave in the buffer beyond where it found it
    double ceiling = 0;     // the buffer's fill the segment never goes above
    LONGLONG duration = 0;  // of all its pictures, 100-ns units
    int pictures = 0;
    double change = 0;  // the sum of the measures of its pictures after the first
    int minQuantizer = 1;
    VideoRateModel model;
};

// What a finished segment tells the segments after it.
struct SegmentRateResult {
    bool known = false;
    double bits = 0;
    double fullness = 0;  // the buffer at its end
    VideoRateModel model;
};

class SegmentRateControl {
public:
    static constexpr int kMaxQuantizer = 31;
    // A measure's floor: even a picture that hardly changes costs something.
    static constexpr double kMeasureFloor = 2.0;
    // Below this change, a picture is the one before again: it costs what
    // saying so costs.
    static constexpr double kUnchanged = 0.05;
    // What a picture weighs in the model: its measure and the floor, none
    // when unchanged.
    static double Weight(double measure) { return measure < kUnchanged ? 0.0 : measure + kMeasureFloor; }

    explicit SegmentRateControl(const SegmentRatePlan& plan);

    // The quantizer for the next picture, an I picture when intra; measure:
    // its activity (I) or its change (P).
    int Quantizer(bool intra, double measure) const;
    // After the segment's first picture took bits at quantizer: the
    // quantizer to code it again with, when the model, knowing that, would
    // have chosen one clearly apart, or when the pictures after it would
    // starve; 0 to keep it.
    int KeyRetry(double measure, int quantizer, double bits) const;
    // The most bits the next picture, lasting duration (100-ns units), may
    // take: what the buffer has room for, and not much more than the
    // segment has left to spend (less what the pictures after it take at
    // the least). reduced: for the picture with some of its detail dropped,
    // which may take no more than is left.
    double Room(LONGLONG duration, bool reduced = false) const;
    // What the buffer alone has room for: all a key frame with all its
    // detail has to fit (its quantizer already spends the segment's share).
    double BufferRoom(LONGLONG duration) const;
    // What the model expects a picture to take.
    double Expected(bool intra, double measure, int quantizer) const;
    // What the segment has left for each of its pictures still to come,
    // the next one lasting duration: never less than half the stream's
    // rate for that time, never more than the buffer has room for.
    double Share(LONGLONG duration) const;
    // How much of its difference from the picture before (0 to 1) a P
    // picture at the coarsest quantizer may keep to take no more than bits.
    double ChangeThatFits(double bits, double difference) const;
    // After each picture: repeated, when it was not coded (its bits say
    // nothing of the content); modelBits, when not negative, what the
    // picture took with all its detail, also when that did not fit and it
    // was repeated (the model learns from that, the buffer from bits).
    void Update(bool intra, int quantizer, double bits, double measure, LONGLONG duration, bool repeated,
                double modelBits = -1);
    // After a P picture handed over at the coarsest quantizer with less
    // change than it had: measure, its own; difference, what was left of
    // its difference from the picture before.
    void UpdateReduced(double bits, double measure, double difference, LONGLONG duration);
    // After Update or UpdateReduced of a picture that was coded: its PSNR
    // of luma against what was handed to the encoder.
    void RecordQuality(double psnr);
    SegmentRateResult Result() const;

private:
    // The buffer, the spending and the picture count of every picture.
    void Account(int quantizer, double bits, double measure, LONGLONG duration);
    void CountInter(int quantizer);

    SegmentRatePlan plan;
    VideoRateModel model;
    double fullness;
    double spent = 0;
    double changeLeft;
    LONGLONG elapsed = 0;
    int coded = 0;
    int previousQuantizer = 0;
    int keyQuantizer = 0;  // of the segment's first picture
    int lastInter = 0;     // quantizer of the last P picture coded
    int interCoded = 0;
    int64_t quantizerSum = 0;
    double keyPsnr = 0;  // of the segment's first picture, 0 when not known
    // The last P pictures coded: their PSNR and quantizer.
    static constexpr int kTail = 3;
    double tailPsnr[kTail] = {};
    int tailQuantizer[kTail] = {};
    int tailCount = 0;
};
