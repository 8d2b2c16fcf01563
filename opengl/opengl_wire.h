// The OpenGL probe's answers on their way from a probe child to its parent. The child marks
// each display path as it begins it and once a display is ready, sends the context's answers
// as soon as the strings are read, and its whole answers at the end; the parent keeps what
// arrived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opengl/opengl_probe.h"
#include "probe/probe_run.h"

namespace quorvel {

// The probe's steps in the record. A display path's mark is kGlDisplayStep plus the path's
// place in the order of paths; the probe's starting point is that place too.
inline constexpr uint32_t kGlDisplayStep = 1;
inline constexpr uint32_t kGlDisplayReadyStep = 4;  // a mark
inline constexpr uint32_t kGlStringsStep = 5;       // answers: the context's, before its release
inline constexpr uint32_t kGlAnswersStep = 6;       // answers: the probe's end result

std::string EncodeGlAnswers(const GlContextAnswers& answers);
// False for anything a child could not have encoded (each string again at most kGlStringLimit
// bytes).
bool DecodeGlAnswers(const std::string& payload, GlContextAnswers& answers);

// The child's side: the OpenGL probe from display path firstDisplayPath on (a GlDisplayPath's
// place in the order of paths), written to the record.
void RunOpenGlProbe(probe::ProbeWriter& out, uint32_t firstDisplayPath, void* instance);

// What the supervisor does for the OpenGL probe: a default display that does not answer within
// the hedge delay (some drivers wait on a display server that never comes) is given up for the
// display paths after it, in a fresh child; its marks are not waited on (the run reads its answers
// last).
inline constexpr probe::ProbePolicy kOpenGlProbePolicy =
    probe::ProbePolicy(probe::Probe::OpenGl)
        .RetryAfterSlowStep(kGlDisplayStep + static_cast<uint32_t>(GlDisplayPath::Default),
                            static_cast<uint32_t>(GlDisplayPath::Surfaceless))
        .ReadMarksEvery(probe::kMarksReadAtLeisure);

// The parent's side: what the frames of one OpenGL attempt hold.
struct GlWireAnswers {
    bool wellFormed = true;       // every frame one the probe sends, in its order
    bool stringsArrived = false;  // the context's answers before its release
    bool complete = false;        // the end result
    GlContextAnswers answers;     // the end result, else the context's answers, else none
};
GlWireAnswers ReadGlFrames(const std::vector<probe::Frame>& frames);

}  // namespace quorvel
