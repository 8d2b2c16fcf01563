/*
 * Builds at compile time the table of settings keys: a version row and four rows per vendor, each
 * with a name and a default text. It converts the texts read for those rows into typed values and
 * back. InterpretSettings compares the file's version with the expected one, chooses between the
 * file's values and the defaults, and decides whether the file is deleted or saved;
 * SettingsSaveAtEnd performs that save when destroyed. SettingsEntries gives the pairs to write in
 * table order, SettingsPathFor derives the settings file's path from the executable's, and the
 * vendor functions answer permission and driver-date questions.
 */
#include "settings/settings.h"

#include <iterator>

#include "report/report.h"
#include "report/report_lines.h"
#include "settings/settings_file.h"

namespace quorvel {
namespace {

// The version's default text is also the version the code expects: InterpretSettings compares the
// file's version with it.
constexpr size_t kVersionRow = 0;
constexpr const wchar_t* kVersionDefaultText = L"3";

// By the vendor table's rows, each vendor's default texts in the order of VendorSetting.
constexpr const wchar_t* kVendorDefaultTexts[][kVendorSettingCount] = {
    {L"1", L"1", L"20211026", L"20220210"},  // NVIDIA
    {L"1", L"1", L"20211203", L"20220428"},  // AMD
    {L"0", L"0", L"20210820", L"20220601"},  // Intel
};
// BuildKeyTable indexes this table by VendorRow, so each vendor of kVendorTable needs a row of its
// own here.
static_assert(std::size(kVendorDefaultTexts) == kVendorCount, "every vendor of the table has its default texts");

// Splitting the settings by kind lets ValuesFromTexts and SettingsEntries loop over each kind with
// a single conversion.
constexpr VendorSetting kFlagSettings[] = {VendorSetting::AllowGl, VendorSetting::AllowVk};
constexpr VendorSetting kDateSettings[] = {VendorSetting::GlDriverDate, VendorSetting::VkDriverDate};

// The array sits in a struct so that a constexpr function can build and return it by value.
struct KeyTable {
    SettingsKey rows[kSettingsKeyCount];
};

// Copies until the text ends or only room for the terminator is left, and always terminates. For
// example, with capacity 4 and "abcdef", it writes "abc" and then '\0' at index 3. The length on
// entry must be below the capacity.
constexpr void Append(wchar_t* out, size_t capacity, size_t& length, const wchar_t* text) {
    for (; *text != L'\0' && length + 1 < capacity; ++text) out[length++] = *text;
    out[length] = L'\0';
}

// The name joins the three parts, so "Allow GL " plus the vendor's allow key name gives that
// vendor's flag key. The length restarts at zero because the default text has a buffer of its own.
constexpr void SetKey(KeyTable& table, size_t row, const wchar_t* before, const wchar_t* vendor, const wchar_t* after,
                      const wchar_t* defaultText) {
    SettingsKey& key = table.rows[row];
    size_t length = 0;
    Append(key.name, sizeof key.name / sizeof(wchar_t), length, before);
    Append(key.name, sizeof key.name / sizeof(wchar_t), length, vendor);
    Append(key.name, sizeof key.name / sizeof(wchar_t), length, after);
    length = 0;
    Append(key.defaultText, sizeof key.defaultText / sizeof(wchar_t), length, defaultText);
}

constexpr KeyTable BuildKeyTable() {
    KeyTable table{};
    SetKey(table, kVersionRow, L"version", L"", L"", kVersionDefaultText);
    for (const VendorInfo& vendor : kVendorTable) {
        // The defaults are indexed by the setting's enum value, so each row's column order must
        // follow VendorSetting's order.
        const wchar_t* const* defaults = kVendorDefaultTexts[VendorRow(vendor)];
        auto set = [&](VendorSetting setting, const wchar_t* before, const wchar_t* name, const wchar_t* after) {
            SetKey(table, VendorSettingRow(vendor, setting), before, name, after, defaults[static_cast<size_t>(setting)]);
        };
        set(VendorSetting::AllowGl, L"Allow GL ", vendor.allowKeyName, L"");
        set(VendorSetting::AllowVk, L"Allow VK ", vendor.allowKeyName, L"");
        set(VendorSetting::GlDriverDate, L"GL ", vendor.dateKeyName, L" driver date");
        set(VendorSetting::VkDriverDate, L"VK ", vendor.dateKeyName, L" driver date");
    }
    return table;
}

// An unnamed row is one that neither the version nor any vendor filled, and the static_assert
// below then stops the build.
constexpr bool EveryRowNamed(const KeyTable& table) {
    for (const SettingsKey& key : table.rows) {
        if (key.name[0] == L'\0') return false;
    }
    return true;
}

constexpr KeyTable kKeyTable = BuildKeyTable();
static_assert(EveryRowNamed(kKeyTable), "every settings row belongs to the version or to a vendor of the table");

// A vendor's flag or date of the settings that hold it, for reading or for setting.
template <typename Values>
auto& Flag(Values& values, size_t vendorRow, VendorSetting setting) {
    // Any setting other than AllowGl selects allowVk, so callers pass only members of
    // kFlagSettings. Being a template, this works for both const and mutable values.
    auto& vendor = values.vendors[vendorRow];
    return setting == VendorSetting::AllowGl ? vendor.allowGl : vendor.allowVk;
}
template <typename Values>
auto& Date(Values& values, size_t vendorRow, VendorSetting setting) {
    // Any setting other than GlDriverDate selects vkDriverDate, so callers pass only members of
    // kDateSettings.
    auto& vendor = values.vendors[vendorRow];
    return setting == VendorSetting::GlDriverDate ? vendor.glDriverDate : vendor.vkDriverDate;
}

// Windows keeps MAX_PATH (260, terminator included) as the profile functions' limit.
constexpr size_t kMaxSettingsPath = 259;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The strings are taken by value, so lowering them leaves the caller's strings unchanged.
bool SameIgnoringAsciiCase(std::wstring a, std::wstring b) {
    LowerAscii(&a[0]);
    LowerAscii(&b[0]);
    return a == b;
}

// The version always comes from the default text. InterpretSettings calls this only when the
// file's version matches, so the two agree.
SettingsValues ValuesFromTexts(const SettingsTexts& texts, DecimalSet decimals) {
    SettingsValues values;
    values.version = ParseDecimal(SettingsKeyTable[kVersionRow].defaultText);
    for (const VendorInfo& vendor : kVendorTable) {
        for (const VendorSetting setting : kFlagSettings) {
            // FlagFromText treats any text not starting with '0' as on: "0" and "00" are off,
            // while "" and "no" are on.
            Flag(values, VendorRow(vendor), setting) = FlagFromText(texts[VendorSettingRow(vendor, setting)].c_str());
        }
        for (const VendorSetting setting : kDateSettings) {
            Date(values, VendorRow(vendor), setting) =
                static_cast<uint32_t>(ParseDecimal(texts[VendorSettingRow(vendor, setting)].c_str(), decimals));
        }
    }
    return values;
}

}  // namespace

// Exposes the compile-time rows as a reference, so callers index the same array.
const SettingsKey (&SettingsKeyTable)[kSettingsKeyCount] = kKeyTable.rows;

SettingsTexts DefaultSettingsTexts() {
    SettingsTexts texts;
    for (size_t row = 0; row < kSettingsKeyCount; ++row) texts[row] = SettingsKeyTable[row].defaultText;
    return texts;
}

// The default texts are plain ASCII digits, so ASCII decimals read them.
SettingsValues DefaultSettingsValues() { return ValuesFromTexts(DefaultSettingsTexts(), DecimalSet::Ascii); }

// A file at version 2 when 3 is expected yields the default values. If it was read, it is marked
// both for deletion and for saving.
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

// On a version mismatch, only the version line is shown, because the other texts were not used.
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

// The entries come out in the key table's row order, so the version is written first.
std::vector<std::pair<std::wstring, std::wstring>> SettingsEntries(const SettingsValues& values) {
    // Row by row, as the key table orders them.
    std::vector<std::wstring> texts(kSettingsKeyCount);
    texts[kVersionRow] = DecimalText(values.version);
    for (const VendorInfo& vendor : kVendorTable) {
        for (const VendorSetting setting : kFlagSettings) {
            // Flags are written as "1" and "0", which FlagFromText reads back as on and off.
            texts[VendorSettingRow(vendor, setting)] = Flag(values, VendorRow(vendor), setting) ? L"1" : L"0";
        }
        for (const VendorSetting setting : kDateSettings) {
            texts[VendorSettingRow(vendor, setting)] = DecimalText(static_cast<int32_t>(Date(values, VendorRow(vendor), setting)));
        }
    }
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    entries.reserve(kSettingsKeyCount);
    for (size_t row = 0; row < kSettingsKeyCount; ++row) entries.emplace_back(SettingsKeyTable[row].name, std::move(texts[row]));
    return entries;
}

// UTF-16 text holds zero bytes ("A" is 'A' followed by '\0' in UTF-16LE), so a leading byte order
// mark makes it text. Without one, any zero byte means the bytes are not text.
bool SettingsBytesAreText(const std::string& bytes) {
    if (bytes.size() >= 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[0]);
        const unsigned char b = static_cast<unsigned char>(bytes[1]);
        if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) return true;
    }
    return bytes.find('\0') == std::string::npos;
}

