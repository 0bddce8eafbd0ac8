// What each audio codec writes for a source, the bit rates offered for it,
// and the lines that say what writing it changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_catalogue.h"

using xwmvapp::AudioParams;

namespace {

// Checks the functions that fit a source's audio format to a codec, pick a bit rate and describe
// the changes, without coding any audio. Each test walks a table of formats built by Params, which
// defaults to 16-bit integer samples, and compares the results with fixed values. The writable
// functions turn a source format into the written one, and audioChanges takes such a pair and
// gives the lines for the user.
AudioParams Params(int rate, int channels, int bits = 16, bool floating = false) {
    AudioParams p;
    p.sampleRate = rate;
    p.channels = channels;
    p.bits = bits;
    p.floating = floating;
    return p;
}

TEST(AudioCatalogue, EachCodecKeepsWhatItTakesAndTakesTheNearestOfferedAboveTheRest) {
    struct Case {
        const char* codec;
        // A pointer to the function under test lets one loop serve all three; the codec name is
        // used only in the trace.
        AudioParams (*writable)(AudioParams);
        AudioParams source;
        int rate, channels, bits;
    };
    // A value the codec lacks goes up to the next one it offers: for lossless, 22050 Hz becomes
    // 44100 Hz and 4 channels become 6. Above the top it comes down to the highest, so 192000 Hz
    // becomes 96000 Hz and 10 channels become 8. Rate, channels and bits are fitted separately, as
    // the row from 32000 Hz with 8 channels to 44100 Hz with 6 shows.
    const Case cases[] = {
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(48000, 6, 24), 48000, 6, 24},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(96000, 8, 24), 96000, 8, 24},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(44100, 2, 16), 44100, 2, 16},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(22050, 1, 16), 44100, 1, 16},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(192000, 2, 24), 96000, 2, 24},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(48000, 4, 16), 48000, 6, 16},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(48000, 7, 32), 48000, 8, 24},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(48000, 10, 24), 48000, 8, 24},
        {"wmalsl", xwmvapp::writableLosslessAudio, Params(48000, 2, 24, true), 48000, 2, 24},
        {"wma9x", xwmvapp::writableProAudio, Params(48000, 6, 24), 48000, 6, 24},
        {"wma9x", xwmvapp::writableProAudio, Params(96000, 2, 16), 96000, 2, 16},
        {"wma9x", xwmvapp::writableProAudio, Params(32000, 8, 24), 44100, 6, 24},
        {"wma8x", xwmvapp::writableAudio, Params(48000, 6, 24), 48000, 2, 16},
        {"wma8x", xwmvapp::writableAudio, Params(12000, 1, 16), 16000, 1, 16},
        {"wma8x", xwmvapp::writableAudio, Params(96000, 2, 16), 48000, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " from " + std::to_string(c.source.sampleRate) + " Hz, " +
                     std::to_string(c.source.channels) + " channels, " + std::to_string(c.source.bits) + " bits");
        // The floating flag of the result is not compared; the float row checks only that its 24
        // bits are kept.
        const AudioParams out = c.writable(c.source);
        EXPECT_EQ(out.sampleRate, c.rate);
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.bits, c.bits);
    }
}

TEST(AudioCatalogue, ProBitRatesStayWithinWhatTheRuntimeOffers) {
    struct Case {
        AudioParams format;
        int64_t requested;
        int64_t chosen;
    };
    // A request of 0 leaves the choice to the function: 128000 for stereo at 48000 Hz, 384000 for
    // six channels. Other requests are kept within limits that depend on the format: 64000 stands
    // for stereo at 44100 Hz but rises to 128000 at 96000 Hz, and 384000 for mono falls to 192000.
    const Case cases[] = {
        {Params(44100, 2), 64000, 64000},  {Params(44100, 6), 64000, 128000}, {Params(44100, 6), 0, 384000},
        {Params(96000, 2), 64000, 128000}, {Params(96000, 6), 0, 384000},     {Params(44100, 1), 384000, 192000},
        {Params(48000, 2), 0, 128000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz, " + std::to_string(c.format.channels) + " channels, " +
                     std::to_string(c.requested));
        EXPECT_EQ(xwmvapp::proBitRateFor(c.format, c.requested), c.chosen);
    }
}

TEST(AudioCatalogue, EveryChangeIsOneLineAndNoChangeIsNone) {
    struct Case {
        AudioParams source, written;
        std::vector<std::string> lines;
    };
    // The lines come in a fixed order, channels, then rate, then bits, as the last row shows.
    // Going from float to integer at the same 24 bits gives no line, and only the cuts to 16 bits
    // mention dithering, not the one from 32 to 24.
    const Case cases[] = {
        {Params(48000, 2, 24), Params(48000, 2, 24), {}},
        {Params(44100, 2, 16), Params(44100, 2, 16), {}},
        {Params(48000, 2, 24, true), Params(48000, 2, 24), {}},
        {Params(48000, 6), Params(48000, 2), {"c takes at most 2 channels: the 6 channels are mixed down to stereo"}},
        {Params(48000, 4), Params(48000, 6), {"c does not take 4 channels: they are laid out as 5.1 (6 channels)"}},
        {Params(48000, 8), Params(48000, 6), {"c takes at most 6 channels: the 8 channels are mixed down to 5.1"}},
        {Params(48000, 2), Params(48000, 1), {"c takes at most 1 channel: the 2 channels are mixed down to mono"}},
        {Params(22050, 1),
         Params(44100, 1),
         {"c does not take 22050 Hz: the audio is resampled to 44100 Hz, the nearest rate it takes"}},
        {Params(48000, 2, 24),
         Params(48000, 2, 16),
         {"c takes 16-bit samples: the 24-bit audio is cut to 16 bits (dithered)"}},
        {Params(48000, 2, 24, true),
         Params(48000, 2, 16),
         {"c takes 16-bit samples: the float audio is cut to 16 bits (dithered)"}},
        {Params(48000, 2, 32), Params(48000, 2, 24), {"c takes 24-bit samples: the 32-bit audio is cut to 24 bits"}},
        {Params(96000, 6, 24),
         Params(48000, 2, 16),
         {"c takes at most 2 channels: the 6 channels are mixed down to stereo",
          "c does not take 96000 Hz: the audio is resampled to 48000 Hz, the nearest rate it takes",
          "c takes 16-bit samples: the 24-bit audio is cut to 16 bits (dithered)"}},
    };
    // The "c" passed as the codec name is the word each expected line starts with. Comparing whole
    // vectors also catches an extra, missing or misplaced line.
    for (const Case& c : cases) EXPECT_EQ(xwmvapp::audioChanges("c", c.source, c.written), c.lines);
}

}  // namespace
