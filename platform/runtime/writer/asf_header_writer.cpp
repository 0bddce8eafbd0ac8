/*
 * Serialises the file's properties, streams and attributes into the ASF header objects, followed
 * by the header of the data object. Build runs Assemble twice, first without padding to measure
 * the result and then with the padding it needs. Assemble calls one Put function per top-level
 * object; sizes and counts that are known only at the end are patched into places kept for them.
 * InContentDescription, NeedsLibrary and the stream number together decide which object takes a
 * user attribute, so that it is not written in two of them. WaveFormat and VideoInfo make the
 * type-specific bytes that PutStreamProperties embeds.
 */
#include "writer/asf_header_writer.h"

#include <algorithm>

#include "writer/asf_byte_writer.h"
#include "writer/asf_codec_wording.h"
#include "writer/asf_guids.h"

namespace {

// Value types of the Extended Content Description, Metadata and Metadata
// Library objects.
enum AsfValueType : uint16_t { kText = 0, kBinary = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5, kGuid = 6 };

// The order here is the order on disk: PutContentDescription uses the index in this array as the
// slot of the field, and its loop and array count on five names.
const char16_t* const kContentDescriptionFields[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
// What the runtime writes of its own; values set under these names are not
// written a second time.
const char16_t* const kRuntimeAttributes[] = {u"WMFSDKVersion", u"WMFSDKNeeded", u"IsVBR", u"WM/EncodingSettings"};
const char16_t kSdkVersion[] = u"12.0.7601.17514";
const char16_t kSdkNeeded[] = u"0.0.0.0000";

// Stream Properties flags, Extended Stream Properties flags: seekable.
constexpr uint32_t kSeekable = 2;

// The comparison is exact, case included: "title" is not taken for the Title field and stays an
// ordinary attribute.
bool Named(const HeaderAttribute& a, const char16_t* name) { return a.name == name; }

template <size_t N>
bool NamedAny(const HeaderAttribute& a, const char16_t* const (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names), [&](const char16_t* n) { return Named(a, n); });
}

// Only texts set on the file itself qualify. A "Title" set on stream 2, or one with a binary
// value, is written as an ordinary attribute instead.
bool InContentDescription(const HeaderAttribute& a) {
    return a.stream == 0 && a.type == WMT_TYPE_STRING && NamedAny(a, kContentDescriptionFields);
}

// The text of a string value without its terminators. The objects store
// its length, terminator included, in 16 bits: a longer text is cut where it
// still fits, between characters.
std::u16string Text(const HeaderAttribute& a) {
    std::u16string text;
    // The value holds little-endian UTF-16. The i + 1 test drops an odd last byte instead of
    // reading past the end.
    for (size_t i = 0; i + 1 < a.value.size(); i += 2) text.push_back(char16_t(a.value[i] | a.value[i + 1] << 8));
    while (!text.empty() && text.back() == 0) text.pop_back();
    // This comes to 32766 units; with the terminator that makes 65534 bytes, the largest even
    // length 16 bits can hold.
    constexpr size_t kMaxUnits = 0xFFFF / 2 - 1;
    if (text.size() > kMaxUnits) {
        text.resize(kMaxUnits);
        // A unit from 0xD800 to 0xDBFF is the first half of a surrogate pair. Left last by the
        // cut, it has lost its second half.
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    }
    return text;
}

// The value as these objects store it: text with one terminator, BOOL as
// four bytes in the Extended Content Description and two elsewhere.
std::vector<uint8_t> StoredValue(const HeaderAttribute& a, size_t boolSize) {
    if (a.type == WMT_TYPE_STRING) {
        std::u16string text = Text(a);
        std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
        for (size_t i = 0; i < text.size(); ++i) {
            bytes[2 * i] = uint8_t(text[i]);
            bytes[2 * i + 1] = uint8_t(text[i] >> 8);
        }
        return bytes;
    }
    if (a.type == WMT_TYPE_BOOL) {
        // Any nonzero byte means true, whatever the width of the value as set. The result is a
        // little-endian 1 or 0 of boolSize bytes, so boolSize must be at least 1.
        bool set = std::any_of(a.value.begin(), a.value.end(), [](BYTE b) { return b != 0; });
        std::vector<uint8_t> bytes(boolSize, 0);
        bytes[0] = set ? 1 : 0;
        return bytes;
    }
    // Numbers, GUIDs and binary data go out byte for byte as they were set, with no change of byte
    // order or length.
    return std::vector<uint8_t>(a.value.begin(), a.value.end());
}

uint16_t StoredType(WMT_ATTR_DATATYPE type) {
    switch (type) {
        case WMT_TYPE_STRING: return kText;
        case WMT_TYPE_BINARY: return kBinary;
        case WMT_TYPE_BOOL: return kBool;
        case WMT_TYPE_DWORD: return kDword;
        case WMT_TYPE_QWORD: return kQword;
        case WMT_TYPE_WORD: return kWord;
        case WMT_TYPE_GUID: return kGuid;
    }
    // Reached only by a type not listed above, whose bytes are then stored as plain binary.
    return kBinary;
}

// Where a value goes that the Extended Content Description and the Metadata
// object cannot hold: GUIDs, and a name that comes more than once.
bool NeedsLibrary(const HeaderAttribute& a, const std::vector<HeaderAttribute>& all) {
    if (a.type == WMT_TYPE_GUID) return true;
    // The count includes the attribute itself, so more than one means that another has the same
    // name on the same stream. All the attributes of such a group then go to the library, not just
    // the later ones.
    return std::count_if(all.begin(), all.end(),
                         [&](const HeaderAttribute& b) { return b.stream == a.stream && b.name == a.name; }) > 1;
}

bool Written(const HeaderAttribute& a) {
    // The runtime's names are refused on streams as well as on the file, since PutMetadata writes
    // an IsVBR record of its own for each stream.
    if (a.name.empty() || NamedAny(a, kRuntimeAttributes)) return false;
    // An empty text says nothing.
    return a.type != WMT_TYPE_STRING || !Text(a).empty();
}

// A Codec List text: its length in characters, terminator included.
void PutCountedUtf16(AsfByteWriter& out, const std::u16string& text) {
    // "Windows Media Video 9" has 21 units, so 22 is stored, although the text takes 44 bytes.
    out.Put16(uint16_t(text.size() + 1));
    out.PutUtf16(text);
    out.Put16(0);
}

void PutFileProperties(AsfByteWriter& out, const AsfHeaderContent& c) {
    size_t start = out.BeginObject(asf::kFilePropertiesObject);
    out.PutGuid(c.fileId);
    out.Put64(c.fileSize);
    out.Put64(c.creationTime);
    out.Put64(c.packetCount);
    out.Put64(c.playDuration);
    out.Put64(c.sendDuration);
    // The preroll is in milliseconds, unlike the two durations before it, which are in 100 ns
    // units.
    out.Put64(c.prerollMs);
    out.Put32(kSeekable);
    // The minimum and the maximum packet size, equal because the data packets have one fixed size.
    out.Put32(c.packetSize);
    out.Put32(c.packetSize);
    uint32_t maxBitrate = 0;
    // Adds up the same rates, packet overhead included, that PutStreamBitrateProperties lists
    // stream by stream.
    for (const AsfStreamHeader& s : c.streams) maxBitrate += s.bitrateWithOverhead;
    out.Put32(maxBitrate);
    out.EndObject(start);
}

void PutContentDescription(AsfByteWriter& out, const AsfHeaderContent& c) {
    std::u16string fields[5];
    bool any = false;
    for (const HeaderAttribute& a : c.attributes) {
        if (!InContentDescription(a) || !Written(a)) continue;
        // The object has one slot per field, so of two attributes with the same name the later one
        // wins.
        for (size_t i = 0; i < 5; ++i)
            if (Named(a, kContentDescriptionFields[i])) fields[i] = Text(a);
        any = true;
    }
    // Returning before BeginObject leaves the output unchanged, which is how Assemble knows not to
    // count this object.
    if (!any) return;
    size_t start = out.BeginObject(asf::kContentDescriptionObject);
    // Lengths in bytes, terminator included; an empty field has none.
    for (const std::u16string& f : fields) out.Put16(uint16_t(f.empty() ? 0 : (f.size() + 1) * 2));
    for (const std::u16string& f : fields) {
        if (f.empty()) continue;
        out.PutUtf16(f);
        out.Put16(0);
    }
    out.EndObject(start);
}

// A record of the Metadata or Metadata Library object.
void PutMetadataRecord(AsfByteWriter& out, uint16_t language, uint16_t stream, const std::u16string& name,
                       uint16_t type, const std::vector<uint8_t>& value) {
    // The two objects share this layout. In the Metadata object the first field is reserved and
    // must be 0, so its records cannot name a language.
    out.Put16(language);
    out.Put16(stream);
    out.Put16(uint16_t((name.size() + 1) * 2));
    out.Put16(type);
    out.Put32(uint32_t(value.size()));
    out.PutUtf16(name);
    out.Put16(0);
    out.PutBytes(value);
}

void PutMetadata(AsfByteWriter& out, const AsfHeaderContent& c) {
    size_t start = out.BeginObject(asf::kMetadataObject);
    // The number of records is known only after the loops; its place is kept here and patched at
    // the end.
    size_t countAt = out.Size();
    out.Put16(0);
    uint16_t count = 0;
    for (const AsfStreamHeader& s : c.streams) {
        // Players and device-sync tools read whether each stream is VBR here.
        PutMetadataRecord(out, 0, uint16_t(s.description.number), u"IsVBR", kBool,
                          {uint8_t(s.description.variableRate ? 1 : 0), 0});
        ++count;
        for (const HeaderAttribute& a : c.attributes) {
            // Attributes of the file itself carry stream 0 and so match no stream numbered from 1;
            // PutExtendedContentDescription handles those.
            if (a.stream != s.description.number || !Written(a) || NeedsLibrary(a, c.attributes)) continue;
            PutMetadataRecord(out, 0, a.stream, a.name, StoredType(a.type), StoredValue(a, 2));
            ++count;
        }
    }
    out.Patch16(countAt, count);
    out.EndObject(start);
}

void PutMetadataLibrary(AsfByteWriter& out, const AsfHeaderContent& c) {
    // Collected before anything is written, because the count precedes the records and an empty
    // list must leave no object behind. The pointers stay valid as c.attributes does not change
    // meanwhile.
    std::vector<const HeaderAttribute*> records;
    for (const HeaderAttribute& a : c.attributes)
        if (Written(a) && !InContentDescription(a) && NeedsLibrary(a, c.attributes)) records.push_back(&a);
    if (records.empty()) return;
    size_t start = out.BeginObject(asf::kMetadataLibraryObject);
    out.Put16(uint16_t(records.size()));
    for (const HeaderAttribute* a : records)
        PutMetadataRecord(out, 0, a->stream, a->name, StoredType(a->type), StoredValue(*a, 2));
    out.EndObject(start);
}

void PutExtendedStreamProperties(AsfByteWriter& out, const AsfStreamHeader& s) {
    size_t start = out.BeginObject(asf::kExtendedStreamPropertiesObject);
    out.Put64(0);  // start time
    out.Put64(0);  // end time
    out.Put32(s.dataBitrate);
    out.Put32(s.bufferMs);
    out.Put32(0);  // initial buffer fullness
    // The alternate bitrate, buffer size and fullness, which the format has for the peak of a
    // variable-rate stream. Here they repeat the first three values.
    out.Put32(s.dataBitrate);
    out.Put32(s.bufferMs);
    out.Put32(0);
    out.Put32(s.maxObjectSize);
    out.Put32(kSeekable);
    out.Put16(uint16_t(s.description.number));
    out.Put16(0);  // language: none named
    out.Put64(s.averageTimePerFrame);
    out.Put16(0);  // no stream names
    if (s.description.video) {
        // Each video payload says how long its picture lasts, in ms.
        out.Put16(1);
        out.PutGuid(asf::kPayloadExtensionSampleDuration);
        // The size of the extension data in each payload, then a zero length for further system
        // information. Objects given to AsfDataPacketiser for a video stream must carry just these
        // two bytes, or a reader loses its place in the payload.
        out.Put16(2);
        out.Put32(0);
    } else {
        out.Put16(0);
    }
    out.EndObject(start);
}

void PutHeaderExtension(AsfByteWriter& out, const AsfHeaderContent& c, size_t paddingData) {
    size_t start = out.BeginObject(asf::kHeaderExtensionObject);
    out.PutGuid(asf::kHeaderExtensionReserved);
    // The format fixes this second reserved field at 6.
    out.Put16(6);
    // This field counts the nested objects only, not itself, so dataStart is taken after it and
    // the length is patched once they are all written.
    size_t sizeAt = out.Size();
    out.Put32(0);
    size_t dataStart = out.Size();

    // No Language List: the runtime's files name the writer's locale there,
    // which says nothing of the content's language.
    size_t at = out.BeginObject(asf::kCompatibilityObject);
    out.Put8(2);  // profile
    out.Put8(1);  // mode
    out.EndObject(at);

    PutMetadata(out, c);

    // The object's own header is written even for 0 bytes of padding. The measuring pass of Build
    // therefore already includes it, and paddingData is exactly the number of bytes by which the
    // second pass is longer.
    at = out.BeginObject(asf::kPaddingObject);
    out.PutZeros(paddingData);
    out.EndObject(at);

    for (const AsfStreamHeader& s : c.streams) PutExtendedStreamProperties(out, s);

    if (c.indexedStreams.empty()) {
        at = out.BeginObject(asf::kIndexParametersPlaceholderObject);
        // As long as the real parameters for one indexed stream: 4 bytes of interval, 2 of count
        // and 4 for the stream.
        out.PutZeros(10);
    } else {
        at = out.BeginObject(asf::kIndexParametersObject);
        // The interval in milliseconds. The Index object from AsfIndexBuilder has to agree with
        // this interval, with the streams and with their index type.
        out.Put32(1000);
        out.Put16(uint16_t(c.indexedStreams.size()));
        for (int s : c.indexedStreams) {
            out.Put16(uint16_t(s));
            out.Put16(3);  // nearest past cleanpoint
        }
    }
    out.EndObject(at);

    PutMetadataLibrary(out, c);

    out.Patch32(sizeAt, uint32_t(out.Size() - dataStart));
    out.EndObject(start);
}

void PutExtendedContentDescription(AsfByteWriter& out, const AsfHeaderContent& c) {
    size_t start = out.BeginObject(asf::kExtendedContentDescriptionObject);
    size_t countAt = out.Size();
    out.Put16(0);
    uint16_t count = 0;
    auto put = [&](const std::u16string& name, uint16_t type, const std::vector<uint8_t>& value) {
        // Here the name's length counts bytes, terminator included.
        out.Put16(uint16_t((name.size() + 1) * 2));
        out.PutUtf16(name);
        out.Put16(0);
        out.Put16(type);
        out.Put16(uint16_t(value.size()));
        out.PutBytes(value);
        ++count;
    };
    for (const HeaderAttribute& a : c.attributes) {
        // Takes what remains: values of the file that neither the Content Description nor the
        // Metadata Library holds.
        if (a.stream != 0 || !Written(a) || InContentDescription(a) || NeedsLibrary(a, c.attributes)) continue;
        put(a.name, StoredType(a.type), StoredValue(a, 4));
    }
    // Packs a literal into the little-endian bytes of an attribute, so that StoredValue terminates
    // it just as it does the user's texts.
    auto text = [](const char16_t* value) {
        HeaderAttribute a{0, u"", WMT_TYPE_STRING, {}};
        for (const char16_t* p = value; *p; ++p) {
            a.value.push_back(BYTE(*p));
            a.value.push_back(BYTE(*p >> 8));
        }
        return StoredValue(a, 4);
    };
    // These four do not pass through Written. The list kRuntimeAttributes keeps user values of the
    // same names out, so a name added here has to be added there too.
    put(u"WMFSDKVersion", kText, text(kSdkVersion));
    put(u"WMFSDKNeeded", kText, text(kSdkNeeded));
    put(u"IsVBR", kBool, {uint8_t(c.variableRate ? 1 : 0), 0, 0, 0});
    // The runtime that wrote the file says so: this one is not Windows'.
    put(u"WM/EncodingSettings", kText, text(u"xwmv " XWMV_VERSION));
    out.Patch16(countAt, count);
    out.EndObject(start);
}

void PutCodecList(AsfByteWriter& out, const AsfHeaderContent& c) {
    // Settled over all streams before the loop, since an audio stream may be listed ahead of the
    // video stream it shares the file with.
    const bool withVideo =
        std::any_of(c.streams.begin(), c.streams.end(), [](const AsfStreamHeader& s) { return s.description.video; });
    size_t start = out.BeginObject(asf::kCodecListObject);
    out.PutGuid(asf::kCodecListReserved);
    out.Put32(uint32_t(c.streams.size()));
    for (const AsfStreamHeader& s : c.streams) {
        const AsfStreamDescription& d = s.description;
        AsfCodecWording wording = DescribeCodec(d, withVideo);
        // The entry's type: 1 is video, 2 is audio.
        out.Put16(d.video ? 1 : 2);
        PutCountedUtf16(out, wording.name);
        PutCountedUtf16(out, wording.description);
        // Audio: the format tag; video: the FourCC.
        out.Put16(d.video ? 4 : 2);
        if (d.video)
            out.Put32(d.formatTag);
        else
            out.Put16(uint16_t(d.formatTag));
    }
    out.EndObject(start);
}

void PutStreamProperties(AsfByteWriter& out, const AsfStreamHeader& s) {
    const AsfStreamDescription& d = s.description;
    size_t start = out.BeginObject(asf::kStreamPropertiesObject);
    out.PutGuid(d.video ? asf::kVideoMedia : asf::kAudioMedia);
    out.PutGuid(d.video ? asf::kNoErrorCorrection : asf::kAudioSpread);
    out.Put64(0);  // time offset
    out.Put32(uint32_t(d.typeSpecific.size()));
    // The length of the error correction data, which follows the type-specific data: 1 + 2 + 2 + 2
    // + 1 bytes for audio, none for video.
    out.Put32(d.video ? 0 : 8);
    out.Put16(uint16_t(d.number));
    out.Put32(0);
    out.PutBytes(d.typeSpecific);
    if (!d.video) {
        // Audio spread over one packet: the block is its own chunk.
        uint16_t block = uint16_t(std::min<uint32_t>(d.blockAlign ? d.blockAlign : 1, 0xFFFF));
        // In order: the span, the virtual packet length, the virtual chunk length, the length of
        // the silence data and one byte of silence. A blockAlign of 0 has become 1 by now, and one
        // too large for 16 bits is held at 65535.
        out.Put8(1);
        out.Put16(block);
        out.Put16(block);
        out.Put16(1);
        out.Put8(0);
    }
    out.EndObject(start);
}

void PutStreamBitrateProperties(AsfByteWriter& out, const AsfHeaderContent& c) {
    size_t start = out.BeginObject(asf::kStreamBitratePropertiesObject);
    out.Put16(uint16_t(c.streams.size()));
    for (const AsfStreamHeader& s : c.streams) {
        out.Put16(uint16_t(s.description.number));
        out.Put32(s.bitrateWithOverhead);
    }
    out.EndObject(start);
}

std::vector<uint8_t> Assemble(const AsfHeaderContent& c, size_t paddingData) {
    AsfByteWriter out;
    size_t header = out.BeginObject(asf::kHeaderObject);
    size_t countAt = out.Size();
    out.Put32(0);
    // Two reserved bytes, which the format fixes at 1 and 2.
    out.Put8(1);
    out.Put8(2);
    uint32_t objects = 0;
    // Counts an object only if the output grew, as PutContentDescription may write nothing.
    // Objects nested in the Header Extension are not counted one by one.
    auto counted = [&](auto put) {
        size_t before = out.Size();
        put();
        if (out.Size() != before) ++objects;
    };
    counted([&] { PutContentDescription(out, c); });
    counted([&] { PutFileProperties(out, c); });
    counted([&] { PutHeaderExtension(out, c, paddingData); });
    counted([&] { PutExtendedContentDescription(out, c); });
    counted([&] { PutCodecList(out, c); });
    for (const AsfStreamHeader& s : c.streams) counted([&] { PutStreamProperties(out, s); });
    counted([&] { PutStreamBitrateProperties(out, c); });
    out.Patch32(countAt, objects);
    // Closed before the data object begins, so that the header's size does not take it in.
    out.EndObject(header);

    // What follows makes up the 50 bytes of kDataObjectHeaderSize: GUID 16, size 8, file ID 16,
    // packet count 8 and two reserved bytes.
    size_t data = out.BeginObject(asf::kDataObject);
    out.PutGuid(c.fileId);
    out.Put64(c.packetCount);
    out.Put8(1);
    out.Put8(1);
    // The data object's size covers its packets, which follow.
    uint64_t dataSize = AsfHeaderWriter::kDataObjectHeaderSize + c.packetCount * uint64_t(c.packetSize);
    // The size field comes right after the 16-byte GUID. It is patched by hand because the packets
    // are not in this buffer: 100 packets of 8000 bytes give 800050.
    out.Patch64(data + 16, dataSize);
    return std::move(out.Bytes());
}

}  // namespace

