#include "writer/asf_output_muxer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "writer/asf_data_packetiser.h"
#include "writer/asf_index_builder.h"

namespace {

constexpr int64_t kUnitsPerMs = 10000;  // 100-ns units
// The FILETIME of 1970-01-01: the files do not depend on when they were
// written, so that the same input gives the same bytes.
constexpr uint64_t kCreationTime = 116444736000000000ULL;

// The Stream Properties object's type-specific data: the picture's or the
// wave format's description, ending in the codec data.
std::vector<uint8_t> TypeSpecificData(const AsfStreamDescription& d, const std::vector<uint8_t>& codecData) {
    return d.video ? AsfHeaderWriter::VideoInfo(d, codecData)
                   : AsfHeaderWriter::WaveFormat(uint16_t(d.formatTag), d, d.bitRate / 8, codecData);
}
// The packet's header and the padding the runtime leaves after one audio
// block: a packet this much larger than the block holds exactly one.
constexpr uint32_t kAudioPacketOverhead = 31;
// With video, the runtime's packet sizes below and from 1 Mbit/s on.
constexpr uint32_t kLowRatePacket = 1444;
constexpr uint32_t kHighRatePacket = 8000;
constexpr uint32_t kHighRate = 1000000;
// Prerolls, ms: files with video, and lossless audio. Other audio gets 34
// codec frames' worth, as the runtime gives it.
constexpr uint32_t kVideoPreroll = 5000;
constexpr uint32_t kLosslessPreroll = 3000;
constexpr int kPrerollFrames = 34;
constexpr int kDefaultFrameSamples = 2048;
// WMA blocks of one codec frame go out several to a media object, as the
// runtime's blocks hold several frames (4459 bytes, 371 ms at 96 kbit/s):
// each packet's own 31 bytes then stay small next to its data. Objects are
// kept to about 0.45 s and 4 KB, since the last packet's padding
// weighs on short files at low rates as much as the packets' own bytes.
constexpr uint32_t kAudioObjectBytes = 4096;
constexpr uint32_t kAudioObjectMs = 450;

int BlocksPerObject(const AsfStreamDescription& d) {
    bool gathers = d.codec == AsfCodec::kWmaStandard || d.codec == AsfCodec::kWmaPro;
    if (!gathers || !d.blockAlign || !d.sampleRate) return 1;
    const uint64_t frame = uint64_t(d.frameSamples > 0 ? d.frameSamples : kDefaultFrameSamples);
    const uint64_t byTime = uint64_t(d.sampleRate) * kAudioObjectMs / 1000 / frame;
    return int(std::max<uint64_t>(1, std::min<uint64_t>(kAudioObjectBytes / d.blockAlign, byTime)));
}

int64_t RoundToMs(int64_t units) { return (units + kUnitsPerMs / 2) / kUnitsPerMs; }

AsfCodec CodecOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_WMAV2: return AsfCodec::kWmaStandard;
        case AV_CODEC_ID_WMAPRO: return AsfCodec::kWmaPro;
        case AV_CODEC_ID_WMALOSSLESS: return AsfCodec::kWmaLossless;
        case AV_CODEC_ID_WMV1: return AsfCodec::kWmv7;
        case AV_CODEC_ID_WMV2: return AsfCodec::kWmv8;
        case AV_CODEC_ID_WMV3: return AsfCodec::kWmv9;
        default: return AsfCodec::kOtherAudio;
    }
}

uint32_t AudioTag(const AVCodecContext& c) {
    if (c.codec_tag) return c.codec_tag;
    switch (c.codec_id) {
        case AV_CODEC_ID_WMAV1: return 0x0160;
        case AV_CODEC_ID_WMAV2: return 0x0161;
        case AV_CODEC_ID_WMAPRO: return 0x0162;
        case AV_CODEC_ID_WMALOSSLESS: return 0x0163;
        default: return 0;
    }
}

uint32_t VideoFourCc(const AVCodecContext& c) {
    if (c.codec_tag) return c.codec_tag;
    auto fourCc = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
               uint32_t(uint8_t(s[3])) << 24;
    };
    switch (c.codec_id) {
        case AV_CODEC_ID_WMV1: return fourCc("WMV1");
        case AV_CODEC_ID_WMV2: return fourCc("WMV2");
        case AV_CODEC_ID_WMV3: return fourCc("WMV3");
        default: return 0;
    }
}

