// The profile manager's codec catalogue and its enumeration settings.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "media_runtime.h"
#include "runtime_factories.h"

namespace {

// One catalogue format, unpacked. type is a copy of the structure at the start of buffer, but its
// pbFormat still points into buffer, so it is valid only as long as that buffer lives; moving a
// view keeps it valid, while a copy would point into the original. wave and extra are copies of
// their own and stay zero and empty for video formats.
struct FormatView {
    DWORD bitrate = 0;
    WM_MEDIA_TYPE type{};
    std::vector<BYTE> buffer;
    WAVEFORMATEX wave{};
    std::vector<BYTE> extra;
};

// Each test gets a new manager, so enumeration settings made in one test can't change what another
// one sees.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CreateProfileManager(&manager));
        ASSERT_EQ(S_OK, manager->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&info)));
    }
    // Runs even when SetUp stopped halfway, hence the null checks. Both pointers hold a reference
    // of their own, so both are released.
    void TearDown() override {
        if (info) info->Release();
        if (manager) manager->Release();
    }

    // Goes from the codec's stream configuration to its media properties and copies out all that
    // the tests look at, so the COM objects can be released before it returns. On failure it gives
    // back an empty view, with the failure already recorded.
    FormatView Format(const GUID& major, DWORD codec, DWORD index) {
        FormatView view;
        IWMStreamConfig* config = nullptr;
        EXPECT_EQ(S_OK, info->GetCodecFormat(major, codec, index, &config));
        if (!config) return view;
        EXPECT_EQ(S_OK, config->GetBitrate(&view.bitrate));
        IWMMediaProps* props = nullptr;
        EXPECT_EQ(S_OK, config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)));
        DWORD size = 0;
        // The first call, without a buffer, only asks for the size. That size covers the format
        // block as well as the structure, which is why the second call needs a byte buffer and not
        // a plain WM_MEDIA_TYPE.
        EXPECT_EQ(S_OK, props->GetMediaType(nullptr, &size));
        view.buffer.resize(size);
        EXPECT_EQ(S_OK, props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(view.buffer.data()), &size));
        view.type = *reinterpret_cast<WM_MEDIA_TYPE*>(view.buffer.data());
        // Looks at both the kind and the size first, so that a video header or a truncated block
        // is never read as a wave format.
        if (view.type.formattype == WMFORMAT_WaveFormatEx && view.type.cbFormat >= sizeof(WAVEFORMATEX)) {
            std::memcpy(&view.wave, view.type.pbFormat, sizeof view.wave);
            // What follows the 18-byte wave header is the codec data: a block of 36 bytes leaves
            // 18.
            view.extra.assign(view.type.pbFormat + sizeof(WAVEFORMATEX), view.type.pbFormat + view.type.cbFormat);
        }
        props->Release();
        config->Release();
        return view;
    }

    DWORD FormatCount(const GUID& major, DWORD codec) {
        DWORD count = 0;
        EXPECT_EQ(S_OK, info->GetCodecFormatCount(major, codec, &count));
        return count;
    }

    // A BOOL setting is passed as four raw bytes, and the size given must match. It changes one
    // audio codec only, codec 0 unless another is named.
    void SetBool(const char16_t* name, BOOL value, DWORD codec = 0) {
        EXPECT_EQ(S_OK, info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, name, WMT_TYPE_BOOL,
                                                         reinterpret_cast<const BYTE*>(&value), 4));
    }

    IWMProfileManager* manager = nullptr;
    IWMCodecInfo3* info = nullptr;
};

// COM requires that asking any interface of an object for IUnknown gives one and the same pointer,
// and that pointer is what tells whether two interfaces belong to one object. The interface
// pointers themselves may differ, so they aren't compared.
TEST_F(CatalogueTest, ProfileManagerAnswersForEveryCodecInfoInterfaceAsOneObject) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, manager->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    for (const IID& iid : {IID_IWMCodecInfo, IID_IWMCodecInfo2, IID_IWMCodecInfo3}) {
        IUnknown* other = nullptr;
        ASSERT_EQ(S_OK, manager->QueryInterface(iid, reinterpret_cast<void**>(&other)));
        IUnknown* back = nullptr;
        ASSERT_EQ(S_OK, other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
        EXPECT_EQ(identity, back);
        back->Release();
        other->Release();
    }
    identity->Release();
    void* none = nullptr;
    // The manager must refuse an interface it doesn't have, instead of returning some pointer
    // under the wrong type.
    EXPECT_EQ(E_NOINTERFACE, manager->QueryInterface(IID_IWMWriter, &none));
}

