#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "block_transform_choice.h"
#include "camera_pictures.h"
#include "coefficient_coder.h"
#include "dead_zone_quantizer.h"
#include "rd_quantizer.h"
#include "transform.h"
#include "vc1_tables.h"
#include "vc1_test_support.h"

namespace {

// Squared error in the samples plus lambda times the run/level bits of one
// block's levels (from scan position `first`), counted here from the levels
// alone and reconstructed through the decoder's own inverse transform.
double BlockCost(const int16_t samples[64], const int32_t levels[64], const int32_t dequantized[64], int first,
                 int pquant, int set) {
    int16_t reconstructed[64];
    vc1::InverseTransform(dequantized, reconstructed);
    double error = 0;
    for (int k = 0; k < 64; ++k) error += double(samples[k] - reconstructed[k]) * double(samples[k] - reconstructed[k]);
    int bits = 0;
    vc1::EscapeFields escapes(pquant);
    vc1::ForEachSymbol(levels, vc1::kScan[0], first, 64,
                       [&](const vc1::RunLevel& r) { bits += vc1::CoefficientCoder::SymbolBits(set, r, escapes); });
    return error + double(vc1::RdLambda(pquant)) * bits;
}

// A block of Laplacian residual samples of the given spread.
void RandomResidual(std::mt19937& random, std::exponential_distribution<double>& magnitude, int16_t samples[64]) {
    for (int k = 0; k < 64; ++k) {
        double m = magnitude(random);
        samples[k] = int16_t(std::clamp(int(std::lround((random() & 1) ? m : -m)), -255, 255));
    }
}

struct CostCase {
    const char* name;
    int pquant;
    bool uniform;
    double spread;  // of the Laplacian residual samples
};

class RdQuantizerCostTest : public ::testing::TestWithParam<CostCase> {};

// Over many residual blocks, what the RD levels cost in error plus lambda
// times bits is below what the dead zone's levels cost, and below what the
// nearest levels (from which the RD search starts) cost; and the block's own
// account of its cost matches the one counted here.
TEST_P(RdQuantizerCostTest, CostsLessThanDeadZoneAndNearestLevels) {
    const CostCase& c = GetParam();
    int set = vc1::IntraCodingSet(0, c.pquant) + 1;
    vc1::RdQuantizer quantizer(c.pquant, c.uniform, set);
    std::mt19937 random(1234);
    std::exponential_distribution<double> magnitude(1.0 / c.spread);
    double rd = 0, deadZone = 0, nearest = 0;
    int rdLevels = 0;
    for (int b = 0; b < 400; ++b) {
        int16_t samples[64];
        RandomResidual(random, magnitude, samples);
        float coefficients[64];
        vc1::ForwardTransform(samples, coefficients);
        int32_t levels[64], dequantized[64];
        vc1::RdQuantizer::Outcome outcome = quantizer.Quantize(coefficients, vc1::kScan[0], 0, levels, dequantized);
        double cost = BlockCost(samples, levels, dequantized, 0, c.pquant, set);
        rd += cost;
        bool any = false;
        for (int k = 0; k < 64; ++k) {
            rdLevels += levels[k] != 0;
            any = any || levels[k] != 0;
        }
        EXPECT_EQ(outcome.any, any);
        // The model's error leaves out the inverse transform's rounding.
        EXPECT_NEAR(outcome.codedCost, cost, 0.1 * cost + 64) << "block " << b;
        vc1::DeadZoneQuantize(coefficients, 0, c.pquant, c.uniform, 0.22f, levels, dequantized);
        deadZone += BlockCost(samples, levels, dequantized, 0, c.pquant, set);
        vc1::DeadZoneQuantize(coefficients, 0, c.pquant, c.uniform, 0.5f, levels, dequantized);
        nearest += BlockCost(samples, levels, dequantized, 0, c.pquant, set);
    }
    EXPECT_LT(rd, 0.99 * deadZone);
    // The search starts from the nearest levels and takes only changes that
    // lower its cost; what it cannot see is the inverse transform's rounding.
    EXPECT_LE(rd, 1.002 * nearest);
    EXPECT_GT(rdLevels, 0);
    RecordProperty("rd_over_dead_zone", std::to_string(rd / deadZone));
}

INSTANTIATE_TEST_SUITE_P(Quantizers, RdQuantizerCostTest,
                         ::testing::Values(CostCase{"fine_uniform", 2, true, 6}, CostCase{"mid_uniform", 6, true, 10},
                                           CostCase{"mid_nonuniform", 10, false, 14},
                                           CostCase{"coarse_nonuniform", 24, false, 30},
                                           CostCase{"large_residual", 4, true, 60}),
                         [](const ::testing::TestParamInfo<CostCase>& param) { return std::string(param.param.name); });

struct SubblockCase {
    const char* name;
    vc1::BlockTransform transform;
    int pquant;
    bool uniform;
    double spread;
};

// Error through the decoder's inverse of the sub-blocks plus lambda times
// the bits of each sub-block's symbols in its own scan.
double SubblockCost(vc1::BlockTransform transform, const int16_t samples[64], const int32_t levels[64],
                    const int32_t dequantized[64], int pquant, int set) {
    int count = vc1::SubblockCount(transform);
    int16_t reconstructed[64];
    vc1::InverseSubblockTransform(transform, uint8_t((1 << count) - 1), dequantized, reconstructed);
    double error = 0;
    for (int k = 0; k < 64; ++k) error += double(samples[k] - reconstructed[k]) * double(samples[k] - reconstructed[k]);
    int bits = 0;
    vc1::EscapeFields escapes(pquant);
    int size = vc1::SubblockWidth(transform) * vc1::SubblockHeight(transform);
    for (int s = 0; s < count; ++s)
        vc1::ForEachSymbol(levels + vc1::SubblockOffset(transform, s), vc1::SubblockScan(transform), 0, size,
                           [&](const vc1::RunLevel& r) { bits += vc1::CoefficientCoder::SymbolBits(set, r, escapes); });
    return error + double(vc1::RdLambda(pquant)) * bits;
}

class RdQuantizerSubblockTest : public ::testing::TestWithParam<SubblockCase> {};

// The sub-blocks of each smaller transform, quantized in their own scans:
// their levels cost less than the dead zone's and no more than the nearest
// ones, each sub-block says rightly whether it kept a level, and their
// costs add up to the one counted here through the decoder's inverse.
TEST_P(RdQuantizerSubblockTest, CostLessThanDeadZoneAndNearestLevels) {
    const SubblockCase& c = GetParam();
    int set = vc1::IntraCodingSet(0, c.pquant) + 1;
    vc1::RdQuantizer quantizer(c.pquant, c.uniform, set);
    std::mt19937 random(99);
    std::exponential_distribution<double> magnitude(1.0 / c.spread);
    int count = vc1::SubblockCount(c.transform);
    int size = vc1::SubblockWidth(c.transform) * vc1::SubblockHeight(c.transform);
    const uint8_t* scan = vc1::SubblockScan(c.transform);
    double rd = 0, deadZone = 0, nearest = 0;
    int emptySubblocks = 0, codedSubblocks = 0;
    for (int b = 0; b < 300; ++b) {
        int16_t samples[64];
        RandomResidual(random, magnitude, samples);
        float smaller[3][64];
        vc1::ForwardSmallerTransforms(samples, smaller[0], smaller[1], smaller[2]);
        const float* coefficients = smaller[int(c.transform) - 1];
        int32_t levels[64], dequantized[64];
        vc1::RdQuantizer::Outcome outcomes[4];
        EXPECT_TRUE(quantizer.QuantizeSubblocks(c.transform, coefficients, scan, std::numeric_limits<float>::infinity(),
                                                levels, dequantized, outcomes));
        double modelled = 0;
        for (int s = 0; s < count; ++s) {
            bool any = false;
            for (int i = 0; i < size; ++i) any = any || levels[vc1::SubblockOffset(c.transform, s) + scan[i]] != 0;
            EXPECT_EQ(outcomes[s].any, any) << "block " << b << " sub-block " << s;
            EXPECT_LE(outcomes[s].codedCost, outcomes[s].emptyCost + 1e-3f);
            (any ? codedSubblocks : emptySubblocks) += 1;
            modelled += outcomes[s].codedCost;
        }
        // A bound the first sub-block already reaches stops it there; one
        // just above all of them lets it finish.
        int32_t boundLevels[64], boundDequantized[64];
        vc1::RdQuantizer::Outcome bounded[4];
        EXPECT_FALSE(quantizer.QuantizeSubblocks(c.transform, coefficients, scan, outcomes[0].codedCost, boundLevels,
                                                 boundDequantized, bounded));
        EXPECT_TRUE(quantizer.QuantizeSubblocks(c.transform, coefficients, scan, float(modelled) * 1.001f + 1.0f,
                                                boundLevels, boundDequantized, bounded));
        double cost = SubblockCost(c.transform, samples, levels, dequantized, c.pquant, set);
        EXPECT_NEAR(modelled, cost, 0.1 * cost + 64) << "block " << b;
        rd += cost;
        vc1::DeadZoneQuantize(coefficients, 0, c.pquant, c.uniform, 0.22f, levels, dequantized);
        deadZone += SubblockCost(c.transform, samples, levels, dequantized, c.pquant, set);
        vc1::DeadZoneQuantize(coefficients, 0, c.pquant, c.uniform, 0.5f, levels, dequantized);
        nearest += SubblockCost(c.transform, samples, levels, dequantized, c.pquant, set);
    }
    EXPECT_LT(rd, 0.99 * deadZone);
    EXPECT_LE(rd, 1.002 * nearest);
    EXPECT_GT(codedSubblocks, 0);
    RecordProperty("empty_subblocks", emptySubblocks);
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, RdQuantizerSubblockTest,
    ::testing::Values(SubblockCase{"rows_fine", vc1::BlockTransform::k8x4, 3, true, 6},
                      SubblockCase{"columns_mid", vc1::BlockTransform::k4x8, 8, true, 12},
                      SubblockCase{"quarters_mid_nonuniform", vc1::BlockTransform::k4x4, 10, false, 14},
                      SubblockCase{"rows_coarse_nonuniform", vc1::BlockTransform::k8x4, 24, false, 30},
                      SubblockCase{"quarters_large_residual", vc1::BlockTransform::k4x4, 4, true, 60}),
    [](const ::testing::TestParamInfo<SubblockCase>& param) { return std::string(param.param.name); });

// Single coefficients: a lone small one far down the scan is not worth its
// symbol; a large one keeps the level nearest to it; entries before the
// first scan position are left alone; nothing at all costs nothing to code.
TEST(RdQuantizerTest, LoneCoefficientsAndTheFirstPosition) {
    const int q = 6;
    vc1::RdQuantizer quantizer(q, true, vc1::IntraCodingSet(0, q) + 1);
    struct Case {
        int scanPosition;
        float value;
        int first;
        int expectedLevel;
    };
    const Case cases[] = {{60, 0.6f * 2 * q, 0, 0},
                          {60, -8.0f * 2 * q + 1, 0, -8},
                          {0, 3.0f * 2 * q, 0, 3},
                          {0, 5.0f * 2 * q, 1, 0},
                          {1, 0.0f, 0, 0}};
    for (const Case& c : cases) {
        float coefficients[64] = {};
        int n = vc1::kScan[0][c.scanPosition];
        coefficients[n] = c.value;
        int32_t levels[64], dequantized[64];
        levels[0] = 77;
        dequantized[0] = 77;
        vc1::RdQuantizer::Outcome outcome =
            quantizer.Quantize(coefficients, vc1::kScan[0], c.first, levels, dequantized);
        int got = c.first > c.scanPosition ? 0 : levels[n];
        EXPECT_EQ(got, c.expectedLevel) << "position " << c.scanPosition << " value " << c.value;
        EXPECT_EQ(outcome.any, c.expectedLevel != 0);
        if (c.first > 0) {
            EXPECT_EQ(levels[0], 77);
            EXPECT_EQ(dequantized[0], 77);
        }
        if (c.expectedLevel) {
            EXPECT_EQ(dequantized[n], c.expectedLevel * 2 * q);
            EXPECT_LT(outcome.codedCost, outcome.emptyCost);
        } else {
            EXPECT_EQ(outcome.codedCost, outcome.emptyCost);
        }
    }
}

// Bjontegaard delta rate (%) of one curve against another, each a list of
// (bits, PSNR) by quantizer: the mean log-rate difference over the PSNR both
// reach, between the points by straight lines.
double BdRate(std::vector<std::pair<double, double>> ours, std::vector<std::pair<double, double>> theirs) {
    auto byPsnr = [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
        return a.second < b.second;
    };
    std::sort(ours.begin(), ours.end(), byPsnr);
    std::sort(theirs.begin(), theirs.end(), byPsnr);
    double low = std::max(ours.front().second, theirs.front().second);
    double high = std::min(ours.back().second, theirs.back().second);
    auto logRateAt = [](const std::vector<std::pair<double, double>>& curve, double psnr) {
        for (size_t i = 1; i < curve.size(); ++i) {
            if (psnr > curve[i].second) continue;
            double t = (psnr - curve[i - 1].second) / std::max(curve[i].second - curve[i - 1].second, 1e-9);
            return std::log(curve[i - 1].first) + t * (std::log(curve[i].first) - std::log(curve[i - 1].first));
        }
        return std::log(curve.back().first);
    };
    double sum = 0;
    const int steps = 100;
    for (int k = 0; k <= steps; ++k) {
        double psnr = low + (high - low) * k / steps;
        sum += logRateAt(ours, psnr) - logRateAt(theirs, psnr);
    }
    return (std::exp(sum / (steps + 1)) - 1) * 100;
}

// On camera footage, from fine quantizers to coarse: RD quantization of the
// inter blocks needs fewer bits than the dead zone for the same PSNR; and
// FFmpeg decodes the pictures, with every check on, as the encoder
// reconstructed them.
TEST(RdQuantizerRateTest, CameraFootageNeedsFewerBitsForTheSamePsnr) {
    std::vector<TestPicture> pictures = CameraPictures(15);
    if (pictures.size() < 15) GTEST_SKIP() << "the shared test data is absent";
    const int w = pictures[0].width, h = pictures[0].height;
    std::vector<std::pair<double, double>> curves[2];
    for (int rd = 0; rd < 2; ++rd) {
        for (int q : {3, 5, 8, 12, 18}) {
            vc1::EncoderSettings s;
            s.width = w;
            s.height = h;
            s.bitRate = 1000000;
            s.fixedQuantizer = q;
            s.rdQuantization = rd != 0;
            EncodedStream stream = EncodeAll(s, pictures, 400000);
            DecodeResult decoded = DecodeAll(stream, w, h);
            EXPECT_FALSE(decoded.failed);
            EXPECT_EQ(decoded.log, "");
            ASSERT_EQ(decoded.pictures.size(), pictures.size());
            double psnr = 0, bits = 0;
            for (size_t i = 0; i < pictures.size(); ++i) {
                EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]) << "picture " << i;
                psnr += Psnr(pictures[i], decoded.pictures[i]) / double(pictures.size());
                bits += double(stream.pictures[i].bytes.size() * 8);
            }
            curves[rd].emplace_back(bits, psnr);
        }
    }
    double gain = BdRate(curves[1], curves[0]);
    std::cout << "BD-rate with RD quantization against without: " << gain << "%\n";
    // Small at fixed quantizers on 15 pictures; the benchmark measures it
    // through the rate control on whole clips.
    EXPECT_LT(gain, 0.0);
}

}  // namespace
