// A WMV3 (VC-1 Main profile, progressive) video encoder: one YV12/IYUV
// picture in, one compressed picture out, no B pictures. Every instance has
// its own state, so that several may run side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vc1 {

class PictureCoder;
struct PictureOutcome;
struct PictureSettings;
class RateControl;

struct EncoderSettings {
    int width = 0;
    int height = 0;
    // The nominal rate, for the first picture's budget and the header hints;
    // later pictures are budgeted by their own times.
    int frameRateNumerator = 25;
    int frameRateDenominator = 1;
    uint32_t bitRate = 0;  // bits per second
    uint32_t bufferWindowMs = 5000;
    int64_t keyFrameSpacing = 0;  // 100-ns units; 0 = only the first picture and scene cuts
    int quality = 75;             // 0..100: higher keeps finer quantizers allowed
    int fixedQuantizer = 0;       // 1..31: every picture at this quantizer, no rate control
    bool rdQuantization = true;   // inter levels chosen by error plus lambda times bits
    bool rdModeDecision = true;   // intra or inter, where close, by the same measure
    bool extendedMotion = true;   // vectors beyond 64 x 32 samples, each P picture its own range
    int widestMotionRange = 3;    // with them, the widest range (MVRANGE) a picture may take
    bool fourVectors = false;     // P macroblocks may take one vector per luma block
};

// Planes of a 4:2:0 picture: luma, then Cb and Cr at half size (rounded up).
struct SourcePicture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
};

struct EncodedPicture {
    std::vector<uint8_t> bytes;
    bool keyFrame = false;
    int quantizer = 0;
    bool repeated = false;  // a P picture that shows the one before again
    // Of a P picture that lost detail or was repeated for the buffer: what
    // it took at the coarsest quantizer with all its detail; 0 otherwise.
    size_t fullDetailBits = 0;
};

class Encoder {
public:
    // nullptr and *problem set when the settings cannot be encoded.
    static std::unique_ptr<Encoder> Open(const EncoderSettings& settings, std::string* problem);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Main profile at high level: at most 8192 macroblocks, neither side
    // above 4096 samples.
    static bool SizeSupported(int width, int height);

    // The stream's codec data.
    std::vector<uint8_t> SequenceHeader() const;
    // The same for pictures at this rate, as measured once they are all in
    // (the header's hints are of the rate).
    std::vector<uint8_t> SequenceHeaderAt(double framesPerSecond) const;
    // Encodes one picture shown at `time` (100-ns units, increasing). The
    // first picture, and any with forceKeyFrame, becomes an I picture.
    void Encode(const SourcePicture& picture, int64_t time, bool forceKeyFrame, EncodedPicture* out);

    // Encodes the next picture at quantizer, as an I picture when key or at
    // a scene cut (then at the same quantizer). A P picture that takes more
    // than maxBits is coded again coarser, and when not even quantizer 31
    // fits; at quantizer 31, when it does not fit mostBits either, as each of
    // the coarser pictures in turn (the same picture with less detail)
    // within maxCoarserBits, and at last as a repeat of the picture before.
    // For a caller that runs the rate control itself.
    struct Limits {
        double bits = 0;         // what the quantizer is raised for
        double mostBits = 0;     // what a picture with all its detail must fit
        double coarserBits = 0;  // what a coarser one must fit
    };
    void EncodeAt(const SourcePicture& picture, bool key, int quantizer, const Limits& limits, EncodedPicture* out,
                  const std::vector<SourcePicture>& coarser = {});

    // The last picture as the decoder reconstructs it, cropped to the
    // picture size and packed as luma, Cb, Cr: what a decoder must output.
    std::vector<uint8_t> Reconstruction() const;

private:
    Encoder();
    // Null when the encoder is ready, else why the settings cannot be encoded.
    const char* Start(const EncoderSettings& settings);
    int ChooseQuantizer(bool intra, int64_t duration) const;
    // Whether the loaded picture, coded as P into outcome, starts a new scene.
    bool IsCut(const PictureOutcome& outcome, double coarseChange) const;
    // Commits the coded picture and fills out.
    void Finish(const PictureSettings& pictureSettings, bool key, PictureOutcome& outcome, EncodedPicture* out);

    EncoderSettings settings;
    std::vector<uint8_t> header;
    std::unique_ptr<PictureCoder> coder;
    std::unique_ptr<RateControl> rate;
    int64_t nominalDuration = 400000;
    int64_t lastTime = 0;
    int64_t lastKeyTime = 0;
    int64_t pictureCount = 0;
    int rnd = 1;
    int macroblocks = 0;
};

}  // namespace vc1
