// The report of a spotter run: the listener table, and the records a run
// hands to its listeners in order (start, exit or verdicts and flags, each
// call with its side and recording, end).
#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_bank.h"
#include "spotter/run_report.h"
#include "spotter/side_detection.h"
#include "spotter_fixture.h"

namespace spottest {
namespace {

// The listeners are plain functions with no state of their own, so whatever they see lands in
// these namespace-level vectors, which SetUp empties before each test.
std::vector<RunReport> heard;
std::vector<std::string> order;

void Keep(const RunReport& r) { heard.push_back(r); }
void First(const RunReport&) { order.push_back("first"); }
void Second(const RunReport&) { order.push_back("second"); }
void Third(const RunReport&) { order.push_back("third"); }
// Notes where the sound's play stands when each record arrives.
std::vector<size_t> playsSeen;
// Records how many plays the fake sound layer has logged when each record arrives, so a test can
// tell whether the play came before or after a given record.
void CountPlays(const RunReport&) { playsSeen.push_back(fake::Plays().size()); }

// SetUp attaches Keep after the base setup, and TearDown resets the table before the base
// teardown, so no listener attached in one test is still called in the next.
class RunReportTest : public SpotterTest {
protected:
    void SetUp() override {
        SpotterTest::SetUp();
        heard.clear();
        order.clear();
        playsSeen.clear();
        AttachRunListener(Keep);
    }
    void TearDown() override {
        ResetRunListeners();
        SpotterTest::TearDown();
    }

    // Reduces the heard records to their kinds, in arrival order, so a whole run can be compared
    // as one sequence.
    static std::vector<int> Kinds() {
        std::vector<int> kinds;
        for (const RunReport& r : heard) kinds.push_back(r.kind);
        return kinds;
    }
};

// Attaching First a second time still returns true, but First neither moves nor runs twice.
TEST_F(RunReportTest, ListenersAreCalledInTheOrderAttachedEachOnce) {
    ResetRunListeners();
    EXPECT_TRUE(AttachRunListener(First));
    EXPECT_TRUE(AttachRunListener(Second));
    EXPECT_TRUE(AttachRunListener(First));  // already there: stays first, once
    EXPECT_TRUE(AttachRunListener(Third));
    ReportRun(MakeRunReport(kReportRunEnd));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

    // The speaker after every listener, whenever it was set.
    order.clear();
    // Second becomes the speaker and stops being a listener, yet it still runs, and runs last,
    // after Third, which was attached later.
    SetRunSpeaker(Second);
    DetachRunListener(Second);
    AttachRunListener(Third);
    ReportRun(MakeRunReport(kReportRunEnd));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third", "second"}));
    // Clears the speaker so that the checks below see Second only as a listener.
    SetRunSpeaker(nullptr);

    order.clear();
    AttachRunListener(Second);
    DetachRunListener(Second);
    DetachRunListener(Second);  // not attached: nothing
    ReportRun(MakeRunReport(kReportRunEnd));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));

    order.clear();
    ResetRunListeners();
    ReportRun(MakeRunReport(kReportRunEnd));
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(AttachRunListener(nullptr));
}

// Each lambda has its own type, so each converts to a different function; identical entries would
// be ignored as duplicates. The extra one is refused, so "8" never runs and the last accepted
// listener, "7", runs last.
TEST_F(RunReportTest, TheTableHoldsAFixedNumberOfListeners) {
    ResetRunListeners();
    // Distinct listeners: one of each kind of stateless lambda.
    const RunListener many[kRunListenerSlots + 1] = {
        [](const RunReport&) { order.push_back("0"); }, [](const RunReport&) { order.push_back("1"); },
        [](const RunReport&) { order.push_back("2"); }, [](const RunReport&) { order.push_back("3"); },
        [](const RunReport&) { order.push_back("4"); }, [](const RunReport&) { order.push_back("5"); },
        [](const RunReport&) { order.push_back("6"); }, [](const RunReport&) { order.push_back("7"); },
        [](const RunReport&) { order.push_back("8"); },
    };
    for (int i = 0; i < kRunListenerSlots; ++i) EXPECT_TRUE(AttachRunListener(many[i])) << i;
    EXPECT_FALSE(AttachRunListener(many[kRunListenerSlots]));
    ReportRun(MakeRunReport(kReportRunEnd));
    EXPECT_EQ(order.size(), static_cast<size_t>(kRunListenerSlots));
    EXPECT_EQ(order.back(), "7");
}

