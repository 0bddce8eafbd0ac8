// WMA Lossless through the writer: a format from the catalogue, PCM in, and
// FFmpeg's decoder gives back every sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_media.h"
#include "media_runtime.h"
#include "profile/profile.h"
#include "recording_sink.h"
#include "runtime_factories.h"
#include "profile/stream_config.h"
#include "writer_test_support.h"

namespace {

// A tone with noise, interleaved, within `bits`.
std::vector<int32_t> TestSignal(int channels, int bits, size_t frames) {
    std::vector<int32_t> samples(frames * size_t(channels));
    uint32_t seed = 99;
    // A quarter of the full range, half the largest positive value, leaves room for the noise:
    // with 16 bits the tone peaks at 16384 and the noise adds -128 to 127, so no sample wraps when
    // Pack cuts it to its width.
    const double peak = std::ldexp(1.0, bits - 2);
    for (size_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c) {
            // One generator with a fixed start runs through all channels: each run makes the same
            // signal, while the channels' noise differs.
            seed = seed * 1664525u + 1013904223u;
            // The factor c + 2 gives each channel its own pitch, 0.006 and 0.009 radians a frame
            // for the first two, so swapped or merged channels would show in the comparison.
            samples[t * channels + c] = int32_t(peak * std::sin(0.003 * double(t) * (c + 2))) + int32_t(seed >> 24) -
                                        128;
        }
    return samples;
}

// Lays the samples out as little-endian PCM, lowest byte first, dropping the bits above the width:
// -2 at 24 bits becomes FE FF FF. The width must be a multiple of 8.
std::vector<BYTE> Pack(const std::vector<int32_t>& samples, int bits) {
    std::vector<BYTE> bytes;
    for (int32_t s : samples)
        for (int b = 0; b < bits / 8; ++b) bytes.push_back(BYTE(uint32_t(s) >> (8 * b)));
    return bytes;
}

// Gives each test a writer whose output lands in memory: SetUp swaps the writer's own sink for the
// recording one. A test then calls UseCatalogueFormat before SetPcmInput or Write, because the
// input is checked against the profile's format.
class LosslessWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CreateProfileManager(&manager));
        ASSERT_EQ(S_OK, manager->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&info)));
        ASSERT_EQ(S_OK, CreateWriter(&writer));
        ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced)));
        DWORD count = 0;
        ASSERT_EQ(S_OK, advanced->GetSinkCount(&count));
        IWMWriterSink* own = nullptr;
        ASSERT_EQ(S_OK, advanced->GetSink(0, &own));
        ASSERT_EQ(S_OK, advanced->RemoveSink(own));
        own->Release();
        ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    }
    void TearDown() override {
        // A failed assertion in SetUp still leads here, so each pointer may be null.
        if (advanced) advanced->Release();
        if (writer) writer->Release();
        if (info) info->Release();
        if (manager) manager->Release();
    }

    // The catalogue's WMA Lossless format of this shape, in a profile of its own.
    void UseCatalogueFormat(DWORD rate, WORD channels, WORD bits) {
        const DWORD lossless = 1;
        const BOOL vbr = TRUE;
        const DWORD passes = 1;
        // These settings choose which formats the enumeration lists, so they come before the count
        // and the loop that reads the formats.
        info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, lossless, g_wszVBREnabled, WMT_TYPE_BOOL,
                                         reinterpret_cast<const BYTE*>(&vbr), 4);
        info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, lossless, g_wszNumPasses, WMT_TYPE_DWORD,
                                         reinterpret_cast<const BYTE*>(&passes), 4);
        DWORD count = 0;
        ASSERT_EQ(S_OK, info->GetCodecFormatCount(WMMEDIATYPE_Audio, lossless, &count));
        for (DWORD i = 0; i < count; ++i) {
            IWMStreamConfig* config = nullptr;
            ASSERT_EQ(S_OK, info->GetCodecFormat(WMMEDIATYPE_Audio, lossless, i, &config));
            // The cast holds only because the runtime's own catalogue makes these configurations;
            // it gives the wave format without going through the media properties.
            const WAVEFORMATEX* wave = static_cast<StreamConfig*>(config)->WaveFormat();
            if (wave->nSamplesPerSec == rate && wave->nChannels == channels && wave->wBitsPerSample == bits) {
                IWMProfile* profile = nullptr;
                ASSERT_EQ(S_OK, manager->CreateEmptyProfile(WMT_VER_9_0, &profile));
                config->SetStreamNumber(1);
                ASSERT_EQ(S_OK, profile->AddStream(config));
                ASSERT_EQ(S_OK, writer->SetProfile(profile));
                profile->Release();
                config->Release();
                return;
            }
            config->Release();
        }
        FAIL() << "no lossless format " << rate << "/" << channels << "/" << bits;
    }

    // Declares the input as PCM of this shape.
    HRESULT SetPcmInput(DWORD rate, WORD channels, WORD bits) {
        // The code is returned, not asserted, because Write needs success while the refusal test
        // expects an error.
        IWMMediaProps* input = MakePcmInput(rate, channels, bits);
        HRESULT hr = writer->SetInputProps(0, input);
        input->Release();
        return hr;
    }

    // Feeds PCM of `inputBits` in 100 ms samples with their times.
    void Write(const std::vector<int32_t>& samples, int channels, int rate, int inputBits) {
        ASSERT_EQ(S_OK, SetPcmInput(DWORD(rate), WORD(channels), WORD(inputBits)));
        ASSERT_EQ(S_OK, writer->BeginWriting());
        const std::vector<BYTE> bytes = Pack(samples, inputBits);
        const size_t frameBytes = size_t(channels) * inputBits / 8;
        // A tenth of a second in whole frames, so no frame is split between samples: at 44100 Hz,
        // stereo, 24 bits, 4410 frames of 6 bytes make 26460.
        const size_t step = size_t(rate / 10) * frameBytes;
        for (size_t at = 0; at < bytes.size(); at += step) {
            // The last sample is shorter: of 133534 frames at 44100 Hz, 30 full samples leave 1234
            // frames.
            DWORD size = DWORD(std::min(step, bytes.size() - at));
            INSSBuffer* buffer = nullptr;
            ASSERT_EQ(S_OK, writer->AllocateSample(size, &buffer));
            BYTE* data = nullptr;
            buffer->GetBuffer(&data);
            std::memcpy(data, bytes.data() + at, size);
            buffer->SetLength(size);
            // Times are in units of 100 ns, reckoned from the frame position so that no rounding
            // adds up: frame 4410 at 44100 Hz gives 1000000. Multiplying before dividing keeps the
            // fraction of a second.
            QWORD time = QWORD(at / frameBytes) * 10000000 / QWORD(rate);
            EXPECT_EQ(S_OK, writer->WriteSample(0, time, 0, buffer));
            buffer->Release();
        }
        ASSERT_EQ(S_OK, writer->EndWriting());
    }

    // Belongs to the fixture, so it outlives the writer, which TearDown releases first.
    RecordingSink sink;
    IWMProfileManager* manager = nullptr;
    IWMCodecInfo3* info = nullptr;
    IWMWriter* writer = nullptr;
    IWMWriterAdvanced* advanced = nullptr;
};

