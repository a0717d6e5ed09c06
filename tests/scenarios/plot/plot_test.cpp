// The plot's session: scenarios and recordings run through the program's
// own code in this process, each spotter run read back with its flags, the
// cars' offsets and verdicts, and each call-out with its playing time; and
// the offsets that side detection exposes for it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "config/settings.h"
#include "plot_support.h"
#include "sim/insim9.h"
#include "sim/plot_platform.h"
#include "sim/session.h"
#include "sound/sound_bank.h"
#include "spotter/player_table.h"
#include "spotter/side_detection.h"

namespace plottest {
namespace {

// --- The offsets side detection exposes ----------------------------------

PlayerSlot Slot(double xMetres, double yMetres, int32_t model = 1) {
    PlayerSlot s{};
    s.car.x = static_cast<int32_t>(std::lround(xMetres * 65536));
    s.car.y = static_cast<int32_t>(std::lround(yMetres * 65536));
    s.car.speed = 10000;
    s.model = model;
    return s;
}

// The own car at the origin facing +y (heading 0): +x is its right. The
// offsets say behind and left as positive, and ClassifyCar's verdict is
// the window's reading of those very numbers.
TEST(RelativePosition, SignsAndTheWindowOfClassifyCar) {
    Settings = DefaultSettings();
    const OwnFrame own = MakeOwnFrame(Slot(0, 0));
    struct Case {
        const char* name;
        double x, y;
        float along, lateral;
        Verdict verdict;
    } const cases[] = {
        {"right", 3, 0, 0, -3, kAlongsideRight},
        {"left", -3, 0, 0, 3, kAlongsideLeft},
        {"ahead in the centre band", 0, 2, -2, 0, kFailInner},
        {"behind on the left, outside the overlap", -3, -4, 4, 3, kFailOverlap},
        {"beyond the lateral limit", -23.5, 0, 0, 23.5, kFailLateral},
        {"just inside the lateral limit", 22.5, 1, -1, -22.5, kAlongsideRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayerSlot other = Slot(c.x, c.y);
        const RelativeOffsets r = RelativePosition(own, other);
        EXPECT_NEAR(c.along, r.along, 1e-4);
        EXPECT_NEAR(c.lateral, r.lateral, 1e-4);
        EXPECT_EQ(c.verdict, ClassifyCar(own, other));
    }
    // The limits ClassifyCar applies hold exactly at the offsets returned:
    // one unit inside the overlap of two XF GTI (3.4 m) is alongside, the
    // limit itself is not.
    PlayerSlot at = Slot(3, 0);
    at.car.y = static_cast<int32_t>(3.4 * 65536);
    while (RelativePosition(own, at).along > -3.4f) ++at.car.y;
    EXPECT_EQ(kFailOverlap, ClassifyCar(own, at));
    --at.car.y;
    EXPECT_GT(RelativePosition(own, at).along, -3.4f);
    EXPECT_EQ(kAlongsideRight, ClassifyCar(own, at));
}

// --- The backend's playing time ----------------------------------------

std::vector<uint8_t> Wave(uint32_t rate, uint16_t blockAlign, uint32_t dataBytes, bool listFirst) {
    std::vector<uint8_t> w;
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(s[i]));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(static_cast<uint8_t>(v));
        w.push_back(static_cast<uint8_t>(v >> 8));
    };
    text("RIFF");
    u32(0);
    text("WAVE");
    if (listFirst) {
        text("LIST");
        u32(5);
        text("INFO");
        w.push_back('x');
        w.push_back(0);  // the odd chunk's pad byte
    }
    text("fmt ");
    u32(16);
    u16(1);
    u16(blockAlign);
    u32(rate);
    u32(rate * blockAlign);
    u16(blockAlign);
    u16(blockAlign == 1 ? 8 : 16);
    text("data");
    u32(dataBytes);
    w.resize(w.size() + dataBytes, 0);
    return w;
}

TEST(WavePlayingMs, FromTheHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> wave;
        uint32_t ms;
    } cases[] = {
        {"16-bit mono, 22050 Hz, 0.5 s", Wave(22050, 2, 22050, false), 500},
        {"a part of a millisecond counts whole", Wave(22050, 2, 2 * 22051, false), 1001},
        {"8-bit mono after a padded LIST chunk", Wave(8000, 1, 8000, true), 1000},
        {"16-bit stereo, 44100 Hz", Wave(44100, 4, 4 * 4410, false), 100},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ms, plotbackend::WavePlayingMs(c.wave.data(), c.wave.size())) << c.name;

