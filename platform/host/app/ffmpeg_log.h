// FFmpeg's own messages (its decoders' complaints about a damaged file, its
// encoders' notes), from xwmv's side and from the runtime's, which share
// FFmpeg's libraries in this process. They are shown as "xwmv: ffmpeg: ..."
// lines from the level asked for on, and the errors among them are counted,
// so that a conversion can say in one line that there were some.
#pragma once

namespace xwmvapp {

class FfmpegLog {
public:
    // Shows messages of showLevel (FFmpeg's AV_LOG_* scale) and more severe;
    // -1 shows none. countErrors: count the messages at error level or worse.
    static void install(int showLevel, bool countErrors);
    // The errors counted since install().
    static long errors();
};

}  // namespace xwmvapp