// The rate, channels and bits pick the catalogue format; inputBits is the width of the PCM fed in,
// which may be smaller than the format's.
struct LosslessCase {
    const char* name;
    DWORD rate;
    WORD channels;
    WORD bits;
    int inputBits;
};

class LosslessWriterCases : public LosslessWriterTest, public ::testing::WithParamInterface<LosslessCase> {};

TEST_P(LosslessWriterCases, WritesAFileThatDecodesToTheInput) {
    const LosslessCase& c = GetParam();
    UseCatalogueFormat(c.rate, c.channels, c.bits);
    const size_t frames = size_t(c.rate) * 3 + 1234;  // not a whole number of frames
    const std::vector<int32_t> input = TestSignal(c.channels, c.inputBits, frames);
    Write(input, c.channels, int(c.rate), c.inputBits);

    std::string path = MakeTempDir(c.name) + "/out.wma";
    ASSERT_TRUE(WriteFile(path, sink.AssembledFile()));
    auto values = Probe(path, "stream=codec_name,codec_tag,sample_rate,channels,block_align");
    EXPECT_EQ("wmalossless", ProbeValue(values, "codec_name"));
    EXPECT_EQ("0x0163", ProbeValue(values, "codec_tag"));
    EXPECT_EQ(std::to_string(c.rate), ProbeValue(values, "sample_rate"));
    EXPECT_EQ(std::to_string(c.channels), ProbeValue(values, "channels"));

    // The decoded samples fill 32 bits from the top, so the input is shifted up to match: 1
    // becomes 65536 from 16 bits and 256 from 24. This also holds for 16-bit input in a 24-bit
    // format, as widening adds only zero bits below. The unsigned cast keeps the shift of negative
    // samples well defined.
    std::vector<int32_t> decoded = support::DecodeAudioS32(path);
    ASSERT_EQ(decoded.size(), input.size()) << "no lost tail, no added head";
    size_t differences = 0;
    for (size_t i = 0; i < input.size(); ++i)
        if (decoded[i] != int32_t(uint32_t(input[i]) << (32 - c.inputBits))) ++differences;
    EXPECT_EQ(0u, differences);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LosslessWriterCases,
                         ::testing::Values(LosslessCase{"Stereo24From24", 44100, 2, 24, 24},
                                           LosslessCase{"Stereo24From16", 48000, 2, 24, 16},
                                           LosslessCase{"Stereo16", 44100, 2, 16, 16},
                                           LosslessCase{"Mono24At96k", 96000, 1, 24, 24},
                                           LosslessCase{"Stereo16At88k", 88200, 2, 16, 16}),
                         [](const auto& test) { return std::string(test.param.name); });

// The rate and channel count must match the profile's, yet 16 bits may go into a 24-bit format.
// The accepted shape comes last, which also shows that a refusal leaves the input open to another
// try.
TEST_F(LosslessWriterTest, InputOfAnotherShapeIsRefused) {
    UseCatalogueFormat(44100, 2, 24);
    EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, SetPcmInput(44100, 1, 16));  // the output has two channels
    EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, SetPcmInput(48000, 2, 24));
    EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, SetPcmInput(44100, 2, 8));
    EXPECT_EQ(S_OK, SetPcmInput(44100, 2, 16));
}

}  // namespace
