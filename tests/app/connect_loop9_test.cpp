// The connection loop speaking today's InSim, on the fake clock: the
// attempt's packets byte for byte, the close packet, the keep-alive ping at
// its limit, the hint after three time-outs, and a quiet entry screen that
// loses datagrams without tripping the silence rule.
#include <gtest/gtest.h>

#include <functional>

#include "app/connect_loop.h"
#include "app/launcher.h"
#include "link/endpoint.h"
#include "link/insim9.h"
#include "link/link.h"
#include "spotter/player_table.h"
#include "loop_fixture.h"
#include "support/test_support.h"

using support::Bytes;

namespace {

const char kAttempt[] = "Connecting to 127.0.0.1:29999... ";
const Bytes kTinySstBytes{1, 3, 1, 7};
const Bytes kTinyCloseBytes{1, 3, 0, 2};
const Bytes kTinyNplBytes{1, 3, 1, 14};
const Bytes kPingBytes{1, 3, 1, 3};
const Bytes kNoneBytes{1, 3, 0, 0};

Bytes State9() {
    Bytes p(28, 0);
    p[0] = 7;
    p[1] = kSta9;
    p[11] = 1;
    p[15] = 1;
    memcpy(p.data() + 20, "BL1", 3);
    return p;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class ConnectLoop9Test : public LoopTest {
protected:
    ConnectLoop9Test() : LoopTest(9) {}

    // The datagrams sent, with the ISI shown by its size only.
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> out;
        for (const fake::Datagram& d : fake::Sent()) out.push_back(d.bytes.size() == 44 ? Bytes{44} : d.bytes);
        return out;
    }
};

TEST_P(ConnectLoop9Test, AttemptSendsIsiAndTinySstAndClosesWithTinyClose) {
    const std::string out = Run(
        [&](int n) {
            if (n == 1) fake::QueueDatagram(State9());
        },
        [](int n) { return n < 2; });
    EXPECT_EQ(std::string(kAttempt) + "Connected\nSTA: Requesting player data...\n", out);
    ASSERT_FALSE(fake::Sent().empty());
    uint8_t isi[kIsi9Size];
    BuildInit9(isi);
    EXPECT_EQ(Bytes(isi, isi + kIsi9Size), fake::Sent()[0].bytes);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ(kTinySstBytes, sent[1]);
    EXPECT_EQ(kTinyNplBytes, sent[2]);
    EXPECT_EQ(132u, sent[3].size());
    EXPECT_EQ(kTinyCloseBytes, sent[4]);
}

TEST_P(ConnectLoop9Test, ConnectTimeoutIsStrictlyMoreThan3000msWithoutAClosePacket) {
    const std::string out = Run(ClockAt({3000, 3001}), [](int n) { return n < 2; });
    EXPECT_EQ(std::string(kAttempt) + "Connect timeout.\n" + kAttempt, out);
    EXPECT_EQ((std::vector<Bytes>{Bytes{44}, kTinySstBytes, Bytes{44}, kTinySstBytes, kTinyCloseBytes}), Sent());
    EXPECT_EQ(start + 3001, fake::Sent()[2].at) << "the next ISI in the cycle that saw 3001 ms";
}

TEST_P(ConnectLoop9Test, SilenceIsStrictlyMoreThan60000msThenTinyClose) {
    const std::string out = Run(AfterFirst(State9(), {60000, 60001}), [](int n) { return n < 4; });
    EXPECT_EQ(std::string(kAttempt) + "Connected\nSTA: Requesting player data...\n" +
                  "No packets received for 60 seconds, reconnecting...\n" + kAttempt,
              out);
    // Cycle 2 pings (nothing sent for 60 s); cycle 3 closes and begins anew.
    EXPECT_EQ((std::vector<Bytes>{Bytes{44}, kTinySstBytes, kTinyNplBytes, Bytes(132, 0), kPingBytes, kTinyCloseBytes,
                                  Bytes{44}, kTinySstBytes, kTinyCloseBytes}),
              [&] {
                  std::vector<Bytes> sent = Sent();
                  if (sent.size() > 3) sent[3] = Bytes(sent[3].size(), 0);
                  return sent;
              }());
    EXPECT_EQ(stamped + 60001, fake::Sent()[5].at);
}

TEST_P(ConnectLoop9Test, PingAtTheFirstCycleMoreThan20sAfterTheLastSend) {
    TickMs lastSend = 0;
    size_t sentBeforeCycle3 = 0;
    const std::string out = Run(
        [&](int n) {
            if (n == 1) {
                fake::QueueDatagram(State9());
                lastSend = fake::Tick();  // the handshake sends in this cycle
            }
            if (n == 2) fake::SetTick(lastSend + 20000);
            if (n == 3) {
                sentBeforeCycle3 = fake::Sent().size();
                fake::SetTick(lastSend + 20001);
            }
        },
        [](int n) { return n < 4; });
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(6u, sent.size()) << out;
    EXPECT_EQ(4u, sentBeforeCycle3) << "no ping at exactly 20 s";
    EXPECT_EQ(kPingBytes, sent[4]) << "one ping, in cycle 3";
    EXPECT_EQ(kTinyCloseBytes, sent[5]);
}

TEST_P(ConnectLoop9Test, AQuietEntryScreenThatLosesDatagramsStaysConnected) {
    // Five minutes on the entry screen: the game sends only its keep-alive
    // every 30 s and answers pings; two datagrams in a row are lost, twice.
    TickMs connectedAt = 0, lastKeepAlive = 0;
    size_t answered = 0;
    int lost = 0;
    const std::string out = Run(
        [&](int n) {
            const TickMs now = fake::Tick();
            if (n == 1) {
                fake::QueueDatagram(State9());
                connectedAt = lastKeepAlive = now;
                return;
            }
            std::vector<Bytes> due;
            if (now - lastKeepAlive >= 30000) {
                due.push_back(kNoneBytes);
                lastKeepAlive = now;
            }
            for (; answered < fake::Sent().size(); ++answered)
                if (fake::Sent()[answered].bytes == kPingBytes) due.push_back(Bytes{1, 3, 1, 4});
            for (const Bytes& d : due) {
                const TickMs since = now - connectedAt;
                const bool drop = (since > 60000 && since < 130000 && lost < 2) ||
                                  (since > 190000 && since < 260000 && lost >= 2 && lost < 4);
                if (drop) ++lost;
                else fake::QueueDatagram(d);
            }
        },
        [&](int) { return fake::Tick() - connectedAt < 300000; });
    EXPECT_EQ(4, lost);
    EXPECT_EQ(std::string::npos, out.find("No packets")) << out;
    EXPECT_EQ(1u, Count(out, kAttempt)) << out;
}

// With an admin password set, the hint names it too.
TEST_P(ConnectLoop9Test, HintNamesAdminPassWhenOneIsSet) {
    snprintf(Settings.adminPass, sizeof Settings.adminPass, "%s", "pit-crew");
    auto attempts = [] {
        size_t n = 0;
        for (const fake::Datagram& d : fake::Sent()) n += d.bytes.size() == 44;
        return n;
    };
    const std::string out = Run([](int) {}, [&](int) { return attempts() < 4; });
    const std::string timedOut = std::string(kAttempt) + "Connect timeout.\n";
    EXPECT_EQ(timedOut + timedOut + timedOut +
                  "Live for Speed did not answer 3 times in a row. Check that InSim is switched on in the game "
                  "(type /insim=29999 there), that the game is 0.7A or newer, and that address and destPort in "
                  "spotter/config.cfg name it (now 127.0.0.1:29999), and that adminPass there is the game's admin "
                  "password.\n" +
                  kAttempt,
              out);
}

TEST_P(ConnectLoop9Test, ThreeTimeoutsInARowGiveOneHintPerRun) {
    const std::string hint =
        "Live for Speed did not answer 3 times in a row. Check that InSim is switched on in the game "
        "(type /insim=29999 there), that the game is 0.7A or newer, and that address and destPort in "
        "spotter/config.cfg name it (now 127.0.0.1:29999).\n";
    // Attempts 1 and 2 time out, attempt 3 connects and a race start ends
    // it, attempts 4 to 9 time out: the hint follows the third time-out in
    // a row (attempt 6), and only once.
    auto attempts = [] {
        size_t n = 0;
        for (const fake::Datagram& d : fake::Sent()) n += d.bytes.size() == 44;
        return n;
    };
    int step = 0;
    const std::string out = Run(
        [&](int) {
            if (attempts() == 3 && step == 0) {
                fake::QueueDatagram(State9());
                step = 1;
            } else if (step == 1) {
                Bytes rst(28, 0);
                rst[0] = 7;
                rst[1] = kRst9;
                fake::QueueDatagram(rst);
                step = 2;
            }
        },
        [&](int) { return attempts() < 10; });
    ASSERT_EQ(1u, Count(out, hint)) << out;
    const std::string before = out.substr(0, out.find(hint));
    EXPECT_EQ(5u, Count(before, "Connect timeout.\n")) << out;
    EXPECT_EQ(1u, Count(before, "Connected\n")) << out;
    EXPECT_TRUE(before.size() >= 17 && before.compare(before.size() - 17, 17, "Connect timeout.\n") == 0) << out;
    EXPECT_EQ(8u, Count(out, "Connect timeout.\n")) << out;
}

// The loop waits on the socket: each datagram is handled when it arrives,
// and the time rules keep the ticks of 25 ms cycles.
TEST_P(ConnectLoop9Test, DatagramMidCycleIsHandledAtItsArrival) {
    ExpectMidCycleDatagramHandledAtItsArrival(State9());
    EXPECT_EQ(kTinyNplBytes, Sent()[2]);
}

TEST_P(ConnectLoop9Test, ConnectTimeoutKeepsItsTickAmidTraffic) { ExpectConnectTimeoutTickUnmovedByTraffic(); }

TEST_P(ConnectLoop9Test, SilenceKeepsItsTickAmidTraffic) { ExpectSilenceTickUnmovedByTraffic(State9()); }

TEST_P(ConnectLoop9Test, WindowWatchRunsAtTheCycleEndsAmidTraffic) { ExpectWindowWatchAtTheCycleEnds(State9()); }

TEST_P(ConnectLoop9Test, RaceStartMidCycleReconnectsAtOnce) {
    Bytes rst(28, 0);
    rst[0] = 7;
    rst[1] = kRst9;
    ExpectReconnectAskedMidCycleEndsTheCycle(State9(), rst);
    const std::vector<Bytes> sent = Sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ((std::vector<Bytes>{kTinyCloseBytes, Bytes{44}, kTinySstBytes, kTinyCloseBytes}),
              std::vector<Bytes>(sent.end() - 4, sent.end()));
}

TEST_P(ConnectLoop9Test, HandlingPastTheCycleEndMovesIt) { ExpectLongHandlingMovesTheCycleEnd(State9()); }

// Connected by a state at the first cycle end (the handshake's sends, the
// last before the ping), then a stranger's datagrams every 37 ms: the ping
// goes out at the first cycle end more than 20000 ms after that send
// (20050; at 20025 it is exactly 20000), as without traffic.
TEST_P(ConnectLoop9Test, PingKeepsItsTickAmidTraffic) {
    fake::QueueDatagramAt(start + 25, State9());
    QueueStrangers(31, 20100, 37);
    RunUntil(20075);
    const std::vector<Bytes> sent = Sent();
    const std::vector<TickMs> at = SentTicks(start);
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ(25u, at[3]) << "the handshake's last send";
    EXPECT_EQ(kPingBytes, sent[4]);
    EXPECT_EQ(20050u, at[4]);
    EXPECT_EQ(kTinyCloseBytes, sent[5]);
    EXPECT_EQ(Every25(25, 20075), watchedAt);
}

INSTANTIATE_LOOP_CLOCKS(ConnectLoop9Test);

}  // namespace
