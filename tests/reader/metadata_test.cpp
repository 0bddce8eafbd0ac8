// The import of header attributes into the host's metadata, against the fake.
#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace {

// Fills the fake runtime's attribute map, opens an input file through the host and compares the
// resulting metadata as "key=value" lines in the order set. SetUp runs the base set-up first and
// then gives the fake one audio stream, so a test adds just its attributes and faults. Import
// performs the open, so whatever goes into the fake after it has no effect on that result; it also
// keeps what the module printed in output. MalformedValueTest takes the same path with raw bytes
// as the attribute value.
class MetadataTest : public FakeRuntimeTest {
protected:
    void SetUp() override {
        FakeRuntimeTest::SetUp();
        fake::g_reader.streams = {fake::AudioStream(1, 2, 44100)};
    }
    // Opens the file and answers the host's metadata as text.
    std::string Import() {
        auto open = OpenThroughHost(input);
        // An EXPECT, since the ASSERT macros need a function returning void; the code runs on
        // after a failed open, hence the null test on ic below.
        EXPECT_EQ(open->result, 0) << open->output;
        output = open->output;
        return open->ic ? MetadataText(open->ic->metadata) : "";
    }
    std::string output;
};

TEST_F(MetadataTest, EveryAttributeOfTheTableArrivesUnderItsHostKeyInTableOrder) {
    // Stored in an order unlike the table's: the table decides.
    const std::pair<std::u16string, std::u16string> attributes[] = {
        {u"WM/Publisher", u"Label"},    {u"WM/Lyrics", u"La la"},  {u"WM/PartOfSet", u"2/3"},
        {u"WM/AlbumArtist", u"Band"},   {u"WM/TrackNumber", u"7"}, {u"WM/OriginalArtist", u"First"},
        {u"WM/Year", u"2004"},          {u"WM/Genre", u"Jazz"},    {u"WM/EncodedBy", u"enc"},
        {u"CopyrightURL", u"http://x"}, {u"WM/Composer", u"Comp"}, {u"WM/AlbumTitle", u"Album"},
        {u"Description", u"Desc"},      {u"Copyright", u"(c) Me"}, {u"Title", u"The Title"},
        {u"Author", u"Someone"}};
    for (const auto& a : attributes) fake::g_reader.attributes[a.first] = fake::Utf16Value(a.second);
    EXPECT_EQ(Import(),
              "author=Someone\ntitle=The Title\ncopyright=(c) Me\ncomment=Desc\nalbum=Album\ncomposer=Comp\n"
              "publisher=http://x\nencoder=enc\ngenre=Jazz\ndate=2004\norigaritist=First\ntrack=7\n"
              "album_artist=Band\ndisc=2/3\nlyrics=La la\nlabel=Label\n");
    EXPECT_EQ(output, "");
    const std::vector<std::u16string> asked = {
        u"Author",         u"Title",        u"Copyright", u"Description", u"WM/AlbumTitle",     u"WM/Composer",
        u"CopyrightURL",   u"WM/EncodedBy", u"WM/Genre",  u"WM/Year",     u"WM/OriginalArtist", u"WM/TrackNumber",
        u"WM/AlbumArtist", u"WM/PartOfSet", u"WM/Lyrics", u"WM/Publisher"};
    // The log holds each name once, in the same order as the sixteen lines above.
    EXPECT_EQ(fake::g_reader.attributeQueries, asked);
}

TEST_F(MetadataTest, AbsentAttributesAreNeverFetched) {
    fake::g_reader.attributes[u"Title"] = fake::Utf16Value(u"T");
    fake::g_reader.attributes[u"WM/Lyrics"] = fake::Utf16Value(u"L");
    EXPECT_EQ(Import(), "title=T\nlyrics=L\n");
    const std::vector<std::u16string> asked = {u"Title", u"WM/Lyrics"};
    // A query for a name that is not stored would add an entry here, so presence has to be learned
    // without fetching.
    EXPECT_EQ(fake::g_reader.attributeQueries, asked);
}

TEST_F(MetadataTest, AbsentAttributesLeaveTheirKeysUnset) {
    fake::g_reader.attributes[u"Description"] = fake::Utf16Value(u"only this");
    EXPECT_EQ(Import(), "comment=only this\n");
}

TEST_F(MetadataTest, OriginalArtistGoesUnderTheKeyTheWriterReads) {
    fake::g_reader.attributes[u"WM/OriginalArtist"] = fake::Utf16Value(u"First Singer");
    fake::g_reader.attributes[u"Title"] = fake::Utf16Value(u"Cover");
    // Keys are compared letter for letter, so origaritist must stay spelled as it is.
    EXPECT_EQ(Import(), "title=Cover\norigaritist=First Singer\n");
}

