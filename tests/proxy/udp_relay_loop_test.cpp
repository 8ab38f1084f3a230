// The UDP relay loop between a udpgw driver (standing where the engine
// stands) and scripted nodes on 127.0.0.1: frame handling, one session per
// flow, restarts, idle time-outs on a test clock, the bypass rule, and a
// clean end.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nodes/node_info.h"
#include "proxy/local_proxy_settings.h"
#include "proxy/proxy_service.h"
#include "proxy/route_manager_link.h"
#include "proxy/s45_client.h"
#include "proxy/udp_relay_clock.h"
#include "proxy/udp_relay_s45.h"
#include "proxy/udp_relay_ssr.h"
#include "tests/ciphers/ssr_server_double.h"
#include "tests/proxy/proxy_test_util.h"
#include "tests/proxy/udp_relay_fixture.h"

namespace {

using proxytest::WaitUntil;
using udptest::Frame;
using udptest::FrameReader;
using udptest::ReplyFrame;
using udptest::Stream;

// The test clock installed through SetUdpRelayClock(TestNow). Tests advance it by hand: 19 then 1,
// then 40, and 61 in the burst test. No relay time-out moves unless a test moves it.
std::atomic<int64_t> g_now{1000000};
int64_t TestNow() {
    return g_now.load();
}

// Records every route call in order. The mutex is there because the relay calls from its own
// threads while the test reads the lists. HasRoute always reports 0 and
// AddLocalRouteViaActiveRouter always reports 1.
class RecordingRoutes : public CProxyRouteManager {
public:
    int HasRoute(const std::string& address, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("has " + address);
        return 0;
    }
    int AddLocalRouteViaActiveRouter(const std::string& address, const std::string& mask, int) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("add " + address + "/" + mask);
        return 1;
    }
    void ReportBypassRoute(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex);
        warnings.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> warnings;
};

class UdpRelayLoop : public ::testing::Test {
protected:
    // Each test starts with the relay running, the default clock, and socksNode_ aimed at the
    // scripted SOCKS 5 UDP node.
    void SetUp() override {
        SetRelayRunningFlag(true);
        SetUdpRelayClock(nullptr);
        socksNode_.type = NodeTypeSocks5;
        socksNode_.host = "127.0.0.1";
        socksNode_.port = static_cast<uint16_t>(socks_.port());
    }
    // The clock, the route manager and the recorded bypass addresses are process-wide, so they are
    // reset here, and one test's bypasses never reach the next.
    void TearDown() override {
        SetUdpRelayClock(nullptr);
        SetRouteManager(nullptr);
        ClearBypassRouteSet();
    }
    udptest::Socks5UdpNode socks_;
    CNodeInfo socksNode_;
};

