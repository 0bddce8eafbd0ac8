// The module's writer sink and its data-unit buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom_buffer.h"
#include "custom_write_sink.h"

namespace {

// One call of a callback, kept by value. Copying the payload into a string lets a test check it
// after the sink has finished with the bytes.
struct Event {
    int mode;
    std::string bytes;
    void* context;
};

// The callbacks are plain functions, so what they record has to live outside the fixture. SetUp
// empties both lists, which keeps one test's events out of the next.
std::vector<Event> g_events;
std::vector<Event> g_otherEvents;

// A null pointer is recorded as an empty string, so on its own the list can't tell null from a
// zero-length payload. The check below the push allows null only together with a count of 0.
int Record(int mode, const BYTE* bytes, DWORD count, void* context) {
    g_events.push_back(
        {mode, bytes ? std::string(reinterpret_cast<const char*>(bytes), count) : std::string(), context});
    EXPECT_TRUE(bytes != nullptr || count == 0);
    return 0;
}

int RecordOther(int mode, const BYTE* bytes, DWORD count, void* context) {
    g_otherEvents.push_back(
        {mode, bytes ? std::string(reinterpret_cast<const char*>(bytes), count) : std::string(), context});
    return 0;
}

// A runtime-owned buffer with the given text.
INSSBuffer* BufferWith(const std::string& text) {
    CCustomBuffer* buffer = nullptr;
    // The length equals the text size, so the copy below fills the buffer exactly. The caller
    // receives the single reference and has to release it.
    EXPECT_EQ(S_OK, CCustomBuffer::Create(DWORD(text.size()), &buffer));
    BYTE* data = nullptr;
    buffer->GetBuffer(&data);
    std::memcpy(data, text.data(), text.size());
    return buffer;
}

// Drops its own reference once the call returns. The resulting count is not checked, so this
// helper says nothing about whether the sink holds on to a header.
void SendHeader(CCustomWriteSink* sink, const std::string& text) {
    INSSBuffer* buffer = BufferWith(text);
    EXPECT_EQ(S_OK, sink->OnHeader(buffer));
    buffer->Release();
}

void SendDataUnit(CCustomWriteSink* sink, const std::string& text) {
    INSSBuffer* unit = nullptr;
    // The unit comes from the sink's own allocator, as opposed to the headers, which are made
    // directly. A failed ASSERT leaves only this helper, before the null unit is used; the calling
    // test carries on.
    ASSERT_EQ(S_OK, sink->AllocateDataUnit(DWORD(text.size()), &unit));
    BYTE* data = nullptr;
    unit->GetBuffer(&data);
    std::memcpy(data, text.data(), text.size());
    EXPECT_EQ(S_OK, sink->OnDataUnit(unit));
    EXPECT_EQ(0u, unit->Release());  // the sink kept no reference
}

// Every test gets a fresh sink with one reference. TearDown expects its Release to bring the count
// to 0, so a test that takes an extra reference must give it back or it fails here.
class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_otherEvents.clear();
        sink = new CCustomWriteSink();
    }
    void TearDown() override { EXPECT_EQ(0u, sink->Release()); }
    CCustomWriteSink* sink = nullptr;
    // Only the address matters: tests compare it with the pointer handed to the callback.
    int context = 0;
};

TEST_F(SinkTest, OneHeaderEndsWithAnEmptyHeaderAndTheEnd) {
    sink->SetCallback(Record, &context);
    SendHeader(sink, "HEAD");
    SendDataUnit(sink, "d1");
    SendDataUnit(sink, "d2");
    EXPECT_EQ(S_OK, sink->OnEndWriting());
    ASSERT_EQ(5u, g_events.size());
    // Mode 1 marks a header, 0 a data unit and 2 the end. After just one delivered header,
    // OnEndWriting sends an empty header before the end event.
    const std::vector<std::pair<int, std::string>> expected = {{1, "HEAD"}, {0, "d1"}, {0, "d2"}, {1, ""}, {2, ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, g_events[i].mode) << i;
        EXPECT_EQ(expected[i].second, g_events[i].bytes) << i;
        EXPECT_EQ(&context, g_events[i].context) << i;
    }
}

// Once a second header has been delivered, the closing header carries its bytes instead of being
// empty: FIRST, unit, SECOND, then SECOND again and the end, five events in all.
TEST_F(SinkTest, SecondHeaderIsDeliveredAndRepeatedAtTheEnd) {
    sink->SetCallback(Record, &context);
    SendHeader(sink, "FIRST");
    SendDataUnit(sink, "unit");
    SendHeader(sink, "SECOND");
    EXPECT_EQ(S_OK, sink->OnEndWriting());
    ASSERT_EQ(5u, g_events.size());
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "FIRST"}, {0, "unit"}, {1, "SECOND"}, {1, "SECOND"}, {2, ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, g_events[i].mode) << i;
        EXPECT_EQ(expected[i].second, g_events[i].bytes) << i;
    }
}

