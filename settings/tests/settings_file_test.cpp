// Loading and saving the settings file for real, in temporary folders.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "tests/scripted/platform_scripted.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/tests/test_support.h"
#include "settings/tests/vendor_settings.h"

namespace quorvel {
namespace {

using namespace settings_test;

// The 13 keys in the order the report lists them and a save appends the ones a file lacks; the
// index is also the index into the gathered texts, where 0 is version, 2 is Allow GL AMD and 12 is
// VK Intel driver date.
const char* const kKeys[13] = {"version", "Allow GL NVIDIA", "Allow GL AMD", "Allow GL Intel", "Allow VK NVIDIA",
                               "Allow VK AMD", "Allow VK Intel", "GL NV driver date", "GL AMD driver date",
                               "GL Intel driver date", "VK NV driver date", "VK AMD driver date",
                               "VK Intel driver date"};
// Default texts, matched to kKeys by index; the version "3" is the only version a load accepts,
// and both Intel flags start at "0".
const char* const kDefaults[13] = {"3", "1", "1", "0", "1", "1", "0", "20211026", "20211203", "20210820",
                                   "20220210", "20220428", "20220601"};

// The 13 texts in row order: the defaults with some keys given other texts.
std::map<std::string, std::string> Texts(const std::map<std::string, std::string>& changes) {
    // Starts from all 13 defaults and then overrides. For example, {{"Allow GL Intel", "1"}} gives
    // the defaults with that one flag raised; a change for a key outside kKeys is kept, but Block
    // only reads the 13 keys.
    std::map<std::string, std::string> texts;
    for (int i = 0; i < 13; ++i) texts[kKeys[i]] = kDefaults[i];
    for (const auto& change : changes) texts[change.first] = change.second;
    return texts;
}

// The report an accepted file produces: a header line, one "key = text" line per key in kKeys
// order (spaces around the sign, unlike the file), then a closing blank line.
std::string Block(const std::map<std::string, std::string>& changes) {
    const auto texts = Texts(changes);
    std::string block = "Reading config file...\n";
    for (const char* key : kKeys) block += std::string(key) + " = " + texts.at(key) + "\n";
    return block + "\n";
}

// Key lines with the given keys first (as a file held them), then the others as a save adds them.
std::string KeysInOrder(const std::vector<std::string>& first, const std::map<std::string, std::string>& changes) {
    // Expected section body after a save, in the file's "key=text" form without spaces. With first
    // = {"version", "Allow GL Intel"} it is "version=3\nAllow GL Intel=1\n" followed by the other
    // eleven keys in table order; at() throws for a key in first that is neither in kKeys nor in
    // changes.
    const auto texts = Texts(changes);
    std::string lines;
    for (const std::string& key : first) lines += key + "=" + texts.at(key) + "\n";
    for (const char* key : kKeys) {
        if (std::find(first.begin(), first.end(), key) == first.end()) lines += std::string(key) + "=" + texts.at(key) + "\n";
    }
    return lines;
}

// A mismatch report lists only the version line, with the text as read, then the expected 3 and
// the number parsed from that text, then a trailing space and a blank line. For example, ("2", 2)
// gives "...version = 2\nWrong version, expected: 3, current version is 2 \n\n".
std::string MismatchBlock(const std::string& versionText, int fileVersion) {
    return "Reading config file...\nversion = " + versionText + "\nWrong version, expected: 3, current version is " +
           std::to_string(fileVersion) + " \n\n";
}

// What the mid-run callback saw, plus the report; the fields keep their zero defaults if the
// callback never runs.
struct Outcome {
    std::string report;  // with plain line feeds
    // Sampled after the load's delete step and before the save, so it tells whether a mismatch
    // left the file in place.
    bool fileAfterLoad = false;
    int32_t version = 0;
    bool allowGlIntel = false, allowGlNvidia = false, allowGlAmd = false;
    bool allowVkIntel = false, allowVkNvidia = false, allowVkAmd = false;
    uint32_t glNv = 0, glAmd = 0, glIntel = 0, vkNv = 0, vkAmd = 0, vkIntel = 0;
};

// Each test gets an empty temporary folder with the scripted executable placed in it, so the
// settings file the code derives from that path is ini_ in the same folder.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means no folder was made; the test stops before any file call can land
        // elsewhere.
        ASSERT_FALSE(dir_.path().empty());
        // Clears scripted state left by an earlier test before the executable path is set;
        // TearDown clears it again.
        scripted::Reset();
        scripted::Current().executablePath = WidenUtf8(dir_.File("quorvel.exe"));
        ini_ = dir_.File("quorvel.ini");
    }
    void TearDown() override { scripted::Reset(); }

    // What a run does with the file: read, interpret, show and delete it at the start, and
    // save it as the run ends, whatever happens in between (during).
    template <typename Fn>
    static void RunLife(ReportSink& report, Fn during) {
        // The order is deliberate. The save object exists before anything is read, and it acts
        // when the scope ends, using findings as they stand then, so it writes whatever
        // InterpretSettings and DeleteDone left there. It also acts if a later step throws.
        const std::wstring path = SettingsPathFor(RunningExecutablePath());
        // Default findings count as never loaded, and a save with them leaves the file alone (see
        // ARecordNeverLoadedIsNotWrittenBack); a throw from the gather or the interpretation
        // therefore writes nothing.
        SettingsFindings findings;
        const SettingsSaveAtEnd save(path, findings);
        // Reads the file once, keeping its state, its raw bytes and the 13 texts; this step never
        // writes.
        const SettingsAnswers answers = GatherSettings(path);
        findings = InterpretSettings(answers, PlatformDecimalSet());
        // The report is written before any delete, so the mismatch block appears whether or not
        // the delete succeeds.
        report.Write(RenderSettingsBlock(answers.texts, findings));
        // The bytes passed in are those the load judged; the delete only goes ahead if the file
        // still holds them. Its result is recorded in findings before the save reads them.
        if (findings.deleteFile) findings.DeleteDone(DeleteSettingsFile(path, answers.bytes));
        // Runs after the delete, so a callback that checks the file sees it as the delete left it.
        during(findings.values);
    }

