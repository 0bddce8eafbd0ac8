// The files the writer's muxer writes, as the tools people use read them
// (ffprobe, GStreamer, MediaInfo, mutagen, TagLib) and next to the Windows
// runtime's own files: objects, packet sizes, bit rates, durations, tags.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "asf_layout.h"
#include "command.h"
#include "media_runtime.h"
#include "profile/codec_catalogue.h"
#include "recording_sink.h"
#include "runtime_factories.h"
#include "writer_test_support.h"

namespace {

using asftest::AsfLayout;
using asftest::AsfObject;

// A header attribute to set before writing. The value is the raw bytes handed to SetAttribute, so
// its size has to match what the type calls for: 16 bytes for a GUID, the terminator included for
// a string.
struct Tag {
    const char16_t* name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
};

// Spells the text as UTF-16 with the low byte first and closes it with a two-byte zero that counts
// in the length. "Jazz" becomes 4A 00 61 00 7A 00 7A 00 00 00, 10 bytes. Splitting each unit by
// hand keeps the result independent of the machine's byte order.
Tag TextTag(const char16_t* name, const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(BYTE(c));
        bytes.push_back(BYTE(c >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return Tag{name, WMT_TYPE_STRING, bytes};
}

// One finished file in three forms. The offsets in layout point into bytes, so the two have to
// come from the same parse; path is the copy on disk for the external tools.
struct Written {
    std::string path;
    std::string bytes;
    AsfLayout layout;
};

// Writes seconds of generated media for the streams into a file of its own.
void WriteFileOf(const std::vector<StreamSetup>& streams, double seconds, const std::string& name, Written* out,
                 double framesPerSecond = 25, const std::vector<Tag>& tags = {}) {
    RecordingSink sink;  // outlives the writer
    IWMWriter* writer = nullptr;
    // The ASSERT macros return from the function they stand in, which is why it returns void and
    // fills out instead. After a failure out may be half filled, so callers test HasFatalFailure()
    // before they read it.
    ASSERT_EQ(S_OK, CreateWriter(&writer));
    IWMWriterAdvanced* advanced = nullptr;
    IWMHeaderInfo* header = nullptr;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced)));
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)));
    // The writer's own sink at index 0 is replaced by the recording one, so the output is
    // collected in memory. GetSink hands over a reference, released here once the sink is off the
    // list.
    IWMWriterSink* own = nullptr;
    ASSERT_EQ(S_OK, advanced->GetSink(0, &own));
    ASSERT_EQ(S_OK, advanced->RemoveSink(own));
    own->Release();
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    // Attributes go in before BeginWriting, because the header is laid out from them. Stream
    // number 0 addresses the file as a whole, and the length is in bytes, not characters.
    for (const Tag& t : tags)
        ASSERT_EQ(S_OK, header->SetAttribute(0, t.name, t.type, t.value.data(), WORD(t.value.size())));
    IWMProfile* profile = MakeProfile(streams);
    ASSERT_EQ(S_OK, writer->SetProfile(profile));
    profile->Release();
    // The inputs come from the profile, so their formats can be set only after SetProfile, and
    // they must be settled before BeginWriting.
    ASSERT_EQ(S_OK, SetYv12Inputs(writer, streams));
    ASSERT_EQ(S_OK, SetPcm16Inputs(writer, streams));
    ASSERT_EQ(S_OK, writer->BeginWriting());
    ASSERT_EQ(S_OK, WriteGeneratedMedia(writer, streams, seconds, framesPerSecond));
    ASSERT_EQ(S_OK, writer->EndWriting());
    header->Release();
    advanced->Release();
    writer->Release();
    // Collected after EndWriting, since the file size, packet count, durations and trailing
    // indexes are known only once the last sample is in.
    std::vector<BYTE> file = sink.AssembledFile();
    // A folder per test: ctest runs them side by side.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name holds a slash, as in HasTheObjectsTheWindowsRuntimeWrites/wma2,
    // which would otherwise read as a nested folder.
    for (char& ch : test)
        if (ch == '/') ch = '_';
    out->path = MakeTempDir("asf_layout_" + test) + "/" + name;
    ASSERT_TRUE(WriteFile(out->path, file));
    out->bytes.assign(file.begin(), file.end());
    out->layout = asftest::parseAsf(out->bytes);
    ASSERT_TRUE(out->layout.ok) << name;
}

// Reads in binary chunks and appends by length, so zero bytes survive. A file that cannot be
// opened gives an empty string, which callers take as absent, or as no decoded output.
std::string ReadWhole(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
}

std::string TestData(const std::string& name) { return std::string(XWMV_TESTDATA_DIR) + "/" + name; }

