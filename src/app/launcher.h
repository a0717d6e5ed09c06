// Starting the simulator at start-up and watching its window.
#pragma once

// Set once a launch was tried; the connection loop then ends the program
// when the simulator's window is gone.
extern bool launchedByUs;

// Clears launchedByUs and, when autorunLFS is on and no simulator runs,
// starts it and waits for it to come up.
void LaunchSimulator();

// True while a top-level window titled "Live for Speed" exists.
bool SimulatorWindowExists();

// When the window watch ends the program: one line saying why, on a line
// of its own.
void ReportSimulatorGone();

// True when the program ends after a fault (the game it was to start never
// showed its window) in a console window of its own, which would close
// with the program before the racer could read why: the end then waits for
// a key.
bool EndWaitsForKey();

// launchedByUs cleared, as at program start.
void ResetLauncher();