    // One run's life of the settings: the load, and the save at its end.
    Outcome LoadAndSave() {
        // RunLife has returned, and so the save has run, by the time this Outcome is returned; a
        // ReadFile after LoadAndSave sees the saved file.
        Outcome out;
        CollectingReportSink report;
        RunLife(report, [&](const SettingsValues& s) {
            // Taken inside the callback, that is, between the delete and the save.
            out.fileAfterLoad = Exists(ini_);
            out.version = s.version;
            // Each vendor's flags and dates come from its own record in the values; the three
            // lookups differ only in the vendor.
            const VendorSettingsValues& nvidia = settings_test::VendorSettingsOf(s, kVendorNvidia);
            const VendorSettingsValues& amd = settings_test::VendorSettingsOf(s, kVendorAmd);
            const VendorSettingsValues& intel = settings_test::VendorSettingsOf(s, kVendorIntel);
            out.allowGlIntel = intel.allowGl;
            out.allowGlNvidia = nvidia.allowGl;
            out.allowGlAmd = amd.allowGl;
            out.allowVkIntel = intel.allowVk;
            out.allowVkNvidia = nvidia.allowVk;
            out.allowVkAmd = amd.allowVk;
            out.glNv = nvidia.glDriverDate;
            out.glAmd = amd.glDriverDate;
            out.glIntel = intel.glDriverDate;
            out.vkNv = nvidia.vkDriverDate;
            out.vkAmd = amd.vkDriverDate;
            out.vkIntel = intel.vkDriverDate;
        });
        // Turns the sink's bytes into plain line feeds, so the expectations compare against "\n"
        // only.
        out.report = scripted::WithLineFeeds(report.bytes());
        return out;
    }

    TempDir dir_;
    // The settings file as a byte path for POSIX calls; WidenUtf8 converts it where the settings
    // API takes a wide path.
    std::string ini_;
};

TEST_F(SettingsFile, NoFileReadsTheDefaultsAndWritesThem) {
    const Outcome out = LoadAndSave();
    EXPECT_EQ(out.report, DefaultSettingsBlock());
    // Comparing with both shows the kKeys/kDefaults table matches the library's default block.
    EXPECT_EQ(out.report, Block({}));
    // No file existed, and the load creates none before the save.
    EXPECT_FALSE(out.fileAfterLoad);
    EXPECT_EQ(out.version, 3);
    EXPECT_TRUE(out.allowGlNvidia && out.allowGlAmd && out.allowVkNvidia && out.allowVkAmd);
    EXPECT_FALSE(out.allowGlIntel || out.allowVkIntel);
    // Checks the first and last dates against kDefaults; the same mapping covers the rest.
    EXPECT_EQ(out.glNv, 20211026u);
    EXPECT_EQ(out.vkIntel, 20220601u);
    EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile());
    // Only the settings file is left: no backup and no temporary file.
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
}

// Version 2 plus a comment and another section: the whole file, [other] included, gives way to the
// defaults, and its Allow GL Intel=1 and GL NV driver date=1 are not used.
TEST_F(SettingsFile, WrongVersionDeletesTheFileAndRecreatesTheDefaults) {
    WriteFile(ini_, "; mine\n[quorvel]\nversion=2\nAllow GL Intel=1\nGL NV driver date=1\n[other]\nx=1\n");
    const Outcome out = LoadAndSave();
    EXPECT_EQ(out.report, MismatchBlock("2", 2));
    EXPECT_FALSE(out.fileAfterLoad);
    EXPECT_EQ(out.version, 3);
    EXPECT_FALSE(out.allowGlIntel);
    EXPECT_EQ(out.glNv, 20211026u);
    EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile());
}

// The administrator's file is never lost to a mismatch: its bytes are kept beside the real file,
// with its owner, group and mode, before it is deleted; where no whole copy can be made, the file
// stays as it is and is not written.
TEST_F(SettingsFile, AMismatchKeepsTheFilesBytesBesideTheRealFile) {
    // Version 4, so every case below is a mismatch; the comment and [other] show that the backup
    // holds the whole file.
    const std::string before = "; edited by hand\n[quorvel]\nversion=4\nAllow GL Intel=1\n[other]\nx=1\n";
    // A second folder, so a link can point outside the program's folder.
    const std::string etc = dir_.File("etc");
    // The target of a link planted at the backup's name; its bytes must survive.
    const std::string secret = dir_.File("secret");
    const struct {
        const char* what;
        std::function<std::string()> plant;  // returns where the real file is
        bool deleted;
        std::set<std::string> entries;  // of the program's folder afterwards
    } cases[] = {
        {"a file of its own",
         [&] {
             // Plain file: the backup goes beside it as quorvel.ini.bak.
             WriteFile(ini_, before);
             return ini_;
         },
         true, {"quorvel.ini", "quorvel.ini.bak"}},
        {"a link into another folder",
         [&] {
             ::mkdir(etc.c_str(), 0755);
             // The real file lives in etc; the backup goes beside the target (checked at 242), and
             // the program's folder keeps only etc and the link.
             WriteFile(etc + "/quorvel.ini", before);
             ::symlink((etc + "/quorvel.ini").c_str(), ini_.c_str());
             return etc + "/quorvel.ini";
         },
         true, {"etc", "quorvel.ini"}},
        {"a link planted at the copy's name",
         [&] {
             // The link at the .bak name is replaced by a regular file holding the old bytes (228
             // uses lstat), and secret keeps its own bytes (236).
             WriteFile(ini_, before);
             WriteFile(secret, "secret");
             ::symlink(secret.c_str(), (ini_ + ".bak").c_str());
             return ini_;
         },
         true, {"quorvel.ini", "quorvel.ini.bak", "secret"}},
        {"an older copy",
         [&] {
             // An existing backup is overwritten with the newer bytes (225 compares with before,
             // not "older").
             WriteFile(ini_, before);
             WriteFile(ini_ + ".bak", "older");
             return ini_;
         },
         true, {"quorvel.ini", "quorvel.ini.bak"}},
        {"a folder at the copy's name",
         [&] {
             // No file can be made at a folder's name, so no whole copy is possible; the settings
             // file is left unchanged and unwritten (233).
             WriteFile(ini_, before);
             ::mkdir((ini_ + ".bak").c_str(), 0700);
             return ini_;
         },
         false, {"quorvel.ini", "quorvel.ini.bak"}},
    };
    // Every case starts from an empty folder, because 244 clears and recreates it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string real = c.plant();
        // A mode other than the default lets 229 show the backup took the original's mode.
        ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        // The superuser shows that the owner and group are the file's, not the runner's.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
        }
        struct stat original {};
        // stat follows links, so for the link case this records the target's owner, group and
        // mode.
        ASSERT_EQ(::stat(real.c_str(), &original), 0);

        const Outcome out = LoadAndSave();
        // Version 4 parses as 4 and is reported that way.
        EXPECT_EQ(out.report, MismatchBlock("4", 4));
        // The file's Allow GL Intel=1 is not applied on a mismatch; the default 0 holds.
        EXPECT_FALSE(out.allowGlIntel);
        EXPECT_EQ(Entries(dir_.path()), c.entries);
        if (c.deleted) {
            EXPECT_EQ(ReadFile(real), DefaultSettingsFile());
            EXPECT_EQ(ReadFile(real + ".bak"), before);
            struct stat kept {};
            // lstat, so a link left at the backup's name fails the regular-file check below.
            ASSERT_EQ(::lstat((real + ".bak").c_str(), &kept), 0);
            EXPECT_TRUE(S_ISREG(kept.st_mode));
            // Masks to the permission and special bits; 0640 must match what 211 set.
            EXPECT_EQ(kept.st_mode & 07777, 0640u);
            EXPECT_EQ(kept.st_uid, original.st_uid);
            EXPECT_EQ(kept.st_gid, original.st_gid);
        } else {
            EXPECT_EQ(ReadFile(real), before);
        }
        // secret exists only in the link-at-the-copy's-name case.
        if (Exists(secret)) {
            EXPECT_EQ(ReadFile(secret), "secret");
        }
        struct stat link {};
        // For the link case, ini_ must still be a link, and etc must hold the rewritten target and
        // its backup.
        if (real != ini_) {
            ASSERT_EQ(::lstat(ini_.c_str(), &link), 0);
            EXPECT_TRUE(S_ISLNK(link.st_mode));
            EXPECT_EQ(Entries(etc), (std::set<std::string>{"quorvel.ini", "quorvel.ini.bak"}));
        }
        // Removes everything, the temporary folder included, so it is made again with mode 0700.
        test_support::RemoveTree(dir_.path());
        ::mkdir(dir_.path().c_str(), 0700);
    }
}

