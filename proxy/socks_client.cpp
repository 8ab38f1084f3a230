/*
 * Serves one local SOCKS4, SOCKS4a or SOCKS5 client on localSocket_ and carries its traffic. Run
 * reads the first byte to pick the protocol and runs the SOCKS5 method choice and
 * username/password check. It then reads the request into destHost_, destPort_, command_ and
 * addressType_, and either connects through the attached node, serves BIND on this machine, opens
 * a loopback UDP socket, or marks a loopback udpgw target. Relay picks the UDP, udpgw or TCP
 * relay; the TCP relay copies both ways with poll, half-closes each direction as its sender
 * finishes, and counts bytes for the node. All relays share a count of running downloads that
 * decides when the node socket's receive low-water mark is raised.
 */
#include "proxy/socks_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/translate.h"
#include "nodes/node_mgr.h"
#include "proxy/local_proxy_settings.h"
#include "proxy/proxy_log.h"
#include "proxy/service_stop.h"

namespace {

// Timeouts for the handshake's reads and writes: ReadRemoteByte uses kRemoteByteTimeout,
// ReadRemote uses kRemoteTimeout, and all other reads and writes use kLocalTimeout.
constexpr int kLocalTimeout = 5;
constexpr int kRemoteByteTimeout = 10;
constexpr int kRemoteTimeout = 5;
// How long BIND waits for its one incoming connection, in seconds.
constexpr int kBindWaitSeconds = 120;
// The SOCKS5 username/password exchange sends each field with a one-byte length, so 255 bytes is
// the most a client can send; SOCKS4 user ids and names are read up to kMaxSocks4Field bytes
// before their NUL.
constexpr size_t kMaxCredential = 255;
constexpr size_t kMaxSocks4Field = 254;

std::string CappedCopy(const char* text) {
    // A null pointer gives an empty string, and longer text is cut at kMaxCredential bytes; an
    // empty user together with an empty password turns authentication off.
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, kMaxCredential));
}

}  // namespace

