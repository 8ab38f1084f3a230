/*
 * Relays the engine's udpgw stream between the local socket and per-connection UDP sessions. The
 * reader thread parses frames and finds or starts a session for each connection id, then queues
 * the frame on it. A started session either goes straight to the flow loops or first runs a set-up
 * job on the pool or an overflow thread. Flow threads serve each session through ServeFlow and
 * queue reply frames, listing their sessions for the writer. Woken through an eventfd, the writer
 * sends the collected frames in one write and times out idle sessions. Run starts all this and
 * takes it down in order.
 */
#include "proxy/udp_relay_loop.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "proxy/baddr_helpers.h"
#include "proxy/local_proxy_settings.h"
#include "proxy/proxy_service.h"
#include "proxy/socket_base.h"
#include "proxy/socks_client.h"
#include "proxy/udp_relay_clock.h"

namespace {

constexpr int kRunPollMs = 500;
constexpr int kReaderPollMs = 200;
constexpr int kWriterPollMs = 100;
constexpr int kWriteTimeout = 5;
constexpr int kHeader = 5;  // length 2, flags 1, connection id 2
// Session pool: 100 workers up front, 50 more at a time, 500 at most.
constexpr int kPoolInitial = 100;
constexpr size_t kPoolStack = 307200;
constexpr int kPoolMax = 500;

// Adds one to the eventfd counter, which wakes any poll on it; a failed write is ignored.
void SignalFd(int fd) {
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
}

// Reading resets the counter; on an empty counter the non-blocking read fails, which is ignored.
void DrainFd(int fd) {
    uint64_t count;
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
}

}  // namespace

// Turns one reply datagram into a udpgw frame. The first byte tags the address type, and the
// address, port and payload that follow it are copied behind the five-byte header. An IPv4 reply
// of 1+4+2+100 = 107 bytes gives total 111, and the length field holds 109, low byte first. False
// means the reply is dropped.
bool BuildReplyFrame(const uint8_t* datagram, int length, const uint8_t id[2], std::vector<uint8_t>* frame) {
    if (length < 1) return false;
    uint8_t flags;
    int address;
    if (datagram[0] == 1) {
        flags = 0;
        address = 4;
    } else if (datagram[0] == 4) {
        flags = kUdpGwIpv6;
        address = 16;
    } else {
        return false;  // a name (3) or anything else is no source the engine can use
    }
    // The address and its two-byte port must follow the tag; the payload may be empty.
    if (length - 1 < address + 2) return false;
    int total = kHeader + length - 1;
    // The length field is 16 bits and does not count itself.
    if (total - 2 > 0xFFFF) return false;
    frame->resize(static_cast<size_t>(total));
    uint8_t* f = frame->data();
    f[0] = static_cast<uint8_t>((total - 2) & 0xFF);
    f[1] = static_cast<uint8_t>((total - 2) >> 8);
    f[2] = flags;
    f[3] = id[0];
    f[4] = id[1];
    std::memcpy(f + kHeader, datagram + 1, static_cast<size_t>(length - 1));
    return true;
}

