/*
 * Checks LoadLibraryA, GetProcAddress, FreeLibrary and FormatMessageA as they are provided on top
 * of the dynamic loader. Several builds of one small library answer different numbers from
 * xwmv_probe_value, so the number tells which directory a name was resolved to: 1 beside the test,
 * 2 in the library directory, 3 beside the separate loader module and 4 for the library found only
 * on the loader's path. The tests release what they load, because FreeLibrary's test needs the
 * probe to be out of memory when it starts.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "win32.h"

namespace {

typedef int (*ProbeFn)();

// Loads name and answers the probe value of the copy that was found, or -1.
int ProbeValue(const char* name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) return -1;
    auto probe = reinterpret_cast<ProbeFn>(GetProcAddress(module, "xwmv_probe_value"));
    // -2 tells a library without the function from one that was not found. The function has to be
    // called before the release, which may unmap its code.
    const int value = probe != nullptr ? probe() : -2;
    EXPECT_TRUE(FreeLibrary(module));
    return value;
}

TEST(LoadLibraryA, DllNameFindsTheCopyBesideTheCallingModuleFirst) {
    // A copy exists beside the test and one on the loader's path (build/lib).
    EXPECT_EQ(ProbeValue("xwmv_win_probe.dll"), 1);
    // The extension is matched in any letter case.
    EXPECT_EQ(ProbeValue("xwmv_win_probe.DLL"), 1);
}

TEST(LoadLibraryA, FallsBackToTheLoaderPath) { EXPECT_EQ(ProbeValue("xwmv_win_path_only.dll"), 4); }

TEST(LoadLibraryA, PathsAndOtherNamesAreTakenAsGiven) {
    // A name with a directory is not looked up beside the module: it gives copy 2 where the bare
    // name gives 1. The .dll ending is still turned into the lib….so form.
    EXPECT_EQ(ProbeValue(XWMV_LIB_DIR "/xwmv_win_probe.dll"), 2);
    EXPECT_EQ(ProbeValue(XWMV_LIB_DIR "/libxwmv_win_probe.so"), 2);
    EXPECT_EQ(ProbeValue("libxwmv_win_probe.so"), 1);
}

TEST(LoadLibraryA, LooksBesideTheModuleThatCallsNotBesideTheProgram) {
    // This module calls LoadLibraryA from its own directory, where copy 3 lies. RTLD_LOCAL keeps
    // its symbols from serving other libraries.
    void* loader = dlopen(WIN_LOADER_DIR "/libxwmv_win_loader.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loader, nullptr) << dlerror();
    auto loaderProbe = reinterpret_cast<int (*)(const char*)>(dlsym(loader, "xwmv_loader_probe"));
    ASSERT_NE(loaderProbe, nullptr);
    EXPECT_EQ(loaderProbe("xwmv_win_probe.dll"), 3);
    dlclose(loader);
}

TEST(LoadLibraryA, MissingLibraryFailsWithModNotFound) {
    // The empty name is treated as a library that does not exist. Only a null name, below, is an
    // invalid parameter.
    const char* names[] = {"xwmv_no_such_library.dll", "libxwmv_no_such_library.so", "/nonexistent/dir/x.dll", ""};
    for (const char* name : names) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND)) << name;
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

std::string SystemMessage(DWORD code) {
    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    // The length does not count the terminator. A length of 0, meaning no message, becomes an
    // empty string.
    return length == 0 ? std::string() : std::string(text, length);
}

TEST(FormatMessageA, ALoadFailureIsWordedWithWhatTheLoaderSaid) {
    // This failure has to come directly before the message is asked for, since the expected text
    // includes the loader's words about it. They name the translated file, not the .dll that was
    // passed.
    ASSERT_EQ(LoadLibraryA("xwmv_no_such_library.dll"), nullptr);
    EXPECT_EQ(SystemMessage(GetLastError()),
              "The specified module could not be found. (libxwmv_no_such_library.so: cannot open shared object file: "
              "No such file or directory)");
    // Other codes have their own words, without the loader's.
    EXPECT_EQ(SystemMessage(ERROR_PROC_NOT_FOUND), "The specified procedure could not be found.");
    EXPECT_EQ(SystemMessage(0xDEADu), "");
    char small[8];
    // A short buffer cuts the message and does not fail: 8 bytes hold 7 characters and the
    // terminator.
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PROC_NOT_FOUND, 0, small, sizeof small, nullptr), 7u);
    EXPECT_STREQ(small, "The spe");
    // Without the system flag there is no source to take a message from, so the result is 0.
    EXPECT_EQ(FormatMessageA(0, nullptr, ERROR_PROC_NOT_FOUND, 0, small, sizeof small, nullptr), 0u);
}

TEST(GetProcAddress, MissingNameFailsWithProcNotFound) {
    HMODULE module = LoadLibraryA("xwmv_win_probe.dll");
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "xwmv_no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    SetLastError(0);
    // A null name gives the same error as an unknown one.
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(FreeLibrary, UnloadsAndRefusesNoHandle) {
    const std::string path = XWMV_BIN_DIR "/libxwmv_win_probe.so";
    // RTLD_NOLOAD gives a handle only if the library is already in memory. The test starts by
    // making sure that no earlier one left it loaded; otherwise the last check could not show that
    // FreeLibrary unloads.
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    HMODULE module = LoadLibraryA("xwmv_win_probe.dll");
    ASSERT_NE(module, nullptr);
    void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    // The successful probe took a reference of its own. If it were kept, FreeLibrary would not be
    // the last release and the library would stay.
    if (again != nullptr) dlclose(again);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
