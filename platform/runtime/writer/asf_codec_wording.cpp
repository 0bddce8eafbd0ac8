/*
 * Puts a stream's codec, rates and format into the name and description texts of its Codec List
 * entry. A switch on the codec picks a fixed name and joins the description from small formatting
 * helpers. Both texts are built as plain ASCII and widened to UTF-16 at the very end. Among the
 * video codecs only a large WMV 9 picture gets a description; the others leave it empty.
 */
#include "writer/asf_codec_wording.h"

#include <cstdio>

namespace {

// Copies each byte to one UTF-16 unit, which is right for ASCII only; UTF-8 sequences would not be
// decoded.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The rate in kHz as the runtime prints it: whole kilohertz right-aligned to
// two places (44.1 kHz counts as 44), others with their decimals.
std::string KiloHertz(uint32_t rate) {
    char text[16];
    // 88200 / 1000 truncates to 88; 22050 takes the other branch and prints 22.05.
    if (rate % 1000 == 0 || rate == 44100 || rate == 88200) {
        std::snprintf(text, sizeof text, "%2u", rate / 1000);
    } else {
        std::snprintf(text, sizeof text, "%g", double(rate) / 1000.0);
    }
    return text;
}

std::string Kbps(uint32_t bitRate) {
    char text[16];
    // Adding 500 rounds to the nearest kilobit: 127600 gives 128, while 64040 gives 64 with a
    // leading space.
    std::snprintf(text, sizeof text, "%3u", (bitRate + 500) / 1000);
    return text;
}

// A bit depth of 0 counts as unset and reads as 16, the same fallback WaveFormat uses.
std::string ChannelsAndBits(const AsfStreamDescription& s) {
    return std::to_string(s.channels) + " channel " + std::to_string(s.bitsPerSample ? s.bitsPerSample : 16) + " bit";
}

}  // namespace

AsfCodecWording DescribeCodec(const AsfStreamDescription& s, bool inVideoFile) {
    AsfCodecWording wording;
    std::string name, description;
    switch (s.codec) {
        case AsfCodec::kWmaStandard:
            name = "Windows Media Audio 9.2";
            description = Kbps(s.bitRate) + " kbps, " + KiloHertz(s.sampleRate) + " kHz, " +
                          (s.channels == 1 ? "mono" : "stereo");
            // The runtime marks the stereo rates it offers for video as such.
            if (inVideoFile && s.channels == 2 && s.bitRate >= 96000) description += " (A/V)";
            // Appended last, so that the video mark comes before it: "128 kbps, 44 kHz, stereo
            // (A/V) 1-pass CBR".
            description += " 1-pass CBR";
            break;
        case AsfCodec::kWmaPro:
            name = "Windows Media Audio 10 Professional";
            description = Kbps(s.bitRate) + " kbps, " + KiloHertz(s.sampleRate) + " kHz, " + ChannelsAndBits(s) +
                          " 1-pass CBR";
            break;
        case AsfCodec::kWmaLossless:
            name = "Windows Media Audio 9.2 Lossless";
            description = "VBR Quality 100, " + KiloHertz(s.sampleRate) + " kHz, " + ChannelsAndBits(s) + " 1-pass VBR";
            break;
        case AsfCodec::kOtherAudio:
            name = "Windows Media Audio";
            description = Kbps(s.bitRate) + " kbps, " + KiloHertz(s.sampleRate) + " kHz, " + ChannelsAndBits(s);
            break;
        case AsfCodec::kWmv7: name = "Windows Media Video V7"; break;
        case AsfCodec::kWmv8: name = "Windows Media Video V8"; break;
        case AsfCodec::kWmv9:
            name = "Windows Media Video 9";
            // The runtime calls its large CBR encodings so.
            if (s.width >= 640 && s.height >= 480) description = "Professional";
            break;
        case AsfCodec::kOtherVideo: name = "Windows Media Video"; break;
    }
    wording.name = Widen(name);
    wording.description = Widen(description);
    return wording;
}
