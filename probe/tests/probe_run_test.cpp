// The child's command line and record, and the parent's loop over the scripted children.
#include <gtest/gtest.h>

#include "tests/scripted/child_pool_scripted.h"
#include "probe/probe_run.h"
#include "probe/tests/supervise_probes.h"

namespace quorvel::probe {
namespace {

// ParseChildLaunch takes the whole command line, so the program name is put first, as the process
// would see it, before the words ChildLaunchWords makes.
TEST(ChildLaunch, WordsComeBackAsWritten) {
    // Each hex digit of the nonce differs from its neighbours, so a field read in the wrong order
    // or cut short would not come back equal.
    const ChildLaunch launch{1234, 0x0123456789ABCDEFull, {{Probe::Nvml, 0}, {Probe::Vulkan, 0}, {Probe::OpenGl, 2}}};
    std::vector<std::wstring> words{L"quorvel"};
    for (const std::wstring& w : ChildLaunchWords(launch)) words.push_back(w);
    ChildLaunch back;
    ASSERT_TRUE(ParseChildLaunch(words, back));
    EXPECT_EQ(back.pipe, 1234u);
    EXPECT_EQ(back.nonce, 0x0123456789ABCDEFull);
    ASSERT_EQ(back.job.size(), 3u);
    EXPECT_EQ(back.job[2].probe, Probe::OpenGl);
    EXPECT_EQ(back.job[2].firstIndex, 2u);
}

// Anything but the exact hidden form is a normal run.
TEST(ChildLaunch, OtherCommandLinesAreNormalRuns) {
    // A sixteen-digit hex nonce; each case below changes one word of the accepted form (program,
    // kChildArgument, decimal pipe, nonce, job) or adds or drops one. The job word is refused when
    // empty, naming probe 4, without an index, with a trailing comma, naming one probe twice, or
    // with index 99999.
    const std::wstring nonce = L"00000000000000ff";
    const std::vector<std::vector<std::wstring>> cases = {
        {L"quorvel"},
        {L"quorvel", L"-1"},
        {L"quorvel", kChildArgument, L"5", nonce},
        {L"quorvel", kChildArgument, L"5", nonce, L"2.0", L"extra"},
        {L"quorvel", L"--quorvel-probe-childx", L"5", nonce, L"2.0"},
        {L"quorvel", kChildArgument, L"-5", nonce, L"2.0"},
        {L"quorvel", kChildArgument, L"5x", nonce, L"2.0"},
        {L"quorvel", kChildArgument, L"", nonce, L"2.0"},
        {L"quorvel", kChildArgument, L"99999999999999999999999", nonce, L"2.0"},
        {L"quorvel", kChildArgument, L"5", L"ff", L"2.0"},
        {L"quorvel", kChildArgument, L"5", L"00000000000000FG", L"2.0"},
        {L"quorvel", kChildArgument, L"5", nonce, L""},
        {L"quorvel", kChildArgument, L"5", nonce, L"4.0"},
        {L"quorvel", kChildArgument, L"5", nonce, L"2"},
        {L"quorvel", kChildArgument, L"5", nonce, L"2.0,"},
        {L"quorvel", kChildArgument, L"5", nonce, L"2.0,2.1"},
        {L"quorvel", kChildArgument, L"5", nonce, L"2.99999"},
    };
    for (const auto& words : cases) {
        ChildLaunch launch;
        // The word count and the last word's length tell which case failed.
        EXPECT_FALSE(ParseChildLaunch(words, launch)) << words.size() << " " << words.back().size();
    }
}

// Every frame reaches the pipe before the probe calls a driver again: held answers only ride
// with the next frame, and none is left behind at the probe's end.
TEST(ProbeWriter, HeldAnswersGoOutWithTheNextFrame) {
    // Each call to the sink is kept apart, so the test sees which frames share one write.
    std::vector<std::string> writes;
    ProbeWriter out(Probe::Vulkan, [&writes](const std::string& bytes) { writes.push_back(bytes); });
    out.Step(1);
    // The answers are held back, not written, until the next Step or End.
    out.AnswersWithNextFrame(1, 0, "one");
    EXPECT_EQ(writes.size(), 1u);  // held
    // The held "one" answers go out in the same write as step 2's begin.
    out.Step(2);
    // Plain Answers are written at once, in their own write.
    out.Answers(2, 0, "two");
    out.AnswersWithNextFrame(3, 0, "three");
    // End writes the held "three" answers and the probe's end frame together, so nothing stays
    // held.
    out.End();
    const std::vector<std::string> expected = {
        EncodeStepBegin(Probe::Vulkan, 1, 0),
        EncodeAnswers(Probe::Vulkan, 1, 0, "one") + EncodeStepBegin(Probe::Vulkan, 2, 0),
        EncodeAnswers(Probe::Vulkan, 2, 0, "two"),
        EncodeAnswers(Probe::Vulkan, 3, 0, "three") + EncodeProbeEnd(Probe::Vulkan),
    };
    EXPECT_EQ(writes, expected);
}

// The Vulkan entry ignores its index and sends a step mark and answers, two frames; the OpenGL
// entry sends one answers frame carrying the index it was given.
ProbeTable TwoProbes() {
    return {{Probe::Vulkan,
             [](ProbeWriter& out, uint32_t) {
                 out.Step(1);
                 out.Answers(1, 0, "instance");
             }},
            {Probe::OpenGl, [](ProbeWriter& out, uint32_t firstIndex) { out.Answers(2, firstIndex, "strings"); }}};
}

TEST(ProbeRun, InProcessGivesTheSameFrames) {
    // Only the OpenGL entry runs here; its first index 1 becomes the one frame's index.
    const ProbeResult result = RunInProcess({Probe::OpenGl, 1}, TwoProbes());
    EXPECT_EQ(result.end.outcome, ProbeEnd::Outcome::Completed);
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_EQ(result.frames[0].index, 1u);
    EXPECT_EQ(result.frames[0].payload, "strings");
}

TEST(ProbeRun, SupervisedThroughScriptedChildren) {
    // The scripted children share state across tests, so it is reset before use and again at the
    // end.
    scripted::ResetProbeChildren();
    scripted::Children().table = TwoProbes();
    // Vulkan's frames are its step mark, then the "instance" answers at index 1.
    auto results = SuperviseProbes({{Probe::Vulkan}, {Probe::OpenGl}}, SupervisorTimes{});
    EXPECT_EQ(results[Probe::Vulkan].end.outcome, ProbeEnd::Outcome::Completed);
    ASSERT_EQ(results[Probe::Vulkan].frames.size(), 2u);
    EXPECT_EQ(results[Probe::Vulkan].frames[1].payload, "instance");
    EXPECT_EQ(results[Probe::OpenGl].end.outcome, ProbeEnd::Outcome::Completed);

    // With every start failing, no probe gets a child, so each reports NoChild rather than an
    // outcome.
    scripted::Children().startFails = true;
    results = SuperviseProbes({{Probe::Vulkan}, {Probe::OpenGl}}, SupervisorTimes{});
    EXPECT_EQ(results[Probe::Vulkan].status, ProbeResult::Status::NoChild);
    EXPECT_EQ(results[Probe::OpenGl].status, ProbeResult::Status::NoChild);
    scripted::ResetProbeChildren();
}

}  // namespace
}  // namespace quorvel::probe
