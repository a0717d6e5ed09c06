// The connection loop on the fake clock: the connect time-out, the silence
// rule, the window watch and reconnects, at their limits and across the
// tick wrap-around.
#include "app/connect_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/launcher.h"
#include "link/endpoint.h"
#include "spotter/player_table.h"
#include "loop_fixture.h"
#include "support/test_support.h"

using support::SentIds;
using Ids = std::vector<std::string>;

namespace {

const char kAttempt[] = "Connecting to 127.0.0.1:29999... ";

class ConnectLoopTest : public LoopTest {
protected:
    ConnectLoopTest() : LoopTest(0) {}
};

TEST_P(ConnectLoopTest, ConnectTimeoutIsStrictlyMoreThan3000ms) {
    const std::string out = Run(ClockAt({3000, 3001}), [](int n) { return n < 2; });
    EXPECT_EQ(std::string(kAttempt) + "Connect timeout.\n" + kAttempt, out);
    // No close packet after a time-out; the new attempt ends in the watch.
    EXPECT_EQ((Ids{"ISI", "SST", "ISI", "SST", "ISC"}), SentIds());
    EXPECT_EQ(2, windowQueries) << "the time-out cycle skips the window watch";
    // The next attempt began in the cycle that saw 3001 ms, not at 3000.
    EXPECT_EQ(start + 3001, fake::Sent()[2].at);
    EXPECT_EQ(Quit, ConnectState);
}

TEST_P(ConnectLoopTest, AttemptsRepeatEveryLittleOver3Seconds) {
    // An attempt times out in its 121st cycle (3025 ms), which skips the
    // watch, so each attempt watches 120 times: the 241st watch is the first
    // of the third attempt.
    const std::string out = Run([](int) {}, [](int n) { return n < 241; });
    EXPECT_EQ(std::string(kAttempt) + "Connect timeout.\n" + kAttempt + "Connect timeout.\n" + kAttempt, out);
    EXPECT_EQ((Ids{"ISI", "SST", "ISI", "SST", "ISI", "SST", "ISC"}), SentIds());
    for (uint32_t ms : fake::Sleeps()) EXPECT_EQ(25u, ms);
}

TEST_P(ConnectLoopTest, StateInTheCycleThatReaches3000msStillConnects) {
    const std::string out = Run(
        [&](int n) {
            if (n == 1) {
                fake::SetTick(start + 3001);
                fake::QueueDatagram(support::Sta({}));
            }
        },
        [](int n) { return n < 2; });
    EXPECT_EQ(std::string(kAttempt) + "Connected\nSTA: Requesting player data...\n", out);
    EXPECT_EQ((Ids{"ISI", "SST", "NLI", "MST", "ISC"}), SentIds());
}

TEST_P(ConnectLoopTest, SilenceIsStrictlyMoreThan60000ms) {
    const std::string out = Run(AfterFirst(support::Sta({}), {60000, 60001}), [](int n) { return n < 4; });
    EXPECT_EQ(std::string(kAttempt) + "Connected\nSTA: Requesting player data...\n" +
                  "No packets received for 60 seconds, reconnecting...\n" + kAttempt,
              out);
    EXPECT_EQ((Ids{"ISI", "SST", "NLI", "MST", "ISC", "ISI", "SST", "ISC"}), SentIds());
    // The silence's close packet went out in the cycle that saw 60001 ms.
    EXPECT_EQ(stamped + 60001, fake::Sent()[4].at);
}

TEST_P(ConnectLoopTest, EveryAcceptedDatagramPutsSilenceOff) {
    const std::string out = Run(
        [&](int n) {
            if (n == 1) fake::QueueDatagram(support::Sta({}));
            // A datagram 50 s in, then silence up to 110 s: not yet 60 s since it.
            if (n == 2) {
                fake::SetTick(start + 50000);
                fake::QueueDatagram(support::Small("ACK", 0));
            }
            if (n == 3) fake::SetTick(start + 110000);
        },
        [](int n) { return n < 3; });
    EXPECT_EQ(std::string::npos, out.find("No packets"));
}

TEST_P(ConnectLoopTest, QuitWinsOverReconnectInTheSameCycle) {
    const std::string out = Run(AfterFirst(support::Sta({}), {60001}), [](int n) { return n < 2; });
    EXPECT_EQ(std::string(kAttempt) + "Connected\nSTA: Requesting player data...\n" +
                  "No packets received for 60 seconds, reconnecting...\n",
              out);
    EXPECT_EQ((Ids{"ISI", "SST", "NLI", "MST", "ISC"}), SentIds());
    EXPECT_EQ(Quit, ConnectState);
}

TEST_P(ConnectLoopTest, TimeoutWinsOverAMissingWindowThenTheNextCycleQuits) {
    const std::string out = Run(ClockAt({3001}), [](int) { return false; });
    EXPECT_EQ(std::string(kAttempt) + "Connect timeout.\n" + kAttempt, out);
    EXPECT_EQ((Ids{"ISI", "SST", "ISI", "SST", "ISC"}), SentIds());
    EXPECT_EQ(1, windowQueries);
}

TEST_P(ConnectLoopTest, RaceRestartReconnectsAndAnnouncesOnlyOnce) {
    Settings.autoReconnectOnRestart = 1;
    const std::string out = Run(
        [&](int n) {
            if (n == 1 || n == 3) fake::QueueDatagram(support::Sta({}));
            if (n == 2) fake::QueueDatagram(support::Acked("RST", 20, 7));
        },
        [](int n) { return n < 4; });
    EXPECT_EQ(std::string(kAttempt) + "Connected\nSTA: Requesting player data...\n" +
                  "Race restarted, reconnecting...\nRST: Requesting player data...\n" + kAttempt +
                  "Connected\nSTA: Requesting player data...\n",
              out);
    EXPECT_EQ((Ids{"ISI", "SST", "NLI", "MST", "ACK", "ISC", "ISI", "SST", "NLI", "ISC"}), SentIds());
}

TEST_P(ConnectLoopTest, WithoutAWatchedSimulatorTheLoopGoesOn) {
    // launchedByUs false: a missing window never ends the loop; the test
    // stops it by starting a watch after many attempts.
    int cycles = 0;
    fake::OnSleep([&](uint32_t) {
        if (++cycles == 2000) launchedByUs = true;
    });
    launchedByUs = false;
    fake::SetWindowExists(false);
    testing::internal::CaptureStdout();
    ConnectLoop();
    const std::string out = testing::internal::GetCapturedStdout();
    const Ids ids = SentIds();
    EXPECT_EQ(2000 / 121 + 1, static_cast<int>(std::count(ids.begin(), ids.end(), "ISI")));
    EXPECT_EQ(0, static_cast<int>(std::count(ids.begin(), ids.end(), "ISC") - 1)) << "only the final close";
    EXPECT_EQ(1, fake::WindowQueries());
}

TEST_P(ConnectLoopTest, AttemptLinePrintsDestPortUnsigned) {
    Settings.destPort = 65535;
    snprintf(Settings.address, sizeof Settings.address, "10.1.2.3");
    const std::string out = Run([](int) {}, [](int) { return false; });
    EXPECT_EQ("Connecting to 10.1.2.3:65535... ", out);
}

// The original protocol: after three time-outs in a row, one hint a run
// that today's games need insimVersion=9; a connection starts the count
// again.
TEST_P(ConnectLoopTest, ThreeTimeoutsInARowGiveOneHintPerRun) {
    const std::string hint =
        "Live for Speed did not answer 3 times in a row. Flankguard speaks the original InSim, as insimVersion in "
        "spotter/config.cfg is not 9: a game of 0.7A or newer speaks today's InSim and needs insimVersion=9 there. "
        "Check too that InSim is switched on in the game (type /insim=29999 there) and that address and destPort "
        "name it (now 127.0.0.1:29999).\n";
    auto attempts = [] {
        size_t n = 0;
        for (const fake::Datagram& d : fake::Sent()) n += d.bytes.size() == 24;
        return n;
    };
    // Attempts 1 and 2 time out, attempt 3 connects and a race restart ends
    // it, attempts 4 to 9 time out: the hint follows attempt 6, once.
    int step = 0;
    const std::string out = Run(
        [&](int) {
            if (attempts() == 3 && step == 0) {
                fake::QueueDatagram(support::Sta({}));
                step = 1;
            } else if (step == 1) {
                fake::QueueDatagram(support::Acked("RST", 20, 0));
                step = 2;
            }
        },
        [&](int) { return attempts() < 10; });
    ASSERT_NE(std::string::npos, out.find(hint)) << out;
    const std::string before = out.substr(0, out.find(hint));
    size_t timeouts = 0;
    for (size_t at = before.find("Connect timeout.\n"); at != std::string::npos;
         at = before.find("Connect timeout.\n", at + 1))
        ++timeouts;
    EXPECT_EQ(5u, timeouts) << out;
    EXPECT_NE(std::string::npos, before.find("Connected\n")) << out;
    EXPECT_EQ(out.find(hint), out.rfind(hint)) << "once a run";
    EXPECT_TRUE(before.size() >= 17 && before.compare(before.size() - 17, 17, "Connect timeout.\n") == 0) << out;
    // Nothing else changed: ISI and SST a time-out, no close between.
    EXPECT_EQ(10u, attempts());
}

// The loop waits on the socket: each datagram is handled when it arrives,
// and the time rules keep the ticks of 25 ms cycles.
TEST_P(ConnectLoopTest, DatagramMidCycleIsHandledAtItsArrival) {
    ExpectMidCycleDatagramHandledAtItsArrival(support::Sta({}));
    EXPECT_EQ((Ids{"ISI", "SST", "NLI", "MST", "ISC"}), SentIds());
}

TEST_P(ConnectLoopTest, ConnectTimeoutKeepsItsTickAmidTraffic) { ExpectConnectTimeoutTickUnmovedByTraffic(); }

TEST_P(ConnectLoopTest, SilenceKeepsItsTickAmidTraffic) { ExpectSilenceTickUnmovedByTraffic(support::Sta({})); }

TEST_P(ConnectLoopTest, WindowWatchRunsAtTheCycleEndsAmidTraffic) {
    ExpectWindowWatchAtTheCycleEnds(support::Sta({}));
}

TEST_P(ConnectLoopTest, RestartMidCycleReconnectsAtOnce) {
    ExpectReconnectAskedMidCycleEndsTheCycle(support::Sta({}), support::Acked("RST", 20, 7));
    const Ids ids = SentIds();
    EXPECT_EQ((Ids{"ACK", "ISC", "ISI", "SST", "ISC"}), Ids(ids.end() - 5, ids.end()));
}

TEST_P(ConnectLoopTest, HandlingPastTheCycleEndMovesIt) { ExpectLongHandlingMovesTheCycleEnd(support::Sta({})); }

INSTANTIATE_LOOP_CLOCKS(ConnectLoopTest);

}  // namespace
