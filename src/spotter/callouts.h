// Call-out sequencing: the cues for the changes between the previous run's
// side flags and this run's, the still-there repeat, and the hand-over of
// this run's flags to the next.
#pragma once

// The call-outs of a run that passed the early exit, each played to its end
// before the next check: a car now on one side only ("car left/right"), a
// car joining the other side ("three wide"), a side that emptied while the
// other stays ("clear left/right") or with nothing left ("clear"), and,
// while a car stays alongside, "still there" once stillThereInterval has
// passed since the latest cue began. Reads carLeft, carRight, wasLeft and
// wasRight; then hands this run's flags on as wasLeft and wasRight.
void SequenceCallouts();
