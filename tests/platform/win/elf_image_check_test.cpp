// The check that keeps a shared object cut short from being mapped: it would
// load, then end the process with SIGBUS at its first touch of a missing page.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "elf_image_check.h"
#include "temp_dir.h"
#include "win32.h"

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// caller opens it. An existing file is replaced, which lets the cases below reuse one name.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const std::string kLibrary = std::string(XWMV_LIB_DIR) + "/libxwmv_win_path_only.so";

TEST(ElfImageCheck, AWholeLibraryPassesAndEveryCutOneFails) {
    const std::string whole = ReadAll(kLibrary);
    // Makes sure the library was found and is long enough for the cases that keep 64, 20 or 4
    // bytes to be real cuts.
    ASSERT_GT(whole.size(), 1000u);
    TempDir t;
    struct Case {
        const char* what;
        // How many bytes from the start of the library are written to the test file.
        size_t keep;
        bool complete;
    } cases[] = {
        {"whole", whole.size(), true},
        {"one byte short (the section table ends the file)", whole.size() - 1, false},
        {"half", whole.size() / 2, false},
        {"only the ELF header", 64, false},
        {"inside the ELF header", 20, false},
        {"four bytes of magic", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = t.file("lib.so");
        WriteAll(path, whole.substr(0, c.keep));
        std::string why;
        EXPECT_EQ(ElfImageIsComplete(path, &why), c.complete) << why;
        if (!c.complete) {
            // A reason is demanded of every cut, even when only the magic is left.
            EXPECT_NE(why.find("cut short"), std::string::npos) << why;
        }
    }
}

TEST(ElfImageCheck, FilesThatAreNotElfAreLeftToTheLoader) {
    TempDir t;
    WriteAll(t.file("text.so"), "not a library at all, just some text of some length");
    WriteAll(t.file("empty.so"), "");
    // Files without the ELF magic count as complete, so that the loader can refuse them in its own
    // words. A null reason pointer is accepted here.
    EXPECT_TRUE(ElfImageIsComplete(t.file("text.so"), nullptr));
    EXPECT_TRUE(ElfImageIsComplete(t.file("empty.so"), nullptr));
    std::string why;
    // A file that cannot be read is different: it fails and gives a reason.
    EXPECT_FALSE(ElfImageIsComplete(t.file("missing.so"), &why));
    EXPECT_FALSE(why.empty());
}

TEST(ElfImageCheck, LoadLibraryRefusesACutLibraryWithABadFormat) {
    TempDir t;
    const std::string whole = ReadAll(kLibrary);
    WriteAll(t.file("libcut.so"), whole.substr(0, whole.size() / 2));
    SetLastError(0);
    // The name cut.dll leads to libcut.so in the same directory. The error must be the bad format,
    // not a module that was not found.
    EXPECT_EQ(LoadLibraryA(t.file("cut.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    // The whole copy under the same kind of name still loads.
    WriteAll(t.file("libwhole.so"), whole);
    // Shows that the refusal above came from the missing half and not from the directory or the
    // form of the name.
    HMODULE module = LoadLibraryA(t.file("whole.dll").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
