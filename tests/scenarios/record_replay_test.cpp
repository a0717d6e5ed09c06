// Record and replay, in the original protocol and in today's: a scenario
// session is recorded, and replays of the recording against fresh programs
// (configured for the recording's protocol) on other ports, as fast as the
// program takes it and at the recorded pace, give the same call-outs in the
// same order at the same scenario times.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "sim/record.h"
#include "sim/scenario.h"
#include "sim/session.h"
#include "support.h"

namespace scenarios {
namespace {

class RecordReplay : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(RecordReplay, ReplaysGiveTheSameCallOuts) {
    const int insim = std::get<1>(GetParam());
    const std::string config = insim ? "insimVersion=" + std::to_string(insim) + "\n" : "";
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::LoadScenario(ScenarioPath(std::get<0>(GetParam())), &scenario, &errors));

    RunDir files;
    const std::string path = files.Path() + "/session.rec";
    sim::SessionResult original;
    unsigned short recordedPort = 0;
    {
        sim::Peer peer;
        ASSERT_TRUE(peer.Open(0)) << peer.Error();
        TracedProgram fg;
        std::string error;
        ASSERT_TRUE(fg.Start(peer.Port(), &error, config)) << error;
        ProgramAdapter view(fg.program);
        std::string timeline;
        sim::RunOptions options = QuickOptions(6, &timeline);
        options.insim = insim;
        original = sim::RunScenario(peer, scenario, &view, options);
        ASSERT_EQ("", original.error) << timeline;
        ASSERT_FALSE(original.cues.empty()) << timeline;
        ASSERT_TRUE(sim::WriteRecording(path, peer, {"scenario: test"}, &original.sentTimes, &error)) << error;
        recordedPort = fg.srcPort;
    }

    sim::Recording recording;
    ASSERT_TRUE(sim::LoadRecording(path, &recording, &errors)) << testing::PrintToString(errors);
    EXPECT_EQ(recordedPort, recording.programPort);
    // The header names the protocol, and the replay takes it from there.
    EXPECT_EQ(insim, recording.insim);
    // Both directions are recorded: the program's lights too (with the
    // shipped sideLights=1; the original protocol has none).
    size_t lightDatagrams = 0;
    for (const sim::RecordedDatagram& d : recording.datagrams) {
        int id = 0;
        bool show = false, leftHalf = false;
        if (!d.fromSim && sim::LightDatagram(d.bytes, &id, &show, &leftHalf)) ++lightDatagrams;
    }
    EXPECT_EQ(original.lights.size(), lightDatagrams);
    if (insim) {
        EXPECT_FALSE(original.lights.empty());
    } else {
        EXPECT_EQ(0u, lightDatagrams);
    }

    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "recorded pace");
        sim::Peer peer;
        ASSERT_TRUE(peer.Open(0)) << peer.Error();
        TracedProgram fg;
        std::string error;
        ASSERT_TRUE(fg.Start(peer.Port(), &error, config)) << error;
        ASSERT_NE(recordedPort, fg.srcPort);
        ProgramAdapter view(fg.program);
        std::string timeline;
        sim::ReplayOptions replay;
        replay.fast = fast;
        const sim::ReplayResult result = sim::Replay(peer, recording, &view, QuickOptions(1, &timeline), replay);
        EXPECT_EQ("", result.error) << timeline;
        EXPECT_EQ(0u, result.syncTimeouts) << timeline;
        // The recording's port is replaced by the live program's.
        EXPECT_EQ(fg.srcPort, peer.PeerPort());
        EXPECT_EQ(insim, peer.config.insim);
        EXPECT_EQ(original.runsSeen, result.runsSeen) << timeline;
        EXPECT_EQ(KindsAndWords(original.cues), KindsAndWords(result.cues)) << timeline;
        ASSERT_EQ(original.cues.size(), result.cues.size());
        for (size_t i = 0; i < result.cues.size(); ++i)
            EXPECT_DOUBLE_EQ(original.cues[i].time, result.cues[i].time) << "call-out " << i;
        // The same lights, in the same order, at the same times.
        ASSERT_EQ(original.lights.size(), result.lights.size()) << timeline;
        for (size_t i = 0; i < result.lights.size(); ++i) {
            EXPECT_EQ(sim::DescribeLight(original.lights[i]), sim::DescribeLight(result.lights[i])) << i;
        }
    }
}

