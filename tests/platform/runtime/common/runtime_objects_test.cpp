// The runtime's shared COM objects: buffers, stream configurations, profiles
// and header attributes, as the reader, the writer and the module use them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/header_info.h"
#include "common/media_buffer.h"
#include "common/sample_buffer_pool.h"
#include "profile/profile.h"
#include "runtime_factories.h"
#include "profile/stream_config.h"
#include "writer/writer_file_sink.h"

namespace {

// The returned type points into block, which the caller owns: block has to outlive the type and
// must not be resized while it is in use. Fields not set here stay zero from the assign.
WM_MEDIA_TYPE AudioType(std::vector<BYTE>& block, WORD channels, DWORD rate) {
    block.assign(sizeof(WAVEFORMATEX) + 4, 0);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
    wfx->wFormatTag = 0x161;
    wfx->nChannels = channels;
    wfx->nSamplesPerSec = rate;
    wfx->wBitsPerSample = 16;
    // cbSize counts the bytes that follow the structure, so it has to match the 4 added to the
    // block's size above.
    wfx->cbSize = 4;
    // A marker in the first extra byte: a copy that kept only the WAVEFORMATEX itself would lose
    // it.
    block[sizeof(WAVEFORMATEX)] = 0xAB;
    WM_MEDIA_TYPE mt{};
    mt.majortype = WMMEDIATYPE_Audio;
    mt.subtype = WMMEDIASUBTYPE_WMAudioV8;
    mt.formattype = WMFORMAT_WaveFormatEx;
    mt.cbFormat = ULONG(block.size());
    mt.pbFormat = block.data();
    return mt;
}

// Pooled buffers: a released one's bytes come back with the next buffer, one
// grown past its block keeps its bytes to itself, and buffers outlive the
// pool's other holders.
TEST(MediaBuffer, PooledBuffersComeBackForReuse) {
    // Blocks are 64 bytes each, and up to 1024 spare bytes are kept, so this test never reaches
    // the limit.
    auto pool = std::make_shared<SampleBufferPool>(64, 1024);
    MediaBuffer* first = MediaBuffer::Create(pool);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Length(), 64u);
    BYTE* bytes = first->Data();
    // Marks the last byte of the block. Finding it again in the second buffer shows that reused
    // memory is handed over as it was left, not cleared, so a user of a pooled buffer must not
    // expect zeros.
    bytes[63] = 0x5A;
    // This is the only reference, so the release ends the buffer and its block goes back to the
    // pool.
    first->Release();
    MediaBuffer* second = MediaBuffer::Create(pool);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Data(), bytes);
    EXPECT_EQ(second->Data()[63], 0x5A);
    MediaBuffer* third = MediaBuffer::Create(pool);  // the pool has none spare: a new block
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->Data(), bytes);

    // Grown, the buffer holds bytes of another size, which the pool never hands out.
    EXPECT_EQ(second->SetLength(100), S_OK);
    second->Release();
    MediaBuffer* fourth = MediaBuffer::Create(pool);
    ASSERT_NE(fourth, nullptr);
    DWORD length = 0;
    EXPECT_EQ(fourth->GetMaxLength(&length), S_OK);
    // Still the pool's block size, not the 100 bytes that the second buffer had grown to.
    EXPECT_EQ(length, 64u);

    // Drops the test's hold while third and fourth are still alive. Each buffer has to keep the
    // pool alive itself, or the releases below would give their blocks back to a destroyed pool.
    pool.reset();
    third->Release();
    fourth->Release();
}

TEST(MediaBuffer, APoolKeepsNoMoreThanItsSpareBytes) {
    // 128 spare bytes at 64 a block leave room for two blocks.
    SampleBufferPool pool(64, 128);
    std::vector<std::unique_ptr<BYTE[]>> taken;
    // All three are taken before any is given back, so they are three different blocks.
    for (int i = 0; i < 3; ++i) taken.push_back(pool.Take());
    std::vector<BYTE*> given;
    for (auto& block : taken) {
        // The address is noted before the move, which leaves block empty. These pointers serve
        // only for comparison; given[2] is left out below because its memory has been freed and
        // the allocator may hand the same address out again.
        given.push_back(block.get());
        pool.Give(std::move(block));
    }
    // The first two given back are kept, and the later one comes out first;
    // the third was freed.
    std::unique_ptr<BYTE[]> a = pool.Take(), b = pool.Take();
    EXPECT_EQ(a.get(), given[1]);
    EXPECT_EQ(b.get(), given[0]);
}