bool IsValidDestinationName(const std::string& name) {
    // Accepts 1 to 255 bytes with no control character, space or DEL; bytes from 0x80 up pass.
    if (name.empty() || name.size() > 255) return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

CSocksClient::CSocksClient(int localSocket, const char* user, const char* password)
    : localSocket_(localSocket), user_(CappedCopy(user)), password_(CappedCopy(password)) {}

CSocksClient::~CSocksClient() {
    // All three sockets are closed here, including a remote socket taken over from BIND and the
    // UDP socket.
    CloseSocket(localSocket_);
    CloseSocket(remoteSocket_);
    CloseSocket(udpSocket_);
}

void CSocksClient::AttachNode(CNodeInfo* node) {
    node_ = node;
    // The copied fields serve the log lines; node counters are updated only while node_ is set.
    if (node) nodeFields_ = CNodeMgr::GetInstance()->CopyNodeFields(*node);
}

void CSocksClient::SetTestTargets(const std::wstring& testHost, const std::wstring& testDnsServer) {
    testHost_ = testHost;
    testDnsServer_ = testDnsServer;
}

void CSocksClient::SetUpstreamText(const char* message) {
    upstreamText_ = Translate(message);
}

void CSocksClient::CountReceived(int bytes) {
    // The connection's own totals grow even without a node; non-positive counts change nothing.
    if (bytes > 0) bytesDown_ += static_cast<uint64_t>(bytes);
    if (node_ == nullptr || bytes <= 0) return;
    // The node gets each count twice, once for the direction and once in its combined total.
    node_->AddReceivedBytes(static_cast<uint32_t>(bytes));
    node_->AddBytes(static_cast<uint32_t>(bytes));
}

void CSocksClient::CountSent(int bytes) {
    if (bytes > 0) bytesUp_ += static_cast<uint64_t>(bytes);
    if (node_ == nullptr || bytes <= 0) return;
    node_->AddSentBytes(static_cast<uint32_t>(bytes));
    node_->AddBytes(static_cast<uint32_t>(bytes));
}

// ---- reads and writes of the handshakes ---------------------------------------------

bool CSocksClient::ReadLocalByte(int* value) {
    // True only when exactly one byte came within the timeout.
    return ReadByte(localSocket_, value, kLocalTimeout) == 1;
}

bool CSocksClient::ReadRemoteByte(int* value) {
    return ReadByte(remoteSocket_, value, kRemoteByteTimeout) == 1;
}

int CSocksClient::ReadLocal(void* buf, int len) {
    // Callers treat any result other than `len` as a failed read.
    return TimedRecvExact(localSocket_, buf, len, kLocalTimeout, &lastRecvClosed_);
}

int CSocksClient::ReadRemote(void* buf, int len) {
    return TimedRecvExact(remoteSocket_, buf, len, kRemoteTimeout, &lastRecvClosed_);
}

int CSocksClient::WriteLocal(const void* data, int len) {
    return SendAll(localSocket_, data, len, kLocalTimeout);
}

int CSocksClient::WriteRemote(const void* data, int len) {
    return SendAll(remoteSocket_, data, len, kLocalTimeout);
}

// ---- replies ------------------------------------------------------------------------

bool CSocksClient::SendSocks4Reply(int code, uint32_t address, uint16_t port) {
    // SOCKS4 reply: a zero version byte, the code, the port high byte first, and the address
    // copied as given, so `address` must already be in network order.
    unsigned char reply[8] = {0x00, static_cast<unsigned char>(code), static_cast<unsigned char>(port >> 8),
                              static_cast<unsigned char>(port & 0xff)};
    std::memcpy(reply + 4, &address, 4);
    return WriteLocal(reply, 8) == 8;
}

bool CSocksClient::SendSocks5Reply(int rep, uint32_t address, uint16_t port) {
    // SOCKS5 reply with reserved byte 0 and IPv4 address type 0x01; the address is copied in
    // network order and the port written high byte first, so port 1080 becomes bytes 0x04 0x38.
    unsigned char reply[10] = {0x05, static_cast<unsigned char>(rep), 0x00, 0x01};
    std::memcpy(reply + 4, &address, 4);
    reply[8] = static_cast<unsigned char>(port >> 8);
    reply[9] = static_cast<unsigned char>(port & 0xff);
    return WriteLocal(reply, 10) == 10;
}

bool CSocksClient::ReplyResult(bool success, uint32_t address, uint16_t port) {
    // A failed reply never reveals an address or port; the codes are 90 or 92 for SOCKS4, and 0x00
    // or 0x01 for SOCKS5.
    if (!success) {
        address = 0;
        port = 0;
    }
    if (socksVersion_ == 4) return SendSocks4Reply(success ? 90 : 92, address, port);
    return SendSocks5Reply(success ? 0x00 : 0x01, address, port);
}

void CSocksClient::LocalSocketName(uint32_t* address, uint16_t* port) const {
    sockaddr_in own{};
    socklen_t len = sizeof own;
    *address = 0;
    *port = 0;
    // Leaves zeros when getsockname fails or the socket is not IPv4; the address stays in network
    // order, and the port is turned to host order.
    if (getsockname(localSocket_, reinterpret_cast<sockaddr*>(&own), &len) == 0 &&
        own.sin_family == AF_INET) {
        *address = own.sin_addr.s_addr;
        *port = ntohs(own.sin_port);
    }
}

// ---- the server side ------------------------------------------------------------------

int CSocksClient::Run() {
    SetNoDelay(localSocket_);
    int version = 0;
    int result = 0;
    // A failed first read reaches OnOtherProtocol as 0.
    if (!ReadLocalByte(&version)) version = -1;
    if (version == 5) {
        // The request is read only when the method choice and, if credentials are set, the login
        // both succeed.
        result = Socks5Methods() && Socks5UserPass() ? Socks5Request() : 0;
    } else if (version == 4) {
        result = Socks4Request();
    } else {
        // OnOtherProtocol's result: 0 ends with failure, 1 ends with success and no relay, and any
        // other value goes on to Relay.
        int other = OnOtherProtocol(version < 0 ? 0 : version);
        if (other == 0) return 0;
        if (other == 1) return 1;
        result = other;
    }
    return result ? Relay() : 0;
}

int CSocksClient::OnOtherProtocol(int) {
    // The base class serves no other protocol.
    return 0;
}

bool CSocksClient::Socks5Methods() {
    // Does nothing unless socksVersion_ is already 5.
    if (socksVersion_ != 5) return true;
    static const unsigned char kNoMethod[2] = {0x05, 0xff};
    int count = 0;
    if (!ReadLocalByte(&count)) return false;
    // No methods offered: the 0xff reply refuses the client.
    if (count == 0) {
        WriteLocal(kNoMethod, 2);
        return false;
    }
    unsigned char methods[255];
    // count is at most 255, which methods holds.
    if (ReadLocal(methods, count) != count) return false;
    bool offersNone = std::memchr(methods, 0x00, static_cast<size_t>(count)) != nullptr;
    bool offersUserPass = std::memchr(methods, 0x02, static_cast<size_t>(count)) != nullptr;
    bool wantCredentials = !user_.empty() || !password_.empty();
    // With credentials configured the client must offer 0x02 (username/password), without them
    // 0x00 (none); a client offering only 0x00 to a server with a user set is refused with 0xff.
    if ((!offersNone && !offersUserPass) || (wantCredentials && !offersUserPass) ||
        (!wantCredentials && !offersNone)) {
        WriteLocal(kNoMethod, 2);
        return false;
    }
    unsigned char choice[2] = {0x05, static_cast<unsigned char>(wantCredentials ? 0x02 : 0x00)};
    return WriteLocal(choice, 2) == 2;
}

bool CSocksClient::Socks5UserPass() {
    // With no credentials configured, no subnegotiation follows the method choice.
    if (user_.empty() && password_.empty()) return true;
    int version = 0;
    // Subnegotiation: version 1, then user and password, each as a length byte and that many
    // bytes; a zero length is refused.
    if (!ReadLocalByte(&version) || version != 0x01) return false;
    int ulen = 0;
    if (!ReadLocalByte(&ulen) || ulen == 0) return false;
    std::string user(static_cast<size_t>(ulen), '\0');
    if (ReadLocal(user.data(), ulen) != ulen) return false;
    int plen = 0;
    if (!ReadLocalByte(&plen) || plen == 0) return false;
    std::string password(static_cast<size_t>(plen), '\0');
    if (ReadLocal(password.data(), plen) != plen) return false;
    bool ok = CheckCredentials(user, password);
    unsigned char status[2] = {0x01, static_cast<unsigned char>(ok ? 0x00 : 0x01)};
    // The status goes out even on a mismatch, and false then ends the connection.
    return WriteLocal(status, 2) == 2 && ok;
}

bool CSocksClient::CheckCredentials(const std::string& user, const std::string& password) {
    if (user_.empty() && password_.empty()) return true;
    // When only one of user_ and password_ is set, no pair matches.
    return !user_.empty() && user_ == user && !password_.empty() && password_ == password;
}

bool CSocksClient::ReadSocks5Address(int atyp, bool isConnect) {
    unsigned char port[2];
    // IPv4: four address bytes kept in network order for FormatIPv4, then the port, high byte
    // first.
    if (atyp == 1) {
        unsigned char field[6];
        if (ReadLocal(field, 6) != 6) return false;
        uint32_t address;
        std::memcpy(&address, field, 4);
        destPort_ = static_cast<uint16_t>(field[4] << 8 | field[5]);
        if (isConnect && (address == 0 || destPort_ == 0)) return false;
        char text[16];
        FormatIPv4(address, text);
        destHost_ = text;
        return true;
    }
    // Any other atyp is read as a domain name, a length byte and then the name; Socks5Request lets
    // only 1 and 3 reach here.
    int length = 0;
    if (!ReadLocalByte(&length) || length == 0) return false;
    std::string name(static_cast<size_t>(length), '\0');
    if (ReadLocal(name.data(), length) != length) return false;
    if (ReadLocal(port, 2) != 2) return false;
    destPort_ = static_cast<uint16_t>(port[0] << 8 | port[1]);
    // Port 0 cannot be reached, by name no more than by address.
    if (isConnect && destPort_ == 0) return false;
    destHost_ = name;
    return true;
}

int CSocksClient::Socks5Request() {
    int version = 0;
    // A 4 is accepted here too, and socksVersion_ then makes ReplyResult answer in SOCKS4 form.
    if (!ReadLocalByte(&version) || (version != 5 && version != 4)) return 0;
    socksVersion_ = version;
    int cmd = 0, rsv = 0, atyp = 0;
    if (!ReadLocalByte(&cmd)) {
        // Failed reads are answered with SOCKS5 codes 0x07 (command not supported), 0x01 (general
        // failure) and 0x08 (address type not supported).
        SendSocks5Reply(0x07, 0, 0);
        return 0;
    }
    if (!ReadLocalByte(&rsv)) {
        SendSocks5Reply(0x01, 0, 0);
        return 0;
    }
    if (!ReadLocalByte(&atyp)) {
        SendSocks5Reply(0x08, 0, 0);
        return 0;
    }
    // Commands other than CONNECT (1), BIND (2) and UDP ASSOCIATE (3) end without a reply.
    if (cmd < 1 || cmd > 3) return 0;
    // IPv6 (4) and unknown address types are answered with 0x08.
    if (atyp != 1 && atyp != 3) {
        SendSocks5Reply(0x08, 0, 0);
        return 0;
    }
    // The zero address and port checks apply to CONNECT only.
    if (!ReadSocks5Address(atyp, cmd == 1)) return 0;
    command_ = cmd;
    addressType_ = atyp;
    if (cmd == 3) {
        // The client's declared address plays no part.
        destHost_.clear();
        destPort_ = 0;
    } else if (atyp == 3 && !IsValidDestinationName(destHost_)) {
        // A name that would cut or extend a request line on the way.
        ReplyResult(false, 0, 0);
        return 0;
    }
    if (cmd == 1) return OnConnect();
    if (cmd == 2) return Socks5Bind() ? 1 : 0;
    return OnUdpAssociate() ? 1 : 0;
}

// Reads bytes up to a NUL; 1 when the NUL came within `maxLen` bytes.
int CSocksClient::ReadNulTerminated(std::string* out, size_t maxLen) {
    out->clear();
    for (;;) {
        int c = 0;
        if (!ReadLocalByte(&c)) return 0;
        if (c == 0) return 1;
        // Example: with maxLen 254, a 255th byte that is not NUL fails the read.
        if (out->size() >= maxLen) return 0;
        out->push_back(static_cast<char>(c));
    }
}

int CSocksClient::Socks4Request() {
    // Run already read the version byte; the request continues with command, port, address and
    // user id.
    socksVersion_ = 4;
    int cd = 0;
    if (!ReadLocalByte(&cd)) {
        SendSocks4Reply(91, 0, 0);
        return 0;
    }
    // SOCKS4 has only CONNECT (1) and BIND (2); other commands end without a reply.
    if (cd != 1 && cd != 2) return 0;
    unsigned char field[6];
    if (ReadLocal(field, 6) != 6) return 0;
    uint16_t port = static_cast<uint16_t>(field[0] << 8 | field[1]);
    uint32_t address;
    std::memcpy(&address, field + 2, 4);
    uint32_t hostOrder = ntohl(address);
    if (address == 0 || port == 0) return 0;
    bool socks4a = (hostOrder & 0xffffff00u) == 0;
    std::string userId;
    // The user id is read to reach what follows but is not checked.
    if (!ReadNulTerminated(&userId, kMaxSocks4Field)) {
        SendSocks4Reply(91, 0, 0);
        return 0;
    }
    destPort_ = port;
    if (socks4a) {
        std::string name;
        if (!ReadNulTerminated(&name, kMaxSocks4Field) || !IsValidDestinationName(name)) {
            SendSocks4Reply(91, 0, 0);
            return 0;
        }
        addressType_ = 3;
        destHost_ = name;
    } else {
        char text[16];
        FormatIPv4(address, text);
        addressType_ = 1;
        destHost_ = text;
    }
    command_ = cd;
    if (cd == 1) return OnConnect();
    return Socks4Bind() ? 1 : 0;
}

int CSocksClient::OnConnect() {
    in_addr address{};
    if (inet_pton(AF_INET, destHost_.c_str(), &address) == 1 && address.s_addr == htonl(INADDR_LOOPBACK) &&
        destPort_ == GetLocalProxySettings().udpRelayPort.load()) {
        udpgwFlag_ = 1;
        return ReplyLocalBound() ? 1 : 0;
    }
    // A failure noted by an earlier step is cleared, so LogEarlyEnd reports this connect's own.
    ClearFailure();
    if (ConnectUpstreamAndReply()) return 1;
    std::string stage = "connect through the node";
    // The stage carries the text SetUpstreamText stored, when there is one.
    if (!upstreamText_.empty()) stage += ": " + upstreamText_;
    LogEarlyEnd(stage.c_str(), 0);
    return 0;
}

int CSocksClient::Relay() {
    // UDP ASSOCIATE goes first, then the loopback udpgw target, else the plain TCP relay.
    if (command_ == 3) return RelayUdpAssociate();
    if (udpgwFlag_) return RunUdpGwLoop();
    return RelayTcp();
}

bool CSocksClient::OnUdpAssociate() {
    sockaddr_in bound{};
    // The reply carries the loopback UDP socket's address for the client's datagrams; the socket
    // is kept in udpSocket_ and closed by the destructor.
    int s = OpenLoopbackUdp(&bound);
    if (s < 0) {
        SendSocks5Reply(0x01, 0, 0);
        return false;
    }
    SendSocks5Reply(0x00, bound.sin_addr.s_addr, ntohs(bound.sin_port));
    udpSocket_ = s;
    return OnUdpAssociated() != 0;
}

// ---- BIND, served on this machine ---------------------------------------------------

// Waits for the one connection BIND expects. The local client leaving (or
// sending anything) before it comes ends the wait, as does the service's stop.
bool CSocksClient::WaitForBindPeer(int listenSocket, sockaddr_in* peer, int* accepted) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBindWaitSeconds);
    // Three waits at once: the listener, the local client and the service's stop descriptor.
    pollfd fds[3] = {
        {listenSocket, POLLIN, 0}, {localSocket_, POLLIN, 0}, {ServiceStopFdForThread(), POLLIN, 0}};
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        // The time left is recomputed after each wake, so EINTR retries never stretch the wait
        // beyond kBindWaitSeconds.
        int n = poll(fds, 3, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        // A timeout, a poll error or any event on the local client or the stop descriptor ends the
        // wait, and so does a listener event without POLLIN.
        if (n <= 0 || fds[1].revents || fds[2].revents) return false;
        if (fds[0].revents & POLLIN) break;
        if (fds[0].revents) return false;
    }
    socklen_t len = sizeof *peer;
    *accepted = accept4(listenSocket, reinterpret_cast<sockaddr*>(peer), &len, SOCK_CLOEXEC);
    return *accepted >= 0;
}

