// A scripted machine for the adapter inventory. By default it has no video controller and no
// display device, so that every other test sees a harmless empty inventory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "adapters/inventory.h"

namespace quorvel::scripted {

struct AdapterMachine {
    ControllerQuery controllers;
    DisplayDeviceList displays;
    // Registry keys by sub-key path; a path that is not here does not open.
    std::map<std::wstring, DriverRegistryValues> registry;

    // What the inventory asked for.
    int controllerQueries = 0;
    int displayEnumerations = 0;
    std::vector<std::wstring> registryKeysRead;
};

AdapterMachine& Adapters();
void ResetAdapters();

// A controller without a device problem whose properties all read as text or a number.
ControllerProperties Controller(const std::wstring& caption, const std::wstring& pnpDeviceId,
                                uint32_t adapterRamBytes = 0,
                                const std::wstring& driverDate = L"20220601000000.000000-000",
                                const std::wstring& driverVersion = L"31.0.15.3623");

}  // namespace quorvel::scripted
