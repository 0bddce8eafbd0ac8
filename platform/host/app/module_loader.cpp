/*
 * Loads the module with dlopen, runs its plugin_open and reports on the runtime library that came
 * in with it. load() checks the file, maps it and fills record_; close() later passes the same
 * record to the module's callback. The runtime queries don't use handle_: they walk the process's
 * loaded objects for libwmvcore.so, so they see it whoever loaded it.
 */
#include "module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "app_error.h"
#include "elf_image_check.h"

namespace xwmvapp {
namespace {

// Compares the last path component exactly, so a versioned name does not match. Returning 1 ends
// dl_iterate_phdr's walk at the first hit.
int findRuntime(struct dl_phdr_info* info, size_t, void* data) {
    const char* name = info->dlpi_name;
    if (!name) return 0;
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (std::strcmp(base, "libwmvcore.so") == 0) {
        *static_cast<std::string*>(data) = name;
        return 1;
    }
    return 0;
}

std::string loadedRuntimePath() {
    std::string path;
    dl_iterate_phdr(findRuntime, &path);
    return path;
}

// Whether symbol lies in the library at path itself, not in one it depends on.
bool definedIn(void* symbol, const std::string& path) {
    Dl_info info{};
    if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname) return false;
    struct stat a {
    }, b{};
    // Device and inode are compared because one file can be reached by different path texts,
    // through a link for instance.
    return stat(info.dli_fname, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ModuleLoader::~ModuleLoader() { close(); }

std::string ModuleLoader::defaultPath() {
    char exe[PATH_MAX];
    // readlink adds no terminator; the byte held back leaves room for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "libxwmv.so";
    exe[n] = '\0';
    std::string dir(exe);
    size_t slash = dir.rfind('/');
    // /opt/bin/xwmv gives /opt/bin, so the first candidate is /opt/bin/../lib/xwmv/libxwmv.so.
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    // Installed, the libraries have a folder of their own; in the build tree
    // they lie in lib/ itself.
    const std::string installed = dir + "/../lib/xwmv/libxwmv.so";
    if (access(installed.c_str(), F_OK) == 0) return installed;
    return dir + "/../lib/libxwmv.so";
}

void ModuleLoader::load(const std::string& path) {
    path_ = path;
    // A bare name would make dlopen search the system paths instead of this file.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // A file that does not exist passes the check below, so that dlopen words the error.
    std::string why;
    // A module cut short would be mapped and then fault (SIGBUS) when touched.
    if (!ElfImageIsComplete(name, &why) && access(name.c_str(), F_OK) == 0)
        throw AppError("cannot load the module " + path + ": " + why);
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // the module's symbols out of later libraries' lookups.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        throw AppError("cannot load the module " + path + ": " + (error ? error : "unknown error"));
    }
    auto open = reinterpret_cast<host::PluginOpenFn>(dlsym(handle_, "plugin_open"));
    if (!open) throw AppError("the module " + path + " has no plugin_open entry point");
    record_ = host::PluginRecord{};
    record_.hostVersion = 1;
    int rc = open(&record_);
    // Set before rc is tested: a module that answers with an error still gets its close callback,
    // if it left one in record_.
    open_ = true;
    if (rc != 0)
        throw AppError("the module " + path + " failed to start (plugin_open answered " + std::to_string(rc) + ")");
}

void ModuleLoader::close() {
    if (open_ && record_.closeCallback) record_.closeCallback(&record_);
    open_ = false;
    // The module stays mapped: the host's lists still link its records.
}

bool ModuleLoader::runtimeLoaded() const { return !loadedRuntimePath().empty(); }

std::string ModuleLoader::runtimePath() const { return loadedRuntimePath(); }

std::string ModuleLoader::runtimeProblem() const {
    const std::string path = loadedRuntimePath();
    if (path.empty()) return "the Windows Media runtime (libwmvcore.so) is not available";
    // RTLD_NOLOAD yields a handle only for a library already mapped. It still adds a reference,
    // which the dlclose below gives back.
    void* runtime = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    std::string missing;
    // dlsym on a handle also searches the library's dependencies, hence definedIn. Without a
    // handle, all three names count as lacking.
    for (const char* factory : {"WMCreateSyncReader", "WMCreateWriter", "WMCreateProfileManager"}) {
        if (runtime && definedIn(dlsym(runtime, factory), path)) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(factory);
    }
    if (runtime) dlclose(runtime);
    if (missing.empty()) return "";
    return path + ", loaded as wmvcore.dll, is not the Windows Media runtime (it lacks " + missing + ")";
}

std::string ModuleLoader::runtimeLoadFailure() const {
    const size_t slash = path_.rfind('/');
    // A path without a slash means the current folder, as in load().
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
    const std::string beside = dir + "/libwmvcore.so";
    struct stat st {};
    if (stat(beside.c_str(), &st) != 0)
        return "there is no libwmvcore.so beside the module (in " + dir + ") nor on the loader's path";
    return beside + " is there but could not be loaded (damaged, cut short, or built for another system)";
}

void* ModuleLoader::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace xwmvapp
