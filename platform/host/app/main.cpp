// xwmv: the host application. Loads the module, then lists, inspects or
// converts; every failure ends as one line on standard error.
#include <malloc.h>

#include <cstdio>
#include <exception>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include "app_error.h"
#include "batch_runner.h"
#include "command_line.h"
#include "converter.h"
#include "ffmpeg_log.h"
#include "help_text.h"
#include "host_input.h"
#include "info_command.h"
#include "list_command.h"
#include "memory_budget.h"
#include "module_loader.h"
#include "module_output.h"
#include "output_file.h"
#include "runtime_status.h"
#include "worker_budget.h"

using namespace xwmvapp;

namespace {

void printError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "xwmv: %s\n", message.c_str());
    std::fflush(stderr);
}

// FFmpeg's messages for a conversion: none with -q, from the level asked
// for with -loglevel or -v; otherwise only counted, and the count said once
// the conversion ends, however it ends.
class FfmpegErrorNote {
public:
    explicit FfmpegErrorNote(const ConvertOptions& o)
        : noted_(o.progress != ProgressMode::Quiet && o.logLevel < 0 && !o.verbose) {
        if (o.progress == ProgressMode::Quiet && o.logLevel < 0)
            FfmpegLog::install(-1, false);
        else
            FfmpegLog::install(o.logLevel >= 0 ? o.logLevel : o.verbose ? AV_LOG_WARNING : -1, true);
    }
    ~FfmpegErrorNote() {
        const long errors = FfmpegLog::errors();
        // A failure has its own line, which must stay the last.
        if (noted_ && errors > 0 && std::uncaught_exceptions() == 0)
            std::fprintf(ModuleOutput::userErr(),
                         "xwmv: warning: FFmpeg reported %ld error%s while decoding or encoding (the input may be "
                         "damaged; -v shows them)\n",
                         errors, errors == 1 ? "" : "s");
    }
    FfmpegErrorNote(const FfmpegErrorNote&) = delete;
    FfmpegErrorNote& operator=(const FfmpegErrorNote&) = delete;

private:
    bool noted_;
};

int runCommand(const CommandLine& cl) {
    if (cl.command == "help") {
        std::fputs(helpText(cl.helpTopic).c_str(), stdout);
        return 0;
    }
    if (cl.command == "version") {
        const unsigned f = avformat_version(), c = avcodec_version();
        std::printf("xwmv %s\nFFmpeg %s (libavformat %u.%u.%u, libavcodec %u.%u.%u)\n", XWMV_VERSION, av_version_info(),
                    f >> 16, f >> 8 & 0xff, f & 0xff, c >> 16, c >> 8 & 0xff, c & 0xff);
        return 0;
    }
    // Read by the runtime when it loads, with the module.
    if (cl.convert.threads > 0) setWorkerBudget(cl.convert.threads);
    if (cl.command == "convert") chooseMemoryBudget(!cl.convert.outputDir.empty());
    ModuleLoader module;
    try {
        module.load(cl.modulePath.empty() ? ModuleLoader::defaultPath() : cl.modulePath);
    } catch (const AppError& e) {
        // FFmpeg reads every other format: info of one needs no module.
        if (cl.command != "info" || HostInput::holdsAsf(cl.infoFile)) throw;
        std::fprintf(stderr, "xwmv: note: %s\n", e.what());
    }
    // A library in the runtime's place that is not the runtime is told apart
    // here, before any file is read, so no error blames the file for it.
    setRuntimeProblem(module.runtimeProblem());
    const bool runtime = runtimeProblem().empty();
    int status = 0;
    if (cl.command == "list") {
        status = ListCommand(module).list();
    } else if (cl.command == "formats") {
        status = cl.formatsRaw ? ListCommand(module).rawFormats() : ListCommand(module).formats();
    } else if (cl.command == "info") {
        // What the module says on the way is not part of the report.
        ModuleOutputScope capture(false);
        status = cl.infoJson ? InfoCommand(cl.infoFile, runtime).runJson() : InfoCommand(cl.infoFile, runtime).run();
        ModuleOutput::dropKept();
    } else if (cl.command == "convert") {
        OutputFile::installInterruptHandler();
        FfmpegErrorNote note(cl.convert);
        try {
            ModuleOutputScope capture(cl.convert.verbose);
            if (!cl.convert.outputDir.empty()) {
                status = BatchRunner(cl.convert, runtime).run();
            } else {
                ConversionReport report = Converter(cl.convert, runtime).run();
                if (cl.convert.progress != ProgressMode::Quiet)
                    std::fprintf(ModuleOutput::userErr(), "%s\n", report.summaryLine().c_str());
            }
        } catch (...) {
            // The module's account of a failure comes before xwmv's own line.
            ModuleOutput::showKept();
            throw;
        }
        if (status != 0) ModuleOutput::showKept();
        ModuleOutput::dropKept();
    }
    std::fflush(stdout);
    module.close();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // FFmpeg's chatter (encoder statistics, notes) is not for a converter's
    // user; a conversion says what it wants shown.
    FfmpegLog::install(-1, false);
    // Every picture passes through buffers of a few hundred kilobytes that are
    // allocated and freed once per frame. Left to its defaults, the C library
    // would map and unmap them (or trim the heap) each time, and the page
    // faults would cost as much as the copies themselves. Whole pictures (a
    // megabyte and more) come from pools that reuse them; mapped of their
    // own, they go back to the system when a conversion lets go of them,
    // instead of staying in the heap of whichever thread freed them. And a
    // few heaps for all threads keep what one thread frees usable by the
    // others: with one heap per thread (the default allows 8 per processor)
    // a batch's peak grew with its jobs.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_ARENA_MAX, 4);
    try {
        return runCommand(parseCommandLine(argc, argv));
    } catch (const UsageError& e) {
        std::string help = e.topic.empty() ? "xwmv --help" : "xwmv help " + e.topic;
        printError(std::string(e.what()) + " (see '" + help + "')");
        return 2;
    } catch (const std::exception& e) {
        printError(e.what());
        return 1;
    }
}
