/*
 * Encodes the plane eight ways, four modes each with the invert flag clear and set, into scratch
 * writers, and appends only the shortest to the caller's stream. Each candidate carries its own
 * header, so the bit counts compare whole costs. The pair and differential paths take their length
 * from the vector while the skip paths use width and height, so the vector must hold exactly width
 * * height entries.
 */
#include "bitplane_coder.h"

#include "vc1_tables.h"

namespace vc1 {

namespace {

// The values index the code and length tables, so their order must match those tables.
enum Mode { kRaw = 0, kNorm2 = 1, kDiff2 = 2, kNorm6 = 3, kDiff6 = 4, kRowSkip = 5, kColumnSkip = 6 };

void PutMode(BitWriter& out, bool invert, Mode mode) {
    out.PutBit(invert);
    out.Put(kImodeCode[mode], kImodeLength[mode]);
}

// Pairs in raster order across row ends; an odd count sends the first bit alone.
void WritePairs(BitWriter& out, const std::vector<uint8_t>& bits) {
    size_t i = 0;
    if (bits.size() & 1) out.PutBit(bits[i++] != 0);
    for (; i < bits.size(); i += 2) {
        // The earlier bit is the low one: the pair 1, 0 gives symbol 1 and 0, 1 gives 2. An entry
        // above 1 would spoil the index.
        int symbol = bits[i] | (bits[i + 1] << 1);
        out.Put(kNorm2Code[symbol], kNorm2Length[symbol]);
    }
}

void WriteRowSkip(BitWriter& out, const std::vector<uint8_t>& bits, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits.data() + size_t(y) * size_t(width);
        bool any = false;
        for (int x = 0; x < width; ++x) any = any || row[x];
        // An all-zero row costs one bit; any other costs width + 1.
        out.PutBit(any);
        if (any)
            for (int x = 0; x < width; ++x) out.PutBit(row[x] != 0);
    }
}

void WriteColumnSkip(BitWriter& out, const std::vector<uint8_t>& bits, int width, int height) {
    for (int x = 0; x < width; ++x) {
        bool any = false;
        for (int y = 0; y < height; ++y) any = any || bits[size_t(y) * size_t(width) + size_t(x)];
        out.PutBit(any);
        if (any)
            for (int y = 0; y < height; ++y) out.PutBit(bits[size_t(y) * size_t(width) + size_t(x)] != 0);
    }
}

// The residual plane whose decoding by the differential operator gives `bits`.
std::vector<uint8_t> Differential(const std::vector<uint8_t>& bits, int width, int height, uint8_t invert) {
    std::vector<uint8_t> residual(bits.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = size_t(y) * size_t(width) + size_t(x);
            uint8_t predicted;
            if (x == 0 && y == 0)
                predicted = invert;
            else if (y == 0)
                predicted = bits[i - 1];
            else if (x == 0)
                predicted = bits[i - size_t(width)];
            else
                predicted = bits[i - 1] != bits[i - size_t(width)] ? invert : bits[i - 1];
            // Prediction reads the original bits, which a decoder has already rebuilt by this
            // point. With invert 0, a first row of 1, 1, 0 leaves 1, 0, 1.
            residual[i] = bits[i] ^ predicted;
        }
    }
    return residual;
}

}  // namespace

void WriteBitplane(BitWriter& out, const std::vector<uint8_t>& bits, int width, int height) {
    BitWriter best;
    bool haveBest = false;
    auto consider = [&](BitWriter& candidate) {
        // Without haveBest the empty writer's zero bits would beat every candidate. Ties keep the
        // earlier one.
        if (!haveBest || candidate.BitCount() < best.BitCount()) {
            best = candidate;
            haveBest = true;
        }
    };
    for (uint8_t invert = 0; invert <= 1; ++invert) {
        std::vector<uint8_t> plane(bits);
        if (invert)
            for (uint8_t& b : plane) b ^= 1;
        BitWriter norm2;
        PutMode(norm2, invert, kNorm2);
        WritePairs(norm2, plane);
        consider(norm2);
        BitWriter rows;
        PutMode(rows, invert, kRowSkip);
        WriteRowSkip(rows, plane, width, height);
        consider(rows);
        BitWriter columns;
        PutMode(columns, invert, kColumnSkip);
        WriteColumnSkip(columns, plane, width, height);
        consider(columns);
        BitWriter diff2;
        PutMode(diff2, invert, kDiff2);
        // Takes the unflipped bits, because here invert seeds the predictor instead of
        // complementing the plane.
        WritePairs(diff2, Differential(bits, width, height, invert));
        consider(diff2);
    }
    out.Append(best);
}

}  // namespace vc1