    std::vector<uint8_t> cut = Wave(22050, 2, 100, false);
    cut.resize(cut.size() - 1);
    EXPECT_EQ(0u, plotbackend::WavePlayingMs(cut.data(), cut.size())) << "data beyond the image";
    std::vector<uint8_t> noRate = Wave(0, 2, 100, false);
    EXPECT_EQ(0u, plotbackend::WavePlayingMs(noRate.data(), noRate.size())) << "rate 0";
    const uint8_t junk[] = "RIFX....WAVEfmt ";
    EXPECT_EQ(0u, plotbackend::WavePlayingMs(junk, sizeof junk));
    EXPECT_EQ(0u, plotbackend::WavePlayingMs(nullptr, 0));
}

// --- Every shipped scenario, in each protocol that carries it -------------

class PlotShipped : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(PlotShipped, RunsAgreeWithTheProgramAndTheExpectations) {
    const std::string name = std::get<0>(GetParam());
    const int insim = std::get<1>(GetParam());
    const sim::Scenario scenario = LoadShipped(name);
    SettingsDir dir;
    const sim::PlotSession plot = PlotScenario(scenario, insim, dir.Path());

    // The call-outs the scenario expects, as the live tests get them. In
    // the original protocol mci-loss and set-merge make the further
    // call-outs they document (a lost packet keeps its records as they were).
    std::vector<std::string> report;
    const bool matches = sim::MatchExpectations(scenario, sim::PlotCues(plot), &report);
    if ((name == "mci-loss" || name == "set-merge") && insim == 0) EXPECT_FALSE(matches);
    else EXPECT_TRUE(matches) << testing::PrintToString(report);

    // One run a complete set, each reported by the program, and what it
    // reports it judged is what the picture shows.
    ASSERT_FALSE(plot.runs.empty());
    EXPECT_EQ(plot.runs.size(), plot.reportedRuns);
    EXPECT_EQ(0u, plot.reportDisagreements);
    size_t judged = 0;
    for (const sim::PlotRun& run : plot.runs) {
        bool left = false, right = false;
        for (const sim::PlotCar& c : run.cars) {
            // By its player index, or today by its PLID: never an unknown slot.
            EXPECT_GE(c.key, insim ? 1 : 0) << "every car is known by its player";
            EXPECT_NE(run.ownKey, c.key);
            left = left || c.verdict == kAlongsideLeft;
            right = right || c.verdict == kAlongsideRight;
        }
        if (!run.stopped.empty()) {
            EXPECT_FALSE(run.left || run.right) << "a run that stops clears the flags";
            continue;
        }
        ++judged;
        EXPECT_EQ(left, run.left) << "run at " << run.time;
        EXPECT_EQ(right, run.right) << "run at " << run.time;
    }
    EXPECT_GT(judged, 0u);
    // The cars of the scenario, by their numbers, less the own car.
    std::set<int> numbers;
    for (const sim::PlotRun& run : plot.runs)
        for (const sim::PlotCar& c : run.cars) numbers.insert(sim::PlotCarNumber(plot, c.key));
    std::set<int> expected;
    for (const sim::ScenarioCar& c : scenario.cars)
        if (c.index != scenario.own) expected.insert(c.index);
    EXPECT_EQ(expected, numbers);

    // The lights (the settings have sideLights=1): none in the original
    // protocol; in today's, one button datagram for each change of a side
    // flag from run to run (a run that stops clears them), where nothing
    // but the runs switches them (no restart, no players cleared).
    if (!insim) {
        EXPECT_TRUE(plot.lights.empty());
        return;
    }
    bool others = false;
    for (const sim::ScenarioEvent& e : scenario.events)
        others = others || e.kind == sim::EventKind::Restart || e.kind == sim::EventKind::Packet;
    if (others) return;
    size_t changes = 0;
    bool was[2] = {false, false};
    for (const sim::PlotRun& run : plot.runs) {
        const bool now[2] = {run.left, run.right};
        for (int side = 0; side < 2; ++side) changes += now[side] != was[side];
        was[0] = now[0];
        was[1] = now[1];
    }
    EXPECT_EQ(changes, plot.lights.size());
    bool shown[2] = {false, false};
    for (const sim::Light& l : plot.lights) {
        const int side = l.side == "left" ? 0 : 1;
        ASSERT_TRUE(l.side == "left" || l.side == "right") << l.side;
        EXPECT_NE(shown[side], l.on) << "a light changes at each of its datagrams";
        shown[side] = l.on;
    }
}

