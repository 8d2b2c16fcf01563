/*
 * Runs each probe job at once inside Start, against the table in the shared ProbeChildren, and
 * queues one finished ChildEvent holding all bytes the job wrote and the scripted end. Wait hands
 * over and clears every queued event, ignoring its times, and Kill and Abandon do nothing because
 * the child has already ended.
 */
#include "tests/scripted/child_pool_scripted.h"

#include <deque>

namespace quorvel {
namespace scripted {
namespace {

ProbeChildren g_children;

}  // namespace

ProbeChildren& Children() { return g_children; }
void ResetProbeChildren() { g_children = ProbeChildren(); }

}  // namespace scripted

namespace probe {

struct ChildPool::Impl {
    std::deque<ChildEvent> events;
};

ChildPool::ChildPool() : impl_(std::make_unique<Impl>()) {}
ChildPool::~ChildPool() = default;

bool ChildPool::Start(uint32_t child, const ChildJob& job, uint64_t nonce, const ProbeTable*) {
    // A failed start queues no event.
    if (scripted::Children().startFails) return false;
    ChildEvent event;
    event.child = child;
    RunChildJob(job, scripted::Children().table, nonce, [&event](const std::string& bytes) { event.bytes += bytes; });
    event.ended = true;
    event.end = scripted::Children().end;
    impl_->events.push_back(std::move(event));
    return true;
}

void ChildPool::Kill(uint32_t) {}
void ChildPool::Abandon(uint32_t) {}

std::vector<ChildEvent> ChildPool::Wait(Millis, Millis) {
    // Events come out in the order their children were started.
    std::vector<ChildEvent> events(impl_->events.begin(), impl_->events.end());
    impl_->events.clear();
    return events;
}

namespace platform {

void RunProbeChildIfAsked(const std::vector<std::wstring>&, const ProbeTable&) {}
void SuperviseBesideChildren() {}

}  // namespace platform
}  // namespace probe
}  // namespace quorvel
