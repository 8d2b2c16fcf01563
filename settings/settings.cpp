// Placeholder until the settings file lands: defaults only.
#include "settings/settings.h"

#include "app/platform.h"
#include "app/report.h"

namespace quorvel {

std::wstring SettingsPathFor(const std::wstring& executablePath) { return executablePath + L".ini"; }

SupportSettings::SupportSettings() : filePath(SettingsPathFor(platform::ExecutablePath())) {}
SupportSettings::~SupportSettings() { Save(); }

void SupportSettings::Load() {
    version = 3;
    allowGlNvidia = allowGlAmd = allowVkNvidia = allowVkAmd = true;
    glNvDriverDate = 20211026;
    glAmdDriverDate = 20211203;
    glIntelDriverDate = 20210820;
    vkNvDriverDate = 20220210;
    vkAmdDriverDate = 20220428;
    vkIntelDriverDate = 20220601;
}

void SupportSettings::Save() {}

bool IsGlVendorAllowed(VendorCode, const SupportSettings&) { return false; }
bool IsVkVendorAllowed(VendorCode, const SupportSettings&) { return false; }
bool RequiredGlDriverDate(VendorCode, const SupportSettings&, uint32_t&) { return false; }
bool RequiredVkDriverDate(VendorCode, const SupportSettings&, uint32_t&) { return false; }
bool CheckDriverDate(uint32_t actualDate, uint32_t requiredDate) {
    ReportPrint(L"Checking driver date %d (required %d)...", static_cast<int32_t>(actualDate),
                static_cast<int32_t>(requiredDate));
    const bool ok = actualDate >= requiredDate;
    ReportPrint(ok ? L"OK\n" : L"Failed !\n");
    return ok;
}

}  // namespace quorvel
