// Today's InSim end to end, the session: the attempt's packets byte for
// byte, the handshake with its one announcement a run, the keep-alive
// answer, the restart rule with its close and the next attempt, a game too
// old for InSim 9, and datagrams that are no packets.
#include "insim9_fixture.h"

namespace e2e {
namespace {

using insim9::Bytes;

const char kVersionLine[] = "LFS 0.7F S3, InSim 9... ";
const char kOldGameAdvice[] =
    "This Live for Speed speaks InSim 8, older than Flankguard's InSim 9: update the game to 0.7A or newer.\n";

using Insim9Session = Insim9E2e;

TEST_F(Insim9Session, AttemptAndHandshakeByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const size_t isi = WaitAttempt(0);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(0u, isi) << "the ISI opens the attempt";
    const size_t npl = Answer(Racing(1, 2), isi);
    ASSERT_GE(WaitForDatagram(Exactly(insim9::FlankguardMsl()), npl), 0) << "no announcement";
    const size_t barrier = Barrier();

    ExpectReceived({insim9::FlankguardIsi(srcPort), insim9::TinySst(), insim9::TinyNplRequest(),
                    insim9::FlankguardMsl(), insim9::KeepAlive()},
                   0, barrier + 1);
    EXPECT_EQ(StartupText(dir) + AttemptLine(sim.Port()) + kVersionLine +
                  "Connected\n"
                  "STA: Requesting player data...\n",
              program.Stdout());
    // Each datagram went out after the lines that precede it.
    const std::string attempt = StartupText(dir) + AttemptLine(sim.Port());
    EXPECT_EQ(attempt, OutputAtArrival(0).substr(0, attempt.size()));
    EXPECT_NE(std::string::npos,
              OutputAtArrival(2).find(kVersionLine + std::string("Connected\nSTA: Requesting player data...\n")));

    // A later state (another track, the game paused) only updates the race
    // state: no second handshake, nothing sent, nothing printed.
    const size_t printed = program.Stdout().size();
    const size_t from = ReceivedCount();
    insim9::State later = Racing(1, 2);
    later.track = "KY1R";
    later.flags = 0x0004;
    later.reqI = 0;
    ASSERT_TRUE(sim.Send(insim9::Sta(later)));
    ExpectReceived({insim9::KeepAlive()}, from, Barrier() + 1);
    EXPECT_EQ("", OutputSince(printed));
}

// The game sends its keep-alive whether or not a state came yet; each one
// is answered with the same four bytes, once, and with nothing else.
TEST_F(Insim9Session, EveryKeepAliveIsAnsweredWithTheSameFourBytes) {
    ASSERT_NO_FATAL_FAILURE(Start("autoReconnectOnRestart=0\n"));
    const size_t isi = WaitAttempt(0);
    ASSERT_FALSE(HasFailure());
    struct Phase {
        const char* what;
        bool connect;  // the state comes first
    };
    for (const Phase& phase : {Phase{"before the state", false}, Phase{"connected", true}}) {
        SCOPED_TRACE(phase.what);
        if (phase.connect) {
            Answer(Racing(1, 1), isi);
            ASSERT_FALSE(HasFailure());
            ASSERT_GE(WaitForDatagram(Exactly(insim9::FlankguardMsl()), isi), 0);
        }
        const size_t printed = program.Stdout().size();
        const size_t from = ReceivedCount();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(sim.Send(insim9::KeepAlive()));
        const size_t barrier = StrictBarrier();
        ExpectReceived({insim9::KeepAlive(), insim9::KeepAlive(), insim9::KeepAlive(), insim9::TinyNplRequest(),
                        insim9::KeepAlive()},
                       from, barrier + 1);
        // Before the state the attempt line is still open: the request's
        // line ends it first rather than landing inside it.
        EXPECT_EQ(std::string(phase.connect ? "" : "\n") + "RST: Requesting player data...\n", OutputSince(printed))
            << "a keep-alive connects nothing";
    }
}

TEST_F(Insim9Session, RestartClosesTheAttemptAndReconnectsWithoutASecondAnnouncement) {
    const insim9::State state = Racing(1, 2);
    ASSERT_NO_FATAL_FAILURE(Connect(state, {Player(1, 0, "You", "XFG"), Player(2, 2, "Anna", "FXO")},
                                    "adminPass=pit-crew\n"));
    const size_t from = ReceivedCount();
    const size_t printed = program.Stdout().size();

    ASSERT_TRUE(sim.Send(insim9::Rst(2)));
    const size_t isi = WaitAttempt(from);
    ASSERT_FALSE(HasFailure());
    Answer(state, isi);
    const size_t barrier = Barrier();
    ASSERT_FALSE(HasFailure());

    // The restart's player request, the close at the end of the attempt,
    // then the next attempt: its ISI (with the same port and password), its
    // TINY_SST, and after its state the player request, but no MSL.
    ExpectReceived({insim9::TinyNplRequest(), insim9::TinyClose(), insim9::FlankguardIsi(srcPort, "pit-crew"),
                    insim9::TinySst(), insim9::TinyNplRequest(), insim9::KeepAlive()},
                   from, barrier + 1);
    ExpectReceived({insim9::FlankguardIsi(srcPort, "pit-crew"), insim9::TinySst(), insim9::TinyNplRequest(),
                    insim9::FlankguardMsl()},
                   0, 4);
    size_t announcements = 0;
    for (const sim::Datagram& d : sim.Received()) announcements += d.bytes.size() == 132 && d.bytes[1] == insim9::kMsl;
    EXPECT_EQ(1u, announcements) << "one announcement a run";

    EXPECT_EQ("Race restarted, reconnecting...\n"
              "RST: Requesting player data...\n" +
                  AttemptLine(sim.Port()) + kVersionLine +
                  "Connected\n"
                  "STA: Requesting player data...\n",
              OutputSince(printed));
    // The new ISI went out after the new attempt line.
    EXPECT_NE(std::string::npos,
              OutputAtArrival(isi).find("RST: Requesting player data...\n" + AttemptLine(sim.Port()), printed));
}

TEST_F(Insim9Session, RestartWithoutAutoReconnectOnlyAsksForPlayers) {
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 1), {Player(1, 0, "You", "XFG")}, "autoReconnectOnRestart=0\n"));
    const size_t from = ReceivedCount();
    const size_t printed = program.Stdout().size();
    ASSERT_TRUE(sim.Send(insim9::Rst(1)));
    ExpectReceived({insim9::TinyNplRequest(), insim9::KeepAlive()}, from, Barrier() + 1);
    EXPECT_EQ("RST: Requesting player data...\n", OutputSince(printed));
    // Still the same attempt: a close would follow within a poll cycle.
    EXPECT_EQ(-1, WaitForDatagram([](const sim::Bytes& b) { return b == insim9::TinyClose() || IsIsi(b); }, from, 300));
}

