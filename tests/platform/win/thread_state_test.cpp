#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win32.h"

namespace {

TEST(LastError, IsKeptPerThread) {
    SetLastError(1234);
    // Starts at a value other than the expected 0, so the 0 must have been read by the new thread.
    DWORD seenByOther = 0xFFFFFFFF;
    DWORD otherAfterSet = 0;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(42);
        otherAfterSet = GetLastError();
    });
    other.join();
    EXPECT_EQ(seenByOther, DWORD(0));
    EXPECT_EQ(otherAfterSet, DWORD(42));
    EXPECT_EQ(GetLastError(), DWORD(1234));
}

TEST(Interlocked, AnswersTheNewValueAndCountsEveryCallAcrossThreads) {
    LONG volatile count = 0;
    EXPECT_EQ(InterlockedIncrement(&count), 1);
    EXPECT_EQ(InterlockedIncrement(&count), 2);
    EXPECT_EQ(InterlockedDecrement(&count), 1);
    EXPECT_EQ(InterlockedDecrement(&count), 0);
    EXPECT_EQ(InterlockedDecrement(&count), -1);
    count = 0;

    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                InterlockedIncrement(&count);
                InterlockedIncrement(&count);
                // Each round adds two and takes one away, a net gain of one, so 8 threads of 20000
                // rounds must end at 160000. A single lost update would shift the total.
                InterlockedDecrement(&count);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count, kThreads * kRounds);
}

TEST(CoInitialize, FirstCallPerThreadIsOkNestedCallsAreFalse) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    HRESULT otherFirst = E_FAIL, otherSecond = E_FAIL;
    std::thread other([&] {
        otherFirst = CoInitialize(nullptr);
        otherSecond = CoInitialize(nullptr);
        CoUninitialize();
        CoUninitialize();
    });
    other.join();
    EXPECT_EQ(otherFirst, S_OK);
    EXPECT_EQ(otherSecond, S_FALSE);
    // Once every call is paired, the thread starts over.
    CoUninitialize();
    // The S_FALSE call counts as well: two initializations need two of these before S_OK can come
    // back.
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

}  // namespace
