// A stand-in for the simulator's end of InSim over UDP, on loopback or on a
// given address, in the original protocol or today's: it records every
// datagram both ways with its time, answers the state request and the
// player requests by itself (today's protocol: also the version request
// and pings), and sends whatever it is asked to. Single-threaded: the owner
// calls Pump to receive and answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/insim9.h"
#include "sim/loss.h"
#include "sim/packets.h"

namespace sim {

using Clock = std::chrono::steady_clock;

struct Datagram {
    Bytes bytes;
    Clock::time_point at;   // arrival (received) or hand-over (sent)
    uint16_t fromPort = 0;  // the sender's port (received only)
};

// What the peer does by itself.
struct PeerConfig {
    // The protocol: 0 the original, 9 (or 10) today's.
    int insim = 0;
    // An SST (8 bytes; today's protocol: TINY_SST) is answered with a STA
    // built from `state` (today's: with the request's ReqI).
    bool answerState = true;
    StaFields state;
    // An NPL request (8 bytes, "NPL\0" + index) is answered with the NPL of
    // the player of that index in `players`; unknown indices get nothing.
    // Today's protocol: TINY_NPL is answered with one NPL for each player
    // in the race and out of the pits, in the order of `players`.
    bool answerPlayers = true;
    std::vector<Player> players;
    // Today's protocol: an ISI with a non-zero ReqI is answered with a VER
    // of `version` (with `insim` 10, a 0.8 game, the InSim version is the
    // one the ISI asks for when that is 9 or 10). A version below 9 is a
    // game older than 0.7A: its VER counts bytes in the size byte, and it
    // answers nothing else.
    bool answerVersion = true;
    VersionFields version;
    // Today's protocol: TINY_PING is answered with TINY_REPLY.
    bool answerPing = true;
};

class Peer {
public:
    Peer() = default;
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Binds 127.0.0.1:`port` (0: a free port chosen by the system). False,
    // with the reason in Error(), when the socket cannot be had.
    bool Open(uint16_t port = 0);
    // Binds `address` (an IPv4 address in dotted form, for example a LAN
    // address, or 0.0.0.0 for all) and `port`.
    bool Open(const std::string& address, uint16_t port);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The bound port.
    uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }

    PeerConfig config;

    // Receives every waiting datagram, waiting up to `timeoutMs` for the
    // first one, records each and answers it per `config`. Returns how many
    // were received.
    int Pump(int timeoutMs);

    const std::vector<Datagram>& Received() const { return received_; }
    const std::vector<Datagram>& Sent() const { return sent_; }

    // Forgets the logs of received and sent datagrams (long runs).
    void ForgetLogs() {
        received_.clear();
        sent_.clear();
        lost_.clear();
    }

    // Where packets go: set by every ISI (the sender's address, the port
    // that the ISI carries in bytes 4-5; today's protocol: its UDPPort, or
    // the sender's port when that is 0) or by SetPeer.
    bool HasPeer() const { return peerPort_ != 0; }
    uint16_t PeerPort() const { return peerPort_; }
    void SetPeer(uint32_t addressHostOrder, uint16_t port);

    // Sends one datagram to the peer; false without a peer or on failure.
    // With a Loss set, the datagram may be lost on the way instead: it then
    // counts as sent (UDP does not tell), LastLost() says so and Lost()
    // keeps it; Sent() holds only what went out.
    bool Send(const Bytes& bytes);
    // Sends whatever the Loss says: for the harness's own datagrams.
    bool SendSure(const Bytes& bytes);
    void SetLoss(Loss* loss) { loss_ = loss; }
    bool LastLost() const { return lastLost_; }
    const std::vector<Datagram>& Lost() const { return lost_; }
    bool SendSta() { return Send(BuildSta(config.state)); }
    bool SendNpl(const Player& player) { return Send(BuildNpl(player)); }
    bool SendMci(uint8_t total, uint8_t first, const std::vector<CarRecord>& cars) {
        return Send(BuildMci(total, first, cars));
    }
    bool SendRst(uint16_t ack) { return Send(BuildRst(ack)); }
    bool SendAcked(const char* id, uint16_t ack) { return Send(BuildAcked(id, ack)); }
    bool SendAck(uint16_t value) { return Send(BuildAck(value)); }
    // Today's protocol.
    bool SendTiny(Tiny subType, uint8_t reqI = 0) { return Send(BuildTiny(subType, reqI)); }
    bool SendSta9(uint8_t reqI = 0) { return Send(BuildSta9(reqI, config.state)); }
    // The NPL of `player` with the number of players in the race.
    bool SendNpl9(const Player& player, uint8_t reqI = 0) { return Send(BuildNpl9(reqI, player, PlayersInRace())); }
    uint8_t PlayersInRace() const;

    // Today's protocol: the TINY_CLOSEs received so far.
    size_t Closes() const { return closes_; }

private:
    void Answer(const Bytes& bytes, uint32_t fromAddress, uint16_t fromPort);
    void Answer9(const Bytes& bytes, uint32_t fromAddress, uint16_t fromPort);

    int fd_ = -1;
    uint16_t port_ = 0;
    std::string error_;
    uint32_t peerAddress_ = 0;  // host order
    uint16_t peerPort_ = 0;
    std::vector<Datagram> received_;
    std::vector<Datagram> sent_;
    Bytes buffer_;  // receive buffer, kept between pumps
    size_t closes_ = 0;
    Loss* loss_ = nullptr;
    bool lastLost_ = false;
    std::vector<Datagram> lost_;
    bool silent_ = false;  // an old game's VER went out: nothing else is answered
};

}  // namespace sim
