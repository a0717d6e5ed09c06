// The stand-in simulator's UDP end: POSIX sockets on loopback, a log of
// every datagram, and the automatic answers to the state and player
// requests (today's protocol: also to the version request and pings).
#include "sim/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Larger than any UDP datagram, so every one is recorded whole.
const size_t kReceiveCap = 65536;

}  // namespace

Peer::~Peer() {
    Close();
}

bool Peer::Open(uint16_t port) {
    return Open("127.0.0.1", port);
}

// Any open socket is closed first, so reopening never keeps the old one. With port 0 the system
// picks the port, and getsockname reads it back, so Port() gives the real number, not 0.
bool Peer::Open(const std::string& address, uint16_t port) {
    Close();
    in_addr bindAddress;
    if (inet_pton(AF_INET, address.c_str(), &bindAddress) != 1) {
        error_ = "not an IPv4 address: " + address;
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        error_ = std::string("socket: ") + strerror(errno);
        return false;
    }
    // Not inherited by programs started from the same process.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr = bindAddress;
    local.sin_port = htons(port);
    socklen_t len = sizeof local;
    // A failure in either bind or getsockname closes the new descriptor, so a failed Open leaves
    // the peer closed with the reason in error_.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        error_ = "bind " + address + ":" + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return false;
    }
    // Non-blocking, so the receive loop in Pump ends once the queue is empty, and sends can fail
    // with EAGAIN instead of blocking.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fd_ = fd;
    port_ = ntohs(local.sin_port);
    return true;
}

// Only the socket is reset; the peer address, the logs and the close count are kept.
void Peer::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    port_ = 0;
}

void Peer::SetPeer(uint32_t addressHostOrder, uint16_t port) {
    peerAddress_ = addressHostOrder;
    peerPort_ = port;
}

// Waits for the first datagram only (a negative timeout means no wait), then drains the queue: the
// socket is non-blocking, so recvfrom fails once nothing is left, and any such failure ends the
// loop. Each datagram is logged before Answer sees it.
int Peer::Pump(int timeoutMs) {
    if (fd_ < 0) return 0;
    int count = 0;
    pollfd p = {fd_, POLLIN, 0};
    // A timeout or a poll error both give 0 without reading anything.
    if (poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return 0;
    Bytes& buf = buffer_;
    buf.resize(kReceiveCap);
    for (;;) {
        sockaddr_in from;
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) break;
        Datagram d;
        d.bytes.assign(buf.begin(), buf.begin() + n);
        d.at = Clock::now();
        d.fromPort = ntohs(from.sin_port);
        received_.push_back(d);
        ++count;
        Answer(received_.back().bytes, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    }
    return count;
}

// With config.insim non-zero, the newer rules in Answer9 handle every datagram.
void Peer::Answer(const Bytes& bytes, uint32_t fromAddress, uint16_t fromPort) {
    if (config.insim != 0) {
        Answer9(bytes, fromAddress, fromPort);
        return;
    }
    // The simulator answers at the port that the ISI names, on the address
    // the ISI came from.
    if (HasId(bytes, "ISI") && bytes.size() >= 6) {
        // An ISI shorter than 6 bytes has no port field, so it falls through and is treated like
        // any other datagram. An ISI that is long enough is never answered here.
        SetPeer(fromAddress, GetLe16(bytes, 4));
        return;
    }
    // Without an ISI, the first sender of any other datagram becomes the peer, so later answers
    // reach it.
    if (!HasPeer()) SetPeer(fromAddress, fromPort);
    int32_t value = 0;
    if (config.answerState && IsSmall(bytes, "SST")) {
        SendSta();
    } else if (config.answerPlayers && IsSmall(bytes, "NPL", &value)) {
        for (const Player& player : config.players) {
            // Only the first player whose index equals the request's value is sent.
            if (player.index == value) {
                SendNpl(player);
                break;
            }
        }
    }
}

uint8_t Peer::PlayersInRace() const {
    int n = 0;
    for (const Player& p : config.players) n += p.inRace;
    // Clamped to 255 so the count fits the byte that carries it.
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

void Peer::Answer9(const Bytes& bytes, uint32_t fromAddress, uint16_t fromPort) {
    // Like the game, only what its size byte describes is a packet.
    if (!IsPacket9(bytes)) return;
    // Every ISI resets silence and the peer, so a new ISI after an old game's VER starts over.
    if (IsIsi9(bytes)) {
        SetPeer(fromAddress, IsiAnswerPort(bytes, fromPort));
        silent_ = false;
        // A VER goes out only when the ISI's byte 2 (its ReqI) is non-zero. For example, with
        // insim 10 and byte 8 equal to 9, the VER carries InSim version 9.
        if (config.answerVersion && bytes[2] != 0) {
            VersionFields version = config.version;
            // 0.8 answers with the version asked where it can.
            if (config.insim == 10 && (bytes[8] == 9 || bytes[8] == 10)) version.insim = bytes[8];
            Send(BuildVer(bytes[2], version));
            // A version below 9 (for example 8) makes every later non-ISI datagram go unanswered
            // until the next ISI.
            silent_ = version.insim < 9;
        }
        return;
    }
    if (silent_) return;
    if (!HasPeer()) SetPeer(fromAddress, fromPort);
    uint8_t reqI = 0;
    if (IsTiny(bytes, Tiny::Close)) {
        // Counted whatever the answer flags say.
        ++closes_;
    } else if (config.answerState && IsTiny(bytes, Tiny::Sst, &reqI)) {
        SendSta9(reqI);
    } else if (config.answerPlayers && IsTiny(bytes, Tiny::Npl, &reqI)) {
        for (const Player& player : config.players)
            if (player.inRace && !player.inPits) SendNpl9(player, reqI);
    } else if (config.answerPing && IsTiny(bytes, Tiny::Ping, &reqI)) {
        SendTiny(Tiny::Reply, reqI);
    } else if (config.answerVersion && IsTiny(bytes, Tiny::Ver, &reqI)) {
        Send(BuildVer(reqI, config.version));
    }
}

// lastLost_ is cleared first, so LastLost() always describes the latest send. A lost datagram is
// logged in lost_ and reported as sent.
bool Peer::Send(const Bytes& bytes) {
    lastLost_ = false;
    if (fd_ < 0 || !HasPeer()) return false;
    if (loss_ && loss_->Lose(bytes)) {
        lastLost_ = true;
        lost_.push_back(Datagram{bytes, Clock::now(), 0});
        return true;
    }
    return SendSure(bytes);
}

bool Peer::SendSure(const Bytes& bytes) {
    lastLost_ = false;
    if (fd_ < 0 || !HasPeer()) return false;
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(peerAddress_);
    to.sin_port = htons(peerPort_);
    for (;;) {
        const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n >= 0) break;
        // An interrupted send is retried at once.
        if (errno == EINTR) continue;
        // A full send buffer on a non-blocking socket: wait until it drains.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p = {fd_, POLLOUT, 0};
            // The wait for the buffer to drain lasts at most one second; a timeout or any other
            // error returns false, and nothing is logged in sent_.
            if (poll(&p, 1, 1000) > 0) continue;
        }
        return false;
    }
    sent_.push_back(Datagram{bytes, Clock::now(), 0});
    return true;
}

}  // namespace sim
