// The OpenGL answers through a probe child's record: round trips, the bounds kept again on
// the parent's side, and what the parent makes of the frames of an attempt that stopped.
#include "opengl/opengl_wire.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvel {
namespace {

using probe::Frame;
using probe::FrameTag;

// A complete set of answers with every string present, reached over the surfaceless path.
GlContextAnswers Context() {
    GlContextAnswers a;
    a.step = GlStep::Done;
    a.displayPath = GlDisplayPath::Surfaceless;
    a.vendor = "Mesa";
    a.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    a.version = "4.5 (Core Profile) Mesa 22.3.6";
    a.shadingLanguage = "4.50";
    return a;
}

// Compares field by field; used both to check round trips and to check that a refused decode left
// its output as it was.
void ExpectSame(const GlContextAnswers& a, const GlContextAnswers& b) {
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(a.displayPath, b.displayPath);
    EXPECT_EQ(a.vendor, b.vendor);
    EXPECT_EQ(a.renderer, b.renderer);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.shadingLanguage, b.shadingLanguage);
}

TEST(GlWire, RoundTrips) {
    GlContextAnswers noWindow;
    noWindow.step = GlStep::NoWindow;
    GlContextAnswers partial = Context();
    // An absent string, an empty string and an absent display path must each come back as they
    // went, so absent and empty stay apart on the wire.
    partial.renderer.reset();
    partial.shadingLanguage = "";
    partial.displayPath.reset();
    GlContextAnswers longest = Context();
    longest.vendor = std::string(kGlStringLimit, 'v');
    // Five bytes with a NUL inside: lengths must be carried, not taken from a terminator.
    longest.version = std::string("4.5\0x", 5);
    GlContextAnswers noContext;
    noContext.step = GlStep::NoContext;
    noContext.displayPath = GlDisplayPath::Device;
    for (const GlContextAnswers& answers : {Context(), noWindow, partial, longest, noContext}) {
        GlContextAnswers back;
        ASSERT_TRUE(DecodeGlAnswers(EncodeGlAnswers(answers), back));
        ExpectSame(back, answers);
    }
}

TEST(GlWire, RefusesWhatTheProbeCannotSend) {
    const std::string good = EncodeGlAnswers(Context());
    std::string longer = good;
    GlContextAnswers tooLong = Context();
    tooLong.shadingLanguage = std::string(kGlStringLimit + 1, 's');
    std::string badStep = good;
    // One past NoContext, a step the probe never sends.
    badStep[0] = static_cast<char>(GlStep::NoContext) + 1;
    // The payload begins with the step, the display path's presence and value, then the
    // vendor's presence.
    std::string badPath = good;
    // A display-path value the decoder must refuse.
    badPath[2] = 3;
    std::string badPresence = good;
    // A presence byte that is neither absent nor present.
    badPresence[3] = 2;
    // Cut by one byte, one byte too many, a string one over the limit, each bad byte above, and
    // nothing at all.
    for (const std::string& payload : {good.substr(0, good.size() - 1), good + '\0', EncodeGlAnswers(tooLong),
                                       badStep, badPath, badPresence, std::string()}) {
        GlContextAnswers answers = Context();
        EXPECT_FALSE(DecodeGlAnswers(payload, answers));
        ExpectSame(answers, Context());  // untouched
    }
    // A fixed seed keeps the 5000 rounds the same on every run.
    std::mt19937 random(99);
    for (int round = 0; round < 5000; ++round) {
        std::string bytes = good;
        // A length from 0 to good.size() + 7: cut short, or padded with zero bytes.
        bytes.resize(random() % (good.size() + 8));
        // Then zero to three bytes are overwritten with random values.
        for (int flips = static_cast<int>(random() % 4); flips > 0 && !bytes.empty(); --flips) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        GlContextAnswers answers;
        // Anything the decoder accepts must still keep every string within kGlStringLimit.
        if (DecodeGlAnswers(bytes, answers)) {
            for (const auto* text : {&answers.vendor, &answers.renderer, &answers.version, &answers.shadingLanguage}) {
                if (*text) ASSERT_LE((*text)->size(), kGlStringLimit);
            }
        }
    }
}

// A step-begin frame of the OpenGL probe for the given step.
Frame Mark(uint32_t step) {
    Frame f;
    f.tag = FrameTag::StepBegin;
    f.probe = probe::Probe::OpenGl;
    f.step = step;
    return f;
}

// The same frame header, tagged as answers and carrying the encoded payload.
Frame Answers(uint32_t step, const GlContextAnswers& answers) {
    Frame f = Mark(step);
    f.tag = FrameTag::Answers;
    f.payload = EncodeGlAnswers(answers);
    return f;
}

TEST(GlWire, WhatAnAttemptHeld) {
    GlContextAnswers end = Context();
    const Frame defaultDisplay = Mark(kGlDisplayStep);
    // The next display step after the default one: the second path, as the cases' labels name it.
    const Frame surfaceless = Mark(kGlDisplayStep + 1);
    const Frame ready = Mark(kGlDisplayReadyStep);
    const Frame strings = Answers(kGlStringsStep, Context());
    const Frame done = Answers(kGlAnswersStep, end);
    GlContextAnswers notDone = Context();
    notDone.step = GlStep::NoContext;
    const struct {
        const char* label;
        std::vector<Frame> frames;
        bool wellFormed, stringsArrived, complete;
    } cases[] = {
        {"all of it", {defaultDisplay, ready, strings, done}, true, true, true},
        {"from the second path", {surfaceless, ready, strings, done}, true, true, true},
        {"stopped on the default display", {defaultDisplay}, true, false, false},
        {"stopped while releasing", {defaultDisplay, surfaceless, ready, strings}, true, true, false},
        {"no context, so no strings", {defaultDisplay, ready, Answers(kGlAnswersStep, notDone)}, true, false, true},
        {"paths out of order", {surfaceless, defaultDisplay}, false, false, false},
        {"strings twice", {defaultDisplay, ready, strings, strings}, false, true, false},
        {"strings without a context", {defaultDisplay, ready, Answers(kGlStringsStep, notDone)}, false, false, false},
        {"after the end", {defaultDisplay, ready, done, Mark(kGlDisplayStep + 2)}, false, false, true},
        {"an unknown step", {Mark(9)}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const GlWireAnswers read = ReadGlFrames(c.frames);
        EXPECT_EQ(read.wellFormed, c.wellFormed);
        EXPECT_EQ(read.stringsArrived, c.stringsArrived);
        EXPECT_EQ(read.complete, c.complete);
        // With neither the strings nor a complete end, the parent reads the attempt as stopped at
        // the window step.
        if (!read.complete && !read.stringsArrived) EXPECT_EQ(read.answers.step, GlStep::NoWindow);
        if (read.stringsArrived) EXPECT_EQ(read.answers.vendor, Context().vendor);
    }
}

}  // namespace
}  // namespace quorvel