TEST_F(UdpRelayLoop, FrameCases) {
    const std::string echo = "192.0.2.7";
    struct Case {
        const char* what;
        // The writes are sent one by one with a 20 ms pause, so a frame split across two writes
        // really arrives in two parts. A 4-byte frame, a keepalive and a frame whose address is
        // cut short produce no reply and do not stop the frames after them. Replies of different
        // flows may come back in any order, so both lists are sorted before the comparison.
        std::vector<std::string> writes;   // written one after the other
        std::vector<std::string> replies;  // data of the replies, in order
    } cases[] = {
        {"one frame", {Frame(0x02, 1, echo, 7, "a")}, {"echo:a"}},
        {"4-byte frame, keepalive and short address are skipped",
         {proxytest::Bytes({2, 0, 0, 1}), proxytest::Bytes({3, 0, 1, 0, 0}),
          proxytest::Bytes({6, 0, 0, 1, 0, 192, 0, 2}), Frame(0x02, 1, echo, 7, "after")},
         {"echo:after"}},
        {"two frames in one write",
         {Frame(0x02, 1, echo, 7, "x") + Frame(0x02, 2, echo, 7, "y")},
         {"echo:x", "echo:y"}},
        {"a frame split across writes",
         {Frame(0x02, 1, echo, 7, "split").substr(0, 3), Frame(0x02, 1, echo, 7, "split").substr(3)},
         {"echo:split"}},
        {"0x04 changes nothing", {Frame(0x06, 3, echo, 7, "dns-ish")}, {"echo:dns-ish"}},
        {"IPv6 destination", {Frame(0x0A, 4, "2001:db8::1", 7, "six")}, {"echo:six"}},
    };
    for (const auto& c : cases) {
        Stream<CS45TCPUDPMainLoop> s(&socksNode_);
        for (const auto& w : c.writes) {
            ASSERT_TRUE(s.Send(w));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> got;
        ReplyFrame f;
        while (got.size() < c.replies.size() && s.Next(&f)) got.push_back(f.data);
        std::sort(got.begin(), got.end());
        auto want = c.replies;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what;
    }
}

// A reply carries the flow's id and the destination it came from. For IPv4 the flags are 0 with a
// 4-byte address. For IPv6 they are 0x08 with 16 bytes, and the 0x02 sent with the frame is not
// echoed back.
TEST_F(UdpRelayLoop, RepliesCarryTheFlowsIdAndSource) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    ASSERT_TRUE(s.Send(Frame(0x02, 0xBEEF, "192.0.2.9", 4242, "q")));
    ReplyFrame f;
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.id, 0xBEEF);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.address, proxytest::Bytes({192, 0, 2, 9}));
    EXPECT_EQ(f.port, 4242);
    ASSERT_TRUE(s.Send(Frame(0x0A, 0x0102, "2001:db8::9", 53, "q6")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.flags, 0x08);
    EXPECT_EQ(f.id, 0x0102);
    EXPECT_EQ(f.address.size(), 16u);
}

// 200 frames over 8 flows. The first frame of each flow carries 0x02. Each frame's data is "n<i>"
// followed by i*7 % 300 'p's, so sizes range from 0 to 299. The stream is cut into pieces of 1 to
// 97 bytes, with the fixed seed 7 giving the same cuts each run, and a 2 ms pause about one piece
// in eight.
TEST_F(UdpRelayLoop, RandomSplitsLoseNothing) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    std::string stream;
    const int kFrames = 200;
    for (int i = 0; i < kFrames; ++i) {
        stream += Frame(i < 8 ? 0x02 : 0, static_cast<uint16_t>(i % 8), "192.0.2.1", 9,
                        "n" + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 300), 'p'));
    }
    std::mt19937 rng(7);
    for (size_t at = 0; at < stream.size();) {
        size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 97);
        ASSERT_TRUE(s.Send(stream.substr(at, n)));
        at += n;
        if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitUntil([&] { return socks_.seen().size() >= kFrames; }, std::chrono::seconds(30)));
    std::set<std::string> sent;
    // Cutting at the first 'p' leaves "n<i>", since neither 'n' nor the digits contain a 'p'. So
    // each frame counts once.
    for (const auto& seen : socks_.seen()) sent.insert(seen.data.substr(0, seen.data.find('p')));
    EXPECT_EQ(sent.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(socks_.sourcePorts().size(), 8u);  // one socket per flow
}