// The delete acts only on the bytes the load decided on: a file another run or an editor changed
// in between is neither copied nor deleted.
TEST_F(SettingsFile, AFileChangedSinceTheLoadIsNotDeleted) {
    // The file holds different bytes from those passed as read at 254, the way a file changed
    // after the load would.
    const std::string now = "[quorvel]\nversion=3\n";
    WriteFile(ini_, now);
    // False: the bytes differ, so nothing is copied or deleted.
    EXPECT_FALSE(DeleteSettingsFile(WidenUtf8(ini_), "[quorvel]\nversion=4\n"));
    EXPECT_EQ(ReadFile(ini_), now);
    // No backup appeared either.
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
    // Gone already (another run deleted it): nothing to keep, and the save may recreate it.
    ASSERT_EQ(::unlink(ini_.c_str()), 0);
    // Deleting an already missing file counts as done (true), which lets the save write a new one.
    EXPECT_TRUE(DeleteSettingsFile(WidenUtf8(ini_), now));
    // The call created nothing.
    EXPECT_TRUE(Entries(dir_.path()).empty());
}

// The cases pin how a version text is parsed. A sign and leading digits are read, leading zeros
// are allowed, and the rest is ignored ("3.9" and "3abc" give 3). Quotes are stripped, hex is not
// read ("0x3" gives 0), and out-of-range values clamp to the int32 limits. Only a result of 3 is
// accepted.
TEST_F(SettingsFile, VersionTexts) {
    const struct {
        const char* text;
        bool accepted;
        int fileVersion;
    } cases[] = {
        {"3", true, 3},      {"03", true, 3},     {"3abc", true, 3},      {"+3", true, 3},
        {"3.9", true, 3},    {"\"3\"", true, 3},  {"", false, 0},         {"abc", false, 0},
        {"-3", false, -3},   {"4", false, 4},     {"0x3", false, 0},      {"99999999999", false, 2147483647},
        {"-99999999999", false, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        // Allow GL Intel=1 marks whether the file's other keys were used.
        const std::string file = std::string("[quorvel]\nversion=") + c.text + "\nAllow GL Intel=1\n";
        WriteFile(ini_, file);
        scripted::ReportFile().files.clear();
        const Outcome out = LoadAndSave();
        // The report shows the text as read; a quoted text comes without its quotes.
        const std::string shown = std::string(c.text) == "\"3\"" ? "3" : c.text;
        if (c.accepted) {
            EXPECT_EQ(out.report, Block({{"version", shown}, {"Allow GL Intel", "1"}})) << c.text;
            EXPECT_TRUE(out.allowGlIntel) << c.text;
            // An accepted file is written back with the version normalised. For example, "03" or
            // "3abc" becomes "version=3" in its original place, then Allow GL Intel, then the
            // missing keys.
            EXPECT_EQ(ReadFile(ini_), "[quorvel]\n" + KeysInOrder({"version", "Allow GL Intel"}, {{"Allow GL Intel", "1"}}))
                << c.text;
        } else {
            // A rejected text is shown as read with its parsed number. For example, "99999999999"
            // is reported as current version 2147483647, and the file is replaced by the defaults.
            EXPECT_EQ(out.report, MismatchBlock(shown, c.fileVersion)) << c.text;
            EXPECT_FALSE(out.allowGlIntel) << c.text;
            EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile()) << c.text;
        }
        // The values always hold version 3, whatever the file said.
        EXPECT_EQ(out.version, 3);
    }
}

