// The settings: which vendors may count as supported, per interface, and the oldest driver
// date each vendor must have. A run gathers the settings file (settings_file.h), interprets
// the texts it held (InterpretSettings), renders the report's settings block
// (RenderSettingsBlock), and carries out the file actions the interpretation asks for: the
// delete after a version mismatch, and the save at the end of the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/fields.h"
#include "common/text.h"
#include "common/vendor.h"

namespace quorvel {

// One vendor's settings.
struct VendorSettingsValues {
    bool allowGl = false;
    bool allowVk = false;
    uint32_t glDriverDate = 0;
    uint32_t vkDriverDate = 0;
};

// What the rules read: the numbers and flags the settings file stands for.
struct SettingsValues {
    int32_t version = 0;
    std::array<VendorSettingsValues, kVendorCount> vendors{};  // by the vendor table's rows
};

// The four settings each vendor of the table has a key for, in the order of their blocks of
// rows in the key table.
enum class VendorSetting { AllowGl, AllowVk, GlDriverDate, VkDriverDate };
constexpr size_t kVendorSettingCount = static_cast<size_t>(VendorSetting::VkDriverDate) + 1;

// One key of the settings file: its name and the text it has when the file lacks it.
struct SettingsKey {
    wchar_t name[30];
    wchar_t defaultText[10];
};

// The version's row, then one block of rows per vendor setting, each holding the vendors in
// the table's order.
constexpr size_t kSettingsKeyCount = 1 + kVendorSettingCount * kVendorCount;
constexpr size_t VendorSettingRow(const VendorInfo& vendor, VendorSetting setting) {
    return 1 + static_cast<size_t>(setting) * kVendorCount + VendorRow(vendor);
}
// The keys in the order they are read and written. The vendors' spellings come from the
// vendor table.
extern const SettingsKey (&SettingsKeyTable)[kSettingsKeyCount];

// The section of the settings file that holds the keys.
constexpr const wchar_t* kSettingsSection = L"quorvel";

// The value texts in key-table order, as a profile reader gives them: the file's text, or
// the key's default text where the file, the section or the key is missing.
using SettingsTexts = std::array<std::wstring, kSettingsKeyCount>;
SettingsTexts DefaultSettingsTexts();

// Bytes the profile readers take for text: no NUL byte, unless the bytes begin with a UTF-16
// byte order mark. UTF-16 without one reads as garbage, so such a file is left as an unreadable
// one is, rather than replaced by a save of what the garbage seemed to hold.
bool SettingsBytesAreText(const std::string& bytes);

// A version mismatch keeps the file's bytes under its own name with this appended, beside the
// file itself (a link's target), before it deletes the file.
constexpr const wchar_t* kSettingsCopySuffix = L".bak";

// What a platform found at the settings path.
enum class SettingsFileState {
    None,        // no settings path: the executable's path cannot be told, or is too long
    Missing,     // nothing by that name (a link to nothing counts as nothing)
    Unreadable,  // something that cannot be read as a settings file: neither read nor written
    ReadOnly,    // read, but the running user may not write it: neither deleted nor written
    Read,
};

// The settings as the platform read them, before anything is decided.
struct SettingsAnswers {
    std::wstring path;  // empty with SettingsFileState::None
    SettingsFileState state = SettingsFileState::None;
    // The file's bytes as they were read (ReadOnly and Read); at most 16 MiB.
    std::string bytes;
    SettingsTexts texts = DefaultSettingsTexts();
};
// A settings file is read up to this size.
inline constexpr size_t kMaxSettingsFileBytes = 16u << 20;
inline fields::Names FieldNames(SettingsFileState) {
    static const char* const names[] = {"none", "missing", "unreadable", "read-only", "read"};
    return names;
}
template <typename V, typename S, fields::Of<S, SettingsAnswers> = 0>
void Fields(V& visit, S& s) {
    visit("path", s.path, fields::Most(1u << 16));
    visit("state", s.state);
    visit("bytes", s.bytes, fields::Most(kMaxSettingsFileBytes));
    visit("texts", s.texts, fields::Spec().Each(kMaxSettingsFileBytes));
}

// What the settings mean, and what the run must do with the file.
struct SettingsFindings {
    SettingsValues values;
    int32_t expectedVersion = 0;
    int32_t fileVersion = 0;
    bool versionMatches = false;
    // The file is of another version: it is deleted right after the load, once its bytes are
    // kept beside it. A file that cannot be kept or deleted is then not saved either: it stays
    // as a read-only file does (DeleteDone).
    bool deleteFile = false;
    // The file is written back, normalised, at the end of the run.
    bool saveFile = false;

