/*
 * Turns one tile at a time into bits, and writes it raw when prediction does not make it smaller.
 * The predicted path removes shared low zero bits, applies the pre-filter and mid/side, runs the
 * LMS filters in place over a work buffer and Rice codes what remains. It goes to a scratch writer
 * first, so a losing attempt is dropped and the channel states are put back. Predicted tiles need
 * an earlier or current seekable tile, because that is where the tools and filters are set up.
 */
#include "lossless_tile_coder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "adaptive_rice_coder.h"
#include "cdlms_filter.h"

namespace wmalossless {

namespace {

// Sums are made in unsigned arithmetic, where overflow wraps modulo 2^32, and only then turned
// back to signed; signed overflow would be undefined.
inline int32_t Wrap32(uint32_t value) { return int32_t(value); }

// How many low bits every sample of the tile has clear (0 for a silent tile).
int CommonZeroBits(const int32_t* const* samples, int channels, int count, int limit) {
    // A bit stays clear in the OR only if it is clear in every sample: 4, 12 and -8 give a value
    // ending in 11100, so two bits can go.
    uint32_t all = 0;
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < count; ++t) all |= uint32_t(samples[c][t]);
    // __builtin_ctz is undefined for zero, so silence has to leave here.
    if (all == 0) return 0;
    return std::min(__builtin_ctz(all), limit);
}

template <typename Sample>
class TileCoder final : public LosslessTileCoder {
public:
    TileCoder(int channels, int bitsPerSample) : bits(bitsPerSample), channelStates(channels) {}

    std::unique_ptr<LosslessTileCoder> Clone() const override { return std::make_unique<TileCoder>(*this); }

    void Code(const int32_t* const* samples, int count, bool seekable, const LosslessToolSet& seekableTools,
              bool rawOnly, BitWriter& out) override {
        const int channels = int(channelStates.size());
        int zeroBits = CommonZeroBits(samples, channels, count, bits - 1);
        out.PutBit(seekable);
        // The restart comes before the state is saved: its header goes out even if the tile's body
        // turns out raw, so a fallback must return to the restarted state, not to the one before
        // it.
        if (seekable) {
            Restart(seekableTools);
            WriteToolHeader(out);
        }
        if (!rawOnly) {
            // Assigned, not constructed: the saved state keeps its buffers
            // from tile to tile.
            saved = channelStates;
            coded.Clear();
            bool fits = CodePredicted(samples, count, seekable, zeroBits, coded);
            // Neither count includes the seekable flag or the tool header, which are already in
            // out. A tie goes to raw.
            if (fits && coded.BitCount() < RawBits(count, zeroBits)) {
                out.Append(coded);
                return;
            }
            channelStates.swap(saved);
        }
        WriteRaw(samples, count, zeroBits, out);
    }

private:
    // Everything that coding a predicted tile changes for later tiles has to live here, since this
    // is what gets copied before an attempt and restored after a failed one.
    struct ChannelState {
        std::vector<int32_t> acHistory;  // newest first
        std::vector<CdlmsFilter<Sample>> filters;
        int updateSpeed = 0;  // never reset: the decoder keeps it across seekable tiles
        AdaptiveRiceCoder rice;
    };

    void Restart(const LosslessToolSet& newTools) {
        if (started && newTools.cdlms.size() != tools.cdlms.size())
            throw std::logic_error("the LMS filter count must stay the same for a whole stream");
        // The count is sent less one in 3 bits, hence 1 to 8. Both checks run before anything is
        // assigned, so a throw leaves the coder unchanged.
        if (newTools.cdlms.empty() || newTools.cdlms.size() > 8) throw std::invalid_argument("1 to 8 LMS filters");
        tools = newTools;
        // Cleared in the stored tools, so that the header and the coding agree for streams that
        // are not stereo.
        tools.midSide = tools.midSide && channelStates.size() == 2;
        for (auto& state : channelStates) {
            state.acHistory.assign(tools.acFilter ? tools.acCoefficients.size() : 0, 0);
            state.filters.resize(tools.cdlms.size());
            for (size_t k = 0; k < tools.cdlms.size(); ++k)
                state.filters[k].Reset(tools.cdlms[k].order, tools.cdlms[k].scaling, bits);
            state.rice.Clear();
            state.rice.SetScaling(tools.movingAverageScaling);
        }
        started = true;
    }