// The names of the header's objects and of the extension's (with a dot in
// front), then the ones after the data, without the ones that depend on the tags or that not every file has.
std::vector<std::string> HeaderShape(const AsfLayout& layout) {
    std::vector<std::string> names;
    for (const AsfObject& o : layout.objects) {
        // The Language List too: the runtime names its own locale there, which
        // says nothing of the content, and we write none.
        if (o.name == "ContentDescription" || o.name == "StreamPrioritization" || o.name == "MetadataLibrary" ||
            o.name == "LanguageList")
            continue;
        // Depth 1 is directly inside the Header and gets no dot; depth 2 is inside the Header
        // Extension and gets one, as in ".Padding". At depth 0 the Header and Data containers are
        // dropped, which leaves the index objects after the data.
        if (o.depth > 0)
            names.push_back(std::string(size_t(o.depth - 1), '.') + o.name);
        else if (o.name != "Header" && o.name != "Data")
            names.push_back(o.name);
    }
    return names;
}

// The field is an offset from the start of the File Properties object, its 24-byte object header
// included.
uint64_t FileField64(const Written& w, size_t field) {
    return asftest::get64(w.bytes, w.layout.fileProperties + field);
}

// Seconds the file says it plays, preroll aside.
double DeclaredSeconds(const Written& w) {
    // The two fields use different units: play duration is in 100 ns steps and includes the
    // preroll, while the preroll is in milliseconds. A duration of 70000000 with a preroll of 3000
    // gives 7 - 3 = 4 seconds.
    return double(FileField64(w, asftest::kPlayDurationField)) / 1e7 -
           double(FileField64(w, asftest::kPrerollField)) / 1e3;
}

struct CodecEntry {
    int type;
    std::string name, description;
};

// Walks the entries in file order. Without exactly one Codec List the result is empty, which the
// caller's count check then reports.
std::vector<CodecEntry> CodecList(const Written& w) {
    std::vector<CodecEntry> entries;
    std::vector<AsfObject> lists = w.layout.objectsNamed("CodecList");
    if (lists.size() != 1) return entries;
    // The entry count sits at 40, after the 24-byte object header and a 16-byte GUID; the entries
    // start right behind it at 44.
    size_t at = lists[0].offset + 44;
    const uint32_t count = asftest::get32(w.bytes, lists[0].offset + 40);
    for (uint32_t i = 0; i < count; ++i) {
        CodecEntry e;
        e.type = asftest::get16(w.bytes, at);
        // Name and description lengths count UTF-16 units with the terminator, so one unit is
        // dropped for the text. The zero test keeps an empty field from wrapping around to a huge
        // length.
        size_t nameUnits = asftest::get16(w.bytes, at + 2);
        e.name = asftest::getUtf16(w.bytes, at + 4, nameUnits ? nameUnits - 1 : 0);
        // Steps over the type, the length and the name: a name of 5 units moves on by 4 + 10 = 14
        // bytes.
        at += 4 + 2 * nameUnits;
        size_t descriptionUnits = asftest::get16(w.bytes, at);
        e.description = asftest::getUtf16(w.bytes, at + 2, descriptionUnits ? descriptionUnits - 1 : 0);
        at += 2 + 2 * descriptionUnits;
        // The codec information that closes an entry gives its length in bytes, not in UTF-16
        // units, so it is not doubled. Doubling it would put the next entry out of step.
        at += 2 + asftest::get16(w.bytes, at);
        entries.push_back(e);
    }
    return entries;
}

// Stream number -> rate of the Stream Bitrate Properties.
std::map<int, uint32_t> StreamBitrates(const Written& w) {
    std::map<int, uint32_t> rates;
    std::vector<AsfObject> objects = w.layout.objectsNamed("StreamBitrateProperties");
    if (objects.size() != 1) return rates;
    const size_t at = objects[0].offset;
    // The records are 6 bytes each: a 16-bit word whose low 7 bits are the stream number, then a
    // 32-bit rate. The mask drops the upper bits, so the map's keys compare directly with the
    // stream numbers found elsewhere. A repeated stream would collapse into one key and show up as
    // a wrong count.
    for (uint16_t i = 0; i < asftest::get16(w.bytes, at + 24); ++i)
        rates[asftest::get16(w.bytes, at + 26 + 6 * i) & 0x7F] = asftest::get32(w.bytes, at + 28 + 6 * i);
    return rates;
}

// The field order matters: ExtendedStreamProperties fills this by position, not by name.
struct StreamExtension {
    uint32_t dataBitrate, bufferMs, maxObjectSize, flags;
    int stream;
    uint64_t averageTimePerFrame;
};

