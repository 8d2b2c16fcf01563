#include "settings/settings.h"

#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings_file.h"

namespace quorvel {
namespace {

constexpr size_t kVersionRow = 0;
constexpr size_t kFirstFlagRow = 1;
constexpr size_t kFirstDateRow = 7;

// Row by row, the default texts; the names come from the vendor table.
constexpr const wchar_t* kDefaultTexts[kSettingsKeyCount] = {
    L"3",        L"1",        L"1",        L"0",        L"1",        L"1",        L"0",
    L"20211026", L"20211203", L"20210820", L"20220210", L"20220428", L"20220601",
};

struct KeyTable {
    SettingsKey rows[kSettingsKeyCount];
};

constexpr void Append(wchar_t* out, size_t capacity, size_t& length, const wchar_t* text) {
    for (; *text != L'\0' && length + 1 < capacity; ++text) out[length++] = *text;
    out[length] = L'\0';
}

constexpr void SetName(KeyTable& table, size_t row, const wchar_t* before, const wchar_t* vendor, const wchar_t* after) {
    size_t length = 0;
    Append(table.rows[row].name, sizeof table.rows[row].name / sizeof(wchar_t), length, before);
    Append(table.rows[row].name, sizeof table.rows[row].name / sizeof(wchar_t), length, vendor);
    Append(table.rows[row].name, sizeof table.rows[row].name / sizeof(wchar_t), length, after);
}

constexpr KeyTable BuildKeyTable() {
    KeyTable table{};
    SetName(table, kVersionRow, L"version", L"", L"");
    for (const VendorInfo& vendor : kVendorTable) {
        SetName(table, vendor.allowGlRow, L"Allow GL ", vendor.allowKeyName, L"");
        SetName(table, vendor.allowVkRow, L"Allow VK ", vendor.allowKeyName, L"");
        SetName(table, vendor.glDateRow, L"GL ", vendor.dateKeyName, L" driver date");
        SetName(table, vendor.vkDateRow, L"VK ", vendor.dateKeyName, L" driver date");
    }
    for (size_t row = 0; row < kSettingsKeyCount; ++row) {
        size_t length = 0;
        Append(table.rows[row].defaultText, sizeof table.rows[row].defaultText / sizeof(wchar_t), length,
               kDefaultTexts[row]);
    }
    return table;
}

constexpr bool EveryRowNamed(const KeyTable& table) {
    for (const SettingsKey& key : table.rows) {
        if (key.name[0] == L'\0') return false;
    }
    return true;
}

constexpr KeyTable kKeyTable = BuildKeyTable();
static_assert(EveryRowNamed(kKeyTable), "every settings row belongs to the version or to a vendor of the table");

// The field each row of the key table sets: rows 1-6 a flag, rows 7-12 a date.
constexpr bool SettingsValues::*kFlagFields[6] = {
    &SettingsValues::allowGlNvidia, &SettingsValues::allowGlAmd, &SettingsValues::allowGlIntel,
    &SettingsValues::allowVkNvidia, &SettingsValues::allowVkAmd, &SettingsValues::allowVkIntel,
};
constexpr uint32_t SettingsValues::*kDateFields[6] = {
    &SettingsValues::glNvDriverDate, &SettingsValues::glAmdDriverDate, &SettingsValues::glIntelDriverDate,
    &SettingsValues::vkNvDriverDate, &SettingsValues::vkAmdDriverDate, &SettingsValues::vkIntelDriverDate,
};

bool FlagOfRow(const SettingsValues& values, size_t row) { return values.*kFlagFields[row - kFirstFlagRow]; }
uint32_t DateOfRow(const SettingsValues& values, size_t row) { return values.*kDateFields[row - kFirstDateRow]; }

// Windows keeps MAX_PATH (260, terminator included) as the profile functions' limit.
constexpr size_t kMaxSettingsPath = 259;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool SameIgnoringAsciiCase(std::wstring a, std::wstring b) {
    LowerAscii(&a[0]);
    LowerAscii(&b[0]);
    return a == b;
}

SettingsValues ValuesFromTexts(const SettingsTexts& texts, DecimalSet decimals) {
    SettingsValues values;
    values.version = ParseDecimal(SettingsKeyTable[kVersionRow].defaultText);
    for (size_t i = 0; i < 6; ++i) values.*kFlagFields[i] = FlagFromText(texts[kFirstFlagRow + i].c_str());
    for (size_t i = 0; i < 6; ++i) {
        values.*kDateFields[i] = static_cast<uint32_t>(ParseDecimal(texts[kFirstDateRow + i].c_str(), decimals));
    }
    return values;
}

}  // namespace

const SettingsKey (&SettingsKeyTable)[kSettingsKeyCount] = kKeyTable.rows;

SettingsTexts DefaultSettingsTexts() {
    SettingsTexts texts;
    for (size_t row = 0; row < kSettingsKeyCount; ++row) texts[row] = kDefaultTexts[row];
    return texts;
}

SettingsValues DefaultSettingsValues() { return ValuesFromTexts(DefaultSettingsTexts(), DecimalSet::Ascii); }

SettingsFindings InterpretSettings(const SettingsAnswers& answers, DecimalSet decimals) {
    SettingsFindings findings;
    findings.expectedVersion = ParseDecimal(SettingsKeyTable[kVersionRow].defaultText);
    findings.fileVersion = ParseDecimal(answers.texts[kVersionRow].c_str(), decimals);
    findings.versionMatches = findings.fileVersion == findings.expectedVersion;
    findings.values = findings.versionMatches ? ValuesFromTexts(answers.texts, decimals) : DefaultSettingsValues();
    // Only a file that was read and may be written is changed: one that could not be read
    // would lose whatever else it holds, and one the user may not write stays as it is, as the
    // read-only attribute keeps it on Windows.
    const bool writable = answers.state == SettingsFileState::Read || answers.state == SettingsFileState::Missing;
    findings.deleteFile = !findings.versionMatches && answers.state == SettingsFileState::Read;
    findings.saveFile = writable;
    return findings;
}

std::wstring RenderSettingsBlock(const SettingsTexts& texts, const SettingsFindings& findings) {
    std::wstring block = LineText(line::kReadingConfig);
    block += LineText(line::kSettingsKey, SettingsKeyTable[kVersionRow].name, texts[kVersionRow]);
    if (findings.versionMatches) {
        for (size_t row = kVersionRow + 1; row < kSettingsKeyCount; ++row) {
            block += LineText(line::kSettingsKey, SettingsKeyTable[row].name, texts[row]);
        }
    } else {
        block += LineText(line::kWrongVersion, findings.expectedVersion, findings.fileVersion);
    }
    return block + LineText(line::kBlank);
}

std::vector<std::pair<std::wstring, std::wstring>> SettingsEntries(const SettingsValues& values) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    entries.reserve(kSettingsKeyCount);
    entries.emplace_back(SettingsKeyTable[kVersionRow].name, DecimalText(values.version));
    for (size_t row = kFirstFlagRow; row < kFirstDateRow; ++row) {
        entries.emplace_back(SettingsKeyTable[row].name, FlagOfRow(values, row) ? L"1" : L"0");
    }
    for (size_t row = kFirstDateRow; row < kSettingsKeyCount; ++row) {
        entries.emplace_back(SettingsKeyTable[row].name, DecimalText(static_cast<int32_t>(DateOfRow(values, row))));
    }
    return entries;
}

