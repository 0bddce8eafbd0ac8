// Shared helpers of the writer tests: profiles, generated media, ffprobe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "media_runtime.h"

struct StreamSetup {
    bool video;
    GUID subtype;
    DWORD bitrate;
    // audio
    DWORD sampleRate = 44100;
    WORD channels = 2;
    WORD bitsPerSample = 16;
    // video
    LONG width = 320;
    LONG height = 240;
    LONGLONG keyFrameSpacing = 10000000;
};

StreamSetup Wma8(DWORD rate = 44100, WORD channels = 2, DWORD bitrate = 128000);
StreamSetup Wmv(const GUID& subtype, DWORD bitrate = 500000, LONG width = 320, LONG height = 240);
StreamSetup OtherAudio(const GUID& subtype, WORD bits);
StreamSetup LosslessAudio(DWORD rate, WORD channels, WORD bits);

// A profile with the streams in order (numbered 1, 2, ...); reference count 1.
IWMProfile* MakeProfile(const std::vector<StreamSetup>& streams);
// The YV12 input description of a video stream as the module gives it.
IWMMediaProps* MakeYv12Input(LONG width, LONG height);
// The PCM input description of an audio stream; reference count 1.
IWMMediaProps* MakePcmInput(DWORD rate, WORD channels, WORD bits);
// Declares every audio input 16-bit PCM of its stream's rate and channels,
// as WriteGeneratedMedia writes it; the first failure.
HRESULT SetPcm16Inputs(IWMWriter* writer, const std::vector<StreamSetup>& streams);
// Gives every video input of the writer the YV12 description; the first failure.
HRESULT SetYv12Inputs(IWMWriter* writer, const std::vector<StreamSetup>& streams);
// A picture of the generated test video: Y a moving ramp, U 64, V 192.
std::vector<BYTE> MakeYv12Picture(LONG width, LONG height, int frame);
// What the video inputs are given: the picture of width x height for a frame number.
using PictureSource = std::function<std::vector<BYTE>(LONG width, LONG height, int frame)>;

// Writes seconds of generated media through the writer's inputs (video at
// 25 frames per second unless told, audio a 440 Hz tone in 100 ms chunks),
// each stream at its input number. Stops at the first failure and returns it.
HRESULT WriteGeneratedMedia(IWMWriter* writer, const std::vector<StreamSetup>& streams, double seconds,
                            double framesPerSecond = 25, const PictureSource& pictures = MakeYv12Picture);

// Writes seconds of generated media for the streams through a new writer
// whose only sink is sink: the writer's own file sink is taken off first, as
// the module does. Every step is checked; the writer is released at the end.
void WriteThroughSink(const std::vector<StreamSetup>& streams, double seconds, IWMWriterSink* sink,
                      double framesPerSecond = 25, const PictureSource& pictures = MakeYv12Picture);

// ffprobe's key=value lines for the given -show_entries, one map per section.
std::vector<std::pair<std::string, std::string>> Probe(const std::string& path, const std::string& entries,
                                                       const std::string& extra = "");
std::string ProbeValue(const std::vector<std::pair<std::string, std::string>>& values, const std::string& key,
                       int occurrence = 0);

// A fresh directory under the test's working directory.
std::string MakeTempDir(const std::string& name);
bool WriteFile(const std::string& path, const std::vector<BYTE>& bytes);
bool FileExists(const std::string& path);
// A text as UTF-16LE bytes, to look for in a header.
std::vector<BYTE> Utf16Bytes(const std::string& ascii);
bool Contains(const std::vector<BYTE>& haystack, const std::vector<BYTE>& needle);