std::vector<uint8_t> AsfHeaderWriter::Build(const AsfHeaderContent& content) {
    // Laid out once without padding to learn how much brings it to size.
    const size_t minimumPadding = 1024;
    std::vector<uint8_t> bare = Assemble(content, 0);
    size_t headerOnly = bare.size() - kDataObjectHeaderSize;
    // A bare header of 3000 bytes gets 2120 of padding and ends at 5120. One of 4500 would have
    // only 620 left, so it gets the minimum of 1024 and ends at 5524.
    size_t padding = headerOnly + minimumPadding < kPaddedHeaderSize ? kPaddedHeaderSize - headerOnly : minimumPadding;
    // The padding depends only on the bare length, so new values in fixed-width fields leave the
    // total length as it was.
    return Assemble(content, padding);
}

std::vector<uint8_t> AsfHeaderWriter::WaveFormat(uint16_t tag, const AsfStreamDescription& s, uint32_t avgBytesPerSec,
                                                 const std::vector<uint8_t>& codecData) {
    AsfByteWriter out;
    // The fields of a WAVEFORMATEX, 18 bytes in all. The last one is the length of the codec data
    // that follows.
    out.Put16(tag);
    out.Put16(uint16_t(s.channels));
    out.Put32(s.sampleRate);
    out.Put32(avgBytesPerSec);
    out.Put16(uint16_t(s.blockAlign));
    out.Put16(uint16_t(s.bitsPerSample ? s.bitsPerSample : 16));
    out.Put16(uint16_t(codecData.size()));
    out.PutBytes(codecData);
    return std::move(out.Bytes());
}

std::vector<uint8_t> AsfHeaderWriter::VideoInfo(const AsfStreamDescription& s, const std::vector<uint8_t>& codecData) {
    AsfByteWriter out;
    // 40 bytes is a BITMAPINFOHEADER. The codec data counts as part of it in both size fields
    // below, so 4 bytes of codec data give 44.
    const uint32_t bitmapSize = 40 + uint32_t(codecData.size());
    out.Put32(uint32_t(s.width));
    out.Put32(uint32_t(s.height));
    out.Put8(2);  // reserved
    out.Put16(uint16_t(bitmapSize));
    out.Put32(bitmapSize);
    out.Put32(uint32_t(s.width));
    out.Put32(uint32_t(s.height));
    out.Put16(1);   // planes
    out.Put16(24);  // bits per pixel
    out.Put32(s.formatTag);
    out.Put32(0);  // image size
    // Horizontal and vertical resolution, colours used and colours important, all left at 0.
    out.Put32(0);
    out.Put32(0);
    out.Put32(0);
    out.Put32(0);
    out.PutBytes(codecData);
    return std::move(out.Bytes());
}