// A file ID that follows from what the file holds, so that writing the same
// again gives the same bytes (FNV-1a over the stream descriptions and tags).
GUID FileId(const AsfHeaderContent& content) {
    uint64_t low = 0xcbf29ce484222325ULL, high = 0x84222325cbf29ce4ULL;
    auto mix = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            low = (low ^ p[i]) * 0x100000001b3ULL;
            high = (high ^ p[i] ^ uint8_t(low >> 56)) * 0x100000001b3ULL;
        }
    };
    for (const AsfStreamHeader& s : content.streams)
        mix(s.description.typeSpecific.data(), s.description.typeSpecific.size());
    for (const HeaderAttribute& a : content.attributes) {
        mix(reinterpret_cast<const uint8_t*>(a.name.data()), a.name.size() * 2);
        mix(a.value.data(), a.value.size());
    }
    GUID id{};
    id.Data1 = uint32_t(low);
    id.Data2 = uint16_t(low >> 32);
    id.Data3 = uint16_t(((low >> 48) & 0x0FFF) | 0x4000);  // a version-4 layout
    for (int i = 0; i < 8; ++i) id.Data4[i] = uint8_t(high >> (8 * i));
    id.Data4[0] = uint8_t((id.Data4[0] & 0x3F) | 0x80);
    return id;
}

}  // namespace

AsfOutputMuxer::AsfOutputMuxer(AsfOutputListener& target) : listener(target) {}

AsfOutputMuxer::~AsfOutputMuxer() {
    for (StreamState& s : states) {
        for (AVPacket* p : s.queued) av_packet_free(&p);
        av_packet_free(&s.gathering);
    }
}

HRESULT AsfOutputMuxer::AddStream(const AVCodecContext* encoder, int* index) {
    if (begun || !encoder || !index) return E_UNEXPECTED;
    if (states.size() >= 127) return NS_E_INVALID_OUTPUT_FORMAT;
    AsfStreamHeader stream;
    AsfStreamDescription& d = stream.description;
    // The profile's order gives the stream numbers, as it does in the runtime.
    d.number = int(states.size()) + 1;
    d.codec = CodecOf(encoder->codec_id);
    d.bitRate = uint32_t(std::max<int64_t>(encoder->bit_rate, 0));
    std::vector<uint8_t> codecData(encoder->extradata, encoder->extradata + std::max(encoder->extradata_size, 0));
    if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        d.video = true;
        if (d.codec == AsfCodec::kOtherAudio) d.codec = AsfCodec::kOtherVideo;
        d.formatTag = VideoFourCc(*encoder);
        d.width = encoder->width;
        d.height = encoder->height;
        // The encoders count in pictures: their time base is one picture.
        if (encoder->time_base.num > 0 && encoder->time_base.den > 0)
            d.frameDuration = uint64_t(int64_t(encoder->time_base.num) * 10000000 / encoder->time_base.den);
    } else if (encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
        d.formatTag = AudioTag(*encoder);
        d.sampleRate = uint32_t(std::max(encoder->sample_rate, 0));
        d.channels = encoder->ch_layout.nb_channels;
        d.bitsPerSample = encoder->bits_per_coded_sample ? encoder->bits_per_coded_sample : 16;
        d.blockAlign = uint32_t(std::max(encoder->block_align, 0));
        d.frameSamples = encoder->frame_size;
        d.variableRate = d.codec == AsfCodec::kWmaLossless;
    } else {
        return NS_E_INVALID_OUTPUT_FORMAT;
    }
    d.typeSpecific = TypeSpecificData(d, codecData);
    content.streams.push_back(std::move(stream));
    states.emplace_back();
    states.back().codecDataSize = codecData.size();
    *index = int(states.size()) - 1;
    return S_OK;
}

