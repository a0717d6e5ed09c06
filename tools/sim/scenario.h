// Scenario files for the stand-in simulator: the protocol, the track, the
// cars with their start positions, timed events (lane changes, speed
// changes, spins, pit stops, restarts, acknowledged packets, players
// joining and leaving, lost MCI packets) and the call-outs Flankguard is
// expected to make. The format is described in tools/scenarios/README.md.
#pragma once

#include <string>
#include <vector>

namespace sim {

// At most this many cars in the original protocol, the size of its player
// table; today's protocol takes up to 48 (kMaxCars9) in the race at once, in
// scenarios that say "insim 9", of up to 64 cars that join and leave.
const int kMaxScenarioCars = 32;
const int kMaxScenarioCars9 = 64;

struct ScenarioCar {
    int index = 0;
    std::string model;  // the car model's name as the NPL carries it
    std::string name;   // the player's name
    // Start position: absolute world metres (x, y), or along and lateral
    // metres from the own car's start (along + ahead, lateral + left).
    bool relative = false;
    double x = 0;
    double y = 0;
    bool hasSpeed = false;    // otherwise the own car's speed
    double speed = 0;         // km/h
    bool hasHeading = false;  // otherwise the own car's heading
    double heading = 0;       // degrees, 0 = +y, growing counter-clockwise
    int ucid = 0;             // today's protocol: the connection; 0 = index + 1
    bool joinsLater = false;  // not in the race until a Join event
    int line = 0;
};

enum class EventKind {
    Lane,     // lateral move of `value` metres (+ left) over `duration`
    Speed,    // speed ramp to `value` km/h over `duration` (also "brake")
    Heading,  // turn to `value` degrees over `duration`, the shorter way
    Spin,     // angVel `value` for `duration`, the body turning with it
    Pit,      // into the pit lane: speed ramp to `value` km/h
    Place,    // put the car somewhere else at once
    Restart,  // RST: the race restarts; Flankguard reconnects
    Packet,   // an acknowledged packet of kind `packetId`
    Join,     // the car joins the race (NPL); its records are sent from now
    Leave,    // the car leaves the race (PLL); its records stop
    Pits,     // the car goes to the pit settings screen (PLP); records stop
    PitExit,  // the car leaves the pits (NPL again); records come again
    DropMci,  // the next set loses its MCI packet number `value` (from 1)
    Drop,     // the next packet of kind `packetId` (STA, NPL, PLP, PLL) of car
              // `car` (-1: any) that the simulator sends is lost
    View,     // the game views car `car` from now on (a STA says so)
};

// True for the events that only today's protocol can tell.
bool NeedsInsim9(EventKind kind);

struct ScenarioEvent {
    double time = 0;
    EventKind kind = EventKind::Speed;
    int car = -1;  // -1 for restart, packet and drop
    double value = 0;
    double duration = 0;
    bool brake = false;  // written "brake": only the description differs
    // Place: the new position, as for ScenarioCar, relative to the own
    // car's position and course at that moment; speed and heading optional.
    bool relative = false;
    double x = 0;
    double y = 0;
    bool hasSpeed = false;
    double speed = 0;
    bool hasHeading = false;
    double heading = 0;
    std::string packetId;  // Packet; Drop: STA, NPL, PLP or PLL
    int line = 0;
};

// One expected cue, or with `any` a run of zero or more of that kind.
struct Expectation {
    std::string kind;  // CueKind name: CarLeft, CarRight, Clear, ...
    bool any = false;
    std::string word;     // the recording's word ("outside"), "" for any
    bool timed = false;   // with a time: the cue's set must lie within
    double time = 0;      // [time - within, time + within] seconds
    double within = 0;
    int line = 0;
};

struct Scenario {
    std::string file;  // as given to the parser, for messages
    int insim = 0;     // "insim 9": today's protocol (9 or 10), else 0
    int insimLine = 0;
    std::string title;
    std::string track = "BL1";
    int own = 0;
    double rate = 10;  // MCI sets per second
    double end = 0;    // seconds
    double window = 0.5;
    double loss = 0;          // percent of the game's datagrams lost at random
    unsigned lossSeed = 1;    // the seed of those losses, so that runs repeat
    int lossLine = 0;
    int view = -1;            // the car viewed at the start: -1 the own car, -2 nobody
    int viewLine = 0;
    std::vector<ScenarioCar> cars;        // by index, 0 .. n-1
    std::vector<ScenarioEvent> events;    // by time; file order on ties
    bool expectNone = false;              // "expect none": no cue at all
    std::vector<Expectation> expectations;
    // "expect light left on ...": Flankguard's lights on the game's screen
    // (today's protocol with sideLights=1), each kind "light left on",
    // "light right off" and so on, in the order they change.
    std::vector<Expectation> lightExpectations;
    bool expectNoLight = false;  // "expect light none"

    bool HasExpectations() const { return expectNone || !expectations.empty(); }
    bool HasLightExpectations() const { return expectNoLight || !lightExpectations.empty(); }
};

// The names of the seven cue kinds, in CueKind order.
extern const char* const kCueKindNames[7];
bool IsCueKind(const std::string& name);

// Parses a scenario. On failure returns false with one message per fault,
// each "FILE:LINE: text", in `errors` (at most 20), and `out` is
// unspecified. Never throws and accepts any bytes.
bool ParseScenario(const std::string& text, const std::string& file, Scenario* out, std::vector<std::string>* errors);
// Reads and parses the file at `path`.
bool LoadScenario(const std::string& path, Scenario* out, std::vector<std::string>* errors);

// What keeps a parsed scenario from being played in protocol `insim` (0 the
// original, 9 or 10 today's), each "FILE:LINE: text": more than 32 cars, or
// players joining and leaving, in the original; cars without a code in
// today's; a dropped MCI packet beyond the packets of a set. Empty when it
// can be played.
std::vector<std::string> ProtocolProblems(const Scenario& scenario, int insim);

// The MCI packets a set of `cars` cars takes in protocol `insim`.
size_t MciPackets(size_t cars, int insim);

// Speed in km/h to the MCI's unit (32768 = 100 m/s), rounded and clamped.
unsigned SpeedUnits(double kmh);
// Degrees to the unit Flankguard reads angles in (182 to the degree),
// taken modulo one turn.
unsigned AngleUnits(double degrees);

}  // namespace sim
