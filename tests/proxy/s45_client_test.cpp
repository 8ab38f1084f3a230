// The HTTP, SOCKS 4 and SOCKS 5 upstream client against scripted nodes:
// what reaches the node, how each answer is taken, and what the local
// client sees.
#include "proxy/s45_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base64.h"
#include "proxy/local_proxy_settings.h"
#include "tests/proxy/proxy_test_util.h"
#include "tests/proxy/scripted_node.h"

namespace {

using proxytest::Bytes;
using proxytest::ScriptedNode;

// The local client's SOCKS 5 greeting, offering the single method 0 (no authentication). Every
// Session request begins with it, and ExpectOutcome expects the answer {5, 0} whatever the node
// itself asks for.
const std::string kGreeting = Bytes({5, 1, 0});

// A SOCKS 5 CONNECT with address type 1. The port is split high byte first, so 80 gives 0, 80 and
// 22 gives 0, 22.
std::string ConnectV4(int a, int b, int c, int d, int port) {
    return Bytes({5, 1, 0, 1, a, b, c, d, port >> 8, port & 0xff});
}
// A SOCKS 5 CONNECT with address type 3: a one-byte length, then the name, then the port. For
// "web.test" the length byte is 8, and port 443 gives 1, 187.
std::string ConnectName(const std::string& name, int port) {
    return Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + Bytes({port >> 8, port & 0xff});
}

// One local connection served by a CS45CLient through `node`.
class Session {
public:
    // The order matters. The client is built on the pair's server end and the node is attached.
    // The whole request is written to the local end before Run starts on its own thread, so the
    // greeting and the CONNECT are already queued when Run reads.
    Session(CNodeInfo* node, const std::string& request, const char* user = "", const char* password = "") {
        pair_ = proxytest::MakeTcpPair();
        client_ = std::make_unique<CS45CLient>(pair_.server, user, password);
        client_->AttachNode(node);
        proxytest::SendText(pair_.client, request);
        // result_ is written only by this thread. The test thread reads it only after join.
        thread_ = std::thread([this] { result_ = client_->Run(); });
    }
    // This covers a test that returns early, for example through an ASSERT, without calling
    // Finish. Shutting down both directions lets Run see the end of the local stream, so the join
    // can return. After Finish the thread is no longer joinable and only the close remains.
    ~Session() {
        if (thread_.joinable()) {
            shutdown(pair_.client, SHUT_RDWR);
            thread_.join();
        }
        close(pair_.client);
    }
    int local() const { return pair_.client; }
    // Ends the local side's sending and waits for the client to finish.
    int Finish() {
        // Only the sending half is shut. Run sees the local side end, but it can still deliver its
        // last bytes. The tests expect 1 after a relayed session and 0 after a refused one.
        shutdown(pair_.client, SHUT_WR);
        thread_.join();
        return result_;
    }
    // The message the client records about the upstream attempt. In these tests it is empty
    // whenever the request succeeded.
    const std::string& text() const { return client_->GetUpstreamText(); }

private:
    // The client end is the test's view of the local connection. The server end is handed to
    // CS45CLient.
    proxytest::TcpPair pair_;
    std::unique_ptr<CS45CLient> client_;
    std::thread thread_;
    // Stays -1 until the thread stores Run's return value.
    int result_ = -1;
};

// The local client's view: the greeting's answer, then success with data
// relayed both ways, or failure and the end of the connection.
void ExpectOutcome(Session& s, bool ok) {
    // The answer to the greeting is always {5, 0}. Even a node that needs credentials is never
    // exposed to the local client.
    EXPECT_EQ(proxytest::ReadBytes(s.local(), 2), Bytes({5, 0}));
    std::string reply = proxytest::ReadBytes(s.local(), 10);
    ASSERT_EQ(reply.size(), 10u);
    // Byte 1 is the SOCKS 5 reply code. Every failure here reaches the local client as 1, even
    // when the node gave a different code (for example SOCKS 5 rep 5 or an HTTP 407).
    EXPECT_EQ(reply[1], ok ? 0 : 1);
    if (ok) {
        // One byte sent through the echoing node and read back shows the relay works in both
        // directions.
        ASSERT_TRUE(proxytest::SendText(s.local(), "x"));
        EXPECT_EQ(proxytest::ReadBytes(s.local(), 1), "x");
    }
    // Run returns 1 after relaying and 0 after a refused or failed request.
    EXPECT_EQ(s.Finish(), ok ? 1 : 0);
}

class S45Client : public ::testing::Test {
protected:
    // nodeConnectAttempts 3 is what yields the four counted tries expected in
    // UnreachableNodeIsTriedFourTimes.
    void SetUp() override {
        SetRelayRunningFlag(true);
        GetLocalProxySettings().nodeConnectAttempts = 3;
    }
    // Points the node at loopback. The port is narrowed to uint16_t, as CNodeInfo stores it.
    static void Aim(CNodeInfo* node, int type, int port) {
        node->type = type;
        node->host = "127.0.0.1";
        node->port = static_cast<uint16_t>(port);
    }
};

// ---- HTTP nodes ------------------------------------------------------------------------

TEST_F(S45Client, HttpConnectLineAndCredentials) {
    // The first case has no credentials, so no Proxy-Authorization line is expected. In the
    // second, the password contains a colon and is kept whole. The encoded text is
    // "alice:s3cret:x", whose length is 5 + 1 + 8 = 14.
    struct Case {
        const char* user;
        const char* password;
        std::string authorization;
    } cases[] = {
        {"", "", ""},
        {"alice", "s3cret:x", "Proxy-Authorization: Basic " + Base64Encode("alice:s3cret:x", 14) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        ScriptedNode node([](int fd, ScriptedNode& n) {
            // The node takes the whole CONNECT header up to its blank line before answering.
            n.ReadUntil(fd, "\r\n\r\n");
            // Header and the first payload bytes in one segment.
            ScriptedNode::Write(fd, "HTTP/1.0 200 Connection established\r\nVia: test\r\n\r\nEARLY");
            // After the answer, the node echoes everything the client sends.
            ScriptedNode::Echo(fd);
        });
        CNodeInfo info;
        Aim(&info, NodeTypeHttp, node.port());
        info.user = c.user;
        info.password = c.password;
        // An address-type-3 request. For an HTTP node the name is passed on unresolved, as the
        // expected CONNECT line below shows.
        Session s(&info, kGreeting + ConnectName("web.test", 443));
        EXPECT_EQ(proxytest::ReadBytes(s.local(), 2), Bytes({5, 0}));
        std::string reply = proxytest::ReadBytes(s.local(), 10);
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(reply.substr(0, 8), Bytes({5, 0, 0, 1, 127, 0, 0, 1}));
        // "EARLY" arrived in the same segment as the end of the header. It must reach the local
        // client first, so bytes past the blank line may not be dropped.
        EXPECT_EQ(proxytest::ReadBytes(s.local(), 5), "EARLY");
        ASSERT_TRUE(proxytest::SendText(s.local(), "ping"));
        EXPECT_EQ(proxytest::ReadBytes(s.local(), 4), "ping");
        EXPECT_EQ(s.Finish(), 1);
        // Everything the node received before the relayed "ping" must be exactly this header. That
        // includes the fixed User-Agent, the Keep-Alive line, the optional authorization line and
        // the closing blank line.
        EXPECT_EQ(
            node.received().substr(0, node.received().find("ping")),
            "CONNECT web.test:443 HTTP/1.1\r\nHost: web.test:443\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; "
            "WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/43.0.2357.130 Safari/537.36\r\n"
            "Proxy-Connection: Keep-Alive\r\n" +
                c.authorization + "\r\n");
    }
}

TEST_F(S45Client, HttpAnswers) {
    // The node writes answer in pieces of `piece` bytes. A status line with a code other than 200
    // (407, 502) gives the authentication text. A line with no code, or a 200 whose header never
    // ends or runs past about 9 KB, gives the generic text. A node that sends no complete line
    // gives "Failed to send connection".
    struct Case {
        const char* name;
        std::string answer;
        size_t piece;
        bool ok;
        const char* text;
    } cases[] = {
        {"200 in single bytes", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 1, true, ""},
        {"200 with no reason", "HTTP/1.1 200\r\n\r\n", 0, true, ""},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 0, false,
         "Authentication error: wrong username or password."},
        {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", 3, false,
         "Authentication error: wrong username or password."},
        {"one word", "garbage\r\n\r\n", 0, false, "Connection through the proxy server was failed."},
        {"closed at once", "", 0, false, "Failed to send connection"},
        {"no line end", "HTTP/1.1 200 OK", 0, false, "Failed to send connection"},
        {"200 then the header never ends", "HTTP/1.1 200 OK\r\nA: b\r\n", 0, false,
         "Connection through the proxy server was failed."},
        {"header over 8 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", 0, false,
         "Connection through the proxy server was failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNode node([&](int fd, ScriptedNode& n) {
            n.ReadUntil(fd, "\r\n\r\n");
            ScriptedNode::Write(fd, c.answer, c.piece);
            // Only a granting case echoes. In the others the script ends after its answer.
            if (c.ok) ScriptedNode::Echo(fd);
        });
        CNodeInfo info;
        Aim(&info, NodeTypeHttp, node.port());
        Session s(&info, kGreeting + ConnectV4(10, 1, 2, 3, 80));
        ExpectOutcome(s, c.ok);
        EXPECT_EQ(s.text(), c.text);
    }
}