CTUNTAPProtoBase::CTUNTAPProtoBase(CSocksClient* client)
    : client_(client),
      node_(client ? client->GetNode() : nullptr),
      fields_(client ? client->GetNodeFields() : NodeFields()),
      localSocket_(client ? client->GetLocalSocket() : -1),
      pool_(kPoolInitial, false, kPoolStack, 0, kPoolInitial, THREAD_PRIORITY_HIGHEST, 0),
      overflow_(kPoolMax - kPoolInitial, kPoolStack),
      flows_(this, kFlowThreads) {
    // Run checks both descriptors. writerEvent_ starts at 1, so the writer's first poll returns at
    // once.
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    writerEvent_ = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Teardown follows Run's order: producers stop before the pools that serve them, and jobs and
// flows end before the sessions are reset. Blocks of jobs that never ran are still in pendingJobs_
// and are freed here.
CTUNTAPProtoBase::~CTUNTAPProtoBase() {
    Stop();
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    pool_.Stop(true);
    overflow_.JoinAll();
    flows_.Stop();
    {
        std::lock_guard<std::mutex> guard(jobsLock_);
        for (JobBlock* block : pendingJobs_) delete block;
        pendingJobs_.clear();
    }
    DestroyAllSessions();
    if (stopFd_ >= 0) close(stopFd_);
    if (writerEvent_ >= 0) close(writerEvent_);
}

void CTUNTAPProtoBase::Stop() {
    // Nothing reads stopFd_, so once signalled it stays readable, and every later poll on it
    // returns at once.
    if (!stop_.exchange(true) && stopFd_ >= 0) SignalFd(stopFd_);
}

bool CTUNTAPProtoBase::IsRunning() const {
    return IsRelayRunning() && !stop_.load();
}

int CTUNTAPProtoBase::Run() {
    // Each failed set-up returns before any thread starts; the flow loops run before the reader
    // can start a session.
    if (stopFd_ < 0 || writerEvent_ < 0 || localSocket_ < 0 || !pool_.Start()) return 1;
    if (!flows_.Start()) {
        pool_.Stop(true);
        flows_.Stop();
        return 1;
    }
    lastIdleCheck_ = UdpRelayNow();
    try {
        reader_ = std::thread([this] { ReaderLoop(); });
        writer_ = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error&) {
        Stop();
    }
    pollfd p{stopFd_, POLLIN, 0};
    while (IsRunning()) {
        poll(&p, 1, kRunPollMs);
        // Finished overflow threads are joined here every kRunPollMs.
        overflow_.Reap();
    }
    Stop();
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    pool_.Stop(true);
    overflow_.JoinAll();
    // After the jobs: a set-up job may still hand its flow over.
    flows_.Stop();
    return 1;
}

void CTUNTAPProtoBase::DestroyAllSessions() {
    // Clearing byId_ first, under the same lock that FindOrCreateSession holds, means no lookup
    // can return a session that is being reset.
    std::lock_guard<std::mutex> guard(tableLock_);
    byId_.clear();
    for (auto& session : sessions_) session->Reset();
    sessions_.clear();
}

size_t CTUNTAPProtoBase::GetSessionCount() {
    std::lock_guard<std::mutex> guard(tableLock_);
    return sessions_.size();
}

void CTUNTAPProtoBase::CountSent(int bytes) {
    if (node_ == nullptr || bytes <= 0) return;
    node_->AddSentBytes(static_cast<uint32_t>(bytes));
    node_->AddBytes(static_cast<uint32_t>(bytes));
}

void CTUNTAPProtoBase::CountReceived(int bytes) {
    if (node_ == nullptr || bytes <= 0) return;
    node_->AddReceivedBytes(static_cast<uint32_t>(bytes));
    node_->AddBytes(static_cast<uint32_t>(bytes));
}

// ---- reader ---------------------------------------------------------------------------------

void CTUNTAPProtoBase::EndStream() {
    // The engine sees the stream end and connects again; its flows carry on.
    shutdown(localSocket_, SHUT_RDWR);
    Stop();
}

// n counts bytes read but not yet parsed; whole frames are dropped, and a partial one is moved to
// the buffer's front for the next recv to extend.
void CTUNTAPProtoBase::ReaderLoop() {
    RaiseToSessionPoolPriority();
    std::vector<uint8_t> buffer(kReaderBuffer);
    int n = 0;
    while (IsRunning()) {
        pollfd p[2] = {{localSocket_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = poll(p, 2, kReaderPollMs);
        if (ready < 0 && errno == EINTR) continue;
        // An error or invalid socket ends the stream; a hang-up still goes to recv, which returns
        // 0 after any last data.
        if (ready < 0 || (p[0].revents & (POLLERR | POLLNVAL))) break;
        if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
        if (n == static_cast<int>(buffer.size())) {
            // A frame is at most 65,537 bytes, so one enlargement always suffices.
            if (!GrowableReader() || buffer.size() >= 2 * static_cast<size_t>(kReaderBuffer)) break;
            buffer.resize(buffer.size() + kReaderBuffer);
        }
        ssize_t got = recv(localSocket_, buffer.data() + n, buffer.size() - static_cast<size_t>(n), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) break;
        n += static_cast<int>(got);
        // consumed covers whole frames only, skipped ones included, so the remainder starts a
        // partial frame.
        int consumed = ParseUdpGwFrames(buffer.data(), n);
        if (consumed >= n) {
            n = 0;
        } else if (consumed > 0) {
            std::memmove(buffer.data(), buffer.data() + consumed, static_cast<size_t>(n - consumed));
            n -= consumed;
        }
    }
    EndStream();
}

int CTUNTAPProtoBase::ParseUdpGwFrames(const uint8_t* data, int n) {
    int at = 0;
    // Each frame is a little-endian 16-bit length followed by that many bytes. For example, bytes
    // 0x0B 0x00 declare 11, so the frame takes 13 bytes, of which 6 after the flags and id hold an
    // IPv4 address and port and 2 the payload.
    while (IsRunning() && n - at >= 2) {
        int length = data[at] | data[at + 1] << 8;
        if (n - at < length + 2) break;
        const uint8_t* frame = data + at;
        at += length + 2;
        // Too short for flags and id: the frame is skipped, but its bytes count as consumed.
        if (length < kHeader - 2) continue;
        uint8_t flags = frame[2];
        int after = length + 2 - kHeader;
        // Drops keepalives and frames too short for the address and port that their flag calls
        // for: 16+2 bytes for IPv6, 4+2 for IPv4.
        if ((flags & kUdpGwKeepalive) || ((flags & kUdpGwIpv6) && after < 18) || (!(flags & kUdpGwIpv6) && after < 6)) {
            continue;
        }
        BAddr destination;
        if (flags & kUdpGwIpv6) {
            uint16_t port;
            std::memcpy(&port, frame + kHeader + 16, 2);
            BAddr_InitIPv6(&destination, frame + kHeader, port);
        } else {
            uint32_t ip;
            uint16_t port;
            std::memcpy(&ip, frame + kHeader, 4);
            std::memcpy(&port, frame + kHeader + 4, 2);
            BAddr_InitIPv4(&destination, ip, port);
        }
        // With no session the frame is dropped, but the bypass rule is still checked.
        if (UdpSession* session = FindOrCreateSession(flags, frame + 3, destination)) {
            session->QueueOutgoing(frame, length + 2);
        }
        ApplyBypassRule(destination);
    }
    return at;
}

// An indexed session is used only if it still holds this id. It is reused as it is unless the
// frame asks for a rebind or names another destination; then the same session starts over.
// Otherwise the first free session, or a new one, is started and indexed.
UdpSession* CTUNTAPProtoBase::FindOrCreateSession(uint8_t flags, const uint8_t id[2], const BAddr& destination) {
    std::lock_guard<std::mutex> guard(tableLock_);
    const uint16_t key = static_cast<uint16_t>(id[0] | (id[1] << 8));
    // Only the reader starts sessions, and it indexes each start under its
    // id: a flow's session in use, when there is one, is the one indexed.
    auto indexed = byId_.find(key);
    if (indexed != byId_.end() && indexed->second->HasConnectionId(id)) {
        UdpSession* session = indexed->second;
        if (!(flags & kUdpGwRebind) && session->HasDestination(destination)) return session;
        return StartSession(session, flags, id, destination) ? session : nullptr;
    }
    UdpSession* chosen = nullptr;
    for (auto& session : sessions_) {
        if (session->IsFree()) {
            chosen = session.get();
            break;
        }
    }
    if (chosen == nullptr) {
        // A new session joins the table only after a successful start; otherwise unique_ptr frees
        // it.
        auto created = std::make_unique<UdpSession>(node_, &inUse_);
        if (!StartSession(created.get(), flags, id, destination)) return nullptr;
        sessions_.push_back(std::move(created));
        chosen = sessions_.back().get();
    } else if (!StartSession(chosen, flags, id, destination)) {
        return nullptr;
    }
    byId_[key] = chosen;
    return chosen;
}

bool CTUNTAPProtoBase::StartSession(UdpSession* session, uint8_t flags, const uint8_t id[2],
                                    const BAddr& destination) {
    // Resetting ends the previous start first; if the new start fails, false is returned and the
    // session stays reset.
    session->Reset();
    auto start = std::make_shared<UdpSessionStart>();
    start->frameFlags = flags;
    std::memcpy(start->connectionId, id, 2);
    start->destination = destination;
    // Bound to the IPv4 any address with port 0, so the kernel picks the local port.
    start->udpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (start->eventFd < 0 || start->udpSocket < 0 ||
        bind(start->udpSocket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || !PrepareStart(start.get())) {
        return false;
    }
    session->Install(start, UdpRelayNow());
    if (!NeedsSetUpJob()) {
        HandOverFlow(session, start);
        return true;
    }
    // Recorded in pendingJobs_ before submission so that the destructor frees the block if no job
    // ever takes it.
    auto* block = new JobBlock{this, session, start};
    {
        std::lock_guard<std::mutex> guard(jobsLock_);
        pendingJobs_.insert(block);
    }
    // Without a running pool (a loop that Run has not started, or has
    // ended) no job runs, on the pool or beside it: the session stays in
    // use without a job until its idle time-out. Only Run joins the extra
    // threads while the loop is whole.
    // Only the reader starts sessions, so an idle worker seen here is still
    // idle at the submission. Past the pool's workers a job gets a thread
    // that ends with it; past the maximum it waits in the pool's queue.
    bool submitted = false;
    if (pool_.IsStarted()) {
        // With a worker idle the pool takes the job; with every worker busy an overflow thread
        // runs it, and if that fails the pool queues it.
        submitted = pool_.GetBusyCount() < pool_.GetThreadCount() ? pool_.Submit(JobProc, block, 1)
                                                                  : overflow_.Run(JobProc, block);
        if (!submitted) submitted = pool_.Submit(JobProc, block, 1);
    }
    // True is still returned, since the session itself was started.
    if (!submitted) {
        std::lock_guard<std::mutex> guard(jobsLock_);
        pendingJobs_.erase(block);
        delete block;
    }
    return true;
}

int CTUNTAPProtoBase::JobProc(void* param) {
    auto* block = static_cast<JobBlock*>(param);
    {
        std::lock_guard<std::mutex> guard(block->loop->jobsLock_);
        // Taken out of pendingJobs_ before owning the block, so the destructor cannot free it as
        // well.
        block->loop->pendingJobs_.erase(block);
    }
    std::unique_ptr<JobBlock> owned(block);
    // A job that waited in the queue past its start's end has nothing to do.
    if (!block->session->IsCurrent(block->start->generation)) return 0;
    return block->loop->ThreadBody(block->session, kSessionJob, block->start);
}

// Only when enough sessions are in use and the IPv4 destination is not already routed around does
// it count the sessions sending there. At kBypassPerDestination or more it adds a bypass route,
// with a reason such as "30 of 200 UDP sessions in use went to" the address and port.
void CTUNTAPProtoBase::ApplyBypassRule(const BAddr& destination) {
    if (destination.type != BADDR_TYPE_IPV4 || inUse_.load() < kBypassSessions) return;
    uint32_t ip = ntohl(destination.ipv4.ip);
    char text[16];
    // ntohl puts the first octet in the top byte; 16 bytes hold the longest dotted quad and its
    // terminator.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    if (IsBypassRouted(text)) return;
    int same = 0;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        for (auto& session : sessions_) {
            if (session->HasDestination(destination)) ++same;
        }
    }
    if (same < kBypassPerDestination) return;
    std::string why = std::to_string(same) + " of " + std::to_string(inUse_.load()) +
                      " UDP sessions in use went to " + text + " port " +
                      std::to_string(ntohs(destination.ipv4.port));
    AddBypassRoute(text, BAddr_IsDnsPort(&destination), why);
}

void CTUNTAPProtoBase::HandOverFlow(UdpSession* session, const std::shared_ptr<UdpSessionStart>& start) {
    // The session's job is ended here only when Add refuses while the loops are running, as when
    // an epoll registration failed.
    if (!flows_.Add(session, start) && flows_.IsRunning()) session->EndJob(start->generation);
}

bool CTUNTAPProtoBase::QueueReplyFrom(UdpSession* session, UdpSessionStart* start, const uint8_t* payload,
                                      int length, std::vector<uint8_t>* frame) {
    // A datagram that cannot be framed is dropped while the flow goes on; the size is read before
    // the frame is moved into the session.
    if (!BuildReplyFrame(payload, length, start->connectionId, frame)) return true;
    int size = static_cast<int>(frame->size());
    if (!session->QueueReply(start->generation, std::move(*frame))) return false;
    ListForWriter(session);
    CountReceived(size);
    return true;
}

bool CTUNTAPProtoBase::ServeFlow(UdpSession* session, UdpSessionStart* start, int source, uint32_t events,
                                 UdpFlowScratch* scratch) {
    // A kFrames event means the reader queued frames: the eventfd is drained and the queue goes
    // out on the UDP socket. The other sources go to ServeReplies, and a negative send ends the
    // flow.
    if (source != kFrames) return ServeReplies(session, start, source, events, scratch);
    start->Drain();
    int sent = SendQueued(session, start);
    if (sent < 0) return false;
    CountSent(sent);
    return true;
}

// ---- writer ---------------------------------------------------------------------------------

void CTUNTAPProtoBase::ListForWriter(UdpSession* session) {
    // A session is listed only when MarkRepliesListed returns true; repliesListed_ is set either
    // way, so the next FlowBatchDone wakes the writer.
    if (session->MarkRepliesListed()) {
        std::lock_guard<std::mutex> guard(listedLock_);
        listed_.push_back(session);
    }
    repliesListed_.store(true, std::memory_order_release);
}

void CTUNTAPProtoBase::FlowBatchDone() {
    // One writer wake per flow-loop wake that queued replies, not one per reply.
    if (repliesListed_.exchange(false, std::memory_order_acq_rel)) SignalFd(writerEvent_);
}

void CTUNTAPProtoBase::CheckIdleSessions() {
    int64_t now = UdpRelayNow();
    lastIdleCheck_ = now;
    // tableLock_ is held for the whole pass, so the reader waits meanwhile; a stop cuts the pass
    // short.
    std::lock_guard<std::mutex> guard(tableLock_);
    for (auto& session : sessions_) {
        if (!IsRunning()) break;
        session->CheckIdle(now);
    }
}

int CTUNTAPProtoBase::WriteReplies() {
    std::vector<UdpSession*> listed;
    {
        std::lock_guard<std::mutex> guard(listedLock_);
        listed.swap(listed_);
    }
    // Sessions live as long as the loop; a reply queued after the mark is
    // cleared lists its session again and is sent now or on the next wake.
    std::vector<uint8_t>& out = writeBuffer_;
    // The buffer is reused across wakes; every listed session's frames go out in one send.
    out.clear();
    for (UdpSession* session : listed) {
        session->ClearRepliesListed();
        session->CollectReplies(&out);
    }
    // Time-outs are whole seconds: one pass over the table a second is
    // enough, and a busy writer must not walk it on every wake.
    if (UdpRelayNow() != lastIdleCheck_) CheckIdleSessions();
    if (out.empty() || !IsRunning()) return 0;
    int sent = TimedSendAll(localSocket_, out.data(), static_cast<int>(out.size()), kWriteTimeout);
    // A frame cut short would break the engine's framing for good.
    return sent == static_cast<int>(out.size()) ? sent : -1;
}

void CTUNTAPProtoBase::WriterLoop() {
    RaiseToSessionPoolPriority();
    while (IsRunning()) {
        pollfd p[2] = {{writerEvent_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = poll(p, 2, kWriterPollMs);
        if (ready < 0) {
            // An error other than EINTR is followed by a short sleep, so the loop does not spin.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!(p[0].revents & POLLIN)) {
            // No replies: flows that went quiet must still time out, at most
            // one check a second.
            if (UdpRelayNow() != lastIdleCheck_) CheckIdleSessions();
            continue;
        }
        // Draining before the write lets a reply listed during the write signal the eventfd again.
        DrainFd(writerEvent_);
        if (!IsRunning()) break;
        // A failed or short write ends the stream, just as a reader failure does.
        if (WriteReplies() < 0) break;
    }
    EndStream();
}