// Many flows' frames in one write, several per flow, while replies of the
// earlier frames already come back: every frame must reach the node, and
// every reply the engine, in its flow's order, each flow on its own socket.
TEST_F(UdpRelayLoop, ManyFlowsInOneWriteKeepEachFlowsOrderBothWays) {
    // 30 flows with 4 frames each per write, over 3 rounds: 360 frames. Only a flow's very first
    // frame carries 0x02. The data is "id:seq" with seq = round*4 + k, from 0 to 11. Each round
    // waits for all 120 replies before the next write.
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    // Few enough datagrams in flight that the node's socket never drops one.
    const int kFlows = 30, kEach = 4, kRounds = 3;
    std::map<int, std::vector<int>> replies;
    for (int round = 0; round < kRounds; ++round) {
        std::string write;
        for (int k = 0; k < kEach; ++k) {
            for (int id = 0; id < kFlows; ++id) {
                uint8_t flags = round == 0 && k == 0 ? 0x02 : 0;
                write += Frame(flags, static_cast<uint16_t>(id), "192.0.2.1", 7,
                               std::to_string(id) + ":" + std::to_string(round * kEach + k));
            }
        }
        ASSERT_TRUE(s.Send(write));
        ReplyFrame f;
        for (int got = 0; got < kFlows * kEach; ++got) {
            ASSERT_TRUE(s.Next(&f)) << "round " << round << ": " << got << " replies";
            // Searching from index 5 skips the colon after "echo" and finds the one after the id.
            size_t colon = f.data.find(':', 5);
            ASSERT_EQ(f.data.substr(0, colon), "echo:" + std::to_string(f.id));
            replies[f.id].push_back(std::stoi(f.data.substr(colon + 1)));
        }
    }
    std::map<int, std::vector<int>> atNode;
    std::map<int, int> portOf;
    for (const auto& seen : socks_.seen()) {
        size_t colon = seen.data.find(':');
        int id = std::stoi(seen.data.substr(0, colon));
        atNode[id].push_back(std::stoi(seen.data.substr(colon + 1)));
        // emplace keeps the first port seen for a flow, so every later datagram of that flow must
        // come from the same port.
        auto known = portOf.emplace(id, seen.sourcePort);
        EXPECT_EQ(known.first->second, seen.sourcePort) << "flow " << id << " kept its socket";
    }
    std::vector<int> inOrder(kRounds * kEach);
    for (int i = 0; i < kRounds * kEach; ++i) inOrder[static_cast<size_t>(i)] = i;
    ASSERT_EQ(replies.size(), static_cast<size_t>(kFlows));
    for (int id = 0; id < kFlows; ++id) {
        EXPECT_EQ(atNode[id], inOrder) << "flow " << id << " at the node";
        EXPECT_EQ(replies[id], inOrder) << "flow " << id << " back at the engine";
    }
}

// roundTrip returns the source port of the node's latest datagram. With the same destination and
// no flag, the flow keeps its socket. With 0x02 again, or a new destination without a flag, it
// gets a new one. That gives three associations in all, while the flow keeps its one session
// record.
TEST_F(UdpRelayLoop, OneSocketPerFlowNewOnRebindOrNewDestination) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    ReplyFrame f;
    auto roundTrip = [&](uint8_t flags, const std::string& ip, const std::string& data) {
        EXPECT_TRUE(s.Send(Frame(flags, 5, ip, 7, data)));
        EXPECT_TRUE(s.Next(&f)) << data;
        EXPECT_EQ(f.data, "echo:" + data);
        return socks_.seen().back().sourcePort;
    };
    int first = roundTrip(0x02, "192.0.2.1", "one");
    EXPECT_EQ(roundTrip(0, "192.0.2.1", "same"), first);
    int rebound = roundTrip(0x02, "192.0.2.1", "rebind");
    EXPECT_NE(rebound, first);
    int moved = roundTrip(0, "192.0.2.2", "moved");
    EXPECT_NE(moved, rebound);
    EXPECT_EQ(s.loop().GetSessionCount(), 1u);  // the one record served every start
    EXPECT_EQ(socks_.associations(), 3);
}

// 0x12 opens flow 1 without sending its data. Flow 2's frame comes back. No second reply comes
// within 500, the node saw a single datagram, and both flows still hold a session.
TEST_F(UdpRelayLoop, FlowOpenedWith0x10SendsNothing) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    ASSERT_TRUE(s.Send(Frame(0x12, 1, "192.0.2.1", 7, "never")));
    ASSERT_TRUE(s.Send(Frame(0x02, 2, "192.0.2.1", 7, "sent")));
    ReplyFrame f;
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.data, "echo:sent");
    EXPECT_FALSE(s.Next(&f, 500));
    EXPECT_EQ(socks_.seen().size(), 1u);
    EXPECT_EQ(s.loop().CountActiveSessions(), 2);  // it keeps its session until idle
}