std::vector<StreamExtension> ExtendedStreamProperties(const Written& w) {
    std::vector<StreamExtension> out;
    // One entry per object in the order of the header. Offsets count from the start of each
    // object, so the values are found without parsing the variable part at its end.
    for (const AsfObject& o : w.layout.objectsNamed("ExtendedStreamProperties")) {
        const std::string& b = w.bytes;
        out.push_back(StreamExtension{asftest::get32(b, o.offset + 40), asftest::get32(b, o.offset + 44),
                                      asftest::get32(b, o.offset + 64), asftest::get32(b, o.offset + 68),
                                      asftest::get16(b, o.offset + 72), asftest::get64(b, o.offset + 76)});
    }
    return out;
}

// The first Python 3 that has the module, or none.
std::string PythonWith(const std::string& module) {
    // The import is really run, so an interpreter that exists but lacks the module is passed over.
    // The tests then run their script with the interpreter returned here, not with whichever comes
    // first in the path.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string line = std::string(python) + " -c 'import " + module + "' >/dev/null 2>&1";
        if (support::RunCommand(line).status == 0) return python;
    }
    return "";
}

// A reader that hangs fails its check instead of stalling the suite.
const std::string kBounded = "timeout 120 ";

bool HaveTool(const std::string& tool) {
    // "command -v" is a shell builtin that exits with 0 when the name resolves, so the tool itself
    // is not started.
    return support::RunCommand("command -v " + tool + " >/dev/null 2>&1").status == 0;
}

TEST(AsfFileLayout, EveryWmaStandardAndProRateOfTheCatalogueTakesItsBitRate) {
    const CodecCatalogue& catalogue = CodecCatalogue::Instance();
    int checked = 0;
    for (const CatalogueCodec& codec : catalogue.Codecs(WMMEDIATYPE_Audio)) {
        if (codec.subtype != WMMEDIASUBTYPE_WMAudioV8 && codec.subtype != WMMEDIASUBTYPE_WMAudioV9) continue;
        for (const CatalogueFormat& format : codec.formats) {
            const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format.formatBlock.data());
            // The two helpers take different arguments, and OtherAudio is given neither rate,
            // channels nor bit rate. The three assignments below therefore bring both branches to
            // exactly the catalogue's format.
            StreamSetup s = codec.subtype == WMMEDIASUBTYPE_WMAudioV8
                                ? Wma8(wave->nSamplesPerSec, wave->nChannels, format.bitrate)
                                : OtherAudio(WMMEDIASUBTYPE_WMAudioV9, wave->wBitsPerSample);
            s.sampleRate = wave->nSamplesPerSec;
            s.channels = wave->nChannels;
            s.bitrate = format.bitrate;
            const std::string what = std::to_string(s.subtype.Data1) + " " + std::to_string(s.sampleRate) + " Hz " +
                                     std::to_string(s.channels) + " ch " + std::to_string(s.bitrate) + " bit/s";
            SCOPED_TRACE(what);
            Written w;
            WriteFileOf({s}, 30.0, "rate.wma", &w);
            if (HasFatalFailure()) return;
            const AsfObject data = w.layout.objectsNamed("Data").at(0);
            // The file lasts as long as its samples (given in 100 ms chunks
            // of whole samples), to the millisecond.
            const double content = 300.0 * double(s.sampleRate / 10) / double(s.sampleRate);
            const double seconds = DeclaredSeconds(w);
            EXPECT_NEAR(content, seconds, 0.001);
            // Counts the whole Data object, with packet headers and padding, so the container's
            // overhead is part of what must fit the nominal rate.
            const double rate = double(data.size) * 8 / seconds;
            // Within 3%. Below 40 kbit/s fixed-size packets cannot promise
            // it over 30 s: each packet's own 31 bytes next to its object of
            // about 0.45 s, the padding of the last packet, and the encoder's
            // priming frame. Neither a smaller nor a larger object helps: the
            // one share falls as the other grows.
            ASSERT_FALSE(w.layout.payloads.empty());
            const double object = w.layout.payloads.front().objectSize;
            const double frame = double(wave->nBlockAlign);
            // The first term is the packet overhead as a share of each object; the second spreads
            // the one-off costs over the whole file. For an object of 1125 bytes, a packet of 1156
            // and a block of 464 at 20000 bit/s over 30 s: 31 / 1125 + 1670 / 75000, about 2.8% +
            // 2.2% = 5.0%.
            const double bound = 31 / object + (double(w.layout.packetSize) + frame + 50) / (seconds * s.bitrate / 8);
            // The computed bound can only widen the 3% limit, and only below 40000 bit/s. From
            // there up the flat limit holds whatever the bound says.
            const double allowed = format.bitrate >= 40000 ? 0.03 : std::max(0.03, bound);
            const double over = rate / format.bitrate - 1;
            EXPECT_LE(over, allowed) << rate << " bit/s";
            EXPECT_GE(over, -0.03) << rate << " bit/s";
            if (over > 0.03)
                std::printf("%s: %.2f%% over (fixed-size packets allow %.2f%%)\n", what.c_str(), 100 * over,
                            100 * bound);
            // The Data object's own header takes 50 bytes. A shortened last packet, or bytes
            // between packets, would break the equality.
            EXPECT_EQ(data.size, 50 + w.layout.packets.size() * w.layout.packetSize) << "packets of one size";
            ++checked;
        }
    }
    // Guards against passing without testing: a catalogue that returned no formats would skip the
    // loop body entirely.
    EXPECT_GT(checked, 10);
}

