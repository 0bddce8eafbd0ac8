// The lines --report appends: JSON with every field, text escaped, and
// appended to what the file already holds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_error.h"
#include "batch_report.h"
#include "temp_dir.h"

namespace {

// Checks the text of a report line through format, then the file that add builds from such lines.
// The first line has quotes, a backslash, a newline and a control character in its texts, and
// 1.23456 seconds that round to 1.235.
TEST(BatchReport, ALineHoldsEveryFieldWithItsTextEscaped) {
    xwmvapp::BatchReport::Line line{"in \"1\".wmv", "out/a\\b.wav", "failed", 1.23456, 0, "bad\nfile\x01"};
    EXPECT_EQ(xwmvapp::BatchReport::format(line),
              "{\"input\": \"in \\\"1\\\".wmv\", \"output\": \"out/a\\\\b.wav\", \"status\": \"failed\", "
              "\"seconds\": 1.235, \"bytes\": 0, \"error\": \"bad\\nfile\\u0001\"}\n");
    // An empty error is written as null, not as an empty string.
    line.error.clear();
    line.status = "converted";
    // Five billion does not fit in 32 bits, so a narrowed byte count would show.
    line.bytes = 5000000000;
    EXPECT_NE(xwmvapp::BatchReport::format(line).find("\"bytes\": 5000000000, \"error\": null}"), std::string::npos);
}

TEST(BatchReport, AppendsToTheFileAndRefusesOneItCannotOpen) {
    TempDir t;
    {
        std::ofstream earlier(t.file("r.jsonl"));
        earlier << "earlier\n";
    }
    {
        // The inner scope ends the report before the file is read, so nothing is left in a buffer.
        xwmvapp::BatchReport report(t.file("r.jsonl"));
        report.add({"a", "b", "converted", 0, 1, ""});
        report.add({"c", "d", "skipped", 0, 2, ""});
    }
    std::ifstream in(t.file("r.jsonl"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier\n" + xwmvapp::BatchReport::format({"a", "b", "converted", 0, 1, ""}) +
                              xwmvapp::BatchReport::format({"c", "d", "skipped", 0, 2, ""}));
    // The missing folders are not created; the constructor itself throws.
    EXPECT_THROW(xwmvapp::BatchReport(t.file("no/such/folder/r.jsonl")), xwmvapp::AppError);
}

}  // namespace
