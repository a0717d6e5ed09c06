// flankguard.exe under Wine against the stand-in simulator on loopback:
// the same spotting session as the Linux build, in the original InSim and
// in today's, must print the same console text (but for the form of the
// settings path and the line ends), send the same datagrams and play the
// same cues; and the Windows launcher starts the simulator, watches its
// window, and reports a launch that fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "insim9_bytes.h"
#include "program.h"
#include "sim/peer.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    bool windows;
};
const Target kLinux = {"Linux build", false};
const Target kWindows = {"Windows build under Wine", true};

const char kBanner[] =
    "---------------------------------\n"
    " LFS Flankguard v1.1b by Ralvino\n"
    "---------------------------------\n\n";

// The line that names a sound device that cannot play (none in this test
// machine), each platform's own, as a placeholder.
std::string SoundLineOut(std::string s) {
    const size_t at = s.find("The call-outs cannot be heard: ");
    if (at == std::string::npos) return s;
    const size_t end = s.find('\n', at);
    return s.replace(at, end == std::string::npos ? std::string::npos : end + 1 - at, "<sound device line>\n");
}

const char kWindowsSoundLine[] =
    "The call-outs cannot be heard: the Windows sound device refuses to play (no sound output device is installed "
    "or enabled). Flankguard goes on spotting without sound.\n";

// The line after the banner: the release and the platform it was built for.
std::string VersionLine(const Target& t) {
    return std::string("Flankguard " FLANKGUARD_VERSION " for ") + (t.windows ? "Windows" : "Linux") + "\n";
}

std::vector<std::string> Command(const Target& t) {
    if (t.windows) return {FLANKGUARD_WINE, std::string(FLANKGUARD_WINDOWS_DIR) + "/flankguard.exe"};
    return {FLANKGUARD_NATIVE_EXE};
}

std::vector<std::string> Environment(const Target& t) {
    std::vector<std::string> env = {"FLANKGUARD_TRACE=1"};
    if (t.windows) {
        env.push_back(std::string("WINEPREFIX=") + FLANKGUARD_WINE_PREFIX);
        env.push_back("WINEDEBUG=-all");
        env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    }
    return env;
}

// A Linux directory as the program sees it: under Wine on drive Z:.
std::string SeenDir(const Target& t, const std::string& dir) {
    if (!t.windows) return dir;
    std::string seen = "Z:" + dir;
    for (char& c : seen) {
        if (c == '/') c = '\\';
    }
    return seen;
}

std::string ConfigLine(const Target& t, const std::string& dir) {
    const std::string tail = t.windows ? "\\spotter\\config.cfg" : "/spotter/config.cfg";
    return "Loading config " + SeenDir(t, dir) + tail + "...\n\n";
}

// The C runtime writes text-mode line ends on Windows.
std::string UnixLines(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

std::string Replaced(std::string s, const std::string& what, const std::string& with) {
    const size_t at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

// "cue <kind> <recording>" lines of the trace: the kinds, in order. The
// recording of a two-take cue is a coin toss, so it is left out.
std::vector<std::string> CueKinds(const std::string& trace) {
    std::vector<std::string> kinds;
    std::istringstream in(UnixLines(trace));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cue ", 0) != 0) continue;
        kinds.push_back(line.substr(4, line.find(' ', 4) - 4));
    }
    return kinds;
}

// The "run cars=.. own=.. left=. right=." lines of the trace, one a
// spotter run.
std::vector<std::string> RunLines(const std::string& trace) {
    std::vector<std::string> runs;
    std::istringstream in(UnixLines(trace));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("run ", 0) == 0) runs.push_back(line);
    }
    return runs;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/flankguard-wine-XXXXXX";
        if (mkdtemp(pattern)) path = fs::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    std::string path;
};

// What one run of the program left behind.
struct Session {
    std::string dir;
    std::string out;
    std::string err;
    std::vector<sim::Bytes> received;
};

