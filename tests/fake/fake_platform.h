// The fake platform backend for unit tests: a clock the test sets, sleeps
// and waits that advance it, a socket that is two queues of datagrams (the
// inbound one with arrival times), a player that records, and a launcher
// and window the test controls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct Datagram {
    std::string address;
    uint16_t port;
    std::vector<uint8_t> bytes;
    TickMs at;  // the fake clock when it was sent
};

struct Played {
    std::vector<uint8_t> image;
    TickMs start;
};

// Back to a fresh machine: tick 0, nothing queued, nothing recorded, the
// socket layer working, no window.
void Reset();

void SetTick(TickMs now);
TickMs Tick();
// Called after every PlatSleep or PlatUdpWait has advanced the clock, with
// the ms it advanced.
void OnSleep(std::function<void(uint32_t)> hook);
// The ms each PlatSleep and each PlatUdpWait advanced the clock, in order.
std::vector<uint32_t>& Sleeps();
// The time-out each PlatUdpWait was asked for, in order.
std::vector<uint32_t>& Waits();

void SetCurrentDirectory(const std::string& dir);
void SetTerminalTitles(std::vector<std::string>* sink);

// Socket layer: failing start or open, the bound port, and the queues.
void FailNetStart(bool fail);
void FailUdpOpen(bool fail);
uint16_t BoundPort();
bool NetStopped();
// A datagram from 127.0.0.1, or from the dotted IPv4 `sender`, waiting
// from now on.
void QueueDatagram(const std::vector<uint8_t>& bytes);
void QueueDatagramFrom(const std::string& sender, const std::vector<uint8_t>& bytes);
// A datagram from `sender` that arrives when the clock reaches `at`: until
// then nothing waits behind it, and a PlatUdpWait ends at `at`. Datagrams
// are received in the order of their arrival.
void QueueDatagramAt(TickMs at, const std::vector<uint8_t>& bytes, const std::string& sender = "127.0.0.1");
// Whether the socket was bound to the loopback address only.
bool BoundLoopbackOnly();
// A receive that fails and fills nothing.
void QueueReceiveError();
size_t QueuedCount();
std::vector<Datagram>& Sent();
// Called from PlatUdpReceive before it takes the next datagram.
void OnReceive(std::function<void()> hook);

// Player: every PlatPlayWave is recorded and advances the clock.
void SetPlayMs(uint32_t ms);
std::vector<Played>& Plays();

// Launcher and window.
void SetLaunchError(uint32_t err);
std::vector<std::string>& Launches();
void SetWindowExists(bool exists);
// Decides each PlatWindowExists answer when set.
void OnWindowQuery(std::function<bool()> hook);
int WindowQueries();

// Directories that exist (PlatDirectoryExists); none at first.
void AddDirectory(const std::string& path);
// Every later PlatPlayWave is recorded but fails with this device and reason.
void FailSound(const std::string& device, const std::string& reason);
// The console: how many processes share it (0 at first), and how often
// PlatWaitForKey was called.
void SetConsoleProcessCount(uint32_t count);
int KeyWaits();

}  // namespace fake