// With cars on both sides, the judged record counts one car left and one right, and the verdicts
// are indexed by slot. Each call is followed by its playing and played records.
TEST_F(RunReportTest, AJudgedRunReportsVerdictsFlagsThenEachCallWithItsRecording) {
    PlaceField(true, true);
    RunSpotter(3);
    EXPECT_EQ(Kinds(), (std::vector<int>{kReportRunStart, kReportJudged, kReportCall, kReportPlaying, kReportPlayed,
                                         kReportCall, kReportPlaying, kReportPlayed, kReportRunEnd}));
    const RunReport& start = heard[0];
    EXPECT_EQ(3, start.carCount);
    EXPECT_EQ(0, start.ownIndex);
    const RunReport& judged = heard[1];
    EXPECT_EQ(1, judged.left);
    EXPECT_EQ(1, judged.right);
    EXPECT_EQ(kAlongsideLeft, judged.verdicts[1]);
    EXPECT_EQ(kAlongsideRight, judged.verdicts[2]);
    // Three wide: Middle twice, concerning neither side, middle.wav.
    for (size_t at : {2u, 5u}) {
        // For at = 2 and 5, the record at at is the call, at at+1 the playing one with recording 5
        // present, and at at+2 the played one.
        EXPECT_EQ(Middle, heard[at].cue);
        EXPECT_EQ(kSideNeither, heard[at].side);
        EXPECT_EQ(5, heard[at + 1].recording);
        EXPECT_EQ(1, heard[at + 1].present);
        EXPECT_EQ(Middle, heard[at + 2].cue);
    }
    EXPECT_EQ(Cues(), (std::vector<std::string>{"Middle", "Middle"}));
}

TEST_F(RunReportTest, EachCallCarriesTheSideItConcerns) {
    struct Case {
        bool wasL, wasR, nowL, nowR;
        int32_t cue;
        int32_t side;
    };
    const Case cases[] = {
        {false, false, true, false, CarLeft, kSideLeft},   {false, false, false, true, CarRight, kSideRight},
        {true, true, false, true, ClearLeft, kSideLeft},   {true, true, true, false, ClearRight, kSideRight},
        {true, false, false, false, Clear, kSideNeither},
    };
    for (const Case& c : cases) {
        heard.clear();
        carLeft = wasLeft = c.wasL;
        carRight = wasRight = c.wasR;
        // Setting the last cue time to now keeps a still-there cue from being due, so the call at
        // index 2 is the one the side change causes.
        lastCueTime = fake::Tick();  // no still-there in this run
        PlaceField(c.nowL, c.nowR);
        RunSpotter(3);
        ASSERT_GE(heard.size(), 3u);
        EXPECT_EQ(kReportCall, heard[2].kind) << c.cue;
        EXPECT_EQ(c.cue, heard[2].cue);
        EXPECT_EQ(c.side, heard[2].side) << c.cue;
    }
    // Still there while a car stays on the right: the right.
    heard.clear();
    carLeft = wasLeft = 0;
    carRight = wasRight = 1;
    // Moving the clock 10000 ms past the last cue makes a still-there call due. That run yields
    // six records: start, judged, call, playing, played and end.
    fake::SetTick(fake::Tick() + 10000);
    PlaceField(false, true);
    RunSpotter(3);
    ASSERT_EQ(6u, heard.size());
    EXPECT_EQ(StillThere, heard[2].cue);
    EXPECT_EQ(kSideRight, heard[2].side);
}

