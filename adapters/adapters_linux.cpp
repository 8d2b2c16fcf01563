// The inventory's machine on Linux: sysfs and procfs under LinuxSystemRoot(), device names
// from the PCI ID database through libpci, NVIDIA's memory through NVML. Both libraries are
// loaded at run time so that the program starts, and says so, where they are missing.
#include <dlfcn.h>
#include <pci/pci.h>

#include <csetjmp>
#include <string>

#include "adapters/inventory.h"
#include "adapters/sysfs_linux.h"
#include "adapters/system_root.h"

namespace quorvel {
namespace {

// libpci reports a broken ID list through an error callback that must not return; the
// lookup escapes from it back here instead of letting the library end the process.
std::jmp_buf g_pciEscape;

[[noreturn]] void PciError(char*, ...) { std::longjmp(g_pciEscape, 1); }
void PciQuiet(char*, ...) {}

class PciNames {
public:
    explicit PciNames(const std::string& root) : root_(root) {}
    PciNames(const PciNames&) = delete;
    PciNames& operator=(const PciNames&) = delete;

    ~PciNames() {
        // The library reports a broken list only once the file is closed and its table is
        // whole, so freeing after an escape is as safe as after a clean load.
        if (access_ != nullptr) cleanup_(access_);
        if (library_ != nullptr) ::dlclose(library_);
    }

    linux_adapters::PciName Lookup(uint16_t vendor, uint16_t device) {
        linux_adapters::PciName result;
        if (Open()) {
            char buffer[512];
            const char* name = LookupRaw(vendor, device, buffer, sizeof buffer);
            if (name != nullptr && !broken_) result.name = name;
        }
        if (libraryMissing_) {
            result.unavailableNotice = L"warning: PCI ID database unavailable (libpci.so.3 not found)\n\n";
        } else if (!listLoaded_ || broken_) {
            result.unavailableNotice = L"warning: PCI ID database unavailable (no readable ID list)\n\n";
        }
        return result;
    }

private:
    bool Open() {
        if (tried_) return access_ != nullptr && !broken_;
        tried_ = true;
        library_ = ::dlopen("libpci.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            libraryMissing_ = true;
            return false;
        }
        alloc_ = reinterpret_cast<decltype(alloc_)>(::dlsym(library_, "pci_alloc"));
        cleanup_ = reinterpret_cast<decltype(cleanup_)>(::dlsym(library_, "pci_cleanup"));
        lookup_ = reinterpret_cast<decltype(lookup_)>(::dlsym(library_, "pci_lookup_name"));
        loadList_ = reinterpret_cast<decltype(loadList_)>(::dlsym(library_, "pci_load_name_list"));
        setPath_ = reinterpret_cast<decltype(setPath_)>(::dlsym(library_, "pci_set_name_list_path"));
        if (!alloc_ || !cleanup_ || !lookup_ || !loadList_ || !setPath_) {
            libraryMissing_ = true;
            ::dlclose(library_);
            library_ = nullptr;
            return false;
        }
        access_ = alloc_();
        if (access_ == nullptr) return false;
        // pci_init is left out on purpose: it probes the bus, which a name lookup does not need.
        access_->error = PciError;
        access_->warning = PciQuiet;
        access_->debug = PciQuiet;
        // No cache of network-resolved names from the user's home folder.
        access_->id_lookup_mode = 0;
        if (root_ != "/" && access_->id_file_name != nullptr) {
            listPath_ = root_ + access_->id_file_name;
            setPath_(access_, &listPath_[0], 0);
        }
        listLoaded_ = LoadList();
        return !broken_;
    }

    bool LoadList() {
        if (setjmp(g_pciEscape) != 0) {
            broken_ = true;
            return false;
        }
        return loadList_(access_) != 0;
    }