bool CSocksClient::Socks5Bind() {
    return ServeBind(true);
}

bool CSocksClient::Socks4Bind() {
    return ServeBind(false);
}

bool CSocksClient::ServeBind(bool socks5) {
    auto reply = [&](bool ok, uint32_t address, uint16_t port) {
        // Failure codes are 0x01 for SOCKS5 and 91 for SOCKS4.
        return socks5 ? SendSocks5Reply(ok ? 0x00 : 0x01, address, port)
                      : SendSocks4Reply(ok ? 90 : 91, address, port);
    };
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    // The zeroed address and port 0 bind all interfaces at a port the system picks, which
    // getsockname then reads back for the first reply.
    bound.sin_family = AF_INET;
    socklen_t len = sizeof bound;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        CloseSocket(s);
        reply(false, 0, 0);
        return false;
    }
    // BIND sends two replies: this one with the listening address, and after the peer connects,
    // one with the peer's address.
    if (!reply(true, bound.sin_addr.s_addr, ntohs(bound.sin_port))) {
        CloseSocket(s);
        return false;
    }
    sockaddr_in peer{};
    int accepted = -1;
    bool ok = WaitForBindPeer(s, &peer, &accepted);
    // The listener is closed either way; only the one accepted connection is served.
    CloseSocket(s);
    if (!ok) return false;
    // The accepted connection takes the node connection's place, so Relay copies between it and
    // the local client.
    remoteSocket_ = accepted;
    SetNoDelay(remoteSocket_);
    return reply(true, peer.sin_addr.s_addr, ntohs(peer.sin_port));
}

