// The platform backend under which flankguard-sim --plot runs Flankguard's
// own code in the simulator's process: a clock that follows the session's
// times, the session's datagrams handed to the receive as their time comes,
// the simulator's answers to what the program sends, and a player that
// records each call-out and advances the clock by the recording's playing
// time. No socket, no sound device, no window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plotbackend {

// One datagram of the simulator's: when it reaches the program (the
// program's clock, ms) and its time on the picture's axis.
struct Arrival {
    TickMs at = 0;
    double axis = 0;
    std::vector<uint8_t> bytes;
};

struct Play {
    TickMs start = 0;
    const uint8_t* image = nullptr;
    size_t size = 0;
    uint32_t ms = 0;  // the recording's playing time
};

// Thrown from PlatSleep, and a PlatUdpWait that runs its time out, when the
// session has ended but the program still waits for a connection (which it
// would do for ever).
struct SessionOver {};

// A fresh backend: clock at 0, nothing queued, nothing played; the
// program's current directory is `directory`, and datagrams come from the
// IPv4 address `sender` (host order).
void Reset(const std::string& directory, uint32_t sender);
void SetSender(uint32_t sender);

// The session's datagrams in time order; false at the end.
void SetSupplier(std::function<bool(Arrival*)> next);
// The simulator's answers, at once, to a datagram the program sends.
void SetAnswerer(std::function<std::vector<std::vector<uint8_t>>(const uint8_t*, size_t)> answer);
// Called with every datagram the program receives, before it acts on it.
void SetReceiveHook(std::function<void(const Arrival&)> hook);

TickMs Tick();
// The datagram the program received last (empty before the first).
const Arrival& Current();
// True once every datagram of the session has been received.
bool Finished();
const std::vector<Play>& Plays();

// The playing time of a RIFF/WAVE image in ms (its data chunk's frames at
// its sample rate, rounded up); 0 when it is no such image.
uint32_t WavePlayingMs(const uint8_t* image, size_t size);

}  // namespace plotbackend
