// The flow threads on their own, with a scripted server: a ready source is
// served, a flow the server gives up on ends its session, and a flow that
// could not be watched whole is left entirely to its caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "proxy/udp_flow_loops.h"
#include "proxy/udp_session.h"
#include "tests/proxy/proxy_test_util.h"

namespace {

using proxytest::WaitUntil;

class ScriptedServer : public CUdpFlowServer {
public:
    bool ServeFlow(UdpSession*, UdpSessionStart* start, int source, uint32_t, UdpFlowScratch*) override {
        if (source == kDatagrams) {
            char sink[64];
            ssize_t ignored = recv(start->udpSocket, sink, sizeof sink, MSG_DONTWAIT);
            (void)ignored;
            datagrams.fetch_add(1);
        }
        served.fetch_add(1);
        return keep.load();
    }
    bool FlowsMayRun() const override { return true; }
    void FlowBatchDone() override {}

    std::atomic<int> served{0};
    std::atomic<int> datagrams{0};
    std::atomic<bool> keep{true};
};

// A start whose UDP socket is bound on 127.0.0.1, installed on `session`.
std::shared_ptr<UdpSessionStart> InstallStart(UdpSession* session, sockaddr_in* bound) {
    auto start = std::make_shared<UdpSessionStart>();
    start->udpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(start->udpSocket, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof *bound;
    getsockname(start->udpSocket, reinterpret_cast<sockaddr*>(bound), &len);
    session->Install(start, 0);
    // The event is created signalled; only the datagrams should wake the flow.
    start->Drain();
    return start;
}

void SendDatagram(const sockaddr_in& to) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
    close(s);
}

class UdpFlowLoops : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loops.Start()); }
    void TearDown() override { loops.Stop(); }

    ScriptedServer server;
    CUdpFlowLoops loops{&server, 2};
    std::atomic<int> inUse{0};
    UdpSession session{nullptr, &inUse};
};

TEST_F(UdpFlowLoops, AReadySourceIsServedAndARefusedFlowEndsItsSession) {
    sockaddr_in bound{};
    auto start = InstallStart(&session, &bound);
    ASSERT_TRUE(loops.Add(&session, start));
    EXPECT_EQ(loops.Flows(), 1u);

    SendDatagram(bound);
    ASSERT_TRUE(WaitUntil([&] { return server.datagrams.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_FALSE(session.IsFree());

    server.keep = false;
    SendDatagram(bound);
    ASSERT_TRUE(WaitUntil([&] { return session.IsFree(); }, std::chrono::seconds(5)));
    EXPECT_EQ(loops.Flows(), 0u);
}

// Epoll refuses a regular file: the flow's control source cannot be watched
// after its datagram source already is, with a datagram waiting. The threads
// must neither serve nor end such a flow; Add's caller ends it.
TEST_F(UdpFlowLoops, AFlowWatchedOnlyInPartIsNeverServed) {
    for (int round = 0; round < 50; ++round) {
        sockaddr_in bound{};
        auto start = InstallStart(&session, &bound);
        SendDatagram(bound);
        start->controlSocket = open(testing::TempDir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(start->controlSocket.load(), 0);
        EXPECT_FALSE(loops.Add(&session, start));
        EXPECT_FALSE(session.IsFree());
        session.EndJob(start->generation);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.served.load(), 0);
    EXPECT_EQ(loops.Flows(), 0u);
}

}  // namespace
