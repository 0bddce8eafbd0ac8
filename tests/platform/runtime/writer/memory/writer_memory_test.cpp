// The writer streams the file out as it goes: a long input needs no more
// memory than a short one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media_runtime.h"
#include "recording_sink.h"
#include "runtime_factories.h"
#include "common/thread_budget.h"
#include "writer_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define XWMV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XWMV_UNDER_ASAN 1
#endif
#endif

namespace {

// Writes seconds of 640x480 video and stereo audio to a sink that keeps no
// bytes, in a child process; answers the child's peak resident size in KiB.
long PeakKilobytesForWriting(double seconds) {
    pid_t child = fork();
    if (child == 0) {
        // The writer holds up to workers + 1 segments of pictures; with as many
        // workers as this machine has cores, a 10 s input would never fill that
        // window while a 60 s one would. Two workers fill it in both.
        SetRuntimeThreadBudget(2);
        std::vector<StreamSetup> streams = {Wmv(WMMEDIASUBTYPE_WMV2, 2000000, 640, 480), Wma8(44100, 2, 128000)};
        IWMWriter* writer = nullptr;
        IWMWriterAdvanced* advanced = nullptr;
        if (FAILED(CreateWriter(&writer)) ||
            FAILED(writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced))))
            _exit(2);
        IWMWriterSink* own = nullptr;
        advanced->GetSink(0, &own);
        advanced->RemoveSink(own);
        own->Release();
        RecordingSink sink(true, false);
        advanced->AddSink(&sink);
        IWMProfile* profile = MakeProfile(streams);
        IWMMediaProps* input = MakeYv12Input(640, 480);
        bool ok = SUCCEEDED(writer->SetProfile(profile)) && SUCCEEDED(writer->SetInputProps(0, input)) &&
                  SUCCEEDED(writer->BeginWriting()) && SUCCEEDED(WriteGeneratedMedia(writer, streams, seconds)) &&
                  SUCCEEDED(writer->EndWriting());
        // The output must really have been produced: at least the audio's 16 kB/s.
        ok = ok && sink.dataBytes > uint64_t(seconds * 16000);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

TEST(WriterMemoryTest, SixtySecondsNeedNoMoreMemoryThanTen) {
#ifdef XWMV_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peak sizes mean nothing here";
#endif
    long ten = PeakKilobytesForWriting(10.0);
    long sixty = PeakKilobytesForWriting(60.0);
    ASSERT_GT(ten, 0) << "the 10 s write failed";
    ASSERT_GT(sixty, 0) << "the 60 s write failed";
    EXPECT_LE(double(sixty), double(ten) * 1.10) << "10 s: " << ten << " KiB, 60 s: " << sixty << " KiB";
}

}  // namespace
