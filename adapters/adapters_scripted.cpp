/*
 * Serves the adapter sources from one shared scripted machine. Each query counts itself and
 * returns a copy of the scripted answers, and each registry read records its sub-key, so tests can
 * check what was asked; ResetAdapters restores the empty default.
 */
#include "adapters/adapters_scripted.h"

namespace quorvel {
namespace scripted {
namespace {

AdapterMachine g_machine;

}  // namespace

AdapterMachine& Adapters() { return g_machine; }
void ResetAdapters() { g_machine = AdapterMachine(); }

}  // namespace scripted

namespace adapter_source {

ControllerQuery QueryControllers() {
    ++scripted::Adapters().controllerQueries;
    return scripted::Adapters().controllers;
}

DisplayDeviceList EnumerateDisplayDevices() {
    ++scripted::Adapters().displayEnumerations;
    return scripted::Adapters().displays;
}

DriverRegistryValues ReadDriverRegistry(const std::wstring& subKey) {
    scripted::AdapterMachine& machine = scripted::Adapters();
    machine.registryKeysRead.push_back(subKey);
    const auto found = machine.registry.find(subKey);
    if (found == machine.registry.end()) return DriverRegistryValues{};
    DriverRegistryValues values = found->second;
    // A listed key always counts as opened, even with empty values; an unlisted one returns
    // default values that did not open.
    values.opened = true;
    return values;
}

}  // namespace adapter_source
}  // namespace quorvel