bool SettingsBytesAreText(const std::string& bytes) {
    if (bytes.size() >= 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[0]);
        const unsigned char b = static_cast<unsigned char>(bytes[1]);
        if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) return true;
    }
    return bytes.find('\0') == std::string::npos;
}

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

SettingsSaveAtEnd::~SettingsSaveAtEnd() {
    if (!findings_.saveFile) return;
    try {
        SaveSettings(path_, findings_.values);
    } catch (...) {
        // A destructor that may run while an exception unwinds must not throw; the file then
        // stays as it was.
    }
}

std::wstring VendorSettingKey(VendorCode vendor, VendorSetting setting) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return {};
    switch (setting) {
        case VendorSetting::AllowGl: return SettingsKeyTable[info->allowGlRow].name;
        case VendorSetting::AllowVk: return SettingsKeyTable[info->allowVkRow].name;
        case VendorSetting::GlDriverDate: return SettingsKeyTable[info->glDateRow].name;
        case VendorSetting::VkDriverDate: return SettingsKeyTable[info->vkDateRow].name;
    }
    return {};
}

VendorPermission GlVendorPermission(VendorCode vendor, const SettingsValues& settings) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return {};
    return VendorPermission{FlagOfRow(settings, info->allowGlRow), SettingsKeyTable[info->allowGlRow].name};
}

VendorPermission VkVendorPermission(VendorCode vendor, const SettingsValues& settings) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return {};
    return VendorPermission{FlagOfRow(settings, info->allowVkRow), SettingsKeyTable[info->allowVkRow].name};
}

bool RequiredGlDriverDate(VendorCode vendor, const SettingsValues& settings, uint32_t& date) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return false;
    date = DateOfRow(settings, info->glDateRow);
    return true;
}

bool RequiredVkDriverDate(VendorCode vendor, const SettingsValues& settings, uint32_t& date) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return false;
    date = DateOfRow(settings, info->vkDateRow);
    return true;
}

bool DriverDateRecentEnough(uint32_t actualDate, uint32_t requiredDate) { return actualDate >= requiredDate; }

std::wstring DriverDateCheckText(uint32_t actualDate, uint32_t requiredDate) {
    return LineText(DriverDateRecentEnough(actualDate, requiredDate) ? line::kDriverDateOk : line::kDriverDateFailed,
                    static_cast<int32_t>(actualDate), static_cast<int32_t>(requiredDate));
}

}  // namespace quorvel