class WineE2e : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Open(0)) << sim.Error();
        srcPort = e2e::FreeUdpPort();
        ASSERT_NE(0, srcPort);
    }

    void TearDown() override {
        child.Kill();
        if (HasFailure()) {
            std::cerr << "--- program stdout:\n" << child.Stdout() << "\n--- program stderr:\n" << child.Stderr()
                      << "\n--- simulator received:\n";
            for (const sim::Datagram& d : sim.Received()) std::cerr << "  " << sim::Hex(d.bytes).substr(0, 216) << "\n";
        }
    }

    // Writes spotter/config.cfg in `dir` and starts the program there. The
    // reader takes the first line of a key, so `mainLines` can override
    // autorunLFS=0 and `spottingLines` prediction=0.
    void Start(const Target& t, const std::string& dir, const std::string& mainLines = "", bool voices = false,
               const std::string& spottingLines = "") {
        ASSERT_FALSE(dir.empty()) << "no temporary directory";
        fs::create_directory(dir + "/spotter");
        {
            std::ofstream cfg(dir + "/spotter/config.cfg", std::ios::binary);
            cfg << "[main]\naddress=127.0.0.1\ndestPort=" << sim.Port() << "\nsrcPort=" << srcPort << "\n"
                << mainLines << "autorunLFS=0\n[spotting]\n" << spottingLines << "prediction=0\n";
            ASSERT_TRUE(cfg.good());
        }
        if (voices) {
            for (const fs::directory_entry& e : fs::directory_iterator(FLANKGUARD_VOICE_DIR)) {
                if (e.path().extension() == ".wav") fs::copy_file(e.path(), dir + "/spotter/" + e.path().filename().string());
            }
        }
        std::string error;
        child.extraEnv = Environment(t);
        ASSERT_TRUE(child.Start(Command(t), dir, &error)) << error;
        started = std::chrono::steady_clock::now();
    }

    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            sim.Pump(2);
            child.Drain();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline || !child.Alive()) {
                sim.Pump(0);
                child.Drain();
                return done();
            }
        }
    }

    long WaitForDatagram(const std::function<bool(const sim::Bytes&)>& match, size_t from, int timeoutMs) {
        long found = -1;
        WaitUntil(
            [&] {
                for (size_t i = from; i < sim.Received().size(); ++i) {
                    if (match(sim.Received()[i].bytes)) {
                        found = static_cast<long>(i);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // A barrier: a LAP with a fresh acknowledgement value, answered by its
    // ACK once everything sent before it has been handled.
    void Probe() {
        const uint16_t value = nextProbe++;
        const size_t from = sim.Received().size();
        ASSERT_TRUE(sim.SendAcked("LAP", value));
        ASSERT_GE(WaitForDatagram(
                      [value](const sim::Bytes& b) {
                          int32_t v = 0;
                          return sim::IsSmall(b, "ACK", &v) && v == value;
                      },
                      from, 10000),
                  0)
            << "no ACK for the probe " << value;
    }

    size_t CueCount() { return CueKinds(child.Stderr()).size(); }

    // Handshake with two players, acknowledgements, a car that comes
    // alongside on the right and goes again; then the program is ended.
    void RunSpotting(const Target& t, Session* s) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        s->dir = dir.path;
        nextProbe = 0xB001;
        sim.config.state.playerCount = 2;
        sim.config.state.ownIndex = 0;
        sim.config.state.raceActive = 1;
        sim.config.state.track = "BL1";
        sim.config.players = {{0, "Alice", "XF GTI"}, {1, "Bob", "FZ50 GTR"}};
        const size_t from = sim.Received().size();
        ASSERT_NO_FATAL_FAILURE(Start(t, dir.path, "", true));
        ASSERT_GE(WaitForDatagram([](const sim::Bytes& b) { return sim::HasId(b, "MST"); }, from, 60000), 0)
            << "the handshake did not complete";
        ASSERT_TRUE(WaitUntil([&] { return child.Stdout().find("Player 1: Bob car:FZ50 GTR") != std::string::npos; },
                              10000));
        ASSERT_NO_FATAL_FAILURE(Probe());
        ASSERT_TRUE(sim.SendAcked("PIT", 0x0222));
        ASSERT_NO_FATAL_FAILURE(Probe());

        sim::CarRecord own;
        own.speed = 10000;
        sim::CarRecord other = own;
        other.x = 3 * 65536;
        ASSERT_TRUE(sim.SendMci(2, 0, {own, other}));
        EXPECT_TRUE(WaitUntil([&] { return CueCount() >= 1; }, 10000)) << "no cue for the car alongside";
        other.y = 40 * 65536;
        ASSERT_TRUE(sim.SendMci(2, 0, {own, other}));
        EXPECT_TRUE(WaitUntil([&] { return CueCount() >= 2; }, 10000)) << "no cue when it went";
        ASSERT_NO_FATAL_FAILURE(Probe());

        child.Kill();
        s->out = child.Stdout();
        s->err = child.Stderr();
        for (size_t i = from; i < sim.Received().size(); ++i) s->received.push_back(sim.Received()[i].bytes);
    }

    // Today's InSim: a keep-alive, whose answer comes once everything sent
    // before it has been handled.
    void Barrier9() {
        const size_t from = sim.Received().size();
        ASSERT_TRUE(sim.Send(insim9::KeepAlive()));
        ASSERT_GE(WaitForDatagram([](const sim::Bytes& b) { return b == insim9::KeepAlive(); }, from, 10000), 0)
            << "no answer to the keep-alive";
    }

    // Today's InSim, the game's side played here (the simulator's own
    // answers are the original protocol's): an attempt's ISI and TINY_SST,
    // answered with the VER and the state. Waits for the TINY_NPL that the
    // state brings.
    void Attempt9(size_t from, int timeoutMs) {
        const long isi = WaitForDatagram(
            [](const sim::Bytes& b) { return b.size() == 44 && b[0] == 11 && b[1] == insim9::kIsi; }, from, timeoutMs);
        ASSERT_GE(isi, 0) << "no ISI";
        ASSERT_GE(WaitForDatagram([](const sim::Bytes& b) { return b == insim9::TinySst(); }, isi, 10000), 0)
            << "no TINY_SST";
        sim.SetPeer(0x7F000001, srcPort);
        ASSERT_TRUE(sim.Send(insim9::Ver("0.7F", "S3", 9)));
        ASSERT_TRUE(sim.Send(insim9::Sta(insim9::Racing(1, 20))));
        ASSERT_GE(WaitForDatagram([](const sim::Bytes& b) { return b == insim9::TinyNplRequest(); }, isi, 10000), 0)
            << "no TINY_NPL after the state";
    }

    // Set `k` of a field of twenty in two packets (ids 1-16, 17-20), all at
    // the cruising speed along +y: the own car (1) at k sets' distance, car
    // 20 on its left `ahead` metres on, the others in a line ahead. Car 3
    // only while `withCar3`.
    static std::vector<sim::Bytes> Field9(int k, double ahead, bool withCar3 = true) {
        const double y = k * static_cast<double>(insim9::kCruisePerSet) / insim9::kMetre;
        std::vector<insim9::Car> cars;
        for (int plid = 1; plid <= 20; ++plid) {
            const uint8_t id = static_cast<uint8_t>(plid);
            if (id == 3 && !withCar3) continue;
            if (id == 1) cars.push_back(insim9::CarAt(id, 0, y));
            else if (id == 20) cars.push_back(insim9::CarAt(id, -3, y + ahead));
            else cars.push_back(insim9::CarAt(id, 0, y + 15.0 * id));
        }
        return insim9::MciSet(cars);
    }

    void SendAll(const std::vector<sim::Bytes>& datagrams) {
        for (const sim::Bytes& d : datagrams) ASSERT_TRUE(sim.Send(d));
    }

    // Today's InSim: the handshake and twenty players (one in a mod, one in
    // the FBM), keep-alives, datagrams that are no packets, the car beside
    // coming and going with one of its packets lost in between, a player
    // leaving, and a race restart with its close and the next attempt; then
    // the program is ended.
    void RunInsim9(const Target& t, Session* s) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        s->dir = dir.path;
        sim.config.answerState = false;
        sim.config.answerPlayers = false;
        const size_t from = sim.Received().size();
        ASSERT_NO_FATAL_FAILURE(Start(t, dir.path, "insimVersion=9\n", true, "stillThereInterval=600000\n"));
        ASSERT_NO_FATAL_FAILURE(Attempt9(from, 60000));
        ASSERT_GE(WaitForDatagram([](const sim::Bytes& b) { return b == insim9::FlankguardMsl(); }, from, 10000), 0)
            << "no announcement";
        std::vector<insim9::Join> players = {insim9::Player(1, 0, "Alice", "XFG"), insim9::Player(2, 2, "Bob", "FZR"),
                                             insim9::Player(3, 3, "Mo", "XFG"), insim9::Player(4, 4, "Fia", "FBM")};
        players[2].cname = insim9::ModCar(0x5A3F21);
        for (int plid = 5; plid <= 20; ++plid)
            players.push_back(insim9::Player(static_cast<uint8_t>(plid), static_cast<uint8_t>(plid),
                                             "Driver" + std::to_string(plid), "XRT"));
        for (const insim9::Join& j : players) ASSERT_TRUE(sim.Send(insim9::Npl(j)));
        ASSERT_TRUE(WaitUntil([&] { return child.Stdout().find("Player 20: ") != std::string::npos; }, 10000));
        ASSERT_NO_FATAL_FAILURE(Barrier9());

        // No packets: three bytes, a wrong size byte, too many records, a
        // car-position packet cut short.
        std::vector<insim9::Car> seventeen(17, insim9::CarAt(1, 0, 0));
        seventeen.front().info = insim9::kInfoFirst;
        seventeen.back().info = insim9::kInfoLast;
        sim::Bytes cut = Field9(0, 0)[0];
        cut.resize(cut.size() - 4);
        ASSERT_NO_FATAL_FAILURE(SendAll({{1, 3, 0}, {2, 3, 0, 0}, insim9::Mci(seventeen), cut}));
        ASSERT_NO_FATAL_FAILURE(Barrier9());

        ASSERT_NO_FATAL_FAILURE(SendAll(Field9(1, 0)));
        EXPECT_TRUE(WaitUntil([&] { return CueCount() >= 1; }, 10000)) << "no cue for the car alongside";
        // Set 3 loses the packet with car 20's record and the set's LAST.
        for (int k = 2; k <= 5; ++k) {
            std::vector<sim::Bytes> set = Field9(k, 0);
            if (k == 3) set.pop_back();
            ASSERT_NO_FATAL_FAILURE(SendAll(set));
        }
        ASSERT_NO_FATAL_FAILURE(Barrier9());
        ASSERT_NO_FATAL_FAILURE(SendAll(Field9(6, 40)));
        EXPECT_TRUE(WaitUntil([&] { return CueCount() >= 2; }, 10000)) << "no cue when it went";
        ASSERT_TRUE(sim.Send(insim9::Pll(3)));
        ASSERT_NO_FATAL_FAILURE(SendAll(Field9(7, 40, false)));
        ASSERT_NO_FATAL_FAILURE(Barrier9());

        const size_t restart = sim.Received().size();
        ASSERT_TRUE(sim.Send(insim9::Rst(19)));
        ASSERT_NO_FATAL_FAILURE(Attempt9(restart, 10000));
        ASSERT_NO_FATAL_FAILURE(Barrier9());

        child.Kill();
        s->out = child.Stdout();
        s->err = child.Stderr();
        for (size_t i = from; i < sim.Received().size(); ++i) s->received.push_back(sim.Received()[i].bytes);
    }

    sim::Peer sim;
    e2e::Program child;
    uint16_t srcPort = 0;
    uint16_t nextProbe = 0xB001;
    std::chrono::steady_clock::time_point started;
};

// The two builds' consoles, line for line, but for the lines each platform
// words its own way: the settings path, the version line and the line of a
// sound device that cannot play (none here), which the Windows build must
// word as its own.
void ExpectSameConsole(const Session& onLinux, const Session& onWindows) {
    const std::string out = UnixLines(onWindows.out);
    EXPECT_EQ(SoundLineOut(Replaced(Replaced(UnixLines(onLinux.out), ConfigLine(kLinux, onLinux.dir),
                                             "<settings path line>"),
                                    VersionLine(kLinux), "<version line>")),
              SoundLineOut(Replaced(Replaced(out, ConfigLine(kWindows, onWindows.dir), "<settings path line>"),
                                    VersionLine(kWindows), "<version line>")));
    if (SoundLineOut(out) != out) {
        EXPECT_NE(std::string::npos, out.find(kWindowsSoundLine)) << out;
    }
}

TEST_F(WineE2e, SpottingSessionMatchesTheLinuxBuild) {
    Session onLinux, onWindows;
    ASSERT_NO_FATAL_FAILURE(RunSpotting(kLinux, &onLinux));
    ASSERT_NO_FATAL_FAILURE(RunSpotting(kWindows, &onWindows));

    // The Windows console: the banner first, the settings path in its
    // Windows form, and otherwise the Linux text line for line.
    const std::string out = UnixLines(onWindows.out);
    EXPECT_EQ(0u, out.find(kBanner)) << out;
    const std::string configLine = ConfigLine(kWindows, onWindows.dir);
    EXPECT_NE(std::string::npos, out.find(configLine)) << "wanted: " << configLine;
    EXPECT_NE(std::string::npos, out.find("Connecting to 127.0.0.1:" + std::to_string(sim.Port()) + "... Connected\n"));
    ExpectSameConsole(onLinux, onWindows);
    EXPECT_EQ(std::string(kBanner) + VersionLine(kWindows), out.substr(0, strlen(kBanner) + VersionLine(kWindows).size()));

    // The same datagrams, byte for byte, in the same order.
    ASSERT_FALSE(onLinux.received.empty());
    ASSERT_FALSE(onWindows.received.empty());
    EXPECT_TRUE(sim::HasId(onWindows.received.front(), "ISI"));
    EXPECT_EQ(onLinux.received.size(), onWindows.received.size());
    for (size_t i = 0; i < onLinux.received.size() && i < onWindows.received.size(); ++i) {
        EXPECT_EQ(sim::Hex(onLinux.received[i]), sim::Hex(onWindows.received[i])) << "datagram " << i;
    }

    // The same call-outs.
    const std::vector<std::string> cues = CueKinds(onWindows.err);
    ASSERT_FALSE(cues.empty()) << "no cue trace: " << onWindows.err;
    EXPECT_EQ("CarRight", cues.front());
    EXPECT_EQ(CueKinds(onLinux.err), cues);
}

TEST_F(WineE2e, Insim9SessionMatchesTheLinuxBuild) {
    Session onLinux, onWindows;
    ASSERT_NO_FATAL_FAILURE(RunInsim9(kLinux, &onLinux));
    ASSERT_NO_FATAL_FAILURE(RunInsim9(kWindows, &onWindows));

    const std::string out = UnixLines(onWindows.out);
    const std::string configLine = ConfigLine(kWindows, onWindows.dir);
    EXPECT_NE(std::string::npos, out.find(configLine)) << "wanted: " << configLine;
    EXPECT_NE(std::string::npos, out.find("Connecting to 127.0.0.1:" + std::to_string(sim.Port()) +
                                          "... LFS 0.7F S3, InSim 9... Connected\n"
                                          "STA: Requesting player data...\n"
                                          "Player 1: Alice car:XF GTI\n"
                                          "Player 2: Bob car:FZ50 GTR\n"
                                          "Player 3: Mo car:5A3F21\n"
                                          "Player 4: Fia car:FBM\n"))
        << out;
    ExpectSameConsole(onLinux, onWindows);

    // The datagrams, byte for byte: the same from both builds, and those
    // the session asks for.
    std::vector<sim::Bytes> want = {insim9::FlankguardIsi(srcPort), insim9::TinySst(), insim9::TinyNplRequest(),
                                    insim9::FlankguardMsl()};
    for (int barrier = 0; barrier < 4; ++barrier) want.push_back(insim9::KeepAlive());
    for (const sim::Bytes& b : {insim9::TinyNplRequest(), insim9::TinyClose(), insim9::FlankguardIsi(srcPort),
                                insim9::TinySst(), insim9::TinyNplRequest(), insim9::KeepAlive()})
        want.push_back(b);
    std::vector<std::string> wanted, onLinuxHex, onWindowsHex;
    for (const sim::Bytes& b : want) wanted.push_back(sim::Hex(b));
    for (const sim::Bytes& b : onLinux.received) onLinuxHex.push_back(sim::Hex(b));
    for (const sim::Bytes& b : onWindows.received) onWindowsHex.push_back(sim::Hex(b));
    EXPECT_EQ(wanted, onLinuxHex);
    EXPECT_EQ(onLinuxHex, onWindowsHex);

    // The same spotter runs (none for the set that lost its last packet,
    // one car fewer after a player left) and the same call-outs: one "car
    // left" for the car beside through the lost packet, one "clear" when it
    // goes.
    std::vector<std::string> runs(4, "run cars=20 own=0 left=1 right=0");
    runs.push_back("run cars=20 own=0 left=0 right=0");
    runs.push_back("run cars=19 own=0 left=0 right=0");
    EXPECT_EQ(runs, RunLines(onLinux.err));
    EXPECT_EQ(RunLines(onLinux.err), RunLines(onWindows.err));
    EXPECT_EQ((std::vector<std::string>{"CarLeft", "Clear"}), CueKinds(onLinux.err));
    EXPECT_EQ(CueKinds(onLinux.err), CueKinds(onWindows.err));
}

TEST_F(WineE2e, FailedLaunchIsReportedAndEndsTheProgram) {
    TempDir dir;
    // No state answer: the one attempt stays in Connecting until the
    // window watch ends it.
    sim.config.answerState = false;
    ASSERT_NO_FATAL_FAILURE(Start(kWindows, dir.path, "autorunLFS=1\nLFSpath=flankguard_no_such_program.exe\n"));
    ASSERT_TRUE(WaitUntil([] { return false; }, 40000) || !child.Alive());
    ASSERT_FALSE(child.Alive()) << "the program did not end";
    const auto ran = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(WIFEXITED(child.ExitStatus()) && WEXITSTATUS(child.ExitStatus()) == 0) << "status " << child.ExitStatus();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(ran).count(), 7500) << "the wait after a launch";

    // On a busy machine an attempt may time out before the first window
    // check; the last attempt is always the one the watch ends.
    const std::string out = UnixLines(child.Stdout());
    const std::string head =
        ConfigLine(kWindows, dir.path) +
        "Autorun enabled, launching flankguard_no_such_program.exe... failed, error 0x2 (2).\n"
        "There is no flankguard_no_such_program.exe: put Flankguard next to LFS.exe, or set LFSpath in "
        "spotter\\config.cfg to the game's program; set autorunLFS=0 there when you start the game by hand or it "
        "runs on another computer. Flankguard ends unless a Live for Speed window appears.\n";
    const std::string attempt = "Connecting to 127.0.0.1:" + std::to_string(sim.Port()) + "... ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    std::string rest = out.substr(at + head.size());
    size_t timeouts = 0;
    while (rest.rfind(attempt + "Connect timeout.\n", 0) == 0) {
        rest = rest.substr(attempt.size() + 17);
        ++timeouts;
    }
    // The end on a line of its own; no wait for a key in a console that is
    // not the program's alone.
    EXPECT_EQ(attempt +
                  "\nNo Live for Speed window has appeared: Flankguard ends, as it does when the game it started is "
                  "gone (autorunLFS=1 in spotter\\config.cfg).\n",
              rest);
    EXPECT_EQ(std::string::npos, out.find("Press a key")) << out;

    std::vector<std::string> got;
    for (const sim::Datagram& d : sim.Received()) got.push_back(sim::Hex(d.bytes));
    sim::Bytes isi = sim::BuildBlank("ISI", sim::kIsiSize);
    sim::PutLe16(isi, 4, srcPort);
    isi[6] = 0x31;
    isi[7] = 1;
    std::vector<std::string> want;
    for (size_t i = 0; i <= timeouts; ++i) {
        want.push_back(sim::Hex(isi));
        want.push_back(sim::Hex(sim::BuildSmall("SST", 0)));
    }
    want.push_back(sim::Hex(sim::BuildSmall("ISC", 100)));
    EXPECT_EQ(want, got);
}

TEST_F(WineE2e, LaunchedSimulatorIsWatchedUntilItsWindowCloses) {
    ASSERT_NE(nullptr, getenv("DISPLAY")) << "Wine needs an X display for windows: run under xvfb-run";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    fs::copy_file(std::string(FLANKGUARD_WINDOWS_DIR) + "/tests/windows/fake_lfs_window.exe",
                  dir.path + "/fake_lfs_window.exe");
    sim.config.state.playerCount = 0;
    // The stand-in keeps its window for 10 s: past the 7.5 s wait after
    // the launch and the handshake.
    ASSERT_NO_FATAL_FAILURE(Start(kWindows, dir.path, "autorunLFS=1\nLFSpath=./fake_lfs_window.exe 10000\n"));
    ASSERT_GE(WaitForDatagram([](const sim::Bytes& b) { return sim::HasId(b, "MST"); }, 0, 30000), 0)
        << "no handshake while the simulator's window is open";
    EXPECT_TRUE(child.Alive());
    ASSERT_TRUE(WaitUntil([&] { return !child.Alive(); }, 30000)) << "the program did not end with the window";
    EXPECT_TRUE(WIFEXITED(child.ExitStatus()) && WEXITSTATUS(child.ExitStatus()) == 0) << "status " << child.ExitStatus();

    const std::string out = UnixLines(child.Stdout());
    EXPECT_NE(std::string::npos, out.find(ConfigLine(kWindows, dir.path) +
                                          "Autorun enabled, launching ./fake_lfs_window.exe 10000... done.\n"
                                          "Connecting to 127.0.0.1:" +
                                          std::to_string(sim.Port()) + "... Connected\n"))
        << out;
    // The ordinary end: said on a line of its own, and no wait for a key.
    const std::string closed = "The Live for Speed window has closed: Flankguard ends with the game it started.\n";
    ASSERT_GE(out.size(), closed.size());
    EXPECT_EQ(closed, out.substr(out.size() - closed.size())) << out;
    EXPECT_EQ(std::string::npos, out.find("Press a key")) << out;
    ASSERT_FALSE(sim.Received().empty());
    EXPECT_EQ(sim::Hex(sim::BuildSmall("ISC", 100)), sim::Hex(sim.Received().back().bytes)) << "the close packet last";

    // The simulator got the switch on its command line and the program's
    // own directory.
    const std::string report = ReadFile(dir.path + "/fake_lfs_report.txt");
    EXPECT_EQ("cmdline ./fake_lfs_window.exe 10000 /insim=29999\ncwd " + SeenDir(kWindows, dir.path) + "\n", report);
}

}  // namespace
