// The lossy soak, in today's protocol: the same 20-car session played twice
// against the real program side by side, once as sent and once with 5 % of
// the game's datagrams lost at random (seeded, so that runs repeat). Cars
// come alongside on the left, on the right and on both sides in a
// 10-second cycle. The side state that each program's call-outs announce
// (car left, car right, both, none), taken at every set, must agree between
// the two in at least 95 % of the sets and never differ for more than two
// seconds in a row. FLANKGUARD_LOSS_SOAK_SECONDS sets the length (default
// 60), FLANKGUARD_LOSS_SOAK_PERCENT the loss (default 5), and
// FLANKGUARD_SOAK_EXE another build of the program. Prints the
// figures; exits non-zero on any failure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "field32.h"
#include "program.h"
#include "sim/peer.h"
#include "sim/scenario.h"
#include "sim/session.h"

namespace {

const int kCars = 20;
const double kCycle = 10;
const double kRate = 10;

// The scenario: the own car 0 at 120 km/h, cars 1 to 18 taking turns to
// pass it two at a time (in even cycles overlapping: three wide), the one
// on the left straight out of the pits, car 19 far behind.
std::string ScenarioText(double seconds) {
    std::string s = "title lossy soak\ninsim 9\ntrack BL1\nend " + std::to_string(seconds) + "\n";
    s += "car 0 XFG name You at 0 0 speed 120 heading 0\n";
    s += "car 1..18 XFG name Field rel 60 0 spaced 15 0\n";
    s += "car 19 XFG name Far rel -300 -3.5\n";
    char line[160];
    for (int c = 0; c * kCycle + 9 < seconds; ++c) {
        const double t = c * kCycle;
        const int left = 1 + (2 * c) % 18;
        const int right = left + 1;
        // It comes from the pit settings screen (PLP, then NPL): a lost
        // NPL must not keep it off the track.
        snprintf(line, sizeof line, "at %.1f car %d pits\nat %.1f car %d place rel -20 3.5 speed 140\n", t + 0.2,
                 left, t + 0.3, left);
        s += line;
        snprintf(line, sizeof line, "at %.1f car %d pitexit\n", t + 0.5, left);
        s += line;
        if (c % 2 == 0) snprintf(line, sizeof line, "at %.1f car %d place rel -18 -3.5 speed 138\n", t + 1, right);
        else snprintf(line, sizeof line, "at %.1f car %d place rel -25 -3.5 speed 135\n", t + 2.5, right);
        s += line;
    }
    s += "expect StillThere*\n";
    return s;
}

// The side state announced at each set: bit 0 left, bit 1 right.
std::vector<int> Announced(const std::vector<sim::Cue>& cues, size_t sets) {
    std::vector<int> state(sets, 0);
    size_t next = 0;
    int now = 0;
    for (size_t k = 0; k < sets; ++k) {
        const double t = static_cast<double>(k) / kRate;
        for (; next < cues.size() && cues[next].time <= t + 1e-6; ++next) {
            const std::string& kind = cues[next].kind;
            if (kind == "CarLeft") now = 1;
            else if (kind == "CarRight") now = 2;
            else if (kind == "Middle") now = 3;
            else if (kind == "ClearLeft") now &= 2;
            else if (kind == "ClearRight") now &= 1;
            else if (kind == "Clear") now = 0;
        }
        state[k] = now;
    }
    return state;
}

struct Side {
    std::string dir;
    sim::Peer peer;
    sim::Child program;
    std::string timeline;
    sim::SessionResult result;
};

double EnvNumber(const char* name, double fallback) {
    const char* text = getenv(name);
    if (!text || !*text) return fallback;
    const double v = strtod(text, nullptr);
    return v > 0 ? v : fallback;
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const double seconds = EnvNumber("FLANKGUARD_LOSS_SOAK_SECONDS", 60);
    const double percent = EnvNumber("FLANKGUARD_LOSS_SOAK_PERCENT", 5);
    sim::Scenario scenario;
    std::vector<std::string> errors;
    if (!sim::ParseScenario(ScenarioText(seconds), "lossy-soak", &scenario, &errors)) {
        for (const std::string& e : errors) fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    // FLANKGUARD_SOAK_EXE runs another build of the program, as the soak does.
    const char* exe = getenv("FLANKGUARD_SOAK_EXE");
    if (!exe || !*exe) exe = FLANKGUARD_EXE;
    unsetenv("AUDIODEV");
    unsetenv("ALSA_CONFIG_PATH");
    std::error_code ignored;
    std::filesystem::create_directories(FLANKGUARD_SOAK_RUN_DIR, ignored);
    Side sides[2];
    for (Side& side : sides) {
        side.dir = std::string(FLANKGUARD_SOAK_RUN_DIR) + "/XXXXXX";
        if (!mkdtemp(side.dir.data()) || !side.peer.Open(0)) {
            fprintf(stderr, "no run directory or simulator port\n");
            return 1;
        }
        field32::PrepareRunDir(side.dir, FLANKGUARD_SOAK_PACK, side.peer.Port(), 0);
        std::ofstream(side.dir + "/spotter/config.cfg")
            << "[main]\naddress=127.0.0.1\ndestPort=" << side.peer.Port() << "\nsrcPort=" << e2e::FreeUdpPort()
            << "\nautorunLFS=0\ninsimVersion=9\n[spotting]\n";
        std::string error;
        if (!side.program.Start(exe, side.dir, {"AUDIODEV=null", "FLANKGUARD_TRACE=1"}, &error)) {
            fprintf(stderr, "cannot start %s: %s\n", exe, error.c_str());
            return 1;
        }
    }
    printf("lossy soak: %d cars, %.0f s at %.0f sets/s, InSim 9; one program as sent, one with %.1f %% of the "
           "game's datagrams lost (seed 7)\n",
           kCars, seconds, kRate, percent);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            Side& side = sides[i];
            sim::ChildView view(side.program);
            sim::RunOptions options;
            options.connectTimeoutMs = 10000;
            options.insim = 9;
            options.loss = i == 0 ? 0 : percent;
            options.lossSeed = 7;
            options.print = [&side](const std::string& line) { side.timeline += line + "\n"; };
            side.result = sim::RunScenario(side.peer, scenario, &view, options);
        });
    }
    for (std::thread& t : threads) t.join();
    int failures = 0;
    for (Side& side : sides) {
        side.program.Stop();
        std::filesystem::remove_all(side.dir, ignored);
        if (!side.result.error.empty() || side.result.runsSeen != side.result.setsRun) {
            fprintf(stderr, "FAIL: %s (%zu runs for %zu complete sets)\n%s", side.result.error.c_str(),
                    side.result.runsSeen, side.result.setsRun, side.timeline.c_str());
            ++failures;
        }
    }
    if (failures) return 1;

    const sim::SessionResult& clean = sides[0].result;
    const sim::SessionResult& lossy = sides[1].result;
    const size_t sets = clean.setsSent;
    const std::vector<int> a = Announced(clean.cues, sets);
    const std::vector<int> b = Announced(lossy.cues, sets);
    size_t agree = 0, streak = 0, longest = 0;
    for (size_t k = 0; k < sets; ++k) {
        if (a[k] == b[k]) {
            ++agree;
            streak = 0;
        } else if (++streak > longest) {
            longest = streak;
        }
    }
    const double share = sets ? 100.0 * static_cast<double>(agree) / static_cast<double>(sets) : 0;
    size_t sent9 = 0;
    for (const sim::Datagram& d : sides[1].peer.Sent()) sent9 += sim::IsPacket9(d.bytes);
    printf("lost: %zu of %zu datagrams the game sent in the session (%zu MCI packets; %zu complete sets of %zu)\n",
           lossy.lost, lossy.lost + sent9, lossy.mciLost, lossy.setsRun, lossy.setsSent);
    printf("call-outs: %zu without loss, %zu with loss\n", clean.cues.size(), lossy.cues.size());
    printf("announced side state agrees in %zu of %zu sets (%.1f %%); longest disagreement %zu sets (%.1f s)\n",
           agree, sets, share, longest, static_cast<double>(longest) / kRate);
    if (clean.cues.size() < static_cast<size_t>(seconds / kCycle) * 3) {
        fprintf(stderr, "FAIL: too few call-outs without loss to compare\n%s", sides[0].timeline.c_str());
        return 1;
    }
    if (share < 95.0) {
        fprintf(stderr, "FAIL: agreement below 95 %%\n");
        ++failures;
    }
    if (static_cast<double>(longest) / kRate > 2.0) {
        fprintf(stderr, "FAIL: disagreement longer than 2 s\n");
        ++failures;
    }
    if (failures) fprintf(stderr, "--- with loss:\n%s", sides[1].timeline.c_str());
    return failures ? 1 : 0;
}
