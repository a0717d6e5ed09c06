// RunSpotter: prediction, the own-car checks with the early exit, the
// classification of the other cars and the call-outs, in that order. Each
// step is told through ReportRun to whoever listens.
#include "spotter/spotter.h"

#include "config/settings.h"
#include "spotter/callouts.h"
#include "spotter/player_table.h"
#include "spotter/prediction.h"
#include "spotter/race.h"
#include "spotter/run_report.h"
#include "spotter/side_detection.h"

uint8_t carLeft = 0;
uint8_t carRight = 0;
uint8_t wasLeft = 0;
uint8_t wasRight = 0;

namespace {

RunReport Report(RunReportKind kind, int count, int ownIndex) {
    RunReport r = MakeRunReport(kind);
    r.carCount = count;
    r.ownIndex = ownIndex;
    return r;
}

void EndEarly(int count, int ownIndex, RunExit why) {
    carLeft = carRight = wasLeft = wasRight = 0;
    RunReport exit = Report(kReportExit, count, ownIndex);
    exit.exit = why;
    ReportRun(exit);
    ReportRun(Report(kReportRunEnd, count, ownIndex));
}

}  // namespace

void ResetSpotter() {
    carLeft = carRight = wasLeft = wasRight = 0;
}

void RunSpotter(int32_t carCount) {
    // A larger set than the run may read is judged over the slots it may.
    const int limit = RunSlotLimit();
    const int count = carCount > limit ? limit : carCount;
    const int reported = count < 0 ? 0 : count;
    const int ownIndex = RunOwnIndex();
    ReportRun(Report(kReportRunStart, reported, ownIndex));
    if (Settings.prediction != 0) PredictPositions(count);

    if (ownIndex >= limit) {
        EndEarly(count, ownIndex, kExitOwn);
        return;
    }
    const PlayerSlot& ownSlot = PlayerTable[ownIndex];
    const OwnFrame own = MakeOwnFrame(ownSlot);
    // A slow own car ends the run only when nothing was alongside last time,
    // so that a car leaving can still be called clear.
    if (static_cast<double>(Settings.minSpeed) > static_cast<double>(own.speedKmh) && !carLeft && !carRight) {
        EndEarly(count, ownIndex, kExitSlow);
        return;
    }
    if (ownSlot.car.angVel > 2500 || ownSlot.car.angVel < -2500) {
        EndEarly(count, ownIndex, kExitSpin);
        return;
    }

    carLeft = 0;
    carRight = 0;
    RunReport judged = Report(kReportJudged, reported, ownIndex);
    for (int i = 0; i < count; ++i) {
        if (i == ownIndex) continue;
        const Verdict verdict = ClassifyCar(own, PlayerTable[i]);
        judged.verdicts[i] = static_cast<uint8_t>(verdict);
        if (verdict == kAlongsideRight) carRight = 1;
        if (verdict == kAlongsideLeft) carLeft = 1;
    }
    judged.left = carLeft;
    judged.right = carRight;
    ReportRun(judged);

    SequenceCallouts();
    ReportRun(Report(kReportRunEnd, reported, ownIndex));
}