// A restart (the replay must wait for the reconnect) and a full field
// (four packets a set, held back until the program has taken them), in
// both protocols; today's also with 48 cars, with lost packets (sets that
// never complete make no spotter run to wait for), and with players joining
// and leaving.
INSTANTIATE_TEST_SUITE_P(Scenarios, RecordReplay,
                         testing::Values(std::make_tuple("restart", 0), std::make_tuple("field-32", 0),
                                         std::make_tuple("restart", 9), std::make_tuple("field-32", 9),
                                         std::make_tuple("field-48", 9), std::make_tuple("mci-loss", 9),
                                         std::make_tuple("join-leave", 9)),
                         [](const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             std::string name;
                             for (const char* c = std::get<0>(info.param); *c; ++c) name += *c == '-' ? '_' : *c;
                             return name + "_insim" + std::to_string(std::get<1>(info.param));
                         });

// Flankguard pings by its own clock, so a replay must neither wait for a
// recorded ping nor send the recorded reply: against a program that does
// not ping where the recording has one, and one that pings where it has
// none, the replay keeps in step, and only live pings are answered.
TEST(Replay, PingsFollowTheProgramsClock) {
    sim::Bytes isi(44, 0);
    isi[0] = 11;
    isi[1] = 1;
    isi[2] = 1;
    sim::PutLe16(isi, 4, 30000);
    isi[8] = 9;
    sim::Bytes msl(132, 0);
    msl[0] = 33;
    msl[1] = 40;
    sim::StaFields state;
    state.viewPlid = 1;
    state.playerCount = 1;
    state.raceActive = 1;
    sim::Player you;
    you.name = "You";
    you.car = "XFG";
    you.plid = you.ucid = 1;
    sim::CompCar car;
    car.plid = 1;
    const sim::Bytes mci = sim::BuildMciSet9({car}).front();
    const std::string text = "# insim 9\n"
                             "0.000 fg " + sim::Hex(isi) + "\n"
                             "0.000 fg 01 03 01 07\n"
                             "0.001 sim " + sim::Hex(sim::BuildVer(1, sim::VersionFields())) + "\n"
                             "0.001 sim " + sim::Hex(sim::BuildSta9(1, state)) + "\n"
                             "0.002 fg 01 03 01 0E\n"
                             "0.002 fg " + sim::Hex(msl) + "\n"
                             "0.003 sim " + sim::Hex(sim::BuildNpl9(1, you, 1)) + "\n"
                             "0.400 fg 01 03 01 03\n"
                             "0.400 sim 01 03 01 04\n"
                             "0.500 sim " + sim::Hex(mci) + " # scenario 0.5\n"
                             "0.600 sim 01 03 00 00 # scenario 0.6\n"
                             "0.600 fg 01 03 00 00\n"
                             "0.700 sim " + sim::Hex(mci) + " # scenario 0.7\n";
    sim::Recording recording;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseRecording(text, "p.rec", &recording, &errors)) << testing::PrintToString(errors);
    ASSERT_EQ(9, recording.insim);

    for (const bool pings : {false, true}) {
        SCOPED_TRACE(pings ? "a program that pings at once" : "a program that does not ping");
        sim::Peer peer;
        ASSERT_TRUE(peer.Open(0));
        FakeBehaviour behaviour;
        behaviour.pingFirst = pings;
        FakeProgram fake(peer.Port(), behaviour);
        ASSERT_TRUE(fake.Start());
        std::string timeline;
        sim::ReplayOptions replay;
        replay.fast = true;
        replay.syncTimeoutMs = 1000;
        const sim::ReplayResult result = sim::Replay(peer, recording, nullptr, QuickOptions(1, &timeline), replay);
        fake.Stop();
        EXPECT_EQ("", result.error) << timeline;
        EXPECT_EQ(0u, result.syncTimeouts) << timeline;
        EXPECT_EQ(6u, result.sent);
        EXPECT_EQ(9, peer.config.insim);
        std::vector<std::string> replies;
        for (const sim::Datagram& d : peer.Sent())
            if (sim::IsTiny(d.bytes, sim::Tiny::Reply)) replies.push_back(sim::Hex(d.bytes));
        EXPECT_EQ(pings ? std::vector<std::string>{"01 03 09 04"} : std::vector<std::string>{}, replies);
    }
}

// The recording's text: errors by line, comments, scenario times, the port.
struct BadRecording {
    const char* text;
    int line;
    const char* message;
};