    // What the delete's outcome means for the save: a file that was to be deleted and is still
    // there is left as it is.
    void DeleteDone(bool deleted) {
        if (deleteFile && !deleted) saveFile = false;
    }
};

// The rules of Load, without reading or writing anything: the version text decides; with the
// current version the flags and dates come from their texts, otherwise from the defaults.
// The state says which file actions apply: none without a path, none for a file that could not
// be read or may not be written. The decimal set is that of the platform whose profile reader
// gave the texts, so a Windows machine's texts read alike wherever they are interpreted.
SettingsFindings InterpretSettings(const SettingsAnswers& answers, DecimalSet decimals);
// The defaults, as a run without a settings file has them.
SettingsValues DefaultSettingsValues();

// The report's settings block: "Reading config file...", the key lines with the texts as
// read (or the version line and the wrong-version line), and a blank line.
std::wstring RenderSettingsBlock(const SettingsTexts& texts, const SettingsFindings& findings);

// Every key with its value's text, in key-table order, as a save writes them.
std::vector<std::pair<std::wstring, std::wstring>> SettingsEntries(const SettingsValues& values);

// Writes the settings file back when it goes out of scope, as the interpretation it is handed
// says by then: at the normal end of the run, or while an exception unwinds the run, so that a
// run that read the file never leaves it unsaved. Interpretations made before the file was read
// say nothing is saved: a record whose load never finished would overwrite the administrator's
// settings with the defaults.
class SettingsSaveAtEnd {
public:
    SettingsSaveAtEnd(std::wstring path, const SettingsFindings& findings)
        : path_(std::move(path)), findings_(findings) {}
    ~SettingsSaveAtEnd();
    SettingsSaveAtEnd(const SettingsSaveAtEnd&) = delete;
    SettingsSaveAtEnd& operator=(const SettingsSaveAtEnd&) = delete;

private:
    std::wstring path_;
    const SettingsFindings& findings_;
};

// A flag's text means true unless its first character is the digit zero ("", "no" are true).
bool FlagFromText(const wchar_t* text);
// Signed decimal, as the file and the report show numbers.
std::wstring DecimalText(int32_t value);

// The settings path for an executable path: the file name's extension replaced by ".ini",
// or ".ini" appended when the file name has none. Only the file name is searched for the
// extension; both '/' and '\\' separate folders; a dot that starts the file name (a hidden
// file) is not an extension. An executable already named *.ini gets ".ini" appended, so the
// settings file is never the executable itself. Empty (no settings file: the defaults are
// read and nothing is written) when the executable path is empty or names no file, or when
// the result would not fit in 259 characters, since a cut path would name some other file.
std::wstring SettingsPathFor(const std::wstring& executablePath);

// The key that holds the setting for the vendor ("Allow VK Intel", "GL NV driver date"); empty
// for a vendor the settings have no key for.
std::wstring VendorSettingKey(VendorCode vendor, VendorSetting setting);

// Whether the settings let a vendor count for an interface, and which key says so.
struct VendorPermission {
    bool allowed = false;
    std::wstring key;  // empty: a vendor the settings have no key for, which never counts
};
VendorPermission GlVendorPermission(VendorCode vendor, const SettingsValues& settings);
VendorPermission VkVendorPermission(VendorCode vendor, const SettingsValues& settings);
// False for a vendor the settings have no key for, which has no required date.
bool RequiredGlDriverDate(VendorCode vendor, const SettingsValues& settings, uint32_t& date);
bool RequiredVkDriverDate(VendorCode vendor, const SettingsValues& settings, uint32_t& date);
// Driver dates compare as unsigned numbers, so a required -1 is never reached.
bool DriverDateRecentEnough(uint32_t actualDate, uint32_t requiredDate);
// "Checking driver date <actual> (required <required>)...OK" or "...Failed !", with its line end.
std::wstring DriverDateCheckText(uint32_t actualDate, uint32_t requiredDate);

}  // namespace quorvel
