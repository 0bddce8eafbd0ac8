/*
 * Drives the ffmpeg command line to make test media and to decode audio into raw samples. Standard
 * input is empty in each run, so ffmpeg cannot wait for an answer.
 */
#include "ffmpeg_media.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "command.h"

namespace support {
namespace {

bool Ffmpeg(const std::string& arguments) {
    return RunCommand("ffmpeg -nostdin -v error -y " + arguments + " </dev/null").status == 0;
}

}  // namespace

bool RunFfmpeg(const std::vector<std::string>& args) {
    std::string arguments;
    for (const std::string& a : args) arguments += ShellQuoted(a) + " ";
    return Ffmpeg(arguments);
}

std::vector<int32_t> DecodeAudioS32(const std::string& path, const std::string& extra) {
    const std::string raw =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuoted(path) + " " + extra + " -f s32le - </dev/null").out;
    // Division drops an incomplete last sample: 10 bytes give 2 samples.
    std::vector<int32_t> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

std::string GenerateMedia(const std::string& directory, const std::string& name, const std::string& arguments) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(directory, error);
    const fs::path path = fs::path(directory) / name;
    // A non-empty file from an earlier run is reused, so changed arguments need a new name.
    if (fs::exists(path) && fs::file_size(path, error) > 0) return path.string();
    // Made under a name of this process and then renamed, so others never meet a half-written
    // file. The name stays last because ffmpeg picks the format by extension.
    const fs::path scratch = fs::path(directory) / ("tmp-" + std::to_string(::getpid()) + "-" + name);
    if (!Ffmpeg(arguments + " " + ShellQuoted(scratch.string()))) {
        fs::remove(scratch, error);
        return "";
    }
    fs::rename(scratch, path, error);
    return error ? "" : path.string();
}

std::string MakeMedia(const std::string& directory, const std::vector<MediaRecipe>& recipes) {
    for (const MediaRecipe& recipe : recipes) {
        std::vector<std::string> args = recipe.args;
        args.push_back(directory + "/" + recipe.name);
        // Stops at the first failure and names it; an empty answer means success.
        if (!RunFfmpeg(args)) return recipe.name;
    }
    return "";
}

}  // namespace support
