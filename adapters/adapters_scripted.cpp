#include "adapters/adapters_scripted.h"

namespace quorvel {
namespace adapters_scripted {
namespace {

Scenario g_scenario;

}  // namespace

Scenario& Current() { return g_scenario; }
void Reset() { g_scenario = Scenario(); }

}  // namespace adapters_scripted

namespace adapter_source {

ControllerQuery QueryControllers() {
    ++adapters_scripted::Current().controllerQueries;
    return adapters_scripted::Current().controllers;
}

DisplayDeviceList EnumerateDisplayDevices() {
    ++adapters_scripted::Current().displayEnumerations;
    return adapters_scripted::Current().displays;
}

DriverRegistryValues ReadDriverRegistry(const std::wstring& subKey) {
    adapters_scripted::Scenario& scenario = adapters_scripted::Current();
    scenario.registryKeysRead.push_back(subKey);
    const auto found = scenario.registry.find(subKey);
    if (found == scenario.registry.end()) return DriverRegistryValues{};
    DriverRegistryValues values = found->second;
    values.opened = true;
    return values;
}

}  // namespace adapter_source
}  // namespace quorvel
