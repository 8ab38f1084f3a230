#include "proxy/udp_relay_s45.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proxy/socks5_association.h"
#include "proxy/socket_base.h"

namespace {


}  // namespace

int CS45TCPUDPMainLoop::ThreadBody(UdpSession* session, int type, const std::shared_ptr<UdpSessionStart>& start) {
    if (type != kSessionJob || session == nullptr || !start) return 0;
    if (start->frameFlags & kUdpGwNoSend) return HandleFlaggedSession(session);
    return SessionJob(session, start);
}

int CS45TCPUDPMainLoop::SessionJob(UdpSession* session, const std::shared_ptr<UdpSessionStart>& start) {
    // The job opens the association; the flow threads serve it from then on.
    if (IsRunning() && start->udpSocket >= 0 && Associate(session, start.get())) {
        HandOverFlow(session, start);
    } else {
        session->EndJob(start->generation);
    }
    return 1;
}

bool CS45TCPUDPMainLoop::Associate(UdpSession* session, UdpSessionStart* start) {
    sockaddr_in relay{};
    uint32_t bound = 0;
    int control = OpenSocks5Association(fields_, node_, &relay, &bound);
    if (control < 0) return false;
    // From here the start owns the connection: a reset shuts it down.
    start->controlSocket.store(control);
    return session->IsCurrent(start->generation) &&
           connect(start->udpSocket, reinterpret_cast<sockaddr*>(&relay), sizeof relay) == 0;
}

bool CS45TCPUDPMainLoop::ServeReplies(UdpSession* session, UdpSessionStart* start, int source, uint32_t events,
                                      UdpFlowScratch* scratch) {
    if (source == kControl) {
        // The node ends the association by closing its control connection.
        char discard[100];
        ssize_t got = recv(start->controlSocket.load(), discard, sizeof discard, MSG_DONTWAIT);
        return !(got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR));
    }
    if (events & (EPOLLERR | EPOLLHUP)) return false;
    std::vector<uint8_t>& buffer = scratch->buffer;
    for (int i = 0; i < kReceiveBurst; ++i) {
        // One spare byte in front: the reply frame's header then ends on the ATYP.
        ssize_t got = recv(start->udpSocket, buffer.data() + 1, UdpFlowScratch::kMaxDatagram, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (got <= 0 || got >= UdpFlowScratch::kMaxDatagram) return false;
        // RSV RSV FRAG ATYP ...: the ATYP onwards is what a reply frame carries.
        if (got < 4) continue;
        if (!QueueReplyFrom(session, start, buffer.data() + 4, static_cast<int>(got) - 3, &scratch->frame)) {
            return false;
        }
    }
    return true;
}

int CS45TCPUDPMainLoop::SendQueued(UdpSession* session, UdpSessionStart* start) {
    UdpFrameQueue frames;
    if (!session->TakeOutgoing(start->generation, &frames)) return -1;
    int total = 0;
    for (auto& frame : frames) {
        if (!IsRunning()) break;
        if (frame.size() <= 5) return -1;
        // The frame becomes a SOCKS 5 UDP request in place: its first byte
        // goes, flags and id become RSV and FRAG, the ATYP goes before the address.
        uint8_t* d = frame.data() + 1;
        uint8_t atyp = (frame[2] & kUdpGwIpv6) ? 4 : 1;
        d[0] = 0;
        d[1] = 0;
        d[2] = 0;
        d[3] = atyp;
        int length = static_cast<int>(frame.size()) - 1;
        // A full send buffer drops the datagram, as UDP may; the flow thread
        // serves other flows and must not wait here.
        int sent = TimedSendTo(start->udpSocket, d, length, nullptr, 0, 0);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return -1;
        total += sent;
    }
    if (total != 0) session->TouchSent(start->generation);
    return total;
}
