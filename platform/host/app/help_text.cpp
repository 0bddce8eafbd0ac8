/*
 * Keeps every help page as one constant string and returns a copy of the page asked for. The pages
 * are fixed text with nothing filled in at run time, so the option names, defaults and exit codes
 * they state have to be changed by hand along with the code that implements them. Raw literals
 * keep line breaks, quotes and backslashes as typed, but end at the first closing parenthesis
 * directly followed by a double quote, so no page may contain that pair. Text begins right after
 * the opening parenthesis, which keeps a blank line off the top, and each page ends with a
 * newline.
 */
#include "help_text.h"

namespace xwmvapp {
namespace {

// This page also answers for a topic that has no page, so it has to make sense after a mistyped
// command name: it lists the commands and ends with how to reach the help of one. "help" itself is
// listed but has no page of its own and leads back here. A new command needs a line here, a page
// below and a branch in helpText; without the branch its name would quietly yield this text.
const char kOverview[] =
    R"(xwmv: converts Windows Media files (WMV, WMA, ASF) to and from everything FFmpeg reads and writes.

Usage: xwmv [--module PATH] COMMAND [ARGUMENTS] [OPTIONS]
       xwmv --version

A command's options may also come before its name: xwmv --threads 2 convert ...

Commands:
  list      show the codecs, formats and protocols the module registers
  formats   show the audio formats and video codecs the Windows Media runtime offers
  info      show the format, duration, streams and metadata of a file
  convert   convert one file, or many with --output-dir
  help      show the help of a command

Global options:
  --module PATH   the module to load (default: the libxwmv.so installed with xwmv)
  -h, --help      show this help
  --version       show the version of xwmv and of the FFmpeg libraries it uses

Examples:
  xwmv list
  xwmv info movie.wmv
  xwmv convert movie.wmv movie.mp4
  xwmv convert holiday.mkv holiday.wmv --vbitrate 2M
  xwmv convert --output-dir out --to wma *.flac

'xwmv help COMMAND' or 'xwmv COMMAND --help' explains one command.
)";

// The page makes two promises that scripts and users can lean on: codecs appear in registration
// order, not sorted, and the listing stays complete when the Windows Media runtime cannot be
// loaded. A change that sorts the output or makes registration depend on the runtime has to change
// this text too.
const char kList[] = R"(Usage: xwmv list

Loads the module and prints what it registered with the host: every codec
(name, encoder or decoder, audio or video, codec id) in registration order,
every format (input or output, names, extensions) and every URL protocol.
It also says whether the Windows Media runtime could be loaded; without it
everything is still registered, but files cannot be read or written.

Example:
  xwmv list
)";

// The field order given for --raw is what a script splitting on tabs relies on: the label is field
// 1, the sample rate field 4 and the bits field 7, so a new field belongs at the end. The two
// views use different units for the rate: the table shows kbit/s, the raw listing bytes per
// second, so 16000 there is 128 in the table.
const char kFormats[] = R"(Usage: xwmv formats [--raw]

Shows the runtime's codec catalogue as a table: one row per audio format
(the codec as --acodec names it, sample rate, channels, kbit/s, bits per
sample), then the video codecs.

Options:
  --raw   print the module's listing as it comes (tab-separated: label, format
          tag, channels, sample rate, bytes per second, block alignment, bits)

Examples:
  xwmv formats
  xwmv formats --raw
)";

// Going by content rather than by name is the kind of test HostInput::holdsAsf makes on a file's
// first 16 bytes: by this text, an MP3 file named song.wma is read through FFmpeg. The duration is
// called the header's because nothing is decoded to measure it, and a header may give none, which
// HostInput::durationUs reports as 0. The usage line puts --json after FILE and an example puts it
// before, so the page promises both orders.
const char kInfo[] = R"(Usage: xwmv info FILE [--json]

Shows the format, the duration from the file's header, each stream with the
codec the file holds (WMV2, WMA 9 Professional, ...), its parameters and frame
rate, and the metadata. Windows Media files (recognised by their content) are
read through the module; other files through FFmpeg. FILE '-' is standard input.

Options:
  --json   print the same as one JSON object, for scripts

Examples:
  xwmv info movie.wmv
  xwmv info --json song.wma
)";

