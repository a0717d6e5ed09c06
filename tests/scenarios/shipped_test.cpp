// Every shipped scenario end to end, in the original protocol and in
// today's (InSim 9): the stand-in simulator drives the scenario at several
// times real speed against the real program (cue trace on, null audio
// device, insimVersion to match), and the traced call-outs must match the
// scenario's expect lines. Every complete set must make one spotter run, in
// as many MCI packets as the field needs, every restart must end in a
// reconnect, and every acknowledged packet (today's protocol: every
// keep-alive) must be answered. A scenario written for today's protocol is
// skipped in the original where that cannot carry it (more than 32 cars,
// players joining and leaving) or where it loses MCI packets.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "sim/expect.h"
#include "sim/insim9.h"
#include "sim/scenario.h"
#include "sim/session.h"
#include "support.h"

namespace scenarios {
namespace {

// Fast enough for the whole set to take seconds; the expectations allow
// for still-there call-outs coming at another pace.
const double kSpeed = 6;

class Shipped : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(Shipped, CallOutsMatchTheExpectations) {
    const std::string name = std::get<0>(GetParam());
    const int insim = std::get<1>(GetParam());
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::LoadScenario(ScenarioPath(name), &scenario, &errors)) << testing::PrintToString(errors);
    ASSERT_TRUE(scenario.HasExpectations()) << "a shipped scenario must say what Flankguard calls";
    const std::vector<std::string> problems = sim::ProtocolProblems(scenario, insim);
    if (!problems.empty()) {
        // Only scenarios written for today's protocol may need it.
        ASSERT_NE(0, scenario.insim) << testing::PrintToString(problems);
        GTEST_SKIP() << "needs today's protocol: " << problems.front();
    }
    bool drops = false;
    for (const sim::ScenarioEvent& e : scenario.events) drops = drops || e.kind == sim::EventKind::DropMci;
    if (insim == 0 && scenario.insim != 0 && drops) {
        // The original protocol keeps a lost packet's records as they were,
        // so the call-outs of a scenario written for today's differ there.
        GTEST_SKIP() << "loses MCI packets, which only today's protocol bridges";
    }

    sim::Peer peer;
    ASSERT_TRUE(peer.Open(0)) << peer.Error();
    TracedProgram fg;
    std::string error;
    ASSERT_TRUE(fg.Start(peer.Port(), &error, insim ? "insimVersion=" + std::to_string(insim) + "\n" : ""))
        << error;
    ProgramAdapter view(fg.program);
    std::string timeline;
    // A lost state or a lost PLL is mended by Flankguard's own clock (a
    // request a second, a slot silent for a second): those run in real time.
    bool ownClock = false;
    for (const sim::ScenarioEvent& e : scenario.events)
        ownClock = ownClock || (e.kind == sim::EventKind::Drop && (e.packetId == "STA" || e.packetId == "PLL"));
    sim::RunOptions options = QuickOptions(ownClock ? 1 : kSpeed, &timeline);
    options.insim = insim;
    const sim::SessionResult result = sim::RunScenario(peer, scenario, &view, options);

    EXPECT_EQ("", result.error) << timeline;
    ASSERT_TRUE(result.connected) << timeline;
    EXPECT_EQ(insim, result.insim);
    EXPECT_EQ(result.setsRun, result.runsSeen) << "every complete set must make one spotter run\n" << timeline;
    // The MCI packets on the wire: as many as the cars of each set need,
    // less those the scenario drops, and none of the other protocol.
    size_t mci = 0, wrongProtocol = 0;
    for (const sim::Datagram& d : peer.Sent()) {
        if (insim) {
            mci += sim::IsType9(d.bytes, sim::Type9::Mci);
            wrongProtocol += sim::HasId(d.bytes, "MCI");
        } else {
            mci += sim::HasId(d.bytes, "MCI");
            wrongProtocol += sim::IsType9(d.bytes, sim::Type9::Mci);
        }
    }
    const size_t perPacket = insim ? 16 : 8;
    size_t dropped = 0;
    bool fieldChanges = false;
    for (const sim::ScenarioEvent& e : scenario.events) {
        dropped += e.kind == sim::EventKind::DropMci;
        fieldChanges = fieldChanges || sim::NeedsInsim9(e.kind);
    }
    ASSERT_EQ(result.setsSent, result.setCars.size());
    size_t expected = 0;
    for (size_t cars : result.setCars) {
        if (!fieldChanges) {
            EXPECT_EQ(scenario.cars.size(), cars);
        }
        expected += (cars + perPacket - 1) / perPacket;
    }
    EXPECT_EQ(dropped, result.mciDropped);
    EXPECT_EQ(expected - dropped - result.mciLost, mci);
    EXPECT_EQ(0u, wrongProtocol);
    if (!fieldChanges) {
        EXPECT_EQ(result.setsSent * ((scenario.cars.size() + perPacket - 1) / perPacket) - dropped - result.mciLost, mci);
    }
    EXPECT_EQ(result.restarts, result.reconnects) << timeline;
    EXPECT_EQ(0u, result.unacknowledged) << timeline;