// Only the first character after trimming decides a flag: '0' means false, anything else is true,
// and that includes an empty text, "no" and "false". So "0x1" reads as false, and "2" as true.
// Every flag is written back as "0" or "1".
TEST_F(SettingsFile, FlagTextsAreReadByTheirFirstCharacterAndWrittenBackNormalised) {
    const struct {
        const char* key;
        const char* text;
        // Names the Outcome field this case checks; it is read at 320 through .*.
        bool Outcome::*field;
        bool value;
        const char* written;
    } cases[] = {
        {"Allow GL Intel", "1", &Outcome::allowGlIntel, true, "1"},
        {"Allow GL Intel", "yes", &Outcome::allowGlIntel, true, "1"},
        {"Allow VK AMD", "00", &Outcome::allowVkAmd, false, "0"},
        {"Allow VK AMD", "0x1", &Outcome::allowVkAmd, false, "0"},
        {"Allow VK AMD", "0abc", &Outcome::allowVkAmd, false, "0"},
        {"Allow GL AMD", "", &Outcome::allowGlAmd, true, "1"},
        {"Allow GL AMD", "no", &Outcome::allowGlAmd, true, "1"},
        {"Allow GL AMD", "false", &Outcome::allowGlAmd, true, "1"},
        {"Allow GL NVIDIA", "0", &Outcome::allowGlNvidia, false, "0"},
        {"Allow VK NVIDIA", "  0  ", &Outcome::allowVkNvidia, false, "0"},
        {"Allow VK Intel", "2", &Outcome::allowVkIntel, true, "1"},
    };
    for (const auto& c : cases) {
        WriteFile(ini_, std::string("[quorvel]\nversion=3\n") + c.key + "=" + c.text + "\n");
        const Outcome out = LoadAndSave();
        // Surrounding spaces are trimmed before the text is shown.
        const std::string shown = std::string(c.text) == "  0  " ? "0" : c.text;
        EXPECT_EQ(out.report, Block({{c.key, shown}})) << c.key << "=" << c.text;
        EXPECT_EQ(out.*c.field, c.value) << c.key << "=" << c.text;
        // The normalised flag is written at the key's place after the version, and the missing
        // keys follow it.
        EXPECT_EQ(ReadFile(ini_), "[quorvel]\n" + KeysInOrder({"version", c.key}, {{c.key, c.written}}))
            << c.key << "=" << c.text;
    }
}

// Dates are parsed like versions, into a signed 32-bit number, clamped at its limits, and stored
// as uint32. So "-1" is held as 0xFFFFFFFF but written back as "-1". "4294967295" clamps to
// 2147483647 because it is parsed as signed, and "2021-10-26" stops at the dash, giving 2021.
TEST_F(SettingsFile, DateTextsAreNumbersKeptAs32Bits) {
    const struct {
        const char* text;
        uint32_t date;
        const char* written;
    } cases[] = {
        {"20211026", 20211026, "20211026"},
        {"2021-10-26", 2021, "2021"},
        {"0020211026", 20211026, "20211026"},
        {"20211026abc", 20211026, "20211026"},
        {"", 0, "0"},
        {"abc", 0, "0"},
        {"-1", 0xFFFFFFFFu, "-1"},
        {"99999999999", 2147483647u, "2147483647"},
        {"-99999999999", 0x80000000u, "-2147483648"},
        {"4294967295", 2147483647u, "2147483647"},
    };
    for (const auto& c : cases) {
        WriteFile(ini_, std::string("[quorvel]\nversion=3\nGL NV driver date=") + c.text + "\n");
        const Outcome out = LoadAndSave();
        // The report shows the date text exactly as read; only the saved file is normalised.
        EXPECT_EQ(out.report, Block({{"GL NV driver date", c.text}})) << c.text;
        // The stored value after parsing, clamping and the cast to uint32.
        EXPECT_EQ(out.glNv, c.date) << c.text;
        EXPECT_EQ(ReadFile(ini_), "[quorvel]\n" + KeysInOrder({"version", "GL NV driver date"}, {{"GL NV driver date", c.written}}))
            << c.text;
    }
}

// The file uses CRLF line ends, section and key names in other letter cases, and spaces around
// keys, signs and values. The save keeps the line ends, the other sections, the comment, the
// unknown key and the header's own case.
TEST_F(SettingsFile, OtherContentSurvivesANormalRun) {
    const std::string before =
        "; written by the administrator\r\n"
        "[Other]\r\n"
        "name = value\r\n"
        "\r\n"
        "[QUORVEL]\r\n"
        "  allow gl intel = 1  \r\n"
        "comment key=kept\r\n"
        "GL AMD driver date = 020211203\r\n"
        "\r\n"
        "[last]\r\n"
        "x=1\r\n";
    WriteFile(ini_, before);
    const Outcome out = LoadAndSave();
    // Key matching ignores letter case and surrounding spaces; the report still shows the date's
    // leading zero.
    EXPECT_EQ(out.report, Block({{"Allow GL Intel", "1"}, {"GL AMD driver date", "020211203"}}));
    EXPECT_TRUE(out.allowGlIntel);
    // Known keys are rewritten in their canonical case as "key=value" in place; the date loses its
    // leading zero. The eleven missing keys are appended at the end of the section, ahead of the
    // blank line before [last].
    const std::string after =
        "; written by the administrator\r\n"
        "[Other]\r\n"
        "name = value\r\n"
        "\r\n"
        "[QUORVEL]\r\n"
        "Allow GL Intel=1\r\n"
        "comment key=kept\r\n"
        "GL AMD driver date=20211203\r\n"
        "version=3\r\n"
        "Allow GL NVIDIA=1\r\n"
        "Allow GL AMD=1\r\n"
        "Allow VK NVIDIA=1\r\n"
        "Allow VK AMD=1\r\n"
        "Allow VK Intel=0\r\n"
        "GL NV driver date=20211026\r\n"
        "GL Intel driver date=20210820\r\n"
        "VK NV driver date=20220210\r\n"
        "VK AMD driver date=20220428\r\n"
        "VK Intel driver date=20220601\r\n"
        "\r\n"
        "[last]\r\n"
        "x=1\r\n";
    EXPECT_EQ(ReadFile(ini_), after);
    // A second run reads back what the first one wrote and changes nothing.
    const Outcome again = LoadAndSave();
    EXPECT_EQ(again.report, Block({{"Allow GL Intel", "1"}, {"GL AMD driver date", "20211203"}}));
    EXPECT_EQ(ReadFile(ini_), after);
}

TEST_F(SettingsFile, ALongValueIsCutTo2047Characters) {
    // The value is "0" followed by 3000 x's, 3001 characters in all.
    WriteFile(ini_, "[quorvel]\nAllow GL AMD=0" + std::string(3000, 'x') + "\n");
    const Outcome out = LoadAndSave();
    // Cut to 2047 characters, that is "0" and 2046 x's; the flag is still false because the first
    // character is '0'.
    EXPECT_EQ(out.report, Block({{"Allow GL AMD", "0" + std::string(2046, 'x')}}));
    EXPECT_FALSE(out.allowGlAmd);
}

