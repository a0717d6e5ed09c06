// What a spotter run produces, told to whoever listens: the sound that
// speaks the calls, the lights on the game's screen, the trace, a tool that
// draws the session. The run reports each step as one fixed-size record
// through ReportRun; it never knows who listens. Listeners are called one
// after another, in the order they were attached, on the run's own thread
// and before the run goes on. The one listener that speaks (the speaker)
// is called after all the others: each of them hears a call before it
// plays, and the speaker holds the run until the call has ended, as a
// direct call would.
#pragma once

#include <cstdint>

#include "spotter/player_table.h"

enum RunReportKind : int32_t {
    // A run begins over `carCount` slots, own car in `ownIndex`; the table
    // holds the positions as received (not yet predicted).
    kReportRunStart = 0,
    // The run ended before it judged the cars, for `exit`; the four side
    // flags are cleared. A kReportRunEnd follows.
    kReportExit = 1,
    // Every other car judged: `verdicts` for slots 0..carCount-1 (the own
    // slot's entry means nothing), and this run's flags `left` and `right`.
    // Comes before any call of the run.
    kReportJudged = 2,
    // The run asks for a call: `cue` (a CueKind) concerning `side` (a
    // CueSide), with the run's `left` and `right`. The speaker plays it
    // before ReportRun returns.
    kReportCall = 3,
    // A call starts playing: `cue`, and the recording chosen for it
    // (`recording`, its index in the sound bank, or -1 for none; `present`
    // 0 when that recording failed to load and plays nothing).
    kReportPlaying = 4,
    // That call has ended.
    kReportPlayed = 5,
    // The run is over; its calls have all ended.
    kReportRunEnd = 6,
};

// Why a run ended early, in the words of the trace.
enum RunExit : int32_t {
    kExitNone = 0,
    kExitOwn = 1,   // the own car is not in the set
    kExitSlow = 2,  // the own car is below minSpeed with nothing alongside
    kExitSpin = 3,  // the own car turns faster than the spin limit
};

struct RunReport {
    RunReportKind kind;
    int32_t carCount;  // slots the run reads, 0..RunSlotLimit()
    int32_t ownIndex;  // the own car's slot; carCount or more: none in the set
    RunExit exit;
    uint8_t left;      // carLeft after kReportJudged
    uint8_t right;     // carRight after kReportJudged
    int32_t cue;
    int32_t side;
    int32_t recording;
    uint8_t present;
    uint8_t verdicts[kTableSlots];  // Verdict values
};

typedef void (*RunListener)(const RunReport& report);

// The most listeners at once.
const int kRunListenerSlots = 8;

// Adds `listener` after those attached; one already attached stays where
// it is. False when every slot is taken.
bool AttachRunListener(RunListener listener);
// Removes `listener`; nothing when it is not attached.
void DetachRunListener(RunListener listener);
// The listener that plays the calls, called after every other; null for
// none. Replaces the one before.
void SetRunSpeaker(RunListener speaker);
// Hands `report` to every listener attached, in order, then to the speaker.
void ReportRun(const RunReport& report);
// No listener attached and no speaker, as at program start.
void ResetRunListeners();

// A record of `kind` with every other field zero.
RunReport MakeRunReport(RunReportKind kind);

// "own", "slow", "spin"; "" for kExitNone.
const char* RunExitName(RunExit exit);
