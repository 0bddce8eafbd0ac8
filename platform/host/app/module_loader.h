// Loads the plug-in module, starts it with plugin_open and, at the end, calls
// the close callback it handed back.
#pragma once

#include <string>

#include "host_framework.h"

namespace xwmvapp {

class ModuleLoader {
public:
    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // The module that came with the executable: <dir of xwmv>/../lib/xwmv/libxwmv.so
    // where it is installed, <dir of xwmv>/../lib/libxwmv.so in the build tree.
    static std::string defaultPath();

    // dlopen + plugin_open; throws AppError when the module cannot be used.
    void load(const std::string& path);
    // Calls the close callback once; the destructor does it too.
    void close();

    // Whether the module's runtime library ended up loaded in this process.
    bool runtimeLoaded() const;
    // Where the loaded runtime library lies; empty when none is loaded.
    std::string runtimePath() const;
    // Empty when the library loaded as the runtime is the Windows Media
    // runtime: it exports the three factories every use of it starts from.
    // Otherwise what is wrong, in words for the user: none is loaded, or the
    // one loaded lacks some of them (another library in its place).
    std::string runtimeProblem() const;
    // Why no runtime is loaded, as far as the converter can tell without
    // loading one itself (a library cut short could end the process): none
    // beside the module, or one there that the module's loader refused.
    std::string runtimeLoadFailure() const;
    // The module's exported function of that name, or none.
    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    host::PluginRecord record_{};
    bool open_ = false;
    std::string path_;
};

}  // namespace xwmvapp
