// Module loading on the dynamic loader. A Windows name "X.dll" stands for the
// shared object "libX.so". A plain file name is looked up first in the
// directory of the module that asks (this static library is linked into that
// module, so the address of a function here tells which module it is), then on
// the loader's own path, much like Windows searches the application's
// directory first.
#include "win32.h"

#include "elf_image_check.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <string>

#define WIN32_LOCAL __attribute__((visibility("hidden")))

namespace {

// "X.dll" (any letter case in the extension) becomes "libX.so"; a directory
// part in front is kept. Other names stay as given.
std::string SharedObjectName(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string file = name.substr(fileStart);
    if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".dll") == 0)
        return name.substr(0, fileStart) + "lib" + file.substr(0, file.size() - 4) + ".so";
    return name;
}

// The directory (with a trailing '/') of the module this code is linked into,
// or an empty text when it cannot be told.
std::string CallingModuleDirectory() {
    Dl_info info{};
    link_map* map = nullptr;
    std::string path;
    if (dladdr1(reinterpret_cast<void*>(&CallingModuleDirectory), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        path = map->l_name;
    } else {
        // The main program has an empty name in the loader's list.
        char buffer[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) path.assign(buffer, size_t(n));
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

}  // namespace

WIN32_LOCAL HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpLibFileName[0] == '\0') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::string name = SharedObjectName(lpLibFileName);
    // A file cut short would load and then fault at its first use: it is
    // refused here, where a failure can still be answered.
    auto isCut = [](const std::string& path) {
        return access(path.c_str(), F_OK) == 0 && !ElfImageIsComplete(path, nullptr);
    };
    void* handle = nullptr;
    if (name.find('/') == std::string::npos) {
        const std::string directory = CallingModuleDirectory();
        if (!directory.empty()) {
            const std::string beside = directory + name;
            if (isCut(beside)) {
                SetLastError(ERROR_BAD_EXE_FORMAT);
                return nullptr;
            }
            handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    } else if (isCut(name)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    if (handle == nullptr) handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return handle;
}

WIN32_LOCAL FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Names only: a value below 0x10000 would be an ordinal, which shared
    // objects do not have.
    if (lpProcName == nullptr || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(hModule, lpProcName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

WIN32_LOCAL BOOL FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == nullptr || dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