TEST(MediaBuffer, GrowsKeepingBytesAndNeverShrinks) {
    MediaBuffer* b = MediaBuffer::Create(4);
    ASSERT_NE(b, nullptr);
    BYTE* data = nullptr;
    ASSERT_EQ(b->GetBuffer(&data), S_OK);
    for (int i = 0; i < 4; ++i) data[i] = BYTE(i + 1);
    // Shortening changes only the length; the capacity stays 4 and bytes 3 and 4 stay in place, as
    // the comparison after the growth shows.
    EXPECT_EQ(b->SetLength(2), S_OK);
    DWORD length = 0, capacity = 0;
    b->GetLength(&length);
    b->GetMaxLength(&capacity);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(capacity, 4u);
    EXPECT_EQ(b->SetLength(8), S_OK);
    // Growing past the capacity may move the bytes, so the data pointer is fetched again; the old
    // one must not be used after SetLength.
    b->GetBufferAndLength(&data, &length);
    EXPECT_EQ(length, 8u);
    // Only the first four bytes are compared: what the added ones hold is not part of the
    // contract.
    EXPECT_EQ(std::vector<BYTE>(data, data + 4), (std::vector<BYTE>{1, 2, 3, 4}));
    void* same = nullptr;
    EXPECT_EQ(b->QueryInterface(IID_INSSBuffer, &same), S_OK);
    EXPECT_EQ(same, static_cast<void*>(b));
    // The successful QueryInterface raised the count from 1 to 2, so this release answers 1.
    EXPECT_EQ(b->Release(), 1u);
    // A refused query sets the out pointer to null and takes no reference, which is why the next
    // release reaches 0.
    EXPECT_EQ(b->QueryInterface(IID_IWMProfile, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    EXPECT_EQ(b->Release(), 0u);
}

TEST(StreamConfig, MediaTypeRoundTripsWithFormatBlockInCallerBuffer) {
    StreamConfig* config = StreamConfig::Create(WMMEDIATYPE_Audio, 1);
    std::vector<BYTE> block;
    WM_MEDIA_TYPE mt = AudioType(block, 2, 44100);
    ASSERT_EQ(config->SetMediaType(&mt), S_OK);
    block.assign(block.size(), 0);  // the configuration keeps its own copy

    IWMMediaProps* props = nullptr;
    ASSERT_EQ(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
    DWORD size = 0;
    // With no buffer, the call only reports the size needed: the structure plus its format block.
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    EXPECT_EQ(size, sizeof(WM_MEDIA_TYPE) + sizeof(WAVEFORMATEX) + 4);
    std::vector<BYTE> small(size - 1);
    // One byte short is already refused. The size goes into its own variable because the call
    // takes it by pointer, and the full size is needed again below.
    DWORD smallSize = size - 1;
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(small.data()), &smallSize), NS_E_SDK_BUFFERTOOSMALL);
    alignas(8) std::vector<BYTE> buffer(size);
    auto* out = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    ASSERT_EQ(props->GetMediaType(out, &size), S_OK);
    EXPECT_EQ(out->subtype, WMMEDIASUBTYPE_WMAudioV8);
    // The format block lies right behind the structure in the caller's buffer, so one buffer holds
    // the whole type and there is no second piece to free. Moving or copying that buffer would
    // leave pbFormat pointing at the old place.
    EXPECT_EQ(out->pbFormat, buffer.data() + sizeof(WM_MEDIA_TYPE));
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(out->pbFormat);
    EXPECT_EQ(wfx->nChannels, 2);
    EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
    EXPECT_EQ(out->pbFormat[sizeof(WAVEFORMATEX)], 0xAB);
    props->Release();

    // An audio configuration is no video media props; a wrong major type is refused.
    void* video = nullptr;
    EXPECT_EQ(config->QueryInterface(IID_IWMVideoMediaProps, &video), E_NOINTERFACE);
    mt.majortype = WMMEDIATYPE_Video;
    EXPECT_EQ(config->SetMediaType(&mt), E_INVALIDARG);
    // Reaching 0 shows that props was the only other reference and that the refused query for
    // video properties took none.
    EXPECT_EQ(config->Release(), 0u);
}

TEST(StreamConfig, SettingsAndNamesWithSizeProtocol) {
    StreamConfig* config = StreamConfig::Create(WMMEDIATYPE_Video, 2);
    IWMVideoMediaProps* vprops = nullptr;
    ASSERT_EQ(config->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&vprops)), S_OK);
    // 100 is the highest quality accepted; 101 is refused and, as the clone shows further down,
    // leaves the 100 in place.
    EXPECT_EQ(vprops->SetQuality(100), S_OK);
    EXPECT_EQ(vprops->SetQuality(101), E_INVALIDARG);
    EXPECT_EQ(vprops->SetMaxKeyFrameSpacing(10000000), S_OK);
    vprops->Release();
    // Stream numbers run from 1 to 127, so both neighbours of the range are tried before its upper
    // end.
    EXPECT_EQ(config->SetStreamNumber(0), E_INVALIDARG);
    EXPECT_EQ(config->SetStreamNumber(128), E_INVALIDARG);
    EXPECT_EQ(config->SetStreamNumber(127), S_OK);
    EXPECT_EQ(config->SetStreamName(u"WM9 Video Stream"), S_OK);
    WORD count = 0;
    ASSERT_EQ(config->GetStreamName(nullptr, &count), S_OK);
    // The count is in characters and includes the terminator: 16 for the text and 1 more.
    EXPECT_EQ(count, 17);
    std::vector<WCHAR> name(count);
    ASSERT_EQ(config->GetStreamName(name.data(), &count), S_OK);
    EXPECT_EQ(std::u16string(name.data()), u"WM9 Video Stream");

    // The clone has its own reference count, starting at 1, so copy and config are released
    // separately.
    StreamConfig* copy = config->Clone();
    EXPECT_EQ(copy->Number(), 127);
    EXPECT_EQ(copy->Quality(), 100u);
    EXPECT_EQ(copy->MaxKeyFrameSpacing(), 10000000);
    EXPECT_EQ(copy->Name(), u"WM9 Video Stream");
    copy->Release();
    config->Release();
}

