// flankguard-sim: the simulator's side of InSim, the original protocol or
// today's (InSim 9), for trying Flankguard without the game. Plays a
// scenario file (cars, lane changes, spins, restarts) as MCI sets, prints a
// timeline of what happens beside the call-outs Flankguard makes, checks
// them against the scenario's expect lines, records and replays sessions,
// and draws them as pictures (--plot). Without a scenario it answers the
// handshake and prints every datagram. See tools/scenarios/README.md.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/child.h"
#include "sim/drive.h"
#include "sim/expect.h"
#include "sim/insim9.h"
#include "sim/peer.h"
#include "sim/plot.h"
#include "sim/record.h"
#include "sim/scenario.h"
#include "sim/session.h"

namespace {

// Set by OnSignal on SIGINT or SIGTERM, and handed to the runs through options.stop.
volatile sig_atomic_t stopRequested = 0;

void OnSignal(int) {
    stopRequested = 1;
}

const char kUsage[] =
    "usage: flankguard-sim [options] [SCENARIO]\n"
    "\n"
    "Plays the simulator's side of InSim for Flankguard. With a SCENARIO file it\n"
    "drives the cars of that file and prints a timeline of what happens; without\n"
    "one (and without --replay) it answers the handshake and prints each datagram.\n"
    "\n"
    "  --insim N             the protocol: 0 the original InSim, 9 today's (Live for\n"
    "                        Speed 0.7A to 0.7F; 10, 0.8, has the same packets).\n"
    "                        Default: the scenario's insim line, a replay's\n"
    "                        recording, else 0. Flankguard must use the same\n"
    "                        (insimVersion in its spotter/config.cfg)\n"
    "  --listen ADDR[:PORT]  where to take Flankguard's datagrams (default\n"
    "                        127.0.0.1:29999; a LAN address for another machine;\n"
    "                        a bare PORT keeps 127.0.0.1)\n"
    "  --rate N              MCI sets a second (default: the scenario's, 10)\n"
    "  --speed F             run the scenario F times faster than real time\n"
    "  --loss PERCENT        lose that share of the game's datagrams at random, as\n"
    "                        UDP may (default: the scenario's loss line, else none)\n"
    "  --loss-seed N         the seed of those losses (default: the scenario's, 1)\n"
    "  --program EXE         start Flankguard (EXE) with its cue trace on, and show\n"
    "                        its call-outs in the timeline\n"
    "  --dir DIR             the directory to start it in (default: this one)\n"
    "  --trace FILE          read the cue trace of a Flankguard started elsewhere\n"
    "                        with FLANKGUARD_TRACE=1 and its standard error in FILE\n"
    "  --expect              compare the call-outs with the scenario's expect lines;\n"
    "                        exit status 1 when they differ\n"
    "  --record FILE         record every datagram both ways, with times (and the\n"
    "                        protocol)\n"
    "  --replay FILE         replay the simulator's side of a recording, in its\n"
    "                        protocol\n"
    "  --fast                replay as fast as Flankguard takes it\n"
    "  --connect-timeout S   give up when Flankguard has not connected after S\n"
    "                        seconds (default 10 with --program, else never)\n"
    "  --dry-run             print the scenario's timeline without any network\n"
    "  --plot FILE           draw the scenario or the --replay recording as an SVG\n"
    "                        picture, run through Flankguard's own spotter in this\n"
    "                        process, without any network; --dir gives the directory\n"
    "                        of spotter/config.cfg and the WAV files (default: this\n"
    "                        one); --expect checks its call-outs\n"
    "  --verbose             show every datagram and all of Flankguard's output\n"
    "  -h, --help            this text\n";

// The values -1 for insim, loss and connectTimeout, 0 for rate and 0 for lossSeed all mean "not
// given". Accepted seeds start at 1, so 0 cannot be a chosen seed.
struct Args {
    int insim = -1;  // -1: not given
    std::string address = "127.0.0.1";
    long port = 29999;
    double rate = 0;
    double speed = 1;
    double loss = -1;
    unsigned lossSeed = 0;
    std::string program;
    std::string dir;
    std::string trace;
    bool expect = false;
    std::string record;
    std::string replay;
    bool fast = false;
    double connectTimeout = -1;
    bool dryRun = false;
    bool verbose = false;
    std::string plot;
    std::string scenario;
};

// The whole text must parse, and the range is inclusive. "12abc" and "" fail, and NaN fails the
// range comparison.
bool Number(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (!end || *end || end == text || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// Returns 0 when parsed, else the exit status (2 for a usage error, 0 for help).
int ParseArgs(int argc, char** argv, Args* a) {
    // Advances i past the value, so the loop does not read the value as an option.
    auto need = [&](int& i) -> const char* {
        if (i + 1 >= argc) {
            fprintf(stderr, "flankguard-sim: %s needs a value\n", argv[i]);
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* v = nullptr;
        if (opt == "-h" || opt == "--help") {
            fputs(kUsage, stdout);
            return -1;
        } else if (opt == "--listen") {
            if (!(v = need(i))) return 2;
            std::string s = v;
            // A bare port keeps the address.
            if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) s = ":" + s;
            const size_t colon = s.rfind(':');
            if (colon != std::string::npos) {
                double p = 0;
                // The second test rejects a fractional port such as 29999.5. "host:" fails,
                // because the empty text does not parse.
                if (!Number(s.c_str() + colon + 1, 0, 65535, &p) || p != static_cast<long>(p)) {
                    fprintf(stderr, "flankguard-sim: bad port in --listen %s\n", v);
                    return 2;
                }
                a->port = static_cast<long>(p);
                s.resize(colon);
            }
            // An empty host, as in ":30000", keeps the default address.
            if (!s.empty()) a->address = s;
        } else if (opt == "--insim") {
            if (!(v = need(i))) return 2;
            const std::string n = v;
            // Only these exact strings are accepted, so "09" is refused.
            if (n != "0" && n != "9" && n != "10") {
                fprintf(stderr, "flankguard-sim: --insim takes 0 (the original InSim), 9 or 10 (today's), not %s\n", v);
                return 2;
            }
            a->insim = std::stoi(n);
        } else if (opt == "--rate") {
            if (!(v = need(i))) return 2;
            if (!Number(v, 0.1, 100, &a->rate)) {
                fprintf(stderr, "flankguard-sim: --rate takes a number from 0.1 to 100\n");
                return 2;
            }
        } else if (opt == "--speed") {
            if (!(v = need(i))) return 2;
            if (!Number(v, 0.01, 1000, &a->speed)) {
                fprintf(stderr, "flankguard-sim: --speed takes a number from 0.01 to 1000\n");
                return 2;
            }
        } else if (opt == "--loss") {
            if (!(v = need(i))) return 2;
            if (!Number(v, 0, 100, &a->loss)) {
                fprintf(stderr, "flankguard-sim: --loss takes a percentage from 0 to 100\n");
                return 2;
            }
        } else if (opt == "--loss-seed") {
            if (!(v = need(i))) return 2;
            double seed = 0;
            // The seed must be whole; 2.5 is refused.
            if (!Number(v, 1, 2147483647.0, &seed) || seed != static_cast<double>(static_cast<long>(seed))) {
                fprintf(stderr, "flankguard-sim: --loss-seed takes a whole number from 1\n");
                return 2;
            }
            a->lossSeed = static_cast<unsigned>(seed);
        } else if (opt == "--connect-timeout") {
            if (!(v = need(i))) return 2;
            if (!Number(v, 0, 86400, &a->connectTimeout)) {
                fprintf(stderr, "flankguard-sim: --connect-timeout takes seconds\n");
                return 2;
            }
        } else if (opt == "--program") {
            if (!(v = need(i))) return 2;
            a->program = v;
        } else if (opt == "--dir") {
            if (!(v = need(i))) return 2;
            a->dir = v;
        } else if (opt == "--trace") {
            if (!(v = need(i))) return 2;
            a->trace = v;
        } else if (opt == "--record") {
            if (!(v = need(i))) return 2;
            a->record = v;
        } else if (opt == "--replay") {
            if (!(v = need(i))) return 2;
            a->replay = v;
        } else if (opt == "--plot") {
            if (!(v = need(i))) return 2;
            a->plot = v;
        } else if (opt == "--expect") {
            a->expect = true;
        } else if (opt == "--fast") {
            a->fast = true;
        } else if (opt == "--dry-run") {
            a->dryRun = true;
        } else if (opt == "--verbose") {
            a->verbose = true;
        } else if (!opt.empty() && opt[0] == '-') {
            fprintf(stderr, "flankguard-sim: unknown option %s\n%s", opt.c_str(), kUsage);
            return 2;
        } else if (a->scenario.empty()) {
            a->scenario = opt;
        } else {
            fprintf(stderr, "flankguard-sim: one scenario at a time (%s and %s)\n", a->scenario.c_str(), opt.c_str());
            return 2;
        }
    }
    auto conflict = [](const char* what) {
        fprintf(stderr, "flankguard-sim: %s\n", what);
        return 2;
    };
    // The conflicts are checked after every option is read, so their order on the command line
    // does not matter.
    if (!a->replay.empty() && !a->scenario.empty()) return conflict("--replay and a scenario exclude each other");
    if (a->fast && a->replay.empty()) return conflict("--fast is for --replay; scenarios take --speed");
    if ((a->loss >= 0 || a->lossSeed != 0) && a->scenario.empty()) return conflict("--loss is for a scenario");
    if (a->expect && a->scenario.empty()) return conflict("--expect needs a scenario");
    if (!a->plot.empty()) {
        if (!a->program.empty() || !a->trace.empty() || !a->record.empty() || a->dryRun)
            return conflict("--plot runs no network: it takes no --program, --trace, --record or --dry-run");
        if (a->scenario.empty() && a->replay.empty()) return conflict("--plot needs a scenario or --replay");
    }
    // --plot is exempt because it runs the spotter in this process and reads its call-outs there.
    if (a->expect && a->program.empty() && a->trace.empty() && a->plot.empty())
        return conflict("--expect needs Flankguard's cue trace: --program EXE or --trace FILE");
    if (!a->program.empty() && !a->trace.empty()) return conflict("--program and --trace exclude each other");
    if (a->dryRun && a->scenario.empty()) return conflict("--dry-run needs a scenario");
    if (!a->dir.empty() && a->program.empty() && a->plot.empty()) return conflict("--dir is for --program or --plot");
    return 0;
}

// The trace file of a Flankguard started elsewhere, read from where it
// ended when the simulator started (from the top again if it is rewritten).
class TraceFileView : public sim::ProgramView {
public:
    // Starts at the file's current end, so lines from earlier runs are skipped. A file that does
    // not exist yet starts at 0.
    explicit TraceFileView(const std::string& path) : path_(path) {
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        if (in) pos_ = static_cast<long long>(in.tellg());
    }
    // Reopens the file on each call and appends only what has grown. A file shorter than the last
    // position is read again from 0. Only the trace argument is filled.
    void Read(std::string*, std::string* trace) override {
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        if (!in) return;
        const long long size = static_cast<long long>(in.tellg());
        if (size < pos_) pos_ = 0;
        if (size == pos_) return;
        in.seekg(pos_);
        std::string chunk(static_cast<size_t>(size - pos_), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // gcount may fall short if the file changed between tellg and read, and the position
        // advances only by what was actually read.
        chunk.resize(static_cast<size_t>(in.gcount()));
        pos_ += static_cast<long long>(chunk.size());
        *trace += chunk;
    }
    // There is no process behind a trace file, so it never reports one gone.
    bool Alive() override { return true; }

private:
    std::string path_;
    long long pos_ = 0;
};

void PrintLine(const std::string& line) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    // Flushes each line, so a piped timeline appears as events happen.
    fflush(stdout);
}

// t is computed from k rather than summed, so it does not drift, and the 1e-9 slack includes the
// end. For example, rate 10 and end 3 give 31 sets, at 0.0 through 3.0.
int DryRun(const sim::Scenario& scenario, double rate, int insim) {
    sim::Drive drive(scenario);
    sim::Observer observer(scenario);
    char line[400];
    snprintf(line, sizeof line, "%8.2f s  scenario %s%s%s: %zu cars on %s, own car %d%s (dry run)", 0.0,
             scenario.file.c_str(), scenario.title.empty() ? "" : " - ", scenario.title.c_str(), scenario.cars.size(),
             scenario.track.c_str(), scenario.own, insim != 0 ? (", InSim " + std::to_string(insim)).c_str() : "");
    PrintLine(line);
    // Who sends positions, as the joins, departures and pit visits go.
    std::vector<bool> present;
    // Cars that join later send no positions until their Join event.
    for (const sim::ScenarioCar& c : scenario.cars) present.push_back(!c.joinsLater);
    size_t sets = 0;
    for (size_t k = 0;; ++k) {
        const double t = static_cast<double>(k) / rate;
        if (t > scenario.end + 1e-9) break;
        for (const sim::ScenarioEvent* ev : drive.AdvanceTo(t)) {
            snprintf(line, sizeof line, "%8.2f s  %s", t, sim::DescribeEvent(scenario, *ev, insim).c_str());
            PrintLine(line);
            // Events whose car index is negative or out of range only print.
            if (ev->car >= 0 && static_cast<size_t>(ev->car) < present.size()) {
                if (ev->kind == sim::EventKind::Join || ev->kind == sim::EventKind::PitExit)
                    present[static_cast<size_t>(ev->car)] = true;
                if (ev->kind == sim::EventKind::Leave || ev->kind == sim::EventKind::Pits)
                    present[static_cast<size_t>(ev->car)] = false;
            }
        }
        // The observer sees each set only after that time's events have updated the cars and their
        // presence.
        for (const std::string& s : observer.Update(drive.Cars(), present)) {
            snprintf(line, sizeof line, "%8.2f s  %s", t, s.c_str());
            PrintLine(line);
        }
        ++sets;
    }
    // Prints the scenario's end, not the last set's time.
    snprintf(line, sizeof line, "%8.2f s  end: %zu sets", scenario.end, sets);
    PrintLine(line);
    if (scenario.expectNone) PrintLine("expected: no call-out");
    for (const sim::Expectation& e : scenario.expectations)
        PrintLine("expected: " + sim::DescribeExpectation(e) + " (line " + std::to_string(e.line) + ")");
    return 0;
}

// Without a scenario: answer the handshake and show every datagram; in
// today's protocol send the game's keep-alive every 30 s.
void Watch(sim::Peer& peer, sim::ProgramView* view, const sim::RunOptions& options) {
    // insim -1 means the original protocol. In today's protocol the VER answer carries the same
    // number, and 10 reports version 0.8A.
    peer.config.insim = options.insim < 0 ? 0 : options.insim;
    peer.config.state.raceActive = 1;
    if (peer.config.insim != 0) peer.config.version.insim = static_cast<uint8_t>(peer.config.insim);
    if (peer.config.insim == 10) peer.config.version.version = "0.8A";
    sim::RunOptions o = options;
    o.showDatagrams = true;
    sim::Monitor mon(peer, view, o);
    mon.Say(0, "answering the handshake on port " + std::to_string(peer.Port()) + " in " +
                   (peer.config.insim != 0 ? "InSim " + std::to_string(peer.config.insim) : "the original InSim") +
                   " and showing every datagram; Ctrl-C ends");
    const sim::Clock::time_point start = sim::Clock::now();
    // The interval is added to the schedule rather than to now, so the keep-alive beat stays
    // fixed.
    double nextKeepAlive = sim::kKeepAliveSeconds;
    while (!mon.Stopped() && !mon.ProgramGone()) {
        const double now = std::chrono::duration<double>(sim::Clock::now() - start).count();
        mon.SetClock(now);
        if (peer.config.insim != 0 && now >= nextKeepAlive) {
            nextKeepAlive += sim::kKeepAliveSeconds;
            peer.SendTiny(sim::Tiny::None);
        }
        mon.Pump(100);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    const int parsed = ParseArgs(argc, argv, &args);
    // A negative result is help, a positive one a usage error.
    if (parsed < 0) return 0;
    if (parsed > 0) return parsed;

    sim::Scenario scenario;
    if (!args.scenario.empty()) {
        std::vector<std::string> errors;
        if (!sim::LoadScenario(args.scenario, &scenario, &errors)) {
            for (const std::string& e : errors) fprintf(stderr, "%s\n", e.c_str());
            return 2;
        }
        // --expect with a scenario that has no expect lines is a usage error, exit status 2.
        if (args.expect && !scenario.HasExpectations()) {
            fprintf(stderr, "flankguard-sim: %s has no expect lines\n", args.scenario.c_str());
            return 2;
        }
    }
    // The protocol: the command line's, the scenario's, the recording's.
    int insim = args.insim >= 0 ? args.insim : args.scenario.empty() ? 0 : scenario.insim;
    if (!args.scenario.empty()) {
        // Every problem is printed before exiting with 2, and all of this happens before any
        // socket is opened.
        const std::vector<std::string> problems = sim::ProtocolProblems(scenario, insim);
        for (const std::string& p : problems) fprintf(stderr, "%s\n", p.c_str());
        if (!problems.empty()) return 2;
    }
    const double rate = args.rate > 0 ? args.rate : scenario.rate;
    // A dry run needs neither the recording nor the network.
    if (args.dryRun) return DryRun(scenario, rate, insim);

    sim::Recording recording;
    if (!args.replay.empty()) {
        std::vector<std::string> errors;
        if (!sim::LoadRecording(args.replay, &recording, &errors)) {
            for (const std::string& e : errors) fprintf(stderr, "%s\n", e.c_str());
            return 2;
        }
        if (args.insim < 0) insim = recording.insim;
    }
    // A plot uses the scenario when one was given, otherwise the recording.
    if (!args.plot.empty()) {
        sim::PlotRequest plot;
        plot.output = args.plot;
        plot.directory = args.dir;
        plot.insim = insim;
        plot.rate = rate;
        plot.expect = args.expect;
        plot.verbose = args.verbose;
        if (!args.scenario.empty()) {
            plot.scenario = &scenario;
            plot.scenarioPath = args.scenario;
        } else {
            plot.recording = &recording;
            plot.recordingPath = args.replay;
        }
        return sim::PlotCommand(plot);
    }
    // Checks that the program can be run before the socket is opened.
    if (!args.program.empty() && access(args.program.c_str(), X_OK) != 0) {
        fprintf(stderr, "flankguard-sim: cannot run %s\n", args.program.c_str());
        return 2;
    }

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // With SIGPIPE ignored, a write to a pipe whose reader is gone fails instead of ending the
    // simulator.
    signal(SIGPIPE, SIG_IGN);

    sim::Peer peer;
    // ParseArgs has limited the port to 0..65535, so the cast keeps it.
    if (!peer.Open(args.address, static_cast<uint16_t>(args.port))) {
        fprintf(stderr, "flankguard-sim: %s\n", peer.Error().c_str());
        return 1;
    }
    printf("flankguard-sim on %s:%u, %s\n", args.address.c_str(), static_cast<unsigned>(peer.Port()),
           insim != 0 ? ("InSim " + std::to_string(insim)).c_str() : "the original InSim");
    fflush(stdout);

    sim::Child child;
    std::unique_ptr<sim::ProgramView> view;
    if (!args.program.empty()) {
        std::string error;
        // The child is started with its cue trace switched on through the environment.
        if (!child.Start(args.program, args.dir, {"FLANKGUARD_TRACE=1"}, &error)) {
            fprintf(stderr, "flankguard-sim: %s\n", error.c_str());
            return 1;
        }
        view = std::make_unique<sim::ChildView>(child);
    } else if (!args.trace.empty()) {
        view = std::make_unique<TraceFileView>(args.trace);
    }

    sim::RunOptions options;
    options.insim = insim;
    options.speed = args.speed;
    options.rate = args.rate;
    options.loss = args.loss;
    options.lossSeed = args.lossSeed;
    options.showDatagrams = args.verbose;
    options.stop = &stopRequested;
    double timeout = args.connectTimeout;
    // With no value given, the timeout is 10 s with --program and 0 otherwise, which the usage
    // text calls never.
    if (timeout < 0) timeout = args.program.empty() ? 0 : 10;
    options.connectTimeoutMs = static_cast<int>(timeout * 1000);

    int status = 0;
    std::vector<std::string> notes;
    // Only a scenario run fills sentTimes; WriteRecording receives it either way.
    std::map<size_t, double> sentTimes;
    if (!args.scenario.empty()) {
        notes.push_back("scenario: " + args.scenario);
        const sim::SessionResult result = sim::RunScenario(peer, scenario, view.get(), options);
        sentTimes = result.sentTimes;
        if (!result.error.empty()) {
            fprintf(stderr, "flankguard-sim: %s\n", result.error.c_str());
            // The configuration hint appears only when a started Flankguard never connected.
            if (!result.connected && !args.program.empty())
                fprintf(stderr,
                        "flankguard-sim: its spotter/config.cfg must have address=%s and destPort=%ld "
                        "(and autorunLFS=0%s)\n",
                        args.address == "0.0.0.0" ? "the simulator's address" : args.address.c_str(), args.port,
                        insim != 0 ? ", insimVersion=9" : "");
            status = 1;
        }
        if (args.expect) {
            std::vector<std::string> report;
            bool ok = sim::MatchExpectations(scenario, result.cues, &report);
            for (const std::string& line : report) printf("%s\n", line.c_str());
            // Lights are checked when the scenario expects some or any arrived. result.insim gives
            // the protocol the run actually used.
            if (scenario.HasLightExpectations() || !result.lights.empty()) {
                // MatchLights clears the shared report, so the call-out lines have already been
                // printed.
                const bool lightsOk = sim::MatchLights(scenario, result.insim, result.lights, &report);
                for (const std::string& line : report) printf("%s\n", line.c_str());
                ok = ok && lightsOk;
            }
            printf("%s: %s\n", ok ? "PASS" : "FAIL", args.scenario.c_str());
            if (!ok) status = 1;
        }
    } else if (!args.replay.empty()) {
        notes.push_back("replay of: " + args.replay);
        sim::ReplayOptions replay;
        replay.fast = args.fast;
        const sim::ReplayResult result = sim::Replay(peer, recording, view.get(), options, replay);
        if (!result.error.empty()) {
            fprintf(stderr, "flankguard-sim: %s\n", result.error.c_str());
            status = 1;
        }
    } else {
        Watch(peer, view.get(), options);
    }
    // Stop is called on every path, including when no child was started.
    child.Stop();

    if (!args.record.empty()) {
        if (peer.HasPeer()) notes.push_back("Flankguard's port: " + std::to_string(peer.PeerPort()));
        std::string error;
        if (!sim::WriteRecording(args.record, peer, notes, &sentTimes, &error)) {
            fprintf(stderr, "flankguard-sim: %s\n", error.c_str());
            // An earlier nonzero status is kept; otherwise the failure sets it to 1.
            status = status ? status : 1;
        } else {
            printf("recorded %zu datagrams to %s\n", peer.Received().size() + peer.Sent().size(),
                   args.record.c_str());
        }
    }
    fflush(stdout);
    return status;
}
