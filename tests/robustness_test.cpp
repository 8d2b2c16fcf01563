// Arbitrary input through every parser of outside text: the settings file, driver versions
// and dates, kernel version texts, OpenGL strings, report formats, probe children's records. Under the sanitizers a
// read past an end or an overflow fails here; the properties below catch wrong results.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "adapters/inventory.h"
#include "adapters/sysfs_linux.h"
#include "report/report.h"
#include "common/text.h"
#include "common/vendor.h"
#include "opengl/opengl_probe.h"
#include "probe/supervisor.h"
#include "probe/wire.h"
#include "settings/ini_text.h"

namespace quorvel {
namespace {

constexpr int kRounds = 20000;

// Random text from a per-test seeded std::mt19937, so each test's inputs repeat from run to run;
// all helpers share the one generator, so the order of calls fixes the sequence.
class Texts {
public:
    explicit Texts(unsigned seed) : random_(seed) {}

    // Mostly characters that mean something to the parsers, now and then anything at all.
    std::string Narrow(const std::string& alphabet, size_t maxLength) {
        std::string text(Length(maxLength), '\0');
        for (char& c : text) {
            // One character in ten is any byte 0 to 255, zero and high bytes included; the rest
            // come from the alphabet, which must not be empty.
            c = Chance(10) ? static_cast<char>(Below(256)) : alphabet[Below(alphabet.size())];
        }
        return text;
    }

    std::wstring Wide(const std::wstring& alphabet, size_t maxLength) {
        std::wstring text(Length(maxLength), L'\0');
        for (wchar_t& c : text) {
            if (Chance(10)) {
                // 1 + Below(0xFFFF) gives 1 to 0xFFFF, so an off-alphabet character is never a
                // wide zero.
                c = static_cast<wchar_t>(1 + Below(0xFFFF));
            } else {
                c = alphabet[Below(alphabet.size())];
            }
        }
        return text;
    }

    // Uniform over 0 to n - 1 inclusive; n must be at least 1.
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    bool Chance(size_t oneIn) { return Below(oneIn) == 0; }

private:
    // Short texts mostly, now and then longer than every buffer.
    size_t Length(size_t maxLength) { return Chance(20) ? Below(maxLength * 4 + 1) : Below(maxLength + 1); }

    std::mt19937 random_;
};

// The section is written as quorvel and read as QUORVEL, so the property includes a section match
// that ignores case.
TEST(Robustness, SettingsTextKeepsWhatWasAssigned) {
    Texts texts(1);
    const std::string alphabet = "[]=;# \t\r\n\"'abcAB quorvel";
    for (int round = 0; round < kRounds; ++round) {
        const std::string file = texts.Narrow(alphabet, 80);
        const std::string key = "Allow GL " + std::to_string(texts.Below(100));
        const std::string value = std::to_string(texts.Below(100000));
        const std::string written = IniAssign(file, "quorvel", {{key, value}});
        std::string read;
        ASSERT_TRUE(IniLookup(written, "QUORVEL", key, read)) << "file: " << file;
        EXPECT_EQ(read, value) << "file: " << file;
        // A lookup with a random section and key on the raw file, its answer ignored: only reads
        // that stay within the text matter.
        IniLookup(file, texts.Narrow(alphabet, 8), texts.Narrow(alphabet, 8), read);
    }
}

TEST(Robustness, DriverVersionsAndDates) {
    Texts texts(2);
    const std::wstring alphabet = L"0123456789.- +x";
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring text = texts.Wide(alphabet, 40);
        int32_t parts[4] = {1, 1, 1, 1};
        ParseDriverVersionText(text.c_str(), parts);
        const uint32_t date = DriverDateFromText(text.c_str());
        // A text of fewer than 8 characters must give date 0.
        if (text.size() < 8) {
            EXPECT_EQ(date, 0u);
        }
    }
}

// Any build-date text yields either nothing or eight ASCII digits.
TEST(Robustness, KernelBuildDates) {
    Texts texts(3);
    const std::string alphabet = "0123456789-() :,SatMonFebAugUTC #SMP";
    for (int round = 0; round < kRounds; ++round) {
        const std::string date = linux_adapters::BuildDateText(texts.Narrow(alphabet, 60));
        ASSERT_TRUE(date.empty() || date.size() == 8) << date;
        for (char c : date) ASSERT_TRUE(c >= '0' && c <= '9') << date;
    }
}

TEST(Robustness, OpenGlStringsAndVendorNames) {
    Texts texts(4);
    const std::string alphabet = "0123456789. NVIDIAntelATI amdradeon";
    for (int round = 0; round < kRounds; ++round) {
        const std::string text = texts.Narrow(alphabet, 300);
        // The exact size of the string, so that a read past its end is one the sanitizer sees.
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        std::copy(text.begin(), text.end(), exact.get());
        exact[text.size()] = '\0';
        // Its answer is unused; the call must only not read past the terminating zero.
        PassesVersionGate(exact.get());
        const VendorCode code = ClassifyGlVendor(exact.get());
        EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 4 || code == 8);
        // The same bytes, invalid UTF-8 included, are widened and classified again as wide text.
        std::wstring wide = WidenUtf8(text);
        ClassifyVendor(wide.data());
    }
}

