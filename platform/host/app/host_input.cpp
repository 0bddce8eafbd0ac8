/*
 * Opens a Windows Media file through the module's "xwmv" input format and answers questions about
 * it from the context the open leaves in ctx_. The constructor checks the file, then the runtime,
 * then the module, and throws AppError at the first obstacle, so the user reads the nearest cause.
 * The destructor closes the context. The free functions and the static tests need no open input
 * and serve to choose a reader or word an error beforehand.
 */
#include "host_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_error.h"
#include "module_output.h"
#include "runtime_status.h"

namespace xwmvapp {

std::string extensionOf(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "a.b/clip" has no extension. "clip.WMV"
    // gives "wmv", and "clip." gives an empty string, as a name without a dot does.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // The parameter is an unsigned char because tolower is undefined for the negative values that
    // plain char can give for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

void checkReadableFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw AppError("cannot open " + path + ": " + std::strerror(errno));
    // Tested before the open, since fopen for reading can succeed on a directory.
    if (S_ISDIR(st.st_mode)) throw AppError("cannot open " + path + ": it is a directory");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw AppError("cannot open " + path + ": " + std::strerror(errno));
    std::fclose(f);
    // Only a regular file's size says that it is empty; a pipe or device commonly reports 0 while
    // it has data to give.
    if (S_ISREG(st.st_mode) && st.st_size == 0) throw AppError("cannot read " + path + ": the file is empty");
}

namespace {

// The GUID of the ASF header object, as it lies in the file.
const unsigned char kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// NS_E_PROTECTED_CONTENT as the module prints a failed open's code.
const char kProtectedContentCode[] = "(hr=0xc00d0bbd)";
// The reader's duration for a header that gives none: 99:59:59.
constexpr int64_t kReaderUnknownDurationUs = 359999LL * 1000000;

}  // namespace

// Looks at content only, whatever the name. A file that cannot be opened or holds fewer than 16
// bytes gives false, not an exception.
bool HostInput::holdsAsf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head, kAsfHeaderGuid, sizeof head) == 0;
}

// The name alone picks the wording: a .wmv, .wma or .asf path is told that it is not Windows Media
// either, any other gets FFmpeg's reason only.
std::string unreadableMessage(const std::string& path, const std::string& ffmpegReason) {
    if (HostInput::handles(path))
        return "cannot read " + path + ": not a Windows Media file, nor anything else FFmpeg reads (" + ffmpegReason +
               ")";
    return "cannot read " + path + ": " + ffmpegReason;
}

// Streams count from 0, so the last valid number is count - 1: three streams read "3 audio streams
// (0 to 2)". With none the range is left out, as it would end at -1.
std::string noSuchAudioStream(const std::string& path, int wanted, int count) {
    return "cannot read " + path + ": --audio-stream " + std::to_string(wanted) + " names no stream: it has " +
           (count == 0 ? std::string("no audio stream")
                       : std::to_string(count) + " audio stream" + (count == 1 ? "" : "s") + " (0 to " +
                             std::to_string(count - 1) + ")");
}

// 0 stands for an unknown duration, and callers must not take it for an empty file.
int64_t HostInput::durationUs() const {
    if (!ctx_ || ctx_->duration <= 0 || ctx_->duration == kReaderUnknownDurationUs) return 0;
    return ctx_->duration;
}

bool HostInput::handles(const std::string& path) {
    std::string ext = extensionOf(path);
    return ext == "wmv" || ext == "wma" || ext == "asf";
}

HostInput::HostInput(const std::string& path, bool runtimeLoaded) {
    checkReadableFile(path);
    // The module's probe claims .wmv and .wma by name; a file known by its
    // content is asked for by the format's name, whatever it is called.
    if (!runtimeLoaded) throw AppError("cannot read " + path + ": " + runtimeProblem());
    host::AVInputFormat* fmt = host::av_find_input_format("xwmv");
    if (!fmt) throw AppError("cannot read " + path + ": the module registered no input format \"xwmv\"");
    int rc = host::av_open_input_file(&ctx_, path.c_str(), fmt, 0, nullptr);
    // A missing context counts as a failure even when the code does not, so a constructed
    // HostInput has a context to read.
    if (rc < 0 || !ctx_) {
        ctx_ = nullptr;
        // The module prints the runtime's code of a failed open.
        if (ModuleOutput::printed(kProtectedContentCode))
            throw AppError(
                "cannot read " + path +
                ": the file is protected (DRM): its content is encrypted and there is no licence to open it");
        throw AppError("cannot read " + path + ": not a Windows Media file, or it is damaged");
    }
}

HostInput::~HostInput() {
    if (ctx_) host::av_close_input_file(ctx_);
}

Metadata HostInput::metadata() const {
    Metadata out;
    if (!ctx_ || !ctx_->metadata) return out;
    const host::AVMetadataTag* tag = nullptr;
    // The empty key matches every tag by prefix, and passing the last tag back moves the search
    // on, so repeated keys are all kept in the order found.
    while ((tag = host::av_metadata_get(ctx_->metadata, "", tag, host::AV_METADATA_IGNORE_SUFFIX)) != nullptr)
        out.emplace_back(tag->key ? tag->key : "", tag->value ? tag->value : "");
    if (!out.empty()) return out;
    // A framework whose lookup does not walk by prefix: ask for the reader's keys.
    static const char* const kKeys[] = {"author",       "title",   "copyright", "comment", "album",       "composer",
                                        "publisher",    "encoder", "genre",     "date",    "origaritist", "track",
                                        "album_artist", "disc",    "lyrics",    "label"};
    for (const char* key : kKeys) {
        // Starting from null each time yields one tag per key at most; keys that are absent or
        // have no value are left out.
        host::AVMetadataTag* t = host::av_metadata_get(ctx_->metadata, key, nullptr, 0);
        if (t && t->value) out.emplace_back(key, t->value);
    }
    return out;
}

}  // namespace xwmvapp
