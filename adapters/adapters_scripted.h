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

}  // namespace quorvel::scripted
