// SequenceCallouts: each check looks at the flags as they stand and asks
// for its cue before the next check. The listener that speaks plays it
// before ReportRun returns, so the cues play in order, each to its end.
#include "spotter/callouts.h"

#include <cstdint>

#include "config/settings.h"
#include "platform/platform.h"
#include "sound/sound_bank.h"
#include "spotter/run_report.h"
#include "spotter/spotter.h"

namespace {

void Call(int32_t kind) {
    RunReport call = MakeRunReport(kReportCall);
    call.cue = kind;
    call.side = SideOfCue(kind, carLeft, carRight);
    call.left = carLeft;
    call.right = carRight;
    ReportRun(call);
}

}  // namespace

void SequenceCallouts() {
    if (!wasRight && carRight && !carLeft) Call(CarRight);
    if (!wasLeft && carLeft && !carRight) Call(CarLeft);
    if (!wasRight && carRight && carLeft) Call(Middle);
    if (!wasLeft && carLeft && carRight) Call(Middle);
    if (wasRight && !carRight && carLeft) Call(ClearRight);
    if (wasLeft && !carLeft && carRight) Call(ClearLeft);
    if (wasRight && !carRight && !carLeft) Call(Clear);
    if (wasLeft && !carLeft && !carRight) Call(Clear);

    // Measured from the start of the latest cue, after this run's cues have
    // played; the tick difference is taken modulo 2^32 as a signed value.
    if (carRight || carLeft) {
        const int32_t sinceCue = static_cast<int32_t>(PlatTickCount() - lastCueTime);
        if (sinceCue > Settings.stillThereInterval) Call(StillThere);
    }

    wasLeft = carLeft;
    wasRight = carRight;
}