    void WriteToolHeader(BitWriter& out) const {
        out.PutBit(false);  // arithmetic coding
        out.PutBit(tools.acFilter);
        out.PutBit(tools.midSide);
        out.PutBit(false);  // multichannel LMS
        if (tools.acFilter) {
            out.Put(uint32_t(tools.acCoefficients.size() - 1), 4);
            out.Put(uint32_t(tools.acScaling), 4);
            // Storing the value less one lets 1 to 2^acScaling fit in acScaling bits: with a
            // scaling of 6, 61 is sent as 60 and 64 as 63.
            for (int coefficient : tools.acCoefficients) out.Put(uint32_t(coefficient - 1), tools.acScaling);
        }
        out.PutBit(false);  // LMS coefficients are not sent: they start at zero
        for (size_t c = 0; c < channelStates.size(); ++c) {
            out.Put(uint32_t(tools.cdlms.size() - 1), 3);
            for (const auto& stage : tools.cdlms) out.Put(uint32_t(stage.order / 8 - 1), 7);
            for (const auto& stage : tools.cdlms) out.Put(uint32_t(stage.scaling), 4);
        }
        out.Put(uint32_t(tools.movingAverageScaling), 3);
        out.Put(0, 8);  // quantiser step 1
    }

    // Has to match WriteRaw bit for bit, as the choice in Code rests on it. For 2048 samples in
    // two 16-bit channels with 4 zero bits it is 7 + 2048 * 2 * 12 = 49159.
    size_t RawBits(int count, int zeroBits) const {
        return 2 + (zeroBits ? 5 : 0) + size_t(count) * channelStates.size() * (bits - zeroBits);
    }

    void WritePadding(int zeroBits, BitWriter& out) const {
        out.PutBit(zeroBits > 0);
        if (zeroBits > 0) out.Put(uint32_t(zeroBits), 5);
    }

    void WriteRaw(const int32_t* const* samples, int count, int zeroBits, BitWriter& out) const {
        out.PutBit(true);
        WritePadding(zeroBits, out);
        for (size_t c = 0; c < channelStates.size(); ++c)
            for (int t = 0; t < count; ++t) out.PutSigned(samples[c][t] >> zeroBits, bits - zeroBits);
    }

    // The fixed pre-filter, in place. Going backwards in time keeps the inputs
    // that later predictions need.
    void PreFilter(ChannelState& state, int32_t* values, int count) const {
        const auto& coefs = tools.acCoefficients;
        const int order = int(coefs.size());
        std::vector<int32_t> newest(order);
        // The next tile's history must be taken before the loop overwrites the inputs. A tile
        // shorter than the filter still needs old history: with order 3 and 2 samples it becomes
        // values[1], values[0], acHistory[0].
        for (int j = 0; j < order; ++j) newest[j] = j < count ? values[count - 1 - j] : state.acHistory[j - count];
        for (int t = count - 1; t >= 0; --t) {
            uint32_t sum = 0;
            for (int j = 0; j < order; ++j) {
                int back = t - 1 - j;
                // Index -1, the sample just before the tile, maps to acHistory[0].
                int32_t previous = back >= 0 ? values[back] : state.acHistory[-back - 1];
                sum += uint32_t(coefs[j]) * uint32_t(previous);
            }
            // With coefficient 61, scaling 6, a previous value of 100 and a current one of 98, the
            // prediction is 6100 >> 6 = 95 and 3 remains.
            values[t] = Wrap32(uint32_t(values[t]) - uint32_t(Wrap32(sum) >> tools.acScaling));
        }
        state.acHistory = std::move(newest);
    }

