// Captures made by earlier builds of quorvel-support, on Linux and on Windows (under Wine),
// with the reports they replay to: every later build must read them, write them back to the
// same bytes and replay them to the same report, so that a capture a customer sent stays good.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "report/report.h"
#include "support/capture.h"
#include "tests/support/files.h"

namespace quorvel::support {
namespace {

namespace fs = std::filesystem;

// Each "<name>.json" beside its "<name>.txt", in name order.
std::vector<std::string> KeptCaptures() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(QUORVEL_SOURCE_DIR "/support/tests/captures")) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KeptCaptures, ReplayToTheirReports) {
    const std::string folder = QUORVEL_SOURCE_DIR "/support/tests/captures/";
    const std::vector<std::string> names = KeptCaptures();
    // Linux and Windows, each with an abnormal end among them.
    for (const char* expected : {"linux_", "windows_"}) {
        EXPECT_GE(std::count_if(names.begin(), names.end(),
                                [&](const std::string& name) { return name.rfind(expected, 0) == 0; }),
                  2)
            << expected;
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string document = test_support::ReadFile(folder + name + ".json");
        const std::string expected = test_support::ReadFile(folder + name + ".txt");
        ASSERT_FALSE(expected.empty());
        Capture capture;
        std::string why;
        ASSERT_TRUE(ReadCaptureDocument(document, capture, why)) << why;
        EXPECT_EQ(CaptureDocument(capture), document);  // the same names and shapes, byte for byte

        CollectingReportSink report;
        RunRecord record;
        ReplayCapture(capture, std::nullopt, record, report);
        EXPECT_EQ(report.bytes(), expected);

        // Written in the current version, it holds the same machine.
        Capture current = capture;
        current.version = kCaptureFormatVersion;
        Capture back;
        ASSERT_TRUE(ReadCaptureDocument(CaptureDocument(current), back, why)) << why;
        EXPECT_EQ(back.version, kCaptureFormatVersion);
        EXPECT_EQ(back.gl.end, capture.gl.end);
        EXPECT_EQ(back.gl.answersArrived, capture.gl.answersArrived);
        EXPECT_EQ(back.vulkan.end, capture.vulkan.end);
        CollectingReportSink again;
        ReplayCapture(back, std::nullopt, record, again);
        EXPECT_EQ(again.bytes(), expected);
    }
}

}  // namespace
}  // namespace quorvel::support
