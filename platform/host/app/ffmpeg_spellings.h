// The options ffmpeg users type, as xwmv's own: which spellings mean one of
// our long options, which cannot mean the same here (and what to use
// instead), and which name an option of FFmpeg's encoders.
#pragma once

#include <string>
#include <vector>

namespace xwmvapp {

// Our long option ("--size") for an ffmpeg spelling ("-s"), or nullptr.
const char* longOptionForFfmpeg(const std::string& spelling);

// For an ffmpeg spelling that cannot mean here what it means to ffmpeg, why
// not and what to use instead; nullptr for any other.
const char* adviceForFfmpegOnly(const std::string& spelling);

// Whether "-NAME", "-NAME:v" or "-NAME:a" names an option of one of FFmpeg's
// encoders (-preset, -crf, -q:v, -tune, -g, ...), which FFmpeg outputs take.
bool isEncoderOptionSpelling(const std::string& spelling);

// ffmpeg's log levels: quiet, panic, fatal, error, warning, info, verbose,
// debug, trace, or their numbers; false for anything else.
bool parseLogLevel(const std::string& text, int& level);

// Every ffmpeg spelling known here, for suggestions (-map, which takes only
// 0:a:N here, is the converter's own to read).
std::vector<std::string> ffmpegSpellings();

}  // namespace xwmvapp
