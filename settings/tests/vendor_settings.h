// A vendor's settings by its code, for tests that set one of them.
#pragma once

#include "common/vendor.h"
#include "settings/settings.h"

namespace quorvel::settings_test {

// Only for vendors of the table.
inline VendorSettingsValues& VendorSettingsOf(SettingsValues& values, VendorCode vendor) {
    return values.vendors[VendorRow(*FindVendor(vendor))];
}
inline const VendorSettingsValues& VendorSettingsOf(const SettingsValues& values, VendorCode vendor) {
    return values.vendors[VendorRow(*FindVendor(vendor))];
}

}  // namespace quorvel::settings_test