TEST_F(CatalogueTest, EmptyProfileHasTheAskedVersionAndNoStreams) {
    IWMProfile* profile = nullptr;
    ASSERT_EQ(S_OK, manager->CreateEmptyProfile(WMT_VER_9_0, &profile));
    WMT_VERSION version{};
    // Starts at a value that can't be right, so the 0 expected below must really have been
    // written.
    DWORD streams = 99;
    EXPECT_EQ(S_OK, profile->GetVersion(&version));
    EXPECT_EQ(WMT_VER_9_0, version);
    EXPECT_EQ(S_OK, profile->GetStreamCount(&streams));
    EXPECT_EQ(0u, streams);
    profile->Release();
}

TEST_F(CatalogueTest, AudioOffersWma8ConstantRateFormatsFirst) {
    DWORD codecs = 0;
    ASSERT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs));
    ASSERT_EQ(3u, codecs);  // WMA 2, WMA Lossless, then WMA 9 Professional
    DWORD count = FormatCount(WMMEDIATYPE_Audio, 0);
    ASSERT_GT(count, 20u);
    // Collects the pairs of sample rate and channel count, so the check at the end doesn't depend
    // on the order of the formats or on how many bit rates a pair has.
    std::set<std::pair<DWORD, WORD>> rateChannels;
    for (DWORD i = 0; i < count; ++i) {
        FormatView f = Format(WMMEDIATYPE_Audio, 0, i);
        SCOPED_TRACE("format " + std::to_string(i));
        EXPECT_TRUE(f.type.majortype == WMMEDIATYPE_Audio);
        EXPECT_TRUE(f.type.subtype == WMMEDIASUBTYPE_WMAudioV8);
        EXPECT_TRUE(f.type.formattype == WMFORMAT_WaveFormatEx);
        EXPECT_EQ(0x0161, f.wave.wFormatTag);
        EXPECT_EQ(16, f.wave.wBitsPerSample);
        // The same rate is stated twice, in bits per second by the stream configuration and in
        // bytes by the wave header, and the two must agree.
        EXPECT_EQ(f.bitrate / 8, f.wave.nAvgBytesPerSec);
        EXPECT_GT(f.wave.nBlockAlign, 0);
        // cbSize counts the bytes after the wave header, so it must match what is really there.
        EXPECT_EQ(f.wave.cbSize, f.extra.size());
        rateChannels.insert({f.wave.nSamplesPerSec, f.wave.nChannels});
    }
    for (DWORD rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
        for (WORD channels : {1, 2}) EXPECT_TRUE(rateChannels.count({rate, channels})) << rate << "/" << channels;
}

