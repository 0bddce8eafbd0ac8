// How much quantisation noise each band of a block can hide: the band
// energies spread over neighbouring bands on the Bark scale, floored by the
// threshold of hearing. The encoder turns these into scale factors.
#pragma once

#include <vector>

namespace wmapro {

class MaskingModel {
public:
    // For blocks of `length` coefficients with these band edges, in a stream of
    // this rate and sample width.
    MaskingModel(int length, const std::vector<int>& bandEdges, int sampleRate, int bitsPerSample);

    // Band energies (mean power per coefficient, dB) of one block.
    void BandEnergies(const float* coefficients, float* energyDb) const;
    // The masked level of each band (dB, same scale as the energies).
    void Thresholds(const float* energyDb, float* thresholdDb) const;
    // The quietest noise worth coding in each band (dB per coefficient).
    const std::vector<float>& HearingFloor() const { return hearingFloorDb; }
    int BandCount() const { return int(edges.size()) - 1; }

private:
    std::vector<int> edges;
    std::vector<float> centreBark;
    std::vector<float> hearingFloorDb;
};

}  // namespace wmapro
