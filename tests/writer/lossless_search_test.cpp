// "wmalsl" against the real runtime: the module's three-pass search finds a
// WMA Lossless format, and in which pass. The runtime is the real one; the
// fake runtime library only routes the profile manager through a window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "fake_wmvcore.h"
#include "passthrough_codecs.h"
#include "runtime_library.h"
#include "watched_profile_manager.h"
#include "wmv_encoder.h"

namespace {

void* g_realRuntime = nullptr;
WatchedProfileManager* g_watched = nullptr;

HRESULT WatchedManager(IWMProfileManager** manager) {
    auto real = reinterpret_cast<WMCreateProfileManagerFn>(dlsym(g_realRuntime, "WMCreateProfileManager"));
    if (!real) return E_FAIL;
    HRESULT hr = WatchedProfileManager::Create(real, manager);
    g_watched = SUCCEEDED(hr) ? static_cast<WatchedProfileManager*>(*manager) : nullptr;
    return hr;
}

HRESULT RealWriter(IUnknown* cert, IWMWriter** writer) {
    auto real = reinterpret_cast<WMCreateWriterFn>(dlsym(g_realRuntime, "WMCreateWriter"));
    return real ? real(cert, writer) : E_FAIL;
}

class LosslessSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_realRuntime = dlopen(XWMV_LIB_DIR "/libwmvcore.so", RTLD_NOW | RTLD_LOCAL);
        if (!g_realRuntime) GTEST_SKIP() << "libwmvcore.so is not built beside the tests";
        g_runtimeLibrary = new CRuntimeLibrary();
        ASSERT_TRUE(g_runtimeLibrary->Load("fakewmvcore.dll")) << "libfakewmvcore.so not found beside the tests";
        FakeWmvcoreSetHooks(RealWriter, WatchedManager);
        encoder = std::make_unique<CWMVEncoder>();
        ASSERT_EQ(S_OK, encoder->CreateProfile());
        ASSERT_NE(nullptr, g_watched);
    }
    void TearDown() override {
        encoder.reset();
        FakeWmvcoreSetHooks(nullptr, nullptr);
        delete g_runtimeLibrary;
        g_runtimeLibrary = nullptr;
        g_watched = nullptr;
        if (g_realRuntime) dlclose(g_realRuntime);
        g_realRuntime = nullptr;
    }
    // The last format the search took from WMA Lossless (the runtime's second
    // audio codec): the one it ended on for that codec.
    const WatchedProfileManager::Look* LastTaken() const {
        for (auto look = g_watched->looks.rbegin(); look != g_watched->looks.rend(); ++look)
            if (look->formatTaken && look->codec == 1) return &*look;
        return nullptr;
    }
    std::unique_ptr<CWMVEncoder> encoder;
};

struct SearchCase {
    const char* name;
    DWORD bitRate, rate, channels;
};

class LosslessFormatFound : public LosslessSearchTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(LosslessFormatFound, InTheSecondPassAsATwentyFourBitFormat) {
    const SearchCase& c = GetParam();
    ASSERT_EQ(S_OK, encoder->AddAudioStream(CODEC_ID_WMALSL, c.bitRate, c.rate, c.channels));
    EXPECT_EQ(24, encoder->GetAudioInputBits(0)) << "the module widens its samples for this input";
    const WatchedProfileManager::Look* found = LastTaken();
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1u, found->codec) << "WMA Lossless is the runtime's second audio codec";
    EXPECT_EQ(2, found->Pass()) << "variable bit rate, one pass";
    // Pass 1 saw the codec without formats: it is variable-rate only.
    bool emptyFirstPass = false;
    for (const auto& look : g_watched->looks)
        if (look.codec == 1 && !look.formatTaken && look.Pass() == 1) emptyFirstPass = look.format == 0;
    EXPECT_TRUE(emptyFirstPass);
}

// The bit rate asked for is the nominal one the runtime gives its 24-bit
// lossless formats: half the PCM rate.
INSTANTIATE_TEST_SUITE_P(Shapes, LosslessFormatFound,
                         ::testing::Values(SearchCase{"Stereo44k", 44100 * 2 * 12, 44100, 2},
                                           SearchCase{"Mono48k", 48000 * 12, 48000, 1},
                                           SearchCase{"Stereo96k", 96000 * 2 * 12, 96000, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

class LosslessFormatMissing : public LosslessSearchTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(LosslessFormatMissing, FailsTheSearchWithTheRuntimesCode) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(NS_E_AUDIO_CODEC_NOT_INSTALLED, encoder->AddAudioStream(CODEC_ID_WMALSL, c.bitRate, c.rate, c.channels));
    EXPECT_EQ(0u, encoder->GetInputCount());
}

// No lossless format has three channels, and none 128 kbit/s.
INSTANTIATE_TEST_SUITE_P(Shapes, LosslessFormatMissing,
                         ::testing::Values(SearchCase{"ThreeChannels", 44100 * 3 * 12, 44100, 3},
                                           SearchCase{"LossyBitRate", 128000, 44100, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

// A rate without a format of its own but with another format's bit rate
// (22.05 kHz stereo has the nominal rate of 44.1 kHz mono) takes that format
// as the fallback, changed to the asked rate and channels; the runtime's
// writer refuses that shape when writing begins.
TEST_F(LosslessSearchTest, AnUnofferedRateFallsBackToAFormatOfTheSameBitRate) {
    ASSERT_EQ(S_OK, encoder->AddAudioStream(CODEC_ID_WMALSL, 22050 * 2 * 12, 22050, 2));
    const WatchedProfileManager::Look* last = LastTaken();
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(1u, last->codec);
    EXPECT_EQ(2, last->Pass()) << "the fallback comes from the second pass";
    // Without an exact match the search went on through the third pass, and
    // on to the codecs after it.
    bool thirdPass = false;
    for (const auto& look : g_watched->looks)
        if (look.codec == 1 && look.Pass() == 3) thirdPass = !look.formatTaken && look.format == 0;
    EXPECT_TRUE(thirdPass);
}

}  // namespace
