// The wire protocol in use, chosen once from insimVersion, and the poll
// that pulls every waiting datagram into it. The connection loop talks to
// the simulator only through these.
#pragma once

#include <cstdint>

struct WireProtocol {
    const char* name;
    void (*sendInit)();          // the attempt's first packet
    void (*requestState)();      // right after it
    void (*sendClose)();         // ends an attempt that leaves its poll loop
    void (*handleDatagram)();    // receives one waiting datagram and acts
    void (*cycle)();             // once a cycle that goes on (keep-alive)
    void (*connectTimedOut)();   // an attempt got no state in time
};

// The protocol for insimVersion: 9 and 10 today's InSim, anything else the
// original. Also sets the race model's keying. Called once at start-up,
// after the settings are read; the original protocol until then.
void SelectProtocol(int32_t insimVersion);
const WireProtocol& Wire();

// Hands every waiting datagram to the protocol in use, one at a time, and
// returns as soon as none is waiting. Never waits.
void PollLink();
