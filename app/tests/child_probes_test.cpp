#include "app/child_probes.h"

#include <gtest/gtest.h>

#include <system_error>

#include "tests/scripted/child_pool_scripted.h"
#include "probe/wire.h"

namespace quorvel {
namespace {

NvidiaMemoryAnswers TwoCards() {
    NvidiaMemoryAnswers answers;
    answers.status = NvidiaMemoryAnswers::Status::Answered;
    answers.devices = {{"0000:01:00.0", true, 8589934592ull}, {"0000:02:00.0", false, 0}};
    return answers;
}

TEST(NvidiaMemoryRecord, RoundTrip) {
    NvidiaMemoryAnswers decoded;
    ASSERT_TRUE(DecodeNvidiaMemory(EncodeNvidiaMemory(TwoCards()), decoded));
    EXPECT_EQ(decoded.status, NvidiaMemoryAnswers::Status::Answered);
    ASSERT_EQ(decoded.devices.size(), 2u);
    EXPECT_EQ(decoded.devices[0].pciAddress, "0000:01:00.0");
    EXPECT_TRUE(decoded.devices[0].known);
    EXPECT_EQ(decoded.devices[0].totalBytes, 8589934592ull);
    EXPECT_FALSE(decoded.devices[1].known);
}

// What a child hands back is not trusted: anything it could not have encoded is refused.
TEST(NvidiaMemoryRecord, RefusesWhatNoChildWrites) {
    const std::string good = EncodeNvidiaMemory(TwoCards());
    probe::Encoder hugeCount;
    hugeCount.U8(3);
    hugeCount.Count(1000000);
    probe::Encoder longAddress;
    longAddress.U8(3);
    longAddress.Count(1);
    longAddress.String(std::string(100, '0'));
    longAddress.Bool(true);
    longAddress.U64(1);
    const struct {
        const char* what;
        std::string payload;
    } cases[] = {
        {"empty", ""},
        {"unknown status", std::string(1, '\x09') + good.substr(1)},
        {"cut short", good.substr(0, good.size() - 3)},
        {"bytes after the end", good + "x"},
        {"a count the record cannot hold", hugeCount.Take()},
        {"an address longer than any", longAddress.Take()},
    };
    for (const auto& c : cases) {
        NvidiaMemoryAnswers decoded;
        EXPECT_FALSE(DecodeNvidiaMemory(c.payload, decoded)) << c.what;
    }
}

// The supervising thread cannot be started (the process limit reached, or injected here): the
// children are supervised on the run's own thread, with the outcomes a thread would give.
class NoThreadProbes : public ChildProbes {
public:
    using ChildProbes::ChildProbes;
    bool refused = false;

protected:
    std::thread StartThread(std::function<void()>) override {
        refused = true;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST(ChildProbesWithoutThread, SuperviseOnTheRunsThread) {
    scripted::ResetProbeChildren();
    // Children whose probes write nothing but their begin and end: a bad answer, from a child.
    ChildProbes threaded(nullptr, probe::SupervisorTimes{});
    const GlProbeOutcome expected = threaded.OpenGl();
    ASSERT_TRUE(expected.end.Abnormal());

    NoThreadProbes probes(nullptr, probe::SupervisorTimes{});
    probes.Start();
    EXPECT_TRUE(probes.refused);
    const GlProbeOutcome outcome = probes.OpenGl();
    EXPECT_EQ(outcome.end, expected.end);
    EXPECT_EQ(outcome.answersArrived, expected.answersArrived);
    scripted::ResetProbeChildren();
}

}  // namespace
}  // namespace quorvel
