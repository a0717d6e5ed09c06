// The trace: "run cars=N own=K exit WHY", or "run cars=N own=K left=L
// right=R" and "  car I: VERDICT" for each car judged, then "cue KIND
// RECORDING" for each call-out as it starts. Each block is written in one
// fputs, so it never interleaves with other output.
#include "spotter/run_trace.h"

#include <cstdio>
#include <cstdlib>

#include "sound/sound_bank.h"
#include "spotter/player_table.h"
#include "spotter/side_detection.h"

namespace {

bool TraceOn() {
    const char* env = getenv("FLANKGUARD_TRACE");
    return env && *env;
}

void TraceWrite(const char* text) {
    fputs(text, stderr);
    fflush(stderr);
}

void TraceExit(const RunReport& r) {
    char line[64];
    snprintf(line, sizeof line, "run cars=%d own=%d exit %s\n", static_cast<int>(r.carCount),
             static_cast<int>(r.ownIndex), RunExitName(r.exit));
    TraceWrite(line);
}

void TraceJudged(const RunReport& r) {
    char text[64 + 24 * kTableSlots];
    int len = snprintf(text, sizeof text, "run cars=%d own=%d left=%d right=%d\n", static_cast<int>(r.carCount),
                       static_cast<int>(r.ownIndex), r.left, r.right);
    for (int i = 0; i < r.carCount && i < kTableSlots; ++i) {
        if (i == r.ownIndex) continue;
        len += snprintf(text + len, sizeof text - len, "  car %d: %s\n", i,
                        VerdictName(static_cast<Verdict>(r.verdicts[i])));
    }
    TraceWrite(text);
}

void TraceCue(const RunReport& r) {
    char name[16];
    const char* known = CueKindName(r.cue);
    if (known) snprintf(name, sizeof name, "%s", known);
    else snprintf(name, sizeof name, "%d", static_cast<int>(r.cue));
    char line[96];
    if (r.recording < 0 || r.recording >= kSoundCount) snprintf(line, sizeof line, "cue %s -\n", name);
    else snprintf(line, sizeof line, "cue %s %s%s\n", name, kSoundPaths[r.recording], r.present ? "" : " absent");
    TraceWrite(line);
}

}  // namespace

void TraceHearsRun(const RunReport& report) {
    switch (report.kind) {
        case kReportExit:
            if (TraceOn()) TraceExit(report);
            break;
        case kReportJudged:
            if (TraceOn()) TraceJudged(report);
            break;
        case kReportPlaying:
            if (TraceOn()) TraceCue(report);
            break;
        default: break;
    }
}
