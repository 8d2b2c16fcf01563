/*
 * QueryGlContext counts each call, keeps the last instance and first display path in the shared
 * GlMachine, and returns its scripted answers; ResetOpenGl starts a default machine.
 */
#include "tests/scripted/opengl_scripted.h"

namespace quorvel {
namespace scripted {
namespace {

GlMachine g_machine;

}  // namespace

GlMachine& OpenGl() { return g_machine; }
void ResetOpenGl() { g_machine = GlMachine(); }

}  // namespace scripted

GlContextAnswers QueryGlContext(void* instance, const GlDisplayChoice& displays) {
    scripted::GlMachine& machine = scripted::OpenGl();
    ++machine.queries;
    machine.instance = instance;
    machine.firstPath = displays.first;
    return machine.answers;
}

}  // namespace quorvel
