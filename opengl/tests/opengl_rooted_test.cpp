// Whole runs of the real Linux program through Mesa's EGL and llvmpipe. Mesa's own knobs
// (driconf's force_gl_vendor and force_gl_renderer in $HOME/.drirc, MESA_GL_VERSION_OVERRIDE)
// make llvmpipe answer as another vendor's driver would; the adapters come from a small sysfs
// tree built for each case.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string MakeTempDir() {
    char pattern[] = "/tmp/quorvel-opengl-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

void RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void MakeDirs(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

void Write(const std::string& path, const std::string& text) {
    MakeDirs(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << text;
}

void Link(const std::string& target, const std::string& path) {
    MakeDirs(path.substr(0, path.rfind('/')));
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Adapter {
    const char* vendorId;
    const char* deviceId;
    const char* driver;
    const char* vramBytes;  // null: the driver tells no memory size
};

// A machine whose adapters each drive one connected monitor. Non-NVIDIA drivers are dated by
// the kernel build (2024-02-01); the NVIDIA driver by its own module.
void BuildRoot(const std::string& root, const std::vector<Adapter>& adapters, const std::string& nvidiaDate) {
    Write(root + "/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    Write(root + "/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\n");
    Write(root + "/usr/share/misc/pci.ids", Read(std::string(QUORVEL_SOURCE_DIR) + "/opengl/tests/fixtures/pci.ids"));
    for (size_t i = 0; i < adapters.size(); ++i) {
        const Adapter& a = adapters[i];
        const std::string address = "0000:0" + std::to_string(i + 1) + ":00.0";
        const std::string card = "card" + std::to_string(i);
        const std::string dir = root + "/sys/devices/pci0000:00/" + address;
        Write(dir + "/class", "0x030000\n");
        Write(dir + "/vendor", std::string(a.vendorId) + "\n");
        Write(dir + "/device", std::string(a.deviceId) + "\n");
        Write(dir + "/subsystem_vendor", "0x1043\n");
        Write(dir + "/subsystem_device", "0x8866\n");
        Write(dir + "/revision", "0xa1\n");
        if (a.vramBytes) Write(dir + "/mem_info_vram_total", std::string(a.vramBytes) + "\n");
        MakeDirs(root + "/sys/bus/pci/drivers/" + a.driver);
        Link(std::string("../../../bus/pci/drivers/") + a.driver, dir + "/driver");
        Link("../../../devices/pci0000:00/" + address, root + "/sys/bus/pci/devices/" + address);
        Link("../../../" + address, dir + "/drm/" + card + "/device");
        Write(dir + "/drm/" + card + "/" + card + "-HDMI-A-1/status", "connected\n");
        Write(dir + "/drm/" + card + "/" + card + "-HDMI-A-1/enabled", "enabled\n");
        Link("../../devices/pci0000:00/" + address + "/drm/" + card, root + "/sys/class/drm/" + card);
        if (std::string(a.driver) == "nvidia") {
            Write(root + "/proc/driver/nvidia/version",
                  "NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.104.05  " + nvidiaDate + "\n");
            Write(root + "/sys/module/nvidia/version", "535.104.05\n");
        }
    }
}

struct RunOutput {
    int status = -1;
    std::string report;  // line ends back to plain line feeds
};

// Runs a copy of quorvel_rooted (the name driconf matches) in a folder of its own, with only
// the environment given: no DISPLAY unless asked, no session variables of the test host.
RunOutput RunRooted(const std::string& root, const std::vector<std::string>& environment,
                    const std::string& settings = "") {
    const std::string dir = MakeTempDir();
    const std::string exe = dir + "/quorvel_rooted";
    Write(exe, Read(std::string(QUORVEL_BINARY_DIR) + "/tests/quorvel_rooted"));
    chmod(exe.c_str(), 0755);
    if (!settings.empty()) Write(exe + ".ini", settings);
    const std::string work = dir + "/work";
    MakeDirs(work);

    RunOutput out;
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(work.c_str()) != 0) _exit(126);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(root.c_str()), nullptr};
        std::vector<std::string> env = environment;
        env.push_back("PATH=/usr/bin:/bin");
        env.push_back("XDG_RUNTIME_DIR=" + dir);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) out.status = WEXITSTATUS(status);

    if (DIR* d = opendir(work.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.rfind("quorvel_", 0) == 0) {
                for (char c : Read(work + "/" + name)) {
                    if (c != '\r') out.report += c;
                }
            }
        }
        closedir(d);
    }
    RemoveTree(dir);
    return out;
}

// driconf options for the executable, in a home folder of its own.
std::string MakeHome(const std::string& vendor, const std::string& renderer) {
    const std::string home = MakeTempDir();
    std::string options;
    if (!vendor.empty()) options += "      <option name=\"force_gl_vendor\" value=\"" + vendor + "\"/>\n";
    if (!renderer.empty()) options += "      <option name=\"force_gl_renderer\" value=\"" + renderer + "\"/>\n";
    Write(home + "/.drirc",
          "<driconf>\n  <device>\n    <application name=\"quorvel\" executable=\"quorvel_rooted\">\n" + options +
              "    </application>\n  </device>\n</driconf>\n");
    return home;
}