// The brackets change sides halfway. In the first list they hold ffmpeg's spelling of our option,
// in the list of ffmpeg's everyday options they hold our long form. Most of these pairs are
// entries of the alias table behind longOptionForFfmpeg, so a changed alias has to be changed here
// as well. Two of the examples ask for the same ten seconds in both styles: "--start 30 --duration
// 10" and "-ss 30 -t 10" each convert from second 30 to second 40. The exit codes 0, 1 and 2 are
// what calling scripts test.
const char kConvert[] = R"(Usage: xwmv convert INPUT OUTPUT [OPTIONS]
       xwmv convert --output-dir DIR [--to EXT] [--jobs N] [--shard K/N] [--skip-existing]
                    [--report FILE] [OPTIONS] INPUT...

Converts INPUT to OUTPUT. The input's format is recognised from its content;
the output's from its extension, or from --format.
  - INPUT .wmv, .wma or .asf is read through the module and written with
    FFmpeg: .wav (16-bit PCM), .y4m (raw YUV 4:2:0), or whatever FFmpeg writes
    for the extension (.mp4, .mkv, .flac, ...).
  - OUTPUT .wmv, .wma or .asf is written through the module from any input
    FFmpeg reads, or from a Windows Media file. A .wma file holds audio only.
  - '-' as INPUT reads standard input; '-' as OUTPUT writes standard output,
    with --format, for formats that can be streamed (wav, y4m, nut, ...).
    Windows Media outputs need a seekable file.

