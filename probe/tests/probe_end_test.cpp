// The one formatter of a probe's end cause, and reading a cause back from a report.
#include "probe/probe_end.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Outcome = ProbeEnd::Outcome;

TEST(ProbeEndCause, TextsAndBack) {
    const struct {
        Outcome outcome;
        uint32_t code;
        const char* text;
    } cases[] = {
        {Outcome::Signal, 11, "signal 11"},
        {Outcome::Signal, 6, "signal 6"},
        {Outcome::Exception, 0xC0000005u, "exception 0xc0000005"},
        {Outcome::Exception, 0xC00000FDu, "exception 0xc00000fd"},
        {Outcome::Exception, 0x80000003u, "exception 0x80000003"},
        {Outcome::Exception, 0, "exception 0x00000000"},
        {Outcome::Exception, 0x1234, "exception 0x00001234"},
        {Outcome::ExitCode, 3, "exit code 3"},
        {Outcome::ExitCode, 0, "exit code 0"},
        {Outcome::ExitCode, 0xFFFFFFFFu, "exit code 4294967295"},
        {Outcome::BadAnswer, 0, "bad answer"},
    };
    for (const auto& c : cases) {
        ProbeEnd end;
        end.outcome = c.outcome;
        end.code = c.code;
        end.step = ProbeStep{7, 1};
        EXPECT_EQ(ProbeEndCause(end), c.text);
        // Read back from a report, which does not show the step.
        end.step.reset();
        EXPECT_EQ(ProbeEndFromCause(c.text), end) << c.text;
    }
    for (const Outcome none : {Outcome::Completed, Outcome::TimedOut}) {
        ProbeEnd end;
        end.outcome = none;
        end.code = 5;
        EXPECT_EQ(ProbeEndCause(end), "");
    }
}

// The OpenGL section writes an exception code without padding, as its reports always have.
TEST(ProbeEndCause, ExceptionCodeAsNeeded) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0xC0000005u, "exception 0xc0000005"},
        {0x1234, "exception 0x1234"},
        {0, "exception 0x0"},
    };
    for (const auto& c : cases) {
        const ProbeEnd end{Outcome::Exception, c.code, std::nullopt};
        EXPECT_EQ(ProbeEndCause(end, ExceptionDigits::AsNeeded), c.text);
        EXPECT_EQ(ProbeEndFromCause(c.text), end) << c.text;
    }
    const ProbeEnd signal{Outcome::Signal, 11, std::nullopt};
    EXPECT_EQ(ProbeEndCause(signal, ExceptionDigits::AsNeeded), "signal 11");
}

// A cause is read only as the formatter writes it, in either spelling of an exception code.
TEST(ProbeEndCause, ReadsOnlyWhatItWrites) {
    EXPECT_EQ(ProbeEndFromCause("exception 0x5"), (ProbeEnd{Outcome::Exception, 5, std::nullopt}));
    for (const char* text : {"", "signal", "signal ", "signal -1", "signal 011", "signal 4294967296", "signal 1 ",
                             " signal 1", "Signal 1", "exit code", "exit code x", "exception 0x", "exception 0xC0000005",
                             "exception 0x123456789", "exception 5", "bad answer ", "no answer", "crashed"}) {
        EXPECT_FALSE(ProbeEndFromCause(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace quorvel
