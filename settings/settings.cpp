#include "settings/settings.h"

#include "app/platform.h"
#include "report/report.h"
#include "common/text.h"
#include "settings/profile.h"

namespace quorvel {

const SettingsKey SettingsKeyTable[kSettingsKeyCount] = {
    {L"version", L"3"},
    {L"Allow GL NVIDIA", L"1"},
    {L"Allow GL AMD", L"1"},
    {L"Allow GL Intel", L"0"},
    {L"Allow VK NVIDIA", L"1"},
    {L"Allow VK AMD", L"1"},
    {L"Allow VK Intel", L"0"},
    {L"GL NV driver date", L"20211026"},
    {L"GL AMD driver date", L"20211203"},
    {L"GL Intel driver date", L"20210820"},
    {L"VK NV driver date", L"20220210"},
    {L"VK AMD driver date", L"20220428"},
    {L"VK Intel driver date", L"20220601"},
};

namespace {

constexpr size_t kVersionRow = 0;
constexpr size_t kFirstFlagRow = 1;
constexpr size_t kFirstDateRow = 7;

// The fields of rows 1-6 and 7-12, in row order.
constexpr bool SupportSettings::*kFlagFields[6] = {
    &SupportSettings::allowGlNvidia, &SupportSettings::allowGlAmd, &SupportSettings::allowGlIntel,
    &SupportSettings::allowVkNvidia, &SupportSettings::allowVkAmd, &SupportSettings::allowVkIntel,
};
constexpr uint32_t SupportSettings::*kDateFields[6] = {
    &SupportSettings::glNvDriverDate, &SupportSettings::glAmdDriverDate, &SupportSettings::glIntelDriverDate,
    &SupportSettings::vkNvDriverDate, &SupportSettings::vkAmdDriverDate, &SupportSettings::vkIntelDriverDate,
};

// Windows keeps MAX_PATH (260, terminator included) as the profile functions' limit.
constexpr size_t kMaxSettingsPath = 259;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool SameIgnoringAsciiCase(std::wstring a, std::wstring b) {
    LowerAscii(&a[0]);
    LowerAscii(&b[0]);
    return a == b;
}

std::wstring ReadKey(const std::wstring& path, size_t row) {
    const SettingsKey& key = SettingsKeyTable[row];
    if (path.empty()) return key.defaultText;
    return profile::ReadValue(path, kSettingsSection, key.name, key.defaultText);
}

uint32_t DateFromText(const wchar_t* text) { return static_cast<uint32_t>(ParseDecimal(text)); }

}  // namespace

bool FlagFromText(const wchar_t* text) { return text == nullptr || text[0] != L'0'; }

std::wstring DecimalText(int32_t value) { return FormatReport(L"%d", value); }

std::wstring SettingsPathFor(const std::wstring& executablePath) {
    size_t nameStart = executablePath.size();
    while (nameStart > 0 && !IsSeparator(executablePath[nameStart - 1])) --nameStart;
    if (nameStart == executablePath.size()) return {};  // no file name at all

    // A dot that starts the file name (a hidden file on Linux) is part of the name, not an extension.
    const size_t dot = executablePath.rfind(L'.');
    std::wstring path;
    if (dot != std::wstring::npos && dot > nameStart) {
        path = executablePath.substr(0, dot) + L".ini";
    } else {
        path = executablePath + L".ini";
    }
    // An executable that itself ends in ".ini" must not be taken for its own settings file
    // (Windows compares file names without regard to case).
    if (SameIgnoringAsciiCase(path, executablePath)) path = executablePath + L".ini";
    // A cut path would name some other file; with no file at all the run uses the defaults.
    if (path.size() > kMaxSettingsPath) return {};
    return path;
}

SupportSettings::SupportSettings() : filePath(SettingsPathFor(platform::ExecutablePath())) {}

SupportSettings::~SupportSettings() {
    if (!loaded_) return;
    try {
        Save();
    } catch (...) {
        // A destructor must not throw; the file then stays as it was.
    }
}

void SupportSettings::Load() {
    ReportPrint(L"Reading config file...\n");

    const std::wstring versionText = ReadKey(filePath, kVersionRow);
    ReportPrint(L"%s = %s\n", SettingsKeyTable[kVersionRow].name, versionText);
    const int32_t fileVersion = ParseDecimal(versionText.c_str());
    version = ParseDecimal(SettingsKeyTable[kVersionRow].defaultText);

    if (fileVersion == version) {
        for (size_t i = 0; i < 6; ++i) {
            const size_t row = kFirstFlagRow + i;
            const std::wstring text = ReadKey(filePath, row);
            ReportPrint(L"%s = %s\n", SettingsKeyTable[row].name, text);
            this->*kFlagFields[i] = FlagFromText(text.c_str());
        }
        for (size_t i = 0; i < 6; ++i) {
            const size_t row = kFirstDateRow + i;
            const std::wstring text = ReadKey(filePath, row);
            ReportPrint(L"%s = %s\n", SettingsKeyTable[row].name, text);
            this->*kDateFields[i] = DateFromText(text.c_str());
        }
    } else {
        for (size_t i = 0; i < 6; ++i) this->*kFlagFields[i] = FlagFromText(SettingsKeyTable[kFirstFlagRow + i].defaultText);
        for (size_t i = 0; i < 6; ++i) this->*kDateFields[i] = DateFromText(SettingsKeyTable[kFirstDateRow + i].defaultText);
        ReportPrint(L"Wrong version, expected: %d, current version is %d \n", version, fileVersion);
        if (!filePath.empty()) profile::RemoveFile(filePath);
    }
    ReportPrint(L"\n");
    loaded_ = true;
}

void SupportSettings::Save() {
    if (filePath.empty()) return;
    profile::Entries entries;
    entries.reserve(kSettingsKeyCount);
    entries.emplace_back(SettingsKeyTable[kVersionRow].name, DecimalText(version));
    for (size_t i = 0; i < 6; ++i) {
        entries.emplace_back(SettingsKeyTable[kFirstFlagRow + i].name, this->*kFlagFields[i] ? L"1" : L"0");
    }
    for (size_t i = 0; i < 6; ++i) {
        entries.emplace_back(SettingsKeyTable[kFirstDateRow + i].name,
                             DecimalText(static_cast<int32_t>(this->*kDateFields[i])));
    }
    profile::WriteValues(filePath, kSettingsSection, entries);
}

bool IsGlVendorAllowed(VendorCode vendor, const SupportSettings& settings) {
    switch (vendor) {
    case kVendorNvidia: return settings.allowGlNvidia;
    case kVendorAmd: return settings.allowGlAmd;
    case kVendorIntel: return settings.allowGlIntel;
    default: return false;
    }
}

bool IsVkVendorAllowed(VendorCode vendor, const SupportSettings& settings) {
    switch (vendor) {
    case kVendorNvidia: return settings.allowVkNvidia;
    case kVendorAmd: return settings.allowVkAmd;
    case kVendorIntel: return settings.allowVkIntel;
    default: return false;
    }
}

bool RequiredGlDriverDate(VendorCode vendor, const SupportSettings& settings, uint32_t& date) {
    switch (vendor) {
    case kVendorNvidia: date = settings.glNvDriverDate; return true;
    case kVendorAmd: date = settings.glAmdDriverDate; return true;
    case kVendorIntel: date = settings.glIntelDriverDate; return true;
    default: return false;
    }
}

bool RequiredVkDriverDate(VendorCode vendor, const SupportSettings& settings, uint32_t& date) {
    switch (vendor) {
    case kVendorNvidia: date = settings.vkNvDriverDate; return true;
    case kVendorAmd: date = settings.vkAmdDriverDate; return true;
    case kVendorIntel: date = settings.vkIntelDriverDate; return true;
    default: return false;
    }
}

bool DriverDateRecentEnough(uint32_t actualDate, uint32_t requiredDate) { return actualDate >= requiredDate; }

std::wstring DriverDateCheckText(uint32_t actualDate, uint32_t requiredDate) {
    return FormatReport(L"Checking driver date %d (required %d)...%s", static_cast<int32_t>(actualDate),
                        static_cast<int32_t>(requiredDate),
                        DriverDateRecentEnough(actualDate, requiredDate) ? L"OK\n" : L"Failed !\n");
}

bool CheckDriverDate(uint32_t actualDate, uint32_t requiredDate) {
    ReportPrint(L"%s", DriverDateCheckText(actualDate, requiredDate));
    return DriverDateRecentEnough(actualDate, requiredDate);
}

}  // namespace quorvel