TEST_F(UdpRelayLoop, IdleFlowsEndOnTheTestClockAlsoWithoutReplies) {
    SetUdpRelayClock(TestNow);
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    ASSERT_TRUE(s.Send(Frame(0x02, 1, "192.0.2.1", 53, "dns")));
    ASSERT_TRUE(s.Send(Frame(0x02, 2, "192.0.2.1", 7, "other")));
    ReplyFrame f;
    ASSERT_TRUE(s.Next(&f));
    ASSERT_TRUE(s.Next(&f));
    // Flows opened with 0x10 never get a reply: only the writer's own
    // time-out can end them.
    ASSERT_TRUE(s.Send(Frame(0x12, 3, "192.0.2.1", 53, "silent")));
    // The 0x10 flow gives no reply to wait for, so the test waits for its session instead.
    ASSERT_TRUE(WaitUntil([&] { return s.loop().CountActiveSessions() == 3; }, std::chrono::seconds(10)));
    // 19 units and 1.5 s of real time: nothing ends early.
    g_now += 19;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(s.loop().CountActiveSessions(), 3);
    // At 20 units, two sessions end. The remaining one ends once 60 units have passed, and the
    // node sees every association's control connection close.
    g_now += 1;
    EXPECT_TRUE(WaitUntil([&] { return s.loop().CountActiveSessions() == 1; }, std::chrono::seconds(10)));
    g_now += 40;
    EXPECT_TRUE(WaitUntil([&] { return s.loop().CountActiveSessions() == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitUntil([&] { return socks_.openControls() == 0; }, std::chrono::seconds(10)));
    // The flow comes back with its next frame.
    ASSERT_TRUE(s.Send(Frame(0, 2, "192.0.2.1", 7, "again")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.data, "echo:again");
}

// The lowest nice value among the process's threads.
int LowestThreadNice() {
    // A nice value is at most 19, so starting at 20 lets any thread lower the result. errno is
    // cleared before each call because getpriority may return -1 as a valid value. A thread that
    // ends between the listing and the query sets errno and is skipped.
    int lowest = 20;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        errno = 0;
        // On Linux, PRIO_PROCESS with a thread id from /proc/self/task gives that thread's own
        // nice value.
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename())));
        if (errno == 0) lowest = std::min(lowest, nice);
    }
    return lowest;
}