// Opens FFmpeg's WMA 2 encoder with the same settings and compares the catalogue entry with what
// it reports. A writer that announces this format in its header and then encodes with FFmpeg would
// otherwise produce a file whose header doesn't fit its packets.
TEST_F(CatalogueTest, Wma44k1Stereo128kFormatIsWhatFfmpegsEncoderWrites) {
    const AVCodec* codec = avcodec_find_encoder_by_name("wmav2");
    ASSERT_NE(nullptr, codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 44100;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->bit_rate = 128000;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ASSERT_EQ(0, avcodec_open2(ctx, codec, nullptr));
    // FFmpeg fills in the codec data and the block size when the encoder is opened, so they can't
    // be read any earlier.
    std::vector<BYTE> extradata(ctx->extradata, ctx->extradata + ctx->extradata_size);

    int found = 0;
    for (DWORD i = 0; i < FormatCount(WMMEDIATYPE_Audio, 0); ++i) {
        FormatView f = Format(WMMEDIATYPE_Audio, 0, i);
        if (f.wave.nSamplesPerSec != 44100 || f.wave.nChannels != 2 || f.bitrate != 128000) continue;
        ++found;
        // The block size appears in both the wave header and the media type's sample size, and
        // both must be the encoder's.
        EXPECT_EQ(ctx->block_align, f.wave.nBlockAlign);
        EXPECT_EQ(16000u, f.wave.nAvgBytesPerSec);
        EXPECT_EQ(extradata, f.extra);
        EXPECT_EQ(ULONG(ctx->block_align), f.type.lSampleSize);
    }
    // Exactly one: none would mean that the loop compared nothing, and two that the catalogue
    // lists the format twice.
    EXPECT_EQ(1, found);
    avcodec_free_context(&ctx);
}

TEST_F(CatalogueTest, VideoOffersWmv1Wmv2AndWmv3WithVideoInfoFormats) {
    DWORD codecs = 0;
    ASSERT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Video, &codecs));
    ASSERT_EQ(3u, codecs);
    // The order matters, because callers address codecs by index: the subtype and the name at one
    // position must belong together.
    const GUID expected[] = {WMMEDIASUBTYPE_WMV1, WMMEDIASUBTYPE_WMV2, WMMEDIASUBTYPE_WMV3};
    const char16_t* names[] = {u"Windows Media Video 7", u"Windows Media Video 8", u"Windows Media Video 9"};
    for (DWORD c = 0; c < 3; ++c) {
        DWORD count = FormatCount(WMMEDIATYPE_Video, c);
        ASSERT_GE(count, 1u);
        for (DWORD i = 0; i < count; ++i) {
            FormatView f = Format(WMMEDIATYPE_Video, c, i);
            EXPECT_TRUE(f.type.subtype == expected[c]);
            ASSERT_TRUE(f.type.formattype == WMFORMAT_VideoInfo);
            // The block is exactly the header with no codec data behind it, so it can be copied
            // out whole.
            ASSERT_EQ(sizeof(WMVIDEOINFOHEADER), f.type.cbFormat);
            WMVIDEOINFOHEADER vih;
            std::memcpy(&vih, f.type.pbFormat, sizeof vih);
            // The first field of these subtype GUIDs is the codec's four-character code, the same
            // value that the bitmap header carries as its compression.
            EXPECT_EQ(expected[c].Data1, vih.bmiHeader.biCompression);
            EXPECT_GT(vih.bmiHeader.biWidth, 0);
            EXPECT_GT(f.bitrate, 0u);
        }
        DWORD length = 0;
        // As with the media type, a call without a buffer gives the length and a second call fills
        // it.
        ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Video, c, nullptr, &length));
        std::u16string name(length, u'\0');
        ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Video, c, &name[0], &length));
        // Comparing through c_str() stops at the terminator, so it doesn't matter that the string
        // was sized with room for it.
        EXPECT_EQ(std::u16string(names[c]), name.c_str());
    }
    DWORD length = 0;
    ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Audio, 0, nullptr, &length));
    std::u16string name(length, u'\0');
    ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Audio, 0, &name[0], &length));
    EXPECT_EQ(std::u16string(u"Windows Media Audio 8"), name.c_str());
}

// Indexes count from zero, so the number of codecs or formats is itself the first index out of
// range, and that is the one tried here.
TEST_F(CatalogueTest, IndexesOutOfRangeAreRefused) {
    DWORD count = 0;
    IWMStreamConfig* config = nullptr;
    DWORD audioCodecs = 0;
    ASSERT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Audio, &audioCodecs));
    EXPECT_EQ(E_INVALIDARG, info->GetCodecFormatCount(WMMEDIATYPE_Audio, audioCodecs, &count));
    EXPECT_EQ(E_INVALIDARG, info->GetCodecFormatCount(WMMEDIATYPE_Video, 3, &count));
    EXPECT_EQ(E_INVALIDARG, info->GetCodecFormat(WMMEDIATYPE_Audio, 0, FormatCount(WMMEDIATYPE_Audio, 0), &config));
    // The refused call must leave the pointer null, so a caller that releases whatever it holds
    // has nothing to release.
    EXPECT_EQ(nullptr, config);
    DWORD codecs = 5;
    // A media type without codecs is no error: the call succeeds and must overwrite the 5 with 0.
    EXPECT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Script, &codecs));
    EXPECT_EQ(0u, codecs);
}

