/*
 * Tests IniLookup and IniAssign as a pair. IniLookup finds a key's value in the first section of a
 * given name. IniAssign returns the text with the given keys set in that section and every other
 * line kept. Each table gives an input and the result the call must give. The round-trip test
 * feeds IniAssign's output back into IniLookup and into a second IniAssign.
 */
#include "settings/ini_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Section and key names match without case and with surrounding blanks trimmed. A leading byte
// order mark, CR LF ends and a missing final line end do not stop a match. Only the first '='
// splits a line. One pair of matching quotes around the value is removed, while an unmatched quote
// stays as part of the value.
TEST(IniLookup, FindsTheFirstKeyOfTheFirstMatchingSection) {
    const struct {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"[quorvel]\nversion=3\n", "version", true, "3"},
        {"[QuorVel]\nVERSION=3\n", "version", true, "3"},
        {"  [ quorvel ]  \n\t Allow GL AMD  =  0 \t\n", "allow gl amd", true, "0"},
        {"[quorvel]\r\nversion=3\r\nx=1\r\n", "version", true, "3"},
        {"[quorvel]\nversion=3", "version", true, "3"},
        {"\xEF\xBB\xBF[quorvel]\nversion=3\n", "version", true, "3"},
        {"[quorvel]\n;version=2\n#version=4\nversion=3\n", "version", true, "3"},
        {"[other]\nversion=2\n[quorvel]\nversion=3\n", "version", true, "3"},
        {"[quorvel]\nversion=3\nversion=2\n", "version", true, "3"},
        {"[quorvel]\nversion=\n", "version", true, ""},
        {"[quorvel]\nversion\n", "version", false, ""},
        {"[quorvel]\nk=a=b\n", "k", true, "a=b"},
        {"[quorvel]\nk=\"3\"\n", "k", true, "3"},
        {"[quorvel]\nk=' 3 '\n", "k", true, " 3 "},
        {"[quorvel]\nk=\"3'\n", "k", true, "\"3'"},
        {"[quorvel]\nk=\"\n", "k", true, "\""},
        {"[quorvel]\nk=caf\xC3\xA9\n", "k", true, "caf\xC3\xA9"},
        {"[quorvel] trailing words\nversion=3\n", "version", true, "3"},
        // Not there.
        {"", "version", false, ""},
        {"version=3\n[quorvel]\n", "version", false, ""},
        {"[quorvel]\n[other]\nversion=2\n", "version", false, ""},
        {"[quorvel2]\nversion=2\n", "version", false, ""},
        {"[quorvel]\nversions=2\n", "version", false, ""},
        {"[quorvel\nversion=2\n", "version", false, ""},
        {"[quorvel]\n=3\n", "", false, ""},
        // A second section of the same name is not searched.
        {"[quorvel]\na=1\n[quorvel]\nversion=2\n", "version", false, ""},
    };
    // value starts as a sentinel but is only compared when found is true, so a miss asserts
    // nothing about it.
    for (const auto& c : cases) {
        std::string value = "unchanged";
        EXPECT_EQ(IniLookup(c.text, "quorvel", c.key, value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// A key found in the section is rewritten in place as key=value, losing its old spelling and
// spacing. Keys not found go after the section's last non-blank line, in entry order. A missing
// section is appended after one blank line. Each CR or LF inside a value becomes a space, so a
// value cannot start a line or section of its own.
TEST(IniAssign, SetsKeysAndKeepsEverythingElse) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const Entries two{{"version", "3"}, {"a", "1"}};
    const struct {
        const char* what;
        std::string before;
        Entries entries;
        std::string after;
    } cases[] = {
        {"new file", "", two, "[quorvel]\nversion=3\na=1\n"},
        {"replaced in place, new key after the section's last line",
         "; top\n[other]\nx=1\n\n[quorvel]\n; keep\n  Version = 2 \nmine=7\n\n[z]\ny=2\n", two,
         "; top\n[other]\nx=1\n\n[quorvel]\n; keep\nversion=3\nmine=7\na=1\n\n[z]\ny=2\n"},
        {"names compared without case", "[QUORVEL]\nA=0\n", two, "[QUORVEL]\na=1\nversion=3\n"},
        {"CR LF kept", "[quorvel]\r\nversion=2\r\n", two, "[quorvel]\r\nversion=3\r\na=1\r\n"},
        {"each untouched line keeps its own end", "[o]\r\nx=1\ny=2\r\n[quorvel]\nversion=2\n", two,
         "[o]\r\nx=1\ny=2\r\n[quorvel]\nversion=3\na=1\r\n"},
        {"missing section appended", "[other]\nx=1\n", {{"version", "3"}}, "[other]\nx=1\n\n[quorvel]\nversion=3\n"},
        {"last line without end", "[other]\nx=1", {{"version", "3"}}, "[other]\nx=1\n\n[quorvel]\nversion=3\n"},
        {"header without end", "[quorvel]", {{"version", "3"}}, "[quorvel]\nversion=3\n"},
        {"blank last line", "x=1\n\n", {{"version", "3"}}, "x=1\n\n[quorvel]\nversion=3\n"},
        {"key before any section is not the section's", "version=1\n", {{"version", "3"}},
         "version=1\n\n[quorvel]\nversion=3\n"},
        {"first of two keys replaced", "[quorvel]\nversion=1\nversion=2\n", {{"version", "3"}},
         "[quorvel]\nversion=3\nversion=2\n"},
        {"first of two sections used", "[quorvel]\nb=1\n[quorvel]\nversion=2\n", {{"version", "3"}},
         "[quorvel]\nb=1\nversion=3\n[quorvel]\nversion=2\n"},
        {"commented key is not the key", "[quorvel]\n;version=1\n", {{"version", "3"}},
         "[quorvel]\n;version=1\nversion=3\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[quorvel]\nversion=2\n", {{"version", "3"}},
         "\xEF\xBB\xBF[quorvel]\nversion=3\n"},
        {"a line break cannot start a line of its own", "", {{"a", "1\n[evil]\r\nb=2"}},
         "[quorvel]\na=1 [evil]  b=2\n"},
    };
    // In these cases an appended line ends the way the text's first line does, as the mixed-end
    // case shows, while untouched and rewritten lines keep their own ends.
    for (const auto& c : cases) EXPECT_EQ(IniAssign(c.before, "quorvel", c.entries), c.after) << c.what;
}

// For each starting text, every entry written must read back with its value, and a key in the
// other section [b] must keep its value.
TEST(IniAssign, WhatIsWrittenReadsBack) {
    const std::string texts[] = {"", "[quorvel]\r\nversion=2\r\n", "x=1\n[Quorvel]\nA = 5\n; c\n\n[b]\na=2",
                                 "\xEF\xBB\xBF"
                                 "[b]\na=1"};
    const std::vector<std::pair<std::string, std::string>> entries{{"version", "3"}, {"a", "0"}, {"GL NV driver date", "-1"}};
    for (const std::string& text : texts) {
        const std::string written = IniAssign(text, "quorvel", entries);
        for (const auto& entry : entries) {
            std::string value;
            EXPECT_TRUE(IniLookup(written, "quorvel", entry.first, value)) << written;
            EXPECT_EQ(value, entry.second) << written;
        }
        std::string other;
        // Preservation is only checked for texts that actually have key a in a [b] section.
        if (IniLookup(text, "b", "a", other)) {
            std::string kept;
            EXPECT_TRUE(IniLookup(written, "b", "a", kept));
            EXPECT_EQ(kept, other);
        }
        // Writing the same again changes nothing.
        EXPECT_EQ(IniAssign(written, "quorvel", entries), written);
    }
}

}  // namespace
}  // namespace quorvel
