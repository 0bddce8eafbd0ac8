// plugin_open and plugin_close in this process. The program's only library
// path holds the host library alone, so the runtime cannot be loaded here; the
// runtime-present case runs in plugin_log_test.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "input_format.h"
#include "output_format.h"
#include "passthrough_codecs.h"
#include "plugin.h"
#include "runtime_library.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kEntryPoints[] = {"WMCreateSyncReader", "WMCreateWriter", "WMCreateProfileManager"};

void ExpectNoRuntime() {
    EXPECT_EQ(IsRuntimeLoaded(), 0);
    for (const char* name : kEntryPoints) EXPECT_EQ(GetRuntimeSymbol(name), nullptr) << name;
}

// Runs each test in a directory of its own, so that the log of the failed load
// lands there and not in the build tree.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        void* runtime = dlopen("libwmvcore.so", RTLD_NOW | RTLD_LOCAL);
        if (runtime != nullptr) {
            dlclose(runtime);
            GTEST_SKIP() << "a libwmvcore.so is on this program's library path (LD_LIBRARY_PATH?)";
        }
        previous_ = fs::current_path();
        temp_ = std::make_unique<TempDir>("xwmv_frame_open");
        dir_ = temp_->path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        fs::current_path(previous_);
        temp_.reset();
    }

    std::unique_ptr<TempDir> temp_;
    fs::path previous_, dir_;
};

TEST_F(PluginTest, NoRuntimeIsReachableBeforeOpen) {
    EXPECT_EQ(g_runtimeLibrary, nullptr);
    ExpectNoRuntime();
}

TEST_F(PluginTest, OpenFillsTheRecordEvenWhenTheRuntimeIsMissing) {
    host::PluginRecord record{nullptr, nullptr, 77};
    EXPECT_EQ(plugin_open(&record), 0);
    EXPECT_EQ(record.closeCallback, &plugin_close);
    EXPECT_NE(record.handle, nullptr);
    EXPECT_EQ(record.handle, static_cast<void*>(g_runtimeLibrary));
    EXPECT_EQ(record.hostVersion, 77);
    ExpectNoRuntime();
    EXPECT_TRUE(fs::exists("velk.log"));

    EXPECT_EQ(record.closeCallback(&record), 0);
    EXPECT_EQ(g_runtimeLibrary, nullptr);
    ExpectNoRuntime();
}

TEST_F(PluginTest, RegistersTheNineCodecsInOrder) {
    host::PluginRecord record{nullptr, nullptr, 0};
    ASSERT_EQ(plugin_open(&record), 0);

    std::vector<host::AVCodec*> ours;
    for (host::AVCodec* c = host::av_codec_next(nullptr); c != nullptr; c = host::av_codec_next(c))
        if ((c->id & 0xFFFF0000u) == 0xD74D0000u) ours.push_back(c);

    const struct {
        host::AVCodec* record;
        const char* name;
        host::CodecType type;
        host::CodecID id;
        bool encoder;
    } expected[] = {
        {&g_wmv3xEncoder, "wmv3x", host::CODEC_TYPE_VIDEO, 0xD74D5633, true},
        {&g_wmv2xEncoder, "wmv2x", host::CODEC_TYPE_VIDEO, 0xD74D5632, true},
        {&g_wmv1xEncoder, "wmv1x", host::CODEC_TYPE_VIDEO, 0xD74D5631, true},
        {&g_wma9xEncoder, "wma9x", host::CODEC_TYPE_AUDIO, 0xD74D4139, true},
        {&g_wma8xEncoder, "wma8x", host::CODEC_TYPE_AUDIO, 0xD74D4138, true},
        {&g_wma7xEncoder, "wma7x", host::CODEC_TYPE_AUDIO, 0xD74D4137, true},
        {&g_wmalslEncoder, "wmalsl", host::CODEC_TYPE_AUDIO, 0xD74D414C, true},
        {&g_wmv3xDecoder, "wmv3x", host::CODEC_TYPE_VIDEO, 0xD74D5633, false},
        {&g_wma9Decoder, "wma9", host::CODEC_TYPE_AUDIO, 0xD74D4139, false},
    };
    ASSERT_EQ(ours.size(), std::size(expected));
    for (size_t i = 0; i < ours.size(); ++i) {
        const auto& e = expected[i];
        const host::AVCodec* c = ours[i];
        SCOPED_TRACE(std::string("codec ") + std::to_string(i + 1) + " " + e.name);
        EXPECT_EQ(c, e.record);
        EXPECT_STREQ(c->name, e.name);
        EXPECT_EQ(c->type, e.type);
        EXPECT_EQ(c->id, e.id);
        // Encoders and decoders that share an id are told apart by role alone.
        EXPECT_EQ(c->encode != nullptr, e.encoder);
        EXPECT_EQ(c->decode != nullptr, !e.encoder);
        EXPECT_NE(c->init, nullptr);
        EXPECT_NE(c->close, nullptr);
        EXPECT_EQ(c->capabilities, 0);
        EXPECT_EQ(c->flush, nullptr);
        EXPECT_EQ(c->supported_framerates, nullptr);
        EXPECT_EQ(c->pix_fmts, nullptr);
    }
    // The host finds each role by the shared ids.
    EXPECT_EQ(host::avcodec_find_encoder(CODEC_ID_WMV3X), &g_wmv3xEncoder);
    EXPECT_EQ(host::avcodec_find_decoder(CODEC_ID_WMV3X), &g_wmv3xDecoder);
    EXPECT_EQ(host::avcodec_find_encoder(CODEC_ID_WMA9X), &g_wma9xEncoder);
    EXPECT_EQ(host::avcodec_find_decoder(CODEC_ID_WMA9X), &g_wma9Decoder);
    EXPECT_EQ(host::avcodec_find_decoder_by_name("wma9"), &g_wma9Decoder);

    // Private data: none for the audio encoders, a byte nobody uses for the
    // audio decoder, room for a picture for the video codecs.
    for (host::AVCodec* c : {&g_wma9xEncoder, &g_wma8xEncoder, &g_wma7xEncoder, &g_wmalslEncoder})
        EXPECT_EQ(c->priv_data_size, 0) << c->name;
    EXPECT_EQ(g_wma9Decoder.priv_data_size, 1);
    for (host::AVCodec* c : {&g_wmv3xEncoder, &g_wmv2xEncoder, &g_wmv1xEncoder, &g_wmv3xDecoder})
        EXPECT_GE(c->priv_data_size, int(sizeof(host::AVPicture))) << c->name;
    EXPECT_EQ(plugin_close(&record), 0);
}