TEST_F(SinkTest, HeaderWithoutCallbackIsNotCountedAsDelivered) {
    SendHeader(sink, "LOST");  // dropped: nobody listens yet
    sink->SetCallback(Record, &context);
    SendHeader(sink, "SEEN");
    EXPECT_EQ(S_OK, sink->OnEndWriting());
    // SEEN, an empty header and the end. Had LOST been counted, SEEN would be the second header
    // and would be repeated in place of the empty one.
    ASSERT_EQ(3u, g_events.size());
    EXPECT_EQ("SEEN", g_events[0].bytes);
    EXPECT_EQ(1, g_events[1].mode);
    EXPECT_EQ("", g_events[1].bytes);  // the first delivered header is not copied
}

TEST_F(SinkTest, CallbackChangedMidwayTakesTheFollowingEvents) {
    int otherContext = 0;
    sink->SetCallback(Record, &context);
    SendHeader(sink, "HEAD");
    sink->SetCallback(RecordOther, &otherContext);
    SendDataUnit(sink, "d1");
    EXPECT_EQ(S_OK, sink->OnEndWriting());
    ASSERT_EQ(1u, g_events.size());
    // The data unit plus the two closing events, header and end; the first callback keeps just the
    // HEAD it had already received.
    ASSERT_EQ(3u, g_otherEvents.size());
    EXPECT_EQ(0, g_otherEvents[0].mode);
    EXPECT_EQ("d1", g_otherEvents[0].bytes);
    EXPECT_EQ(&otherContext, g_otherEvents[0].context);
    EXPECT_EQ(1, g_otherEvents[1].mode);
    EXPECT_EQ(2, g_otherEvents[2].mode);
}

// OnDataUnitEx answers S_OK yet never reaches the callback, so success here doesn't mean that data
// was delivered.
TEST_F(SinkTest, DataUnitsOfferedAsDescriptionsAreDropped) {
    sink->SetCallback(Record, &context);
    WMT_FILESINK_DATA_UNIT unit{};
    EXPECT_EQ(S_OK, sink->OnDataUnitEx(&unit));
    EXPECT_TRUE(g_events.empty());
}

// IWMWriterSink is refused even though the file sink interfaces derive from it. Each accepted
// query must yield the same pointer.
TEST_F(SinkTest, InterfaceQueries) {
    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IWMWriterSink", IID_IWMWriterSink, E_NOINTERFACE},
        {"IWMWriterFileSink3", IID_IWMWriterFileSink3, S_OK},
        {"IWMWriterFileSink2", IID_IWMWriterFileSink2, S_OK},
        {"IWMWriterFileSink", IID_IWMWriterFileSink, S_OK},
        {"INSSBuffer", IID_INSSBuffer, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts non-null so that a refused query is seen to clear it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, sink->QueryInterface(c.iid, &out)) << c.name;
        if (c.expected == S_OK) {
            EXPECT_EQ(static_cast<IWMWriterFileSink3*>(sink), out) << c.name;
            // The query added a reference: two now, one after giving it back.
            EXPECT_EQ(2u, sink->AddRef() - 1) << c.name;
            // Undoes the AddRef used to read the count, going from 3 to 2. The release through the
            // returned pointer then leaves the fixture's one reference.
            sink->Release();
            EXPECT_EQ(1u, static_cast<IUnknown*>(out)->Release()) << c.name;
        } else {
            EXPECT_EQ(nullptr, out) << c.name;
        }
    }
}

TEST_F(SinkTest, FixedAnswers) {
    // Neither TRUE nor FALSE, so a getter that leaves the flag alone can't pass by luck.
    BOOL flag = -1;
    DWORD mode = 0;
    EXPECT_EQ(S_OK, sink->GetMode(&mode));
    EXPECT_EQ(2u, mode);
    EXPECT_EQ(S_OK, sink->GetAutoIndexing(&flag));
    EXPECT_EQ(TRUE, flag);
    EXPECT_EQ(S_OK, sink->GetUnbufferedIO(&flag));
    EXPECT_EQ(TRUE, flag);
    EXPECT_EQ(S_OK, sink->IsStopped(&flag));
    EXPECT_EQ(FALSE, flag);
    // The previous answer was already FALSE, so the flag is reset to show that the next getter
    // writes it.
    flag = -1;
    EXPECT_EQ(S_OK, sink->IsClosed(&flag));
    EXPECT_EQ(FALSE, flag);
    flag = -1;
    EXPECT_EQ(S_OK, sink->IsRealTime(&flag));
    EXPECT_EQ(FALSE, flag);
    // Both size queries succeed without writing their output, so 77 must survive them.
    QWORD untouched = 77;
    EXPECT_EQ(S_OK, sink->GetFileDuration(&untouched));
    EXPECT_EQ(S_OK, sink->GetFileSize(&untouched));
    EXPECT_EQ(77u, untouched);
}

