#include "opengl/opengl_wire.h"

#include "probe/supervisor.h"

namespace quorvel {
namespace {

using probe::Decoder;
using probe::Encoder;

constexpr uint8_t kAbsent = 0xFF;

// The supervisor retries a slow default display from the next path on, by these numbers.
static_assert(kGlDisplayStep + static_cast<uint32_t>(GlDisplayPath::Default) == probe::kOpenGlDefaultDisplayStep,
              "the default display's mark is the one the supervisor watches");
static_assert(static_cast<uint32_t>(GlDisplayPath::Surfaceless) == probe::kOpenGlNextDisplayPath,
              "a retry starts at the path after the default display");
static_assert(kGlDisplayStep + static_cast<uint32_t>(GlDisplayPath::Device) < kGlDisplayReadyStep,
              "every display path has a mark of its own");

void PutString(Encoder& e, const std::optional<std::string>& text) {
    e.Bool(text.has_value());
    if (text) e.String(*text);
}

std::optional<std::string> GetString(Decoder& d) {
    if (!d.Bool()) return std::nullopt;
    return d.String(kGlStringLimit);
}

}  // namespace

std::string EncodeGlAnswers(const GlContextAnswers& a) {
    Encoder e;
    e.U8(static_cast<uint8_t>(a.step));
    e.U8(a.displayPath ? static_cast<uint8_t>(*a.displayPath) : kAbsent);
    for (const std::optional<std::string>* text : {&a.vendor, &a.renderer, &a.version, &a.shadingLanguage}) {
        PutString(e, *text);
    }
    return e.Take();
}

bool DecodeGlAnswers(const std::string& payload, GlContextAnswers& answers) {
    Decoder d(payload);
    GlContextAnswers a;
    const uint8_t step = d.U8();
    const uint8_t path = d.U8();
    if (step > static_cast<uint8_t>(GlStep::NoContext)) return false;
    if (path != kAbsent && path > static_cast<uint8_t>(GlDisplayPath::Device)) return false;
    a.step = static_cast<GlStep>(step);
    if (path != kAbsent) a.displayPath = static_cast<GlDisplayPath>(path);
    for (std::optional<std::string>* text : {&a.vendor, &a.renderer, &a.version, &a.shadingLanguage}) {
        *text = GetString(d);
    }
    if (!d.Finished()) return false;
    answers = std::move(a);
    return true;
}

void RunOpenGlProbe(probe::ProbeWriter& out, uint32_t from, void* instance) {
    if (from > static_cast<uint32_t>(GlDisplayPath::Device)) return;  // no such path: no answers
    GlDisplayChoice choice;
    choice.first = static_cast<GlDisplayPath>(from);
    choice.onBegin = [&out](GlDisplayPath path) { out.Step(kGlDisplayStep + static_cast<uint32_t>(path)); };
    choice.onDisplayReady = [&out] { out.Step(kGlDisplayReadyStep); };
    choice.onStrings = [&out](const GlContextAnswers& read) { out.Answers(kGlStringsStep, 0, EncodeGlAnswers(read)); };
    const GlContextAnswers answers = QueryGlContext(instance, choice);
    out.Answers(kGlAnswersStep, 0, EncodeGlAnswers(answers));
}

GlWireAnswers ReadGlFrames(const std::vector<probe::Frame>& frames) {
    GlWireAnswers read;
    uint32_t last = 0;  // the steps only go forward: paths in order, then ready, strings, end
    for (const probe::Frame& frame : frames) {
        const bool mark = frame.tag == probe::FrameTag::StepBegin;
        const bool displayMark = mark && frame.step >= kGlDisplayStep && frame.step < kGlDisplayReadyStep;
        const bool readyMark = mark && frame.step == kGlDisplayReadyStep;
        const bool answers = frame.tag == probe::FrameTag::Answers &&
                             (frame.step == kGlStringsStep || frame.step == kGlAnswersStep);
        GlContextAnswers decoded;
        if (read.complete || frame.index != 0 || !(displayMark || readyMark || answers) || frame.step <= last ||
            (answers && !DecodeGlAnswers(frame.payload, decoded)) ||
            (frame.step == kGlStringsStep && decoded.step != GlStep::Done)) {
            read.wellFormed = false;
            break;
        }
        last = frame.step;
        if (frame.step == kGlStringsStep) {
            read.stringsArrived = true;
            read.answers = std::move(decoded);
        } else if (frame.step == kGlAnswersStep) {
            read.complete = true;
            read.answers = std::move(decoded);
        }
    }
    if (!read.complete && !read.stringsArrived) {
        read.answers = GlContextAnswers{};
        read.answers.step = GlStep::NoWindow;
    }
    return read;
}

}  // namespace quorvel