TEST_F(SettingsFile, SomethingElseByTheNameIsNeitherReadNorReplaced) {
    // A folder, and a pipe that nobody writes to: reading must neither fail the run nor wait.
    for (const bool pipe : {false, true}) {
        // Each loop puts a folder or a FIFO at the file's name; a FIFO with no writer could block
        // a reader.
        ASSERT_EQ(pipe ? ::mkfifo(ini_.c_str(), 0600) : ::mkdir(ini_.c_str(), 0700), 0);
        const Outcome out = LoadAndSave();
        // Read as no file: the default report.
        EXPECT_EQ(out.report, DefaultSettingsBlock());
        struct stat info {};
        ASSERT_EQ(::lstat(ini_.c_str(), &info), 0);
        // The object keeps its type; nothing replaced it.
        EXPECT_EQ(pipe ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode), true);
        // No backup or temporary file was left beside it.
        EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
        // Removed so the next loop can create its own kind.
        ASSERT_EQ(pipe ? ::unlink(ini_.c_str()) : ::rmdir(ini_.c_str()), 0);
    }
}

// A file within the size limit but made of millions of lines (here blank ones ahead of the
// section) is read and written back in little more memory than its own bytes: the run must not
// die of an exhausted address space before its report is written. The limit cannot be applied
// under AddressSanitizer, which reserves far more address space than that for itself.
TEST_F(SettingsFile, AFileOfMillionsOfLinesLoadsInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // The reason is given in the comment above the test.
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    // 6 << 20, that is 6291456, line feeds ahead of the section: millions of empty lines.
    const std::string blankLines(6u << 20, '\n');
    WriteFile(ini_, blankLines + "[quorvel]\nAllow GL Intel=1\n");
    // Forks so the address-space limit binds only the child; _exit then skips the atexit handlers
    // and buffered output inherited from the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {};
        // 512 << 20 bytes, that is 512 MiB, of address space for the whole child.
        limit.rlim_cur = limit.rlim_max = 512u << 20;
        // Exit code 2 means the limit could not be set; any exception, a failed allocation
        // included, gives 3, and a wrong result gives 1.
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        try {
            const Outcome out = LoadAndSave();
            ::_exit(out.allowGlIntel && out.report == Block({{"Allow GL Intel", "1"}}) ? 0 : 1);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read wrongly, 3: out of memory";
    // The blank lines are kept. The file had no version line, so Allow GL Intel stays first and
    // version=3 is appended after it with the other keys.
    EXPECT_EQ(ReadFile(ini_), blankLines + "[quorvel]\n" + KeysInOrder({"Allow GL Intel"}, {{"Allow GL Intel", "1"}}));
#endif
}

TEST_F(SettingsFile, NoUsablePathMeansNoFileAtAll) {
    // A folder whose name is 250 characters long.
    const std::string deep = dir_.File(std::string(250, 'd'));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    // Three executable paths the settings code treats as giving no usable file: an empty one, one
    // inside the long-named folder, and a folder path ending in '/'. Each gives the default
    // report.
    for (const std::string& exe : {std::string(), deep + "/quorvel.exe", dir_.path() + "/"}) {
        scripted::Current().executablePath = WidenUtf8(exe);
        const Outcome out = LoadAndSave();
        EXPECT_EQ(out.report, DefaultSettingsBlock()) << exe;
    }
    // Nothing was created inside the long-named folder.
    EXPECT_TRUE(Entries(deep).empty());
    // Nor was anything created in the temporary folder; it holds only the long-named folder.
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{std::string(250, 'd')}));
}

// The file holds a non-default value that a save with loaded findings would rewrite with all the
// keys.
TEST_F(SettingsFile, ARecordNeverLoadedIsNotWrittenBack) {
    WriteFile(ini_, "[quorvel]\nAllow GL Intel=1\n");
    {
        // Default findings, as if no load had happened; the braces end the save's life before the
        // read at 470.
        const SettingsFindings notYetRead;
        const SettingsSaveAtEnd save(SettingsPathFor(RunningExecutablePath()), notYetRead);
    }
    EXPECT_EQ(ReadFile(ini_), "[quorvel]\nAllow GL Intel=1\n");
}

