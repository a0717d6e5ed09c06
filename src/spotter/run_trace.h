// The trace of the spotter runs: with FLANKGUARD_TRACE set (non-empty),
// one block on standard error per run and one line per call-out.
#pragma once

#include "spotter/run_report.h"

// The trace's listener of the spotter runs. Looks at FLANKGUARD_TRACE on
// every report, so the trace can be switched while the program runs.
void TraceHearsRun(const RunReport& report);
