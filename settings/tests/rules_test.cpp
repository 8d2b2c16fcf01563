/*
 * Tests the settings rules: flag and decimal text, the settings path derived from the executable
 * path, and per-vendor permissions and driver dates read from a SettingsValues record. It also
 * tests the driver date check line and InterpretSettings, which turns read texts and a file state
 * into values plus delete and save decisions. The SupportRules fixture starts from the values a
 * run gets with no settings file. Several tests build their expected text from the default blocks
 * in the test support helpers, changing only the lines a case alters.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/scripted/platform_scripted.h"
#include "settings/settings.h"
#include "settings/tests/test_support.h"
#include "settings/tests/vendor_settings.h"

namespace quorvel {
namespace {

// Any text starting with the digit 0 turns the flag off. Everything else leaves it on, including
// empty text, words such as no or false, and a 0 after a space or sign.
TEST(FlagFromText, OnlyALeadingZeroForbids) {
    const struct {
        const wchar_t* text;
        bool flag;
    } cases[] = {
        {L"0", false},   {L"00", false}, {L"0x1", false}, {L"0abc", false}, {L"1", true},
        {L"2", true},    {L"yes", true}, {L"no", true},   {L"false", true}, {L"", true},
        {L" 0", true},   {L"-0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(FlagFromText(c.text), c.flag) << settings_test::Narrow(c.text);
}

// Covers both int32 extremes and expects no leading zeros or plus sign.
TEST(DecimalText, SignedWithoutPadding) {
    const struct {
        int32_t value;
        const wchar_t* text;
    } cases[] = {
        {0, L"0"}, {3, L"3"}, {20211026, L"20211026"}, {-1, L"-1"}, {2147483647, L"2147483647"},
        {INT32_MIN, L"-2147483648"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalText(c.value), c.text) << c.value;
}

// Only an extension in the last path component, after the last slash or backslash, is replaced
// with .ini, so a dot in a folder name is ignored. A name whose only dot comes first keeps it as
// part of the name. A path already ending in .ini, in any case, gets a second .ini so the result
// never equals the executable.
TEST(SettingsPathFor, ReplacesOnlyTheFileNamesExtension) {
    // The length cases work out as 1 + 240 + 1 + 13 + 4 = 259 characters, the longest result
    // accepted. A 14-character stem makes 260 characters and yields an empty result.
    const std::wstring longFolder(240, L'a');
    const struct {
        std::wstring executable;
        std::wstring settings;
    } cases[] = {
        {L"C:\\Tools\\diag.exe", L"C:\\Tools\\diag.ini"},
        {L"C:\\Tools\\diag.tar.exe", L"C:\\Tools\\diag.tar.ini"},
        {L"/opt/my.tools/quorvel", L"/opt/my.tools/quorvel.ini"},
        {L"C:\\my.tools\\quorvel", L"C:\\my.tools\\quorvel.ini"},
        {L"C:\\my.tools/quorvel", L"C:\\my.tools/quorvel.ini"},
        {L"/opt/my.tools\\quorvel", L"/opt/my.tools\\quorvel.ini"},
        {L"quorvel.exe", L"quorvel.ini"},
        {L"quorvel", L"quorvel.ini"},
        {L"/opt/quorvel.", L"/opt/quorvel.ini"},
        {L"/opt/.quorvel", L"/opt/.quorvel.ini"},
        {L"/opt/.quorvel.bin", L"/opt/.quorvel.ini"},
        // Never the executable itself.
        {L"C:\\Tools\\diag.ini", L"C:\\Tools\\diag.ini.ini"},
        {L"C:\\Tools\\DIAG.INI", L"C:\\Tools\\DIAG.INI.ini"},
        // No file name, or nothing to go on: no settings file.
        {L"", L""},
        {L"/opt/tools/", L""},
        {L"C:\\Tools\\", L""},
        // 259 characters fit; one more does not.
        {L"/" + longFolder + L"/" + std::wstring(13, L'q') + L".exe", L"/" + longFolder + L"/" + std::wstring(13, L'q') + L".ini"},
        {L"/" + longFolder + L"/" + std::wstring(14, L'q') + L".exe", L""},
        {L"/" + longFolder + L"/" + std::wstring(14, L'q'), L""},
    };
    for (const auto& c : cases) {
        const std::wstring got = SettingsPathFor(c.executable);
        EXPECT_EQ(got, c.settings) << settings_test::Narrow(c.executable);
        EXPECT_LE(got.size(), 259u);
        if (!got.empty()) {
            EXPECT_NE(got, c.executable);
        }
    }
}

// The values a run has without a settings file.
class SupportRules : public ::testing::Test {
protected:
    // Empty answers yield the defaults, and each test gets a fresh record it may change.
    void SetUp() override {
        record_ = std::make_unique<SettingsValues>(InterpretSettings(SettingsAnswers{}, DecimalSet::Ascii).values);
    }
    std::unique_ptr<SettingsValues> record_;
};

// With no file, GL and Vulkan are allowed for NVIDIA and AMD but not for Intel, and all three
// vendors still have a required date for both APIs.
TEST_F(SupportRules, DefaultsAllowNvidiaAndAmdWithTheirDates) {
    const struct {
        VendorCode vendor;
        bool gl;
        bool vk;
        uint32_t glDate;
        uint32_t vkDate;
    } cases[] = {
        {kVendorNvidia, true, true, 20211026, 20220210},
        {kVendorAmd, true, true, 20211203, 20220428},
        {kVendorIntel, false, false, 20210820, 20220601},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlVendorPermission(c.vendor, *record_).allowed, c.gl) << c.vendor;
        EXPECT_EQ(VkVendorPermission(c.vendor, *record_).allowed, c.vk) << c.vendor;
        uint32_t date = 0;
        EXPECT_TRUE(RequiredGlDriverDate(c.vendor, *record_, date));
        EXPECT_EQ(date, c.glDate);
        EXPECT_TRUE(RequiredVkDriverDate(c.vendor, *record_, date));
        EXPECT_EQ(date, c.vkDate);
    }
}

// Each flag or date is flipped for a single vendor, and only that vendor's answer changes. NVIDIA
// GL and AMD Vulkan stay allowed, so no lookup reads a neighbour's row.
TEST_F(SupportRules, EachVendorReadsItsOwnFields) {
    using settings_test::VendorSettingsOf;
    VendorSettingsOf(*record_, kVendorIntel).allowGl = true;
    VendorSettingsOf(*record_, kVendorAmd).allowGl = false;
    VendorSettingsOf(*record_, kVendorNvidia).allowVk = false;
    VendorSettingsOf(*record_, kVendorIntel).allowVk = true;
    VendorSettingsOf(*record_, kVendorIntel).glDriverDate = 11;
    VendorSettingsOf(*record_, kVendorAmd).vkDriverDate = 22;
    EXPECT_TRUE(GlVendorPermission(kVendorIntel, *record_).allowed);
    EXPECT_FALSE(GlVendorPermission(kVendorAmd, *record_).allowed);
    EXPECT_TRUE(GlVendorPermission(kVendorNvidia, *record_).allowed);
    EXPECT_FALSE(VkVendorPermission(kVendorNvidia, *record_).allowed);
    EXPECT_TRUE(VkVendorPermission(kVendorIntel, *record_).allowed);
    EXPECT_TRUE(VkVendorPermission(kVendorAmd, *record_).allowed);
    uint32_t date = 0;
    EXPECT_TRUE(RequiredGlDriverDate(kVendorIntel, *record_, date));
    EXPECT_EQ(date, 11u);
    EXPECT_TRUE(RequiredVkDriverDate(kVendorAmd, *record_, date));
    EXPECT_EQ(date, 22u);
}

// The key behind each of a vendor's settings, as the findings name it.
TEST_F(SupportRules, EachSettingNamesItsKey) {
    const struct {
        VendorCode vendor;
        const wchar_t* keys[4];  // in VendorSetting order
    } cases[] = {
        {kVendorNvidia, {L"Allow GL NVIDIA", L"Allow VK NVIDIA", L"GL NV driver date", L"VK NV driver date"}},
        {kVendorAmd, {L"Allow GL AMD", L"Allow VK AMD", L"GL AMD driver date", L"VK AMD driver date"}},
        {kVendorIntel, {L"Allow GL Intel", L"Allow VK Intel", L"GL Intel driver date", L"VK Intel driver date"}},
        {kVendorMicrosoft, {L"", L"", L"", L""}},
        {kVendorNone, {L"", L"", L"", L""}},
    };
    // VendorSettingKey and the key carried in each permission must agree. Microsoft and None have
    // no row and give empty keys.
    for (const auto& c : cases) {
        const VendorSetting settings[] = {VendorSetting::AllowGl, VendorSetting::AllowVk, VendorSetting::GlDriverDate,
                                          VendorSetting::VkDriverDate};
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(VendorSettingKey(c.vendor, settings[i]), c.keys[i]) << c.vendor;
        const VendorPermission gl = GlVendorPermission(c.vendor, *record_);
        const VendorPermission vk = VkVendorPermission(c.vendor, *record_);
        EXPECT_EQ(gl.key, c.keys[0]) << c.vendor;
        EXPECT_EQ(vk.key, c.keys[1]) << c.vendor;
    }
}

// Every vendor's flags are switched on first. A false answer for an unknown code therefore means
// it matched no row, not that it read a row that was off. A failed date lookup must leave the
// output untouched.
TEST_F(SupportRules, OtherVendorCodesAreNeverAllowedAndHaveNoDate) {
    // Every flag set: no other vendor borrows one.
    for (VendorSettingsValues& vendor : record_->vendors) vendor.allowGl = vendor.allowVk = true;
    for (VendorCode vendor : {kVendorNone, kVendorMicrosoft, VendorCode{3}, VendorCode{5}, VendorCode{7}, VendorCode{16},
                              VendorCode{0x101}, VendorCode{0xFFFFFFFF}}) {
        EXPECT_FALSE(GlVendorPermission(vendor, *record_).allowed) << vendor;
        EXPECT_FALSE(VkVendorPermission(vendor, *record_).allowed) << vendor;
        uint32_t date = 12345;
        EXPECT_FALSE(RequiredGlDriverDate(vendor, *record_, date)) << vendor;
        EXPECT_FALSE(RequiredVkDriverDate(vendor, *record_, date)) << vendor;
        EXPECT_EQ(date, 12345u);
    }
}

// Dates are compared as unsigned, so a required 0xFFFFFFFF is met only by the same value, and
// 0x80000000 passes 20211026. The line prints both values as signed numbers, -1 and -2147483648.
TEST(DriverDateCheck, ComparesUnsignedAndShowsSigned) {
    const struct {
        uint32_t actual;
        uint32_t required;
        bool ok;
        const char* line;
    } cases[] = {
        {20211026, 20211026, true, "Checking driver date 20211026 (required 20211026)...OK\n"},
        {20220601, 20211026, true, "Checking driver date 20220601 (required 20211026)...OK\n"},
        {20211025, 20211026, false, "Checking driver date 20211025 (required 20211026)...Failed !\n"},
        {0, 0, true, "Checking driver date 0 (required 0)...OK\n"},
        {20230101, 0, true, "Checking driver date 20230101 (required 0)...OK\n"},
        {0, 20211026, false, "Checking driver date 0 (required 20211026)...Failed !\n"},
        {0, 1, false, "Checking driver date 0 (required 1)...Failed !\n"},
        {99991231, 0xFFFFFFFF, false, "Checking driver date 99991231 (required -1)...Failed !\n"},
        {0x80000000, 20211026, true, "Checking driver date -2147483648 (required 20211026)...OK\n"},
        {0xFFFFFFFF, 0xFFFFFFFF, true, "Checking driver date -1 (required -1)...OK\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DriverDateRecentEnough(c.actual, c.required), c.ok) << c.line;
        EXPECT_EQ(EncodeReportBytes(DriverDateCheckText(c.actual, c.required)), settings_test::ReportBytes(c.line));
    }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// texts maps a key index to the text read for it. In these tests 0 is the version, 3 is Allow GL
// Intel, 7 and 8 are the NVIDIA and AMD GL dates, and 10 is the VK NV date.
SettingsAnswers AnswersWith(SettingsFileState state, const std::map<size_t, std::wstring>& texts) {
    SettingsAnswers answers;
    answers.path = L"/opt/quorvel/quorvel.ini";
    answers.state = state;
    for (const auto& text : texts) answers.texts[text.first] = text.second;
    return answers;
}

// The version decides; the state decides which file actions follow.
TEST(InterpretSettings, VersionAndStateDecideTheFileActions) {
    using State = SettingsFileState;
    const struct {
        State state;
        const wchar_t* version;
        bool matches;
        bool deleteFile;
        bool saveFile;
    } cases[] = {
        {State::None, L"3", true, false, false},        {State::Missing, L"3", true, false, true},
        {State::Read, L"3", true, false, true},         {State::Read, L"2", false, true, true},
        {State::ReadOnly, L"3", true, false, false},    {State::ReadOnly, L"2", false, false, false},
        {State::Unreadable, L"3", true, false, false},
    };
    // Index 3 is set to 1 while Intel GL defaults to off, so allowGl shows whether the file's
    // values were used. A mismatch takes the defaults. A Read file with the wrong version is
    // deleted and saved, and a missing one is saved. ReadOnly, Unreadable and None never delete,
    // and they save nothing.
    for (const auto& c : cases) {
        const SettingsFindings f =
            InterpretSettings(AnswersWith(c.state, {{0, c.version}, {3, L"1"}}), DecimalSet::Ascii);
        const std::string label = std::to_string(static_cast<int>(c.state)) + " " + settings_test::Narrow(c.version);
        EXPECT_EQ(f.versionMatches, c.matches) << label;
        EXPECT_EQ(f.deleteFile, c.deleteFile) << label;
        EXPECT_EQ(f.saveFile, c.saveFile) << label;
        EXPECT_EQ(f.values.version, 3) << label;
        EXPECT_EQ(settings_test::VendorSettingsOf(f.values, kVendorIntel).allowGl, c.matches) << label;  // a mismatch takes the defaults
    }
}

// A file that was to be deleted and is still there (no whole copy could be kept, or it changed)
// is left as it is: not saved either.
TEST(InterpretSettings, AFileTheDeleteLeftIsNotSaved) {
    const struct {
        const wchar_t* version;
        bool deleted;
        bool saveFile;
    } cases[] = {{L"2", true, true}, {L"2", false, false}, {L"3", false, true}};
    // DeleteDone(false) after a planned delete clears saveFile, while DeleteDone(true) keeps it.
    // When no delete was planned, DeleteDone(false) leaves the save in place.
    for (const auto& c : cases) {
        SettingsFindings f = InterpretSettings(AnswersWith(SettingsFileState::Read, {{0, c.version}}), DecimalSet::Ascii);
        f.DeleteDone(c.deleted);
        EXPECT_EQ(f.saveFile, c.saveFile) << settings_test::Narrow(c.version) << " " << c.deleted;
    }
}

// NUL bytes make the bytes non-text unless a UTF-16 mark in either byte order starts them. A UTF-8
// mark does not excuse them, and a lone 0xFF byte without NULs still counts as text.
TEST(SettingsBytesAreText, NulBytesOnlyAfterAUtf16Mark) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"", true},
        {"[quorvel]\nversion=3\n", true},
        {"\xFF", true},
        {"\xFF\xFE[\0q\0"s, true},
        {"\xFE\xFF\0[\0q"s, true},
        {"[\0q\0u\0"s, false},
        {"\0[\0q"s, false},
        {"\xEF\xBB\xBF[\0q\0"s, false},
        {"[quorvel]\nversion=3\n\0"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsBytesAreText(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

// Windows texts are numbers as Microsoft's wcstol reads them, wherever they are interpreted.
TEST(InterpretSettings, TheDecimalSetIsThatOfThePlatformThatReadTheTexts) {
    // The texts at 0 and 7 use characters outside ASCII that only DecimalSet::Microsoft reads as
    // digits. Under Microsoft the version is 3 and the NVIDIA GL date is 2022. Under Ascii the
    // version reads as 0, the file mismatches, and the NVIDIA date stays at its default.
    const SettingsAnswers answers =
        AnswersWith(SettingsFileState::Read, {{0, L"\uFF13"}, {7, L"\u3000\uFF12\uFF10\uFF12\uFF12"}, {8, L"7"}});
    const SettingsFindings windows = InterpretSettings(answers, DecimalSet::Microsoft);
    EXPECT_TRUE(windows.versionMatches);
    EXPECT_EQ(windows.fileVersion, 3);
    EXPECT_EQ(settings_test::VendorSettingsOf(windows.values, kVendorNvidia).glDriverDate, 2022u);
    EXPECT_EQ(settings_test::VendorSettingsOf(windows.values, kVendorAmd).glDriverDate, 7u);
    const SettingsFindings linux = InterpretSettings(answers, DecimalSet::Ascii);
    EXPECT_FALSE(linux.versionMatches);
    EXPECT_EQ(linux.fileVersion, 0);
    EXPECT_EQ(settings_test::VendorSettingsOf(linux.values, kVendorNvidia).glDriverDate, 20211026u);
}

// Each line shows the text as read (03, yes, -1), not the value it parsed to. When the version
// does not parse to 3, the block stops after the version line with a wrong-version note giving the
// parsed number, 0 for abc.
TEST(RenderSettingsBlock, ShowsTheTextsAsReadOrTheWrongVersion) {
    SettingsAnswers answers = AnswersWith(SettingsFileState::Read, {{0, L"03"}, {3, L"yes"}, {10, L"-1"}});
    std::string expected = settings_test::DefaultSettingsBlock();
    expected.replace(expected.find("version = 3"), 11, "version = 03");
    expected.replace(expected.find("Allow GL Intel = 0"), 18, "Allow GL Intel = yes");
    expected.replace(expected.find("VK NV driver date = 20220210"), 28, "VK NV driver date = -1");
    EXPECT_EQ(NarrowUtf8(RenderSettingsBlock(answers.texts, InterpretSettings(answers, DecimalSet::Ascii))), expected);

    answers.texts[0] = L"abc";
    EXPECT_EQ(NarrowUtf8(RenderSettingsBlock(answers.texts, InterpretSettings(answers, DecimalSet::Ascii))),
              "Reading config file...\nversion = abc\nWrong version, expected: 3, current version is 0 \n\n");
    // Default texts rendered against findings from empty answers reproduce the default block.
    EXPECT_EQ(NarrowUtf8(RenderSettingsBlock(DefaultSettingsTexts(),
                                             InterpretSettings(SettingsAnswers{}, DecimalSet::Microsoft))),
              settings_test::DefaultSettingsBlock());
}

// The key names carry the vendor table's spellings in its rows; a save writes them in row order.
TEST(SettingsEntries, TheThirteenKeysInRowOrder) {
    SettingsValues values = DefaultSettingsValues();
    settings_test::VendorSettingsOf(values, kVendorIntel).allowGl = true;
    settings_test::VendorSettingsOf(values, kVendorNvidia).vkDriverDate = 0xFFFFFFFF;
    std::string lines = "[quorvel]\n";
    // Saved lines follow SettingsEntries order. Flags save as 1 or 0, and a date of 0xFFFFFFFF
    // saves as -1, the same signed form the date check shows.
    for (const auto& entry : SettingsEntries(values)) lines += NarrowUtf8(entry.first + L"=" + entry.second) + "\n";
    std::string expected = settings_test::DefaultSettingsFile();
    expected.replace(expected.find("Allow GL Intel=0"), 16, "Allow GL Intel=1");
    expected.replace(expected.find("VK NV driver date=20220210"), 26, "VK NV driver date=-1");
    EXPECT_EQ(lines, expected);
    // Each vendor row's AllowVk and GlDriverDate keys are built from the vendor table's
    // allowKeyName and dateKeyName, so the two tables cannot drift apart.
    for (const VendorInfo& vendor : kVendorTable) {
        EXPECT_EQ(std::wstring(SettingsKeyTable[VendorSettingRow(vendor, VendorSetting::AllowVk)].name),
                  std::wstring(L"Allow VK ") + vendor.allowKeyName);
        EXPECT_EQ(std::wstring(SettingsKeyTable[VendorSettingRow(vendor, VendorSetting::GlDriverDate)].name),
                  std::wstring(L"GL ") + vendor.dateKeyName + L" driver date");
    }
}

}  // namespace
}  // namespace quorvel
