// Playing a scenario against Flankguard, and the watch over the program
// that both scenarios and replays use.
#include "sim/session.h"

#include "sim/scenario_play.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace sim {

namespace {

// Start-up lines of the program's console that the timeline leaves out.
bool StartupLine(const std::string& line) {
    // Matching a prefix with compare(0, n, ...) also works on shorter lines; they simply don't
    // match. Lines made only of dashes count as start-up lines too.
    if (line.empty()) return true;
    if (line.find_first_not_of('-') == std::string::npos) return true;
    return line.compare(0, 15, " LFS Flankguard") == 0 || line.compare(0, 11, "Flankguard ") == 0 ||
           line.compare(0, 14, "Loading sound ") == 0 || line.compare(0, 15, "Loading config ") == 0;
}

// Each byte outside printable ASCII becomes one '?', so a multi-byte UTF-8 character in a name
// shows as several.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return out;
}

// Deadlines already passed give 0, so a pump never gets a negative wait.
int MsUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// `id` is captured as a pointer, so the string must outlive the matcher. Every caller passes a
// literal.
std::function<bool(const Bytes&)> Small(const char* id) {
    return [id](const Bytes& b) { return IsSmall(b, id); };
}

// Matches only an ACK whose value equals `value`. Other small packets fail in IsSmall before their
// value is compared.
std::function<bool(const Bytes&)> Ack(int32_t value) {
    return [value](const Bytes& b) {
        int32_t v = -1;
        return IsSmall(b, "ACK", &v) && v == value;
    };
}

std::function<bool(const Bytes&)> TinyOf(Tiny subType) {
    return [subType](const Bytes& b) { return IsTiny(b, subType); };
}

// The name of a datagram in the timeline: the original's identifier, or
// today's type (and TINY sub-type).
std::string DatagramName(const Bytes& b, int insim) {
    // Today's protocol names packets by type, and the original by its text identifier, so the
    // timeline shows what the protocol itself calls them.
    if (insim != 0) return PacketName9(b);
    return IdText(b);
}

}  // namespace

// The counters start at the peer's current totals, so datagrams exchanged before the monitor
// existed are neither shown nor scanned for lights.
Monitor::Monitor(Peer& peer, ProgramView* view, const RunOptions& options)
    : peer_(peer), view_(view), options_(options) {
    shownReceived_ = peer.Received().size();
    shownSent_ = peer.Sent().size();
    lightScan_ = peer.Received().size();
}

