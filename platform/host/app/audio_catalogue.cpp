#include "audio_catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace xwmvapp {
namespace {

const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
// The writer's constant bit rates in kbit/s; the encoder here takes none below 24.
const int kLadderKbps[] = {24, 32, 40, 48, 64, 80, 96, 128, 160, 192};

int maxKbps(AudioParams f) { return std::min(192, static_cast<int>(int64_t(f.sampleRate) * f.channels * 3 / 1000)); }

const int kProLadderKbps[] = {64, 96, 128, 160, 192, 256, 320, 384};

const int kStereoChannels[] = {1, 2};
const int kLosslessRates[] = {44100, 48000, 88200, 96000};
const int kLosslessChannels[] = {1, 2, 6, 8};
const int kProRates[] = {44100, 48000, 96000};
const int kProChannels[] = {1, 2, 6};

// The smallest offered value that holds `wanted`, else the largest offered:
// rates that keep every frequency, channel counts that keep every channel.
int smallestHolding(const int* offered, size_t count, int wanted) {
    for (size_t i = 0; i < count; ++i)
        if (offered[i] >= wanted) return offered[i];
    return offered[count - 1];
}

// What a codec of these rates and channel counts, whose finest sample width
// is widest bits, writes for a source.
AudioParams writableFrom(AudioParams source, const int* rates, size_t rateCount, const int* channels,
                         size_t channelCount, int widest) {
    AudioParams out;
    out.sampleRate = smallestHolding(rates, rateCount, source.sampleRate);
    out.channels = smallestHolding(channels, channelCount, source.channels);
    // 16-bit sources keep the 16-bit path whatever the codec takes.
    out.bits = source.wide() && widest > 16 ? widest : 16;
    return out;
}

// The offered rate nearest to `requested` among `ladder` up to `top` kbit/s.
int64_t nearestKbps(const int* ladder, size_t count, int top, int64_t requested) {
    int best = ladder[0];
    for (size_t i = 0; i < count && ladder[i] <= top; ++i)
        if (std::llabs(int64_t(ladder[i]) * 1000 - requested) < std::llabs(int64_t(best) * 1000 - requested))
            best = ladder[i];
    return int64_t(best) * 1000;
}

}  // namespace

AudioParams writableAudio(AudioParams source) {
    return writableFrom(source, kRates, std::size(kRates), kStereoChannels, std::size(kStereoChannels), 16);
}

int64_t audioBitRateFor(AudioParams f, int64_t requested) {
    const int top = std::max(kLadderKbps[0], maxKbps(f));
    if (requested <= 0) {
        // About 1.5 bits per sample: 128 kbit/s for 44.1 kHz stereo.
        int64_t want = int64_t(f.sampleRate) * f.channels * 3 / 2000;
        int chosen = kLadderKbps[0];
        for (int k : kLadderKbps)
            if (k <= want && k <= top && k <= 128) chosen = k;
        return int64_t(chosen) * 1000;
    }
    return nearestKbps(kLadderKbps, sizeof kLadderKbps / sizeof kLadderKbps[0], top, requested);
}

AudioParams writableLosslessAudio(AudioParams source) {
    return writableFrom(source, kLosslessRates, std::size(kLosslessRates), kLosslessChannels,
                        std::size(kLosslessChannels), 24);
}

int64_t losslessBitRate(AudioParams f) {
    // Half the rate of the 24-bit PCM the module hands the runtime.
    return int64_t(f.sampleRate) * f.channels * 24 / 2;
}

AudioParams writableProAudio(AudioParams source) {
    return writableFrom(source, kProRates, std::size(kProRates), kProChannels, std::size(kProChannels), 24);
}

int64_t proBitRateFor(AudioParams f, int64_t requested) {
    if (requested <= 0) requested = int64_t(f.sampleRate) * f.channels * 3 / 2;
    // The runtime's lowest rates: 128 kbit/s for 5.1, and at 96 kHz 64 per channel.
    int lowest = f.channels >= 6 ? 128 : 64;
    if (f.sampleRate > 48000) lowest = std::max(lowest, 64 * f.channels);
    size_t first = 0;
    while (first + 1 < std::size(kProLadderKbps) && kProLadderKbps[first] < lowest) ++first;
    return nearestKbps(kProLadderKbps + first, std::size(kProLadderKbps) - first, f.channels == 1 ? 192 : 384,
                       requested);
}

std::vector<std::string> audioChanges(const std::string& codec, AudioParams source, AudioParams written) {
    std::vector<std::string> lines;
    const std::string from = std::to_string(source.channels), to = std::to_string(written.channels);
    const std::string layout = written.channels == 1   ? "mono"
                               : written.channels == 2 ? "stereo"
                               : written.channels == 6 ? "5.1"
                               : written.channels == 8 ? "7.1"
                                                       : to + " channels";
    if (written.channels < source.channels)
        lines.push_back(codec + " takes at most " + to + " channel" + (written.channels == 1 ? "" : "s") + ": the " +
                        from + " channels are mixed down to " + layout);
    else if (written.channels > source.channels)
        lines.push_back(codec + " does not take " + from + " channels: they are laid out as " + layout + " (" + to +
                        " channels)");
    if (written.sampleRate != source.sampleRate)
        lines.push_back(codec + " does not take " + std::to_string(source.sampleRate) +
                        " Hz: the audio is resampled to " + std::to_string(written.sampleRate) +
                        " Hz, the nearest rate it takes");
    if (written.bits < source.bits)
        lines.push_back(codec + " takes " + std::to_string(written.bits) + "-bit samples: the " +
                        (source.floating ? std::string("float") : std::to_string(source.bits) + "-bit") +
                        " audio is cut to " + std::to_string(written.bits) + " bits" +
                        (written.bits == 16 ? " (dithered)" : ""));
    return lines;
}

int64_t defaultVideoBitRate(int width, int height) {
    const double area = double(width) * height / (640.0 * 480.0);
    const double bits = 2000000.0 * std::max(1.0, area);
    return std::min<int64_t>(20000000, std::llround(bits / 100000.0) * 100000);
}

}  // namespace xwmvapp