TEST(AsfFileLayout, LosslessHoldsAtMostTwoPercentMoreThanItsFramesAndDecodesWithoutTimestampWarnings) {
    Written w;
    WriteFileOf({LosslessAudio(44100, 2, 16)}, 30.0, "lossless.wma", &w);
    if (HasFatalFailure()) return;
    size_t frames = 0;
    // Adds the length of each payload rather than its objectSize, because an object split over
    // several packets would otherwise be counted once per fragment.
    for (const asftest::AsfPayload& p : w.layout.payloads) frames += p.length;
    const size_t data = w.layout.objectsNamed("Data").at(0).size;
    EXPECT_LE(double(data), 1.02 * double(frames));
    EXPECT_NEAR(30.0, DeclaredSeconds(w), 0.05);
    // Decodes the whole file to nowhere; stderr is folded into the output, since that is where
    // ffmpeg puts its warnings.
    const std::string warnings =
        support::RunCommand("ffmpeg -nostdin -v warning -i '" + w.path + "' -f null - 2>&1").out;
    EXPECT_EQ(std::string::npos, warnings.find("non monoton")) << warnings.substr(0, 600);
    // Every decoded frame's time is where its samples lie, to the millisecond
    // the file's times are given in.
    const std::string decoded = support::RunCommand(
                                    "ffprobe -v error -show_frames -show_entries frame=pts,nb_samples "
                                    "-of csv=p=0 '" +
                                    w.path + "'")
                                    .out;
    // The position of the next frame, counted from the samples of the frames before it. It is the
    // expected time against which the reported one is held.
    long samples = 0;
    int timed = 0;
    for (size_t at = 0; at < decoded.size();) {
        size_t end = decoded.find('\n', at);
        // The last line may lack its newline; without this the end would be npos and the step past
        // it would wrap around.
        if (end == std::string::npos) end = decoded.size();
        const std::string line = decoded.substr(at, end - at);
        at = end + 1;
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        // A frame without a time is not compared, but its samples still count below, or the frames
        // after it would seem late.
        if (line.compare(0, comma, "N/A") != 0) {
            // Dividing by 44.1 samples per millisecond gives milliseconds: a frame after 2048
            // samples is due at 46.4, so a stored time of 46 passes. atof stops at the comma.
            EXPECT_NEAR(double(samples) / 44.1, std::atof(line.c_str()), 1.0) << "frame at sample " << samples;
            ++timed;
        }
        samples += std::atol(line.c_str() + comma + 1);
    }
    // Makes sure the comparison above ran on a real number of frames, as lines that are skipped
    // fail nothing by themselves.
    EXPECT_GT(timed, 50);
    EXPECT_NEAR(30.0 * 44100, double(samples), 4096);
}

// One kind of file and what is expected of it. The name becomes part of the test's name and of the
// file's, so it has to be unique and made of letters, digits or underscores.
struct ShapeCase {
    const char* name;
    std::vector<StreamSetup> streams;
    std::vector<std::string> indexes;  // the top-level objects after the data
    const char* windowsFile;           // a file of the same kind made by Windows, if any
};

class AsfFileShape : public ::testing::TestWithParam<ShapeCase> {};