// Each shipped scenario in each protocol that can carry it.
std::vector<std::tuple<std::string, int>> ShippedCases() {
    std::vector<std::tuple<std::string, int>> cases;
    for (const std::string& name : scenarios::ShippedScenarios()) {
        sim::Scenario scenario;
        std::vector<std::string> errors;
        if (!sim::LoadScenario(scenarios::ScenarioPath(name), &scenario, &errors)) continue;
        for (int insim : {0, 9})
            if (sim::ProtocolProblems(scenario, insim).empty()) cases.emplace_back(name, insim);
    }
    return cases;
}

// No shipped scenario drops out of the cases above.
TEST(PlotShippedSet, EveryScenarioIsPlotted) {
    std::set<std::string> plotted;
    for (const auto& c : ShippedCases()) plotted.insert(std::get<0>(c));
    const std::vector<std::string> names = scenarios::ShippedScenarios();
    EXPECT_GE(names.size(), 13u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), plotted);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PlotShipped, testing::ValuesIn(ShippedCases()),
                         [](const testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                             std::string n =
                                 std::get<0>(info.param) + "_insim" + std::to_string(std::get<1>(info.param));
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// --- What the runs hold --------------------------------------------------

class PlotThreeWide : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new SettingsDir();
        plot = new sim::PlotSession(PlotScenario(LoadShipped("three-wide"), 0, dir->Path()));
    }
    static void TearDownTestSuite() {
        delete plot;
        delete dir;
    }
    static const sim::PlotRun& RunAt(double t) {
        for (const sim::PlotRun& r : plot->runs)
            if (r.setTime >= t - 1e-9) return r;
        return plot->runs.back();
    }
    static const sim::PlotCar* CarIn(const sim::PlotRun& run, int key) {
        for (const sim::PlotCar& c : run.cars)
            if (c.key == key) return &c;
        return nullptr;
    }
    static SettingsDir* dir;
    static sim::PlotSession* plot;
};
SettingsDir* PlotThreeWide::dir = nullptr;
sim::PlotSession* PlotThreeWide::plot = nullptr;

// Each call-out takes its recording's playing time on the program's clock:
// the next one starts no earlier than its end, and a still-there call no
// earlier than the interval after the call before.
TEST_F(PlotThreeWide, CallOutsTakeTheirRecordingsPlayingTime) {
    // Still-there calls every 2.6 s: a set 2.5 s after the call before
    // arrives exactly at the interval, which is not yet over it.
    ASSERT_EQ(8u, plot->cues.size());
    for (size_t i = 0; i < plot->cues.size(); ++i) {
        const sim::PlotCue& c = plot->cues[i];
        SCOPED_TRACE("call-out " + std::to_string(i + 1) + " " + c.path);
        ASSERT_FALSE(c.path.empty());
        const double seconds = WaveSeconds(dir->Path() + "/" + c.path);
        EXPECT_NEAR(seconds, c.seconds, 0.0011);
        EXPECT_GT(c.seconds, 0.2);
        EXPECT_GE(c.start, c.setTime);
        if (i == 0) continue;
        const sim::PlotCue& before = plot->cues[i - 1];
        EXPECT_GE(c.start + 1e-9, before.start + before.seconds);
        if (c.kind == StillThere) {
            EXPECT_GT(c.start - before.start, 2.5);
        }
    }
    // The first call waits for nothing: it starts with the run of its set,
    // the moment the set arrives.
    EXPECT_NEAR(plot->cues[0].setTime, plot->cues[0].start, 0.0011);
    EXPECT_NEAR(7.1, plot->cues[0].setTime, 1e-9);
}

