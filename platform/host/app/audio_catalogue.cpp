#include "audio_catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace xwmvapp {
namespace {

const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
// The writer's constant bit rates in kbit/s; the encoder here takes none below 24.
const int kLadderKbps[] = {24, 32, 40, 48, 64, 80, 96, 128, 160, 192};

int maxKbps(AudioParams f) { return std::min(192, static_cast<int>(int64_t(f.sampleRate) * f.channels * 3 / 1000)); }

const int kProLadderKbps[] = {64, 96, 128, 160, 192, 256, 320, 384};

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
    AudioParams out;
    out.channels = std::clamp(source.channels, 1, 2);
    out.sampleRate = kRates[sizeof kRates / sizeof kRates[0] - 1];
    // The smallest offered rate that keeps every frequency of the source.
    for (int rate : kRates) {
        if (rate >= source.sampleRate) {
            out.sampleRate = rate;
            break;
        }
    }
    return out;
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
    const int rates[] = {44100, 48000, 88200, 96000};
    AudioParams out;
    out.channels = std::clamp(source.channels, 1, 2);
    out.sampleRate = rates[3];
    for (int rate : rates) {
        if (rate >= source.sampleRate) {
            out.sampleRate = rate;
            break;
        }
    }
    return out;
}

int64_t losslessBitRate(AudioParams f) {
    // Half the rate of the 24-bit PCM the module hands the runtime.
    return int64_t(f.sampleRate) * f.channels * 24 / 2;
}

AudioParams writableProAudio(AudioParams source) {
    AudioParams out;
    out.channels = std::clamp(source.channels, 1, 2);
    out.sampleRate = source.sampleRate <= 44100 ? 44100 : 48000;
    return out;
}

int64_t proBitRateFor(AudioParams f, int64_t requested) {
    if (requested <= 0) requested = int64_t(f.sampleRate) * f.channels * 3 / 2;
    return nearestKbps(kProLadderKbps, sizeof kProLadderKbps / sizeof kProLadderKbps[0], f.channels == 1 ? 192 : 384,
                       requested);
}

int64_t defaultVideoBitRate(int width, int height) {
    const double area = double(width) * height / (640.0 * 480.0);
    const double bits = 2000000.0 * std::max(1.0, area);
    return std::min<int64_t>(20000000, std::llround(bits / 100000.0) * 100000);
}

}  // namespace xwmvapp