// Writes 4 s of the case's streams, then checks the header against itself, against the packets
// and, where a Windows file is named, against that file's object order.
TEST_P(AsfFileShape, HasTheObjectsTheWindowsRuntimeWrites) {
    const ShapeCase& c = GetParam();
    Written w;
    WriteFileOf(c.streams, 4.0, std::string(c.name) + ".asf", &w);
    if (HasFatalFailure()) return;
    const AsfLayout& l = w.layout;
    const size_t streams = c.streams.size();

    // Header objects in the runtime's order; one ESP per stream.
    std::vector<std::string> expected = {"FileProperties", "HeaderExtension", ".Compatibility", ".Metadata",
                                         ".Padding"};
    for (size_t i = 0; i < streams; ++i) expected.push_back(".ExtendedStreamProperties");
    // The extension announces a full Index object with its parameters; a file without one carries
    // a placeholder in the same position. A Simple Index alone, as in the video cases, counts as
    // not having it.
    bool indexed = std::find(c.indexes.begin(), c.indexes.end(), "Index") != c.indexes.end();
    expected.push_back(indexed ? ".IndexParameters" : ".IndexParametersPlaceholder");
    for (const char* name : {"ExtendedContentDescription", "CodecList"}) expected.push_back(name);
    for (size_t i = 0; i < streams; ++i) expected.push_back("StreamProperties");
    expected.push_back("StreamBitrateProperties");
    expected.insert(expected.end(), c.indexes.begin(), c.indexes.end());
    std::vector<std::string> shape = HeaderShape(l);
    EXPECT_EQ(expected, shape);

    // File Properties: sizes, counts, seekable, packets of one size.
    EXPECT_EQ(w.bytes.size(), FileField64(w, asftest::kFileSizeField));
    EXPECT_EQ(l.packets.size(), FileField64(w, asftest::kPacketCountField));
    EXPECT_EQ(2u, asftest::get32(w.bytes, l.fileProperties + asftest::kFlagsField));
    // The fields at 92 and 96 are the smallest and largest packet size. Equal values declare
    // fixed-size packets, which the Data size below then confirms.
    EXPECT_EQ(asftest::get32(w.bytes, l.fileProperties + 92), asftest::get32(w.bytes, l.fileProperties + 96));
    EXPECT_EQ(l.objectsNamed("Data").at(0).size, 50 + l.packets.size() * l.packetSize);
    EXPECT_GE(l.objectsNamed("Header").at(0).size, 4900u) << "room for tags to grow in place";
    const uint64_t preroll = FileField64(w, asftest::kPrerollField);
    // Sending ends when the last packet's own duration has run out, not when it starts. The
    // packets give milliseconds and the header 100 ns units: 3950 + 50 = 4000 ms becomes 40000000.
    const uint64_t lastSendEnd = l.packets.back().sendMs + l.packets.back().durationMs;
    EXPECT_EQ(lastSendEnd * 10000, FileField64(w, asftest::kSendDurationField));
    EXPECT_NEAR(4.0, DeclaredSeconds(w), 0.05);

    // Bit rates: each stream's, with overhead, summing to the maximum.
    std::map<int, uint32_t> rates = StreamBitrates(w);
    // Checked with ASSERT, as an absent or doubled object gives an empty map and the sums below
    // would mean nothing.
    ASSERT_EQ(streams, rates.size());
    uint32_t sum = 0;
    for (auto& r : rates) sum += r.second;
    EXPECT_EQ(sum, asftest::get32(w.bytes, l.fileProperties + asftest::kMaxBitrateField));
    std::vector<StreamExtension> extensions = ExtendedStreamProperties(w);
    ASSERT_EQ(streams, extensions.size());
    for (size_t i = 0; i < streams; ++i) {
        SCOPED_TRACE(i);
        const StreamExtension& e = extensions[i];
        // Streams are numbered from 1 in the order of the profile, so index i in the case belongs
        // to stream i + 1.
        EXPECT_EQ(int(i) + 1, e.stream);
        EXPECT_EQ(2u, e.flags);
        // The rate in Stream Bitrate Properties includes packet overhead and the one in the
        // extension does not, so the first may not be smaller.
        EXPECT_GE(rates[e.stream], e.dataBitrate);
        EXPECT_GT(e.dataBitrate, 0u);
        EXPECT_EQ(preroll, e.bufferMs);
        // At 25 frames a second a picture lasts 10000000 / 25 = 400000 units of 100 ns. Audio has
        // no frame time to compare, so it is left out.
        if (c.streams[i].video) {
            EXPECT_EQ(400000u, e.averageTimePerFrame) << "25 frames per second";
        }
        // ASSERT stops at the first object over the limit instead of reporting each of its
        // payloads.
        for (const asftest::AsfPayload& p : l.payloadsOf(e.stream)) ASSERT_LE(p.objectSize, e.maxObjectSize);
    }

    // The codec list in the runtime's words, audio described.
    std::vector<CodecEntry> codecs = CodecList(w);
    ASSERT_EQ(streams, codecs.size());
    for (size_t i = 0; i < streams; ++i) {
        SCOPED_TRACE(codecs[i].name);
        EXPECT_EQ(c.streams[i].video ? 1 : 2, codecs[i].type);
        // rfind with position 0 tests for a prefix: it gives 0 when the name starts with the text
        // and npos otherwise.
        EXPECT_EQ(0u, codecs[i].name.rfind("Windows Media ", 0));
        if (!c.streams[i].video) {
            EXPECT_NE("", codecs[i].description);
        }
    }

    // Send times never decrease; presentation never precedes sending.
    uint32_t send = 0;
    // Equal send times are allowed, since several packets can be due at once; only a step
    // backwards fails.
    for (const asftest::AsfPacket& p : l.packets) {
        EXPECT_GE(p.sendMs, send);
        send = p.sendMs;
    }
    for (const asftest::AsfPayload& p : l.payloads) ASSERT_GE(p.timeMs, l.packets[p.packet].sendMs);

    // Comes last because GTEST_SKIP leaves the test. The checks above have run by then, and a
    // failure among them still counts as a failure.
    if (c.windowsFile) {
        const std::string path = TestData(c.windowsFile);
        const std::string windows = ReadWhole(path);
        if (windows.empty()) GTEST_SKIP() << "no " << path << " (../shared/testdata absent)";
        AsfLayout theirs = asftest::parseAsf(windows);
        EXPECT_EQ(HeaderShape(theirs), shape) << "not laid out as " << c.windowsFile;
    }
}