TEST(RecordingParser, ReportsEachFaultWithItsLine) {
    const BadRecording cases[] = {
        {"abc fg 49 53 49 00", 1, "starts with its time"},
        {"# note\n1.0 xx 49 53 49 00", 2, "sender must be sim or fg"},
        {"1.0 fg 49 5", 1, "two hex digits"},
        {"1.0 fg 49 5G", 1, "two hex digits"},
        {"1.0 fg 495", 1, "two hex digits"},
        {"2.0 fg 49\n1.0 fg 49", 2, "backwards"},
        {"1.0 fg", 1, "without bytes"},
        {"-1.0 fg 49", 1, "starts with its time"},
        {"", 1, "no datagrams"},
        {"# only a comment\n\n", 2, "no datagrams"},
    };
    for (const BadRecording& c : cases) {
        sim::Recording r;
        std::vector<std::string> errors;
        EXPECT_FALSE(sim::ParseRecording(c.text, "r.rec", &r, &errors)) << c.text;
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_EQ(0u, errors[0].find("r.rec:" + std::to_string(c.line) + ": ")) << errors[0];
        EXPECT_NE(std::string::npos, errors[0].find(c.message)) << errors[0];
    }
}

TEST(RecordingParser, ReadsDatagramsTimesAndThePort) {
    const std::string text =
        "# flankguard-sim recording\n"
        "0.000000 fg 49 53 49 00 30 75 31 01\n"
        "\n"
        "0.000100 sim 53 54 41 00\r\n"
        "0.250000 sim 4d 43 49 00 # scenario 2.500\n"
        "0.300000 fg 41 43 4B 00 00 00 00 00 # a note\n";
    sim::Recording r;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseRecording(text, "r.rec", &r, &errors)) << testing::PrintToString(errors);
    ASSERT_EQ(4u, r.datagrams.size());
    EXPECT_EQ(30000, r.programPort);
    EXPECT_FALSE(r.datagrams[0].fromSim);
    EXPECT_TRUE(r.datagrams[1].fromSim);
    EXPECT_EQ((sim::Bytes{0x53, 0x54, 0x41, 0x00}), r.datagrams[1].bytes);
    EXPECT_EQ(-1, r.datagrams[1].scenarioTime);
    EXPECT_DOUBLE_EQ(0.25, r.datagrams[2].time);
    EXPECT_DOUBLE_EQ(2.5, r.datagrams[2].scenarioTime);
    EXPECT_EQ(0x4D, r.datagrams[2].bytes[0]);
    EXPECT_EQ(8u, r.datagrams[3].bytes.size());
    EXPECT_EQ(6, r.datagrams[3].line);
}

// The protocol: the header line, else the first ISI; the port from either
// protocol's ISI.
TEST(RecordingParser, TakesTheProtocolFromItsHeaderOrItsIsi) {
    std::string isi9 = "0B 01 01 00 39 30 24 00 09 00 64 00";
    for (int i = 12; i < 44; ++i) isi9 += " 00";
    const std::string original = "49 53 49 00 30 75 31 01";
    struct Case {
        std::string text;
        int insim;
        uint16_t port;
    } cases[] = {
        {"# insim 9\n0.0 fg " + original + "\n", 9, 30000},
        {"# insim 10\n0.0 fg " + isi9 + "\n", 10, 12345},
        {"# insim 0\n0.0 fg " + isi9 + "\n", 0, 12345},
        {"0.0 fg " + isi9 + "\n", 9, 12345},
        {"0.0 fg " + original + "\n", 0, 30000},
        {"0.0 sim " + isi9 + "\n0.1 fg " + original + "\n", 0, 30000},
        {"# insim 9 and more words\n0.0 fg " + original + "\n", 0, 30000},
        {"# a note\n# insim 9\n0.0 fg 01 03 00 00\n", 9, 0},
    };
    for (const Case& c : cases) {
        sim::Recording r;
        std::vector<std::string> errors;
        ASSERT_TRUE(sim::ParseRecording(c.text, "r.rec", &r, &errors)) << c.text << testing::PrintToString(errors);
        EXPECT_EQ(c.insim, r.insim) << c.text;
        EXPECT_EQ(c.port, r.programPort) << c.text;
    }
    sim::Recording r;
    std::vector<std::string> errors;
    EXPECT_FALSE(sim::ParseRecording("# x\n# insim 7\n0.0 fg 01\n", "r.rec", &r, &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("r.rec:2: the protocol is insim 0, 9 or 10, not '7'", errors[0]);
}

TEST(RecordingParser, SurvivesAnyInput) {
    std::mt19937 rng(4321);
    const char alphabet[] = "0123456789abcdefABCDEF .#\n\tsimfg";
    for (int i = 0; i < 600; ++i) {
        std::string text(rng() % 300, '\0');
        for (char& c : text)
            c = i % 2 ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
        sim::Recording r;
        std::vector<std::string> errors;
        const bool ok = sim::ParseRecording(text, "f", &r, &errors);
        EXPECT_EQ(ok, errors.empty());
        if (ok) {
            EXPECT_FALSE(r.datagrams.empty());
        }
        for (const std::string& e : errors) EXPECT_EQ(0u, e.find("f:")) << e;
    }
}

}  // namespace
}  // namespace scenarios