TEST_F(PluginTest, RegistersBothFormatsAndTheNoneProtocol) {
    host::PluginRecord record{nullptr, nullptr, 0};
    ASSERT_EQ(plugin_open(&record), 0);
    EXPECT_EQ(host::av_find_input_format("xwmv"), &g_xwmvInputFormat);
    EXPECT_EQ(host::guess_format("xwmv", nullptr, nullptr), &g_xwmvOutputFormat);

    host::URLProtocol* none = nullptr;
    for (host::URLProtocol* p = host::av_protocol_next(nullptr); p != nullptr; p = host::av_protocol_next(p))
        if (std::strcmp(p->name, "NONE") == 0) none = p;
    ASSERT_EQ(none, &g_noneProtocol);

    // Through the host, as a format would use it.
    host::URLContext* context = nullptr;
    ASSERT_EQ(host::url_open(&context, "NONE:any/name.wmv", host::URL_RDWR), 0);
    ASSERT_NE(context, nullptr);
    unsigned char buffer[16] = {1, 2, 3};
    EXPECT_EQ(host::url_read(context, buffer, sizeof buffer), -1);
    EXPECT_EQ(host::url_write(context, buffer, sizeof buffer), 0);
    EXPECT_EQ(host::url_seek(context, 100, SEEK_SET), int64_t(-1));
    EXPECT_EQ(host::url_close(context), 0);
    // Directly: none of the operations looks at its arguments.
    EXPECT_EQ(none->url_open(nullptr, nullptr, 0), 0);
    EXPECT_EQ(none->url_read(nullptr, nullptr, 0), -1);
    EXPECT_EQ(none->url_write(nullptr, nullptr, 1 << 20), 0);
    EXPECT_EQ(none->url_seek(nullptr, 0, host::AVSEEK_SIZE), int64_t(-1));
    EXPECT_EQ(none->url_close(nullptr), 0);
    EXPECT_EQ(plugin_close(&record), 0);
}

TEST_F(PluginTest, CloseWithoutAHolderClearsTheGlobal) {
    CRuntimeLibrary other;
    g_runtimeLibrary = &other;
    host::PluginRecord record{nullptr, nullptr, 0};
    EXPECT_EQ(plugin_close(&record), 0);
    EXPECT_EQ(g_runtimeLibrary, nullptr);
    ExpectNoRuntime();
}

TEST_F(PluginTest, CloseDestroysOnlyTheRecordsHolder) {
    // The record's holder has a library loaded; a second holder, as the
    // catalogue listing installs, is current.
    auto* own = new CRuntimeLibrary();
    ASSERT_TRUE(own->Load(FRAME_FAKE_RUNTIME_DIR "/wmvcore.dll"));
    CRuntimeLibrary second;
    ASSERT_TRUE(second.Load("libm.so.6"));
    host::PluginRecord record{nullptr, own, 0};
    g_runtimeLibrary = &second;

    EXPECT_EQ(plugin_close(&record), 0);
    EXPECT_EQ(g_runtimeLibrary, nullptr);
    void* still = dlopen(FRAME_FAKE_RUNTIME_DIR "/libwmvcore.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the record's holder did not unload its library";
    if (still != nullptr) dlclose(still);
    // The current holder is left alone.
    EXPECT_NE(second.GetSymbol("cos"), nullptr);
    // Closing the same record again finds nothing left to destroy.
    EXPECT_EQ(plugin_close(&record), 0);
}

}  // namespace
