#pragma once
// A few threads that serve the UDP relay's flows once a flow's start is
// made: each waits on the sockets and session events of many flows at once
// (epoll) and serves every source that is ready, so a datagram costs no
// thread switch of its own. A busy loop takes what many flows have ready in
// one wake; a thread per flow woke once per datagram.

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

class UdpSession;
struct UdpSessionStart;

// What one flow thread keeps for the flows it serves, one at a time.
struct UdpFlowScratch {
    // The largest datagram; `buffer` holds one and a spare byte in front.
    static constexpr int kMaxDatagram = 65507;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> frame;
};

class CUdpFlowServer {
public:
    enum Source : int { kDatagrams = 0, kFrames = 1, kControl = 2 };
    virtual ~CUdpFlowServer() = default;
    // One ready source of a flow, on a flow thread; false ends the flow.
    virtual bool ServeFlow(UdpSession* session, UdpSessionStart* start, int source, uint32_t events,
                           UdpFlowScratch* scratch) = 0;
    virtual bool FlowsMayRun() const = 0;
    // After each wake in which replies were queued.
    virtual void FlowBatchDone() = 0;
};

class CUdpFlowLoops {
public:
    CUdpFlowLoops(CUdpFlowServer* server, int threads);
    ~CUdpFlowLoops();
    CUdpFlowLoops(const CUdpFlowLoops&) = delete;
    CUdpFlowLoops& operator=(const CUdpFlowLoops&) = delete;

    bool Start();
    // Ends every flow (each session's job end) and joins the threads.
    void Stop();
    // Serves the start from now on, until it ends; false when the loops do
    // not run (the caller ends the flow itself).
    bool Add(UdpSession* session, const std::shared_ptr<UdpSessionStart>& start);
    size_t Flows();
    bool IsRunning() const { return running_.load(); }

private:
    struct Flow;
    struct Watch {
        Flow* flow;
        int source;
    };
    struct Flow {
        UdpSession* session;
        std::shared_ptr<UdpSessionStart> start;
        uint64_t generation;
        int fds[3];
        Watch watches[3];
        // Set by the loop's thread, or by Add for a flow it gives up on.
        std::atomic<bool> ended{false};
        // Set by Add once every source is watched: until then the thread
        // leaves the flow's events alone (they stay pending), so a flow that
        // Add gives up on is never served nor ended by the thread.
        std::atomic<bool> ready{false};
    };
    struct Loop {
        int epoll = -1;
        int wake = -1;
        std::mutex lock;
        bool stopped = false;
        std::unordered_set<Flow*> flows;
        // Flows that Add gave up on after watching some of their sources:
        // the thread may hold an event of theirs until its wake ends.
        std::vector<Flow*> retired;
        std::thread thread;
    };
    void Run(Loop* loop);
    void End(Loop* loop, Flow* flow);
    // On the loop's thread: ends every flow it serves.
    void EndAll(Loop* loop);
    void FreeRetired(Loop* loop);

    CUdpFlowServer* server_;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<unsigned> next_{0};
    std::atomic<bool> running_{false};
};
