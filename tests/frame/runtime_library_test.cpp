/*
 * Checks that a CRuntimeLibrary loads, replaces and unloads a shared library, and that
 * IsRuntimeLoaded and GetRuntimeSymbol answer through the holder g_runtimeLibrary points to. Tests
 * that need an installed holder assign that global themselves, after Load. Whether the library is
 * really gone is asked of the dynamic linker through IsMapped, since a destroyed holder can no
 * longer tell.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "runtime_library.h"

namespace {

// Load is given the .dll name, yet the file it maps is the one named below; dlopen, used directly,
// needs that real path.
const char kFakeRuntime[] = FRAME_FAKE_RUNTIME_DIR "/wmvcore.dll";
const char kFakeRuntimeFile[] = FRAME_FAKE_RUNTIME_DIR "/libwmvcore.so";
const char* const kEntryPoints[] = {"WMCreateSyncReader", "WMCreateWriter", "WMCreateProfileManager"};

bool IsMapped(const char* path) {
    // RTLD_NOLOAD gives a handle only for a library already mapped, but that handle counts as a
    // reference: without the dlclose the check itself would keep the library in the process.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Each test starts and ends with no holder installed.
class RuntimeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_runtimeLibrary, nullptr); }
    // Installed holders are locals of the test bodies and already destroyed here, so the pointer
    // is only cleared.
    void TearDown() override { g_runtimeLibrary = nullptr; }
};

TEST_F(RuntimeLibraryTest, NothingIsFoundWithoutAHolder) {
    EXPECT_EQ(IsRuntimeLoaded(), 0);
    for (const char* name : kEntryPoints) EXPECT_EQ(GetRuntimeSymbol(name), nullptr) << name;
}

TEST_F(RuntimeLibraryTest, HolderWithTheRuntimeFindsItsEntryPoints) {
    CRuntimeLibrary holder;
    EXPECT_EQ(holder.GetHandle(), nullptr);
    ASSERT_TRUE(holder.Load(kFakeRuntime));
    EXPECT_NE(holder.GetHandle(), nullptr);
    g_runtimeLibrary = &holder;
    EXPECT_EQ(IsRuntimeLoaded(), 1);
    for (const char* name : kEntryPoints) {
        EXPECT_NE(GetRuntimeSymbol(name), nullptr) << name;
        EXPECT_EQ(GetRuntimeSymbol(name), holder.GetSymbol(name)) << name;
    }
    EXPECT_EQ(GetRuntimeSymbol("WMCreateNothing"), nullptr);
}

TEST_F(RuntimeLibraryTest, HolderWithoutTheRuntimeFindsNothing) {
    CRuntimeLibrary holder;
    EXPECT_FALSE(holder.Load(FRAME_FAKE_RUNTIME_DIR "/no_such_runtime.dll"));
    EXPECT_EQ(holder.GetHandle(), nullptr);
    g_runtimeLibrary = &holder;
    EXPECT_EQ(IsRuntimeLoaded(), 0);
    for (const char* name : kEntryPoints) EXPECT_EQ(GetRuntimeSymbol(name), nullptr) << name;
}

TEST_F(RuntimeLibraryTest, DestroyingTheHolderUnloadsTheLibrary) {
    ASSERT_FALSE(IsMapped(kFakeRuntimeFile));
    {
        CRuntimeLibrary holder;
        ASSERT_TRUE(holder.Load(kFakeRuntime));
        EXPECT_TRUE(IsMapped(kFakeRuntimeFile));
    }
    EXPECT_FALSE(IsMapped(kFakeRuntimeFile));
}

TEST_F(RuntimeLibraryTest, LoadingAgainReleasesWhatWasHeld) {
    auto* holder = new CRuntimeLibrary();
    ASSERT_TRUE(holder->Load(kFakeRuntime));
    // A failed second load leaves nothing held and the first library unloaded.
    EXPECT_FALSE(holder->Load(FRAME_FAKE_RUNTIME_DIR "/no_such_runtime.dll"));
    EXPECT_EQ(holder->GetHandle(), nullptr);
    EXPECT_FALSE(IsMapped(kFakeRuntimeFile));
    // Loading the same library twice keeps exactly one reference of its own.
    ASSERT_TRUE(holder->Load(kFakeRuntime));
    ASSERT_TRUE(holder->Load(kFakeRuntime));
    EXPECT_TRUE(IsMapped(kFakeRuntimeFile));
    // Were a second reference held, this delete would drop one of two and leave the library
    // mapped.
    delete holder;
    EXPECT_FALSE(IsMapped(kFakeRuntimeFile));
}

}  // namespace
