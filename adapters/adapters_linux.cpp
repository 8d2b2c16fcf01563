// The inventory's machine on Linux: sysfs and procfs under LinuxSystemRoot(), device names
// from the PCI ID database through libpci, NVIDIA's memory through NVML. Both libraries are
// loaded at run time so that the program starts, and says so, where they are missing.
#include <dlfcn.h>
#include <pci/pci.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "adapters/inventory.h"
#include "adapters/nvml_linux.h"
#include "adapters/sysfs_linux.h"
#include "adapters/system_root.h"
#include "common/process_state_linux.h"

namespace quorvel {
namespace {

// libpci reports a broken ID list through an error callback that must not return; the
// lookup escapes from it back here instead of letting the library end the process.
[[noreturn]] void PciError(char*, ...) { std::longjmp(LinuxProcess().pciEscape, 1); }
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
            result.unavailable = true;
            result.unavailableNotice = SourceNotice::PciLibraryMissing;
        } else if (!listLoaded_ || broken_) {
            result.unavailable = true;
            result.unavailableNotice = SourceNotice::PciListUnreadable;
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
        if (access_->id_file_name != nullptr) listPath_ = access_->id_file_name;
        if (root_ != "/" && !listPath_.empty()) {
            listPath_ = root_ + listPath_;
            setPath_(access_, &listPath_[0], 0);
        }
        // libpci opens the list with a plain blocking open and reads it to the end: a FIFO or a
        // device there would hold the run forever. Such a list counts as unusable, and no
        // lookup is made at all, since a lookup would load the list itself.
        if (!ListIsRegularOrMissing(listPath_)) {
            broken_ = true;
            return false;
        }
        listLoaded_ = LoadList();
        return !broken_;
    }

    // libpci opens the list's name and, when that does not open and the name ends in ".gz",
    // the name without it. Whatever it would open has to be a regular file.
    static bool ListIsRegularOrMissing(const std::string& path) {
        std::vector<std::string> candidates{path};
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
            candidates.push_back(path.substr(0, path.size() - 3));
        }
        for (const std::string& candidate : candidates) {
            struct stat info;
            // Followed: a link to a regular file is an ordinary way to install the list. What
            // cannot be looked at cannot be opened either.
            if (::stat(candidate.c_str(), &info) != 0) continue;
            if (!S_ISREG(info.st_mode)) return false;
            if (::access(candidate.c_str(), R_OK) == 0) return true;
        }
        return true;
    }

    bool LoadList() {
        if (setjmp(LinuxProcess().pciEscape) != 0) {
            broken_ = true;
            return false;
        }
        return loadList_(access_) != 0;
    }

    const char* LookupRaw(uint16_t vendor, uint16_t device, char* buffer, int size) {
        if (setjmp(LinuxProcess().pciEscape) != 0) {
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

}  // namespace

namespace adapter_source {

ControllerQuery QueryControllers(const NvidiaMemoryQuery& nvidiaMemory) {
    const std::string& root = LinuxSystemRoot();
    linux_adapters::AdapterScan scan = linux_adapters::ReadAdapterFacts(root);
    // NVML describes the running machine; under another root it would describe the wrong one.
    if (root == "/" && nvidiaMemory) {
        const std::vector<std::string> addresses = linux_adapters::NvidiaMemoryAddresses(scan);
        if (!addresses.empty()) scan = linux_adapters::MergeNvidiaMemory(std::move(scan), nvidiaMemory(addresses));
    }
    PciNames names(root);
    return linux_adapters::ShapeControllers(
        scan, [&names](uint16_t vendor, uint16_t device) { return names.Lookup(vendor, device); });
}

std::vector<std::string> NvidiaMemoryAddresses() {
    if (LinuxSystemRoot() != "/") return {};
    return linux_adapters::NvidiaMemoryAddressesUnder("/");
}

NvidiaMemoryAnswers QueryNvidiaMemory(const std::vector<std::string>& pciAddresses) {
    return linux_adapters::QueryNvidiaMemory(pciAddresses);
}

DisplayDeviceList EnumerateDisplayDevices() {
    return linux_adapters::ShapeDisplayDevices(linux_adapters::ReadAdapterFacts(LinuxSystemRoot()));
}

// Linux keeps no driver registry: every matched display device is one without a key.
DriverRegistryValues ReadDriverRegistry(const std::wstring&) { return DriverRegistryValues{}; }

}  // namespace adapter_source
}  // namespace quorvel