TEST(Profile, NumbersNewStreamsAndCopiesAddedOnes) {
    Profile* profile = Profile::Create(WMT_VER_9_0);
    IWMStreamConfig* first = nullptr;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, &first), S_OK);
    WORD number = 0;
    first->GetStreamNumber(&number);
    EXPECT_EQ(number, 1);
    // Creating does not add: the next new stream gets the same number.
    IWMStreamConfig* again = nullptr;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, &again), S_OK);
    again->GetStreamNumber(&number);
    EXPECT_EQ(number, 1);
    again->Release();

    ASSERT_EQ(profile->AddStream(first), S_OK);
    EXPECT_EQ(profile->AddStream(first), NS_E_INVALID_STREAM);  // number taken
    first->SetBitrate(64000);                                   // the profile holds a copy
    // The bit rate was set on first after it was added, so the profile's copy still has the value
    // from before, 0. To change a stream in a profile, changing the object passed to AddStream is
    // not enough.
    EXPECT_EQ(profile->At(0)->Bitrate(), 0u);
    first->Release();

    IWMStreamConfig* video = nullptr;
    ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, &video), S_OK);
    video->GetStreamNumber(&number);
    // Number 1 is taken by the added stream now, so the next one offered is 2.
    EXPECT_EQ(number, 2);
    ASSERT_EQ(profile->AddStream(video), S_OK);
    video->Release();

    DWORD count = 0;
    profile->GetStreamCount(&count);
    EXPECT_EQ(count, 2u);
    IWMStreamConfig* byNumber = nullptr;
    ASSERT_EQ(profile->GetStreamByNumber(2, &byNumber), S_OK);
    GUID type{};
    byNumber->GetStreamType(&type);
    EXPECT_EQ(type, WMMEDIATYPE_Video);
    byNumber->Release();
    // GetStream takes an index from 0, unlike GetStreamByNumber: with two streams the indexes are
    // 0 and 1, so 2 is out of range although a stream numbered 2 exists.
    EXPECT_EQ(profile->GetStream(2, &byNumber), E_INVALIDARG);
    // byNumber still held the address released above, so null here proves that the failing call
    // cleared it.
    EXPECT_EQ(byNumber, nullptr);
    EXPECT_EQ(profile->RemoveStreamByNumber(1), S_OK);
    // Removing stream 1 moves the other down to index 0, but its number stays 2: indexes shift,
    // numbers do not.
    EXPECT_EQ(profile->IndexOfNumber(2), 0);
    EXPECT_EQ(profile->CreateNewStream(GUID{}, &byNumber), NS_E_UNRECOGNIZED_STREAM_TYPE);
    profile->Release();
}

