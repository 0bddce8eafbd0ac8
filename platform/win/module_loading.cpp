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

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#define WIN32_LOCAL __attribute__((visibility("hidden")))

namespace {

// What the loader said about this thread's last failed LoadLibraryA, and the
// code that failure left.
thread_local std::string t_loadFailure;
thread_local DWORD t_loadFailureCode = ERROR_SUCCESS;

void NoteLoadFailure(DWORD code, const std::string& detail) {
    t_loadFailureCode = code;
    t_loadFailure = detail;
    SetLastError(code);
}

std::string LoaderError() {
    const char* text = dlerror();
    return text ? text : "";
}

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
    std::string firstError;  // of the copy beside the caller: the one meant to load
    if (name.find('/') == std::string::npos) {
        const std::string directory = CallingModuleDirectory();
        if (!directory.empty()) {
            const std::string beside = directory + name;
            if (isCut(beside)) {
                NoteLoadFailure(ERROR_BAD_EXE_FORMAT, beside + ": the file is cut short");
                return nullptr;
            }
            handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr && access(beside.c_str(), F_OK) == 0) firstError = LoaderError();
        }
    } else if (isCut(name)) {
        NoteLoadFailure(ERROR_BAD_EXE_FORMAT, name + ": the file is cut short");
        return nullptr;
    }
    if (handle == nullptr) handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const std::string lastError = LoaderError();
        NoteLoadFailure(ERROR_MOD_NOT_FOUND, firstError.empty() ? lastError : firstError);
    }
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

WIN32_LOCAL DWORD FormatMessageA(DWORD dwFlags, const void*, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                                 void*) {
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    switch (dwMessageId) {
        case ERROR_SUCCESS: text = "The operation completed successfully."; break;
        case ERROR_FILE_NOT_FOUND: text = "The system cannot find the file specified."; break;
        case ERROR_INVALID_HANDLE: text = "The handle is invalid."; break;
        case ERROR_NOT_ENOUGH_MEMORY:
            text = "Not enough memory resources are available to process this command.";
            break;
        case ERROR_INVALID_PARAMETER: text = "The parameter is incorrect."; break;
        case ERROR_MOD_NOT_FOUND: text = "The specified module could not be found."; break;
        case ERROR_PROC_NOT_FOUND: text = "The specified procedure could not be found."; break;
        case ERROR_BAD_EXE_FORMAT: text = "The module is not a valid shared object."; break;
        default: SetLastError(ERROR_MOD_NOT_FOUND); return 0;
    }
    if (dwMessageId == t_loadFailureCode && !t_loadFailure.empty()) text += " (" + t_loadFailure + ")";
    const size_t length = std::min<size_t>(text.size(), nSize - 1);
    std::memcpy(lpBuffer, text.data(), length);
    lpBuffer[length] = '\0';
    return static_cast<DWORD>(length);
}