// The OpenGL section: the memory lines before the heading (when there are any) up to the
// OpenGL verdict.
std::string OpenGlSection(const std::string& report) {
    size_t begin = report.find("\nChecking OpenGL... \n");
    if (begin == std::string::npos) return "";
    const size_t memory = report.rfind("Memory size on ", begin);
    const size_t listing = report.rfind("active video adapters were found.\n", begin);
    if (memory != std::string::npos && (listing == std::string::npos || memory > listing)) begin = memory;
    for (const char* verdict : {"\n* OpenGL is supported\n", "\n* OpenGL is NOT supported !\n"}) {
        const size_t at = report.find(verdict, begin);
        if (at != std::string::npos) return report.substr(begin, at + std::string(verdict).size() - begin);
    }
    return report.substr(begin);
}

// The word on the "return value: " line.
uint32_t ReturnValue(const std::string& report) {
    const size_t at = report.rfind("return value: ");
    if (at == std::string::npos) return 0xDEADBEEF;
    return static_cast<uint32_t>(std::strtoul(report.c_str() + at + 14, nullptr, 0));
}

const char kMesaVersion[] = "4.5 (Compatibility Profile) Mesa 22.3.6";
const char kNvidiaRenderer[] = "NVIDIA GeForce RTX 3060/PCIe/SSE2";
const Adapter kNvidia8G{"0x10de", "0x2504", "nvidia", "8589934592"};
const Adapter kNvidia3G{"0x10de", "0x2504", "nvidia", "3221225472"};
const Adapter kNvidia1G{"0x10de", "0x2504", "nvidia", "1073741824"};
const Adapter kAmd8G{"0x1002", "0x73bf", "amdgpu", "8589934592"};
const Adapter kIntel{"0x8086", "0x4680", "i915", nullptr};

std::string Heading(const std::string& vendor, const std::string& renderer, const std::string& version) {
    return "\nChecking OpenGL... \nGL Vendor : " + vendor + "\nGL Renderer : " + renderer + "\nGL Version : " +
           version + "\n";
}

class RootedOpenGl : public testing::Test {
protected:
    void SetUp() override { root_ = MakeTempDir(); }
    void TearDown() override {
        RemoveTree(root_);
        for (const std::string& home : homes_) RemoveTree(home);
    }
    std::string Home(const std::string& vendor, const std::string& renderer) {
        homes_.push_back(MakeHome(vendor, renderer));
        return homes_.back();
    }
    std::string root_;
    std::vector<std::string> homes_;
};

TEST_F(RootedOpenGl, Outcomes) {
    // The adapter's memory property tops out below 4 GiB.
    const std::string memory8G = " is : 4095 MB or more\n";
    const struct {
        const char* name;
        std::vector<Adapter> adapters;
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
        RemoveTree(root_);
        MakeDirs(root_);
        BuildRoot(root_, c.adapters, c.nvidiaDate);
        std::vector<std::string> env{"HOME=" + Home(c.vendor, c.renderer)};
        if (!c.versionOverride.empty()) env.push_back("MESA_GL_VERSION_OVERRIDE=" + c.versionOverride);
        const RunOutput run = RunRooted(root_, env, c.settings);
        const std::string section = OpenGlSection(run.report);
        size_t at = 0;
        for (const std::string& piece : c.inOrder) {
            const size_t found = section.find(piece, at);
            ASSERT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << section;
            at = found + piece.size();
        }
        EXPECT_EQ(at, section.size()) << section;  // the last piece closes the section
        EXPECT_EQ(ReturnValue(run.report) & 0x0F00003F, c.word) << std::hex << ReturnValue(run.report);
    }
}

// An Xvfb of its own, on a display number it picks itself; stopped when the test ends.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                dup2(devNull, 1);
                dup2(devNull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Plain llvmpipe on a machine without adapters: vendor 0, so the section ends refused,
// whichever EGL display the context came from.
TEST(RootedLlvmpipe, EveryDisplayPathGivesTheSameSection) {
    const std::string root = MakeTempDir();
    const std::string expected = Heading("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", kMesaVersion) +
                                 "\nerror: The vendor is not supported !\n\n* OpenGL is NOT supported !\n";
    Xvfb xvfb;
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
        EXPECT_EQ(run.report.find("error : "), std::string::npos);
        EXPECT_EQ(ReturnValue(run.report) & 0x0F00003F, 0u);
        EXPECT_EQ(run.status & 1, 0);
    }
    EXPECT_FALSE(xvfb.Display().empty()) << "Xvfb did not start: the default display went untested";
    RemoveTree(root);
}

}  // namespace
