// A scenario as the simulator plays it, moment by moment: at each set's
// time the game's keep-alive when one is due, the datagrams of the events
// that begin then, and the set of car positions in its MCI packets. One
// generator for the live session and for the plot, so both send the same
// datagrams in the same order.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/drive.h"
#include "sim/loss.h"
#include "sim/peer.h"
#include "sim/scenario.h"

namespace sim {

// An event and what the game sends for it, in order.
struct MomentEvent {
    const ScenarioEvent* event = nullptr;
    std::vector<Bytes> datagrams;
    // The original protocol's acknowledged packets (an acknowledged packet
    // of the scenario, a restart): the value Flankguard must answer.
    int32_t ackValue = 0;
};

struct Moment {
    double t = 0;                      // scenario seconds
    Bytes keepAlive;                   // today's protocol: the game's TINY_NONE, or empty
    std::vector<MomentEvent> events;   // in the scenario's order
    std::vector<Bytes> packets;        // the set's MCI packets, all of them
    std::vector<bool> dropped;         // by packet: left out by a drop event
    std::vector<size_t> dropsBeyond;   // drop events naming a packet the set has not
    std::vector<bool> present;         // by scenario car: its record is in the set
    size_t cars = 0;                   // records in the set
};

class ScenarioPlay {
public:
    // Plays `scenario` in protocol `insim` at `rate` sets a second (0: the
    // scenario's). `config` (ConfigurePeer's) is kept up to date as players
    // join, leave, go to the pits and view another car, so answers to
    // requests follow them. `loss`, when given, is armed by the scenario's
    // drop events; losing the datagrams is the sender's.
    ScenarioPlay(const Scenario& scenario, int insim, double rate, PeerConfig* config, Loss* loss = nullptr);

    // The next moment; false after the scenario's end.
    bool Next(Moment* out);
    const Drive& Cars() const { return drive_; }
    double Rate() const { return rate_; }

private:
    uint8_t InRace() const;
    Player& PlayerOf(int car);

    const Scenario& scenario_;
    bool today_;
    double rate_;
    PeerConfig* config_;
    Loss* loss_;
    Drive drive_;
    size_t k_ = 0;
    double nextKeepAlive_;
    int32_t nextAck_ = 1;
};

}  // namespace sim
