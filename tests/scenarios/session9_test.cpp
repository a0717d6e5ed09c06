// A scenario session in today's protocol against a stand-in for Flankguard
// on a thread of its own, which connects, asks for the players, answers
// keep-alives and reconnects on a restart as told. What the simulator
// sends is checked by the scenario time it carries: the handshake answers,
// sets split into packets and lost, players joining, leaving and in the
// pits, keep-alives every 30 s of scenario time, packet events, restarts.
#include <gtest/gtest.h>

#include <map>

#include "sim/insim9.h"
#include "sim/scenario.h"
#include "sim/session.h"
#include "support.h"

namespace scenarios {
namespace {

// Play fills one of these per session, and At, Plids, Others and Count read it back. The multimap
// keeps datagrams with the same scenario time in the order they were inserted, so a set's packets
// and any events at that moment come back from `sent` in send order.
struct Played {
    sim::SessionResult result;
    std::string timeline;
    // What the simulator sent, by the scenario time it carries (those the
    // peer answered by itself have none and are left out).
    std::multimap<double, sim::Bytes> sent;
    std::vector<sim::Bytes> all;  // everything it sent, in order
};

// Runs scenario `text` against a FakeProgram until RunScenario returns, and only then stops the
// fake. Failures use EXPECT rather than ASSERT, so a broken scenario still returns a Played that
// the caller's own checks then reject. With the default `insim` of -1, the tests that pass nothing
// still get protocol 9 from their scenario's "insim 9" line.
Played Play(const std::string& text, FakeBehaviour behaviour = {}, int insim = -1) {
    Played p;
    sim::Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_TRUE(sim::ParseScenario(text, "s.scn", &scenario, &errors)) << testing::PrintToString(errors);
    sim::Peer peer;
    EXPECT_TRUE(peer.Open(0)) << peer.Error();
    FakeProgram fake(peer.Port(), behaviour);
    EXPECT_TRUE(fake.Start());
    sim::RunOptions options = QuickOptions(500, &p.timeline);
    options.insim = insim;
    options.connectTimeoutMs = 3000;
    options.settleTimeoutMs = 300;
    // No program view is passed, so only what crosses the socket and the timeline are checked, not
    // the program's call-outs.
    p.result = sim::RunScenario(peer, scenario, nullptr, options);
    fake.Stop();
    // sentTimes is keyed by the index into peer.Sent(). An index without an entry goes into `all`
    // only, so `sent` holds just the datagrams that carry a scenario time.
    for (size_t i = 0; i < peer.Sent().size(); ++i) {
        p.all.push_back(peer.Sent()[i].bytes);
        const auto t = p.result.sentTimes.find(i);
        if (t != p.result.sentTimes.end()) p.sent.emplace(t->second, peer.Sent()[i].bytes);
    }
    return p;
}

// The datagrams sent at scenario time `t`, in order.
std::vector<sim::Bytes> At(const Played& p, double t) {
    std::vector<sim::Bytes> out;
    // Keys are compared exactly, so a test's k / 10.0 must give the very double the session
    // stored; 3 / 10.0 and the literal 0.3 round to the same value.
    for (auto [it, end] = p.sent.equal_range(t); it != end; ++it) out.push_back(it->second);
    return out;
}

// The PLIDs of the records of the MCI packets among `packets`, in order.
std::vector<int> Plids(const std::vector<sim::Bytes>& packets) {
    std::vector<int> plids;
    for (const sim::Bytes& b : packets) {
        if (!sim::IsType9(b, sim::Type9::Mci)) continue;
        // An MCI's byte 3 counts its records, which start at byte 4 and are 28 bytes long, with
        // the PLID at offset 4 in each. For example, the third record's PLID is at 4 + 56 + 4 =
        // 64.
        for (size_t r = 0; r < b[3]; ++r) plids.push_back(b[4 + 28 * r + 4]);
    }
    return plids;
}

// Keeps everything but MCI, so an event's packets can be compared without the set sent at the same
// moment.
std::vector<sim::Bytes> Others(const std::vector<sim::Bytes>& packets) {
    std::vector<sim::Bytes> out;
    for (const sim::Bytes& b : packets)
        if (!sim::IsType9(b, sim::Type9::Mci)) out.push_back(b);
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search restarts one past each hit, so overlapping matches count: "aa" appears twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Car 2 joins later, so the race starts with two players and "own 1" makes the second of them the
// viewed one (PLID 2). PLIDs follow the car index plus one.
TEST(TodaysSession, HandshakeStateAndPlayers) {
    const Played p = Play(
        "insim 9\nown 1\nend 0.5\n"
        "car 0 FZ5 name Ahead rel 10 0\n"
        "car 1 \"XF GTI\" name You at 0 0 speed 100\n"
        "car 2 mod:5A3F21 rel -10 0 joins later ucid 7\n");
    ASSERT_TRUE(p.result.connected) << p.timeline;
    EXPECT_EQ("", p.result.error);
    EXPECT_EQ(9, p.result.insim);
    // The peer's own answers: VER, STA, and the NPLs of the two cars in the
    // race, before the first set.
    ASSERT_GE(p.all.size(), 4u);
    EXPECT_EQ(sim::Hex(sim::BuildVer(1, sim::VersionFields())), sim::Hex(p.all[0]));
    sim::StaFields sta;
    sta.viewPlid = 2;
    sta.playerCount = 2;
    sta.raceActive = 1;
    sta.track = "BL1";
    EXPECT_EQ(sim::Hex(sim::BuildSta9(1, sta)), sim::Hex(p.all[1]));
    sim::Player ahead;
    ahead.name = "Ahead";
    ahead.car = "FZ5";
    ahead.plid = ahead.ucid = 1;
    sim::Player you;
    you.name = "You";
    you.car = "XF GTI";
    you.plid = you.ucid = 2;
    EXPECT_EQ(sim::Hex(sim::BuildNpl9(1, ahead, 2)), sim::Hex(p.all[2]));
    EXPECT_EQ(sim::Hex(sim::BuildNpl9(1, you, 2)), sim::Hex(p.all[3]));
    EXPECT_EQ("58 46 47 00", sim::Hex(sim::Bytes(p.all[3].begin() + 40, p.all[3].begin() + 44)));

    // Six sets of the two cars in the race, one packet each.
    EXPECT_EQ(6u, p.result.setsSent);
    EXPECT_EQ(6u, p.result.setsRun);
    EXPECT_EQ(6u, p.result.mciSent);
    for (int k = 0; k <= 5; ++k) {
        const std::vector<sim::Bytes> set = At(p, k / 10.0);
        ASSERT_EQ(1u, set.size()) << k;
        EXPECT_EQ((std::vector<int>{1, 2}), Plids(set)) << k;
        // The flags byte is at offset 6 of a record: 0x40 on the first record and 0x80 on the
        // last. Here they are two different records, so OR-ing them gives 0xC0.
        EXPECT_EQ(0xC0, set[0][4 + 28 + 6] | set[0][4 + 6]) << "FIRST and LAST";
    }
    EXPECT_EQ((std::vector<size_t>(6, 2)), p.result.setCars);
}

// Twenty cars split into packets of 16 and 4 records. Sets run at 0.0, 0.1, 0.2 and 0.5, which is
// 4 of 6. Four packets are dropped out of 12, leaving 8 sent. The sets at 0.3 and 0.4 lose their
// LAST packet and never complete.
TEST(TodaysSession, LostPacketsAndSetsThatNeverComplete) {
    const Played p = Play(
        "insim 9\nend 0.5\n"
        "car 0 XFG at 0 0 speed 100\n"
        "car 1..19 XFG rel -10 0 spaced -10 0\n"
        "at 0.2 drop mci 1\n"
        "at 0.3 drop mci 2\n"
        "at 0.4 drop mci 1\n"
        "at 0.4 drop mci 2\n");
    ASSERT_TRUE(p.result.connected) << p.timeline;
    // `all` is PLIDs 1 to 20; `tail` is 17 to 20, the records of the second packet.
    std::vector<int> all(20), tail(4);
    for (int i = 0; i < 20; ++i) all[static_cast<size_t>(i)] = i + 1;
    for (int i = 0; i < 4; ++i) tail[static_cast<size_t>(i)] = 17 + i;
    EXPECT_EQ(all, Plids(At(p, 0.1)));
    // The first packet lost: the second still completes the set.
    const std::vector<sim::Bytes> second = At(p, 0.2);
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(tail, Plids(second));
    EXPECT_EQ(0x80, second[0][4 + 28 * 3 + 6]);
    // The LAST packet lost: no record of the set says LAST.
    const std::vector<sim::Bytes> third = At(p, 0.3);
    ASSERT_EQ(1u, third.size());
    EXPECT_EQ(16u, Plids(third).size());
    // Only the first record of the surviving 16-record packet carries a flag, FIRST (0x40). The
    // LAST flag went with packet 2.
    for (size_t r = 0; r < 16; ++r) EXPECT_EQ(r == 0 ? 0x40 : 0, third[0][4 + 28 * r + 6]) << r;
    EXPECT_TRUE(At(p, 0.4).empty());
    EXPECT_EQ(all, Plids(At(p, 0.5)));

    EXPECT_EQ(6u, p.result.setsSent);
    EXPECT_EQ(4u, p.result.setsRun);
    EXPECT_EQ(4u, p.result.mciDropped);
    EXPECT_EQ(8u, p.result.mciSent);
    EXPECT_EQ(2u, Count(p.timeline, "the set's LAST record is lost with it: the set never completes"));
}

// Seventeen cars need two packets (16 + 1). After car 16 leaves at 0.1, sixteen fit in one, so
// "drop mci 2" at 0.2 finds no second packet. All four sets, 0.0 to 0.3, still run.
TEST(TodaysSession, ADropBeyondASmallerSetDropsNothing) {
    const Played p = Play(
        "insim 9\nend 0.3\n"
        "car 0 XFG at 0 0 speed 100\n"
        "car 1..16 XFG rel -10 0 spaced -10 0\n"
        "at 0.1 car 16 leave\n"
        "at 0.2 drop mci 2\n");
    ASSERT_TRUE(p.result.connected) << p.timeline;
    EXPECT_EQ(16u, Plids(At(p, 0.2)).size());
    EXPECT_EQ(0u, p.result.mciDropped);
    EXPECT_EQ(4u, p.result.setsRun);
    EXPECT_NE(std::string::npos, p.timeline.find("no MCI packet 2 in a set of 1: nothing left out")) << p.timeline;
}

TEST(TodaysSession, JoiningLeavingAndThePits) {
    const Played p = Play(
        "insim 9\nend 1\n"
        "car 0 XFG name You at 0 0 speed 100\n"
        "car 1 XRT name Late rel 0 3 joins later ucid 5\n"
        "car 2 FXO name Pitter rel 0 -3\n"
        "at 0.2 car 1 join\n"
        "at 0.4 car 2 pits\n"
        "at 0.6 car 2 pitexit\n"
        "at 0.8 car 1 leave\n");
    ASSERT_TRUE(p.result.connected) << p.timeline;
    // Eleven sets, 0.0 to 1.0. PLID 2 is the late joiner, present from 0.2 to 0.7. PLID 3 is
    // missing only at 0.4 and 0.5, while it is in the pits.
    const std::vector<std::vector<int>> plids = {{1, 3}, {1, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2},  {1, 2},
                                                 {1, 2, 3}, {1, 2, 3}, {1, 3}, {1, 3}, {1, 3}};
    for (size_t k = 0; k < plids.size(); ++k) EXPECT_EQ(plids[k], Plids(At(p, k / 10.0))) << k;

    sim::Player late;
    late.name = "Late";
    late.car = "XRT";
    late.plid = 2;
    late.ucid = 5;
    sim::Player pitter;
    pitter.name = "Pitter";
    pitter.car = "FXO";
    pitter.plid = pitter.ucid = 3;
    sim::StaFields sta;
    sta.viewPlid = 1;
    sta.raceActive = 1;
    sta.track = "BL1";
    sim::StaFields three = sta, two = sta;
    three.playerCount = 3;
    two.playerCount = 2;
    auto hex = [](const std::vector<sim::Bytes>& v) {
        std::vector<std::string> out;
        for (const sim::Bytes& b : v) out.push_back(sim::Hex(b));
        return out;
    };
    // A join: its NPL (no ReqI, three in the race now) and the new state.
    EXPECT_EQ(hex({sim::BuildNpl9(0, late, 3), sim::BuildSta9(0, three)}), hex(Others(At(p, 0.2))));
    EXPECT_EQ(hex({sim::BuildPlp9(3)}), hex(Others(At(p, 0.4))));
    EXPECT_EQ(hex({sim::BuildNpl9(0, pitter, 3)}), hex(Others(At(p, 0.6))));
    EXPECT_EQ(hex({sim::BuildPll9(2), sim::BuildSta9(0, two)}), hex(Others(At(p, 0.8))));
    EXPECT_EQ((std::vector<size_t>{2, 2, 3, 3, 2, 2, 3, 3, 2, 2, 2}), p.result.setCars);
}

// At rate 1 with end 65, keep-alives fall at scenario times 30 and 60. With end 29 no 30-second
// mark is reached, so there are none.
TEST(TodaysSession, KeepAliveEveryThirtySecondsOfScenarioTime) {
    const std::string text = "insim 9\nrate 1\nend 65\ncar 0 XFG at 0 0 speed 100\n";
    const Played p = Play(text);
    ASSERT_TRUE(p.result.connected) << p.timeline;
    std::vector<double> times;
    for (const auto& [t, b] : p.sent)
        if (sim::IsTiny(b, sim::Tiny::None)) times.push_back(t);
    EXPECT_EQ((std::vector<double>{30, 60}), times);
    EXPECT_EQ(2u, p.result.keepAlives);
    EXPECT_EQ(0u, p.result.unacknowledged) << p.timeline;
    EXPECT_EQ(2u, Count(p.timeline, "Flankguard answers the TINY_NONE sent as a keep-alive")) << p.timeline;

    // A fake that ignores TINY_NONE leaves both keep-alives counted as unacknowledged.
    FakeBehaviour silent;
    silent.answerNone = false;
    const Played q = Play(text, silent);
    EXPECT_EQ(2u, q.result.unacknowledged);
    EXPECT_EQ(2u, Count(q.timeline, "Flankguard did not answer the TINY_NONE sent as a keep-alive")) << q.timeline;

    const Played shorter = Play("insim 9\nrate 1\nend 29\ncar 0 XFG at 0 0 speed 100\n");
    EXPECT_EQ(0u, shorter.result.keepAlives);
}

TEST(TodaysSession, PacketEventsSendTinyNoneForAnAnswer) {
    const std::string text = "insim 9\nend 0.5\ncar 0 XFG at 0 0 speed 100\nat 0.3 packet LAP\n";
    const Played p = Play(text);
    const std::vector<sim::Bytes> others = Others(At(p, 0.3));
    ASSERT_EQ(1u, others.size());
    EXPECT_EQ("01 03 00 00", sim::Hex(others[0]));
    // The LAP packet itself must never go out; only the TINY_NONE standing in for it does.
    for (const sim::Bytes& b : p.all) EXPECT_FALSE(sim::HasId(b, "LAP"));
    EXPECT_EQ(0u, p.result.unacknowledged);
    EXPECT_NE(std::string::npos, p.timeline.find("sends TINY_NONE in place of LAP")) << p.timeline;
    EXPECT_NE(std::string::npos, p.timeline.find("Flankguard answers the TINY_NONE sent in place of LAP"));

    FakeBehaviour silent;
    silent.answerNone = false;
    const Played q = Play(text, silent);
    EXPECT_EQ(1u, q.result.unacknowledged);
    EXPECT_NE(std::string::npos, q.timeline.find("Flankguard did not answer the TINY_NONE sent in place of LAP"));
}

TEST(TodaysSession, RestartWaitsForTheReconnect) {
    const std::string text = "insim 9\nend 0.5\ncar 0 XFG at 0 0 speed 100\ncar 1 XFG rel 0 3\nat 0.3 restart\n";
    const Played p = Play(text);
    ASSERT_TRUE(p.result.connected) << p.timeline;
    // The expected RST carries 5 laps, the two cars, and the BL1 track that also appears in the
    // session's STA.
    sim::RstFields rst;
    rst.raceLaps = 5;
    rst.numP = 2;
    rst.track = "BL1";
    const std::vector<sim::Bytes> others = Others(At(p, 0.3));
    ASSERT_EQ(1u, others.size());
    EXPECT_EQ(sim::Hex(sim::BuildRst9(rst)), sim::Hex(others[0]));
    EXPECT_EQ(1u, p.result.restarts);
    EXPECT_EQ(1u, p.result.reconnects) << p.timeline;
    EXPECT_NE(std::string::npos, p.timeline.find("Flankguard closes (TINY_CLOSE) and reconnects (ISI, STA, TINY_NPL)"));
    // The reconnect's version, state and players came before the set of
    // the restart's moment.
    size_t rstAt = 0, staAfter = 0, mciAfter = 0;
    // Zero doubles as "not found". That works because index 0 is the VER answer, so an RST is
    // never at 0. rstAt ends at the last RST, while staAfter and mciAfter take the first STA and
    // MCI after the first one. If no STA follows, staAfter stays 0 and the first EXPECT_LT fails.
    for (size_t i = 0; i < p.all.size(); ++i) {
        if (sim::IsType9(p.all[i], sim::Type9::Rst)) rstAt = i;
        if (rstAt && !staAfter && sim::IsType9(p.all[i], sim::Type9::Sta)) staAfter = i;
        if (rstAt && !mciAfter && sim::IsType9(p.all[i], sim::Type9::Mci)) mciAfter = i;
    }
    EXPECT_LT(rstAt, staAfter);
    EXPECT_LT(staAfter, mciAfter);

    FakeBehaviour stays;
    stays.reconnectOnRst = false;
    const Played q = Play(text, stays);
    EXPECT_EQ(1u, q.result.restarts);
    EXPECT_EQ(0u, q.result.reconnects);
    EXPECT_NE(std::string::npos, q.timeline.find("Flankguard asks for the players again and stays connected"))
        << q.timeline;
}

TEST(TodaysSession, WhatTheProtocolCannotCarryIsRefused) {
    // The explicit 0 overrides the scenario's "insim 9". The leave event is then refused before
    // any connection, so nothing is sent.
    const Played p = Play("insim 9\ncar 0 XFG at 0 0\ncar 1 XFG rel 0 3\nat 1 car 1 leave\n", {}, 0);
    EXPECT_FALSE(p.result.connected);
    EXPECT_NE(std::string::npos, p.result.error.find("s.scn:4: 'car 1 leave' needs today's protocol"))
        << p.result.error;
    EXPECT_TRUE(p.all.empty());
}

TEST(TodaysSession, TheOtherProtocolIsNamed) {
    FakeBehaviour original;
    original.today = false;
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseScenario("insim 9\ncar 0 XFG at 0 0\n", "s.scn", &scenario, &errors));
    sim::Peer peer;
    ASSERT_TRUE(peer.Open(0));
    FakeProgram fake(peer.Port(), original);
    ASSERT_TRUE(fake.Start());
    std::string timeline;
    sim::RunOptions options = QuickOptions(1, &timeline);
    // The fake never completes the handshake, so the short connect timeout bounds how long the
    // test waits.
    options.connectTimeoutMs = 300;
    const sim::SessionResult result = sim::RunScenario(peer, scenario, nullptr, options);
    fake.Stop();
    EXPECT_EQ("Flankguard did not connect", result.error);
    EXPECT_NE(std::string::npos, timeline.find("Flankguard speaks the original InSim, the simulator today's")) << timeline;
}

TEST(TodaysSession, PeerConfigurationByProtocol) {
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseScenario("own 1\ncar 0 FZ5 rel 5 0\ncar 1 \"XF GTI\" at 0 0\ncar 2 mod:ab rel -5 0\n",
                                   "s.scn", &scenario, &errors));
    // The same PeerConfig is reused for all three calls. The insim 10 call shows FZ5 and mod:ab
    // again after the insim 0 rewrite, so players are rebuilt from the scenario each time.
    // ownIndex 1 for protocol 0 becomes viewPlid 2 for protocol 10.
    sim::PeerConfig c;
    sim::ConfigurePeer(&c, scenario, 0);
    EXPECT_EQ(0, c.insim);
    ASSERT_EQ(3u, c.players.size());
    EXPECT_EQ("FX50", c.players[0].car);
    EXPECT_EQ("XF GTI", c.players[1].car);
    EXPECT_EQ("0000AB", c.players[2].car);
    EXPECT_EQ(1, c.state.ownIndex);
    EXPECT_EQ(3, c.state.playerCount);
    sim::ConfigurePeer(&c, scenario, 10);
    EXPECT_EQ(10, c.insim);
    EXPECT_EQ("0.8A", c.version.version);
    EXPECT_EQ(10, c.version.insim);
    EXPECT_EQ("FZ5", c.players[0].car);
    EXPECT_EQ("mod:ab", c.players[2].car);
    EXPECT_EQ(2, c.state.viewPlid);
    EXPECT_EQ(3, c.players[2].plid);
    EXPECT_EQ(3, c.players[2].ucid);
    sim::ConfigurePeer(&c, scenario, 9);
    EXPECT_EQ("0.7F", c.version.version);
    EXPECT_EQ(9, c.version.insim);
}

}  // namespace
}  // namespace scenarios
