// A codec context opened through the host, as the host's pipeline opens one,
// and closed and freed with the test.
#pragma once

#include "host_framework.h"

class OpenedCodec {
public:
    // configure fills the context's fields before the codec is opened on it.
    template <class Configure>
    OpenedCodec(host::AVCodec* codec, Configure configure) : context_(host::avcodec_alloc_context()) {
        configure(context_);
        result_ = host::avcodec_open(context_, codec);
    }
    ~OpenedCodec() {
        if (result_ == 0) host::avcodec_close(context_);
        host::av_free(context_);
    }
    OpenedCodec(const OpenedCodec&) = delete;
    OpenedCodec& operator=(const OpenedCodec&) = delete;

    int result() const { return result_; }
    host::AVCodecContext* operator->() const { return context_; }
    host::AVCodecContext* get() const { return context_; }

private:
    host::AVCodecContext* context_;
    int result_;
};