// Each case trips one own-car check: index 40 is beyond the table, speed 100 is under the minimum,
// and an angular velocity past ±2500 means a spin. All of them give start, exit and end, and play
// nothing.
TEST_F(RunReportTest, ARunThatEndsEarlyReportsWhyAndNoCall) {
    struct Case {
        const char* name;
        int own;         // the viewed slot
        uint16_t speed;  // of the own car
        int16_t angVel;
        RunExit exit;
    };
    const Case cases[] = {
        {"own car beyond the indexes", 40, kCruise, 0, kExitOwn},
        {"slow", 0, 100, 0, kExitSlow},
        {"spinning", 0, kCruise, 2501, kExitSpin},
        {"spinning the other way", 0, kCruise, -2501, kExitSpin},
    };
    for (const Case& c : cases) {
        heard.clear();
        carLeft = carRight = wasLeft = wasRight = 0;
        PlaceField(true, false);
        PlayerTable[0].car.speed = c.speed;
        PlayerTable[0].car.angVel = c.angVel;
        SetOwnIndex(static_cast<uint8_t>(c.own));
        RunSpotter(3);
        ASSERT_EQ(Kinds(), (std::vector<int>{kReportRunStart, kReportExit, kReportRunEnd})) << c.name;
        EXPECT_EQ(c.exit, heard[1].exit) << c.name;
        EXPECT_TRUE(fake::Plays().empty()) << c.name;
    }
    EXPECT_STREQ("own", RunExitName(kExitOwn));
    EXPECT_STREQ("slow", RunExitName(kExitSlow));
    EXPECT_STREQ("spin", RunExitName(kExitSpin));
    // kExitNone has an empty name.
    EXPECT_STREQ("", RunExitName(kExitNone));
}

TEST_F(RunReportTest, ACallPlaysThroughTheSpeakerAfterEveryListenerHeardIt) {
    AttachRunListener(CountPlays);
    PlaceField(true, false);
    RunSpotter(3);
    // start, judged, call: nothing played yet; playing: not yet; played
    // and the end: the call has played.
    EXPECT_EQ(playsSeen, (std::vector<size_t>{0, 0, 0, 0, 1, 1}));

    // Without the sound as the speaker the run asks, and nothing plays.
    SetRunSpeaker(nullptr);
    heard.clear();
    fake::Plays().clear();
    // Resetting the flags makes the same field produce a fresh CarLeft call. The 50 ms step gives
    // the run a new time.
    carLeft = carRight = wasLeft = wasRight = 0;
    const TickMs before = lastCueTime;
    fake::SetTick(fake::Tick() + 50);
    RunSpotter(3);
    EXPECT_EQ(Kinds(), (std::vector<int>{kReportRunStart, kReportJudged, kReportCall, kReportRunEnd}));
    EXPECT_TRUE(fake::Plays().empty());
    // With no speaker there are no playing or played records, and the last cue time stays where it
    // was.
    EXPECT_EQ(before, lastCueTime);
}

TEST_F(RunReportTest, AnAbsentRecordingIsReportedAsSuch) {
    // Freeing and clearing entries 10 and 11 leaves the recordings that the CarLeft call picks
    // from with no data. The run still produces its six records.
    free(SoundBank[10].data);
    free(SoundBank[11].data);
    SoundBank[10] = SoundBank[11] = SoundImage{nullptr, 0};
    PlaceField(true, false);
    RunSpotter(3);
    ASSERT_EQ(6u, heard.size());
    EXPECT_EQ(kReportPlaying, heard[3].kind);
    EXPECT_TRUE(heard[3].recording == 10 || heard[3].recording == 11);
    EXPECT_EQ(0, heard[3].present);
    // A kind with no recording at all.
    heard.clear();
    // Calling PlayCue directly with kind 7 gives exactly two records. The first reports recording
    // -1, not present, because that kind maps to no recording.
    PlayCue(7, kSideNeither);
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(-1, heard[0].recording);
    EXPECT_EQ(0, heard[0].present);
}

}  // namespace
}  // namespace spottest
