#include "tests/scripted/adapters_scripted.h"

namespace quorvel {
namespace scripted {
namespace {

AdapterMachine g_machine;

}  // namespace

AdapterMachine& Adapters() { return g_machine; }
void ResetAdapters() { g_machine = AdapterMachine(); }

ControllerProperties Controller(const std::wstring& caption, const std::wstring& pnpDeviceId, uint32_t adapterRamBytes,
                                const std::wstring& driverDate, const std::wstring& driverVersion) {
    ControllerProperties c;
    c.configManagerErrorCode = PropertyValue::OfInteger(0);
    c.caption = PropertyValue::OfText(caption);
    // The service hands this unsigned property over as a signed 32-bit value, bit for bit.
    c.adapterRam = PropertyValue::OfInteger(static_cast<int32_t>(adapterRamBytes));
    c.driverDate = PropertyValue::OfText(driverDate);
    c.driverVersion = PropertyValue::OfText(driverVersion);
    c.pnpDeviceId = PropertyValue::OfText(pnpDeviceId);
    return c;
}

}  // namespace scripted

namespace adapter_source {

// The scripted machine's memory figures are part of its controllers: NVML is never asked.
std::vector<std::string> NvidiaMemoryAddresses() { return {}; }
NvidiaMemoryAnswers QueryNvidiaMemory(const std::vector<std::string>&) { return NvidiaMemoryAnswers{}; }

ControllerQuery QueryControllers(const NvidiaMemoryQuery&) {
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
    values.opened = true;
    return values;
}

}  // namespace adapter_source
}  // namespace quorvel