    // Returns false when a value cannot be sent in its field (then the tile goes raw).
    bool CodePredicted(const int32_t* const* samples, int count, bool seekable, int zeroBits, BitWriter& out) {
        if (!started) return false;  // the decoder takes predicted tiles only after a seekable one
        const int channels = int(channelStates.size());
        work.resize(channels);
        for (int c = 0; c < channels; ++c) {
            work[c].resize(count);
            for (int t = 0; t < count; ++t) work[c][t] = samples[c][t] >> zeroBits;
            if (tools.acFilter) PreFilter(channelStates[c], work[c].data(), count);
        }
        if (tools.midSide) {
            for (int t = 0; t < count; ++t) {
                // Undone exactly despite the halving, because side keeps the lost bit: 5 and 8
                // give side 3 and mid 6, and 6 - (3 >> 1) = 5, 5 + 3 = 8.
                int32_t side = Wrap32(uint32_t(work[1][t]) - uint32_t(work[0][t]));
                work[0][t] = Wrap32(uint32_t(work[0][t]) + uint32_t(side >> 1));
                work[1][t] = side;
            }
        }
        out.PutBit(false);  // not raw
        std::vector<bool> channelCoded(channels);
        for (int c = 0; c < channels; ++c) {
            // Tested after the pre-filter and mid/side, so equal left and right channels leave a
            // zero side that costs one flag bit. An uncoded channel's filters and residue coder
            // are not touched.
            channelCoded[c] = std::any_of(work[c].begin(), work[c].end(), [](int32_t v) { return v != 0; });
            out.PutBit(channelCoded[c]);
        }
        out.PutBit(false);  // no LPC
        WritePadding(zeroBits, out);
        // The difference of two 16-bit samples needs 17 bits; with mid/side both channels use the
        // wider field.
        const int firstBits = bits + (tools.midSide ? 1 : 0);
        const int speed = seekable ? 16 : 8;
        for (int c = 0; c < channels; ++c) {
            if (!channelCoded[c]) continue;
            ChannelState& state = channelStates[c];
            // A channel that was skipped keeps its old speed until it is next coded, so the
            // comparison is made per channel.
            if (state.updateSpeed != speed) {
                for (auto& filter : state.filters) filter.RescaleUpdates(speed == 16);
                state.updateSpeed = speed;
            }
            for (auto& filter : state.filters) filter.SetSpeed(speed);
        }
        // The channels' filters are independent: two coded channels at a time
        // run side by side.
        for (int c = 0, pending = -1; c <= channels; ++c) {
            if (c < channels && !channelCoded[c]) continue;
            if (pending < 0 && c < channels) {
                pending = c;
                continue;
            }
            if (pending < 0) break;
            auto& filters = channelStates[pending].filters;
            // Stage order matters: each filter replaces the work values with its error, which the
            // next one reads.
            for (size_t k = 0; k < filters.size(); ++k) {
                if (c < channels)
                    filters[k].FilterAlongside(&channelStates[c].filters[k], work[pending].data(), work[c].data(),
                                               count);
                else
                    filters[k].Filter(work[pending].data(), count);
            }
            pending = -1;
        }
        for (int c = 0; c < channels; ++c) {
            if (!channelCoded[c]) continue;
            ChannelState& state = channelStates[c];
            const int32_t* residues = work[c].data();
            out.PutBit(false);  // no transient
            int first = 0;
            if (seekable) {
                int32_t limit = 1 << (firstBits - 1);
                // Bits already written and filters already advanced do not matter here, since Code
                // drops the scratch writer and restores the state.
                if (residues[0] < -limit || residues[0] >= limit) return false;
                uint32_t mean = StartingMean(residues, count);
                out.Put(mean, bits);
                // The coder must start from the same mean that was just written to the stream.
                state.rice.Start(mean, tools.movingAverageScaling);
                out.PutSigned(residues[0], firstBits);
                first = 1;
            }
            for (int t = first; t < count; ++t) state.rice.Encode(residues[t], out);
        }
        return true;
    }

    // The residue coder starts from the mean magnitude of the first values
    // after the one sent whole.
    uint32_t StartingMean(const int32_t* residues, int count) const {
        // Averages at most 32 residues from index 1 on; a tile of one sample has none and starts
        // at 0.
        int n = std::min(count - 1, 32);
        if (n <= 0) return 0;
        uint64_t sum = 0;
        // Widened to 64 bits first, as the magnitude of the lowest 32-bit value does not fit in 32
        // signed bits.
        for (int t = 1; t <= n; ++t) sum += uint64_t(std::abs(int64_t(residues[t])));
        uint64_t mean = sum / uint64_t(n);
        // The field has `bits` bits, and mean << (scaling + 1) must fit 32.
        uint64_t limit = std::min<uint64_t>((1ull << bits) - 1, (1ull << (31 - tools.movingAverageScaling)) - 1);
        return uint32_t(std::min(mean, limit));
    }

    int bits;
    LosslessToolSet tools;
    bool started = false;
    std::vector<ChannelState> channelStates;
    std::vector<ChannelState> saved;  // the state before a tile, for a raw fallback
    // One row per channel, rewritten in place from shifted samples to final residues.
    std::vector<std::vector<int32_t>> work;
    BitWriter coded;
};

}  // namespace

std::unique_ptr<LosslessTileCoder> LosslessTileCoder::Create(int channels, int bitsPerSample) {
    // The template argument sets only the filters' sample type; the work values are 32-bit for
    // both widths.
    if (bitsPerSample == 16) return std::make_unique<TileCoder<int16_t>>(channels, bitsPerSample);
    if (bitsPerSample == 24) return std::make_unique<TileCoder<int32_t>>(channels, bitsPerSample);
    throw std::invalid_argument("WMA Lossless codes 16- or 24-bit samples");
}

}  // namespace wmalossless
