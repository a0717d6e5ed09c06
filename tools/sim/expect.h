// Flankguard's cue trace (FLANKGUARD_TRACE=1 on its standard error) read
// line by line, the cues taken from it, and their comparison with a
// scenario's expected call-outs.
#pragma once

#include <string>
#include <vector>

#include "sim/scenario.h"

namespace sim {

// One call-out as Flankguard traced it, with the scenario time of the set
// of car positions that made it.
struct Cue {
    double time = 0;
    std::string kind;  // CueKind name
    std::string path;  // the recording, "spotter/left2.wav", or "-"
    std::string word;  // the recording's word: "left" for left2.wav
};

// One of Flankguard's lights on the game's screen switched on or off (today's
// protocol), with the scenario time of the set that caused it.
struct Light {
    double time = 0;
    std::string side;  // "left" or "right"
    bool on = false;
};

// "light left on at 1.20 s"
std::string DescribeLight(const Light& l);

// A button datagram of today's protocol from Flankguard: a button shown
// (IS_BTN) or deleted (IS_BFN DEL_BTN). `clickId` gets its id, `show` whether
// it is shown, and for a button shown `leftHalf` whether it lies in the left
// half of the screen. False for anything else.
bool LightDatagram(const std::vector<uint8_t>& b, int* clickId, bool* show, bool* leftHalf);

// Follows Flankguard's button datagrams and names each change of a light:
// a button shown in the left half is the left light, in the right half the
// right one; a delete names the light of its id.
class LightWatch {
public:
    // False when `b` is no button datagram; else `side` and `on`.
    bool Take(const std::vector<uint8_t>& b, std::string* side, bool* on);

private:
    std::string sides_[256];
};

// "spotter/outside2.wav" -> "outside", "spotter/clearin.wav" -> "clearin";
// "" for "-" or anything that is not a .wav path.
std::string RecordingWord(const std::string& path);

struct TraceLine {
    enum Kind { kRun, kCue, kOther } kind = kOther;
    std::string text;
    std::string cueKind;  // kCue
    std::string cuePath;  // kCue
};

// Splits the trace into lines as bytes come in; a line is classified once
// it is complete.
class TraceReader {
public:
    void Feed(const std::string& bytes);
    // The complete lines since the last call.
    std::vector<TraceLine> Take();

private:
    std::string pending_;
    std::vector<TraceLine> lines_;
};

TraceLine ClassifyTraceLine(const std::string& line);

// Compares the cues with the scenario's expectations, in order; `*` items
// take any number of their kind. Returns true when they match; `report`
// gets a few lines that say what was expected, what came, and where the
// two part.
bool MatchExpectations(const Scenario& scenario, const std::vector<Cue>& cues, std::vector<std::string>* report);

// Compares the lights with the scenario's expect light lines, in order.
// In the original protocol (`insim` 0) no light may show, whatever the
// scenario says; in today's protocol a scenario without expect light lines
// takes any lights.
bool MatchLights(const Scenario& scenario, int insim, const std::vector<Light>& lights,
                 std::vector<std::string>* report);

// "CarLeft outside at 2.4" and the like, for messages.
std::string DescribeExpectation(const Expectation& e);
std::string DescribeCue(const Cue& c);

}  // namespace sim
