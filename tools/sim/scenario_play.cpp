// The datagrams of a scenario, moment by moment, in either protocol.
#include "sim/scenario_play.h"

#include <algorithm>

#include "sim/insim9.h"
#include "sim/packets.h"
#include "sim/session.h"

namespace sim {

namespace {

// The original protocol's packets of one set: eight records a packet, each
// with the set's total and its first index.
std::vector<Bytes> OriginalSet(const std::vector<CarRecord>& records) {
    // Cuts the records into packets of kMciRecords in scenario order, each carrying the whole
    // set's size and the index of its first record. With eight a packet, 20 records give three
    // packets, first 0, 8 and 16, holding 8, 8 and 4 records, all with total 20. No records give
    // no packets.
    std::vector<Bytes> packets;
    const size_t total = records.size();
    for (size_t first = 0; first < total; first += kMciRecords) {
        const size_t last = std::min(total, first + kMciRecords);
        packets.push_back(BuildMci(static_cast<uint8_t>(total), static_cast<uint8_t>(first),
                                   std::vector<CarRecord>(records.begin() + static_cast<long>(first),
                                                          records.begin() + static_cast<long>(last))));
    }
    return packets;
}

}  // namespace

// Any non-zero `insim` selects today's protocol. A rate of zero or less falls back to the
// scenario's. The first keep-alive is due one keep-alive period in, not at time zero.
ScenarioPlay::ScenarioPlay(const Scenario& scenario, int insim, double rate, PeerConfig* config, Loss* loss)
    : scenario_(scenario), today_(insim != 0), rate_(rate > 0 ? rate : scenario.rate), config_(config), loss_(loss),
      drive_(scenario), nextKeepAlive_(kKeepAliveSeconds) {}

// Counts the players marked in the race, clamped to 255 because the count travels in a byte field.
uint8_t ScenarioPlay::InRace() const {
    int n = 0;
    for (const Player& p : config_->players) n += p.inRace;
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

// `car` is a scenario car index and must lie within the players that ConfigurePeer built, one per
// scenario car; there is no bounds check.
Player& ScenarioPlay::PlayerOf(int car) {
    return config_->players[static_cast<size_t>(car)];
}

// The moment's time comes from the set counter, not from summed steps: at rate 10 the sets fall at
// 0, 0.1, 0.2 s, and with end 5 the last is k = 50 at 5 s. The 1e-9 slack keeps rounding from
// dropping that last set. `out` is reset first, so nothing carries over from the previous moment.
bool ScenarioPlay::Next(Moment* out) {
    *out = Moment();
    const double t = static_cast<double>(k_) / rate_;
    if (t > scenario_.end + 1e-9) return false;
    ++k_;
    out->t = t;
    // Only today's protocol gets keep-alives; adding one period each time keeps them on a fixed
    // grid rather than drifting with the set rate.
    if (today_ && t >= nextKeepAlive_ - 1e-9) {
        // The game's keep-alive, every 30 s.
        nextKeepAlive_ += kKeepAliveSeconds;
        out->keepAlive = BuildTiny(Tiny::None);
    }
    // Today's protocol: the state changes with the number of players, and
    // the game says so.
    auto playersChanged = [&](MomentEvent* e) {
        config_->state.playerCount = InRace();
        e->datagrams.push_back(BuildSta9(0, config_->state));
    };
    // The drops are only collected here because the number of packets in the set is known only
    // after the set is built below.
    std::vector<size_t> drops;  // packet numbers, from 1
    for (const ScenarioEvent* ev : drive_.AdvanceTo(t)) {
        MomentEvent e;
        e.event = ev;
        switch (ev->kind) {
        // In today's protocol a TINY_NONE takes the acknowledged packet's place. In the original,
        // each acknowledged packet and restart takes the next value from one counter starting at
        // 1, and MomentEvent keeps that value for matching the answer.
        case EventKind::Packet:
            if (today_) {
                e.datagrams.push_back(BuildTiny(Tiny::None));
            } else {
                e.ackValue = nextAck_++;
                e.datagrams.push_back(BuildAcked(ev->packetId.c_str(), static_cast<uint16_t>(e.ackValue)));
            }
            break;
        case EventKind::DropMci:
            drops.push_back(static_cast<size_t>(ev->value));
            break;
        case EventKind::Drop:
            // Car -1 arms the loss with player id 0 for any car; car n with n + 1, the same id the
            // players get in ConfigurePeer. Without a Loss the event does nothing.
            if (loss_) loss_->Arm(ev->packetId, static_cast<uint8_t>(ev->car >= 0 ? ev->car + 1 : 0));
            break;
        case EventKind::View:
            // The viewed player id is car + 1. The STA is built from the shared state, so later
            // answers to state requests also report this view.
            config_->state.viewPlid = static_cast<uint8_t>(ev->car + 1);
            e.datagrams.push_back(BuildSta9(0, config_->state));
            break;
        case EventKind::Join:
        // Both kinds put the player back in the race and out of the pits and send an NPL. Only a
        // Join changes the number in the race, so only it is followed by a STA.
        case EventKind::PitExit: {
            Player& p = PlayerOf(ev->car);
            p.inRace = true;
            p.inPits = false;
            e.datagrams.push_back(BuildNpl9(0, p, InRace()));
            if (ev->kind == EventKind::Join) playersChanged(&e);
            break;
        }
        // The player leaves the race, so the STA that follows the PLL reports one fewer.
        case EventKind::Leave:
            PlayerOf(ev->car).inRace = false;
            PlayerOf(ev->car).inPits = false;
            e.datagrams.push_back(BuildPll9(static_cast<uint8_t>(ev->car + 1)));
            playersChanged(&e);
            break;
        // A car in the pits stays counted as in the race, so no STA follows. Its records stop
        // below because `present` also requires it out of the pits.
        case EventKind::Pits:
            PlayerOf(ev->car).inPits = true;
            e.datagrams.push_back(BuildPlp9(static_cast<uint8_t>(ev->car + 1)));
            break;
        // The restart's datagram is only built here. RunScenario sends it and then waits for
        // Flankguard's reaction, which differs by protocol.
        case EventKind::Restart:
            if (today_) {
                RstFields rst;
                rst.raceLaps = 5;
                rst.numP = InRace();
                rst.track = scenario_.track;
                e.datagrams.push_back(BuildRst9(rst));
            } else {
                e.ackValue = nextAck_++;
                e.datagrams.push_back(BuildRst(static_cast<uint16_t>(e.ackValue)));
            }
            break;
        default:
            break;
        }
        out->events.push_back(std::move(e));
    }

    // The set: the cars that send positions, in packets.
    const std::vector<CarRecord> all = drive_.Records();
    out->present.assign(all.size(), true);
    if (today_) {
        std::vector<CompCar> cars;
        for (size_t i = 0; i < all.size(); ++i) {
            const Player& p = config_->players[i];
            out->present[i] = p.inRace && !p.inPits;
            if (out->present[i]) cars.push_back(ToCompCar(all[i], p.plid));
        }
        out->cars = cars.size();
        out->packets = BuildMciSet9(cars);
    } else {
        out->cars = all.size();
        out->packets = OriginalSet(all);
    }
    // Drop numbers count from 1. In a set of two packets, drops {2, 3} mark packet 2 as left out
    // and report 3 as beyond the set. A 0 matches neither branch and is ignored.
    out->dropped.assign(out->packets.size(), false);
    for (size_t n : drops) {
        if (n >= 1 && n <= out->packets.size()) out->dropped[n - 1] = true;
        else if (n > out->packets.size()) out->dropsBeyond.push_back(n);
    }
    return true;
}

}  // namespace sim
