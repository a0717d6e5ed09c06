// flankguard-sim --plot: a whole session, from a scenario or a recording,
// run through Flankguard's own code in this process (its protocol handlers,
// race model, spotter and call-outs, on the plot's platform backend) and
// drawn as one SVG picture from the own car's point of view: where the
// other cars were relative to it, whether the spotter counted each one
// alongside left, right or neither, the side flags of every spotter run and
// the call-outs with their playing times. Every number in the picture comes
// from the program's functions (RelativePosition, ClassifyCar) and from
// what its spotter runs report (ReportRun: verdicts, flags, early exits,
// calls and their recordings), never from a second copy of their rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "sim/expect.h"
#include "sim/packets.h"
#include "sim/record.h"
#include "sim/scenario.h"

namespace sim {

// One datagram of the simulator's in a session to be plotted.
struct FeedDatagram {
    double time = 0;  // seconds on the program's clock from the session's start
    double axis = 0;  // seconds on the picture's time axis
    Bytes bytes;
};

// The simulator's side of a session, datagram by datagram.
class PlotFeed {
public:
    virtual ~PlotFeed() = default;
    // The next datagram, in time order; false at the end.
    virtual bool Next(FeedDatagram* out) = 0;
    // What the simulator answers at once to a datagram of the program's.
    virtual std::vector<Bytes> Answer(const Bytes& fromProgram) {
        (void)fromProgram;
        return {};
    }
};

// A scenario played as RunScenario plays it (sets at `rate` a second,
// events, restarts, lost packets), answering the program's requests as the
// simulator does. The axis is in scenario seconds; the scenario starts once
// the program has connected, a tenth of a second into its clock.
std::unique_ptr<PlotFeed> ScenarioFeed(const Scenario& scenario, int insim, double rate);
// The simulator's datagrams of a recording (pings and their replies left
// out, as a replay does) at their recorded times; the axis takes the
// scenario times where the recording has them.
std::unique_ptr<PlotFeed> RecordingFeed(const Recording& recording, int insim);

// One other car in one spotter run.
struct PlotCar {
    int key = 0;          // player index (original protocol) or PLID (today's)
    int32_t model = 0;    // car model row
    uint8_t verdict = 0;  // ClassifyCar on the predicted positions (a Verdict)
    // RelativePosition, in metres (along > 0 behind, lateral > 0 left):
    // the received record seen from the own car's received record, and the
    // predicted one seen from the own car's predicted one, as classified.
    float recvAlong = 0, recvLateral = 0;
    float predAlong = 0, predLateral = 0;
};

struct PlotRun {
    double time = 0;     // axis seconds when the spotter ran
    double setTime = 0;  // axis seconds of the set of positions it ran for
    int ownKey = -1;     // -1: the own car was not in the set
    int32_t ownModel = 0;
    bool left = false;   // carLeft after the run
    bool right = false;  // carRight after the run
    // Why the run stopped before it judged the cars, as the run reported it
    // ("own", "slow", "spin"); empty when it judged them.
    std::string stopped;
    std::vector<PlotCar> cars;
};

struct PlotCue {
    double start = 0;    // axis seconds when it began
    double setTime = 0;  // axis seconds of the set that caused it
    double seconds = 0;  // the recording's playing time
    int kind = 0;        // CueKind
    int side = 0;        // CueSide: the side the call concerns
    std::string path;    // "spotter/left2.wav"; "" when the recording is absent
    size_t run = 0;      // index of the run that played it
};

struct PlotSession {
    SettingsRecord settings{};
    int insim = 0;
    std::string track;     // of the latest state packet
    std::string title;
    std::string source;
    std::string settingsFrom;  // the config file read
    std::string timeNote;
    bool voiceFound = false;   // any recording loaded
    bool scenarioNumbers = false;  // today's protocol: car N is PLID N + 1
    double end = 0;            // axis seconds of the last datagram
    // How many runs the program reported, and how many of the verdicts
    // they reported differ from ClassifyCar run again on the same table
    // (never, while the picture is right).
    size_t reportedRuns = 0;
    size_t reportDisagreements = 0;
    std::vector<PlotRun> runs;
    std::vector<PlotCue> cues;
    // The lights on the game's screen (today's protocol with sideLights=1):
    // the buttons the program sent, each at the axis time of its set.
    std::vector<Light> lights;
    std::map<int, std::string> names;   // by key, from the player packets
    std::map<int, std::string> models;  // by key, the car as the program names it
};

struct PlotSetup {
    std::string directory;  // holds spotter/config.cfg and the WAV files; "": the current one
    int insim = 0;
    std::string title;
    std::string source;
    std::string timeNote;
    bool scenarioNumbers = false;
    bool console = false;  // let the program's console lines through to standard output
};

// Runs the session through the program's code and collects every spotter
// run and call-out.
PlotSession RunPlot(PlotFeed& feed, const PlotSetup& setup);

// The number a car is known by in the picture (a scenario's car index, the
// original protocol's player index, or a PLID) and its element id
// ("car-3", "plid-7").
int PlotCarNumber(const PlotSession& session, int key);
std::string PlotCarId(const PlotSession& session, int key);

// The call-outs as the scenario's expectations read them: each stamped
// with the time of the set that caused it.
std::vector<Cue> PlotCues(const PlotSession& session);

// The picture, a self-contained SVG document.
std::string RenderSvg(const PlotSession& session);

struct PlotRequest {
    std::string output;     // the SVG file
    std::string directory;  // --dir
    const Scenario* scenario = nullptr;
    std::string scenarioPath;
    const Recording* recording = nullptr;
    std::string recordingPath;
    int insim = 0;
    double rate = 10;
    bool expect = false;   // compare the call-outs with the scenario's expect lines
    bool verbose = false;  // show the program's console
};

// flankguard-sim --plot: runs, writes the picture and says what is in it.
// Returns the exit status.
int PlotCommand(const PlotRequest& request);

}  // namespace sim
