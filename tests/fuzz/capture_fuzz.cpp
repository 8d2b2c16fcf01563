// Fuzz target: a capture document as quorvel-support reads it. Whatever it accepts writes back
// to a document it reads again to the same bytes, and replays to a report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report/report.h"
#include "support/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    support::Capture capture;
    std::string why;
    if (!support::ReadCaptureDocument(std::string(reinterpret_cast<const char*>(data), size), capture, why)) {
        if (why.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    const std::string document = support::CaptureDocument(capture);
    support::Capture again;
    if (!support::ReadCaptureDocument(document, again, why) || support::CaptureDocument(again) != document) {
        __builtin_trap();
    }
    CollectingReportSink report;
    RunRecord record;
    support::ReplayCapture(capture, std::nullopt, record, report);
    return 0;
}
