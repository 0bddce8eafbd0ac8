/*
 * Ties the reader tests to a fake runtime and gives them two ways to open a file. A global
 * environment loads the fake before the first test and unloads it after the last, while the
 * fixture resets its shared state before each test and checks afterwards that no object is left.
 * Files are opened either through the host's input format or directly on a reader object; both
 * ways keep the printed output and close everything when their holder is destroyed.
 */
#include "reader_fixture.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "input_format.h"
#include "runtime_library.h"

namespace {

// The fake stays loaded for the whole run, as the real runtime would.
class FakeRuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        library = new CRuntimeLibrary;
        ASSERT_TRUE(library->Load("fakewmvreader.dll"));
        ASSERT_EQ(reinterpret_cast<void*>(library->GetSymbol("WMCreateSyncReader")),
                  reinterpret_cast<void*>(&WMCreateSyncReader))
            << "the module must reach the very fake the tests configure";
        g_runtimeLibrary = library;
    }
    void TearDown() override {
        // Cleared before the delete, so the module is never left with a pointer to a library that
        // is gone.
        g_runtimeLibrary = nullptr;
        delete library;
    }
    static CRuntimeLibrary* library;
};
CRuntimeLibrary* FakeRuntimeEnvironment::library = nullptr;

// Runs during static initialisation, so the environment is registered before the tests start;
// gtest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FakeRuntimeEnvironment);

}  // namespace

std::string TestDirectory() { return SuiteTempDirTest::suiteDir().path(); }

std::string WriteFile(const std::string& name, size_t size) {
    std::string path = TestDirectory() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Byte i holds i modulo 256, so a test can tell from a byte where it was read; offset 900
    // holds 132.
    for (size_t i = 0; i < size; ++i) out.put(char(i & 0xFF));
    return path;
}

HostOpen::~HostOpen() {
    if (ic) host::av_close_input_file(ic);
}

CCustomReader* HostOpen::Reader() const {
    // The private data holds a pointer to the reader. Answers null if the open failed or left no
    // private data.
    return ic && ic->priv_data ? *static_cast<CCustomReader**>(ic->priv_data) : nullptr;
}

std::unique_ptr<HostOpen> OpenThroughHost(const std::string& path) {
    auto open = std::make_unique<HostOpen>();
    testing::internal::CaptureStdout();
    // Names the format outright, so no probing takes place. A failed open still gives a holder,
    // with the result and the messages to check.
    open->result = host::av_open_input_file(&open->ic, path.c_str(), &g_xwmvInputFormat, 0, nullptr);
    open->output = testing::internal::GetCapturedStdout();
    return open;
}

DirectReader::~DirectReader() {
    // The reader goes first: its stream must not outlive the host's byte stream.
    reader.reset();
    if (s) {
        host::url_fclose(&s->pb);
        host::av_free_format_context(s);
    }
}

std::unique_ptr<DirectReader> OpenDirect(const std::string& path) {
    auto direct = std::make_unique<DirectReader>();
    direct->s = host::av_alloc_format_context();
    if (!direct->s || host::url_fopen(&direct->s->pb, path.c_str(), host::URL_RDONLY) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        // The failure is already recorded; the caller gets a holder without a reader.
        return direct;
    }
    direct->reader = std::make_unique<CCustomReader>();
    testing::internal::CaptureStdout();
    direct->openResult = direct->reader->Open(&direct->s->pb, direct->s, nullptr);
    direct->output = testing::internal::GetCapturedStdout();
    return direct;
}

void FakeRuntimeTest::SetUp() {
    fake::g_reader.Reset();
    // Zeroed for each test, so that a leak fails the test that caused it and not those after it.
    fake::g_reader.liveObjects = 0;
    input = WriteFile("input.wmv", 1000);
}

void FakeRuntimeTest::TearDown() {
    // Every test closes what it opened before this point (objects go out of scope).
    EXPECT_EQ(fake::g_reader.liveObjects, 0) << "fake runtime objects left unreleased";
}

// Makes a parameter usable in a test name, where gtest allows neither empty text nor punctuation;
// null and empty text stay distinct.
std::string NamePart(const char* text) {
    if (!text) return "none";
    if (!*text) return "empty";
    std::string name = text;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::string MetadataText(host::AVMetadata* m) {
    std::string text;
    const host::AVMetadataTag* tag = nullptr;
    // An empty key with the suffix ignored matches every tag, and passing the last tag back
    // continues after it, so the lines come in stored order.
    while ((tag = host::av_metadata_get(m, "", tag, host::AV_METADATA_IGNORE_SUFFIX)) != nullptr)
        text += std::string(tag->key) + "=" + tag->value + "\n";
    return text;
}