Options (ffmpeg's spellings in brackets work too):
  -i FILE              the input (like ffmpeg's -i); the OUTPUT follows
  --start TIME         begin at this time of the input (12.5, 1:30, 0:01:30, 1500ms) [-ss]
  -t, --duration TIME  convert this much of the input
  --no-audio           leave the audio out [-an]
  --no-video           leave the video out [-vn]
  --audio-stream N     take the input's N-th audio stream, from 0 (default: the first) [-map 0:a:N]
  --vcodec NAME        Windows Media video codec: wmv1x, wmv2x, wmv3x (default) [-c:v]; for
                       an FFmpeg output, any of FFmpeg's video encoders (libx264, mpeg4, ...)
  --acodec NAME        Windows Media audio codec: wma7x, wma8x (default), wma9x, wmalsl [-c:a];
                       for an FFmpeg output, any of FFmpeg's audio encoders (aac, flac, ...)
                       (FFmpeg's names wmv1, wmv2, wmav2, ... are taken as well; WMA 1, wmav1,
                       is not written)
  --vbitrate RATE      video bits per second, e.g. 800k or 2M (default 2M, more above 640x480) [-b:v];
                       below 16k or above the raw pictures' rate it is clamped, with a warning
  --abitrate RATE      audio bits per second, e.g. 64k (default: suits the rate, 128k for 44.1 kHz
                       stereo); the nearest rate the runtime offers is taken, with a warning
                       when that is far from the one asked for [-b:a]
  -f, --format NAME    the output's format: wmv, wma, asf or an FFmpeg format (wav, yuv4mpegpipe,
                       nut, matroska, ...), whatever the OUTPUT's extension
  --meta KEY=VALUE     metadata for a Windows Media output (repeatable); keys: title, author,
                       copyright, comment, album, composer, origaritist, url, encodedby, genre,
                       year, track, album_artist, disc, lyrics, publisher (artist and date are
                       taken for author and year); an FFmpeg output takes any key [-metadata]
  -y, --overwrite      replace an existing OUTPUT
  -q, --quiet          print nothing but errors
  -v, --verbose        show the module's own messages (xwmv: module: ...) as they come; without
                       it they are shown only when a conversion fails
  --progress           print progress as plain lines (for scripts), even when not on a terminal
  -o, --output-dir DIR convert every INPUT into DIR (created if missing)
  --to EXT             with --output-dir: the outputs' extension (default wmv)
  -j, --jobs N         with --output-dir: conversions at once (default: half the threads)
  --threads N          worker threads of the runtime, shared by all conversions (default:
                       processors, or the environment setting XWMV_THREADS) [-threads]
  --shard K/N          with --output-dir: convert only part K of N (K from 1), the same parts on
                       every machine given the same inputs (by a hash of each output's name);
                       auto: K from JOB_COMPLETION_INDEX (Kubernetes Indexed Job) or
                       SLURM_ARRAY_TASK_ID (Slurm array), N from auto/N, JOB_COMPLETIONS or
                       SLURM_ARRAY_TASK_COUNT
  --skip-existing      with --output-dir: leave alone an output that is already there (outputs
                       appear only once complete), so that a rerun resumes
  --report FILE        with --output-dir: append one JSON line per input (input, output, status,
                       seconds, bytes, error); the parts of a batch may share one file

ffmpeg's everyday options (their long forms in brackets):
  -s WxH               the pictures' size, e.g. 640x360 or hd720 [--size]
  -r RATE              the output's frame rate, e.g. 15 or 30000/1001 [--rate]
  -vf GRAPH            FFmpeg's video filters, e.g. scale=320:-2 or hflip,crop=320:180 [--vf]
  -ac N, -ar RATE      the audio's channels and sample rate [--channels, --sample-rate]
  -frames:v N          write at most N pictures [--video-frames]
  -metadata KEY=VALUE  as --meta
  -preset, -crf, -q:v, -tune, -g, ... VALUE
                       options of FFmpeg's encoders, for FFmpeg outputs (-crf:v, -q:a name the
                       stream) [--encoder-option NAME[:v|:a]=VALUE]
  -loglevel LEVEL      FFmpeg's messages from LEVEL on (quiet, error, warning, info, ...), as
                       xwmv: ffmpeg: lines; below info, no progress either [-v LEVEL, --loglevel]
  -stats, -nostats     progress as usual, or none but the summary [--stats, --no-stats]
  -n                   never replace an existing OUTPUT (the default) [--no-overwrite]
  -hide_banner, -nostdin
                       taken; xwmv prints no banner and reads no keys [--hide-banner, --no-stdin]
Without -q or -loglevel, errors of FFmpeg's decoders (a damaged input) are counted
in one warning; -v shows each. ffmpeg's -af, -map, -to, -c and -b have no
counterpart here: the message says what to use.

The audio written to Windows Media is converted to a rate and channel count the
runtime offers (at most 48 kHz, two channels; for wmalsl 44.1 to 96 kHz, and
--abitrate does not apply). The runtime here encodes WMV 1, WMV 2, WMV 3 (WMV 9
Main profile, no B frames), WMA 2, WMA 9 Professional (wma9x, at 44.1 or 48 kHz)
and WMA Lossless.

While converting, a progress line with the time left shows on a terminal (for a
batch: the files done, those converting, the time left); a summary line follows.
Exit status: 0 done, 1 a conversion failed, 2 a wrong command line. Short
flags combine (-yq) and take their values attached (-j4).

Examples:
  xwmv convert movie.wmv movie.y4m
  xwmv convert song.wma song.wav --start 30 --duration 10
  xwmv convert -y -i song.wma -ss 30 -t 10 song.wav
  xwmv convert -f wav song.wma - | ffmpeg -i - song.flac
  xwmv convert clip.mp4 clip.wmv --vcodec wmv1x --vbitrate 1M --abitrate 96k
  xwmv convert talk.flac talk.wma --meta title="Keynote" --meta author="A. Speaker"
  xwmv convert --output-dir wav --to wav --jobs 2 a.wma b.wma c.wma
  xwmv convert -hide_banner -loglevel error -i 4k.mkv -s 1920x1080 -r 25 hd.wmv
  xwmv convert -i clip.wmv -vf scale=640:-2 -c:v libx264 -preset fast -crf 23 clip.mp4
)";

}  // namespace

// The comparison is exact and case-sensitive: "convert" gives its page, "Convert" the general one.
// Each call builds a new string from the constant, so the caller may alter or keep the result.
std::string helpText(const std::string& topic) {
    if (topic == "list") return kList;
    if (topic == "formats") return kFormats;
    if (topic == "info") return kInfo;
    if (topic == "convert") return kConvert;
    // Reached for an empty topic and for any unknown one alike. The result does not tell the two
    // apart, so a caller that wants to reject an unknown command has to check the name itself.
    return kOverview;
}

}  // namespace xwmvapp