// A burst of flows beyond the pool's workers gets set-up threads that end
// once the flows' associations stand: the flows live on without a thread of
// their own, and after the idle time-out the process is back to its count
// before the burst. No thread runs above the pool's priority (nor above the
// reader and the writer).
TEST_F(UdpRelayLoop, ABurstsThreadsEndWithItsFlows) {
    SetUdpRelayClock(TestNow);
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    ASSERT_TRUE(s.Send(Frame(0x02, 1, "192.0.2.1", 7, "first")));
    ReplyFrame f;
    ASSERT_TRUE(s.Next(&f));
    // The thread count once the first flow is served, before the 420 new flows. Each of them opens
    // with 0x02 and must be answered.
    const int before = proxytest::CountThreads();
    const int burst = 420;
    for (int id = 2; id < 2 + burst; ++id) {
        ASSERT_TRUE(s.Send(Frame(0x02, id, "192.0.2.1", 7, "burst" + std::to_string(id))));
    }
    std::set<int> answered;
    for (int i = 0; i < burst && s.Next(&f); ++i) answered.insert(f.id);
    EXPECT_EQ(answered.size(), static_cast<size_t>(burst));
    // No thread may have a nice value more than 4 below the process's own.
    EXPECT_GE(LowestThreadNice(), getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())) - 4);
    // The node double holds a thread per open association in this process.
    const int doubleBefore = socks_.openControls() - burst;
    auto ours = [&] { return proxytest::CountThreads() - socks_.openControls(); };
    EXPECT_TRUE(WaitUntil([&] { return ours() <= before - doubleBefore; }, std::chrono::seconds(10)))
        << ours() << " threads of ours with the burst's flows, " << before - doubleBefore << " before it";
    EXPECT_EQ(s.loop().CountActiveSessions(), burst + 1);
    // Every flow is still served.
    ASSERT_TRUE(s.Send(Frame(0, 2 + burst - 1, "192.0.2.1", 7, "still")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.data, "echo:still");
    // 61 units pass the longest idle time seen in the idle test, so every session ends and the
    // thread count returns to its level before the burst.
    g_now += 61;
    EXPECT_TRUE(WaitUntil([&] { return s.loop().CountActiveSessions() == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitUntil([&] { return proxytest::CountThreads() <= before; }, std::chrono::seconds(10)))
        << proxytest::CountThreads() << " threads, " << before << " before the burst";
    // The loop goes on serving.
    ASSERT_TRUE(s.Send(Frame(0x02, 1, "192.0.2.1", 7, "after")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.data, "echo:after");
}

TEST_F(UdpRelayLoop, BypassRouteForABusyDestination) {
    // sessions is the total number of flows. toOne is how many of the last ones go to 192.0.2.200.
    // port is their destination port. The other flows spread over distinct addresses and ports, so
    // none of them comes near 100. With these cases, 300 sessions of which 100 go to the one
    // address add a single host route. For port 53, HasRoute is asked first. Fewer than 300
    // sessions, or 99 to the address, add nothing.
    struct Case {
        int sessions;
        int toOne;
        uint16_t port;
        std::vector<std::string> calls;
    } cases[] = {
        {299, 150, 7, {}},
        {300, 99, 7, {}},
        {300, 100, 7, {"add 192.0.2.200/255.255.255.255"}},
        {320, 150, 7, {"add 192.0.2.200/255.255.255.255"}},
        {300, 100, 53, {"has 192.0.2.200", "add 192.0.2.200/255.255.255.255"}},
    };
    for (const auto& c : cases) {
        RecordingRoutes routes;
        SetRouteManager(&routes);
        ClearBypassRouteSet();
        Stream<CS45TCPUDPMainLoop> s(&socksNode_);
        // Flows opened with 0x10 hold sessions without jobs or connections.
        std::string frames;
        for (int i = 0; i < c.sessions; ++i) {
            bool one = i >= c.sessions - c.toOne;
            std::string ip = one ? "192.0.2.200" : "198.51.100." + std::to_string(i % 250);
            uint16_t port = one ? c.port : static_cast<uint16_t>(1000 + i);
            frames += Frame(0x12, static_cast<uint16_t>(i), ip, port, "x");
        }
        // stderr is captured before the frames go out, so the relay's log line about the bypass is
        // caught.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(s.Send(frames));
        ASSERT_TRUE(WaitUntil([&] { return s.loop().CountActiveSessions() == c.sessions; },
                              std::chrono::seconds(20)));
        // Later frames to the address find it recorded.
        ASSERT_TRUE(s.Send(Frame(0x12, static_cast<uint16_t>(c.sessions - 1), "192.0.2.200", c.port, "y")));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s.Close();
        // The capture ends only after Close, so lines logged by the loop's threads are included.
        std::string log = testing::internal::GetCapturedStderr();
        std::lock_guard<std::mutex> lock(routes.mutex);
        EXPECT_EQ(routes.calls, c.calls) << c.sessions << " " << c.toOne;
        // Traffic that leaves the tunnel is never silent: one warning, in the
        // log and for the window, naming the address, port and counts.
        if (c.calls.empty()) {
            EXPECT_TRUE(routes.warnings.empty());
            EXPECT_EQ(log.find("goes around the tunnel"), std::string::npos) << log;
        } else {
            ASSERT_EQ(routes.warnings.size(), 1u);
            const std::string& w = routes.warnings[0];
            // The warning must start with this text and name the port and counts. The same line
            // must also appear in the captured log.
            EXPECT_EQ(w.rfind("Warning: traffic to 192.0.2.200 now goes around the tunnel", 0), 0u) << w;
            EXPECT_NE(w.find(" UDP sessions in use went to 192.0.2.200 port " + std::to_string(c.port) + ")"),
                      std::string::npos)
                << w;
            EXPECT_NE(log.find(w), std::string::npos) << log;
        }
        SetRouteManager(nullptr);
    }
}

// Two flows, each with its own association. CutOne closes flow 1's control connection. Only flow
// 1's session ends. Flow 2 goes on with no new association. Flow 1's next frame, even without
// 0x02, opens a third one.
TEST_F(UdpRelayLoop, CutControlConnectionRenewsOnlyThatAssociation) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    ReplyFrame f;
    ASSERT_TRUE(s.Send(Frame(0x02, 1, "192.0.2.1", 7, "a1")));
    ASSERT_TRUE(s.Next(&f));
    ASSERT_TRUE(s.Send(Frame(0x02, 2, "192.0.2.1", 7, "b1")));
    ASSERT_TRUE(s.Next(&f));
    ASSERT_EQ(socks_.associations(), 2);
    socks_.CutOne();  // flow 1's
    ASSERT_TRUE(WaitUntil([&] { return s.loop().CountActiveSessions() == 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(s.Send(Frame(0, 2, "192.0.2.1", 7, "b2")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.id, 2);
    EXPECT_EQ(socks_.associations(), 2);
    ASSERT_TRUE(s.Send(Frame(0, 1, "192.0.2.1", 7, "a2")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.data, "echo:a2");
    EXPECT_EQ(socks_.associations(), 3);
}

// The reader polls with a 200 limit, so it notices `done`. Each reply's data must start with
// "echo:<id>:" for the id the reply carries, so no reply may come back under another flow's id.
TEST_F(UdpRelayLoop, RestartStormKeepsEveryReplyWithItsId) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, finals{0};
    std::thread reader([&] {
        ReplyFrame f;
        while (!done) {
            if (!s.Next(&f, 200)) continue;
            // The data names the id it was sent with.
            if (f.data.rfind("echo:" + std::to_string(f.id) + ":", 0) != 0) ++wrong;
            if (f.data.find(":final") != std::string::npos) ++finals;
        }
    });
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        std::string frames;
        for (int k = 0; k < 10; ++k) {
            uint16_t id = static_cast<uint16_t>(rng() % 6);
            uint8_t flags = rng() % 3 == 0 ? 0x02 : 0;
            std::string ip = "192.0.2." + std::to_string(1 + rng() % 3);
            frames += Frame(flags, id, ip, 7, std::to_string(id) + ":" + std::to_string(round));
        }
        ASSERT_TRUE(s.Send(frames));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 == 0 ? 20 : 1));
    }
    // A last restart of every flow; each must come through with its own id.
    for (uint16_t id = 0; id < 6; ++id)
        ASSERT_TRUE(s.Send(Frame(0x02, id, "192.0.2.9", 7, std::to_string(id) + ":final")));
    EXPECT_TRUE(WaitUntil([&] { return finals.load() == 6; }, std::chrono::seconds(60))) << finals.load();
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The first pass ends the stream's writing half. The second clears the running flag. Each pass
// takes baselines of open descriptors, threads and ActiveConnections. Five flows add 5
// connections. Afterwards the loop must end by itself with result 1 and send no further frame, and
// every count must return to its baseline.
TEST_F(UdpRelayLoop, EndsCleanlyOnStreamCloseAndOnStop) {
    for (int how = 0; how < 2; ++how) {
        int fds = proxytest::CountOpenFds();
        int threads = proxytest::CountThreads();
        int32_t count = ActiveConnections();
        {
            Stream<CS45TCPUDPMainLoop> s(&socksNode_);
            ReplyFrame f;
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(s.Send(Frame(0x02, static_cast<uint16_t>(i), "192.0.2.1", 7, "z")));
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.Next(&f));
            EXPECT_EQ(ActiveConnections(), count + 5);
            if (how == 0) {
                shutdown(s.fd(), SHUT_WR);
            } else {
                SetRelayRunningFlag(false);
            }
            // The loop ends by itself and closes the stream.
            EXPECT_TRUE(WaitUntil([&] { return s.result() == 1; }, std::chrono::seconds(5)));
            EXPECT_FALSE(s.Next(&f, 2000));
            s.Close();
        }
        // The flag is set again before the checks, and before the next pass needs a running relay.
        SetRelayRunningFlag(true);
        EXPECT_EQ(ActiveConnections(), count) << how;
        EXPECT_TRUE(WaitUntil([&] { return proxytest::CountThreads() == threads; }, std::chrono::seconds(10)))
            << how;
        EXPECT_TRUE(WaitUntil([&] { return proxytest::CountOpenFds() <= fds; }, std::chrono::seconds(10)))
            << how;
    }
}

TEST_F(UdpRelayLoop, FrameBeyondTheReaderBufferEndsTheSocks5Stream) {
    Stream<CS45TCPUDPMainLoop> s(&socksNode_);
    // 65520 bytes of data plus the frame's header exceed the reader's buffer. The SOCKS 5 loop
    // then ends with result 1. Send's result is not checked, since the stream may close during the
    // write.
    std::string huge = Frame(0x02, 1, "192.0.2.1", 7, std::string(65520, 'h'));
    s.Send(huge);
    EXPECT_TRUE(WaitUntil([&] { return s.result() == 1; }, std::chrono::seconds(10)));
}

// ---- Shadowsocks nodes ----------------------------------------------------------------------

TEST(SsrUdpRelayLoop, EveryDatagramHasItsOwnIvAndRepliesComeBack) {
    SetRelayRunningFlag(true);
    // Two AEAD methods and one stream cipher. For each, three datagrams on flow 9 come back in
    // turn. The double records each datagram's IV, and consecutive IVs must differ. A single
    // source port shows the flow used one socket.
    for (const char* method : {"aes-256-gcm", "chacha20-ietf-poly1305", "aes-128-cfb"}) {
        udptest::SsUdpNode ss(method, "relay-pw");
        CNodeInfo node;
        node.type = NodeTypeSSR;
        node.host = "127.0.0.1";
        node.port = static_cast<uint16_t>(ss.udpPort());
        node.password = "relay-pw";
        node.method = method;
        node.protocol = "origin";
        node.obfs = "plain";
        Stream<CSSRTCPUDPMainLoop> s(&node);
        ReplyFrame f;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(s.Send(Frame(i == 0 ? 0x02 : 0, 9, "192.0.2.1", 7, "d" + std::to_string(i))))
                << method;
            ASSERT_TRUE(s.Next(&f)) << method;
            EXPECT_EQ(f.data, "echo:d" + std::to_string(i)) << method;
            EXPECT_EQ(f.id, 9);
        }
        auto ivs = ss.ivs();
        ASSERT_EQ(ivs.size(), 3u);
        EXPECT_NE(ivs[0], ivs[1]) << method;
        EXPECT_NE(ivs[1], ivs[2]) << method;
        EXPECT_EQ(ss.sourcePorts().size(), 1u);
    }
}

// A ShadowsocksR node: the cipher, then the protocol's UDP form, checked by
// the plug-in tests' server double.
class SsrUdpNode : public udptest::SsUdpNode {
public:
    // Unwrap decrypts through the base class, then passes the plain text to the double's UDP
    // receive. A datagram the double rejects becomes an empty string. Wrap applies the protocol's
    // UDP form first, then encrypts.
    explicit SsrUdpNode(const ssrtest::ServerConfig& config)
        : SsUdpNode(config.method, config.password), server_(config) {}
    // The receiving thread uses the double: it ends first.
    ~SsrUdpNode() override { StopUdp(); }
    // The lock is needed because the receiving thread uses server_ in Unwrap and Wrap while the
    // test thread asks for the error.
    std::string error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return server_.Error();
    }

protected:
    std::string Unwrap(const std::string& wire) override {
        std::string plain = SsUdpNode::Unwrap(wire);
        std::string got;
        std::lock_guard<std::mutex> lock(mutex_);
        return server_.UdpReceive(plain, &got) ? got : std::string();
    }
    std::string Wrap(const std::string& plain) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Crypt(server_.UdpSend(plain), true);
    }

private:
    std::mutex mutex_;
    ssrtest::ServerDouble server_;
};