// Follows a caller that lists formats several times with different settings. Each setting must
// read back as it was set and take effect on the next count.
TEST_F(CatalogueTest, EnumerationSettingsAreReadBackAndVbrHidesTheConstantRateFormats) {
    // Counted before any setting is touched; the later counts are compared with it.
    const DWORD all = FormatCount(WMMEDIATYPE_Audio, 0);
    WMT_ATTR_DATATYPE type{};
    BYTE value[4];
    // The size goes in as the room in the buffer and comes back as the bytes written, so it is set
    // again before the later reads.
    DWORD size = sizeof value;
    // Defaults: constant rate, one pass.
    ASSERT_EQ(S_OK, info->GetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszVBREnabled, &type, value, &size));
    EXPECT_EQ(WMT_TYPE_BOOL, type);
    EXPECT_EQ(0u, *reinterpret_cast<DWORD*>(value));

    // The module's second and third search passes: variable rate, 1 or 2 passes.
    SetBool(g_wszVBREnabled, TRUE);
    DWORD passes = 2;
    ASSERT_EQ(S_OK, info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszNumPasses, WMT_TYPE_DWORD,
                                                     reinterpret_cast<const BYTE*>(&passes), 4));
    size = sizeof value;
    ASSERT_EQ(S_OK, info->GetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszVBREnabled, &type, value, &size));
    EXPECT_EQ(1u, *reinterpret_cast<DWORD*>(value));
    size = sizeof value;
    ASSERT_EQ(S_OK, info->GetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszNumPasses, &type, value, &size));
    EXPECT_EQ(WMT_TYPE_DWORD, type);
    EXPECT_EQ(2u, *reinterpret_cast<DWORD*>(value));
    // Codec 0 has constant-rate formats only, so asking for variable rate leaves it with none,
    // although the codec itself stays in the list.
    EXPECT_EQ(0u, FormatCount(WMMEDIATYPE_Audio, 0));

    // Back to the first pass's setting: every constant-rate format again.
    SetBool(g_wszVBREnabled, FALSE);
    EXPECT_EQ(all, FormatCount(WMMEDIATYPE_Audio, 0));

    // A second manager starts from the defaults.
    SetBool(g_wszVBREnabled, TRUE);
    // Made while the first manager still has variable rate switched on; were the settings shared
    // between managers, the count below would be 0.
    IWMProfileManager* other = nullptr;
    IWMCodecInfo* otherInfo = nullptr;
    ASSERT_EQ(S_OK, CreateProfileManager(&other));
    ASSERT_EQ(S_OK, other->QueryInterface(IID_IWMCodecInfo, reinterpret_cast<void**>(&otherInfo)));
    DWORD count = 0;
    EXPECT_EQ(S_OK, otherInfo->GetCodecFormatCount(WMMEDIATYPE_Audio, 0, &count));
    EXPECT_EQ(all, count);
    otherInfo->Release();
    other->Release();
}

// Each refused call has one thing wrong: the type of the VBR setting, its size (2 bytes for a BOOL
// of 4), a pass count of 3, an unknown name, or a codec index that doesn't exist. The rest of the
// call is valid, so the refusal can only come from that one thing.
TEST_F(CatalogueTest, MalformedEnumerationSettingsAreRefused) {
    BOOL yes = TRUE;
    DWORD three = 3;
    const BYTE* p = reinterpret_cast<const BYTE*>(&yes);
    EXPECT_EQ(E_INVALIDARG,
              info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszVBREnabled, WMT_TYPE_DWORD, p, 4));
    EXPECT_EQ(E_INVALIDARG,
              info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszVBREnabled, WMT_TYPE_BOOL, p, 2));
    EXPECT_EQ(E_INVALIDARG, info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, g_wszNumPasses, WMT_TYPE_DWORD,
                                                             reinterpret_cast<const BYTE*>(&three), 4));
    EXPECT_EQ(E_INVALIDARG, info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 0, u"_NOSUCH", WMT_TYPE_BOOL, p, 4));
    EXPECT_EQ(E_INVALIDARG,
              info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, 99, g_wszVBREnabled, WMT_TYPE_BOOL, p, 4));
    // Video codecs accept the settings and keep their formats.
    EXPECT_EQ(S_OK, info->SetCodecEnumerationSetting(WMMEDIATYPE_Video, 1, g_wszVBREnabled, WMT_TYPE_BOOL, p, 4));
    EXPECT_GE(FormatCount(WMMEDIATYPE_Video, 1), 1u);
}

