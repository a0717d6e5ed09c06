// The listeners of the spotter's runs: a fixed table of plain function
// pointers, called in the order they were attached, and the speaker last.
#include "spotter/run_report.h"

#include <cstring>

namespace {

RunListener listeners[kRunListenerSlots];
RunListener speaker = nullptr;

}  // namespace

bool AttachRunListener(RunListener listener) {
    if (!listener) return false;
    for (RunListener l : listeners)
        if (l == listener) return true;
    for (RunListener& l : listeners) {
        if (l) continue;
        l = listener;
        return true;
    }
    return false;
}

void DetachRunListener(RunListener listener) {
    int kept = 0;
    for (int i = 0; i < kRunListenerSlots; ++i)
        if (listeners[i] != listener) listeners[kept++] = listeners[i];
    while (kept < kRunListenerSlots) listeners[kept++] = nullptr;
}

void ReportRun(const RunReport& report) {
    // A listener may report in turn (the sound tells of the recording it
    // plays); the table does not change meanwhile.
    for (RunListener l : listeners) {
        if (!l) break;
        l(report);
    }
    if (speaker) speaker(report);
}

void SetRunSpeaker(RunListener listener) {
    speaker = listener;
}

void ResetRunListeners() {
    for (RunListener& l : listeners) l = nullptr;
    speaker = nullptr;
}

RunReport MakeRunReport(RunReportKind kind) {
    RunReport r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    r.recording = -1;
    return r;
}

const char* RunExitName(RunExit exit) {
    switch (exit) {
        case kExitOwn: return "own";
        case kExitSlow: return "slow";
        case kExitSpin: return "spin";
        default: return "";
    }
}
