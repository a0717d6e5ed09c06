// Program start-up, the connection loop with its attempts and time-outs,
// and shutdown.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum ConnectStateValue : int32_t {
    Idle = 0,
    Connecting = 1,
    Connected = 2,
    Reconnect = 3,
    Quit = 4,
};

extern ConnectStateValue ConnectState;
// Latest sign of life from the simulator; the silence rule counts from it.
extern TickMs lastPacketTime;
// True once the one-time MST announcement went out in this run.
extern bool announced;

const uint32_t kCycleMs = 25;
const uint32_t kConnectTimeoutMs = 3000;
const uint32_t kSilenceMs = 60000;

// Runs attempts until the window watch sets Quit; returns after the close
// packet of the last attempt.
void ConnectLoop();

// The whole program: start-up, ConnectLoop, shutdown. Returns 0.
int FlankguardMain();

// Back to the connection state of program start: Idle, nothing stamped,
// nothing announced.
void ResetConnection();

// The program's own listeners of the spotter runs: the trace, and the
// sound as the speaker that plays the calls. (Today's protocol attaches its lights itself.)
void AttachProgramListeners();

// Every module of the program back to its state at start-up, in one call:
// default settings, the original protocol, no race, no player table, no
// sounds, no endpoint, the program's own listeners of the runs. The platform backend is not touched.
void ResetProgram();
