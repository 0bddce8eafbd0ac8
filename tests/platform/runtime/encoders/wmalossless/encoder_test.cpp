// The encoder's interface, without a decoder: what it hands out and refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "lossless_media.h"
#include "wmalossless_encoder.h"

namespace {

using losslesstest::OpenEncoder;
using wmalossless::WmaLosslessEncoder;

// A few seconds of a tone with noise, interleaved, within `bits`.
std::vector<int32_t> TestSignal(int channels, int bits, size_t frames) {
    std::vector<int32_t> samples(frames * channels);
    uint32_t seed = 12345;
    // Half of full scale leaves room for the noise: at 16 bits the tone reaches 16384 and the
    // noise adds at most 199, well below 32767.
    const double peak = std::ldexp(1.0, bits - 2);
    for (size_t t = 0; t < frames; ++t) {
        for (int c = 0; c < channels; ++c) {
            // The generator is written out with a fixed start value, so every call with the same
            // arguments yields the same samples; the tests rely on that when they compare streams.
            // Unsigned arithmetic wraps without undefined behaviour.
            seed = seed * 1664525u + 1013904223u;
            // After the shift 24 bits are left, so the cast can't go negative and the noise lies
            // in 0 to 199.
            double noise = double(int32_t(seed >> 8) % 200);
            samples[t * channels + c] = int32_t(peak * std::sin(0.01 * double(t) * (c + 1)) + noise);
        }
    }
    return samples;
}

// Returns packet bytes alone, in order, so comparing two results says nothing about packet times.
// Each packet must also fill exactly one BlockAlign.
std::vector<std::vector<uint8_t>> EncodeAll(const WmaLosslessEncoder::Settings& settings,
                                            const std::vector<int32_t>& samples) {
    auto encoder = OpenEncoder(settings);
    // Encode counts sample frames, not single values, hence the division by the channel count.
    encoder->Encode(samples.data(), samples.size() / settings.channels);
    encoder->Finish();
    std::vector<std::vector<uint8_t>> packets;
    for (auto& packet : encoder->TakePackets()) {
        EXPECT_EQ(packet.bytes.size(), size_t(encoder->BlockAlign()));
        packets.push_back(std::move(packet.bytes));
    }
    return packets;
}

// Runs each task on a thread of its own, joined when the runner goes.
class ThreadPerTask {
public:
    // A std::thread destroyed while still joinable ends the program, so every thread is joined
    // here. The loop takes no lock: no runner may be called once destruction has begun.
    ~ThreadPerTask() {
        for (auto& thread : threads) thread.join();
    }
    // The returned function keeps a pointer to this object, which must therefore outlive every
    // encoder that holds the runner.
    std::function<bool(std::function<void()>)> Runner() {
        return [this](std::function<void()> task) {
            // Guards the vector should the runner be called from more than one thread, since
            // growing it moves the thread objects.
            std::lock_guard<std::mutex> lock(mutex);
            threads.emplace_back(std::move(task));
            return true;
        };
    }

private:
    std::mutex mutex;
    std::vector<std::thread> threads;
};

TEST(WmaLosslessEncoder, OutputDoesNotDependOnTheNumberOfThreads) {
    // Several segments, the last one short; 24-bit surround as well.
    struct Case {
        int channels, bits;
        size_t frames;
    };
    for (const Case& c : {Case{2, 16, 150000}, Case{6, 24, 70000}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
        auto samples = TestSignal(c.channels, c.bits, c.frames);
        // With no runner set, this run gives the reference that the threaded and refused runs must
        // match.
        WmaLosslessEncoder::Settings one{44100, c.channels, c.bits};
        auto reference = EncodeAll(one, samples);
        EXPECT_FALSE(reference.empty());
        for (int atOnce : {2, 8}) {
            // Declared before the settings and outside EncodeAll, so the encoder is gone before
            // the threads are joined.
            ThreadPerTask threads;
            WmaLosslessEncoder::Settings many = one;
            many.runTask = threads.Runner();
            many.segmentsAtOnce = atOnce;
            EXPECT_EQ(EncodeAll(many, samples), reference) << atOnce << " at once";
        }
        // A runner that cannot take the task: the caller codes it.
        WmaLosslessEncoder::Settings refused = one;
        refused.runTask = [](std::function<void()>) { return false; };
        refused.segmentsAtOnce = 4;
        EXPECT_EQ(EncodeAll(refused, samples), reference);
    }
}

TEST(WmaLosslessEncoder, PackedPcmGivesTheSameStreamAsSamples) {
    for (int bits : {16, 24}) {
        auto samples = TestSignal(2, bits, 30000);
        std::vector<uint8_t> bytes;
        // Packs each sample low byte first: at 24 bits, -2 becomes FE FF FF. The cast to unsigned
        // makes the shifts independent of the sign.
        for (int32_t sample : samples)
            for (int b = 0; b < bits / 8; ++b) bytes.push_back(uint8_t(uint32_t(sample) >> (8 * b)));
        WmaLosslessEncoder::Settings settings{48000, 2, bits};
        auto encoder = OpenEncoder(settings);
        // In pieces that split no sample frame but cross frames.
        const size_t piece = size_t(bits / 8) * 2 * 777;
        // A piece is 777 sample frames, 3108 bytes at 16 bits and 4662 at 24; the last one holds
        // the remaining 474 of the 30000.
        for (size_t at = 0; at < bytes.size(); at += piece)
            encoder->EncodePcm(bytes.data() + at, std::min(piece, bytes.size() - at));
        encoder->Finish();
        std::vector<std::vector<uint8_t>> fromBytes;
        for (auto& packet : encoder->TakePackets()) fromBytes.push_back(std::move(packet.bytes));
        // Counts sample frames: the 60000 interleaved values of this stereo signal are 30000 here.
        EXPECT_EQ(encoder->SamplesIn(), 30000);
        EXPECT_EQ(fromBytes, EncodeAll(settings, samples)) << bits << "-bit";
    }
}

TEST(WmaLosslessEncoder, PacketTimesCoverTheStream) {
    auto samples = TestSignal(1, 16, 100000);
    auto encoder = OpenEncoder({44100, 1, 16});
    encoder->Encode(samples.data(), 100000);
    encoder->Finish();
    auto packets = encoder->TakePackets();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front().startSample, 0);
    EXPECT_TRUE(packets.front().seekableFrame);
    // 100000 is no multiple of 1024, for example, so padding in a last frame of that length would
    // show up as a later end time.
    EXPECT_EQ(packets.back().endSample, 100000) << "the last frame ends at the last real sample";
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_GE(packets[i].startSample, packets[i - 1].startSample);
}

TEST(WmaLosslessEncoder, NoInputGivesNoPackets) {
    auto encoder = OpenEncoder({44100, 2, 16});
    encoder->Finish();
    EXPECT_TRUE(encoder->TakePackets().empty());
    EXPECT_EQ(encoder->FrameBits(), 0u);
}

TEST(WmaLosslessEncoder, RefusesBadShapesAndMisuse) {
    for (WmaLosslessEncoder::Settings refused :
         {WmaLosslessEncoder::Settings{44100, 9, 16}, WmaLosslessEncoder::Settings{44100, 2, 20},
          WmaLosslessEncoder::Settings{1000, 2, 16}}) {
        std::string problem;
        // Each of the three settings breaks one limit: nine channels, 20 bits, 1000 Hz. Open must
        // return null and pass on Check's own text.
        EXPECT_EQ(WmaLosslessEncoder::Open(refused, &problem), nullptr);
        EXPECT_EQ(problem,
                  wmalossless::WmaLosslessFormat::Check(refused.sampleRate, refused.channels, refused.bitsPerSample));
        EXPECT_FALSE(problem.empty());
    }
    auto encoder = OpenEncoder({44100, 2, 24});
    const uint8_t bytes[9] = {};
    // A stereo 24-bit sample frame takes 6 bytes, so 9 bytes end in the middle of the second one.
    EXPECT_THROW(encoder->EncodePcm(bytes, 9), std::invalid_argument) << "half a sample frame";
    encoder->Finish();
    int32_t sample[2] = {};
    // Finish closes the stream for good, so even one valid sample frame is refused afterwards.
    EXPECT_THROW(encoder->Encode(sample, 1), std::logic_error);
}

}  // namespace