// auth_aes128_sha1 and auth_chain_a, each with no user and with the user "1024:correct horse".
// That user matches the double's users entry. A 1-byte and a 1400-byte datagram must both come
// back intact, and the double's error is printed on failure.
TEST(SsrUdpRelayLoop, ProtocolPluginsCarryEveryDatagram) {
    SetRelayRunningFlag(true);
    struct Case {
        const char* protocol;
        const char* param;
        bool user;
    } cases[] = {
        {"auth_aes128_sha1", "", false},
        {"auth_aes128_sha1", "1024:correct horse", true},
        {"auth_chain_a", "", false},
        {"auth_chain_a", "1024:correct horse", true},
    };
    for (const auto& c : cases) {
        ssrtest::ServerConfig config;
        config.method = "aes-256-cfb";
        config.password = "ssr-pw";
        config.protocol = c.protocol;
        config.obfs = "tls1.2_ticket_auth";  // takes no part in UDP
        if (c.user) config.users = {{1024, "correct horse"}};
        SsrUdpNode ssr(config);
        CNodeInfo node;
        node.type = NodeTypeSSR;
        node.host = "127.0.0.1";
        node.port = static_cast<uint16_t>(ssr.udpPort());
        node.password = config.password;
        node.method = config.method;
        node.protocol = c.protocol;
        node.protocolParam = c.param;
        node.obfs = config.obfs;
        Stream<CSSRTCPUDPMainLoop> s(&node);
        ReplyFrame f;
        for (size_t size : {size_t{1}, size_t{1400}}) {
            std::string data(size, 'q');
            ASSERT_TRUE(s.Send(Frame(size == 1 ? 0x02 : 0, 4, "192.0.2.1", 53, data)));
            ASSERT_TRUE(s.Next(&f)) << c.protocol << " " << c.user << ": " << ssr.error();
            EXPECT_EQ(f.data, "echo:" + data) << c.protocol;
        }
    }
}