// A link by relative name to a file with mode 0640.
TEST_F(SettingsFile, ALinkedFileStaysALinkAndKeepsItsMode) {
    const std::string target = dir_.File("shared.ini");
    WriteFile(target, "[quorvel]\nAllow VK Intel=1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A relative target resolves against the link's folder, which here is dir_.
    ASSERT_EQ(::symlink("shared.ini", ini_.c_str()), 0);
    const Outcome out = LoadAndSave();
    // The value comes through the link.
    EXPECT_TRUE(out.allowVkIntel);
    struct stat info {};
    ASSERT_EQ(::lstat(ini_.c_str(), &info), 0);
    // The save wrote through the link instead of replacing it with a regular file.
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The target keeps its mode after being rewritten.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // version=3 is appended right after the one key the file had, at offset 10, which is the
    // length of "[quorvel]\n".
    EXPECT_EQ(ReadFile(target).find("Allow VK Intel=1\nversion=3\n"), std::string("[quorvel]\n").size());
    // No backup or temporary file was left in the folder.
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini", "shared.ini"}));
}

// The settings file is replaced as a whole or not at all.
// Runs the action where file permissions bind: directly for an ordinary user; for the
// superuser (as in CI), in a child that gives the folder and file to "nobody" and becomes it.
// Returns the action's result, or -1 when the child could not run it.
template <typename Action>
int AsOrdinaryUser(const std::string& dir, const std::string& file, Action action) {
    // For an ordinary user, permission checks already bind.
    if (::geteuid() != 0) return action();
    // The uid and gid 65534, named nobody here.
    constexpr uid_t kNobody = 65534;
    // Both the folder and the file go to that user, so its permission bits are the ones checked.
    if (::chown(dir.c_str(), kNobody, kNobody) != 0 || ::chown(file.c_str(), kNobody, kNobody) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The supplementary groups and the gid are dropped before the uid, because a process that
        // is no longer the superuser could not change them afterwards. Exit code 100 marks a
        // failed drop.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        ::_exit(action());
    }
    int status = 0;
    // A crash, a signal, or a failed drop all report -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    ::chown(dir.c_str(), 0, 0);
    ::chown(file.c_str(), 0, 0);
    // Ownership has been given back to the superuser; exit statuses carry only 0 to 255, so
    // actions return small codes.
    return WEXITSTATUS(status);
}

class AtomicSave : public SettingsFile {
protected:
    // The [notes] section of 4000 semicolons makes the file far larger than the 1024-byte limit
    // used below, and no rewrite can equal it by chance.
    const std::string old_ = "[quorvel]\nversion=3\nAllow GL Intel=1\n[notes]\n" + std::string(4000, ';') + "\n";
};

TEST_F(AtomicSave, AFolderWithoutWriteAccessKeepsTheOldFile) {
    WriteFile(ini_, old_);
    // 0500 forbids creating entries in the folder. The save is run under AsOrdinaryUser because
    // the superuser would not be stopped by this mode.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
    const int written = AsOrdinaryUser(dir_.path(), ini_, [&] {
        // Writing 4 against the file's 3 forces a change.
        return profile::WriteValues(WidenUtf8(ini_), L"quorvel", {{L"version", L"4"}}) ? 1 : 0;
    });
    ::chmod(dir_.path().c_str(), 0700);
    // The save reported failure and did not fall back to writing the file in place.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadFile(ini_), old_);
    // No temporary file was left behind.
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
}

TEST_F(AtomicSave, AWriteThatRunsOutOfRoomKeepsTheOldFile) {
    // A file-size limit makes every write past it fail, as a full disk would, for any user.
    WriteFile(ini_, old_);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1024;
        // 1024 bytes, well below the size of old_.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        // Exit 1 means the save wrongly claimed success.
        const bool written = profile::WriteValues(WidenUtf8(ini_), L"quorvel", {{L"version", L"4"}, {L"a", L"1"}});
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    // The old file is whole, and no partial temporary file is left.
    EXPECT_EQ(ReadFile(ini_), old_);
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
}

TEST_F(AtomicSave, AnUnreadableFileIsNotReplaced) {
    WriteFile(ini_, old_);
    // 0200 is write-only; the save must read the file to merge into it, so it declines. This is
    // checked as an ordinary user, since the superuser could read the file anyway.
    ASSERT_EQ(::chmod(ini_.c_str(), 0200), 0);
    EXPECT_EQ(AsOrdinaryUser(dir_.path(), ini_, [&] {
                  return profile::WriteValues(WidenUtf8(ini_), L"quorvel", {{L"version", L"4"}}) ? 1 : 0;
              }),
              0);
    ::chmod(ini_.c_str(), 0600);
    EXPECT_EQ(ReadFile(ini_), old_);
}

TEST_F(AtomicSave, AStaleTemporaryNameIsNotReused) {
    // Someone else's file under a name the save might pick is left alone.
    WriteFile(ini_, old_);
    const std::string stale = dir_.File(".quorvel.ini." + std::to_string(::getpid()) + ".0.tmp");
    WriteFile(stale, "not mine");
    // The save still succeeds, by using another name.
    EXPECT_TRUE(profile::WriteValues(WidenUtf8(ini_), L"quorvel", {{L"version", L"4"}}));
    EXPECT_EQ(ReadFile(stale), "not mine");
    // The first 20 bytes are "[quorvel]\n" and "version=4\n": the version was changed in place.
    EXPECT_EQ(ReadFile(ini_).substr(0, 20), "[quorvel]\nversion=4\n");
    // Only the settings file and the stale file remain; the save's own temporary file was renamed
    // into place.
    EXPECT_EQ(Entries(dir_.path()).size(), 2u);
}

// The superuser may write any file; these rules hold for it as well.
TEST_F(SettingsFile, AFileTheUserMayNotWriteIsNeitherReplacedNorDeleted) {
    // 0444 stops every writer by mode, and the superuser's writes are declined as well. 0464 is
    // run as nobody, who after AsOrdinaryUser owns the file, so the owner's r-- bits apply even
    // though the group may write.
    const struct {
        mode_t mode;
        bool asOrdinaryUser;  // 0464 keeps the owner from writing, but not the superuser
        const char* version;
    } cases[] = {
        {0444, false, "3"}, {0444, false, "2"}, {0464, true, "3"}, {0464, true, "2"},
    };
    for (const auto& c : cases) {
        // std::to_string prints the mode in decimal, so 0444 appears as 292.
        const std::string label = std::to_string(c.mode) + " version " + c.version;
        const std::string before = std::string("[quorvel]\nversion=") + c.version + "\nAllow GL Intel=1\n[other]\nx=1\n";
        WriteFile(ini_, before);
        ASSERT_EQ(::chmod(ini_.c_str(), c.mode), 0);
        // Version 3 gives the normal report; version 2 gives a mismatch report, yet the file must
        // survive.
        const std::string expected =
            std::string(c.version) == "3" ? Block({{"Allow GL Intel", "1"}}) : MismatchBlock("2", 2);
        const auto run = [&] {
            const Outcome out = LoadAndSave();
            // The child's exit code returns 0 only if both the report and the file's presence
            // after the load match.
            return out.report == expected && out.fileAfterLoad ? 0 : 1;
        };
        EXPECT_EQ(c.asOrdinaryUser ? AsOrdinaryUser(dir_.path(), ini_, run) : run(), 0) << label;
        // The bytes and the mode are unchanged, and no backup was made even for the mismatch.
        EXPECT_EQ(ReadFile(ini_), before) << label;
        struct stat info {};
        ASSERT_EQ(::stat(ini_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode) << label;
        EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"})) << label;
        ::unlink(ini_.c_str());
    }
}

TEST_F(SettingsFile, AReplacedFileKeepsItsOwnerGroupAndMode) {
    // The file is given to nobody, so the runner differs from the file's owner.
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
    constexpr uid_t kNobody = 65534;
    WriteFile(ini_, "[quorvel]\nversion=3\nAllow GL Intel=1\n");
    ASSERT_EQ(::chown(ini_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(ini_.c_str(), 0640), 0);
    // The file lacks eleven keys, so this run replaces it.
    LoadAndSave();
    struct stat info {};
    ASSERT_EQ(::stat(ini_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody);
    // The new file takes the old one's owner, group and mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(ini_), "[quorvel]\n" + KeysInOrder({"version", "Allow GL Intel"}, {{"Allow GL Intel", "1"}}));
}

// A user who may write the file but cannot give the new one its group leaves the old one.
TEST_F(SettingsFile, WhereTheGroupCannotBeKeptTheOldFileStays) {
    // Only the superuser can set up a file owned by nobody in group 0.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a file whose group its writer is not a member of";
    constexpr uid_t kNobody = 65534;
    const std::string before = "[quorvel]\nversion=3\n";
    WriteFile(ini_, before);
    // nobody owns the folder, so it can create the temporary file.
    ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
    // The file belongs to nobody in group 0, and 0664 lets nobody write it; after dropping its
    // supplementary groups, nobody cannot give a new file group 0.
    ASSERT_EQ(::chown(ini_.c_str(), kNobody, 0), 0);
    ASSERT_EQ(::chmod(ini_.c_str(), 0664), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit 100 marks a failed drop; exit 1 means the save claimed success. The folder is given
        // back to the superuser before the assertions, so a failed check cannot leave it with
        // nobody.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        ::_exit(SaveSettings(WidenUtf8(ini_), DefaultSettingsValues()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chown(dir_.path().c_str(), 0, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old file and its group stay, and no temporary file remains (640).
    EXPECT_EQ(ReadFile(ini_), before);
    struct stat info {};
    ASSERT_EQ(::stat(ini_.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
}

TEST_F(SettingsFile, AMismatchKeepsTheLinkAndALinkToNothingIsLeftAlone) {
    const std::string target = dir_.File("shared.ini");
    // The target is version 2, so this is a mismatch seen through the link.
    WriteFile(target, "[quorvel]\nversion=2\nAllow VK Intel=1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("shared.ini", ini_.c_str()), 0);
    const Outcome out = LoadAndSave();
    EXPECT_EQ(out.report, MismatchBlock("2", 2));
    EXPECT_FALSE(out.allowVkIntel);
    // The link still resolves to a file between the delete step and the save.
    EXPECT_TRUE(out.fileAfterLoad);
    struct stat info {};
    ASSERT_EQ(::lstat(ini_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The target is rewritten through the link with its mode kept, and its old bytes go to
    // shared.ini.bak beside it.
    EXPECT_EQ(ReadFile(target), DefaultSettingsFile());
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini", "shared.ini", "shared.ini.bak"}));

    // Leaves a link that points to nothing.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    // Read as no file; the link stays a link and no shared.ini is created.
    EXPECT_EQ(LoadAndSave().report, DefaultSettingsBlock());
    ASSERT_EQ(::lstat(ini_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini", "shared.ini.bak"}));
}

// A file that already holds what the save would write is not written: no new file, no sync.
TEST_F(SettingsFile, AFileAlreadyNormalIsNotRewritten) {
    // A file exactly as a save would write it.
    WriteFile(ini_, DefaultSettingsFile());
    struct stat before {};
    ASSERT_EQ(::stat(ini_.c_str(), &before), 0);
    LoadAndSave();
    struct stat after {};
    ASSERT_EQ(::stat(ini_.c_str(), &after), 0);
    // The same inode means no new file was renamed over it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(ini_), DefaultSettingsFile());
}

// The save merges into the file as it is at the end of the run, not as it was at the start.
TEST_F(SettingsFile, EditsMadeDuringTheRunAreKept) {
    // The file as it stands at the load: Allow GL Intel=1 is the value the run keeps.
    WriteFile(ini_, "[quorvel]\nversion=3\nAllow GL Intel=1\n[other]\nx=1\n");
    NullReportSink report;
    RunLife(report, [&](const SettingsValues&) {
        // Another writer replaces the file while the run is going, adding mine=2, changing x and
        // adding a section.
        WriteFile(ini_, "[quorvel]\nversion=3\nmine=2\n[other]\nx=2\n[new]\ny=1\n");
    });
    // The load's values in table order; the edit already has version=3 first, so its line is cut
    // from the front below.
    const std::string keys = KeysInOrder({"version"}, {{"Allow GL Intel", "1"}});
    // The edit's lines stay; the missing keys go after mine=2, closing the section before [other];
    // and [other] and [new] keep the edited content.
    EXPECT_EQ(ReadFile(ini_), "[quorvel]\nversion=3\nmine=2\n" + keys.substr(std::string("version=3\n").size()) +
                                  "[other]\nx=2\n[new]\ny=1\n");
}

TEST_F(SettingsFile, AFolderWhoseNameIsNotUtf8) {
    // A folder name that is not valid UTF-8, used as raw bytes.
    const std::string folder = dir_.File("b\xFF\xE9");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // PathFromBytes keeps those bytes, so the file is made inside that very folder.
    scripted::Current().executablePath = PathFromBytes(folder + "/quorvel.exe");
    EXPECT_EQ(LoadAndSave().report, DefaultSettingsBlock());
    EXPECT_EQ(ReadFile(folder + "/quorvel.ini"), DefaultSettingsFile());
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"b\xFF\xE9"}));
}

std::string Utf16(const std::u16string& text, bool little) {
    std::string bytes;
    // A byte-order mark U+FEFF goes first; each code unit then becomes two bytes, the low byte
    // first when little is true. For example, 'A' (0x0041) gives 41 00 in little-endian order.
    for (const char16_t unit : std::u16string(1, u'\xFEFF') + text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    }
    return bytes;
}

// Each char becomes one code unit of the same value, which keeps ASCII text unchanged.
std::u16string Widen16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string CrLf(const std::string& text) {
    std::string out;
    // Each "\n" becomes "\r\n"; a "\r" already there stays, so "\r\n" would become "\r\r\n".
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A file copied from Windows, in UTF-16 with a byte-order mark: read, and written back in
// UTF-16 with every other code unit as it was (a lone surrogate in a comment included).
TEST_F(SettingsFile, AUtf16FileIsReadAndWrittenBackInUtf16) {
    // A Latin letter, a lone high surrogate, a surrogate pair and a CJK character in a value, all
    // of which must come back code unit for code unit.
    const std::u16string other = u"; caf\u00E9 \xD800 \U0001F600\r\n[other]\r\nx=\u4E2D\r\n";
    for (const bool little : {true, false}) {
        // Both byte orders, each with its mark.
        WriteFile(ini_, Utf16(other + u"[quorvel]\r\nversion=3\r\nAllow GL Intel=1\r\n", little));
        const Outcome out = LoadAndSave();
        EXPECT_EQ(out.report, Block({{"Allow GL Intel", "1"}})) << little;
        EXPECT_TRUE(out.allowGlIntel);
        const std::string after =
            Utf16(other + u"[quorvel]\r\n" + Widen16(CrLf(KeysInOrder({"version", "Allow GL Intel"}, {{"Allow GL Intel", "1"}}))),
                  little);
        EXPECT_EQ(ReadFile(ini_), after) << little;
        struct stat before {};
        ASSERT_EQ(::stat(ini_.c_str(), &before), 0);
        LoadAndSave();
        struct stat again {};
        ASSERT_EQ(::stat(ini_.c_str(), &again), 0);
        // A second run finds the file already normal and leaves the same inode.
        EXPECT_EQ(again.st_ino, before.st_ino) << "written again though nothing changed";
    }
}

// Bytes that are no text to a profile reader are read as no file and never replaced nor deleted:
// UTF-16 without its byte-order mark (as some editors save it), or any other NUL byte.
TEST_F(SettingsFile, BytesThatAreNoTextAreLeftAsTheyAre) {
    // Drops the two mark bytes Utf16 puts first.
    const auto withoutMark = [](const std::u16string& text, bool little) { return Utf16(text, little).substr(2); };
    const std::u16string normal = u"; mine\r\n[other]\r\nx=1\r\n[quorvel]\r\nversion=3\r\nAllow GL Intel=1\r\n";
    const std::u16string mismatch = u"[quorvel]\r\nversion=4\r\nAllow GL Intel=1\r\n";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-16 LE without a mark", withoutMark(normal, true)},
        {"UTF-16 BE without a mark", withoutMark(normal, false)},
        {"UTF-16 LE without a mark, of another version", withoutMark(mismatch, true)},
        {"UTF-8 with a NUL byte", "[quorvel]\nversion=4\nAllow GL Intel=1\n" + std::string(1, '\0') + "x\n"},
        // An odd number of bytes is no UTF-16 file either.
        {"UTF-16 of an odd length", Utf16(u"[quorvel]\r\nAllow GL Intel=1\r\n", true) + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(ini_, c.bytes);
        // A direct gather already classes these bytes as unreadable, whatever version they hold.
        EXPECT_EQ(GatherSettings(WidenUtf8(ini_)).state, SettingsFileState::Unreadable);
        // Read as no file: the defaults, with no mismatch report even for version 4.
        EXPECT_EQ(LoadAndSave().report, DefaultSettingsBlock());
        EXPECT_EQ(ReadFile(ini_), c.bytes);
        // Even a direct write refuses these bytes.
        EXPECT_FALSE(profile::WriteValues(WidenUtf8(ini_), L"quorvel", {{L"version", L"3"}}));
        EXPECT_EQ(ReadFile(ini_), c.bytes);
        // No backup or temporary file was left.
        EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"quorvel.ini"}));
    }
}

// What a capture records: the state, the bytes, the texts; and the file is never written.
TEST_F(SettingsFile, GatheringReadsWithoutWriting) {
    using State = SettingsFileState;
    // Version 2 is gathered without being judged: the state is Read and the texts are taken as
    // they are.
    const std::string bytes = "[quorvel]\nversion=2\nAllow GL AMD=no\n";
    WriteFile(ini_, bytes);
    SettingsAnswers answers = GatherSettings(WidenUtf8(ini_));
    EXPECT_EQ(answers.state, State::Read);
    EXPECT_EQ(answers.bytes, bytes);
    EXPECT_EQ(answers.texts[0], L"2");
    EXPECT_EQ(answers.texts[2], L"no");
    // A key the file lacks gets its default text.
    EXPECT_EQ(answers.texts[12], L"20220601");
    EXPECT_EQ(ReadFile(ini_), bytes);
    ASSERT_EQ(::chmod(ini_.c_str(), 0444), 0);
    // Without write permission the state is ReadOnly, although the file is still read.
    EXPECT_EQ(GatherSettings(WidenUtf8(ini_)).state, State::ReadOnly);
    ASSERT_EQ(::unlink(ini_.c_str()), 0);
    EXPECT_EQ(GatherSettings(WidenUtf8(ini_)).state, State::Missing);
    ASSERT_EQ(::mkdir(ini_.c_str(), 0700), 0);
    // A folder at the name is Unreadable.
    EXPECT_EQ(GatherSettings(WidenUtf8(ini_)).state, State::Unreadable);
    // An empty path is None, with every text at its default.
    answers = GatherSettings(L"");
    EXPECT_EQ(answers.state, State::None);
    EXPECT_EQ(answers.texts, DefaultSettingsTexts());
}

// A started program, found through its /proc link as the settings find their own executable.
class RunningCopy {
public:
    // Copies the program, starts the copy as "sleep 600", and waits until the child's /proc link
    // names the copy.
    RunningCopy(const std::string& source, const std::string& path) : path_(path) {
        WriteFile(path, ReadFile(source));
        ::chmod(path.c_str(), 0755);
        pid_ = ::fork();
        if (pid_ == 0) {
            // execv replaces the forked test program with the copy; 127 marks a failed exec.
            char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
            ::execv(path.c_str(), argv);
            ::_exit(127);
        }
        // Until the child runs the copy rather than the test program it was forked from.
        char target[4096];
        // Polls every millisecond for at most about 100 seconds, then carries on either way.
        for (int i = 0; i < 100000; ++i) {
            // readlink adds no terminating NUL, so only n bytes are used.
            const ssize_t n = ::readlink(Link().c_str(), target, sizeof target);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) break;
            ::usleep(1000);
        }
    }
    ~RunningCopy() {
        // Kills the copy and reaps it, so no sleeping child outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string Link() const { return "/proc/" + std::to_string(pid_) + "/exe"; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

TEST(ExecutablePathFromLink, KeepsTheBytesAndCannotTellADeletedExecutable) {
    TempDir dir;
    const std::string sleep = "/bin/sleep";
    const RunningCopy odd(sleep, dir.File("sl\xFF\xE9" "ep"));
    // A name that is not UTF-8 comes back with its bytes unchanged.
    EXPECT_EQ(PathBytes(ExecutablePathFromLink(odd.Link().c_str())), dir.File("sl\xFF\xE9" "ep"));

    const RunningCopy gone(sleep, dir.File("gone"));
    EXPECT_EQ(PathBytes(ExecutablePathFromLink(gone.Link().c_str())), dir.File("gone"));
    ASSERT_EQ(::unlink(dir.File("gone").c_str()), 0);
    // Once the file is unlinked, the kernel marks the link's target as deleted, and the function
    // returns an empty path.
    EXPECT_EQ(ExecutablePathFromLink(gone.Link().c_str()), L"");
    // Not even when something else now goes by that name, with or without the suffix.
    WriteFile(dir.File("gone"), "other");
    WriteFile(dir.File("gone (deleted)"), "other");
    // New files at the old name, or at that name with " (deleted)" added, do not make the link
    // count again.
    EXPECT_EQ(ExecutablePathFromLink(gone.Link().c_str()), L"");
    // A link that does not exist gives an empty path.
    EXPECT_EQ(ExecutablePathFromLink(dir.File("no such link").c_str()), L"");
}

}  // namespace
}  // namespace quorvel
