/*
 * Keeps the one Windows process state in a static object.
 */
#include "common/process_state_win32.h"

namespace quorvel {
namespace {

Win32ProcessState g_process;

}  // namespace

Win32ProcessState& Win32Process() { return g_process; }

}  // namespace quorvel
