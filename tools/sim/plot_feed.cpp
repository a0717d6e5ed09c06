// The simulator's side of a session for the plot, without a network: a
// scenario played set by set as RunScenario plays it, or the simulator's
// datagrams of a recording.
#include <algorithm>
#include <deque>

#include "sim/drive.h"
#include "sim/insim9.h"
#include "sim/loss.h"
#include "sim/plot.h"
#include "sim/session.h"

namespace sim {

namespace {

// The original protocol's packets of one set: eight records a packet.
std::vector<Bytes> OriginalSet(const std::vector<CarRecord>& records) {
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

// A session plays its scenario once the program has connected; the
// program's handshake takes its first poll, so the scenario's clock starts
// this long after the program's.
const double kStartSeconds = 0.1;

class ScenarioPlotFeed : public PlotFeed {
public:
    ScenarioPlotFeed(const Scenario& scenario, int insim, double rate)
        : scenario_(scenario), insim_(insim), today_(insim != 0), rate_(rate > 0 ? rate : scenario.rate),
          drive_(scenario), loss_(scenario.loss, scenario.lossSeed) {
        ConfigurePeer(&config_, scenario, insim);
    }

    bool Next(FeedDatagram* out) override {
        while (pending_.empty() && !done_) Step();
        if (pending_.empty()) return false;
        *out = std::move(pending_.front());
        pending_.pop_front();
        return true;
    }

    // The simulator's answers, as its peer gives them, less those lost.
    std::vector<Bytes> Answer(const Bytes& b) override {
        std::vector<Bytes> out;
        for (Bytes& answer : AnswerAll(b))
            if (!loss_.Lose(answer)) out.push_back(std::move(answer));
        return out;
    }

private:
    std::vector<Bytes> AnswerAll(const Bytes& b) {
        std::vector<Bytes> out;
        if (!today_) {
            int32_t value = 0;
            if (IsSmall(b, "SST")) {
                out.push_back(BuildSta(config_.state));
            } else if (IsSmall(b, "NPL", &value)) {
                for (const Player& p : config_.players) {
                    if (p.index != value) continue;
                    out.push_back(BuildNpl(p));
                    break;
                }
            }
            return out;
        }
        if (!IsPacket9(b)) return out;
        uint8_t reqI = 0;
        if (IsIsi9(b)) {
            if (b[2] == 0) return out;
            VersionFields version = config_.version;
            if (insim_ == 10 && (b[8] == 9 || b[8] == 10)) version.insim = b[8];
            out.push_back(BuildVer(b[2], version));
        } else if (IsTiny(b, Tiny::Sst, &reqI)) {
            out.push_back(BuildSta9(reqI, config_.state));
        } else if (IsTiny(b, Tiny::Npl, &reqI)) {
            for (const Player& p : config_.players)
                if (p.inRace && !p.inPits) out.push_back(BuildNpl9(reqI, p, InRace()));
        } else if (IsTiny(b, Tiny::Ping, &reqI)) {
            out.push_back(BuildTiny(Tiny::Reply, reqI));
        } else if (IsTiny(b, Tiny::Ver, &reqI)) {
            out.push_back(BuildVer(reqI, config_.version));
        }
        return out;
    }

    uint8_t InRace() const {
        int n = 0;
        for (const Player& p : config_.players) n += p.inRace;
        return static_cast<uint8_t>(n > 255 ? 255 : n);
    }

    void Emit(double t, Bytes bytes) {
        if (loss_.Lose(bytes)) return;
        FeedDatagram d;
        d.time = kStartSeconds + t;
        d.axis = t;
        d.bytes = std::move(bytes);
        pending_.push_back(std::move(d));
    }

    Player& PlayerOf(int car) { return config_.players[static_cast<size_t>(car)]; }

    void PlayersChanged(double t) {
        config_.state.playerCount = InRace();
        Emit(t, BuildSta9(0, config_.state));
    }

    // One set's moment: the keep-alive, the events, the positions.
    void Step() {
        const double t = static_cast<double>(k_) / rate_;
        if (t > scenario_.end + 1e-9) {
            done_ = true;
            return;
        }
        ++k_;
        if (today_ && t >= nextKeepAlive_ - 1e-9) {
            nextKeepAlive_ += kKeepAliveSeconds;
            Emit(t, BuildTiny(Tiny::None));
        }
        std::vector<size_t> drops;
        for (const ScenarioEvent* ev : drive_.AdvanceTo(t)) {
            switch (ev->kind) {
            case EventKind::Packet:
                Emit(t, today_ ? BuildTiny(Tiny::None) : BuildAcked(ev->packetId.c_str(), nextAck_++));
                break;
            case EventKind::DropMci:
                drops.push_back(static_cast<size_t>(ev->value));
                break;
            case EventKind::Drop:
                loss_.Arm(ev->packetId, static_cast<uint8_t>(ev->car >= 0 ? ev->car + 1 : 0));
                break;
            case EventKind::View:
                config_.state.viewPlid = static_cast<uint8_t>(ev->car + 1);
                Emit(t, BuildSta9(0, config_.state));
                break;
            case EventKind::Join:
            case EventKind::PitExit: {
                Player& p = PlayerOf(ev->car);
                p.inRace = true;
                p.inPits = false;
                Emit(t, BuildNpl9(0, p, InRace()));
                if (ev->kind == EventKind::Join) PlayersChanged(t);
                break;
            }
            case EventKind::Leave:
                PlayerOf(ev->car).inRace = false;
                PlayerOf(ev->car).inPits = false;
                Emit(t, BuildPll9(static_cast<uint8_t>(ev->car + 1)));
                PlayersChanged(t);
                break;
            case EventKind::Pits:
                PlayerOf(ev->car).inPits = true;
                Emit(t, BuildPlp9(static_cast<uint8_t>(ev->car + 1)));
                break;
            case EventKind::Restart:
                if (today_) {
                    RstFields rst;
                    rst.raceLaps = 5;
                    rst.numP = InRace();
                    rst.track = scenario_.track;
                    Emit(t, BuildRst9(rst));
                } else {
                    Emit(t, BuildRst(nextAck_++));
                }
                break;
            default:
                break;
            }
        }
        const std::vector<CarRecord> all = drive_.Records();
        std::vector<Bytes> packets;
        if (today_) {
            std::vector<CompCar> cars;
            for (size_t i = 0; i < all.size(); ++i) {
                const Player& p = config_.players[i];
                if (p.inRace && !p.inPits) cars.push_back(ToCompCar(all[i], p.plid));
            }
            packets = BuildMciSet9(cars);
        } else {
            packets = OriginalSet(all);
        }
        for (size_t i = 0; i < packets.size(); ++i)
            if (std::find(drops.begin(), drops.end(), i + 1) == drops.end()) Emit(t, packets[i]);
    }

    const Scenario& scenario_;
    int insim_;
    bool today_;
    double rate_;
    Drive drive_;
    Loss loss_;
    PeerConfig config_;
    std::deque<FeedDatagram> pending_;
    size_t k_ = 0;
    bool done_ = false;
    double nextKeepAlive_ = kKeepAliveSeconds;
    uint16_t nextAck_ = 1;
};

class RecordingPlotFeed : public PlotFeed {
public:
    RecordingPlotFeed(const Recording& recording, int insim) : recording_(recording), insim_(insim) {
        // Until the first datagram with a scenario time, the axis keeps the
        // offset of that one.
        for (const RecordedDatagram& d : recording.datagrams) {
            if (d.scenarioTime < 0) continue;
            annotated_ = true;
            offset_ = d.scenarioTime - d.time;
            break;
        }
    }

    bool Next(FeedDatagram* out) override {
        while (next_ < recording_.datagrams.size()) {
            const RecordedDatagram& d = recording_.datagrams[next_++];
            // Pings follow the program's own clock: a replay answers them
            // live, and the plot leaves them out too.
            if (!d.fromSim || (insim_ != 0 && (IsTiny(d.bytes, Tiny::Ping) || IsTiny(d.bytes, Tiny::Reply))))
                continue;
            if (annotated_ && d.scenarioTime >= 0) offset_ = d.scenarioTime - d.time;
            out->time = d.time;
            out->axis = d.time + offset_;
            out->bytes = d.bytes;
            return true;
        }
        return false;
    }

private:
    const Recording& recording_;
    int insim_;
    size_t next_ = 0;
    bool annotated_ = false;
    double offset_ = 0;
};

}  // namespace

std::unique_ptr<PlotFeed> ScenarioFeed(const Scenario& scenario, int insim, double rate) {
    return std::make_unique<ScenarioPlotFeed>(scenario, insim, rate);
}

std::unique_ptr<PlotFeed> RecordingFeed(const Recording& recording, int insim) {
    return std::make_unique<RecordingPlotFeed>(recording, insim);
}

}  // namespace sim
