// The Codec List entry of a stream in the words the Windows runtime uses:
// "Windows Media Audio 9.2" with " 96 kbps, 44 kHz, stereo 1-pass CBR", and
// so on, which players and tag editors show as they are.
#pragma once

#include <string>

#include "writer/asf_stream_description.h"

struct AsfCodecWording {
    std::u16string name;
    std::u16string description;
};

// inVideoFile: the audio shares the file with a video stream.
AsfCodecWording DescribeCodec(const AsfStreamDescription& stream, bool inVideoFile);