// The positions the spotter judged are those received moved ahead by the
// prediction: relative to the own car, by the speed difference times
// 400 ms; sideways not at all.
TEST_F(PlotThreeWide, PredictionMovesCarsAheadByTheirSpeedDifference) {
    const sim::PlotRun& run = RunAt(2.0);
    struct Case {
        int key;
        double kmh;  // faster than the own car
    } const cases[] = {{1, 10}, {2, 15}};
    for (const Case& c : cases) {
        const sim::PlotCar* car = CarIn(run, c.key);
        ASSERT_NE(nullptr, car) << c.key;
        EXPECT_NEAR(-c.kmh / 3.6 * 0.4, car->predAlong - car->recvAlong, 0.02) << c.key;
        EXPECT_NEAR(car->recvLateral, car->predLateral, 0.001) << c.key;
    }
    // Car 1 on the left, car 2 on the right, both behind at 2 s.
    EXPECT_GT(CarIn(run, 1)->predLateral, 3.0f);
    EXPECT_LT(CarIn(run, 2)->predLateral, -3.0f);
    EXPECT_GT(CarIn(run, 1)->predAlong, 10.0f);
    EXPECT_EQ(0, run.ownKey);
}

// The runs' times: one a set, each at or after its set, the flags of the
// run that made the first call set from it on.
TEST_F(PlotThreeWide, RunsFollowTheSets) {
    EXPECT_EQ(301u, plot->runs.size());
    double before = -1;
    for (const sim::PlotRun& r : plot->runs) {
        EXPECT_GT(r.setTime, before);
        EXPECT_GE(r.time, r.setTime);
        before = r.setTime;
    }
    const sim::PlotRun& call = RunAt(7.1);
    EXPECT_TRUE(call.left);
    EXPECT_FALSE(call.right);
    EXPECT_FALSE(RunAt(7.0).left);
    EXPECT_EQ("AS1", plot->track);
    EXPECT_EQ("You", plot->names.at(0));
    EXPECT_EQ("RB4 GT", plot->models.at(2));
}

// --- Settings ------------------------------------------------------------

// The picture is drawn with the settings of the directory's config: a
// lateral limit of 3 m leaves the cars 3.5 m beside the own car out, and
// without prediction the judged positions are those received.
TEST(PlotSettings, TheConfigsValuesAreUsed) {
    const sim::Scenario scenario = LoadShipped("three-wide");
    {
        SettingsDir narrow("maxXDistance=3\n");
        const sim::PlotSession plot = PlotScenario(scenario, 0, narrow.Path());
        EXPECT_EQ(3, plot.settings.maxXDistance);
        EXPECT_TRUE(plot.cues.empty());
        for (const sim::PlotRun& r : plot.runs) {
            EXPECT_FALSE(r.left || r.right);
            for (const sim::PlotCar& c : r.cars)
                if (std::fabs(c.predLateral) > 3 && std::fabs(c.predLateral) < 23) {
                    EXPECT_NE(kAlongsideLeft, c.verdict);
                }
        }
    }
    {
        SettingsDir still("prediction=0\n");
        const sim::PlotSession plot = PlotScenario(scenario, 0, still.Path());
        EXPECT_EQ(0, plot.settings.prediction);
        size_t cars = 0;
        for (const sim::PlotRun& r : plot.runs) {
            for (const sim::PlotCar& c : r.cars) {
                EXPECT_EQ(c.recvAlong, c.predAlong);
                EXPECT_EQ(c.recvLateral, c.predLateral);
                ++cars;
            }
        }
        EXPECT_EQ(2 * plot.runs.size(), cars);
        // Without prediction the left car is counted later: it has to be
        // beside the own car, not 400 ms from it.
        ASSERT_FALSE(plot.cues.empty());
        EXPECT_GT(plot.cues[0].setTime, 7.15);
    }
}

// Without voice files the call-outs still show, with no playing time.
TEST(PlotSettings, AMissingVoiceLeavesTheCallOutsWithoutTime) {
    scenarios::RunDir empty;
    const sim::PlotSession plot = PlotScenario(LoadShipped("overtake-left"), 0, empty.Path() + "/nowhere");
    EXPECT_FALSE(plot.voiceFound);
    ASSERT_EQ(2u, plot.cues.size());
    for (const sim::PlotCue& c : plot.cues) {
        EXPECT_EQ("", c.path);
        EXPECT_EQ(0, c.seconds);
    }
    EXPECT_NE(std::string::npos, plot.settingsFrom.find("not found"));
}

// --- Players by id -------------------------------------------------------

