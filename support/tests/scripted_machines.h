// The scripted machines the support tests share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/report_parser.h"
#include "tests/support/files.h"

namespace quorvel::support {

// A workstation with an Intel and an NVIDIA adapter driving the desktop, an NVIDIA OpenGL
// context, and an NVIDIA and an Intel Vulkan device.
void TypicalWorkstation();

// A change to the typical workstation, and what the report of the changed machine shows.
struct MachineVariant {
    const char* name;
    // settingsDir: the folder of the machine's executable, where its settings file lies.
    std::function<void(const std::string& settingsDir)> machine;
    std::function<void(const Report&)> check;
};
const std::vector<MachineVariant>& MachineVariants();

// A test on a scripted machine with nothing on it, whose executable lies in a folder of the
// test's own (where its settings file would be).
class ScriptedMachineTest : public ::testing::Test {
protected:
    explicit ScriptedMachineTest(const std::string& folderPrefix) : dir_(folderPrefix) {}
    void SetUp() override { Fresh(); }
    // Everything scripted back to nothing, the settings file removed.
    void Fresh();

    test_support::TempDir dir_;
};

}  // namespace quorvel::support