// ---- SOCKS 4 nodes --------------------------------------------------------------------

TEST_F(S45Client, Socks4Node) {
    // The reply is the node's 8-byte SOCKS 4 answer. Byte 1 is 90 to grant or 91 to reject. The
    // granted case with a user id fills the remaining six bytes, and the test does not check them.
    // A 3-byte answer is too short and fails.
    struct Case {
        const char* name;
        const char* user;
        std::string reply;
        size_t piece;
        bool ok;
    } cases[] = {
        {"granted", "", Bytes({0, 90, 0, 0, 0, 0, 0, 0}), 0, true},
        {"granted in pieces, with a user id", "bob", Bytes({0, 90, 1, 2, 3, 4, 5, 6}), 3, true},
        {"rejected", "", Bytes({0, 91, 0, 0, 0, 0, 0, 0}), 0, false},
        {"short answer", "", Bytes({0, 90, 0}), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNode node([&](int fd, ScriptedNode& n) {
            // The node reads the fixed 8-byte SOCKS 4 header, then the user id up to its NUL.
            n.Read(fd, 8);
            n.ReadUntil(fd, std::string(1, '\0'));
            ScriptedNode::Write(fd, c.reply, c.piece);
            if (c.ok) ScriptedNode::Echo(fd);
        });
        CNodeInfo info;
        Aim(&info, NodeTypeSocks4, node.port());
        info.user = c.user;
        // A name is resolved here: SOCKS 4 carries addresses only.
        Session s(&info, kGreeting + ConnectName("localhost", 8080));
        // Every failure here, rejected or short, yields the same generic text, checked on the next
        // line.
        ExpectOutcome(s, c.ok);
        EXPECT_EQ(s.text(), c.ok ? "" : "Connection through the proxy server was failed.");
        std::string sent = node.received();
        EXPECT_EQ(sent.substr(0, 8), Bytes({4, 1, 0x1f, 0x90, 127, 0, 0, 1}));
        // The user id comes from info.user and is followed by one NUL. An empty user gives a lone
        // NUL, and "bob" gives four bytes.
        EXPECT_EQ(sent.substr(8, strlen(c.user) + 1), std::string(c.user) + std::string(1, '\0'));
    }
}

// ---- SOCKS 5 nodes --------------------------------------------------------------------

struct Socks5Script {
    // The method the node chooses: {5, 0} needs nothing, while {5, 2} makes the script read a
    // username and password.
    std::string choice = Bytes({5, 0});
    // The node's answer to the credentials. {1, 0} accepts, and anything else ends the script.
    std::string authStatus = Bytes({1, 0});
    // A granting CONNECT reply with address type 1 and a zero address and port.
    std::string reply = Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    // The size of the pieces each of the node's writes is sent in. It applies to the method
    // choice, the status and the reply alike.
    size_t piece = 0;
    bool echo = true;  // after a granting reply
};

// Reads the greeting, the credentials when it asked for them and the
// request, answers as told and echoes when the reply granted the request.
ScriptedNode::Script Socks5Node(const Socks5Script& script) {
    return [script](int fd, ScriptedNode& n) {
        // Every greeting in these tests is 3 bytes: {5, 1, 0}, or {5, 1, 2} when credentials are
        // set. A shorter read means the client closed, and the script stops.
        std::string hello = n.Read(fd, 3);
        if (hello.size() < 3) return;
        ScriptedNode::Write(fd, script.choice, script.piece);
        // Only after choosing method 2 does the node read the credentials: the version and
        // username length, the username, the password length, then the password.
        if (script.choice == Bytes({5, 2})) {
            std::string head = n.Read(fd, 2);
            if (head.size() < 2) return;
            n.Read(fd, static_cast<unsigned char>(head[1]));
            std::string plen = n.Read(fd, 1);
            if (plen.empty()) return;
            n.Read(fd, static_cast<unsigned char>(plen[0]));
            ScriptedNode::Write(fd, script.authStatus, script.piece);
            if (script.authStatus != Bytes({1, 0})) return;
        }
        // The request head is version, command, reserved byte and address type. Type 1 is followed
        // by 4 address bytes and 2 port bytes. Type 3 is followed by a length byte, the name and 2
        // port bytes.
        std::string head = n.Read(fd, 4);
        if (head.size() < 4) return;
        if (head[3] == 1) n.Read(fd, 6);
        if (head[3] == 3) n.Read(fd, static_cast<unsigned char>(n.Read(fd, 1)[0]) + 2u);
        ScriptedNode::Write(fd, script.reply, script.piece);
        if (script.echo) ScriptedNode::Echo(fd);
    };
}

// Each reply is tried both as one write and in single bytes. A grant with a name as the bound
// address is accepted. A grant with an IPv6 bound address still fails with its own text. Codes 1
// to 8 each have their own text, while code 9, a wrong version or a reply cut to 6 bytes get the
// generic one.
TEST_F(S45Client, Socks5NodeReplies) {
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        std::string text;
    } cases[] = {
        {"granted, ipv4 bound address", Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}), true, ""},
        {"granted, name as bound address", Bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80}), true, ""},
        {"granted, ipv6 bound address", Bytes({5, 0, 0, 4}) + std::string(18, '\0'), false,
         "Connection through the proxy server was failed. IPV6 NOT SUPPORTED."},
        {"rep 1", Bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), false, "General SOCKS server failure"},
        {"rep 2", Bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}), false, "Connection not allowed by ruleset"},
        {"rep 3", Bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}), false, "Network unreachable"},
        {"rep 4", Bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}), false, "Host unreachable"},
        {"rep 5", Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), false, "Connection refused"},
        {"rep 6", Bytes({5, 6, 0, 1, 0, 0, 0, 0, 0, 0}), false, "TTL expired"},
        {"rep 7", Bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}), false, "Command not supported"},
        {"rep 8", Bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), false, "Address type not supported"},
        {"rep 9", Bytes({5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), false,
         "Connection through the proxy server was failed."},
        {"wrong version", Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), false,
         "Connection through the proxy server was failed."},
        {"cut short", Bytes({5, 0, 0, 1, 1, 2}), false, "Connection through the proxy server was failed."},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            Socks5Script script;
            script.reply = c.reply;
            script.piece = piece;
            // Only granting replies are followed by an echo. After a refusal the script ends.
            script.echo = c.ok;
            ScriptedNode node(Socks5Node(script));
            CNodeInfo info;
            Aim(&info, NodeTypeSocks5, node.port());
            Session s(&info, kGreeting + ConnectName("web.test", 80));
            ExpectOutcome(s, c.ok);
            EXPECT_EQ(s.text(), c.text);
            // The name travels unchanged, as ATYP 3.
            const std::string request = kGreeting + Bytes({5, 1, 0, 3, 8}) + "web.test" + Bytes({0, 80});
            // The node must see the greeting, then the request with length 8, "web.test" and port
            // 0, 80.
            EXPECT_EQ(node.received().substr(0, request.size()), request);
        }
    }
}

