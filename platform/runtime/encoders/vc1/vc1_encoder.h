// A WMV3 (VC-1 Main profile, progressive) video encoder: YV12/IYUV
// pictures in, compressed pictures out, B pictures between them if asked.
// Every instance has its own state, so that several may run side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vc1 {

class PictureCoder;
struct PaddedPicture;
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
    // Flat macroblocks of P pictures take a finer quantizer than busy ones
    // (DQUANT in the sequence header). Off: on camera footage it came out
    // even in PSNR-Y and no better on flat areas, for a bit a macroblock.
    bool adaptiveQuantization = false;
    // 0 or 1: B pictures between the references, one between each two.
    int bFrames = 0;
    bool extendedMotion = true;  // vectors beyond 64 x 32 samples, each P picture its own range
    int widestMotionRange = 3;   // with them, the widest range (MVRANGE) a picture may take
    bool fourVectors = false;    // P macroblocks may take one vector per luma block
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
    // Macroblocks coded at a finer quantizer than the picture's, and the
    // intra ones of them.
    int finerMacroblocks = 0;
    int finerIntraMacroblocks = 0;
    bool repeated = false;  // a P picture that shows the one before again
    // Of a P picture that lost detail or was repeated for the buffer: what
    // it took at the coarsest quantizer with all its detail; 0 otherwise.
    size_t fullDetailBits = 0;
    int64_t time = 0;       // when it is shown (100-ns units)
    bool bPicture = false;  // shown before the picture that came out just before it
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
    // Pictures go in in the order shown and come out, appended to out, in
    // the order decoded: with B pictures a picture may wait for the next
    // reference (I or P) and come out after it, or as P when the next is a
    // key frame or a new scene, or at Flush.
    void Encode(const SourcePicture& picture, int64_t time, bool forceKeyFrame, std::vector<EncodedPicture>* out);
    // Without B pictures: the one picture that comes out (std::logic_error
    // with them).
    void Encode(const SourcePicture& picture, int64_t time, bool forceKeyFrame, EncodedPicture* out);
    // The picture still waiting for its next reference, as a P picture.
    void Flush(std::vector<EncodedPicture>* out);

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

    // The same for a picture a B picture waits before (never a key frame):
    // false, with nothing changed, where it starts a new scene.
    bool EncodeAnchorAt(const SourcePicture& picture, int quantizer, const Limits& limits, EncodedPicture* out,
                        const std::vector<SourcePicture>& coarser = {});
    // The B picture between the last two pictures coded, at quantizer, or
    // coarser while it takes more than limits.bits.
    void EncodeBAt(const SourcePicture& picture, int quantizer, const Limits& limits, EncodedPicture* out);
    // A B picture's quantizer among references at this one.
    static int BQuantizer(int referenceQuantizer);

    // The last picture as the decoder reconstructs it, cropped to the
    // picture size and packed as luma, Cb, Cr: what a decoder must output.
    std::vector<uint8_t> Reconstruction() const;
    // The same of a picture that came out of the last Encode or Flush (of
    // the last two references and a B picture): empty for any other time.
    std::vector<uint8_t> Reconstruction(int64_t time) const;

private:
    Encoder();
    // Null when the encoder is ready, else why the settings cannot be encoded.
    const char* Start(const EncoderSettings& settings);
    int ChooseQuantizer(bool intra, int64_t duration) const;
    // Codes a picture now, as I or P. asAnchor: a picture waits before it
    // for a B picture; a new scene here leaves everything as it was and
    // returns false.
    bool EncodeNow(const SourcePicture& picture, int64_t time, int64_t duration, bool forceKeyFrame, bool asAnchor,
                   EncodedPicture* out);
    // The waiting picture, between the last two references.
    void EncodeWaitingAsB(EncodedPicture* out);
    void Wait(const SourcePicture& picture, int64_t time);
    // The picture cropped to the picture size, packed as luma, Cb, Cr.
    std::vector<uint8_t> Packed(const PaddedPicture& picture) const;
    PictureSettings SettingsOfB(int quantizer, bool uniform) const;
    // Codes the B picture, coarser while over(bits) says it takes too much.
    void CodeBWithin(PictureSettings& pictureSettings, PictureOutcome* outcome,
                     const std::function<bool(size_t bits)>& over);
    void FinishB(const PictureSettings& pictureSettings, PictureOutcome& outcome, EncodedPicture* out);
    bool CodeAt(const SourcePicture& picture, bool key, int quantizer, const Limits& limits, EncodedPicture* out,
                const std::vector<SourcePicture>& coarser, bool asAnchor);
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
    // With B pictures: the picture waiting for the next reference.
    bool waiting = false;
    std::vector<uint8_t> waitingSamples;
    SourcePicture waitingPicture;
    int64_t waitingTime = 0;
    int64_t waitingDuration = 0;
    // Times of the last two references (the last first) and of the last B picture.
    int64_t referenceTimes[2] = {-1, -1};
    int64_t bTime = -1;
};

}  // namespace vc1
