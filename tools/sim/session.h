// A scenario played against Flankguard in the original protocol or today's
// (InSim 9): the handshake, MCI sets at the scenario's rate (optionally
// faster than real time), restarts with the reconnect they cause,
// acknowledged packets (today's protocol: keep-alives answered), players
// joining and leaving, lost MCI packets, and a timeline in words with
// Flankguard's call-outs beside it, each at the scenario time of the set
// that caused it.
#pragma once

#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/child.h"
#include "sim/drive.h"
#include "sim/expect.h"
#include "sim/peer.h"
#include "sim/scenario.h"

namespace sim {

// What the simulator sees of Flankguard besides its datagrams: its console
// output and its cue trace (standard error with FLANKGUARD_TRACE=1).
class ProgramView {
public:
    virtual ~ProgramView() = default;
    // Appends what the program has written since the last call.
    virtual void Read(std::string* console, std::string* trace) = 0;
    // False once the program has ended.
    virtual bool Alive() = 0;
};

// Flankguard as this process's child.
class ChildView : public ProgramView {
public:
    explicit ChildView(Child& child) : child_(child) {}
    void Read(std::string* console, std::string* trace) override { child_.Read(console, trace); }
    bool Alive() override { return child_.Alive(); }

private:
    Child& child_;
};

struct RunOptions {
    int insim = -1;          // the protocol: 0 the original, 9 or 10 today's; -1 the scenario's
    double speed = 1;        // scenario seconds per wall-clock second
    double rate = 0;         // MCI sets a second; 0: the scenario's
    int connectTimeoutMs = 0;  // waiting for Flankguard's ISI; 0: for ever
    int settleTimeoutMs = 5000;  // after the last datagram, for the last cues
    bool showDatagrams = false;  // a timeline line for every datagram
    bool showConsole = true;     // Flankguard's console lines (not start-up)
    // Percent of the game's datagrams lost at random, and the seed; -1 and
    // 0: the scenario's loss line.
    double loss = -1;
    unsigned lossSeed = 0;
    const volatile std::sig_atomic_t* stop = nullptr;  // nonzero: end early
    // One finished timeline line; stdout when empty.
    std::function<void(const std::string&)> print;
};

// The shared watch over a running program: pumps the simulator's socket,
// reads the program's output, keeps its datagrams apart, and maps each
// spotter run of the trace to the set of car positions that caused it.
class Monitor {
public:
    Monitor(Peer& peer, ProgramView* view, const RunOptions& options);

    // Pumps for up to `ms` (at least once), reading everything new.
    void Pump(int ms);
    // Pumps until `done` holds or `ms` have passed; returns `done()`.
    bool PumpUntil(const std::function<bool()>& done, int ms);

    // A set has gone out that will make Flankguard run its spotter once;
    // its cues are stamped with `time`.
    void ExpectRun(double time) { runTimes_.push_back(time); }
    size_t RunsExpected() const { return runTimes_.size(); }
    size_t RunsSeen() const { return runsSeen_; }
    const std::vector<Cue>& Cues() const { return cues_; }
    // Flankguard's lights on the game's screen (today's protocol), each
    // stamped with the time of the run whose side flags changed them, or
    // with the clock when no run did (a restart, the end of an attempt).
    const std::vector<Light>& Lights() const { return lights_; }
    bool HasTrace() const { return view_ != nullptr; }

    // The datagrams the program has sent so far (all since the peer opened).
    size_t FromProgram() const { return peer_.Received().size(); }
    // The protocol of the peer (0 or 9/10).
    int Insim() const { return peer_.config.insim; }
    // Index of the first datagram at or after `from` that `match` takes, or -1.
    long FindFromProgram(size_t from, const std::function<bool(const Bytes&)>& match) const;

    // The scenario time printed before timeline lines of the program.
    void SetClock(double t) { clock_ = t; }
    void Say(double t, const std::string& text);
    bool ProgramGone();
    bool Stopped() const { return options_.stop && *options_.stop; }

private:
    void Absorb();
    // A run line of the trace: the side flags it leaves, and the changes of
    // them that lights will show.
    void NoteRunFlags(const std::string& line, double time);
    void AbsorbLights();
    // Says once when the program's ISI is of the other protocol.
    void CheckProtocol();

    Peer& peer_;
    ProgramView* view_;
    RunOptions options_;
    TraceReader trace_;
    std::string console_;  // an unfinished console line
    std::vector<double> runTimes_;
    size_t runsSeen_ = 0;
    std::vector<Cue> cues_;
    std::vector<Light> lights_;
    LightWatch lightWatch_;
    size_t lightScan_ = 0;
    std::deque<Light> flagChanges_;
    bool traceFlags_[2] = {false, false};
    size_t shownReceived_ = 0;
    size_t shownSent_ = 0;
    size_t checkedReceived_ = 0;
    bool protocolWarned_ = false;
    double clock_ = 0;
    bool gone_ = false;
};

struct SessionResult {
    int insim = 0;                // the protocol played
    bool connected = false;
    size_t setsSent = 0;
    size_t setsRun = 0;           // sets whose last MCI packet went out: one spotter run each
    size_t runsSeen = 0;          // spotter runs in the trace
    size_t mciSent = 0;           // MCI packets sent
    size_t mciDropped = 0;        // MCI packets left out by drop events
    size_t mciLost = 0;           // MCI packets lost at random
    size_t lost = 0;              // datagrams lost (at random, or named by drop events)
    std::vector<size_t> setCars;  // the cars in each set
    size_t restarts = 0;
    size_t reconnects = 0;        // restarts after which Flankguard reconnected
    // Acknowledged packets that got no ACK; today's protocol: TINY_NONEs
    // (keep-alives, and those sent for packet events) that got no answer.
    size_t unacknowledged = 0;
    size_t keepAlives = 0;        // today's protocol: keep-alives sent
    std::vector<Cue> cues;
    std::vector<Light> lights;    // today's protocol: Flankguard's lights
    std::string error;            // why it could not run to the end
    // The scenario time of each datagram the session sent, by its index
    // in the peer's log of sent datagrams (answers sent by the peer itself
    // have none).
    std::map<size_t, double> sentTimes;
};

// Plays `scenario` against whoever sends the peer an ISI, in the protocol of
// `options.insim` or else the scenario's. The peer must be open; its
// configuration is set from the scenario. A scenario that the protocol
// cannot carry (ProtocolProblems) ends at once with the problems in
// `error`.
SessionResult RunScenario(Peer& peer, const Scenario& scenario, ProgramView* view, const RunOptions& options);

// The peer's configuration for playing `scenario` in protocol `insim`: the
// state, the players (PLID and UCID index + 1 unless the scenario gives a
// UCID, cars that join later not in the race), and the version answer.
void ConfigurePeer(PeerConfig* config, const Scenario& scenario, int insim);

// Today's protocol sends a keep-alive this often, in scenario seconds.
const double kKeepAliveSeconds = 30;

}  // namespace sim