TEST_F(CatalogueTest, Wma9ProOffersConstantRateFormatsOfOurOwnEncoder) {
    DWORD codecs = 0;
    ASSERT_EQ(S_OK, info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs));
    // The number of codecs is no valid index, so it stands for "not found" until the loop finds
    // the codec.
    DWORD pro = codecs;
    for (DWORD c = 0; c < codecs; ++c)
        if (FormatCount(WMMEDIATYPE_Audio, c) > 0 &&
            Format(WMMEDIATYPE_Audio, c, 0).type.subtype == WMMEDIASUBTYPE_WMAudioV9)
            pro = c;
    ASSERT_LT(pro, codecs) << "no WMA 9 Professional codec";
    DWORD length = 0;
    ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Audio, pro, nullptr, &length));
    std::u16string name(length, u'\0');
    ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Audio, pro, &name[0], &length));
    EXPECT_EQ(std::u16string(u"Windows Media Audio 9 Professional"), name.c_str());

    // Filled from the list and then searched for the combinations that must be there; formats
    // beyond those are allowed.
    std::set<std::vector<DWORD>> offered;  // rate, channels, bits, kbit/s
    for (DWORD i = 0; i < FormatCount(WMMEDIATYPE_Audio, pro); ++i) {
        FormatView f = Format(WMMEDIATYPE_Audio, pro, i);
        SCOPED_TRACE("format " + std::to_string(i));
        EXPECT_TRUE(f.type.subtype == WMMEDIASUBTYPE_WMAudioV9);
        EXPECT_EQ(0x0162, f.wave.wFormatTag);
        EXPECT_EQ(f.bitrate / 8, f.wave.nAvgBytesPerSec);
        // One encoded packet is one sample of the stream, so the sample size is the block size.
        EXPECT_EQ(ULONG(f.wave.nBlockAlign), f.type.lSampleSize);
        // Codec data: valid bits, channel mask, decode flags.
        ASSERT_EQ(18u, f.extra.size());
        EXPECT_EQ(f.wave.wBitsPerSample, f.extra[0] | f.extra[1] << 8);
        // The low byte of the speaker mask: six channels set six bits, stereo is front left and
        // right, and mono is the front centre speaker, not the left one.
        EXPECT_EQ(f.wave.nChannels == 6 ? 0x3F : f.wave.nChannels == 2 ? 0x03 : 0x04, f.extra[2]);
        // The same flags that the encoder's own codec data holds at this place. The decoder reads
        // the packets by them, so the catalogue must not announce others.
        EXPECT_EQ(0xE0, f.extra[14]);
        offered.insert({f.wave.nSamplesPerSec, f.wave.nChannels, f.wave.wBitsPerSample, f.bitrate / 1000});
    }
    for (DWORD rate : {44100u, 48000u})
        for (DWORD bits : {24u, 16u}) {
            for (DWORD kbps : {64u, 96u, 128u, 160u, 192u, 256u, 384u})
                EXPECT_TRUE(offered.count({rate, 2, bits, kbps}));
            // Mono and 5.1 come at fewer rates than stereo, so they are checked against lists of
            // their own.
            for (DWORD kbps : {64u, 128u}) EXPECT_TRUE(offered.count({rate, 1, bits, kbps}));
            for (DWORD kbps : {192u, 384u}) EXPECT_TRUE(offered.count({rate, 6, bits, kbps}));
        }
    EXPECT_TRUE(offered.count({96000, 2, 24, 384}));
    // 22050 Hz is a rate that the encoder refuses to open, so a format with it could be chosen but
    // never written.
    EXPECT_FALSE(offered.count({22050, 2, 24, 64}));

    // Constant bit rate only: asked for variable rates it offers nothing.
    SetBool(g_wszVBREnabled, TRUE, pro);
    EXPECT_EQ(0u, FormatCount(WMMEDIATYPE_Audio, pro));
}