TEST(CustomBuffer, EmptyBufferGrowsToExactlyWhatIsAsked) {
    CCustomBuffer* buffer = nullptr;
    ASSERT_EQ(S_OK, CCustomBuffer::Create(0, &buffer));
    // Non-null and non-zero starting values prove that an empty buffer writes a null pointer and
    // zero lengths.
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD length = 99;
    DWORD capacity = 99;
    EXPECT_EQ(S_OK, buffer->GetBufferAndLength(&data, &length));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, length);
    buffer->GetMaxLength(&capacity);
    EXPECT_EQ(0u, capacity);
    EXPECT_EQ(S_OK, buffer->SetLength(10));
    buffer->GetMaxLength(&capacity);
    buffer->GetLength(&length);
    buffer->GetBuffer(&data);
    // Growth is not rounded up: asking for 10 from a capacity of 0 gives 10.
    EXPECT_EQ(10u, capacity);
    EXPECT_EQ(10u, length);
    ASSERT_NE(nullptr, data);
    std::memset(data, 0x5A, 10);  // all ten bytes are there (ASan would object otherwise)
    EXPECT_EQ(0u, buffer->Release());
}

TEST(CustomBuffer, ShorterLengthKeepsTheBlockAndItsBytes) {
    CCustomBuffer* buffer = nullptr;
    ASSERT_EQ(S_OK, CCustomBuffer::Create(100, &buffer));
    BYTE* before = nullptr;
    buffer->GetBuffer(&before);
    for (int i = 0; i < 100; ++i) before[i] = BYTE(i);
    // Shrinking moves only the length, from 100 to 40; the capacity stays at 100. Going back to
    // 100 therefore needs no new block, and bytes 40 to 99 are still there.
    EXPECT_EQ(S_OK, buffer->SetLength(40));
    DWORD length = 0;
    DWORD capacity = 0;
    buffer->GetLength(&length);
    buffer->GetMaxLength(&capacity);
    EXPECT_EQ(40u, length);
    EXPECT_EQ(100u, capacity);
    EXPECT_EQ(S_OK, buffer->SetLength(100));
    BYTE* after = nullptr;
    buffer->GetBufferAndLength(&after, &length);
    EXPECT_EQ(before, after);
    EXPECT_EQ(100u, length);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(BYTE(i), after[i]) << i;
    buffer->Release();
}

TEST(CustomBuffer, GrowingKeepsTheFirstBytes) {
    CCustomBuffer* buffer = nullptr;
    ASSERT_EQ(S_OK, CCustomBuffer::Create(4, &buffer));
    BYTE* data = nullptr;
    buffer->GetBuffer(&data);
    const BYTE first[] = {1, 2, 3, 4};
    std::memcpy(data, first, 4);
    EXPECT_EQ(S_OK, buffer->SetLength(8));
    DWORD length = 0;
    DWORD capacity = 0;
    // The pointer is fetched again because growing past the capacity of 4 may move the block. Only
    // the four old bytes are compared; nothing is expected of the new ones.
    buffer->GetBufferAndLength(&data, &length);
    buffer->GetMaxLength(&capacity);
    EXPECT_EQ(8u, length);
    EXPECT_EQ(8u, capacity);
    EXPECT_EQ(0, std::memcmp(first, data, 4));
    buffer->Release();
}

TEST(CustomBuffer, InterfaceQueriesAndCounts) {
    CCustomBuffer* buffer = nullptr;
    ASSERT_EQ(S_OK, CCustomBuffer::Create(1, &buffer));
    void* out = nullptr;
    EXPECT_EQ(S_OK, buffer->QueryInterface(IID_INSSBuffer, &out));
    EXPECT_EQ(static_cast<INSSBuffer*>(buffer), out);
    EXPECT_EQ(S_OK, buffer->QueryInterface(IID_IUnknown, &out));
    // The pointer still holds the last successful result, so the null check shows that a refused
    // query clears it.
    EXPECT_EQ(E_NOINTERFACE, buffer->QueryInterface(IID_IWMWriterSink, &out));
    EXPECT_EQ(nullptr, out);
    // Creation gave one reference and the two successful queries one each, while the refused one
    // added none: 3, then 2, 1 and 0.
    EXPECT_EQ(2u, buffer->Release());
    EXPECT_EQ(1u, buffer->Release());
    EXPECT_EQ(0u, buffer->Release());
}

}  // namespace
