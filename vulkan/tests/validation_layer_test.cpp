// The real probe as a Vulkan application, checked by Khronos' validation layer over lavapipe:
// best practices and synchronization validation on, every message logged to a file through the
// layer's settings file. Any validation error fails; warnings are listed.
#include <gtest/gtest.h>

#include <glob.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_run.h"

namespace {

namespace ts = quorvel::test_support;

// Returns the first path that matches the shell pattern, or an empty string when nothing matches
// or glob fails. glob sorts its results unless told not to, so the first match is the lowest in
// sort order.
std::string FirstMatch(const char* pattern) {
    glob_t found{};
    std::string path;
    if (glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

// Inherited settings could pick another driver, a window system or more layers, so they are
// dropped and VK_ICD_FILENAMES and VK_INSTANCE_LAYERS decide alone. NODEVICE_SELECT=1 turns off
// Mesa's device-select layer.
TEST(ValidationLayer, TheProbeOverLavapipeHasNoError) {
    // The wildcard covers manifest names with an architecture suffix. An empty result doubles as
    // the signal to skip.
    const std::string lavapipe = FirstMatch("/usr/share/vulkan/icd.d/lvp_icd*.json");
    if (lavapipe.empty()) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
    if (FirstMatch("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json").empty()) {
        GTEST_SKIP() << "Khronos' validation layer (vulkan-validationlayers) is not installed";
    }
    const ts::TempDir dir("quorvel-validation");
    const ts::TempDir root("quorvel-validation-root");
    const std::string log = dir.File("validation.log");
    // The layer reads this file from the folder that VK_LAYER_SETTINGS_PATH names below, so the
    // log path written here is where every message lands.
    ts::WriteFile(dir.File("vk_layer_settings.txt"),
                  "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_BEST_PRACTICES_EXT,"
                  "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
                  "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                  "khronos_validation.report_flags = error,warn,perf\n"
                  "khronos_validation.log_filename = " + log + "\n");
    const ts::TempDir work("quorvel-validation-work");
    ts::ProgramCall call;
    call.program = QUORVEL_ROOTED;
    call.args = {root.path()};
    call.workDir = work.path();
    call.removeEnvironment = {"VK_DRIVER_FILES", "DISPLAY", "WAYLAND_DISPLAY", "VK_LOADER_LAYERS_ENABLE"};
    call.setEnvironment = {"VK_ICD_FILENAMES=" + lavapipe, "NODEVICE_SELECT=1",
                           "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation", "VK_LAYER_SETTINGS_PATH=" + dir.path()};
    const ts::ProgramRun run = ts::RunProgram(call);
    ASSERT_TRUE(run.exited) << run.err;
    // The probe went as far as a device, under the layer (which made its log).
    EXPECT_NE(run.report.find("Device name: llvmpipe"), std::string::npos) << run.report;
    ASSERT_TRUE(std::filesystem::exists(log)) << "the validation layer did not run: " << run.out << run.err;

    std::istringstream lines(ts::ReadFile(log));
    std::vector<std::string> errors, warnings;
    // Lines are sorted by substring alone, and no line can match both markers.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Validation Error:") != std::string::npos) errors.push_back(line);
        if (line.find("Warning:") != std::string::npos) warnings.push_back(line);
    }
    for (const std::string& warning : warnings) std::cout << "validation warning: " << warning << "\n";
    // gtest builds the streamed message only when the expectation fails, so errors.front() is
    // reached only when there is at least one error.
    EXPECT_TRUE(errors.empty()) << errors.size() << " validation errors, the first: " << errors.front();
}

}  // namespace
