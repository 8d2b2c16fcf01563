// Prints what the Windows sources of the inventory hand over, one value a line, so that the
// Wine tests can see the raw WMI types and display devices the decisions start from.
#include <cstdio>
#include <string>

#include "adapters/inventory.h"
#include "common/text.h"

namespace {

// Prints one line per value: the name, the kind, and the value itself for text and integers only;
// a failed read prints "failed" and a null prints "null", so the two stay apart.
void Print(const char* name, const quorvel::PropertyValue& value) {
    using Kind = quorvel::PropertyValue::Kind;
    switch (value.kind) {
        case Kind::ReadFailed: std::printf("%s failed\n", name); break;
        case Kind::Null: std::printf("%s null\n", name); break;
        case Kind::Text: std::printf("%s text %s\n", name, quorvel::NarrowUtf8(value.text).c_str()); break;
        // Cast to long to match %ld, whatever width the stored integer has.
        case Kind::Integer: std::printf("%s int %ld\n", name, static_cast<long>(value.integer)); break;
        case Kind::Other: std::printf("%s other\n", name); break;
    }
}

}  // namespace

int main() {
    using namespace quorvel;
    const ControllerQuery query = adapter_source::QueryControllers(NvidiaMemoryQuery());
    // The failure is printed as its enum's number and the count as unsigned, so that a query that
    // failed with no controllers still prints a line.
    std::printf("failure %d controllers %u\n", static_cast<int>(query.failure),
                static_cast<unsigned>(query.controllers.size()));
    for (const ControllerProperties& c : query.controllers) {
        Print("ConfigManagerErrorCode", c.configManagerErrorCode);
        Print("Caption", c.caption);
        Print("AdapterRAM", c.adapterRam);
        Print("DriverDate", c.driverDate);
        Print("DriverVersion", c.driverVersion);
        Print("PNPDeviceID", c.pnpDeviceId);
    }
    const DisplayDeviceList displays = adapter_source::EnumerateDisplayDevices();
    std::printf("displays status %d count %u\n", static_cast<int>(displays.status),
                static_cast<unsigned>(displays.devices.size()));
    for (const DisplayDevice& d : displays.devices) {
        // The state flags print in hex with %#lx, as 0x1 for one, but as plain 0 when no flag is
        // set.
        std::printf("display %#lx %s\n", static_cast<unsigned long>(d.stateFlags), NarrowUtf8(d.deviceId).c_str());
        const std::wstring prefix = L"\\Registry\\Machine\\";
        // The registry reader is given the key without its kernel-path prefix, so
        // "\Registry\Machine\System\X" becomes "System\X"; a key without that prefix is passed on
        // unchanged.
        const std::wstring key = d.deviceKey.compare(0, prefix.size(), prefix) == 0 ? d.deviceKey.substr(prefix.size())
                                                                                    : d.deviceKey;
        const DriverRegistryValues values = adapter_source::ReadDriverRegistry(key);
        // Both version values are printed even when the key was not opened, next to "closed".
        std::printf("registry %s DriverVersion=%s ReleaseVersion=%s\n", values.opened ? "opened" : "closed",
                    NarrowUtf8(values.driverVersion).c_str(), NarrowUtf8(values.releaseVersion).c_str());
    }
    std::fflush(stdout);
    return 0;
}