void AsfOutputMuxer::PlanFile() {
    for (size_t i = 0; i < states.size(); ++i)
        states[i].blocksPerObject = BlocksPerObject(content.streams[i].description);

    bool video = false, lossless = false;
    uint32_t largestBlock = 0, totalRate = 0, audioPreroll = 0;
    for (const AsfStreamHeader& s : content.streams) {
        const AsfStreamDescription& d = s.description;
        totalRate += d.bitRate;
        video = video || d.video;
        if (d.video) continue;
        lossless = lossless || d.codec == AsfCodec::kWmaLossless;
        largestBlock = std::max(largestBlock, d.blockAlign * uint32_t(BlocksPerObject(d)));
        if (d.sampleRate) {
            int frame = d.frameSamples > 0 ? d.frameSamples : kDefaultFrameSamples;
            uint64_t ms = (uint64_t(kPrerollFrames) * uint64_t(frame) * 1000 + d.sampleRate - 1) / d.sampleRate;
            audioPreroll = std::max(audioPreroll, uint32_t(ms));
        }
    }
    hasVideo = video;
    content.prerollMs = video ? kVideoPreroll : lossless ? kLosslessPreroll : std::max<uint32_t>(audioPreroll, 1);
    // Audio alone: one block and the packet's own bytes. With video, a size
    // that keeps the overhead small, and that still holds a whole block.
    uint32_t packet = video ? (totalRate < kHighRate ? kLowRatePacket : kHighRatePacket) : 0;
    if (largestBlock) packet = std::max(packet, largestBlock + kAudioPacketOverhead);
    if (!packet) packet = 3200;  // an audio stream that did not say its block
    content.packetSize = std::min<uint32_t>(packet, 0xFFFF);

    for (AsfStreamHeader& s : content.streams) {
        const AsfStreamDescription& d = s.description;
        s.dataBitrate = d.bitRate;
        s.bufferMs = content.prerollMs;
        s.maxObjectSize = d.video ? 0 : d.blockAlign * uint32_t(BlocksPerObject(d));
        s.bitrateWithOverhead = d.bitRate;
        if (d.video) {
            s.averageTimePerFrame = d.frameDuration;
        } else if (d.bitRate) {
            // Audio has no pictures: the duration of one block.
            s.averageTimePerFrame = uint64_t(d.blockAlign) * 8 * 10000000 / d.bitRate;
        }
    }
    std::vector<int> videoStreams, indexedAudio;
    for (const AsfStreamHeader& s : content.streams) {
        if (s.description.video)
            videoStreams.push_back(s.description.number);
        else if (s.description.variableRate)
            indexedAudio.push_back(s.description.number);
    }
    content.indexedStreams = indexedAudio;
    content.variableRate = !indexedAudio.empty();
    indexer = std::make_unique<AsfIndexBuilder>(videoStreams, indexedAudio);
    packetiser = std::make_unique<AsfDataPacketiser>(content.packetSize);
}

HRESULT AsfOutputMuxer::Begin(const std::vector<HeaderAttribute>& attributes) {
    if (begun || content.streams.empty()) return E_UNEXPECTED;
    content.attributes = attributes;
    PlanFile();
    content.fileId = FileId(content);
    content.creationTime = kCreationTime;
    std::vector<uint8_t> header = AsfHeaderWriter::Build(content);
    headerSize = header.size();
    begun = true;
    failure = listener.OnAsfHeader(header.data(), DWORD(header.size()));
    return failure;
}

AVRational AsfOutputMuxer::TimeBase(int) const { return AVRational{1, 10000000}; }

HRESULT AsfOutputMuxer::Write(AVPacket* packet) {
    if (!begun || finished || packet->stream_index < 0 || size_t(packet->stream_index) >= states.size()) {
        av_packet_unref(packet);
        return E_UNEXPECTED;
    }
    if (FAILED(failure)) {
        av_packet_unref(packet);
        return failure;
    }
    AVPacket* held = av_packet_alloc();
    if (!held) {
        av_packet_unref(packet);
        return E_OUTOFMEMORY;
    }
    av_packet_move_ref(held, packet);
    StreamState& state = states[size_t(held->stream_index)];
    if (state.blocksPerObject > 1) return Gather(state, held);
    state.queued.push_back(held);
    return Interleave(false);
}