// A null text counts as on.
bool FlagFromText(const wchar_t* text) { return text == nullptr || text[0] != L'0'; }

std::wstring DecimalText(int32_t value) { return FormatReport(L"%d", value); }

// "C:\app\tool.exe" gives "C:\app\tool.ini", and "/opt/.tool" gives "/opt/.tool.ini". A path
// ending in a separator gives an empty path.
std::wstring SettingsPathFor(const std::wstring& executablePath) {
    size_t nameStart = executablePath.size();
    while (nameStart > 0 && !IsSeparator(executablePath[nameStart - 1])) --nameStart;
    if (nameStart == executablePath.size()) return {};  // no file name at all

    // A dot that starts the file name (a hidden file on Linux) is part of the name, not an extension.
    const size_t dot = executablePath.rfind(L'.');
    std::wstring path;
    // Requiring the dot after nameStart also ignores dots in folder names: "/a.b/tool" gives
    // "/a.b/tool.ini".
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

// Writes the chosen values to path_ only when InterpretSettings allowed saving.
SettingsSaveAtEnd::~SettingsSaveAtEnd() {
    if (!findings_.saveFile) return;
    try {
        SaveSettings(path_, findings_.values);
    } catch (...) {
        // A destructor that may run while an exception unwinds must not throw; the file then
        // stays as it was.
    }
}

// An unknown vendor gives an empty key name.
std::wstring VendorSettingKey(VendorCode vendor, VendorSetting setting) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return {};
    return SettingsKeyTable[VendorSettingRow(*info, setting)].name;
}

