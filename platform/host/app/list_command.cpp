#include "list_command.h"

#include <cstdio>

#include "app_error.h"
#include "host_framework.h"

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

}  // namespace

int ListCommand::list() const {
    std::printf("module: %s\n", module_.path().c_str());
    if (module_.runtimeLoaded())
        std::printf("runtime: loaded (wmvcore.dll as libwmvcore.so)\n");
    else
        std::printf("runtime: NOT loaded: wmvcore.dll (libwmvcore.so) could not be loaded; everything below is "
                    "registered, but reading and writing Windows Media files will fail\n");

    std::printf("\ncodecs (in registration order):\n");
    for (host::AVCodec* c = host::av_codec_next(nullptr); c; c = host::av_codec_next(c)) {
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

int ListCommand::formats() const {
    auto print = reinterpret_cast<void (*)()>(module_.symbol("wmvPrintAllFormat"));
    if (!print) throw AppError("the module " + module_.path() + " does not export wmvPrintAllFormat");
    print();
    std::fflush(stdout);
    if (!module_.runtimeLoaded())
        throw AppError("the Windows Media runtime (libwmvcore.so) is not available: no formats to list");
    return 0;
}

}  // namespace xwmvapp