HRESULT AsfOutputMuxer::Gather(StreamState& state, AVPacket* packet) {
    if (!state.gathering) {
        state.gathering = packet;
        state.gathered = 1;
    } else {
        AVPacket* object = state.gathering;
        const int at = object->size;
        const int64_t end = packet->pts + packet->duration;
        int grown = av_grow_packet(object, packet->size);
        if (grown >= 0 && packet->size > 0) std::memcpy(object->data + at, packet->data, size_t(packet->size));
        // One object from the first block's time to the last one's end.
        object->duration = end - object->pts;
        av_packet_free(&packet);
        if (grown < 0) return E_OUTOFMEMORY;
        ++state.gathered;
    }
    if (state.gathered < state.blocksPerObject) return S_OK;
    QueueGathered(state);
    return Interleave(false);
}

void AsfOutputMuxer::QueueGathered(StreamState& state) {
    if (!state.gathering) return;
    state.queued.push_back(state.gathering);
    state.gathering = nullptr;
    state.gathered = 0;
}

int64_t AsfOutputMuxer::SendTime(const AVPacket* packet) {
    // Only a stream whose packets come in another order than shown has
    // decode times before its presentation times.
    if (packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->dts < packet->pts) return packet->dts;
    return packet->pts;
}

HRESULT AsfOutputMuxer::Interleave(bool draining) {
    for (;;) {
        // The earliest packet at the head of a queue (the lower stream number
        // of equal times); without draining, only
        // once every stream has one, so that the order follows the times alone.
        size_t next = states.size();
        for (size_t i = 0; i < states.size(); ++i) {
            if (states[i].queued.empty()) {
                if (!draining) return S_OK;
                continue;
            }
            if (next == states.size() || SendTime(states[i].queued.front()) < SendTime(states[next].queued.front()))
                next = i;
        }
        if (next == states.size()) return S_OK;
        AVPacket* packet = states[next].queued.front();
        states[next].queued.pop_front();
        HRESULT hr = Place(next, packet);
        av_packet_free(&packet);
        if (FAILED(hr)) return hr;
    }
}

HRESULT AsfOutputMuxer::Place(size_t stream, AVPacket* packet) {
    StreamState& state = states[stream];
    const AsfStreamHeader& header = content.streams[stream];
    // An encoder's priming may start before 0: the preroll takes it, as far as it goes.
    const int64_t shown =
        std::max<int64_t>(packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts, -int64_t(content.prerollMs) * kUnitsPerMs);
    // Pictures that come in another order than shown (B pictures after the
    // reference shown after them) are stamped by when they are decoded:
    // the times then rise in the file, and readers (the runtime's, FFmpeg)
    // take them as decode times and show each picture at its own.
    const int64_t time = std::max<int64_t>(SendTime(packet), -int64_t(content.prerollMs) * kUnitsPerMs);
    const int64_t duration = std::max<int64_t>(packet->duration, 0);
    const bool video = header.description.video;
    const bool key = video && (packet->flags & AV_PKT_FLAG_KEY);

    // Video payloads say how long their picture lasts (ms).
    uint16_t pictureMs = uint16_t(std::min<int64_t>(RoundToMs(duration), 0xFFFF));
    const uint8_t extension[2] = {uint8_t(pictureMs), uint8_t(pictureMs >> 8)};

    AsfMediaObject object;
    object.stream = header.description.number;
    object.objectNumber = state.nextObject++;
    object.presentationMs = uint32_t(RoundToMs(time) + content.prerollMs);
    object.sendMs = uint32_t(std::max<int64_t>(RoundToMs(time), 0));
    object.endMs = uint32_t(std::max<int64_t>(RoundToMs(time + duration), 0));
    object.keyFrame = key;
    // Audio objects stay whole as the runtime keeps them, except among
    // video: there a packet that cannot take a whole block would otherwise
    // end in padding (up to 4 KB) before every block that comes.
    object.splittable = video || hasVideo;
    object.data = packet->data;
    object.size = size_t(std::max(packet->size, 0));
    if (video) {
        object.extension = extension;
        object.extensionSize = sizeof extension;
    }
    uint64_t first = 0, last = 0;
    packetiser->Add(object, &first, &last);
    if (key || (!video && indexer->Indexes(object.stream)))
        indexer->Add(object.stream, object.presentationMs, first, last);

    state.payloadBytes += object.size;
    state.maxObjectSize = std::max(state.maxObjectSize, uint32_t(object.size));
    state.end = std::max(state.end, shown + duration);
    if (video && !state.pictureDuration) state.pictureDuration = duration;
    return DeliverReadyPackets();
}