    std::vector<std::string> report;
    const bool ok = sim::MatchExpectations(scenario, result.cues, &report);
    std::string text;
    for (const std::string& line : report) text += line + "\n";
    EXPECT_TRUE(ok) << text << "--- timeline:\n" << timeline << "--- program stdout:\n" << fg.program.Stdout();
    // The lights, with sideLights=1: today's as the scenario expects them,
    // the original protocol none.
    const bool lightsOk = sim::MatchLights(scenario, insim, result.lights, &report);
    text.clear();
    for (const std::string& line : report) text += line + "\n";
    EXPECT_TRUE(lightsOk) << text << "--- timeline:\n" << timeline;
    if (!insim) {
        // No button of today's protocol among the original's packets.
        EXPECT_TRUE(result.lights.empty());
        for (const sim::Datagram& d : peer.Received()) {
            int id = 0;
            bool show = false, leftHalf = false;
            EXPECT_FALSE(sim::LightDatagram(d.bytes, &id, &show, &leftHalf)) << sim::Hex(d.bytes);
        }
    }
}

std::string TestName(const testing::TestParamInfo<std::tuple<std::string, int>>& info) {
    std::string name;
    for (char c : std::get<0>(info.param)) name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    return name + "_insim" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Shipped, testing::Combine(testing::ValuesIn(ShippedScenarios()), testing::Values(0, 9)),
                         TestName);

// The cases the scenarios are there for must all be shipped.
TEST(ShippedSet, HasEveryCase) {
    const std::vector<std::string> names = ShippedScenarios();
    const std::set<std::string> have(names.begin(), names.end());
    for (const char* name : {"overtake-left", "overtake-right", "three-wide", "ky1-pass", "ky1r-pass", "pit-slow",
                             "spin", "restart", "field-32"})
        EXPECT_TRUE(have.count(name)) << name << ".scn is missing";
}

// Today's protocol has shipped cases of its own.
TEST(ShippedSet, HasTodaysCases) {
    const std::vector<std::string> names = ShippedScenarios();
    const std::set<std::string> have(names.begin(), names.end());
    for (const char* name : {"field-48", "mci-loss", "join-leave", "mod-car", "pit-npl-loss", "view-sta-loss",
                             "set-merge", "roster-full"})
        EXPECT_TRUE(have.count(name)) << name << ".scn is missing";
}

sim::Scenario Load(const char* name) {
    sim::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(sim::LoadScenario(ScenarioPath(name), &s, &errors)) << name << testing::PrintToString(errors);
    return s;
}

bool Has(const sim::Scenario& s, sim::EventKind kind) {
    for (const sim::ScenarioEvent& e : s.events)
        if (e.kind == kind) return true;
    return false;
}

// What each case is about is in its file, not only in its name.
TEST(ShippedSet, CasesHoldWhatTheyAreAbout) {
    EXPECT_EQ("KY1", Load("ky1-pass").track);
    EXPECT_EQ("KY1R", Load("ky1r-pass").track);
    for (const char* oval : {"ky1-pass", "ky1r-pass"}) {
        for (const sim::Expectation& e : Load(oval).expectations)
            EXPECT_FALSE(e.word.empty()) << oval << " line " << e.line << ": the ovals check the words";
    }
    EXPECT_TRUE(Load("pit-slow").expectNone);
    EXPECT_TRUE(Has(Load("spin"), sim::EventKind::Spin));
    EXPECT_TRUE(Has(Load("restart"), sim::EventKind::Restart));
    const sim::Scenario field = Load("field-32");
    EXPECT_EQ(32u, field.cars.size());
    EXPECT_NE(0, field.own);
}

// The packet of a car's record in a set of today's protocol (from 1), with
// every car present.
size_t PacketOf(int car) {
    return static_cast<size_t>(car) / sim::kMci9Records + 1;
}

TEST(ShippedSet, TodaysCasesHoldWhatTheyAreAbout) {
    for (const char* name : {"field-48", "mci-loss", "join-leave", "mod-car"})
        EXPECT_EQ(9, Load(name).insim) << name;

    // 48 cars in three packets; the own car in another packet than the
    // cars that draw alongside, one of which is the set's last record.
    const sim::Scenario field = Load("field-48");
    ASSERT_EQ(48u, field.cars.size());
    EXPECT_EQ(3u, sim::MciPackets(field.cars.size(), 9));
    EXPECT_EQ(1u, PacketOf(field.own));
    for (int passer : {47, 22, 33, 18}) EXPECT_NE(PacketOf(field.own), PacketOf(passer)) << passer;

    // 20 cars in two packets; the car alongside (3) in the first, the own
    // car with the LAST record in the second; both are dropped.
    const sim::Scenario loss = Load("mci-loss");
    ASSERT_EQ(20u, loss.cars.size());
    EXPECT_EQ(2u, PacketOf(loss.own));
    std::set<double> dropped;
    for (const sim::ScenarioEvent& e : loss.events)
        if (e.kind == sim::EventKind::DropMci) dropped.insert(e.value);
    EXPECT_EQ((std::set<double>{static_cast<double>(PacketOf(3)), 2.0}), dropped);

    const sim::Scenario joins = Load("join-leave");
    for (sim::EventKind kind : {sim::EventKind::Join, sim::EventKind::Leave, sim::EventKind::Pits,
                                sim::EventKind::PitExit})
        EXPECT_TRUE(Has(joins, kind)) << static_cast<int>(kind);

    bool mod = false;
    for (const sim::ScenarioCar& c : Load("mod-car").cars) {
        uint32_t id = 0;
        mod = mod || sim::ParseModId(c.model, &id);
    }
    EXPECT_TRUE(mod);
}

// The datagrams each of the lost-datagram cases loses.
TEST(ShippedSet, LostDatagramCasesLoseWhatTheyAreAbout) {
    auto drops = [](const sim::Scenario& s) {
        std::multiset<std::string> out;
        for (const sim::ScenarioEvent& e : s.events) {
            if (e.kind == sim::EventKind::Drop) out.insert(e.packetId + " " + std::to_string(e.car));
            if (e.kind == sim::EventKind::DropMci) out.insert("MCI " + std::to_string(static_cast<int>(e.value)));
        }
        return out;
    };
    EXPECT_EQ((std::multiset<std::string>{"NPL 1"}), drops(Load("pit-npl-loss")));
    const sim::Scenario view = Load("view-sta-loss");
    EXPECT_EQ((std::multiset<std::string>{"STA -1"}), drops(view));
    EXPECT_EQ(-2, view.view) << "nobody viewed at first";
    EXPECT_TRUE(Has(view, sim::EventKind::View));
    // 20 cars: the car alongside in the first packet, the own car in the
    // second, which carries LAST; each lost LAST packet is followed by a
    // lost FIRST packet.
    const sim::Scenario merge = Load("set-merge");
    ASSERT_EQ(20u, merge.cars.size());
    EXPECT_EQ(2u, PacketOf(merge.own));
    EXPECT_EQ(1u, PacketOf(3));
    EXPECT_EQ((std::multiset<std::string>{"MCI 1", "MCI 1", "MCI 1", "MCI 2", "MCI 2", "MCI 2"}), drops(merge));
    const sim::Scenario full = Load("roster-full");
    EXPECT_EQ(49u, full.cars.size()) << "48 in the race and a newcomer";
    EXPECT_EQ((std::multiset<std::string>{"PLL 20"}), drops(full));
}

}  // namespace
}  // namespace scenarios