// Today's protocol: cars are known by PLID across joins, departures and
// pit visits, though the run's slots move as they come and go.
TEST(PlotTodaysProtocol, CarsKeepTheirPlidAsSlotsMove) {
    SettingsDir dir;
    const sim::Scenario scenario = LoadShipped("join-leave");
    const sim::PlotSession plot = PlotScenario(scenario, 9, dir.Path());
    // When each car (by scenario number) is in a run.
    std::map<int, std::vector<double>> seen;
    for (const sim::PlotRun& r : plot.runs)
        for (const sim::PlotCar& c : r.cars) seen[sim::PlotCarNumber(plot, c.key)].push_back(r.setTime);
    for (const sim::ScenarioEvent& e : scenario.events) {
        if (e.car < 0) continue;
        const std::vector<double>& times = seen[e.car];
        auto in = [&](double t) {
            for (double s : times)
                if (std::fabs(s - t) < 1e-6) return true;
            return false;
        };
        SCOPED_TRACE("car " + std::to_string(e.car) + " at " + std::to_string(e.time));
        if (e.kind == sim::EventKind::Join || e.kind == sim::EventKind::PitExit) {
            EXPECT_FALSE(in(e.time - 0.1));
            EXPECT_TRUE(in(e.time + 0.1));
        } else if (e.kind == sim::EventKind::Leave || e.kind == sim::EventKind::Pits) {
            EXPECT_TRUE(in(e.time - 0.1));
            EXPECT_FALSE(in(e.time + 0.1));
        }
    }
    EXPECT_EQ("car-1", sim::PlotCarId(plot, 2));
}

// --- Recordings ------------------------------------------------------------

// A recording made of a scenario's datagrams: the simulator's handshake
// answers, then the scenario's datagrams `delay` seconds after their
// scenario times, marked with those times when `marks`.
sim::Recording RecordingOf(const sim::Scenario& scenario, int insim, double delay, bool marks) {
    sim::PeerConfig config;
    sim::ConfigurePeer(&config, scenario, insim);
    std::vector<std::pair<double, sim::Bytes>> datagrams;
    datagrams.push_back({0.001, insim ? sim::BuildVer(1, config.version) : sim::BuildSta(config.state)});
    if (insim) datagrams.push_back({0.001, sim::BuildSta9(1, config.state)});
    for (const sim::Player& p : config.players)
        datagrams.push_back({0.002, insim ? sim::BuildNpl9(1, p, static_cast<uint8_t>(config.players.size()))
                                          : sim::BuildNpl(p)});
    std::string text = "# insim " + std::to_string(insim) + "\n0.000000 fg 00\n";
    for (const auto& d : datagrams) text += std::to_string(d.first) + " sim " + sim::Hex(d.second) + "\n";
    std::unique_ptr<sim::PlotFeed> feed = sim::ScenarioFeed(scenario, insim, 0);
    for (sim::FeedDatagram d; feed->Next(&d);) {
        char line[64];
        snprintf(line, sizeof line, "%.6f sim ", d.axis + delay);
        text += line + sim::Hex(d.bytes);
        if (marks) {
            snprintf(line, sizeof line, " # scenario %.3f", d.axis);
            text += line;
        }
        text += "\n";
    }
    sim::Recording recording;
    std::vector<std::string> errors;
    EXPECT_TRUE(sim::ParseRecording(text, "made.rec", &recording, &errors)) << testing::PrintToString(errors);
    return recording;
}

sim::PlotSession PlotRecording(const sim::Recording& recording, int insim, const std::string& dir) {
    std::unique_ptr<sim::PlotFeed> feed = sim::RecordingFeed(recording, insim);
    sim::PlotSetup setup;
    setup.directory = dir;
    setup.insim = insim;
    return sim::RunPlot(*feed, setup);
}

// The axis is the scenario's time where the recording marks it, else the
// recording's own; the call-outs are those of the scenario either way.
TEST(PlotRecording, TheAxisTakesTheScenarioMarks) {
    SettingsDir dir;
    for (int insim : {0, 9}) {
        SCOPED_TRACE("insim " + std::to_string(insim));
        const sim::Scenario scenario = LoadShipped("overtake-right");
        const sim::PlotSession direct = PlotScenario(scenario, insim, dir.Path());
        const sim::PlotSession marked = PlotRecording(RecordingOf(scenario, insim, 0.5, true), insim, dir.Path());
        const sim::PlotSession plain = PlotRecording(RecordingOf(scenario, insim, 0.5, false), insim, dir.Path());
        ASSERT_EQ(2u, direct.cues.size());
        EXPECT_EQ(Calls(sim::PlotCues(direct)), Calls(sim::PlotCues(marked)));
        EXPECT_EQ(Calls(sim::PlotCues(direct)), Calls(sim::PlotCues(plain)));
        ASSERT_EQ(direct.cues.size(), marked.cues.size());
        ASSERT_EQ(direct.cues.size(), plain.cues.size());
        for (size_t i = 0; i < direct.cues.size(); ++i) {
            EXPECT_NEAR(direct.cues[i].setTime, marked.cues[i].setTime, 1e-6);
            EXPECT_NEAR(direct.cues[i].setTime + 0.5, plain.cues[i].setTime, 1e-6);
        }
        EXPECT_EQ(direct.runs.size(), marked.runs.size());
        EXPECT_NEAR(direct.end, marked.end, 1e-6);
    }
}