TEST(HeaderInfo, AttributesByNameWithLengthProtocol) {
    HeaderInfo* info = HeaderInfo::Create();
    info->SetQword(0, u"Duration", 600000000ull);
    // Text set without its terminator is stored terminated.
    const char16_t abc[] = u"abc";
    // The length is in bytes: 6 covers three UTF-16 characters without the terminator. The stored
    // value is 8 bytes long, as the size query below reports.
    ASSERT_EQ(info->SetAttribute(0, u"Title", WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(abc), 6), S_OK);

    WORD stream = 0;
    WMT_ATTR_DATATYPE type{};
    WORD length = 0;
    ASSERT_EQ(info->GetAttributeByName(&stream, u"Title", &type, nullptr, &length), S_OK);
    EXPECT_EQ(type, WMT_TYPE_STRING);
    EXPECT_EQ(length, 8);
    std::vector<BYTE> value(length);
    // The length argument is the buffer's capacity on the way in and the value's size on the way
    // out. Four bytes cannot hold the eight, so the call is refused instead of cutting the text
    // short.
    WORD tooSmall = 4;
    EXPECT_EQ(info->GetAttributeByName(&stream, u"Title", &type, value.data(), &tooSmall), NS_E_SDK_BUFFERTOOSMALL);
    ASSERT_EQ(info->GetAttributeByName(&stream, u"Title", &type, value.data(), &length), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value.data())), u"abc");
    EXPECT_EQ(info->GetUtf8(0, u"Title"), "abc");

    QWORD duration = 0;
    // Set again because this call reads it as the capacity of duration.
    length = sizeof(duration);
    ASSERT_EQ(info->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&duration), &length), S_OK);
    EXPECT_EQ(type, WMT_TYPE_QWORD);
    EXPECT_EQ(duration, 600000000ull);
    EXPECT_EQ(info->GetAttributeByName(&stream, u"Author", &type, nullptr, &length), ASF_E_NOTFOUND);

    // Setting again replaces; names are per stream.
    info->SetString(0, u"Title", u"Grüße");
    // The text has characters outside ASCII, so this also checks the conversion from UTF-16, where
    // each takes one unit, to UTF-8, where each takes two bytes.
    EXPECT_EQ(info->GetUtf8(0, u"Title"), "Grüße");
    WORD count = 0;
    info->GetAttributeCount(0, &count);
    // Duration and Title: setting Title a second time did not add a third attribute.
    EXPECT_EQ(count, 2);
    // The stream number is an input as well: 0 found Title above, while stream 1 has no attribute
    // of that name.
    stream = 1;
    EXPECT_EQ(info->GetAttributeByName(&stream, u"Title", &type, nullptr, &length), ASF_E_NOTFOUND);
    EXPECT_EQ(info->SetAttribute(0, u"", WMT_TYPE_STRING, nullptr, 0), E_INVALIDARG);
    info->Release();
}

// What each object answers to QueryInterface, and that every interface it
// answers leads back to one identity and one reference count.
struct InterfaceCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    // A plain function pointer, which lambdas without captures convert to. The table thus holds no
    // objects: each is made when its test runs, and that test owns the one reference.
    IUnknown* (*make)();  // a new object, reference count 1
    std::vector<const IID*> answered;
    std::vector<const IID*> refused;
};