TEST_F(MetadataTest, LongTextsArriveWhole) {
    // 300 and 600 units are enough to show a cut by a 256-unit buffer.
    fake::g_reader.attributes[u"Title"] = fake::Utf16Value(std::u16string(300, u'x'));
    fake::g_reader.attributes[u"Description"] = fake::Utf16Value(std::u16string(300, u'y'));
    fake::g_reader.attributes[u"WM/Genre"] = fake::Utf16Value(std::u16string(600, u'z'));
    // The most an attribute holds: 32,766 units and the terminator, 64 KB.
    fake::g_reader.attributes[u"WM/Lyrics"] = fake::Utf16Value(std::u16string(32766, u'l'));
    EXPECT_EQ(Import(), "title=" + std::string(300, 'x') + "\ncomment=" + std::string(300, 'y') +
                            "\ngenre=" + std::string(600, 'z') + "\nlyrics=" + std::string(32766, 'l') + "\n");
}

TEST_F(MetadataTest, TextsBeyondAsciiArriveWholeAsUtf8) {
    fake::g_reader.attributes[u"Title"] = fake::Utf16Value(u"Ünïcødé 日本語 \U0001F3B5");
    fake::g_reader.attributes[u"Author"] = fake::Utf16Value(std::u16string(300, u'é'));        // 600 bytes of UTF-8
    // As UTF-16 this text takes 65,534 bytes with its terminator, but as UTF-8 three bytes a
    // character, so a buffer sized by the stored length would be too small.
    fake::g_reader.attributes[u"WM/Lyrics"] = fake::Utf16Value(std::u16string(32766, u'東'));  // 98,298 bytes
    std::string author, lyrics;
    for (int i = 0; i < 300; ++i) author += "é";
    for (int i = 0; i < 32766; ++i) lyrics += "東";
    // The last character of the title is a surrogate pair in UTF-16 and must become one four-byte
    // sequence, not two of three bytes.
    EXPECT_EQ(Import(), "author=" + author + "\ntitle=Ünïcødé 日本語 \xF0\x9F\x8E\xB5\nlyrics=" + lyrics + "\n");
}

// value is handed to the fake byte for byte, terminator included or not; text is what must follow
// "title=".
struct ValueCase {
    const char* name;
    std::vector<BYTE> value;
    const char* text;
};

std::vector<BYTE> Raw(std::initializer_list<int> bytes) {
    std::vector<BYTE> v;
    for (int b : bytes) v.push_back(BYTE(b));
    return v;
}

class MalformedValueTest : public MetadataTest, public ::testing::WithParamInterface<ValueCase> {};

// The value is read no further than the length the runtime gives; under the
// sanitizer build an over-read would stop the test.
TEST_P(MalformedValueTest, IsConvertedWithinItsLength) {
    fake::g_reader.attributes[u"Title"] = GetParam().value;
    // An empty text still expects the line "title=": a value without characters sets the key,
    // unlike an absent attribute.
    EXPECT_EQ(Import(), std::string("title=") + GetParam().text + "\n");
}

// An odd last byte is half a unit and is dropped: nine bytes give four units, and the X never
// shows. Text ends at the first NUL, so "ab" loses the c behind it. The unpaired 0xD800 becomes
// U+FFFD, which is EF BF BD in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Values, MalformedValueTest,
    ::testing::Values(ValueCase{"noTerminator", fake::Utf16Value(u"abc", false), "abc"},
                      ValueCase{"oddLengthWithTerminator", Raw({'a', 0, 'b', 0, 'c', 0, 0, 0, 'X'}), "abc"},
                      ValueCase{"oddLengthWithoutTerminator", Raw({'a', 0, 'b', 0, 'c', 0, 'd', 0, 'X'}), "abcd"},
                      ValueCase{"singleByte", Raw({'a'}), ""}, ValueCase{"empty", Raw({}), ""},
                      ValueCase{"embeddedNul", Raw({'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0}), "ab"},
                      ValueCase{"loneSurrogate", Raw({'a', 0, 0x00, 0xD8}), "a\xEF\xBF\xBD"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MetadataTest, AttributeThatCannotBeFetchedIsSkipped) {
    fake::g_reader.attributes[u"Author"] = fake::Utf16Value(u"A");
    fake::g_reader.attributes[u"Title"] = fake::Utf16Value(u"T");
    fake::g_reader.attributes[u"Copyright"] = fake::Utf16Value(u"C");
    // The fault hits one name alone; the attributes before and after it in table order must still
    // arrive, with nothing printed.
    fake::g_reader.faults["Attribute:Title"] = E_FAIL;
    EXPECT_EQ(Import(), "author=A\ncopyright=C\n");
    EXPECT_EQ(output, "");
}

TEST_F(MetadataTest, MissingHeaderInterfaceIsReportedAndTheOpenStillSucceeds) {
    fake::g_reader.attributes[u"Title"] = fake::Utf16Value(u"T");
    fake::g_reader.faults["QI:IWMHeaderInfo"] = E_NOINTERFACE;
    // Import itself expects result 0, which is the check that the open succeeds.
    EXPECT_EQ(Import(), "");
    EXPECT_EQ(output, "Could not QI for IWMHeaderInfo (hr=0x80004002).\n");
}

}  // namespace
