/*
 * Loads NVIDIA's management library at run time and asks it for the total dedicated memory of each
 * named PCI function. QueryNvidiaMemory builds one Nvml on the stack. Open loads the library,
 * resolves four entry points and initialises it, and Query then runs once per address. The
 * destructor shuts NVML down only if initialisation succeeded and unloads the library whenever it
 * was loaded, so every return from QueryNvidiaMemory releases what Open took. Query calls the
 * resolved pointers unchecked, so it may run only after Open returned Answered.
 */
#include "adapters/nvml_linux.h"

#include <dlfcn.h>

namespace quorvel::linux_adapters {
namespace {

// The few NVML entry points the memory figure needs, as the library exports them.
struct NvmlMemory {
    // nvmlDeviceGetMemoryInfo fills this struct, so the field order and widths follow what the
    // library writes; only total is read.
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
using NvmlDevice = void*;
constexpr int kNvmlSuccess = 0;

class Nvml {
public:
    Nvml() = default;
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;
    ~Nvml() {
        // Shutdown runs before dlclose because shutdown_ points into the loaded library.
        if (initialised_) shutdown_();
        if (library_ != nullptr) ::dlclose(library_);
    }

    NvidiaMemoryAnswers::Status Open() {
        library_ = ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return NvidiaMemoryAnswers::Status::LibraryMissing;
        init_ = reinterpret_cast<decltype(init_)>(::dlsym(library_, "nvmlInit_v2"));
        shutdown_ = reinterpret_cast<decltype(shutdown_)>(::dlsym(library_, "nvmlShutdown"));
        byBusId_ = reinterpret_cast<decltype(byBusId_)>(::dlsym(library_, "nvmlDeviceGetHandleByPciBusId_v2"));
        memoryInfo_ = reinterpret_cast<decltype(memoryInfo_)>(::dlsym(library_, "nvmlDeviceGetMemoryInfo"));
        // A library lacking any of the four entry points counts as missing rather than as an init
        // failure; library_ stays set so the destructor still unloads it.
        if (!init_ || !shutdown_ || !byBusId_ || !memoryInfo_) return NvidiaMemoryAnswers::Status::LibraryMissing;
        // initialised_ becomes true only on success, so the destructor never shuts down an NVML
        // that did not start.
        initialised_ = init_() == kNvmlSuccess;
        return initialised_ ? NvidiaMemoryAnswers::Status::Answered : NvidiaMemoryAnswers::Status::InitFailed;
    }

    NvidiaMemoryAnswers::Device Query(const std::string& busId) {
        NvidiaMemoryAnswers::Device answer;
        answer.pciAddress = busId;
        NvmlDevice device = nullptr;
        // With no handle, or a null one, the answer keeps known false and totalBytes 0.
        if (byBusId_(busId.c_str(), &device) != kNvmlSuccess || device == nullptr) return answer;
        NvmlMemory memory{};
        if (memoryInfo_(device, &memory) != kNvmlSuccess) return answer;
        answer.known = true;
        answer.totalBytes = memory.total;
        return answer;
    }

private:
    bool initialised_ = false;
    void* library_ = nullptr;
    int (*init_)() = nullptr;
    int (*shutdown_)() = nullptr;
    int (*byBusId_)(const char*, NvmlDevice*) = nullptr;
    int (*memoryInfo_)(NvmlDevice, NvmlMemory*) = nullptr;
};

}  // namespace

NvidiaMemoryAnswers QueryNvidiaMemory(const std::vector<std::string>& pciAddresses) {
    NvidiaMemoryAnswers answers;
    // An empty list returns NotAsked without loading the library at all.
    if (pciAddresses.empty()) return answers;
    Nvml nvml;
    answers.status = nvml.Open();
    // On LibraryMissing or InitFailed the devices list stays empty.
    if (answers.status != NvidiaMemoryAnswers::Status::Answered) return answers;
    // One Device per address, in the order given, including those left unknown.
    for (const std::string& address : pciAddresses) answers.devices.push_back(nvml.Query(address));
    return answers;
}

}  // namespace quorvel::linux_adapters
