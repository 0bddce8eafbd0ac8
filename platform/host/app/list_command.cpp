/*
 * Prints what the host's registration lists hold and what the module's wmvPrintAllFormat reports.
 * The module must already be loaded, since the commands read its path, runtime state and symbols.
 * One command walks the host's linked lists and succeeds even when the runtime is unusable; the
 * two catalogue commands call the exported function and throw AppError if it is absent or the
 * runtime has a problem. Of those two, one lets the module print directly, while the other
 * captures the lines, splits them at tabs and prints a table.
 */
#include "list_command.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "app_error.h"
#include "host_framework.h"
#include "module_output.h"

namespace xwmvapp {
namespace {

const char* typeName(host::CodecType t) {
    switch (t) {
        case host::CODEC_TYPE_VIDEO: return "video";
        case host::CODEC_TYPE_AUDIO: return "audio";
        case host::CODEC_TYPE_DATA: return "data";
        case host::CODEC_TYPE_SUBTITLE: return "subtitle";
        default: return "unknown";
    }
}

// The converter's names for the catalogue's format tags and FourCCs.
const char* audioCodecName(long formatTag) {
    // Returns null for a tag outside this table, which tells the caller to fall back on the
    // module's own label.
    switch (formatTag) {
        case 0x160: return "wma7x";
        case 0x161: return "wma8x";
        case 0x162: return "wma9x";
        case 0x163: return "wmalsl";
        default: return nullptr;
    }
}

// An unlisted FourCC comes back unchanged, so its line shows the same text twice, as in "ABCD
// (ABCD)".
std::string videoCodecName(const std::string& fourcc) {
    if (fourcc == "WMV1") return "wmv1x";
    if (fourcc == "WMV2") return "wmv2x";
    if (fourcc == "WMV3") return "wmv3x";
    return fourcc;
}

// Empty fields between tabs are kept, so positions stay fixed, but an empty line gives no fields
// and a trailing tab adds none.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

}  // namespace

// A library can load and still report a problem, so the status line has three cases; in each the
// listing goes on and the result is 0.
int ListCommand::list() const {
    std::printf("module: %s\n", module_.path().c_str());
    const std::string problem = module_.runtimeProblem();
    if (module_.runtimeLoaded() && problem.empty())
        std::printf("runtime: loaded (wmvcore.dll as %s)\n", module_.runtimePath().c_str());
    else if (module_.runtimeLoaded())
        std::printf(
            "runtime: NOT the Windows Media runtime: %s; everything below is registered, but reading and "
            "writing Windows Media files will fail\n",
            problem.c_str());
    else
        std::printf(
            "runtime: NOT loaded: wmvcore.dll (libwmvcore.so) could not be loaded: %s; everything below is "
            "registered, but reading and writing Windows Media files will fail\n",
            module_.runtimeLoadFailure().c_str());

    std::printf("\ncodecs (in registration order):\n");
    // Passing null asks for the head of the list; the loops below start the same way.
    for (host::AVCodec* c = host::av_codec_next(nullptr); c; c = host::av_codec_next(c)) {
        // The encode callback is tested first, so an entry that has both callbacks is shown as an
        // encoder.
        const char* role = c->encode ? "encoder" : c->decode ? "decoder" : "codec";
        std::printf("  %-8s %-8s %-6s 0x%08x\n", c->name ? c->name : "?", role, typeName(c->type), c->id);
    }
    std::printf("\nformats:\n");
    for (host::AVOutputFormat* f = host::av_oformat_next(nullptr); f; f = host::av_oformat_next(f))
        std::printf("  output  %-6s %-14s extensions: %s\n", f->name ? f->name : "?", f->long_name ? f->long_name : "",
                    f->extensions ? f->extensions : "(none)");
    for (host::AVInputFormat* f = host::av_iformat_next(nullptr); f; f = host::av_iformat_next(f))
        std::printf("  input   %-6s %-14s extensions: %s\n", f->name ? f->name : "?", f->long_name ? f->long_name : "",
                    f->extensions ? f->extensions : "(recognised by its probe)");
    std::printf("\nprotocols:\n");
    for (host::URLProtocol* p = host::av_protocol_next(nullptr); p; p = host::av_protocol_next(p))
        std::printf("  %s\n", p->name ? p->name : "?");
    std::fflush(stdout);
    return 0;
}

int ListCommand::rawFormats() const {
    auto print = reinterpret_cast<void (*)()>(module_.symbol("wmvPrintAllFormat"));
    if (!print) throw AppError("the module " + module_.path() + " does not export wmvPrintAllFormat");
    print();
    // Flushed before the check, so text already buffered in stdout comes out ahead of the error.
    std::fflush(stdout);
    const std::string problem = module_.runtimeProblem();
    if (!problem.empty()) throw AppError(problem + ": no formats to list");
    return 0;
}

int ListCommand::formats() const {
    auto print = reinterpret_cast<void (*)()>(module_.symbol("wmvPrintAllFormat"));
    if (!print) throw AppError("the module " + module_.path() + " does not export wmvPrintAllFormat");
    std::vector<std::string> listing;
    {
        // The inner block ends the capture before the kept lines are fetched and before this
        // method prints its own table.
        ModuleOutputScope capture(false);
        print();
    }
    listing = ModuleOutput::kept();
    // Cleared before the check below can throw, so a failure leaves no kept lines behind.
    ModuleOutput::dropKept();
    const std::string problem = module_.runtimeProblem();
    if (!problem.empty()) throw AppError(problem + ": no formats to list");

    std::printf("Audio formats:\n  %-8s %8s %9s %7s %5s\n", "codec", "rate", "channels", "kbit/s", "bits");
    std::vector<std::string> video;
    for (const std::string& line : listing) {
        // label, format tag, channels, rate, bytes per second, block alignment, bits
        const std::vector<std::string> f = fields(line);
        // The field count tells the kinds of line apart: seven is an audio format, a single
        // non-empty field is a video FourCC, and other lines are skipped.
        if (f.size() == 7) {
            // The tag is parsed as decimal: "353" is 0x161 and gives wma8x. Text that is not a
            // number parses as 0 and so keeps its label.
            const long tag = std::strtol(f[1].c_str(), nullptr, 10);
            const char* name = audioCodecName(tag);
            const long bytesPerSecond = std::strtol(f[4].c_str(), nullptr, 10);
            // Adding 500 rounds to the nearest kbit/s: 5950 bytes per second is 47600 bits, which
            // prints as 48 rather than 47.
            std::printf("  %-8s %8s %9s %7ld %5s\n", name ? name : f[0].c_str(), f[3].c_str(), f[2].c_str(),
                        (bytesPerSecond * 8 + 500) / 1000, f[6].c_str());
        } else if (f.size() == 1 && !f[0].empty()) {
            // Held back until the loop ends, so the audio table stays unbroken wherever the video
            // lines stand in the listing.
            video.push_back(f[0]);
        }
    }
    std::printf("Video codecs:\n");
    for (const std::string& v : video) std::printf("  %-8s (%s)\n", videoCodecName(v).c_str(), v.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace xwmvapp
