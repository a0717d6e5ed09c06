// The simulator's side of a session for the plot, without a network: a
// scenario played set by set as RunScenario plays it, or the simulator's
// datagrams of a recording.
#include <algorithm>
#include <deque>

#include "sim/drive.h"
#include "sim/insim9.h"
#include "sim/loss.h"
#include "sim/plot.h"
#include "sim/scenario_play.h"
#include "sim/session.h"

namespace sim {

namespace {

// A session plays its scenario once the program has connected; the
// program's handshake takes its first poll, so the scenario's clock starts
// this long after the program's.
const double kStartSeconds = 0.1;

class ScenarioPlotFeed : public PlotFeed {
public:
    ScenarioPlotFeed(const Scenario& scenario, int insim, double rate)
        : insim_(insim), today_(insim != 0), config_(Configured(scenario, insim)),
          loss_(scenario.loss, scenario.lossSeed), play_(scenario, insim, rate, &config_, &loss_) {}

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

    static PeerConfig Configured(const Scenario& scenario, int insim) {
        PeerConfig config;
        ConfigurePeer(&config, scenario, insim);
        return config;
    }

    void Emit(double t, const Bytes& bytes) {
        if (loss_.Lose(bytes)) return;
        FeedDatagram d;
        d.time = kStartSeconds + t;
        d.axis = t;
        d.bytes = bytes;
        pending_.push_back(std::move(d));
    }

    // One set's moment, as the session sends it: the keep-alive, the
    // events, the positions less the packets lost.
    void Step() {
        Moment m;
        if (!play_.Next(&m)) {
            done_ = true;
            return;
        }
        if (!m.keepAlive.empty()) Emit(m.t, m.keepAlive);
        for (const MomentEvent& e : m.events)
            for (const Bytes& d : e.datagrams) Emit(m.t, d);
        for (size_t i = 0; i < m.packets.size(); ++i)
            if (!m.dropped[i]) Emit(m.t, m.packets[i]);
    }

    int insim_;
    bool today_;
    PeerConfig config_;
    Loss loss_;
    ScenarioPlay play_;
    std::deque<FeedDatagram> pending_;
    bool done_ = false;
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