// A session whose game never answers with its state: no run, and the plot
// still ends.
TEST(PlotRecording, ASessionThatNeverConnectsEnds) {
    SettingsDir dir;
    sim::Recording recording;
    std::vector<std::string> errors;
    std::string text = "# insim 9\n";
    sim::CompCar car;
    car.plid = 1;
    car.speed = 10000;
    for (int i = 0; i < 20; ++i)
        text += std::to_string(i * 0.1) + " sim " + sim::Hex(sim::BuildMciSet9({car}).front()) + "\n";
    ASSERT_TRUE(sim::ParseRecording(text, "lonely.rec", &recording, &errors)) << testing::PrintToString(errors);
    const sim::PlotSession plot = PlotRecording(recording, 9, dir.Path());
    EXPECT_TRUE(plot.runs.empty());
    EXPECT_TRUE(plot.cues.empty());
}

// The picture of a recording agrees with what the program said live: the
// same call-outs from the same sets (the still-there calls aside, which
// follow the program's clock).
class PlotLive : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(PlotLive, AgreesWithTheProgramThatWasRecorded) {
    const char* name = std::get<0>(GetParam());
    const int insim = std::get<1>(GetParam());
    const sim::Scenario scenario = LoadShipped(name);
    SettingsDir dir;
    scenarios::RunDir files;
    const std::string path = files.Path() + "/session.rec";
    sim::SessionResult live;
    {
        sim::Peer peer;
        ASSERT_TRUE(peer.Open(0)) << peer.Error();
        scenarios::TracedProgram fg;
        std::string error;
        ASSERT_TRUE(fg.Start(peer.Port(), &error, insim ? "insimVersion=9\n" : "")) << error;
        scenarios::ProgramAdapter view(fg.program);
        std::string timeline;
        sim::RunOptions options = scenarios::QuickOptions(4, &timeline);
        options.insim = insim;
        live = sim::RunScenario(peer, scenario, &view, options);
        ASSERT_EQ("", live.error) << timeline;
        ASSERT_FALSE(live.cues.empty()) << timeline;
        ASSERT_TRUE(sim::WriteRecording(path, peer, {"scenario: " + std::string(name)}, &live.sentTimes, &error))
            << error;
    }
    sim::Recording recording;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::LoadRecording(path, &recording, &errors)) << testing::PrintToString(errors);
    const sim::PlotSession plot = PlotRecording(recording, insim, dir.Path());

    const std::vector<sim::Cue> drawn = sim::PlotCues(plot);
    EXPECT_EQ(Calls(live.cues, false), Calls(drawn, false));
    std::vector<double> liveTimes, drawnTimes;
    for (const sim::Cue& c : live.cues)
        if (c.kind != "StillThere") liveTimes.push_back(c.time);
    for (const sim::Cue& c : drawn)
        if (c.kind != "StillThere") drawnTimes.push_back(c.time);
    ASSERT_EQ(liveTimes.size(), drawnTimes.size());
    for (size_t i = 0; i < liveTimes.size(); ++i) EXPECT_NEAR(liveTimes[i], drawnTimes[i], 1e-6) << i;
    EXPECT_EQ(live.runsSeen, plot.runs.size());
    EXPECT_EQ(0u, plot.reportDisagreements);
}

INSTANTIATE_TEST_SUITE_P(Recorded, PlotLive,
                         testing::Values(std::make_tuple("spin", 0), std::make_tuple("restart", 9),
                                         std::make_tuple("three-wide", 0), std::make_tuple("mci-loss", 9)),
                         [](const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             std::string n = std::string(std::get<0>(info.param)) + "_insim" +
                                             std::to_string(std::get<1>(info.param));
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace plottest
