/*
 * Runs a fixed set of epoll threads that serve UDP relay flows. Add picks a loop round-robin and
 * registers the flow's descriptors with that loop's epoll set; the loop's Run thread then hands
 * each ready source to the server's ServeFlow until it returns false. Each Loop's mutex guards its
 * stopped flag, its flow set and its retired list, while the epoll set and eventfd are used
 * without it. A flow is deleted by its loop's thread after End, by FreeRetired once a wake is
 * over, or by Stop after the threads are joined. Start must succeed before Add accepts flows, and
 * Stop wakes each loop through its eventfd and joins it.
 */
#include "proxy/udp_flow_loops.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "proxy/udp_job_threads.h"
#include "proxy/udp_session.h"

namespace {

// Bounds how long a loop sleeps before it checks stopped and FlowsMayRun again, even when no event
// arrives.
constexpr int kWaitMs = 500;
// Events beyond this count stay ready, since no source is registered edge-triggered, and the next
// epoll_wait returns them.
constexpr int kEventsPerWake = 128;

}  // namespace

// Only builds the Loop records. Descriptors and threads come from Start, so a loop that Start
// never reached keeps -1 descriptors and an unjoinable thread.
CUdpFlowLoops::CUdpFlowLoops(CUdpFlowServer* server, int threads) : server_(server) {
    for (int i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
}

// Stop comes first so that no thread still waits on the descriptors being closed; the -1 checks
// cover loops that Start never reached or failed on.
CUdpFlowLoops::~CUdpFlowLoops() {
    Stop();
    for (auto& loop : loops_) {
        if (loop->epoll >= 0) close(loop->epoll);
        if (loop->wake >= 0) close(loop->wake);
    }
}

// Every epoll set is made before any thread starts. A failure returns false with running_ still
// false and leaves the descriptors made so far for the destructor.
bool CUdpFlowLoops::Start() {
    for (auto& loop : loops_) {
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        loop->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (loop->epoll < 0 || loop->wake < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // A null pointer marks the wake eventfd, which Run tells apart from a flow's Watch.
        ev.data.ptr = nullptr;
        if (epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &ev) != 0) return false;
    }
    // Set before the threads start. If a thread cannot be made, Stop clears it again and joins the
    // threads already started.
    running_.store(true);
    for (auto& loop : loops_) {
        Loop* l = loop.get();
        try {
            l->thread = std::thread([this, l] { Run(l); });
        } catch (const std::system_error&) {
            Stop();
            return false;
        }
    }
    return true;
}

// Each loop is marked stopped under its lock before it is woken, so Add refuses it and Run leaves
// on its next check; the eventfd write cuts epoll_wait short instead of letting it run for up to
// kWaitMs.
void CUdpFlowLoops::Stop() {
    running_.store(false);
    for (auto& loop : loops_) {
        {
            std::lock_guard<std::mutex> guard(loop->lock);
            loop->stopped = true;
        }
        if (loop->wake >= 0) {
            uint64_t one = 1;
            ssize_t ignored = write(loop->wake, &one, sizeof one);
            (void)ignored;
        }
    }
    // Joining comes first: after it no thread touches this loop's flows, so the ones left can be
    // ended and freed here.
    for (auto& loop : loops_) {
        if (loop->thread.joinable()) loop->thread.join();
        // Flows added to a loop whose thread never ran.
        std::unordered_set<Flow*> left;
        {
            std::lock_guard<std::mutex> guard(loop->lock);
            left.swap(loop->flows);
        }
        for (Flow* flow : left) {
            flow->session->EndJob(flow->generation);
            delete flow;
        }
        // Retired flows are freed last, once no thread can hold an event that points at them.
        FreeRetired(loop.get());
    }
}

// Swaps the list out under the lock and deletes outside it.
void CUdpFlowLoops::FreeRetired(Loop* loop) {
    std::vector<Flow*> retired;
    {
        std::lock_guard<std::mutex> guard(loop->lock);
        retired.swap(loop->retired);
    }
    for (Flow* flow : retired) delete flow;
}

// Refuses without touching the session when no loop runs or the start lacks its socket or eventfd;
// a control socket of -1 is simply not watched. With 4 loops, successive calls go to loops 0, 1,
// 2, 3, 0 as next_ wraps.
bool CUdpFlowLoops::Add(UdpSession* session, const std::shared_ptr<UdpSessionStart>& start) {
    if (loops_.empty() || !running_.load() || start->udpSocket < 0 || start->eventFd < 0) return false;
    Loop* loop = loops_[next_.fetch_add(1) % loops_.size()].get();
    auto* flow = new Flow;
    flow->session = session;
    flow->start = start;
    flow->generation = start->generation;
    flow->fds[CUdpFlowServer::kDatagrams] = start->udpSocket;
    flow->fds[CUdpFlowServer::kFrames] = start->eventFd;
    flow->fds[CUdpFlowServer::kControl] = start->controlSocket.load();
    // The lock is held through the whole registration, so Stop cannot mark the loop stopped and
    // sweep its flows halfway through. The thread may see events meanwhile; ready holds them off.
    std::lock_guard<std::mutex> guard(loop->lock);
    if (loop->stopped) {
        delete flow;
        return false;
    }
    int watched = 0;
    for (; watched < 3; ++watched) {
        flow->watches[watched] = {flow, watched};
        // A watch is filled in for every source, but only a source with a descriptor goes into
        // epoll.
        if (flow->fds[watched] < 0) continue;
        epoll_event ev{};
        // Only the control socket asks for EPOLLRDHUP, so its peer's shutdown reaches ServeFlow.
        ev.events = EPOLLIN | (watched == CUdpFlowServer::kControl ? static_cast<uint32_t>(EPOLLRDHUP) : 0u);
        ev.data.ptr = &flow->watches[watched];
        if (epoll_ctl(loop->epoll, EPOLL_CTL_ADD, flow->fds[watched], &ev) != 0) break;
    }
    // A failed epoll_ctl stops the loop early, so the sources registered so far are removed again.
    // The flow is retired rather than deleted because the thread may hold one of its events from
    // the current wake, and ended makes that event be skipped.
    if (watched < 3) {
        flow->ended.store(true);
        for (int source = 0; source < watched; ++source) {
            if (flow->fds[source] >= 0) epoll_ctl(loop->epoll, EPOLL_CTL_DEL, flow->fds[source], nullptr);
        }
        loop->retired.push_back(flow);
        return false;
    }
    // Inserted before ready is published, so by the time the thread serves the flow, End and
    // EndAll can find it in the set.
    loop->flows.insert(flow);
    flow->ready.store(true, std::memory_order_release);
    return true;
}

// Each loop is counted under its own lock, so the sum is not one snapshot across all loops.
size_t CUdpFlowLoops::Flows() {
    size_t n = 0;
    for (auto& loop : loops_) {
        std::lock_guard<std::mutex> guard(loop->lock);
        n += loop->flows.size();
    }
    return n;
}

// The exchange lets End run once per flow even if several events of one wake fail it. The sources
// leave epoll before the session learns of the end; the caller frees the flow.
void CUdpFlowLoops::End(Loop* loop, Flow* flow) {
    if (flow->ended.exchange(true)) return;
    for (int source = 0; source < 3; ++source) {
        if (flow->fds[source] >= 0) epoll_ctl(loop->epoll, EPOLL_CTL_DEL, flow->fds[source], nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(loop->lock);
        loop->flows.erase(flow);
    }
    flow->session->EndJob(flow->generation);
}

void CUdpFlowLoops::Run(Loop* loop) {
    RaiseToSessionPoolPriority();
    UdpFlowScratch scratch;
    scratch.buffer.resize(UdpFlowScratch::kMaxDatagram + 1);
    epoll_event events[kEventsPerWake];
    std::vector<Flow*> ended;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(loop->lock);
            if (loop->stopped) break;
        }
        int n = epoll_wait(loop->epoll, events, kEventsPerWake, kWaitMs);
        if (n < 0 && errno != EINTR) {
            // This loop serves no more: Add refuses it from now on, and its
            // callers end their flows themselves.
            std::lock_guard<std::mutex> guard(loop->lock);
            loop->stopped = true;
            break;
        }
        // Read once per wake, so every event of the wake sees the same answer.
        bool mayRun = server_->FlowsMayRun();
        for (int i = 0; i < n; ++i) {
            auto* watch = static_cast<Watch*>(events[i].data.ptr);
            // Reading the eventfd resets it, so epoll stops reporting it.
            if (watch == nullptr) {
                uint64_t count;
                ssize_t ignored = read(loop->wake, &count, sizeof count);
                (void)ignored;
                continue;
            }
            Flow* flow = watch->flow;
            // A flow that Add has not finished, or one ended earlier in this wake, is skipped.
            if (!flow->ready.load(std::memory_order_acquire) || flow->ended) continue;
            // A reset or restart aborts the start and signals it: the flow
            // ends here without touching the session's new start.
            if (!mayRun || !flow->session->IsCurrent(flow->generation) ||
                !server_->ServeFlow(flow->session, flow->start.get(), watch->source, events[i].events,
                                    &scratch)) {
                End(loop, flow);
                ended.push_back(flow);
            }
        }
        // Called once per wake that had events, so the server can act on the replies queued during
        // the whole batch.
        if (n > 0) server_->FlowBatchDone();
        // Later events of the same wake may still name an ended flow.
        for (Flow* flow : ended) delete flow;
        ended.clear();
        FreeRetired(loop);
        // The relays stopped: every flow ends.
        if (!mayRun) EndAll(loop);
    }
    // Reached after a stop: ends the flows still in the set, leaving it empty for Stop.
    EndAll(loop);
}

// Copies the set under the lock and ends each flow outside it, because End takes the same lock.
void CUdpFlowLoops::EndAll(Loop* loop) {
    std::unordered_set<Flow*> all;
    {
        std::lock_guard<std::mutex> guard(loop->lock);
        all = loop->flows;
    }
    for (Flow* flow : all) {
        End(loop, flow);
        delete flow;
    }
}