namespace {

// An unknown vendor gives a value-initialized permission.
VendorPermission Permission(VendorCode vendor, const SettingsValues& settings, VendorSetting setting) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return {};
    return VendorPermission{Flag(settings, VendorRow(*info), setting), SettingsKeyTable[VendorSettingRow(*info, setting)].name};
}

// For an unknown vendor, date is left untouched and the result is false.
bool RequiredDate(VendorCode vendor, const SettingsValues& settings, VendorSetting setting, uint32_t& date) {
    const VendorInfo* info = FindVendor(vendor);
    if (info == nullptr) return false;
    date = Date(settings, VendorRow(*info), setting);
    return true;
}

}  // namespace

VendorPermission GlVendorPermission(VendorCode vendor, const SettingsValues& settings) {
    return Permission(vendor, settings, VendorSetting::AllowGl);
}

VendorPermission VkVendorPermission(VendorCode vendor, const SettingsValues& settings) {
    return Permission(vendor, settings, VendorSetting::AllowVk);
}

bool RequiredGlDriverDate(VendorCode vendor, const SettingsValues& settings, uint32_t& date) {
    return RequiredDate(vendor, settings, VendorSetting::GlDriverDate, date);
}

bool RequiredVkDriverDate(VendorCode vendor, const SettingsValues& settings, uint32_t& date) {
    return RequiredDate(vendor, settings, VendorSetting::VkDriverDate, date);
}

// Dates are compared as numbers, written as digits like the defaults: 20220428 >= 20211203 holds.
bool DriverDateRecentEnough(uint32_t actualDate, uint32_t requiredDate) { return actualDate >= requiredDate; }

// Both dates are cast to int32_t for the report line's fields.
std::wstring DriverDateCheckText(uint32_t actualDate, uint32_t requiredDate) {
    return LineText(DriverDateRecentEnough(actualDate, requiredDate) ? line::kDriverDateOk : line::kDriverDateFailed,
                    static_cast<int32_t>(actualDate), static_cast<int32_t>(requiredDate));
}

}  // namespace quorvel