// ---- the TCP relay --------------------------------------------------------------------

void CSocksClient::AbortOnClose(int s) {
    if (s < 0) return;
    // A linger of zero seconds makes a later close reset the connection instead of ending it in
    // order.
    linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void CSocksClient::NoteFailure(const char* stage, int error) {
    // Only the first failure is kept.
    if (failStage_ != nullptr) return;
    failStage_ = stage;
    failError_ = error;
}

void CSocksClient::LogEarlyEnd(const char* stage, int error) {
    // A noted failure takes precedence over the stage and error passed in.
    const char* where = failStage_ != nullptr ? failStage_ : stage;
    int code = failStage_ != nullptr ? failError_ : error;
    std::string line = "connection to " + DescribeEndpoint(destHost_, destPort_) + " through node " +
                       DescribeEndpoint(nodeFields_.host, nodeFields_.port) + " ended early at " + where;
    // Example: a noted ETIMEDOUT at "the relay" ends the line with "ended early at the relay
    // (timed out); 10 bytes up, 0 bytes down".
    if (code == ETIMEDOUT) {
        line += " (timed out)";
    } else if (code != 0) {
        line += std::string(" (") + std::strerror(code) + ")";
    }
    line += "; " + std::to_string(bytesUp_) + " bytes up, " + std::to_string(bytesDown_) + " bytes down";
    LogProxyEvent(line);
}

namespace {

// A download read at least this large means the node sends faster than the
// relay drains. While kBulkCompanions such downloads or more run at once,
// their node sockets wake their relays only once kBulkLowWater bytes wait (or
// the sender finishes), and a wait that sees nothing for kBulkWaitMs goes back
// to waking at the first byte: with several downloads a wake-up per arriving
// segment costs more than the relaying itself. A lone download keeps its
// wake-up per segment; its relay has a processor to itself, and holding its
// bytes back to the mark cost it a fifth of its rate through the program.
constexpr int kBulkRead = 16384;
constexpr int kBulkLowWater = 49152;
constexpr int kBulkCompanions = 2;
constexpr int kBulkWaitMs = 2;
// The poll wait outside bulk mode; each round rechecks IsRelayRunning, so a stop is seen within
// this time even without the stop descriptor.
constexpr int kRelayWaitMs = 200;

void SetLowWater(int s, int bytes) {
    // SO_RCVLOWAT sets how many bytes must wait before the socket reports readable.
    setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

// The relay buffer of the calling connection thread, kept for the next
// connection the thread serves; null when it cannot be had. A fresh zeroed
// block per connection made short connections page in and clear 64 to
// 128 KiB each, a tenth of the service's time at a few thousand a second.
unsigned char* RelayBufferOfThread(size_t size) {
    thread_local std::unique_ptr<unsigned char[]> buffer;
    thread_local size_t capacity = 0;
    if (capacity < size) {
        // The buffer only grows and is not cleared between connections; a failed allocation also
        // drops the old buffer and yields null.
        buffer.reset(new (std::nothrow) unsigned char[size]);
        capacity = buffer ? size : 0;
    }
    return buffer.get();
}

// The relays of the process whose node sends in large pieces now.
std::atomic<int> g_downloads{0};

// One relay's place in g_downloads, given back when the relay ends.
class DownloadMark {
public:
    // The mark is given back however the relay ends.
    ~DownloadMark() { Set(false); }
    void Set(bool on) {
        if (on == on_) return;
        // Relaxed order suffices: the count only steers a wake-up choice and orders no other data.
        g_downloads.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
        on_ = on;
    }
    bool on() const { return on_; }
    // Whether enough downloads run at once for the low-water mark.
    static bool Crowded() { return g_downloads.load(std::memory_order_relaxed) >= kBulkCompanions; }

private:
    bool on_ = false;
};

}  // namespace

int CSocksClient::RelayTcpStreams(int bufferSize, int readMax, int sendTimeout) {
    // The thread's buffer is reused across connections; null ends the relay at once with 0.
    unsigned char* buffer = RelayBufferOfThread(static_cast<size_t>(bufferSize));
    if (buffer == nullptr) return 0;
    if (readMax > bufferSize) readMax = bufferSize;
    bool localReading = true;
    bool remoteReading = true;
    bool failed = false;
    // The local client has finished while the pipeline still holds its bytes.
    bool remoteEndPending = false;
    // The node's socket wakes at kBulkLowWater bytes (see above).
    bool bulk = false;
    DownloadMark downloading;
    // Example: readMax 65536 gives a mark of 49152, which exceeds kBulkRead and is used; readMax
    // 16384 gives 16384, which does not, so the node socket stays at one byte.
    const int bulkLowWater = std::min(kBulkLowWater, readMax);
    // A buffer too small for the mark to save wake-ups keeps it at one byte.
    const bool lowWaterFits = bulkLowWater > kBulkRead;
    ClearFailure();
    int stopFd = ServiceStopFdForThread();
    while (IsRelayRunning() && (localReading || remoteReading) && !failed) {
        // A finished side gets fd -1, which poll skips, so only open directions wake the loop.
        pollfd fds[3] = {{localReading ? localSocket_ : -1, POLLIN | POLLPRI, 0},
                         {remoteReading ? remoteSocket_ : -1, POLLIN | POLLPRI, 0},
                         {stopFd, POLLIN, 0}};
        // In bulk mode the wait is kBulkWaitMs, so a quiet node soon drops the raised mark.
        int n = poll(fds, 3, bulk ? kBulkWaitMs : kRelayWaitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            NoteFailure("the relay's wait", errno);
            failed = true;
            break;
        }
        // The service's stop ends the relay with no failure noted.
        if (fds[2].revents) break;
        // A round with no wake from the node ends the download mark, and the low-water mark goes
        // back to one byte if it was raised.
        if (fds[1].revents == 0 && downloading.on()) {
            // The burst has ended or slowed: whatever is left is read at once.
            downloading.Set(false);
            if (bulk) SetLowWater(remoteSocket_, 1);
            bulk = false;
            // A plain timeout leaves nothing else to read.
            if (n == 0) continue;
        }
        for (int side = 0; side < 2 && !failed; ++side) {
            short ev = fds[side].revents;
            if (ev == 0) continue;
            // Urgent data or an invalid descriptor ends the relay; hang-up and error fall through
            // to the read, which reports them.
            if (ev & (POLLPRI | POLLNVAL)) {
                NoteFailure(side == 0 ? "an exceptional condition on the local socket"
                                      : "an exceptional condition on the node's socket");
                failed = true;
                break;
            }
            int from = side == 0 ? localSocket_ : remoteSocket_;
            int to = side == 0 ? remoteSocket_ : localSocket_;
            int sendBack = 0, cryptorFlag = 0;
            errno = 0;
            // A timed read takes what is there and never waits for the
            // low-water mark, as a plain blocking read of the node would.
            int got = RecvVia(from, buffer, readMax, kBulkWaitMs, &sendBack, &cryptorFlag);
            if (got < 0) {
                // A finished sender is not a failure; any other read error is.
                if (!LastRecvClosed()) {
                    NoteFailure(side == 0 ? "receive from the local client" : "receive from the node", errno);
                    failed = true;
                    break;
                }
                // The sender finished: pass its end on and keep the other way
                // open; not before bytes the pipeline holds have gone out.
                (side == 0 ? localReading : remoteReading) = false;
                // A shutdown now would cut off bytes the upload pipeline still holds, so
                // remoteEndPending delays it until they have gone out.
                if (side == 0 && UploadHeldBack()) {
                    remoteEndPending = true;
                } else {
                    shutdown(to, SHUT_WR);
                }
                continue;
            }
            // The read asked for held-back bytes to go to the node; a send with no data pushes
            // them.
            if (sendBack) {
                if (SendVia(remoteSocket_, nullptr, 0, kLocalTimeout) < 0) {
                    NoteFailure("send of held-back bytes to the node", errno ? errno : ETIMEDOUT);
                    failed = true;
                    break;
                }
                // Once nothing is held back, the local client's delayed end reaches the node.
                if (remoteEndPending && !UploadHeldBack()) {
                    shutdown(remoteSocket_, SHUT_WR);
                    remoteEndPending = false;
                }
            }
            if (got == 0) continue;
            if (side == 1) {
                CountReceived(got);
                // Only a read of kBulkRead bytes or more counts as a download; the mark is raised
                // only while lowWaterFits and enough relays download together, and SetLowWater
                // runs only when that changes.
                if (got >= kBulkRead) {
                    downloading.Set(true);
                    bool crowded = lowWaterFits && DownloadMark::Crowded();
                    if (crowded != bulk) SetLowWater(remoteSocket_, crowded ? bulkLowWater : 1);
                    bulk = crowded;
                }
            }
            errno = 0;
            // A failed send that leaves errno at 0 is noted as ETIMEDOUT.
            int sent = SendVia(to, buffer, got, sendTimeout);
            if (sent < 0) {
                NoteFailure(side == 0 ? "send to the node" : "send to the local client",
                            errno ? errno : ETIMEDOUT);
                failed = true;
                break;
            }
            // Downloads were counted on receipt; uploads are counted as they are sent.
            if (side == 0) CountSent(sent);
        }
    }
    if (failed) {
        // After a failure both sockets are reset on close; a normal end keeps their ordered close.
        LogEarlyEnd("the relay", 0);
        AbortOnClose(localSocket_);
        AbortOnClose(remoteSocket_);
    }
    // 1 even after a failure, which shows only in the log.
    return 1;
}