// Each line starts with the scenario time in eight characters with two decimals: 3.5 becomes "
// 3.50 s  ". A print callback in the options replaces stdout, and stdout is flushed per line so
// the timeline keeps pace with a live run.
void Monitor::Say(double t, const std::string& text) {
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%8.2f s  ", t);
    const std::string line = prefix + text;
    if (options_.print) {
        options_.print(line);
    } else {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

// Once the program is seen dead, the flag stays set. One last Absorb picks up whatever it wrote or
// sent before it ended.
bool Monitor::ProgramGone() {
    if (view_ && !gone_ && !view_->Alive()) {
        gone_ = true;
        Absorb();
    }
    return gone_;
}

void Monitor::Pump(int ms) {
    peer_.Pump(ms);
    Absorb();
}

// With `ms` of zero or less there is no deadline, and only `done`, a stop or the program's end
// ends the wait. Pumping at most 10 ms at a time re-checks `done` often. After a stop or the
// program's end, `done` gets one last look, so a condition met at the very end still counts.
bool Monitor::PumpUntil(const std::function<bool()>& done, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        if (Stopped() || ProgramGone()) return done();
        if (ms > 0 && Clock::now() >= deadline) return false;
        Pump(ms > 0 ? std::min(10, MsUntil(deadline)) : 10);
    }
}

// Returns the index in the peer's received list of the first match at or after `from`, or -1 if
// none. Callers keep these indexes as marks for later searches, such as the reconnect after a
// close.
long Monitor::FindFromProgram(size_t from, const std::function<bool(const Bytes&)>& match) const {
    for (size_t i = from; i < peer_.Received().size(); ++i)
        if (match(peer_.Received()[i].bytes)) return static_cast<long>(i);
    return -1;
}

// Merges the received and sent lists by timestamp, taking received first on equal times. The hex
// is cut to 96 characters. Console text is split at newlines, and a partial last line waits in
// console_ until the rest arrives.
void Monitor::Absorb() {
    if (options_.showDatagrams) {
        // Received and sent in the order they happened.
        const std::vector<Datagram>& in = peer_.Received();
        const std::vector<Datagram>& out = peer_.Sent();
        while (shownReceived_ < in.size() || shownSent_ < out.size()) {
            const bool takeIn = shownSent_ >= out.size() ||
                                (shownReceived_ < in.size() && in[shownReceived_].at <= out[shownSent_].at);
            const Datagram& d = takeIn ? in[shownReceived_++] : out[shownSent_++];
            std::string hex = Hex(d.bytes);
            if (hex.size() > 96) hex = hex.substr(0, 96) + " ...";
            Say(clock_, std::string(takeIn ? "<- " : "-> ") + DatagramName(d.bytes, Insim()) + " " +
                            std::to_string(d.bytes.size()) + " bytes: " + hex);
        }
    }
    CheckProtocol();
    if (!view_) {
        AbsorbLights();
        return;
    }
    std::string console, trace;
    view_->Read(&console, &trace);
    console_ += console;
    for (size_t nl = console_.find('\n'); nl != std::string::npos; nl = console_.find('\n')) {
        const std::string line = console_.substr(0, nl);
        console_.erase(0, nl + 1);
        if (options_.showConsole && (options_.showDatagrams || !StartupLine(line)))
            Say(clock_, "[flankguard] " + Printable(line));
    }
    trace_.Feed(trace);
    for (const TraceLine& line : trace_.Take()) {
        if (line.kind == TraceLine::kRun) {
            ++runsSeen_;
            // The nth traced run is given the nth time in runTimes_, or the monitor's clock when
            // more runs are traced than times recorded, so call-outs are dated by their set rather
            // than by when the trace arrived.
            NoteRunFlags(line.text, runsSeen_ <= runTimes_.size() ? runTimes_[runsSeen_ - 1] : clock_);
            if (options_.showDatagrams) Say(clock_, "[trace] " + Printable(line.text));
        } else if (line.kind == TraceLine::kCue) {
            // The run's lights went out before its first call.
            AbsorbLights();
            Cue c;
            // A cue takes the time of the latest traced run, or the clock when there is none yet.
            c.time = runsSeen_ > 0 && runsSeen_ <= runTimes_.size() ? runTimes_[runsSeen_ - 1] : clock_;
            c.kind = line.cueKind;
            c.path = line.cuePath;
            c.word = RecordingWord(c.path);
            cues_.push_back(c);
            Say(c.time, ">> call-out " + Printable(c.kind) + " (" + Printable(c.path) + ")");
        } else if (options_.showDatagrams && !line.text.empty()) {
            Say(clock_, "[trace] " + Printable(line.text));
        } else if (!line.text.empty() && line.text.compare(0, 2, "  ") != 0 && options_.showConsole) {
            // Anything else on its standard error is worth seeing.
            Say(clock_, "[flankguard] " + Printable(line.text));
        }
    }
    AbsorbLights();
}

// When the flags can't be read, both sides count as off. One Light is recorded per side whose
// state changed: with both off before, " left=1 right=0" adds only "left on" at the run's time.
void Monitor::NoteRunFlags(const std::string& line, double time) {
    int left = 0, right = 0;
    const size_t flags = line.find(" left=");
    if (flags == std::string::npos || sscanf(line.c_str() + flags, " left=%d right=%d", &left, &right) != 2)
        left = right = 0;  // a run that ended early cleared the flags
    const bool now[2] = {left != 0, right != 0};
    for (int side = 0; side < 2; ++side) {
        if (now[side] == traceFlags_[side]) continue;
        traceFlags_[side] = now[side];
        Light change;
        change.time = time;
        change.side = side == 0 ? "left" : "right";
        change.on = now[side];
        flagChanges_.push_back(change);
    }
}

// Each button datagram of the program's, read after its trace: the program
// writes a run's trace before it sends that run's lights, so the change it
// shows is already among the flag changes of the trace.
void Monitor::AbsorbLights() {
    // Only today's protocol has lights, but the scan still moves past every received datagram in
    // the original, so nothing is looked at twice. A light takes the time of the earliest matching
    // flag change of its side and state, which is erased with all before it: with changes [left on
    // 1.0, right on 1.2, left off 1.5], a "right on" takes 1.2 and leaves only "left off". Without
    // a match it takes the clock.
    const std::vector<Datagram>& in = peer_.Received();
    for (; lightScan_ < in.size(); ++lightScan_) {
        if (Insim() == 0) continue;
        Light light;
        if (!lightWatch_.Take(in[lightScan_].bytes, &light.side, &light.on)) continue;
        light.time = clock_;
        for (size_t i = 0; i < flagChanges_.size(); ++i) {
            if (flagChanges_[i].side != light.side || flagChanges_[i].on != light.on) continue;
            light.time = flagChanges_[i].time;
            flagChanges_.erase(flagChanges_.begin(), flagChanges_.begin() + static_cast<long>(i) + 1);
            break;
        }
        lights_.push_back(light);
        Say(light.time, ">> light " + light.side + (light.on ? " on" : " off"));
    }
}

// The loop stops at the first mismatch it reports, so at most one warning is given per monitor.
// Byte 8 of today's ISI is shown as the version it asks for.
void Monitor::CheckProtocol() {
    const std::vector<Datagram>& in = peer_.Received();
    for (; checkedReceived_ < in.size() && !protocolWarned_; ++checkedReceived_) {
        const Bytes& b = in[checkedReceived_].bytes;
        const bool original = HasId(b, "ISI");
        const bool today = IsIsi9(b);
        if (Insim() == 0 && today) {
            Say(clock_, "Flankguard speaks today's InSim (its ISI asks for version " + std::to_string(b[8]) +
                            "), the simulator the original: run it with --insim 9");
        } else if (Insim() != 0 && original) {
            Say(clock_, "Flankguard speaks the original InSim, the simulator today's: run it with --insim 0, "
                        "or set insimVersion=9 in Flankguard's spotter/config.cfg");
        } else {
            continue;
        }
        protocolWarned_ = true;
    }
}

namespace {

// An acknowledged packet of the original protocol still waiting for Flankguard's ACK with its
// value.
struct PendingAck {
    int32_t value;
    std::string id;
};

// What the TINY_NONE at the end, the settle barrier, was sent for: nothing
// the timeline tells of.
const char kBarrier[] = "";

}  // namespace

// Builds the peer's answers afresh for each run. Player ids are index + 1, and so is the
// connection when the scenario gives none. View -1 means the own car, so own 2 gives viewed player
// 3, and -2 (nobody) gives 0. The original protocol counts every scenario car as playing, today's
// only those in the race at the start.
void ConfigurePeer(PeerConfig* config, const Scenario& scenario, int insim) {
    config->insim = insim;
    config->answerState = true;
    config->answerPlayers = true;
    config->answerVersion = true;
    config->answerPing = true;
    config->version = VersionFields();
    if (insim == 10) config->version.version = "0.8A";
    // The protocol version is set only for today's protocol. The original keeps VersionFields'
    // defaults apart from the game version set above for 10.
    if (insim != 0) config->version.insim = static_cast<uint8_t>(insim);
    config->players.clear();
    for (const ScenarioCar& c : scenario.cars) {
        Player p;
        p.index = static_cast<uint8_t>(c.index);
        p.name = c.name;
        // Only the original protocol converts the model's name, through OriginalCarName.
        p.car = insim != 0 ? c.model : OriginalCarName(c.model);
        p.plid = static_cast<uint8_t>(c.index + 1);
        p.ucid = static_cast<uint8_t>(c.ucid != 0 ? c.ucid : c.index + 1);
        p.inRace = !c.joinsLater;
        config->players.push_back(p);
    }
    config->state = StaFields();
    config->state.ownIndex = static_cast<uint8_t>(scenario.own);
    const int viewed = scenario.view == -1 ? scenario.own : scenario.view;
    config->state.viewPlid = static_cast<uint8_t>(viewed >= 0 ? viewed + 1 : 0);
    config->state.raceActive = 1;
    config->state.track = scenario.track;
    int inRace = 0;
    for (const Player& p : config->players) inRace += p.inRace;
    config->state.playerCount = static_cast<uint8_t>(insim != 0 ? inRace : static_cast<int>(scenario.cars.size()));
}

// Configures the peer, prints the heading, refuses scenarios the protocol can't play, waits for
// the connection and its announcement, then plays each moment at its scaled time. After the last
// moment it sends a barrier that Flankguard answers only after everything before it, and sums up.
// A negative insim in the options means the scenario's own.
SessionResult RunScenario(Peer& peer, const Scenario& scenario, ProgramView* view, const RunOptions& options) {
    SessionResult result;
    const int insim = options.insim >= 0 ? options.insim : scenario.insim;
    const bool today = insim != 0;
    result.insim = insim;
    ConfigurePeer(&peer.config, scenario, insim);

    Monitor mon(peer, view, options);
    const double rate = options.rate > 0 ? options.rate : scenario.rate;
    const double speed = options.speed > 0 ? options.speed : 1;
    {
        char pace[48] = "";
        if (speed != 1) snprintf(pace, sizeof pace, " at %.3g times real time", speed);
        char protocol[24] = "";
        if (today) snprintf(protocol, sizeof protocol, ", InSim %d", insim);
        char head[512];
        snprintf(head, sizeof head, "scenario %s%s%s: %zu cars on %s, own car %d, %.4g sets/s, %.4g s%s%s",
                 scenario.file.c_str(), scenario.title.empty() ? "" : " - ", scenario.title.c_str(),
                 scenario.cars.size(), scenario.track.c_str(), scenario.own, rate, scenario.end, protocol, pace);
        mon.Say(0, head);
    }
    // A scenario this protocol can't play ends the run before any connection is waited for, with
    // the first problem as the error.
    const std::vector<std::string> problems = ProtocolProblems(scenario, insim);
    if (!problems.empty()) {
        for (const std::string& p : problems) mon.Say(0, p);
        result.error = problems.front();
        return result;
    }
    mon.Say(0, "waiting for Flankguard to connect to port " + std::to_string(peer.Port()) + "...");
    // Connected: the player request that follows the state answer (the
    // original protocol: the NLI before it).
    const std::function<bool(const Bytes&)> connectMark = today ? TinyOf(Tiny::Npl) : Small("NLI");
    const bool connected =
        mon.PumpUntil([&] { return mon.FindFromProgram(0, connectMark) >= 0; }, options.connectTimeoutMs);
    if (!connected) {
        result.error = mon.ProgramGone() ? "Flankguard ended before it connected"
                       : mon.Stopped()    ? "interrupted"
                                          : "Flankguard did not connect";
        result.cues = mon.Cues();
        return result;
    }
    result.connected = true;
    // On its first connection the announcement (MST; today's protocol: MSL)
    // comes right behind the player requests: answer them before the first
    // set.
    const size_t mark = static_cast<size_t>(mon.FindFromProgram(0, connectMark));
    mon.PumpUntil(
        [&] {
            return mon.FindFromProgram(mark, [today](const Bytes& b) {
                       return today ? IsType9(b, Type9::Msl) : HasId(b, "MST");
                   }) >= 0;
        },
        300);
    mon.Pump(0);
    mon.Say(0, "Flankguard connected from port " + std::to_string(peer.PeerPort()));

    // A negative loss or a zero seed in the options leaves the scenario's value.
    Loss loss(options.loss >= 0 ? options.loss : scenario.loss, options.lossSeed ? options.lossSeed : scenario.lossSeed);
    ScenarioPlay play(scenario, insim, rate, &peer.config, &loss);
    Observer observer(scenario);
    peer.SetLoss(&loss);
    std::vector<PendingAck> pending;  // the original protocol
    std::deque<std::string> unanswered;  // today's: what each TINY_NONE was sent for
    // Answers are searched only from here on, so nothing Flankguard sent while connecting is taken
    // for an acknowledgement.
    size_t ackScan = mon.FromProgram();
    // In today's protocol, answers carry no value, so each TINY_NONE from Flankguard is taken as
    // the answer to the oldest one still waiting. In the original, an ACK removes the pending
    // entry with its value, in any order, and ACKs matching none are passed over.
    auto checkAcks = [&](double t) {
        for (; ackScan < peer.Received().size(); ++ackScan) {
            const Bytes& b = peer.Received()[ackScan].bytes;
            if (today) {
                if (!IsTiny(b, Tiny::None) || unanswered.empty()) continue;
                const std::string what = unanswered.front();
                unanswered.pop_front();
                if (what != kBarrier) mon.Say(t, "Flankguard answers the TINY_NONE sent " + what);
                continue;
            }
            int32_t v = 0;
            if (!IsSmall(b, "ACK", &v)) continue;
            for (size_t i = 0; i < pending.size(); ++i) {
                if (pending[i].value != v) continue;
                mon.Say(t, "Flankguard acknowledges " + pending[i].id + " (value " + std::to_string(v) + ")");
                pending.erase(pending.begin() + static_cast<long>(i));
                break;
            }
        }
    };
    // Sends a datagram of the scenario, stamped with its time.
    auto send = [&](const Bytes& bytes, double t) {
        // The time is stored under the index the datagram will get in the peer's sent list, so the
        // timeline can date each one.
        result.sentTimes[peer.Sent().size()] = t;
        return peer.Send(bytes);
    };

    // A set is due at start + paused + t / speed: at speed 2, the set at 3 s goes 1.5 s after the
    // start plus any time spent on restarts.
    const Clock::time_point start = Clock::now();
    Clock::duration paused = Clock::duration::zero();
    Moment m;
    double t = 0;
    for (;;) {
        if (!play.Next(&m)) {
            t = scenario.end;
            break;
        }
        t = m.t;
        const Clock::time_point due =
            start + paused + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t / speed));
        // Waits in slices of at most 20 ms, taking in Flankguard's answers meanwhile.
        while (Clock::now() < due && !mon.Stopped() && !mon.ProgramGone()) {
            mon.Pump(std::min(20, MsUntil(due)));
            checkAcks(t);
        }
        if (mon.Stopped() || mon.ProgramGone()) break;
        mon.SetClock(t);
        if (!m.keepAlive.empty()) {
            ++result.keepAlives;
            mon.Say(t, "keep-alive: TINY_NONE, which Flankguard must answer");
            // The entry is queued before the send and taken back if the datagram is lost, so a
            // keep-alive Flankguard never saw is not reported as unanswered.
            unanswered.push_back("as a keep-alive");
            send(m.keepAlive, t);
            if (peer.LastLost()) {
                unanswered.pop_back();
                mon.Say(t, "the keep-alive is lost on the way");
            }
        }
        for (const MomentEvent& e : m.events) {
            const ScenarioEvent* ev = e.event;
            mon.Say(t, DescribeEvent(scenario, *ev, insim));
            if (ev->kind == EventKind::Packet) {
                if (today) unanswered.push_back("in place of " + ev->packetId);
                else pending.push_back({e.ackValue, ev->packetId});
            }
            // Only a restart needs a wait after its datagrams. Everything else is sent and the
            // next event follows at once.
            if (ev->kind != EventKind::Restart) {
                for (const Bytes& d : e.datagrams) send(d, t);
                // A TINY_NONE lost on the way asks no answer.
                if (today && ev->kind == EventKind::Packet && peer.LastLost()) unanswered.pop_back();
                continue;
            }
            // The clock stands still while Flankguard reconnects.
            const Clock::time_point before = Clock::now();
            const size_t from = mon.FromProgram();
            ++result.restarts;
            for (const Bytes& d : e.datagrams) send(d, t);
            if (today) {
                // Within 2 s Flankguard must either close or ask for the players. If it only asks,
                // a further 300 ms is allowed for a close. After a close, the reconnect counts
                // only once an ISI after the close is followed by a TINY_NPL after that ISI,
                // within 4 s.
                auto closed = [&] { return mon.FindFromProgram(from, TinyOf(Tiny::Close)); };
                auto asked = [&] { return mon.FindFromProgram(from, TinyOf(Tiny::Npl)); };
                if (!mon.PumpUntil([&] { return closed() >= 0 || asked() >= 0; }, 2000)) {
                    mon.Say(t, "Flankguard did not react to the restart (no TINY_CLOSE, no TINY_NPL)");
                } else if (closed() < 0 && !mon.PumpUntil([&] { return closed() >= 0; }, 300)) {
                    mon.Say(t, "Flankguard asks for the players again and stays connected");
                } else {
                    const size_t close = static_cast<size_t>(closed());
                    auto again = [&] {
                        const long isi = mon.FindFromProgram(close, [](const Bytes& b) { return IsIsi9(b); });
                        return isi >= 0 && mon.FindFromProgram(static_cast<size_t>(isi), TinyOf(Tiny::Npl)) >= 0;
                    };
                    if (mon.PumpUntil(again, 4000)) {
                        mon.Pump(30);
                        ++result.reconnects;
                        mon.Say(t, "Flankguard closes (TINY_CLOSE) and reconnects (ISI, STA, TINY_NPL)");
                    } else {
                        mon.Say(t, "Flankguard closed (TINY_CLOSE) but did not reconnect");
                    }
                }
            } else {
                // The restart's own ACK is looked for within 2 s, then an ISC within 500 ms, then
                // an NLI after the ISC within 4 s. The restart's value is never added to
                // `pending`, so it is judged here alone.
                const int32_t value = e.ackValue;
                if (!mon.PumpUntil([&] { return mon.FindFromProgram(from, Ack(value)) >= 0; }, 2000)) {
                    mon.Say(t, "Flankguard did not acknowledge the restart");
                } else if (!mon.PumpUntil([&] { return mon.FindFromProgram(from, Small("ISC")) >= 0; }, 500)) {
                    mon.Say(t, "Flankguard acknowledges the restart and stays connected");
                } else {
                    const size_t closed = static_cast<size_t>(mon.FindFromProgram(from, Small("ISC")));
                    if (mon.PumpUntil([&] { return mon.FindFromProgram(closed, Small("NLI")) >= 0; }, 4000)) {
                        mon.Pump(30);
                        ++result.reconnects;
                        mon.Say(t, "Flankguard closes (ISC) and reconnects (ISI, STA, NLI)");
                    } else {
                        mon.Say(t, "Flankguard closed (ISC) but did not reconnect");
                    }
                }
                // Moves the answer scan past everything received during the restart, its ACK
                // included.
                ackScan = mon.FromProgram();
            }
            paused += Clock::now() - before;
        }

        // The set: the cars that send positions, in packets.
        result.setCars.push_back(m.cars);
        for (const std::string& line : observer.Update(play.Cars().Cars(), m.present)) mon.Say(t, line);
        // A set counts as run only when its last packet arrives: with three packets, losing the
        // first still counts, while losing or dropping the third doesn't. Only runs counted here
        // are expected from the trace.
        bool lastSent = false;
        for (size_t i = 0; i < m.packets.size(); ++i) {
            if (m.dropped[i]) {
                ++result.mciDropped;
                if (i + 1 == m.packets.size())
                    mon.Say(t, "the set's LAST record is lost with it: the set never completes");
                continue;
            }
            send(m.packets[i], t);
            if (peer.LastLost()) {
                ++result.mciLost;
                if (i + 1 == m.packets.size()) lastSent = false;
                continue;
            }
            ++result.mciSent;
            lastSent = i + 1 == m.packets.size();
        }
        // A drop naming a packet past the end of the set removes nothing; the timeline says so.
        for (size_t n : m.dropsBeyond)
            mon.Say(t, "no MCI packet " + std::to_string(n) + " in a set of " + std::to_string(m.packets.size()) +
                           ": nothing left out");
        ++result.setsSent;
        if (lastSent) {
            ++result.setsRun;
            mon.ExpectRun(t);
        }
        checkAcks(t);
    }

    // Flankguard answers an ACK with an ACK of value 0 (today's protocol: a
    // TINY_NONE with one of its own) once it has handled everything before
    // it, the last set's call-outs included.
    const size_t from = mon.FromProgram();
    std::function<bool()> barrierDone;
    // The barrier joins the queue of TINY_NONEs waiting for answers. The wait ends only when that
    // queue is empty, that is when Flankguard has answered every TINY_NONE, the barrier's
    // included.
    if (today) {
        unanswered.push_back(kBarrier);
        peer.SendSure(BuildTiny(Tiny::None));
        barrierDone = [&] {
            checkAcks(scenario.end);
            return unanswered.empty();
        };
    } else {
        peer.SendSure(BuildAck(0));
        barrierDone = [&] { return mon.FindFromProgram(from, Ack(0)) >= 0; };
    }
    // With a trace, the wait also lasts until every complete set's spotter run has been seen, or
    // until the settle timeout.
    mon.PumpUntil([&] { return barrierDone() && (!mon.HasTrace() || mon.RunsSeen() >= mon.RunsExpected()); },
                  options.settleTimeoutMs);
    mon.Pump(0);
    checkAcks(scenario.end);
    // Whatever is still waiting after the settle counts as unacknowledged. The barrier itself is
    // left out.
    for (const PendingAck& p : pending) {
        mon.Say(scenario.end, "Flankguard did not acknowledge " + p.id + " (value " + std::to_string(p.value) + ")");
        ++result.unacknowledged;
    }
    for (const std::string& what : unanswered) {
        if (what == kBarrier) continue;
        mon.Say(scenario.end, "Flankguard did not answer the TINY_NONE sent " + what);
        ++result.unacknowledged;
    }
    result.runsSeen = mon.RunsSeen();
    result.cues = mon.Cues();
    result.lights = mon.Lights();
    result.lost = loss.Lost();
    peer.SetLoss(nullptr);
    // Counts MCI packets both lost at random and left out by drop events.
    if (result.lost > 0)
        mon.Say(scenario.end, std::to_string(result.lost) + " of the game's datagrams were lost on the way (" +
                                  std::to_string(result.mciLost + result.mciDropped) + " MCI packets)");
    if (mon.Stopped()) result.error = "interrupted";
    else if (mon.ProgramGone()) result.error = "Flankguard ended during the scenario";
    // Fewer traced runs than complete sets means some sets were lost on the way, so call-outs may
    // be dated to the wrong set. The warning is skipped when the run already ended in an error.
    if (mon.HasTrace() && result.runsSeen < result.setsRun && result.error.empty())
        mon.Say(scenario.end, "Flankguard ran its spotter " + std::to_string(result.runsSeen) + " times for " +
                                  std::to_string(result.setsRun) +
                                  " complete sets: sets were lost on the way (too fast?), so call-out times may be off");
    char tail[200];
    if (mon.HasTrace())
        snprintf(tail, sizeof tail, "end: %zu sets sent, %zu spotter runs traced, %zu call-outs", result.setsSent,
                 result.runsSeen, result.cues.size());
    else
        snprintf(tail, sizeof tail, "end: %zu sets sent", result.setsSent);
    // After a full run `t` is the end time. After a stop it is the last moment's time, never past
    // the end.
    mon.Say(t > scenario.end ? scenario.end : t, tail);
    return result;
}

}  // namespace sim