// Lossy audio expects no index, lossless audio both kinds, and files with video a Simple Index
// only. The function at the end names each test after its case, giving names such as
// HasTheObjectsTheWindowsRuntimeWrites/wmv2 rather than a number.
INSTANTIATE_TEST_SUITE_P(
    Files, AsfFileShape,
    ::testing::Values(
        ShapeCase{"wma2", {Wma8(44100, 2, 128000)}, {}, "wma2-44k-stereo-guitar.wma"},
        ShapeCase{"wmapro", {OtherAudio(WMMEDIASUBTYPE_WMAudioV9, 24)}, {}, nullptr},
        ShapeCase{"lossless", {LosslessAudio(44100, 2, 16)}, {"Index", "SimpleIndex"}, "wmalossless-44k-stereo.wma"},
        ShapeCase{"wmv2",
                  {Wma8(44100, 2, 64000), Wmv(WMMEDIASUBTYPE_WMV2, 300000, 160, 112)},
                  {"SimpleIndex"},
                  "wmv2-160x112-voice.wmv"},
        ShapeCase{
            "wmv3", {Wma8(44100, 2, 128000), Wmv(WMMEDIASUBTYPE_WMV3, 1500000, 320, 240)}, {"SimpleIndex"}, nullptr},
        ShapeCase{"video", {Wmv(WMMEDIASUBTYPE_WMV1, 400000, 320, 240)}, {"SimpleIndex"}, nullptr}),
    [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

TEST(AsfFileLayout, PlayersSeeTheFrameRateDurationAndBitRates) {
    const bool gstreamer = HaveTool("gst-discoverer-1.0");
    const bool mediainfo = HaveTool("mediainfo");
    if (!gstreamer) std::printf("gst-discoverer-1.0 absent: GStreamer's view is not checked\n");
    if (!mediainfo) std::printf("mediainfo absent: MediaInfo's view is not checked\n");
    for (double fps : {20.0, 24.0, 25.0}) {
        SCOPED_TRACE(fps);
        Written w;
        WriteFileOf({Wma8(44100, 2, 128000), Wmv(WMMEDIASUBTYPE_WMV3, 800000, 320, 240)}, 4.0, "rate.wmv", &w, fps);
        if (HasFatalFailure()) return;
        // Within a frame: the video's, or the audio's whose last one ends
        // in silence.
        const double frame = std::max(1.0 / fps, 2048.0 / 44100);
        auto video = Probe(w.path, "stream=bit_rate,avg_frame_rate", "-select_streams v");
        EXPECT_NEAR(800000.0, std::atof(ProbeValue(video, "bit_rate").c_str()), 80000.0);
        auto format = Probe(w.path, "format=duration");
        // The tolerance is the longer of the two frames: at 20 frames a second the picture's 50
        // ms, at 24 and 25 the 2048 audio samples' 46.4 ms. The extra millisecond covers the
        // rounding of the file's times.
        EXPECT_NEAR(4.0, std::atof(ProbeValue(format, "duration").c_str()), frame + 0.001);
        // The ESP's average time per frame follows the pictures' own rate.
        for (const StreamExtension& e : ExtendedStreamProperties(w)) {
            // The video is the second stream of the list above, hence number 2. At 24 frames a
            // second the exact value is 416666.67, so either neighbouring whole number passes.
            if (e.stream == 2) {
                EXPECT_NEAR(1e7 / fps, double(e.averageTimePerFrame), 1.0);
            }
        }

        if (gstreamer) {
            std::string out = support::RunCommand(kBounded + "gst-discoverer-1.0 -v '" + w.path + "' 2>&1").out;
            // 24 frames a second cannot be said exactly in 100-ns units: as near as they allow.
            size_t at = out.find("Frame rate: ");
            ASSERT_NE(std::string::npos, at) << out.substr(0, 1500);
            double num = 0, den = 0;
            // 12 is the length of "Frame rate: ". The rate is printed as a fraction such as 25/1.
            // For 24, a stored 416667 means 23.99998 frames a second, well inside the tolerance.
            ASSERT_EQ(2, std::sscanf(out.c_str() + at + 12, "%lf/%lf", &num, &den));
            EXPECT_NEAR(fps, num / den, 0.0001);
            at = out.find("Duration: ");
            ASSERT_NE(std::string::npos, at) << out.substr(0, 1500);
            int h = 0, m = 0;
            double s = 0;
            // 10 is the length of "Duration: ". The value is hours, minutes and seconds with a
            // fraction, so all three parts must be read before they are added up.
            ASSERT_EQ(3, std::sscanf(out.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s));
            EXPECT_NEAR(4.0, h * 3600 + m * 60 + s, frame + 0.001);
        }
        if (mediainfo) {
            std::string out = support::RunCommand(
                                  "mediainfo --Inform='Video;%BitRate_Mode% %BitRate%' '" + w.path +
                                  "' 2>&1; echo; mediainfo --Inform='Audio;%BitRate_Mode% %BitRate%' '" + w.path + "'")
                                  .out;
            int videoRate = 0, audioRate = 0;
            char videoMode[8] = {}, audioMode[8] = {};
            // Four conversions mean that both streams reported a mode and a number; an empty bit
            // rate gives fewer and fails here. The width 7 leaves room for the terminator in the
            // 8-byte arrays.
            ASSERT_EQ(4, std::sscanf(out.c_str(), "%7s %d %7s %d", videoMode, &videoRate, audioMode, &audioRate))
                << out;
            EXPECT_STREQ("CBR", videoMode);
            EXPECT_STREQ("CBR", audioMode);
            EXPECT_GT(videoRate, 0);
            EXPECT_EQ(128000, audioRate);
        }
    }
}

// GStreamer's ASF demuxer puts the audio back together from objects of
// several blocks, and from objects split across packets among video.
TEST(AsfFileLayout, GStreamerDecodesAllTheAudio) {
    if (!HaveTool("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 absent (installed by scripts/setup.sh)";
    // The cases cover plain lossy audio, lossless audio, and audio interleaved with video at 2
    // Mbit/s.
    const struct {
        const char* name;
        std::vector<StreamSetup> streams;
    } cases[] = {
        {"wma2.wma", {Wma8(44100, 2, 128000)}},
        {"lossless.wma", {LosslessAudio(44100, 2, 16)}},
        {"av.wmv", {Wma8(44100, 2, 128000), Wmv(WMMEDIASUBTYPE_WMV2, 2000000, 320, 240)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Written w;
        WriteFileOf(c.streams, 6.0, c.name, &w);
        if (HasFatalFailure()) return;
        const std::string raw = w.path + ".raw";
        // The caps force 16-bit stereo, which fixes the size of a sample for the count below. The
        // exit status is not needed: a pipeline that fails or times out leaves too few samples.
        support::RunCommand(kBounded + "gst-launch-1.0 -q filesrc location='" + w.path +
                            "' ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=2 ! filesink location='" +
                            raw + "' 2>&1");
        // Two channels of two bytes make 4 bytes a sample, so 6 s at 44100 Hz should give 264600
        // samples, or 1058400 bytes.
        const double samples = double(ReadWhole(raw).size()) / 4;
        // All of it, give or take the frame that ends in silence.
        EXPECT_NEAR(6.0 * 44100, samples, 2 * 2048) << "decoded samples";
    }
}

TEST(AsfFileLayout, MediaInfoCallsLosslessVariable) {
    if (!HaveTool("mediainfo")) GTEST_SKIP() << "mediainfo absent (installed by scripts/setup.sh)";
    Written w;
    WriteFileOf({LosslessAudio(44100, 2, 16)}, 2.0, "lossless.wma", &w);
    if (HasFatalFailure()) return;
    std::string out = support::RunCommand("mediainfo --Inform='Audio;%BitRate_Mode%' '" + w.path + "'").out;
    // Only the start is compared, as the tool ends its output with a newline.
    EXPECT_EQ(0u, out.rfind("VBR", 0)) << out;
}

// The tags as mutagen and TagLib read them: one value each, the comment found.
TEST(AsfFileLayout, TagReadersFindEveryTagOnce) {
    const std::vector<Tag> tags = {
        TextTag(u"Title", u"A Title"),          TextTag(u"Author", u"An Author"),
        TextTag(u"Copyright", u"(c) Someone"),  TextTag(u"Description", u"A comment"),
        TextTag(u"WM/AlbumTitle", u"An Album"), TextTag(u"WM/Genre", u"Jazz"),
    };
    Written w;
    WriteFileOf({Wma8()}, 1.0, "tags.wma", &w, 25, tags);
    if (HasFatalFailure()) return;
    // The comment sits in the Content Description, where every reader looks.
    ASSERT_NE(0u, w.layout.contentDescription);

    std::string mutagen = PythonWith("mutagen");
    if (mutagen.empty()) {
        std::printf("python3-mutagen absent: mutagen's view is not checked\n");
    } else {
        // The script prints each key, its number of values, then the values. A tag stored in two
        // places would show as "Title 2 ..." and miss the expected line, and the newline added in
        // the search rejects a value with something left on its end.
        std::string out =
            support::RunCommand(mutagen +
                                " -c 'import sys, mutagen\n"
                                "f = mutagen.File(sys.argv[1])\n"
                                "for k in [\"Title\", \"Author\", \"Copyright\", \"Description\", "
                                "\"WM/AlbumTitle\", \"WM/Genre\"]:\n"
                                "    print(k, len(f.tags.get(k, [])), *[str(v) for v in f.tags.get(k, [])])' '" +
                                w.path + "'")
                .out;
        for (const char* line : {"Title 1 A Title", "Author 1 An Author", "Copyright 1 (c) Someone",
                                 "Description 1 A comment", "WM/AlbumTitle 1 An Album", "WM/Genre 1 Jazz"})
            EXPECT_NE(std::string::npos, out.find(std::string(line) + "\n")) << line << "\n" << out;
    }

    std::string taglib = PythonWith("taglib");
    if (taglib.empty()) {
        std::printf("python3-taglib absent: TagLib's view is not checked\n");
    } else {
        // TagLib maps the names to its own: Author is read as ARTIST, Description as COMMENT and
        // WM/AlbumTitle as ALBUM. The count after each key again exposes duplicates.
        std::string out = support::RunCommand(taglib +
                                              " -c 'import sys, taglib\n"
                                              "f = taglib.File(sys.argv[1])\n"
                                              "for k in sorted(f.tags): print(k, len(f.tags[k]), *f.tags[k])' '" +
                                              w.path + "'")
                              .out;
        for (const char* line : {"TITLE 1 A Title", "ARTIST 1 An Author", "COPYRIGHT 1 (c) Someone",
                                 "COMMENT 1 A comment", "ALBUM 1 An Album", "GENRE 1 Jazz"})
            EXPECT_NE(std::string::npos, out.find(std::string(line) + "\n")) << line << "\n" << out;
    }
}

TEST(AsfFileLayout, GuidValuesGoToTheMetadataLibrary) {
    const GUID id = {0xD1607DBC, 0xE323, 0x4BE2, {0x86, 0xA1, 0x48, 0xA4, 0x2A, 0x28, 0x44, 0x1E}};
    // Takes the GUID as it lies in memory, which on a little-endian machine is also its byte order
    // in the file.
    const BYTE* raw = reinterpret_cast<const BYTE*>(&id);
    const std::vector<Tag> tags = {Tag{u"WM/MediaClassPrimaryID", WMT_TYPE_GUID, std::vector<BYTE>(raw, raw + 16)},
                                   TextTag(u"WM/Genre", u"Jazz")};
    Written w;
    WriteFileOf({Wma8()}, 1.0, "guid.wma", &w, 25, tags);
    if (HasFatalFailure()) return;
    std::vector<AsfObject> library = w.layout.objectsNamed("MetadataLibrary");
    ASSERT_EQ(1u, library.size());
    EXPECT_EQ(2, library[0].depth) << "inside the header extension";
    // The first record starts at 26, after the object header and a 16-bit record count, and its
    // name 12 bytes further on. The 22 characters leave out the terminator.
    const std::string name = asftest::getUtf16(w.bytes, library[0].offset + 26 + 12, 22);
    EXPECT_EQ("WM/MediaClassPrimaryID", name);
    EXPECT_EQ(6u, asftest::get16(w.bytes, library[0].offset + 26 + 6)) << "GUID type";
    // The value follows the name with its terminator: 23 units of 2 bytes are the 46 added here.
    EXPECT_EQ(0, std::memcmp(w.bytes.data() + library[0].offset + 26 + 12 + 46, raw, 16));
    // Nowhere else.
    const std::vector<AsfObject> ecd = w.layout.objectsNamed("ExtendedContentDescription");
    ASSERT_EQ(1u, ecd.size());
    // The object is searched as raw bytes, so the name is looked for in its UTF-16 form and would
    // be found at whatever position it stood.
    std::string descriptors = w.bytes.substr(ecd[0].offset, ecd[0].size);
    std::vector<BYTE> needle = Utf16Bytes("WM/MediaClassPrimaryID");
    EXPECT_EQ(std::string::npos, descriptors.find(std::string(needle.begin(), needle.end())));
    // Shows that the search can find text at all, or the check before it would prove little. The
    // explicit length of 8 is needed because the literal holds zero bytes.
    EXPECT_NE(std::string::npos, descriptors.find("J\0a\0z\0z\0", 0, 8));
}

}  // namespace