    const char* LookupRaw(uint16_t vendor, uint16_t device, char* buffer, int size) {
        if (setjmp(g_pciEscape) != 0) {
            broken_ = true;
            return nullptr;
        }
        int flags = PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS;
        // udev's hardware database belongs to the running system, not to another root.
        if (root_ != "/") flags |= PCI_LOOKUP_NO_HWDB;
        return lookup_(access_, buffer, size, flags, static_cast<int>(vendor), static_cast<int>(device));
    }

    std::string root_;
    std::string listPath_;
    bool tried_ = false;
    bool libraryMissing_ = false;
    bool listLoaded_ = false;
    bool broken_ = false;
    void* library_ = nullptr;
    pci_access* access_ = nullptr;
    pci_access* (*alloc_)() = nullptr;
    void (*cleanup_)(pci_access*) = nullptr;
    char* (*lookup_)(pci_access*, char*, int, int, ...) = nullptr;
    int (*loadList_)(pci_access*) = nullptr;
    void (*setPath_)(pci_access*, char*, int) = nullptr;
};

// The few NVML entry points the memory figure needs, as the library exports them.
struct NvmlMemory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
using NvmlDevice = void*;
constexpr int kNvmlSuccess = 0;

class NvidiaMemory {
public:
    NvidiaMemory() = default;
    NvidiaMemory(const NvidiaMemory&) = delete;
    NvidiaMemory& operator=(const NvidiaMemory&) = delete;
    ~NvidiaMemory() {
        if (initialised_) shutdown_();
        if (library_ != nullptr) ::dlclose(library_);
    }

    bool Query(const std::string& busId, uint64_t& bytes) {
        if (!Open()) return false;
        NvmlDevice device = nullptr;
        if (byBusId_(busId.c_str(), &device) != kNvmlSuccess || device == nullptr) return false;
        NvmlMemory memory{};
        if (memoryInfo_(device, &memory) != kNvmlSuccess) return false;
        bytes = memory.total;
        return true;
    }

private:
    bool Open() {
        if (tried_) return initialised_;
        tried_ = true;
        library_ = ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return false;
        init_ = reinterpret_cast<decltype(init_)>(::dlsym(library_, "nvmlInit_v2"));
        shutdown_ = reinterpret_cast<decltype(shutdown_)>(::dlsym(library_, "nvmlShutdown"));
        byBusId_ = reinterpret_cast<decltype(byBusId_)>(::dlsym(library_, "nvmlDeviceGetHandleByPciBusId_v2"));
        memoryInfo_ = reinterpret_cast<decltype(memoryInfo_)>(::dlsym(library_, "nvmlDeviceGetMemoryInfo"));
        if (!init_ || !shutdown_ || !byBusId_ || !memoryInfo_) return false;
        initialised_ = init_() == kNvmlSuccess;
        return initialised_;
    }

    bool tried_ = false;
    bool initialised_ = false;
    void* library_ = nullptr;
    int (*init_)() = nullptr;
    int (*shutdown_)() = nullptr;
    int (*byBusId_)(const char*, NvmlDevice*) = nullptr;
    int (*memoryInfo_)(NvmlDevice, NvmlMemory*) = nullptr;
};

}  // namespace

namespace adapter_source {

ControllerQuery QueryControllers() {
    const std::string& root = LinuxSystemRoot();
    PciNames names(root);
    NvidiaMemory nvidia;
    linux_adapters::NameAndMemorySources sources;
    sources.pciName = [&names](uint16_t vendor, uint16_t device) { return names.Lookup(vendor, device); };
    // NVML describes the running machine; under another root it would describe the wrong one.
    if (root == "/") {
        sources.nvidiaMemory = [&nvidia](const std::string& busId, uint64_t& bytes) {
            return nvidia.Query(busId, bytes);
        };
    }
    return linux_adapters::ReadControllers(root, sources);
}

DisplayDeviceList EnumerateDisplayDevices() { return linux_adapters::ReadDisplayDevices(LinuxSystemRoot()); }

// Linux keeps no driver registry: every matched display device is one without a key.
DriverRegistryValues ReadDriverRegistry(const std::wstring&) { return DriverRegistryValues{}; }

}  // namespace adapter_source
}  // namespace quorvel