// WMA Lossless comes as the Windows runtime offers it: variable bit rate in
// one pass only, so that the writer's search finds it in its second pass.
TEST_F(CatalogueTest, LosslessFormatsAppearOnlyWithVariableBitRateInOnePass) {
    // The codec's place in the catalogue, after WMA 2 and before WMA 9 Professional.
    const DWORD lossless = 1;
    char16_t name[64];
    // Goes in as the room in the buffer, in characters. With a fixed buffer the name is read in
    // one call, without asking for its length first.
    DWORD length = 64;
    ASSERT_EQ(S_OK, info->GetCodecName(WMMEDIATYPE_Audio, lossless, name, &length));
    EXPECT_EQ(std::u16string(u"Windows Media Audio 9.2 Lossless"), std::u16string(name));
    // Untouched, each codec lists in its own mode: a listing sees both.
    EXPECT_GT(FormatCount(WMMEDIATYPE_Audio, 0), 0u);
    const DWORD all = FormatCount(WMMEDIATYPE_Audio, lossless);
    // Four sample rates by four channel counts by two sample widths, the set that the next test
    // checks one by one.
    EXPECT_EQ(32u, all);
    // One search: the two settings made, and which of the two codecs must then show formats.
    struct Pass {
        BOOL vbr;
        DWORD passes;
        bool wma2, losslessShown;
    };
    // Constant rate shows WMA 2 only, variable rate in one pass shows lossless only, and variable
    // rate in two passes shows neither, so no search ever sees both.
    for (const Pass& pass : {Pass{FALSE, 1, true, false}, Pass{TRUE, 1, false, true}, Pass{TRUE, 2, false, false}}) {
        SCOPED_TRACE("vbr " + std::to_string(pass.vbr) + " passes " + std::to_string(pass.passes));
        // Both codecs get the same settings before either is counted, as a caller that searches
        // the whole catalogue would do.
        for (DWORD codec : {0u, lossless}) {
            ASSERT_EQ(S_OK, info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, g_wszVBREnabled, WMT_TYPE_BOOL,
                                                             reinterpret_cast<const BYTE*>(&pass.vbr), 4));
            ASSERT_EQ(S_OK, info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, g_wszNumPasses, WMT_TYPE_DWORD,
                                                             reinterpret_cast<const BYTE*>(&pass.passes), 4));
        }
        EXPECT_EQ(pass.wma2, FormatCount(WMMEDIATYPE_Audio, 0) > 0);
        // All or nothing: a setting must not leave part of the lossless list visible.
        EXPECT_EQ(pass.losslessShown ? all : 0u, FormatCount(WMMEDIATYPE_Audio, lossless));
    }
}

TEST_F(CatalogueTest, LosslessFormatsCarryTheEncodersCodecData) {
    const DWORD lossless = 1;
    std::set<std::tuple<DWORD, WORD, WORD>> shapes;
    for (DWORD i = 0; i < FormatCount(WMMEDIATYPE_Audio, lossless); ++i) {
        FormatView f = Format(WMMEDIATYPE_Audio, lossless, i);
        SCOPED_TRACE("format " + std::to_string(i));
        EXPECT_TRUE(f.type.subtype == WMMEDIASUBTYPE_WMAudio_Lossless);
        EXPECT_TRUE(f.type.formattype == WMFORMAT_WaveFormatEx);
        EXPECT_EQ(0x0163, f.wave.wFormatTag);
        EXPECT_EQ(f.bitrate / 8, f.wave.nAvgBytesPerSec);
        // The stated bit rate is half that of the uncompressed samples: 44100 Hz in stereo with 16
        // bits is 1411200 bit/s, so the format says 705600. How far lossless audio shrinks depends
        // on the signal, so this is a nominal figure.
        EXPECT_EQ(f.bitrate, f.wave.nSamplesPerSec * f.wave.nChannels * f.wave.wBitsPerSample / 2);
        EXPECT_GT(f.wave.nBlockAlign, 0);
        EXPECT_EQ(f.type.lSampleSize, f.wave.nBlockAlign);
        ASSERT_EQ(18u, f.extra.size());
        EXPECT_EQ(f.wave.wBitsPerSample, f.extra[0] | (f.extra[1] << 8));
        // The speaker mask is four bytes with the lowest first. The top byte is made unsigned
        // before the shift, because a set high bit would not fit into an int.
        uint32_t mask = f.extra[2] | (f.extra[3] << 8) | (f.extra[4] << 16) | (uint32_t(f.extra[5]) << 24);
        // Each channel needs a speaker of its own, so the number of bits set must be the channel
        // count.
        EXPECT_EQ(__builtin_popcount(mask), f.wave.nChannels);
        shapes.insert({f.wave.nSamplesPerSec, f.wave.nChannels, f.wave.wBitsPerSample});
    }
    // These are 4 * 4 * 2 = 32 combinations, as many as the list has formats, so finding them all
    // also means that none appears twice.
    for (DWORD rate : {44100u, 48000u, 88200u, 96000u})
        for (WORD channels : {1, 2, 6, 8})
            for (WORD bits : {16, 24})
                EXPECT_TRUE(shapes.count({rate, channels, bits})) << rate << "/" << channels << "/" << bits;
}

}  // namespace