HRESULT AsfOutputMuxer::DeliverReadyPackets() {
    std::vector<uint8_t>& ready = packetiser->Ready();
    const size_t size = content.packetSize;
    for (size_t at = 0; SUCCEEDED(failure) && at + size <= ready.size(); at += size)
        failure = listener.OnAsfDataUnit(ready.data() + at, DWORD(size));
    ready.clear();
    return failure;
}

void AsfOutputMuxer::FinalContent(uint64_t indexSize) {
    int64_t contentEnd = 0;
    for (const StreamState& s : states) contentEnd = std::max(contentEnd, s.end);
    content.packetCount = packetiser->PacketCount();
    content.playDuration = uint64_t(contentEnd) + uint64_t(content.prerollMs) * kUnitsPerMs;
    content.sendDuration = uint64_t(packetiser->SendEndMs()) * kUnitsPerMs;
    content.fileSize = headerSize + content.packetCount * content.packetSize + indexSize;
    const std::vector<uint64_t>& written = packetiser->StreamBytes();
    for (size_t i = 0; i < content.streams.size(); ++i) {
        AsfStreamHeader& s = content.streams[i];
        const StreamState& state = states[i];
        const uint64_t packetBytes =
            size_t(s.description.number) < written.size() ? written[size_t(s.description.number)] : 0;
        if (contentEnd > 0) {
            // What the stream took of the packets, over the file's duration.
            s.bitrateWithOverhead =
                uint32_t(std::min<uint64_t>(packetBytes * 8 * 10000000 / uint64_t(contentEnd), 0xFFFFFFFF));
            // A variable rate is said as what was written.
            if (s.description.variableRate)
                s.dataBitrate =
                    uint32_t(std::min<uint64_t>(state.payloadBytes * 8 * 10000000 / uint64_t(contentEnd), 0xFFFFFFFF));
        }
        s.bitrateWithOverhead = std::max(s.bitrateWithOverhead, s.dataBitrate);
        if (s.description.video) {
            s.maxObjectSize = state.maxObjectSize;
            if (state.pictureDuration > 0) s.averageTimePerFrame = uint64_t(state.pictureDuration);
        }
    }
}

HRESULT AsfOutputMuxer::ReplaceCodecData(int index, const std::vector<uint8_t>& data) {
    if (!begun || finished || index < 0 || size_t(index) >= states.size()) return E_UNEXPECTED;
    if (states[size_t(index)].codecDataSize != data.size()) return E_INVALIDARG;
    AsfStreamDescription& d = content.streams[size_t(index)].description;
    d.typeSpecific = TypeSpecificData(d, data);
    return S_OK;
}

HRESULT AsfOutputMuxer::EndStreamAt(int index, int64_t end) {
    if (!begun || finished || index < 0 || size_t(index) >= states.size()) return E_UNEXPECTED;
    StreamState& state = states[size_t(index)];
    state.end = std::max(state.end, end);
    return S_OK;
}

HRESULT AsfOutputMuxer::Finish() {
    if (!begun || finished) return E_UNEXPECTED;
    finished = true;
    if (FAILED(failure)) return failure;
    for (StreamState& state : states) QueueGathered(state);
    HRESULT hr = Interleave(true);
    if (FAILED(hr)) return hr;
    packetiser->Flush();
    hr = DeliverReadyPackets();
    if (FAILED(hr)) return hr;

    // The index needs the play duration, which the packets already fix.
    FinalContent(0);
    std::vector<uint8_t> indexBytes = indexer->Build(content.fileId, content.playDuration, content.packetSize);
    FinalContent(indexBytes.size());
    std::vector<uint8_t> header = AsfHeaderWriter::Build(content);
    if (header.size() != headerSize) return NS_E_INVALID_DATA;
    if (!indexBytes.empty()) failure = listener.OnAsfDataUnit(indexBytes.data(), DWORD(indexBytes.size()));
    if (SUCCEEDED(failure)) failure = listener.OnAsfHeader(header.data(), DWORD(header.size()));
    return failure;
}
