// Shared set-up of the reader tests: the fake runtime loaded as the module's
// runtime, an input file for the host to open, and standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "custom_reader.h"
#include "fake_runtime.h"
#include "host_framework.h"
#include "suite_temp_dir.h"

// The running suite's temporary folder (its fixture is a SuiteTempDirTest).
std::string TestDirectory();
// Writes size bytes (a counting pattern) to a new file and answers its path.
std::string WriteFile(const std::string& name, size_t size);

// Opened through the host with the input format "xwmv" given explicitly.
struct HostOpen {
    host::AVFormatContext* ic = nullptr;
    int result = 0;
    std::string output;  // what the module printed on standard output
    HostOpen() = default;
    HostOpen(const HostOpen&) = delete;
    HostOpen& operator=(const HostOpen&) = delete;
    ~HostOpen();
    CCustomReader* Reader() const;
};
std::unique_ptr<HostOpen> OpenThroughHost(const std::string& path);

// A CCustomReader opened directly on a host byte stream, for the operations
// that no callback reaches (SetReadOptions) and for the reader's own state.
struct DirectReader {
    host::AVFormatContext* s = nullptr;
    std::unique_ptr<CCustomReader> reader;
    HRESULT openResult = E_FAIL;
    std::string output;
    DirectReader() = default;
    DirectReader(const DirectReader&) = delete;
    DirectReader& operator=(const DirectReader&) = delete;
    ~DirectReader();
};
std::unique_ptr<DirectReader> OpenDirect(const std::string& path);

// Resets the fake and points the module at it; checks afterwards that every
// fake object the module received was released.
class FakeRuntimeTest : public SuiteTempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string input;  // a small file named *.wmv
};

// A test-name part made of the text's letters and digits, others as '_'.
std::string NamePart(const char* text);

// The metadata of a format context as "key=value" lines in the order set.
std::string MetadataText(host::AVMetadata* m);
