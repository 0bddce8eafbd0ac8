// Packets: payloads carry FFmpeg's input padding, zeroed, so that a payload can
// be handed to today's decoders and parsers as it is.
#include <climits>
#include <cstring>

#include "framework_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace host {

namespace {

void destruct_payload(AVPacket* pkt) {
    ::av_freep(&pkt->data);
    pkt->size = 0;
}

}  // namespace

void av_init_packet(AVPacket* pkt) {
    if (!pkt) return;
    // data and size are the caller's, as in this generation's contract.
    pkt->pts = AV_NOPTS_VALUE;
    pkt->dts = AV_NOPTS_VALUE;
    pkt->stream_index = 0;
    pkt->flags = 0;
    pkt->duration = 0;
    pkt->destruct = nullptr;
    pkt->priv = nullptr;
    pkt->pos = -1;
}

int av_new_packet(AVPacket* pkt, int size) {
    if (!pkt) return internal::error_code(EINVAL);
    if (size < 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return internal::error_code(EINVAL);
    auto* data = static_cast<uint8_t*>(::av_malloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) return internal::error_code(ENOMEM);
    std::memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_init_packet(pkt);
    pkt->data = data;
    pkt->size = size;
    pkt->destruct = destruct_payload;
    return 0;
}

void av_free_packet(AVPacket* pkt) {
    if (!pkt) return;
    if (pkt->destruct) pkt->destruct(pkt);
    pkt->destruct = nullptr;
    pkt->data = nullptr;
    pkt->size = 0;
}

}  // namespace host
