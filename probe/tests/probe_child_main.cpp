// A small program over the real child machinery, for tests of it on Linux:
//   probe_child <probe limit ms> <hedge delay ms>
// supervises a Vulkan and an OpenGL probe in children of itself and prints one line per
// probe: "<probe> <outcome>[ (<abnormal end>)] <step>:<index>[=<answer>] ...";
//   probe_child looks
// runs the Vulkan probe in one child through the child pool alone, reads its record until 8 MiB
// or its end, and prints "largest <bytes of the largest single look> total <bytes>". The probes are
// small ones of its own through the real loaders, so the test Vulkan driver and the stand-in
// EGL library decide what happens. A child appends its process id to the file named by
// QUORVEL_TEST_CHILD_PIDS, so that the test can see none is left.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define EGL_NO_X11
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <vulkan/vulkan_core.h>

#include "common/text.h"
#include "probe/child_pool.h"
#include "probe/tests/supervise_probes.h"

namespace {

using quorvel::probe::ProbeWriter;

void VulkanProbe(ProbeWriter& out, uint32_t) {
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    const auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    const auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"));
    out.Step(1);
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult created = create(&info, nullptr, &instance);
    out.Answers(1, 0, std::to_string(created));
    if (created != VK_SUCCESS) return;
#define INSTANCE_ENTRY(name) const auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
    INSTANCE_ENTRY(vkEnumeratePhysicalDevices);
    INSTANCE_ENTRY(vkGetPhysicalDeviceProperties);
    INSTANCE_ENTRY(vkGetPhysicalDeviceMemoryProperties);
    INSTANCE_ENTRY(vkDestroyInstance);
    out.Step(2);
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    out.Answers(2, 0, std::to_string(count));
    for (uint32_t k = 0; k < count; ++k) {
        out.Step(3, k);
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(devices[k], &properties);
        out.Answers(3, k, properties.deviceName);
        out.Step(4, k);
        VkPhysicalDeviceMemoryProperties memory{};
        vkGetPhysicalDeviceMemoryProperties(devices[k], &memory);
        out.Answers(4, k, std::to_string(memory.memoryHeapCount));
    }
    vkDestroyInstance(instance, nullptr);
}

// The default display (mark 1), else the surfaceless one (mark 2); then a context and its
// vendor string (mark 3).
constexpr uint32_t kDefaultDisplayStep = 1;
void OpenGlProbe(ProbeWriter& out, uint32_t firstDisplay) {
    void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
#define EGL_ENTRY(type, name) const auto name = reinterpret_cast<type>(dlsym(library, #name))
    EGL_ENTRY(PFNEGLGETDISPLAYPROC, eglGetDisplay);
    EGL_ENTRY(PFNEGLGETPLATFORMDISPLAYPROC, eglGetPlatformDisplay);
    EGL_ENTRY(PFNEGLINITIALIZEPROC, eglInitialize);
    EGL_ENTRY(PFNEGLCHOOSECONFIGPROC, eglChooseConfig);
    EGL_ENTRY(PFNEGLCREATECONTEXTPROC, eglCreateContext);
    EGL_ENTRY(PFNEGLMAKECURRENTPROC, eglMakeCurrent);
    EGL_ENTRY(PFNEGLGETPROCADDRESSPROC, eglGetProcAddress);
    EGL_ENTRY(PFNEGLTERMINATEPROC, eglTerminate);
    if (!eglGetDisplay || !eglGetPlatformDisplay || !eglInitialize || !eglChooseConfig || !eglCreateContext ||
        !eglMakeCurrent || !eglGetProcAddress || !eglTerminate) {
        return;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    if (firstDisplay == 0) {
        out.Step(kDefaultDisplayStep);
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) display = EGL_NO_DISPLAY;
        out.Answers(1, 0, display != EGL_NO_DISPLAY ? "default" : "none");
    }
    if (display == EGL_NO_DISPLAY) {
        out.Step(2);
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
        if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return;
        out.Answers(2, 0, "surfaceless");
    }
    out.Step(3);
    EGLConfig config = nullptr;
    EGLint configs = 0;
    eglChooseConfig(display, nullptr, &config, 1, &configs);
    const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    using GetString = const unsigned char* (*)(unsigned);
    const auto getString = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* vendor = getString != nullptr ? getString(0x1F00) : nullptr;
    out.Answers(3, 0, vendor != nullptr ? reinterpret_cast<const char*>(vendor) : "");
    eglTerminate(display);
}

const char* ProbeName(quorvel::probe::Probe probe) {
    switch (probe) {
        case quorvel::probe::Probe::Nvml: return "nvml";
        case quorvel::probe::Probe::Vulkan: return "vulkan";
        case quorvel::probe::Probe::OpenGl: return "opengl";
    }
    return "?";
}

const char* OutcomeName(const quorvel::probe::ProbeResult& result) {
    using quorvel::ProbeEnd;
    using Status = quorvel::probe::ProbeResult::Status;
    if (result.status == Status::NotRun) return "not-run";
    if (result.status == Status::NoChild) return "no-child";
    switch (result.end.outcome) {
        case ProbeEnd::Outcome::Completed: return "completed";
        case ProbeEnd::Outcome::Signal:
        case ProbeEnd::Outcome::Exception: return "crashed";
        case ProbeEnd::Outcome::ExitCode: return "exit-code";
        case ProbeEnd::Outcome::BadAnswer: return "bad-answer";
        case ProbeEnd::Outcome::TimedOut: return "timed-out";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel::probe;
    std::vector<std::wstring> words;
    for (int i = 0; i < argc; ++i) words.push_back(quorvel::WidenUtf8(argv[i]));
    const ProbeTable table{{Probe::Vulkan, VulkanProbe}, {Probe::OpenGl, OpenGlProbe}};
    if (words.size() > 1 && words[1] == kChildArgument) {
        if (const char* pids = std::getenv("QUORVEL_TEST_CHILD_PIDS")) {
            if (FILE* file = std::fopen(pids, "a")) {
                std::fprintf(file, "%d\n", static_cast<int>(getpid()));
                std::fclose(file);
            }
        }
    }
    platform::RunProbeChildIfAsked(words, table);
    if (argc == 2 && words[1] == L"looks") {
        ChildPool pool;
        if (!pool.Start(1, ChildJob{ProbeTask{Probe::Vulkan, 0}}, 1, &table)) return 3;
        size_t largest = 0, total = 0;
        for (bool ended = false; !ended && total < (8u << 20);) {
            for (const ChildEvent& event : pool.Wait(10000)) {
                largest = std::max(largest, event.bytes.size());
                total += event.bytes.size();
                ended = ended || event.ended;
            }
        }
        pool.Kill(1);
        std::printf("largest %zu total %zu\n", largest, total);
        return 0;
    }
    if (argc != 3 && argc != 4) return 2;

    SupervisorTimes times;
    times.probeLimit = std::atoi(argv[1]);
    times.hedgeDelay = std::atoi(argv[2]);
    // The program's own policies in form: Vulkan hedged, a default display that does not answer
    // retried from the next display on.
    const Millis marksEvery = argc == 4 ? std::atoi(argv[3]) : 0;
    const auto results = SuperviseProbes({ProbePolicy(Probe::Vulkan).Hedge().ReadMarksEvery(marksEvery),
                                          ProbePolicy(Probe::OpenGl)
                                              .RetryAfterSlowStep(kDefaultDisplayStep, 1)
                                              .ReadMarksEvery(marksEvery)},
                                         times);
    for (const auto& [probe, result] : results) {
        std::string line = std::string(ProbeName(probe)) + " " + OutcomeName(result);
        const std::string abnormal = quorvel::ProbeEndCause(result.end);
        if (!abnormal.empty()) line += " (" + abnormal + ")";
        for (const Frame& frame : result.frames) {
            line += " " + std::to_string(frame.step) + ":" + std::to_string(frame.index);
            if (frame.tag == FrameTag::Answers) line += "=" + frame.payload;
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