// The stream configurations are cast through IWMStreamConfig first, which names the one base by
// which IUnknown is reached. The audio and video rows share a class and differ in
// IWMVideoMediaProps alone, which depends on the stream's type. Factory functions return their
// object through an out parameter, so those rows need a longer lambda.
const InterfaceCase kInterfaceCases[] = {
    {"buffer", [] { return static_cast<IUnknown*>(MediaBuffer::Create(4)); }, {&IID_INSSBuffer}, {&IID_IWMProfile}},
    {"audio_config",
     [] { return static_cast<IUnknown*>(static_cast<IWMStreamConfig*>(StreamConfig::Create(WMMEDIATYPE_Audio, 1))); },
     {&IID_IWMStreamConfig, &IID_IWMMediaProps},
     {&IID_IWMVideoMediaProps, &IID_INSSBuffer}},
    {"video_config",
     [] { return static_cast<IUnknown*>(static_cast<IWMStreamConfig*>(StreamConfig::Create(WMMEDIATYPE_Video, 2))); },
     {&IID_IWMStreamConfig, &IID_IWMMediaProps, &IID_IWMVideoMediaProps},
     {&IID_IWMProfile}},
    {"profile",
     [] { return static_cast<IUnknown*>(Profile::Create(WMT_VER_9_0)); },
     {&IID_IWMProfile},
     {&IID_IWMStreamConfig}},
    {"header_info",
     [] { return static_cast<IUnknown*>(HeaderInfo::Create()); },
     {&IID_IWMHeaderInfo},
     {&IID_IWMProfile}},
    {"file_sink",
     [] { return static_cast<IUnknown*>(WriterFileSink::Create()); },
     {&IID_IWMWriterSink, &IID_IWMWriterFileSink},
     {&IID_IWMWriterFileSink2, &IID_INSSBuffer}},
    {"profile_manager",
     [] {
         // Starts null, so a factory that fails without writing it gives a null object, and the
         // test stops at its first assertion.
         IWMProfileManager* manager = nullptr;
         CreateProfileManager(&manager);
         return static_cast<IUnknown*>(manager);
     },
     {&IID_IWMProfileManager, &IID_IWMCodecInfo, &IID_IWMCodecInfo2, &IID_IWMCodecInfo3},
     {&IID_IWMProfile}},
    {"writer",
     [] {
         IWMWriter* writer = nullptr;
         CreateWriter(&writer);
         return static_cast<IUnknown*>(writer);
     },
     {&IID_IWMWriter, &IID_IWMWriterAdvanced, &IID_IWMHeaderInfo},
     {&IID_IWMSyncReader, &IID_IWMProfile}},
    {"sync_reader",
     [] {
         IWMSyncReader* reader = nullptr;
         CreateSyncReader(&reader);
         return static_cast<IUnknown*>(reader);
     },
     {&IID_IWMSyncReader},
     // Only an open file has a profile and header attributes.
     {&IID_IWMProfile, &IID_IWMHeaderInfo, &IID_IWMWriter}},
};

class ObjectInterfaceTest : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(ObjectInterfaceTest, AnswersItsInterfacesAsOneObjectAndRefusesOthers) {
    const InterfaceCase& c = GetParam();
    IUnknown* object = c.make();
    ASSERT_NE(object, nullptr);
    void* identity = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // One reference from make and one from the identity query; the query with a null out pointer
    // took none.
    ULONG references = 2;
    // Each turn keeps the reference held by answer and gives back the one held by back. In the
    // first turn the count goes from 2 to 3 with answer and 4 with back, and the release returns
    // 3, which equals references. An interface with a count of its own would return another
    // number.
    for (const IID* iid : c.answered) {
        void* answer = nullptr;
        ASSERT_EQ(object->QueryInterface(*iid, &answer), S_OK);
        ASSERT_NE(answer, nullptr);
        ++references;
        void* back = nullptr;
        ASSERT_EQ(static_cast<IUnknown*>(answer)->QueryInterface(IID_IUnknown, &back), S_OK);
        EXPECT_EQ(back, identity);
        EXPECT_EQ(static_cast<IUnknown*>(back)->Release(), references);
    }
    for (const IID* iid : c.refused) {
        // Starts non-null, so the check below shows that a refusal clears the pointer.
        void* answer = &identity;
        EXPECT_EQ(object->QueryInterface(*iid, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
    }
    // Every reference taken above counts on the one object.
    EXPECT_EQ(object->AddRef(), references + 1);
    // Gives back through object alone what was taken through every interface. For video_config,
    // three answered interfaces make references 5 and AddRef makes it 6, so the releases answer 5
    // down to 0. The last one ends the object, after which identity and object must not be used.
    for (ULONG left = references + 1; left > 0; --left) EXPECT_EQ(object->Release(), left - 1);
}

INSTANTIATE_TEST_SUITE_P(RuntimeObjects, ObjectInterfaceTest, ::testing::ValuesIn(kInterfaceCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
