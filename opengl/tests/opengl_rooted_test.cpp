// Whole runs of the real Linux program through Mesa's EGL and llvmpipe. Mesa's own knobs
// (driconf's force_gl_vendor and force_gl_renderer in $HOME/.drirc, MESA_GL_VERSION_OVERRIDE)
// make llvmpipe answer as another vendor's driver would; the adapters come from a small sysfs
// tree built for each case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/scripted/report_file_scripted.h"
#include "tests/support/files.h"
#include "tests/support/machine_tree.h"
#include "tests/support/program_run.h"
#include "tests/support/xvfb.h"

namespace {

using quorvel::test_support::PciAdapter;
using quorvel::test_support::TempDir;
namespace support = quorvel::test_support;

// A machine whose adapters each drive one connected monitor. Non-NVIDIA drivers are dated by
// the kernel build (2024-02-01); the NVIDIA driver by its own module.
void BuildRoot(const std::string& root, const std::vector<PciAdapter>& adapters, const std::string& nvidiaDate) {
    // Every adapter gets the same connector, overriding whatever the constants carry, so each one
    // counts as driving a connected monitor.
    support::MachineTree machine;
    machine.adapters = adapters;
    for (PciAdapter& a : machine.adapters) a.connector = "HDMI-A-1";
    machine.kernelRelease = "6.1.0-18-amd64";
    machine.kernelBuildDate = "2024-02-01";
    machine.nvidiaVersion = "535.104.05";
    machine.nvidiaDate = nvidiaDate;
    // The PCI name database comes from the source tree's fixtures rather than the host, so each
    // case reads the same data.
    machine.pciIds = support::ReadFile(std::string(QUORVEL_SOURCE_DIR) + "/opengl/tests/fixtures/pci.ids");
    // ASSERT_TRUE in a void helper returns only from BuildRoot, not from the calling test, so a
    // failed build is reported but the case still runs.
    ASSERT_TRUE(support::BuildMachineTree(root, machine)) << root;
}

// Defaults that a run cannot produce on its own: status stays -1 when the program did not exit
// normally, and word keeps 0xDEADBEEF when no word was read. Masked with 0x0F00003F that gives
// 0x0E00002F, which matches no expected value.
struct RunOutput {
    int status = -1;
    std::string report;          // line ends back to plain line feeds
    uint32_t word = 0xDEADBEEF;  // on the "return value: " line
};

// Runs a copy of quorvel_rooted (the name driconf matches) in a folder of its own, with only
// the environment given: no DISPLAY unless asked, no session variables of the test host.
RunOutput RunRooted(const std::string& root, const std::vector<std::string>& environment,
                    const std::string& settings = "") {
    // The executable, its optional .ini and the work folder all live under this one temporary
    // folder; the run ends before it goes out of scope.
    const TempDir dir("quorvel-opengl");
    const std::string exe = dir.File("quorvel_rooted");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(support::CopyFile(std::string(QUORVEL_BINARY_DIR) + "/tests/quorvel_rooted", exe));
    // The settings file sits beside the executable and takes its name plus ".ini"; it is written
    // only when settings are given, so default behaviour is tested otherwise.
    if (!settings.empty()) support::WriteFile(exe + ".ini", settings);
    const std::string work = dir.File("work");
    support::MakeDirs(work);

    support::ProgramCall call;
    call.program = exe;
    call.args = {root};
    call.workDir = work;
    // Without inheritance the run sees only the caller's variables plus the PATH and
    // XDG_RUNTIME_DIR added below, the latter pointing into the private folder.
    call.inheritEnvironment = false;
    call.setEnvironment = environment;
    call.setEnvironment.push_back("PATH=/usr/bin:/bin");
    call.setEnvironment.push_back("XDG_RUNTIME_DIR=" + dir.path());
    const support::ProgramRun run = support::RunProgram(call);

    RunOutput out;
    if (run.exited) out.status = run.exitCode;
    out.report = quorvel::scripted::WithLineFeeds(run.report);
    if (run.hasWord) out.word = run.word;
    return out;
}

// driconf options for the executable, in a home folder of its own.
TempDir MakeHome(const std::string& vendor, const std::string& renderer) {
    // When vendor and renderer are both empty, the application element is still written, just with
    // no options.
    TempDir home("quorvel-opengl-home");
    std::string options;
    if (!vendor.empty()) options += "      <option name=\"force_gl_vendor\" value=\"" + vendor + "\"/>\n";
    if (!renderer.empty()) options += "      <option name=\"force_gl_renderer\" value=\"" + renderer + "\"/>\n";
    // The executable attribute must match the copy's name in RunRooted for driconf to apply these
    // options.
    support::WriteFile(home.File(".drirc"),
                       "<driconf>\n  <device>\n    <application name=\"quorvel\" executable=\"quorvel_rooted\">\n" +
                           options + "    </application>\n  </device>\n</driconf>\n");
    return home;
}

// The OpenGL section: the memory lines before the heading (when there are any) up to the
// OpenGL verdict.
std::string OpenGlSection(const std::string& report) {
    // Searching with the leading line feed and the trailing space ties the match to a whole
    // heading line. When no heading is found the result is empty, which fails every comparison in
    // the tests.
    size_t begin = report.find("\nChecking OpenGL... \n");
    if (begin == std::string::npos) return "";
    const size_t memory = report.rfind("Memory size on ", begin);
    const size_t listing = report.rfind("active video adapters were found.\n", begin);
    // A "Memory size on " line counts only if it comes after the last adapter listing line. That
    // way memory text inside the listing is not taken as the start of the section.
    if (memory != std::string::npos && (listing == std::string::npos || memory > listing)) begin = memory;
    // The verdicts are tried in this order, and the first one found after begin is used. With
    // neither present, the section runs to the end of the report.
    for (const char* verdict : {"\n* OpenGL is supported\n", "\n* OpenGL is NOT supported !\n"}) {
        const size_t at = report.find(verdict, begin);
        if (at != std::string::npos) return report.substr(begin, at + std::string(verdict).size() - begin);
    }
    return report.substr(begin);
}

// Stock llvmpipe version string; the override case expects "4.4" in its place.
const char kMesaVersion[] = "4.5 (Compatibility Profile) Mesa 22.3.6";
const char kNvidiaRenderer[] = "NVIDIA GeForce RTX 3060/PCIe/SSE2";
// Memory is given in bytes: 8589934592 is 8 GiB, 3221225472 is 3 GiB (3221225472 / 1048576 = 3072,
// the "3072 MB" expected below), and 1073741824 is 1 GiB. Intel has none, so its memory line ends
// right after the name.
const PciAdapter kNvidia8G{"0x10de", "0x2504", "nvidia", "8589934592"};
const PciAdapter kNvidia3G{"0x10de", "0x2504", "nvidia", "3221225472"};
const PciAdapter kNvidia1G{"0x10de", "0x2504", "nvidia", "1073741824"};
const PciAdapter kAmd8G{"0x1002", "0x73bf", "amdgpu", "8589934592"};
const PciAdapter kIntel{"0x8086", "0x4680", "i915", ""};

// Starts with a line feed so it lines up with the point where OpenGlSection begins when there is
// no memory line.
std::string Heading(const std::string& vendor, const std::string& renderer, const std::string& version) {
    return "\nChecking OpenGL... \nGL Vendor : " + vendor + "\nGL Renderer : " + renderer + "\nGL Version : " +
           version + "\n";
}

class RootedOpenGl : public testing::Test {
protected:
    // Each home is kept in homes_ until the fixture ends, so its .drirc still exists while the
    // program runs.
    std::string Home(const std::string& vendor, const std::string& renderer) {
        homes_.push_back(MakeHome(vendor, renderer));
        return homes_.back().path();
    }
    // One root folder is shared by every case of a test; the loop clears it before rebuilding.
    TempDir root_{"quorvel-opengl-root"};
    std::vector<TempDir> homes_;
};

TEST_F(RootedOpenGl, Outcomes) {
    // The adapter's memory property tops out below 4 GiB.
    const std::string memory8G = " is : 4095 MB or more\n";
    // vendor and renderer go to driconf, versionOverride to MESA_GL_VERSION_OVERRIDE, and settings
    // to the .ini; empty strings leave each one unset.
    const struct {
        const char* name;
        std::vector<PciAdapter> adapters;
        std::string nvidiaDate;
        std::string vendor, renderer, versionOverride, settings;
        std::string version;
        std::vector<std::string> inOrder;  // pieces of the section, in this order
        uint32_t word;                     // the OpenGL bits of the word (0x0F00003F)
    } cases[] = {
        {"nvidia beside an active intel adapter: switchable",
         {kIntel, kNvidia8G}, "Sat Aug 19 01:15:15 UTC 2023", "NVIDIA Corporation", kNvidiaRenderer, "", "",
         kMesaVersion,
         {"Memory size on nvidia", memory8G,
          Heading("NVIDIA Corporation", kNvidiaRenderer, kMesaVersion) + "GLSL version: 4.50\n\nChecking driver date...\n",
          "Checking driver date 20230819 (required 20211026)...OK\n"
          "\nDynamic switchable graphics detected.\n\n\n* OpenGL is supported\n"},
         0x21},
        {"nvidia with 3 GB: a warning and the memory mark",
         {kNvidia3G}, "Sat Aug 19 01:15:15 UTC 2023", "NVIDIA Corporation", kNvidiaRenderer, "", "", kMesaVersion,
         {"Memory size on nvidia", " is : 3072 MB\nWarning! The memory is less than 4 GB !\n",
          Heading("NVIDIA Corporation", kNvidiaRenderer, kMesaVersion) + "GLSL version: 4.50\n\nChecking driver date...\n",
          "...OK\n\n* OpenGL is supported\n"},
         0x01000001},
        {"nvidia with 1 GB: no driver-date check",
         {kNvidia1G}, "Sat Aug 19 01:15:15 UTC 2023", "NVIDIA Corporation", kNvidiaRenderer, "", "", kMesaVersion,
         {"Memory size on nvidia", " is : 1024 MB\nError! The memory is less than 2 GB !\n",
          Heading("NVIDIA Corporation", kNvidiaRenderer, kMesaVersion) + "\n* OpenGL is NOT supported !\n"},
         0x01000000},
        {"nvidia driver older than required",
         {kIntel, kNvidia8G}, "Tue Oct 19 01:15:15 UTC 2021", "NVIDIA Corporation", kNvidiaRenderer, "", "",
         kMesaVersion,
         {Heading("NVIDIA Corporation", kNvidiaRenderer, kMesaVersion) + "GLSL version: 4.50\n\nChecking driver date...\n",
          "Checking driver date 20211019 (required 20211026)...Failed !\n\n* OpenGL is NOT supported !\n"},
         0x10},
        {"nvidia with OpenGL 4.4", {kNvidia8G}, "Sat Aug 19 01:15:15 UTC 2023", "NVIDIA Corporation",
         kNvidiaRenderer, "4.4COMPAT", "", "4.4 (Compatibility Profile) Mesa 22.3.6",
         {Heading("NVIDIA Corporation", kNvidiaRenderer, "4.4 (Compatibility Profile) Mesa 22.3.6") +
          "\nerror: OpenGL version 4.5 is required !\n\n* OpenGL is NOT supported !\n"},
         0},
        {"amd", {kAmd8G}, "", "ATI Technologies Inc.", "AMD Radeon RX 6800 XT", "", "", kMesaVersion,
         {"Memory size on advanced micro devices", memory8G,
          Heading("ATI Technologies Inc.", "AMD Radeon RX 6800 XT", kMesaVersion) +
              "GLSL version: 4.50\n\nChecking driver date...\n",
          "Checking driver date 20240201 (required 20211203)...OK\n\n* OpenGL is supported\n"},
         0x2},
        {"intel, not allowed by default", {kIntel}, "", "Intel", "Mesa Intel(R) UHD Graphics 770 (ADL-S GT1)", "", "",
         kMesaVersion,
         {"Memory size on intel", "\n",
          Heading("Intel", "Mesa Intel(R) UHD Graphics 770 (ADL-S GT1)", kMesaVersion) +
              "GLSL version: 4.50\n\nChecking driver date...\n",
          "Checking driver date 20240201 (required 20210820)...OK\n"
          "\nerror: The vendor is not supported !\n\n* OpenGL is NOT supported !\n"},
         0},
        {"intel, allowed by the settings file", {kIntel}, "", "Intel", "Mesa Intel(R) UHD Graphics 770 (ADL-S GT1)",
         "", "[quorvel]\nversion=3\nAllow GL Intel=1\n", kMesaVersion,
         {Heading("Intel", "Mesa Intel(R) UHD Graphics 770 (ADL-S GT1)", kMesaVersion) +
              "GLSL version: 4.50\n\nChecking driver date...\n",
          "...OK\n\n* OpenGL is supported\n"},
         0x4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps adapters from the previous case out of this one's tree.
        support::RemoveTree(root_.path());
        BuildRoot(root_.path(), c.adapters, c.nvidiaDate);
        // A fresh home per case, so driconf options never carry over between cases.
        std::vector<std::string> env{"HOME=" + Home(c.vendor, c.renderer)};
        if (!c.versionOverride.empty()) env.push_back("MESA_GL_VERSION_OVERRIDE=" + c.versionOverride);
        const RunOutput run = RunRooted(root_.path(), env, c.settings);
        const std::string section = OpenGlSection(run.report);
        // Each piece is searched for from the end of the previous match, so the pieces must appear
        // in order. Text between them is allowed.
        size_t at = 0;
        for (const std::string& piece : c.inOrder) {
            const size_t found = section.find(piece, at);
            // ASSERT leaves the whole test body, so the cases after a missing piece are not run.
            ASSERT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << section;
            at = found + piece.size();
        }
        EXPECT_EQ(at, section.size()) << section;  // the last piece closes the section
        // Only the bits in 0x0F00003F are compared; the rest of the word may hold anything.
        EXPECT_EQ(run.word & 0x0F00003F, c.word) << std::hex << run.word;
    }
}

// Plain llvmpipe on a machine without adapters: vendor 0, so the section ends refused,
// whichever EGL display the context came from.
TEST(RootedLlvmpipe, EveryDisplayPathGivesTheSameSection) {
    // Nothing is built under this folder, so there are no adapters. Used as HOME, it also has no
    // .drirc, and llvmpipe reports its own vendor and renderer.
    const TempDir rootDir("quorvel-opengl-root");
    const std::string root = rootDir.path();
    const std::string expected = Heading("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", kMesaVersion) +
                                 "\nerror: The vendor is not supported !\n\n* OpenGL is NOT supported !\n";
    // Started once, before the cases. If it fails, its display is empty and the third case runs
    // without DISPLAY, the same as the first.
    support::Xvfb xvfb;
    const struct {
        const char* name;
        std::string display;
    } cases[] = {
        {"no X server: the surfaceless platform", ""},
        {"a dead X server", "DISPLAY=:" + std::to_string(200 + getpid() % 50)},
        {"a live X server: the default display", xvfb.Display().empty() ? "" : "DISPLAY=" + xvfb.Display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env{"HOME=" + root};
        if (!c.display.empty()) env.push_back(c.display);
        const RunOutput run = RunRooted(root, env);
        EXPECT_EQ(OpenGlSection(run.report), expected) << run.report;
        // "error : " with a space before the colon must not appear anywhere in the report. This is
        // a different string from the "error: " the expected section contains.
        EXPECT_EQ(run.report.find("error : "), std::string::npos);
        EXPECT_EQ(run.word & 0x0F00003F, 0u);
        // Bit 0 of the status must be clear; a run that did not exit keeps status -1, and -1 & 1
        // is 1, so the check fails.
        EXPECT_EQ(run.status & 1, 0);
    }
    // Checked after the loop, so a missing Xvfb fails the test even though all three cases may
    // have passed.
    EXPECT_FALSE(xvfb.Display().empty()) << "Xvfb did not start: the default display went untested";
}

}  // namespace
