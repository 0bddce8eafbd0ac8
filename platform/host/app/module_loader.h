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

    // The module beside the executable: <dir of xwmv>/../lib/libxwmv.so.
    static std::string defaultPath();

    // dlopen + plugin_open; throws AppError when the module cannot be used.
    void load(const std::string& path);
    // Calls the close callback once; the destructor does it too.
    void close();

    // Whether the module's runtime library ended up loaded in this process.
    bool runtimeLoaded() const;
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
