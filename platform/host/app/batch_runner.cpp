#include "batch_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app_error.h"
#include "batch_report.h"
#include "batch_shard.h"
#include "module_output.h"
#include "converter.h"
#include "memory_budget.h"
#include "progress.h"
#include "worker_budget.h"

namespace xwmvapp {

BatchRunner::BatchRunner(const ConvertOptions& options, bool runtimeLoaded)
    : options_(options), runtimeLoaded_(runtimeLoaded) {}

std::string BatchRunner::outputFor(const std::string& input, const std::string& dir, const std::string& extension) {
    size_t slash = input.rfind('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d + "/" + base + "." + extension;
}

int BatchRunner::defaultJobs() {
    // Each conversion's own thread reads, converts and muxes while the
    // runtime's shared workers encode and decode: half the budget each.
    return (workerBudget() + 1) / 2;
}

int BatchRunner::run() {
    const ConvertOptions& o = options_;
    struct stat st {};
    if (stat(o.outputDir.c_str(), &st) != 0) {
        // The other parts of a batch may make it at the same moment.
        if (mkdir(o.outputDir.c_str(), 0777) != 0 && !(errno == EEXIST && stat(o.outputDir.c_str(), &st) == 0))
            throw AppError("cannot create the output directory " + o.outputDir + ": " + std::strerror(errno));
    }
    if (stat(o.outputDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw AppError(o.outputDir + " is not a directory");

    // This process's part of the inputs; the other parts' are not its business.
    const BatchShard shard{o.shardIndex, o.shardCount};
    std::vector<size_t> mine;
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        const std::string output = outputFor(o.inputs[i], o.outputDir, o.toExtension);
        if (shard.takes(output.substr(output.rfind('/') + 1))) mine.push_back(i);
    }
    std::unique_ptr<BatchReport> reportFile;
    if (!o.reportPath.empty()) reportFile = std::make_unique<BatchReport>(o.reportPath);

    const size_t count = mine.size();
    // What every job shares, without the list of inputs: a job's options are
    // made from it when the job starts, so memory stays flat in the input count.
    ConvertOptions shared = o;
    shared.inputs.clear();
    shared.inputs.shrink_to_fit();
    shared.outputDir.clear();
    // Side-by-side progress lines would garble each other: the batch has one
    // line of its own, and each job's warnings still show.
    if (shared.progress == ProgressMode::Auto || shared.progress == ProgressMode::Lines)
        shared.progress = ProgressMode::Hidden;
    std::vector<std::string> early(count);  // failures known before converting
    {
        // Inputs whose outputs clash are always in the same part.
        std::map<std::string, size_t> seen;
        for (size_t n = 0; n < count; ++n) {
            const size_t i = mine[n];
            std::string output = outputFor(o.inputs[i], o.outputDir, o.toExtension);
            auto it = seen.find(output);
            if (it != seen.end())
                early[n] = o.inputs[i] + ": its output " + output + " would be the same as that of " +
                           o.inputs[it->second];
            else
                seen.emplace(std::move(output), i);
        }
    }

    // On a terminal one line tells how far the batch is: the files done,
    // those converting with their percent, the time left. It is rewritten
    // as they go, between the per-file lines; --progress prints it as plain
    // lines instead, once a second.
    const bool terminal = o.progress == ProgressMode::Auto && isatty(ModuleOutput::userErrFd()) == 1;
    const bool plainLines = o.progress == ProgressMode::Lines;
    std::map<size_t, double> converting;  // input index -> its part done (0 to 1); under printMutex
    const auto started = std::chrono::steady_clock::now();
    auto lastShown = started - std::chrono::seconds(10);
    auto showState = [&](size_t done, bool always) {
        if (!terminal && !plainLines) return;
        const auto now = std::chrono::steady_clock::now();
        if (!always && now - lastShown < std::chrono::milliseconds(plainLines ? 1000 : 250)) return;
        lastShown = now;
        std::string line = std::to_string(done) + " of " + std::to_string(count) + " done";
        double parts = static_cast<double>(done);
        std::string names;
        for (const auto& c : converting) {
            parts += c.second;
            char percent[16];
            std::snprintf(percent, sizeof percent, " %.0f%%", 100 * c.second);
            names += (names.empty() ? "" : ", ") + o.inputs[c.first].substr(o.inputs[c.first].rfind('/') + 1) + percent;
        }
        if (!names.empty()) line += "; converting " + names;
        const std::string left =
            Progress::timeLeft(parts, static_cast<double>(count), std::chrono::duration<double>(now - started).count());
        if (!left.empty()) line += (terminal ? "; ETA " : "; eta=") + left;
        if (terminal)
            std::fprintf(ModuleOutput::userErr(), "\r%s\x1b[K", line.c_str());
        else
            std::fprintf(ModuleOutput::userErr(), "progress: %s\n", line.c_str());
        std::fflush(ModuleOutput::userErr());
    };
    std::mutex printMutex;
    JobAdmission admission(memoryBudgetBytes());
    std::atomic<size_t> next{0};
    std::atomic<size_t> failures{0};
    std::atomic<size_t> finished{0};
    std::atomic<size_t> skipped{0};
    auto worker = [&]() {
        while (true) {
            const size_t n = next++;
            if (n >= count) return;
            const size_t i = mine[n];
            std::string error = early[n];
            const std::string output = outputFor(o.inputs[i], o.outputDir, o.toExtension);
            ConversionReport report;
            {
                std::lock_guard<std::mutex> lock(printMutex);
                converting[i] = 0;
                showState(finished, true);
            }
            // An output appears under its name only once complete, so one that
            // is there is finished: an interrupted run left at most a hidden file.
            struct stat existing {};
            const bool skip = error.empty() && o.skipExisting && stat(output.c_str(), &existing) == 0 &&
                              S_ISREG(existing.st_mode);
            const auto jobStarted = std::chrono::steady_clock::now();
            if (error.empty() && !skip) {
                try {
                    ConvertOptions job = shared;
                    job.input = o.inputs[i];
                    job.output = output;
                    Converter converter(job, runtimeLoaded_);
                    converter.onProgress([&, i](int64_t doneUs, int64_t totalUs) {
                        if (totalUs <= 0) return;
                        std::lock_guard<std::mutex> lock(printMutex);
                        converting[i] = std::min(1.0, static_cast<double>(doneUs) / static_cast<double>(totalUs));
                        showState(finished, false);
                    });
                    // Held until the job ends: another waits while the
                    // pictures the running ones need fill the budget.
                    JobAdmission::Ticket ticket;
                    converter.admitWith(
                        [&](const SourceInfo& info) { ticket = admission.enter(conversionFloorBytes(info)); });
                    report = converter.run();
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            BatchReport::Line line;
            line.input = o.inputs[i];
            line.output = output;
            line.status = !error.empty() ? "failed" : skip ? "skipped" : "converted";
            line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStarted).count();
            line.bytes = skip ? static_cast<int64_t>(existing.st_size) : error.empty() ? report.bytes : 0;
            line.error = error;
            std::lock_guard<std::mutex> lock(printMutex);
            if (reportFile) {
                try {
                    reportFile->add(line);
                } catch (const std::exception& e) {
                    if (error.empty()) error = e.what();
                }
            }
            const size_t done = ++finished;
            converting.erase(i);
            std::fflush(stdout);
            if (terminal) std::fprintf(ModuleOutput::userErr(), "\r\x1b[K");
            if (!error.empty()) {
                ++failures;
                std::fprintf(ModuleOutput::userErr(), "xwmv: [%zu/%zu] %s\n", done, count, error.c_str());
            } else if (skip) {
                ++skipped;
                if (o.progress != ProgressMode::Quiet)
                    std::fprintf(ModuleOutput::userErr(), "[%zu/%zu] %s: already there, skipped\n", done, count,
                                 output.c_str());
            } else if (o.progress != ProgressMode::Quiet) {
                std::fprintf(ModuleOutput::userErr(), "[%zu/%zu] %s\n", done, count, report.summaryLine().c_str());
            }
            showState(done, true);
            std::fflush(ModuleOutput::userErr());
        }
    };
    int threads = o.jobs > 0 ? o.jobs : defaultJobs();
    if (static_cast<size_t>(threads) > count) threads = static_cast<int>(count);
    setConversionsAtOnce(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    if (terminal) std::fprintf(ModuleOutput::userErr(), "\r\x1b[K");

    if (failures > 0) {
        // What the module said while the batch ran, before the count of failures.
        ModuleOutput::showKept();
        std::fprintf(ModuleOutput::userErr(), "xwmv: %zu of %zu files failed\n", failures.load(), count);
        return 1;
    }
    if (o.progress != ProgressMode::Quiet) {
        const size_t converted = count - skipped.load();
        std::string part = shard.count > 1 ? " (part " + shard.describe() + " of the inputs)" : "";
        if (skipped > 0) part += ", " + std::to_string(skipped.load()) + " already there";
        std::fprintf(ModuleOutput::userErr(), "converted %zu file%s into %s%s\n", converted, converted == 1 ? "" : "s",
                     o.outputDir.c_str(), part.c_str());
    }
    return 0;
}

}  // namespace xwmvapp