// A datagram from a different socket is sent to the flow's socket. Afterwards the flow still
// answers, and the node still sees a single source port, so the same session served both frames.
TEST(SsrUdpRelayLoop, ForgedDatagramFromElsewhereCannotEndAFlow) {
    SetRelayRunningFlag(true);
    udptest::SsUdpNode ss("aes-256-gcm", "pw");
    CNodeInfo node;
    node.type = NodeTypeSSR;
    node.host = "127.0.0.1";
    node.port = static_cast<uint16_t>(ss.udpPort());
    node.password = "pw";
    node.method = "aes-256-gcm";
    Stream<CSSRTCPUDPMainLoop> s(&node);
    ReplyFrame f;
    ASSERT_TRUE(s.Send(Frame(0x02, 1, "192.0.2.1", 7, "first")));
    ASSERT_TRUE(s.Next(&f));
    // Garbage at the session's port from another socket.
    int sessionPort = *ss.sourcePorts().begin();
    int other = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(sessionPort));
    sendto(other, "forged", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(s.Send(Frame(0, 1, "192.0.2.1", 7, "second")));
    ASSERT_TRUE(s.Next(&f));
    EXPECT_EQ(f.data, "echo:second");
    EXPECT_EQ(ss.sourcePorts().size(), 1u);  // the same session served both
}

}  // namespace