// A game older than 0.7A counts bytes in its VER's size byte and answers
// nothing after it: the racer reads what it is and what to do, once a run,
// and the attempt times out without a close.
TEST_F(Insim9Session, GameOfInSim8IsNamedAndTheAttemptTimesOut) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const size_t first = WaitAttempt(0);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(sim.Send(insim9::Ver("0.6V", "S2", 8, true)));
    ASSERT_TRUE(WaitForOutput("Connect timeout.\n", 10000));
    const size_t second = WaitAttempt(first + 2);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(sim.Send(insim9::Ver("0.6V", "S2", 8, true)));
    const size_t barrier = Barrier();

    EXPECT_EQ(StartupText(dir) + AttemptLine(sim.Port()) + "LFS 0.6V S2, InSim 8.\n" + kOldGameAdvice +
                  "Connect timeout.\n" + AttemptLine(sim.Port()) + "LFS 0.6V S2, InSim 8.\n",
              program.Stdout());
    ExpectReceived({insim9::FlankguardIsi(srcPort), insim9::TinySst(), insim9::FlankguardIsi(srcPort),
                    insim9::TinySst(), insim9::KeepAlive()},
                   0, barrier + 1);
    // The version answer is no state: the attempt ran its full time.
    const auto waited = sim.Received()[second].at - sim.Received()[first].at;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 2500);
}

struct BadDatagram {
    const char* what;
    Bytes bytes;
};

