#include "help_text.h"

namespace xwmvapp {
namespace {

const char kOverview[] = R"(xwmv: converts Windows Media files (WMV, WMA, ASF) to and from everything FFmpeg reads and writes.

Usage: xwmv [--module PATH] COMMAND [ARGUMENTS] [OPTIONS]

Commands:
  list      show the codecs, formats and protocols the module registers
  formats   show the audio formats and video codecs the Windows Media runtime offers
  info      show the format, duration, streams and metadata of a file
  convert   convert one file, or many with --output-dir
  help      show the help of a command

Global options:
  --module PATH   the module to load (default: ../lib/libxwmv.so beside xwmv)
  -h, --help      show this help

Examples:
  xwmv list
  xwmv info movie.wmv
  xwmv convert movie.wmv movie.mp4
  xwmv convert holiday.mkv holiday.wmv --vbitrate 2M
  xwmv convert --output-dir out --to wma *.flac

'xwmv help COMMAND' or 'xwmv COMMAND --help' explains one command.
)";

const char kList[] = R"(Usage: xwmv list

Loads the module and prints what it registered with the host: every codec
(name, encoder or decoder, audio or video, codec id) in registration order,
every format (input or output, names, extensions) and every URL protocol.
It also says whether the Windows Media runtime could be loaded; without it
everything is still registered, but files cannot be read or written.

Example:
  xwmv list
)";

const char kFormats[] = R"(Usage: xwmv formats

Prints the module's listing of the runtime's codec catalogue: one line per
audio format (label, format tag, channels, sample rate, bytes per second,
block alignment, bits per sample), then one line per video format.

Example:
  xwmv formats
)";

const char kInfo[] = R"(Usage: xwmv info FILE

Shows the format, the duration from the file's header, each stream with its
codec, parameters and time base, and the metadata. .wmv, .wma and .asf files
are read through the module; other files through FFmpeg.

Example:
  xwmv info movie.wmv
)";

const char kConvert[] = R"(Usage: xwmv convert INPUT OUTPUT [OPTIONS]
       xwmv convert --output-dir DIR [--to EXT] [--jobs N] [OPTIONS] INPUT...

Converts INPUT to OUTPUT; the extensions decide the formats.
  - INPUT .wmv, .wma or .asf is read through the module and written with
    FFmpeg: .wav (16-bit PCM), .y4m (raw YUV 4:2:0), or whatever FFmpeg writes
    for the extension (.mp4, .mkv, .flac, ...).
  - OUTPUT .wmv, .wma or .asf is written through the module from any input
    FFmpeg reads, or from a Windows Media file. A .wma file holds audio only.

Options:
  --start SECONDS      begin at this time of the input (12.5, 1:30 or 0:01:30)
  --duration SECONDS   convert this much of the input
  --no-audio           leave the audio out
  --no-video           leave the video out
  --vcodec NAME        Windows Media video codec: wmv1x, wmv2x, wmv3x (default)
  --acodec NAME        Windows Media audio codec: wma7x, wma8x (default), wma9x, wmalsl
  --vbitrate RATE      video bits per second, e.g. 800k or 2M (default 2M, more above 640x480)
  --abitrate RATE      audio bits per second, e.g. 64k (default: suits the rate, 128k for 44.1 kHz
                       stereo); the nearest rate the runtime offers is taken
  --meta KEY=VALUE     metadata for a Windows Media output (repeatable); keys: title, author,
                       copyright, comment, album, composer, origaritist, url, encodedby, genre,
                       year (artist and date are taken for author and year)
  -y, --overwrite      replace an existing OUTPUT
  -q, --quiet          print nothing but errors
  --progress           print progress as plain lines (for scripts), even when not on a terminal
  -o, --output-dir DIR convert every INPUT into DIR (created if missing)
  --to EXT             with --output-dir: the outputs' extension (default wmv)
  -j, --jobs N         with --output-dir: conversions at once (default: processors, at most 4)

The audio written to Windows Media is converted to a rate and channel count the
runtime offers (at most 48 kHz, two channels). The runtime here encodes WMV 1,
WMV 2, WMV 3 (WMV 9 Main profile, no B frames) and WMA 2: wma9x and wmalsl end
with the runtime's refusal.

While converting, a progress line shows on a terminal; a summary line follows.
Exit status: 0 done, 1 a conversion failed, 2 a wrong command line.

Examples:
  xwmv convert movie.wmv movie.y4m
  xwmv convert song.wma song.wav --start 30 --duration 10
  xwmv convert clip.mp4 clip.wmv --vcodec wmv1x --vbitrate 1M --abitrate 96k
  xwmv convert talk.flac talk.wma --meta title="Keynote" --meta author="A. Speaker"
  xwmv convert --output-dir wav --to wav --jobs 2 a.wma b.wma c.wma
)";

}  // namespace

std::string helpText(const std::string& topic) {
    if (topic == "list") return kList;
    if (topic == "formats") return kFormats;
    if (topic == "info") return kInfo;
    if (topic == "convert") return kConvert;
    return kOverview;
}

}  // namespace xwmvapp
