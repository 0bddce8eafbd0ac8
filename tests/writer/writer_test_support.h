// Shared set-up of the writer's tests: a fake runtime installed as the
// module's runtime, and an encoder with its profile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_runtime.h"
#include "host_framework.h"
#include "output_format.h"
#include "passthrough_codecs.h"
#include "wmv_encoder.h"

class FakeRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fake::Install(&runtime)) << "libfakewmvcore.so not found beside the tests"; }
    void TearDown() override { fake::Uninstall(); }

    // A new encoder with its profile made through the fake runtime.
    std::unique_ptr<CWMVEncoder> NewEncoder() {
        std::unique_ptr<CWMVEncoder> encoder(new CWMVEncoder());
        EXPECT_EQ(S_OK, encoder->CreateProfile());
        return encoder;
    }

    // One WMAudioV8 codec offering a 44.1 kHz stereo 16-bit format at 128 kbit/s.
    void OfferStereoAudio() {
        fake::CodecEntry codec;
        codec.passes[0].push_back(fake::AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16));
        runtime.catalogue.audio.push_back(codec);
    }

    fake::Runtime runtime;
};

// A host format context that frees itself.
struct FormatContext {
    host::AVFormatContext* s = host::av_alloc_format_context();
    FormatContext() = default;
    FormatContext(const FormatContext&) = delete;
    FormatContext& operator=(const FormatContext&) = delete;
    // An encoder left behind by a test that wrote no trailer goes with it.
    ~FormatContext() {
        if (s->priv_data && s->oformat == &g_xwmvOutputFormat) delete *static_cast<CWMVEncoder**>(s->priv_data);
        host::av_free_format_context(s);
    }
};