TEST(Robustness, ReportFormats) {
    Texts texts(5);
    const std::wstring alphabet = L"%#0123sSdxu \n";
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring format = texts.Wide(alphabet, 30);
        const wchar_t* nullWide = nullptr;
        // Half the rounds pass five mixed arguments, one a null wide pointer; the other half pass
        // none, so any conversion lacks its argument.
        const std::wstring text = texts.Chance(2)
            ? FormatReport(format.c_str(), L"w", "n", -7, 0xFFFFFFFFu, nullWide)
            : FormatReport(format.c_str());
        const std::string bytes = EncodeReportBytes(text);
        EXPECT_GE(bytes.size(), text.size());
    }
}

// A probe child's record as a broken driver might leave it: valid frames cut, spliced and
// sprinkled with arbitrary bytes, arriving in pieces of any size, then any end.
TEST(Robustness, ProbeChildRecords) {
    using namespace probe;
    Texts texts(6);
    // Valid frames of each kind, joined whole or cut below.
    const std::string pieces[] = {
        EncodeHeader(1), EncodeProbeBegin(Probe::Vulkan), EncodeProbeBegin(Probe::OpenGl),
        EncodeStepBegin(Probe::Vulkan, 2, 1), EncodeAnswers(Probe::Vulkan, 3, 0, "answers"),
        EncodeProbeEnd(Probe::Vulkan), EncodeProbeEnd(Probe::OpenGl), std::string(ExceptionFrame(0xC0000005).View()), EncodeEnd(),
    };
    for (int round = 0; round < kRounds; ++round) {
        // One record in three starts without the header.
        std::string record = texts.Chance(3) ? std::string() : EncodeHeader(1);
        const size_t count = texts.Below(8);
        for (size_t i = 0; i < count; ++i) {
            const std::string& piece = pieces[texts.Below(std::size(pieces))];
            // One piece in four is cut to a random prefix: a 10-byte piece keeps 0 to 10 bytes.
            record += texts.Chance(4) ? piece.substr(0, texts.Below(piece.size() + 1)) : piece;
            // One time in four, up to 6 mostly zero bytes follow, now and then up to 24.
            if (texts.Chance(4)) record += texts.Narrow(std::string(1, '\0'), 6);
        }
        // A fresh supervisor per round over both probes with default times.
        Supervisor supervisor({{Probe::Vulkan}, {Probe::OpenGl}}, SupervisorTimes{});
        supervisor.Begin(0);
        supervisor.OnStarted(1, 1, 0);
        for (size_t at = 0; at < record.size();) {
            // With 10 bytes left, n is 1 to 10, so each step advances and the last one ends
            // exactly at the record's end.
            const size_t n = 1 + texts.Below(record.size() - at);
            supervisor.OnBytes(1, record.data() + at, n, 0);
            at += n;
        }
        // Whatever the record held, the child then ends by signal 11 at time 1.
        supervisor.OnEnded(1, ChildEnd{ChildEnd::Kind::Signal, 11}, 1);
        for (const Command& command : supervisor.TakeCommands()) {
            // Any start of a child other than 1 is answered as failed at time 1.
            if (command.kind == Command::Kind::Start && command.child != 1) supervisor.OnStartFailed(command.child, 1);
        }
        supervisor.OnTime(1);
        // One tick later the run must be over, with every probe given a status other than NotRun.
        EXPECT_TRUE(supervisor.Done()) << round;
        for (Probe p : {Probe::Vulkan, Probe::OpenGl}) {
            EXPECT_NE(supervisor.Result(p).status, ProbeResult::Status::NotRun) << round;
        }
    }
}

}  // namespace
}  // namespace quorvel