// A whole set that, taken in, would make a run: the own car and one on the
// left, `count` records in all, FIRST on the first and LAST on the last.
Bytes SetOf(size_t count) {
    std::vector<insim9::Car> cars;
    for (size_t i = 0; i < count; ++i) cars.push_back(i % 2 == 0 ? CarAt(1, 0, 0) : CarAt(2, -3, 0));
    cars.front().info |= insim9::kInfoFirst;
    cars.back().info |= insim9::kInfoLast;
    return insim9::Mci(cars);
}

std::vector<BadDatagram> BadDatagrams() {
    Bytes cut = SetOf(2);
    cut.resize(cut.size() - 4);
    Bytes cutResized = cut;
    cutResized[0] = static_cast<uint8_t>(cutResized.size() / 4);
    // Its first two records a whole set, a third one after them.
    Bytes countLow = SetOf(2);
    const Bytes firstRecord(countLow.begin() + 4, countLow.begin() + 4 + insim9::kCompCarSize);
    countLow.insert(countLow.end(), firstRecord.begin(), firstRecord.end());
    countLow[0] = static_cast<uint8_t>(countLow.size() / 4);
    Bytes countHigh = SetOf(2);
    countHigh[3] = 3;
    Bytes joinShort = insim9::Npl(Player(3, 3, "Ghost", "XRT"));
    joinShort.pop_back();
    Bytes joinLong = insim9::Npl(Player(4, 4, "Ghost", "XRT"));
    joinLong.push_back(0);
    // A state saying no race is under way: taken in, it would stop the runs.
    insim9::State noRace = Racing(1, 2);
    noRace.raceInProg = 0;
    Bytes stateLong = insim9::Sta(noRace);
    stateLong.resize(32);
    stateLong[0] = 8;
    Bytes huge = SetOf(2);
    huge.resize(1100);
    huge[0] = 255;
    return {
        {"empty", {}},
        {"three bytes", {1, 3, 0}},
        {"keep-alive with size byte 2", {2, 3, 0, 0}},
        {"keep-alive with size byte 0", {0, 3, 0, 0}},
        {"keep-alive and a byte more", {1, 3, 0, 0, 0}},
        {"keep-alive padded to eight bytes", {1, 3, 0, 0, 0, 0, 0, 0}},
        {"two keep-alives in one datagram", {1, 3, 0, 0, 1, 3, 0, 0}},
        {"MCI with NumC 0", {1, insim9::kMci, 0, 0}},
        {"MCI with NumC 17", SetOf(17)},
        {"MCI cut short", cut},
        {"MCI cut short with its size byte to match", cutResized},
        {"MCI with NumC 2 on three records", countLow},
        {"MCI with NumC 3 on two records", countHigh},
        {"MCI longer than any packet", huge},
        {"NPL a byte short", joinShort},
        {"NPL a byte long", joinLong},
        {"STA of 32 bytes", stateLong},
    };
}

// Datagrams that are no packets, or packets of the wrong length, change
// nothing: no answer, no run, no line; the program goes on working.
TEST_F(Insim9Session, DatagramsThatAreNoPacketsAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 2), {Player(1, 0, "You", "XFG"), Player(2, 2, "Anna", "FXO")},
                                    "autoReconnectOnRestart=0\n"));
    const std::string run = "run cars=2 own=0 left=1 right=0";
    size_t traced = Traced();
    ASSERT_TRUE(sim.Send(SetOf(2)));
    Barrier();
    ASSERT_EQ(std::vector<std::string>{run}, RunsSince(traced)) << "a whole set runs";

    for (const BadDatagram& bad : BadDatagrams()) {
        SCOPED_TRACE(bad.what);
        traced = Traced();
        const size_t printed = program.Stdout().size();
        const size_t from = ReceivedCount();
        ASSERT_TRUE(sim.Send(bad.bytes));
        const size_t barrier = StrictBarrier();
        ASSERT_TRUE(program.Alive());
        ExpectReceived({insim9::TinyNplRequest(), insim9::KeepAlive()}, from, barrier + 1);
        EXPECT_EQ(std::vector<std::string>{}, RunsSince(traced));
        EXPECT_EQ("RST: Requesting player data...\n", OutputSince(printed));
    }

    traced = Traced();
    ASSERT_TRUE(sim.Send(SetOf(2)));
    Barrier();
    EXPECT_EQ(std::vector<std::string>{run}, RunsSince(traced)) << "runs go on, in the race as before";
}

}  // namespace
}  // namespace e2e