TEST_F(S45Client, Socks5NodeCredentials) {
    // One text covers every credential failure: a refused status, method 0xff, or a name or
    // password too long.
    const std::string auth =
        "Authentication was failed, please confirm you username and password is correct.";
    struct Case {
        const char* name;
        std::string user, password;
        std::string choice, status;
        bool ok;
        std::string sent;  // what the node receives before the request
        std::string text;
    } cases[] = {
        {"user and password", "user", "pw", Bytes({5, 2}), Bytes({1, 0}), true,
         Bytes({5, 1, 2, 1, 4}) + "user" + Bytes({2}) + "pw", ""},
        {"empty password", "user", "", Bytes({5, 2}), Bytes({1, 0}), true,
         Bytes({5, 1, 2, 1, 4}) + "user" + Bytes({0}), ""},
        {"node needs none", "user", "pw", Bytes({5, 0}), "", true, Bytes({5, 1, 2}), ""},
        {"refused", "user", "pw", Bytes({5, 2}), Bytes({1, 1}), false,
         Bytes({5, 1, 2, 1, 4}) + "user" + Bytes({2}) + "pw", auth},
        {"no acceptable method", "user", "pw", Bytes({5, 0xff}), "", false, Bytes({5, 1, 2}), auth},
        {"user over 255 bytes", std::string(256, 'u'), "pw", Bytes({5, 2}), Bytes({1, 0}), false, "", auth},
        {"password over 255 bytes", "user", std::string(300, 'p'), Bytes({5, 2}), Bytes({1, 0}), false, "",
         auth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Socks5Script script;
        script.choice = c.choice;
        script.authStatus = c.status;
        ScriptedNode node(Socks5Node(script));
        CNodeInfo info;
        Aim(&info, NodeTypeSocks5, node.port());
        info.user = c.user;
        info.password = c.password;
        Session s(&info, kGreeting + ConnectV4(10, 9, 8, 7, 22));
        ExpectOutcome(s, c.ok);
        EXPECT_EQ(s.text(), c.text);
        std::string received = node.received();
        EXPECT_EQ(received.substr(0, c.sent.size()), c.sent);
        if (c.ok) {
            // After the credentials, a granted case must carry the unchanged address-type-1
            // request.
            EXPECT_EQ(received.substr(c.sent.size()), Bytes({5, 1, 0, 1, 10, 9, 8, 7, 0, 22}));
        }
        // The over-long cases send nothing, not even the greeting.
        if (c.sent.empty()) {
            EXPECT_EQ(received, "");
        }
    }
}

// An unreachable node is tried four times, each try counted, before the
// local client is told.
TEST_F(S45Client, UnreachableNodeIsTriedFourTimes) {
    CNodeInfo info;
    // The node is aimed at a free loopback port, so every connect fails.
    Aim(&info, NodeTypeSocks5, testsupport::FreeLoopbackPort());
    Session s(&info, kGreeting + ConnectV4(10, 0, 0, 1, 80));
    // The method answer is read but not checked here.
    proxytest::ReadBytes(s.local(), 2);
    // A failed connect reaches the local client as reply code 1, with a zero address and port.
    EXPECT_EQ(proxytest::ReadBytes(s.local(), 10), Bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.Finish(), 0);
    // One try plus the three set in SetUp, each counted both as an attempt and as a failure.
    // Latency stays 0 because no connect succeeded.
    EXPECT_EQ(info.connectAttempts.load(), 4);
    EXPECT_EQ(info.failedAttempts.load(), 4);
    EXPECT_EQ(info.latency.load(), 0u);
}

TEST_F(S45Client, RelayCountsBytesAndStoresLatency) {
    Socks5Script script;
    ScriptedNode node(Socks5Node(script));
    CNodeInfo info;
    Aim(&info, NodeTypeSocks5, node.port());
    Session s(&info, kGreeting + ConnectV4(10, 0, 0, 1, 80));
    // 12 bytes are the 2-byte method answer plus the 10-byte CONNECT reply.
    ASSERT_EQ(proxytest::ReadBytes(s.local(), 12).size(), 12u);
    std::string data(300000, 'd');
    std::string back;
    // The reader starts before the send. The echo is then drained while 300000 bytes go out, so
    // neither direction's buffers fill up and block the sending.
    std::thread reader([&] { back = proxytest::ReadBytes(s.local(), data.size(), 20000); });
    ASSERT_TRUE(proxytest::SendText(s.local(), data));
    reader.join();
    EXPECT_EQ(back.size(), data.size());
    EXPECT_EQ(s.Finish(), 1);
    // Both counters hold exactly the relayed payload. The handshake bytes are not counted.
    EXPECT_EQ(info.bytesSent.load(), 300000.0);
    EXPECT_EQ(info.bytesReceived.load(), 300000.0);
    // After a successful connect, latency is at least 1, with one attempt and no failures.
    EXPECT_GE(info.latency.load(), 1u);
    EXPECT_EQ(info.connectAttempts.load(), 1);
    EXPECT_EQ(info.failedAttempts.load(), 0);
}

// A side that ends its sending half does not end the other direction: the
// rest of the answer still arrives.
TEST_F(S45Client, HalfCloseKeepsTheOtherDirection) {
    Socks5Script script;
    script.reply = Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    // The node reads the greeting and the 10-byte request, then grants. ReadAll keeps reading
    // until the local side's FIN has been passed on. Only then does the node answer, with 200018
    // bytes.
    ScriptedNode node([&](int fd, ScriptedNode& n) {
        n.Read(fd, 3);
        ScriptedNode::Write(fd, Bytes({5, 0}));
        n.Read(fd, 10);
        ScriptedNode::Write(fd, script.reply);
        std::string request = n.ReadAll(fd);  // until the client's FIN
        // The pause makes the answer arrive well after the FIN. The client must still relay the
        // node-to-local direction after that half has closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ScriptedNode::Write(fd, "answer to " + request + std::string(200000, '.'));
    });
    CNodeInfo info;
    Aim(&info, NodeTypeSocks5, node.port());
    Session s(&info, kGreeting + ConnectV4(10, 0, 0, 1, 80));
    ASSERT_EQ(proxytest::ReadBytes(s.local(), 12).size(), 12u);
    ASSERT_TRUE(proxytest::SendText(s.local(), "question"));
    shutdown(s.local(), SHUT_WR);
    bool closed = false;
    // ReadToEnd must see the whole answer followed by the close, which the client passes on once
    // the node ends too.
    std::string answer = proxytest::ReadToEnd(s.local(), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "answer to question" + std::string(200000, '.'));
    EXPECT_EQ(s.Finish(), 1);
}

// With several large downloads at once the relays wait for bigger batches
// from the node; the small answers that follow on the open connections must
// still come at once, and a burst's tail must not wait for the node's close.
TEST_F(S45Client, SmallAnswersAfterBurstsArriveWhileTheNodeStaysOpen) {
    // 3 << 20 is 3 MiB per download, followed by a 4-byte "tail".
    const std::string burst(3 << 20, 'b');
    // The same script serves each of the three connections: a grant, the burst, then up to five
    // ping/pong rounds.
    ScriptedNode node([&](int fd, ScriptedNode& n) {
        n.Read(fd, 3);
        ScriptedNode::Write(fd, Bytes({5, 0}));
        n.Read(fd, 10);
        ScriptedNode::Write(fd, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
        ScriptedNode::Write(fd, burst + "tail");
        for (int round = 0; round < 5; ++round) {
            // A read other than "ping" ends the script early.
            if (n.Read(fd, 4) != "ping") return;
            ScriptedNode::Write(fd, "pong");
        }
        // ReadAll holds the connection open until the client's FIN. So the tail and the pongs must
        // be delivered while the node is still open, not flushed by its close.
        n.ReadAll(fd);
    });
    CNodeInfo info;
    Aim(&info, NodeTypeSocks5, node.port());
    constexpr int kDownloads = 3;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < kDownloads; ++i) {
        sessions.push_back(std::make_unique<Session>(&info, kGreeting + ConnectV4(10, 0, 0, 1, 80)));
    }
    std::vector<std::string> got(kDownloads);
    std::vector<std::thread> readers;
    for (int i = 0; i < kDownloads; ++i) {
        // One reader per session, so the three downloads run at once. Each reads the 12 handshake
        // bytes, then the burst and its tail.
        readers.emplace_back([&, i] {
            int s = sessions[static_cast<size_t>(i)]->local();
            if (proxytest::ReadBytes(s, 12).size() == 12u)
                got[static_cast<size_t>(i)] = proxytest::ReadBytes(s, burst.size() + 4, 20000);
        });
    }
    for (auto& t : readers) t.join();
    for (int i = 0; i < kDownloads; ++i) {
        Session& s = *sessions[static_cast<size_t>(i)];
        // Comparing with == keeps a failure message from printing two 3 MiB strings.
        EXPECT_TRUE(got[static_cast<size_t>(i)] == burst + "tail") << "download " << i;
        for (int round = 0; round < 5; ++round) {
            ASSERT_TRUE(proxytest::SendText(s.local(), "ping"));
            // Each pong must arrive within the short limit of 2000 rather than the download's
            // 20000.
            EXPECT_EQ(proxytest::ReadBytes(s.local(), 4, 2000), "pong")
                << "download " << i << ", round " << round;
        }
        EXPECT_EQ(s.Finish(), 1);
    }
}

}  // namespace
