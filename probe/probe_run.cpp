/*
 * Runs probe jobs inside a child and supervises those children from the parent. RunChildJob writes
 * one record through a sink: a header carrying the nonce, a begin marker and the probe's output
 * for each task, then an end marker. RunInProcess feeds such a record straight into a Supervisor,
 * as if a child had sent it. ChildLaunchWords and ParseChildLaunch carry the pipe handle, nonce
 * and job on the child's command line. ProbeSupervision alternates between carrying out the
 * Supervisor's commands on a ChildPool and feeding the pool's events and the time back to it.
 */
#include "probe/probe_run.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "probe/child_pool.h"

namespace quorvel::probe {

// A task whose probe is missing from the table, or has an empty function, still gets its begin
// marker and End, so its section of the record is present but empty.
void RunChildJob(const ChildJob& job, const ProbeTable& table, uint64_t nonce, const ProbeWriter::Sink& sink) {
    sink(EncodeHeader(nonce));
    for (const ProbeTask& task : job) {
        sink(EncodeProbeBegin(task.probe));
        ProbeWriter out(task.probe, sink);
        const auto found = table.find(task.probe);
        if (found != table.end() && found->second) found->second(out, task.firstIndex);
        out.End();
    }
    sink(EncodeEnd());
}

// Replays a child's whole life at time 0 under id 1: the start command the Supervisor issues is
// taken and discarded, the record arrives in a single OnBytes call, and a default ChildEnd closes
// it.
ProbeResult RunInProcess(const ProbeTask& task, const ProbeTable& table) {
    constexpr uint64_t kNonce = 0;
    Supervisor supervisor({task.probe}, SupervisorTimes{});
    supervisor.Begin(0);
    supervisor.TakeCommands();
    supervisor.OnStarted(1, kNonce, 0);
    std::string record;
    RunChildJob(ChildJob{task}, table, kNonce, [&record](const std::string& bytes) { record += bytes; });
    supervisor.OnBytes(1, record.data(), record.size(), 0);
    supervisor.OnEnded(1, ChildEnd{}, 0);
    return supervisor.Result(task.probe);
}

ProbeTable ChildTable(const std::vector<ProbeRow>& rows) {
    ProbeTable table;
    // With two rows for the same probe, the later row's function is the one kept.
    for (const ProbeRow& row : rows) table[row.policy.probe] = row.run;
    return table;
}

namespace {

// Always sixteen digits, zero-padded; ParseChildLaunch depends on that length.
std::wstring Hex(uint64_t value) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text(16, L'0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// Digits only, within the bound; no sign, no spaces, no empty text.
bool ParseNumber(const std::wstring& text, unsigned base, uint64_t max, uint64_t& value) {
    // Twenty decimal digits is the length of UINT64_MAX. Unlike Number in probe_end.cpp, leading
    // zeros are accepted here.
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (wchar_t c : text) {
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<unsigned>(c - L'0');
        } else if (base == 16 && c >= L'a' && c <= L'f') {
            digit = static_cast<unsigned>(c - L'a' + 10);
        } else {
            return false;
        }
        // Tests before multiplying so the value never passes max: with max 255 and value 25, digit
        // 5 gives (255-5)/10 = 25 and is accepted, while digit 6 gives 24 and is refused.
        if (digit >= base || value > (max - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

// Items are "probe.firstIndex" joined by commas, for example "2.0,5.3".
std::wstring JobText(const ChildJob& job) {
    std::wstring text;
    for (const ProbeTask& task : job) {
        if (!text.empty()) text += L',';
        text += std::to_wstring(static_cast<unsigned>(task.probe)) + L'.' + std::to_wstring(task.firstIndex);
    }
    return text;
}

bool ParseJobText(const std::wstring& text, ChildJob& job) {
    job.clear();
    size_t begin = 0;
    // Using <= lets the text after the last comma count as an item, so an empty text, an empty
    // item or a trailing comma each yields an item without a dot and fails.
    while (begin <= text.size()) {
        size_t end = text.find(L',', begin);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring item = text.substr(begin, end - begin);
        const size_t dot = item.find(L'.');
        uint64_t probe = 0;
        uint64_t firstIndex = 0;
        if (dot == std::wstring::npos || !ParseNumber(item.substr(0, dot), 10, 255, probe) || !IsProbe(static_cast<uint32_t>(probe)) ||
            !ParseNumber(item.substr(dot + 1), 10, 0xFFFF, firstIndex)) {
            return false;
        }
        // A probe named twice makes the whole job invalid.
        for (const ProbeTask& earlier : job) {
            if (static_cast<uint64_t>(earlier.probe) == probe) return false;
        }
        job.push_back(ProbeTask{static_cast<Probe>(probe), static_cast<uint32_t>(firstIndex)});
        begin = end + 1;
    }
    return !job.empty();
}

}  // namespace

std::vector<std::wstring> ChildLaunchWords(const ChildLaunch& launch) {
    return {kChildArgument, std::to_wstring(launch.pipe), Hex(launch.nonce), JobText(launch.job)};
}

bool ParseChildLaunch(const std::vector<std::wstring>& words, ChildLaunch& launch) {
    // words[0] precedes what ChildLaunchWords writes (the executable comes first on the command
    // line), hence five words and the argument at index 1.
    if (words.size() != 5 || words[1] != kChildArgument || words[3].size() != 16) return false;
    return ParseNumber(words[2], 10, UINT64_MAX, launch.pipe) && ParseNumber(words[3], 16, UINT64_MAX, launch.nonce) &&
           ParseJobText(words[4], launch.job);
}

ProbeSupervision::ProbeSupervision(const std::vector<ProbePolicy>& probes, const SupervisorTimes& times)
    : supervisor_(probes, times),
      pool_(std::make_unique<ChildPool>()),
      origin_(std::chrono::steady_clock::now()),
      lookEvery_(MarksReadEvery(probes)) {
    for (const ProbePolicy& p : probes) probes_.push_back(p.probe);
}

ProbeSupervision::~ProbeSupervision() = default;

Millis ProbeSupervision::Now() const {
    return static_cast<Millis>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_).count());
}

void ProbeSupervision::CarryOutCommands(const ProbeTable* inPlace) {
    for (const Command& command : supervisor_.TakeCommands()) {
        switch (command.kind) {
            case Command::Kind::Start: {
                std::random_device entropy;
                // Two random_device draws fill the nonce, one shifted into the high half.
                const uint64_t nonce = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
                if (pool_->Start(command.child, command.job, nonce, inPlace)) {
                    supervisor_.OnStarted(command.child, nonce, Now());
                } else {
                    supervisor_.OnStartFailed(command.child, Now());
                }
                break;
            }
            case Command::Kind::Kill:
                pool_->Kill(command.child);
                break;
            case Command::Kind::Abandon:
                pool_->Abandon(command.child);
                break;
        }
    }
}

void ProbeSupervision::Begin(const ProbeTable* inPlace) {
    // The Supervisor's clock starts at Now(), and only these first commands may use the in-place
    // table.
    supervisor_.Begin(Now());
    CarryOutCommands(inPlace);
}

void ProbeSupervision::Run(const OnResult& onResult) {
    std::vector<Probe> waiting = probes_;
    // Reports each probe exactly once, as soon as it is final, and drops it from the waiting list.
    const auto tell = [&] {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (supervisor_.Final(*it)) {
                onResult(*it, supervisor_.Result(*it));
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (;;) {
        // Later children are started by this loop, maybe beside other threads: never in place.
        CarryOutCommands(nullptr);
        tell();
        if (supervisor_.Done()) break;
        const std::optional<Millis> deadline = supervisor_.NextDeadline();
        // Without a deadline only a child's event moves things on; every child has one coming
        // (its end at the latest), and the probe limit bounds how long that can take.
        const Millis wait = deadline ? std::max<Millis>(0, *deadline - Now()) : 1000;
        for (const ChildEvent& event : pool_->Wait(wait, lookEvery_)) {
            // Bytes are fed before the end, since an exited child's event carries the output read
            // after its exit together with that exit.
            if (!event.bytes.empty()) supervisor_.OnBytes(event.child, event.bytes.data(), event.bytes.size(), Now());
            if (event.ended) supervisor_.OnEnded(event.child, event.end, Now());
        }
        supervisor_.OnTime(Now());
    }
    tell();
}

}  // namespace quorvel::probe
