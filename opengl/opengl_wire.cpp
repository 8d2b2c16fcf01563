/*
 * Turns the OpenGL probe's answers into record frames and back. In the child, RunOpenGlProbe hooks
 * the display choice's callbacks so that each display path's start, the display's readiness and
 * the freshly read strings become frames while QueryGlContext runs, and then writes the end
 * result. In the parent, ReadGlFrames walks one attempt's frames and needs their steps to rise
 * strictly. It keeps the end result if it came, else the strings frame, else a no-window answer.
 */
#include "opengl/opengl_wire.h"

#include "probe/record_fields.h"

namespace quorvel {
namespace {

// The retry resumes at the value of Default plus one, so Surfaceless must follow Default directly
// in the enumeration.
static_assert(static_cast<uint32_t>(GlDisplayPath::Surfaceless) == static_cast<uint32_t>(GlDisplayPath::Default) + 1,
              "a slow default display's retry starts at the path after it");
// The mark of the last path must stay below the ready mark, because ReadGlFrames tells a path mark
// from the ready mark by its range alone.
static_assert(kGlDisplayStep + static_cast<uint32_t>(GlDisplayPath::Device) < kGlDisplayReadyStep,
              "every display path has a mark of its own");

}  // namespace

std::string EncodeGlAnswers(const GlContextAnswers& answers) { return probe::EncodeFields(answers); }

// Decodes into a scratch value, so a payload that fails leaves the caller's answers as they were.
bool DecodeGlAnswers(const std::string& payload, GlContextAnswers& answers) {
    GlContextAnswers decoded;
    if (!probe::DecodeFields(payload, decoded)) return false;
    answers = std::move(decoded);
    return true;
}

void RunOpenGlProbe(probe::ProbeWriter& out, uint32_t firstDisplayPath, void* instance) {
    // The child then writes no frames at all, which ReadGlFrames turns into the no-window answer.
    if (firstDisplayPath > static_cast<uint32_t>(GlDisplayPath::Device)) return;  // no such path: no answers
    GlDisplayChoice choice;
    choice.first = static_cast<GlDisplayPath>(firstDisplayPath);
    choice.onBegin = [&out](GlDisplayPath path) { out.Step(kGlDisplayStep + static_cast<uint32_t>(path)); };
    choice.onDisplayReady = [&out] { out.Step(kGlDisplayReadyStep); };
    // Sent while the context still exists, so a crash during its release still leaves these
    // strings with the parent.
    choice.onStrings = [&out](const GlContextAnswers& read) { out.Answers(kGlStringsStep, 0, EncodeGlAnswers(read)); };
    const GlContextAnswers answers = QueryGlContext(instance, choice);
    out.Answers(kGlAnswersStep, 0, EncodeGlAnswers(answers));
}

GlWireAnswers ReadGlFrames(const std::vector<probe::Frame>& frames) {
    GlWireAnswers read;
    // Every step is at least 1, so starting at 0 lets the first frame carry any step.
    uint32_t last = 0;  // the steps only go forward: paths in order, then ready, strings, end
    for (const probe::Frame& frame : frames) {
        const bool mark = frame.tag == probe::FrameTag::StepBegin;
        const bool displayMark = mark && frame.step >= kGlDisplayStep && frame.step < kGlDisplayReadyStep;
        const bool readyMark = mark && frame.step == kGlDisplayReadyStep;
        const bool answers = frame.tag == probe::FrameTag::Answers &&
                             (frame.step == kGlStringsStep || frame.step == kGlAnswersStep);
        GlContextAnswers decoded;
        // Stops reading at any frame after the end result, at a nonzero index, at a tag or step
        // the child never sends, at a step not above the last (so duplicates and reordering fail),
        // at a payload that will not decode, or at a strings frame whose step is not Done. What
        // was kept before that frame stays.
        if (read.complete || frame.index != 0 || !(displayMark || readyMark || answers) || frame.step <= last ||
            (answers && !DecodeGlAnswers(frame.payload, decoded)) ||
            (frame.step == kGlStringsStep && decoded.step != GlStep::Done)) {
            read.wellFormed = false;
            break;
        }
        last = frame.step;
        if (frame.step == kGlStringsStep) {
            read.stringsArrived = true;
            // A later end-result frame replaces these answers.
            read.answers = std::move(decoded);
        } else if (frame.step == kGlAnswersStep) {
            read.complete = true;
            read.answers = std::move(decoded);
        }
    }
    // Only marks arrived, or nothing: the result is the no-window answer.
    if (!read.complete && !read.stringsArrived) {
        read.answers = GlContextAnswers{};
        read.answers.step = GlStep::NoWindow;
    }
    return read;
}

}  // namespace quorvel
