// The fake platform backend: implements platform.h over in-memory state
// that tests set and inspect through fake_platform.h.
#include "fake/fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

namespace {

// The sender given to datagrams and receive errors queued without an address of their own.
const uint32_t kLoopback = 0x7F000001u;

// One queued event: `error` stands for a failed receive that PlatUdpReceive reports as -1, and
// `at` is read on the wrapping clock.
struct Inbound {
    bool error;
    std::vector<uint8_t> bytes;
    uint32_t from = kLoopback;
    TickMs at = 0;  // when it arrives
};

// Strict dotted decimal: four numbers of 0 to 255.
bool ParseDotted(const char* text, uint32_t* out) {
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9') return false;
        uint32_t n = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + static_cast<uint32_t>(*p - '0');
            // The digit count refuses "0000" and the value check refuses "256", so each part has
            // one to three digits and is at most 255.
            if (++digits > 3 || n > 255) return false;
        }
        value = value << 8 | n;
        // A dot is consumed only between parts; after the fourth part the text must end.
        if (part < 3 && *p++ != '.') return false;
    }
    if (*p != 0) return false;
    *out = value;
    return true;
}

// All the fake keeps, in one static instance: queues, hooks and the sink pointer survive between
// tests until Reset replaces them.
struct State {
    TickMs tick = 0;
    std::function<void(uint32_t)> sleepHook;
    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> waits;
    std::string cwd = "/fake";
    std::vector<std::string>* titles = nullptr;
    bool failNetStart = false;
    bool failUdpOpen = false;
    bool netStopped = false;
    uint16_t boundPort = 0;
    bool boundLoopbackOnly = false;
    bool open = false;
    std::deque<Inbound> inbound;
    std::vector<fake::Datagram> sent;
    std::function<void()> receiveHook;
    uint32_t playMs = 0;
    std::vector<fake::Played> plays;
    uint32_t launchError = 0;
    std::vector<std::string> launches;
    bool window = false;
    std::function<bool()> windowHook;
    int windowQueries = 0;
    std::set<std::string> directories;
    bool soundFails = false;
    std::string soundDevice;
    std::string soundReason;
    uint32_t consoleProcesses = 0;
    int keyWaits = 0;
};

State& S() {
    static State state;
    return state;
}

// The only handle PlatUdpOpen hands out; send, wait and receive refuse every other value.
const PlatSocket kFakeSocket = 7;

// Has `at` come, on the wrapping clock?
bool Arrived(TickMs at) {
    // The signed difference keeps the order across the wrap: tick 5 against at 0xFFFFFFFE gives 7,
    // so it has arrived.
    return static_cast<int32_t>(S().tick - at) >= 0;
}

// Behind every datagram that arrives no later than it.
void Enqueue(Inbound in) {
    std::deque<Inbound>& q = S().inbound;
    auto it = q.end();
    while (it != q.begin() && static_cast<int32_t>((it - 1)->at - in.at) > 0) --it;
    q.insert(it, std::move(in));
}

// Sleeping and waiting both pass through here, so every step of the clock is logged and reaches
// the sleep hook, which may queue datagrams.
void Advance(uint32_t ms) {
    S().tick += ms;
    S().sleeps.push_back(ms);
    if (S().sleepHook) S().sleepHook(ms);
}

}  // namespace

namespace fake {

void Reset() { S() = State(); }
void SetTick(TickMs now) { S().tick = now; }
TickMs Tick() { return S().tick; }
void OnSleep(std::function<void(uint32_t)> hook) { S().sleepHook = std::move(hook); }
std::vector<uint32_t>& Sleeps() { return S().sleeps; }
void SetCurrentDirectory(const std::string& dir) { S().cwd = dir; }
void SetTerminalTitles(std::vector<std::string>* sink) { S().titles = sink; }
void FailNetStart(bool fail) { S().failNetStart = fail; }
void FailUdpOpen(bool fail) { S().failUdpOpen = fail; }
uint16_t BoundPort() { return S().boundPort; }
bool NetStopped() { return S().netStopped; }
std::vector<uint32_t>& Waits() { return S().waits; }
void QueueDatagram(const std::vector<uint8_t>& bytes) { Enqueue({false, bytes, kLoopback, S().tick}); }
void QueueDatagramAt(TickMs at, const std::vector<uint8_t>& bytes, const std::string& sender) {
    uint32_t from = 0;
    // A malformed sender ends the test run at once rather than queueing a datagram from a wrong
    // address.
    if (!ParseDotted(sender.c_str(), &from)) abort();  // a test's own mistake
    Enqueue({false, bytes, from, at});
}
void QueueDatagramFrom(const std::string& sender, const std::vector<uint8_t>& bytes) {
    QueueDatagramAt(S().tick, bytes, sender);
}
bool BoundLoopbackOnly() { return S().boundLoopbackOnly; }
void QueueReceiveError() { Enqueue({true, {}, kLoopback, S().tick}); }
size_t QueuedCount() { return S().inbound.size(); }
std::vector<Datagram>& Sent() { return S().sent; }
void OnReceive(std::function<void()> hook) { S().receiveHook = std::move(hook); }
void SetPlayMs(uint32_t ms) { S().playMs = ms; }
std::vector<Played>& Plays() { return S().plays; }
void SetLaunchError(uint32_t err) { S().launchError = err; }
std::vector<std::string>& Launches() { return S().launches; }
void SetWindowExists(bool exists) { S().window = exists; }
void OnWindowQuery(std::function<bool()> hook) { S().windowHook = std::move(hook); }
int WindowQueries() { return S().windowQueries; }
void AddDirectory(const std::string& path) { S().directories.insert(path); }
void FailSound(const std::string& device, const std::string& reason) {
    S().soundFails = true;
    S().soundDevice = device;
    S().soundReason = reason;
}
void SetConsoleProcessCount(uint32_t count) { S().consoleProcesses = count; }
int KeyWaits() { return S().keyWaits; }

}  // namespace fake

TickMs PlatTickCount() { return S().tick; }

void PlatSleep(uint32_t ms) { Advance(ms); }

void PlatSetConsoleTitle(const char* title) {
    if (S().titles) S().titles->push_back(title);
}

// Copies the text and its terminator and returns the length without it; a buffer too small gets
// nothing and the size needed: "/fake" with cap 5 returns 6, with cap 6 returns 5.
size_t PlatCurrentDirectory(char* buf, size_t cap) {
    const std::string& cwd = S().cwd;
    if (cwd.empty()) return 0;
    if (cap <= cwd.size()) return cwd.size() + 1;
    memcpy(buf, cwd.c_str(), cwd.size() + 1);
    return cwd.size();
}

const char* PlatName() { return "Fake"; }

bool PlatDirectoryExists(const char* path) { return S().directories.count(path) != 0; }

uint32_t PlatConsoleProcessCount() { return S().consoleProcesses; }

void PlatWaitForKey() { ++S().keyWaits; }

bool PlatNetStart() { return !S().failNetStart; }
void PlatNetStop() { S().netStopped = true; }

PlatSocket PlatUdpOpen(uint16_t port, bool loopbackOnly) {
    // A failed open leaves the earlier port and flags as they were.
    if (S().failUdpOpen) return kPlatNoSocket;
    S().boundPort = port;
    S().boundLoopbackOnly = loopbackOnly;
    S().open = true;
    return kFakeSocket;
}

bool PlatUdpSend(PlatSocket s, const char* address, uint16_t port, const uint8_t* data, size_t len) {
    if (s != kFakeSocket || !S().open) return false;
    // Each send is kept with its address, port, a copy of the bytes and the tick it left at.
    S().sent.push_back({address, port, std::vector<uint8_t>(data, data + len), S().tick});
    return true;
}

bool PlatUdpWaiting(PlatSocket s) {
    return s == kFakeSocket && !S().inbound.empty() && Arrived(S().inbound.front().at);
}

// Returns at once when a datagram waits; else the clock goes to the next
// arrival within `ms`, or on by the whole `ms`, which is a time-out even
// when the sleep hook queued a datagram. A dead socket sleeps.
bool PlatUdpWait(PlatSocket s, uint32_t ms) {
    S().waits.push_back(ms);
    if (s != kFakeSocket || !S().open) {
        Advance(ms);
        return false;
    }
    if (PlatUdpWaiting(s)) return true;
    if (!S().inbound.empty()) {
        // The front has not arrived yet, so this unsigned gap is positive: tick 100, front at 150,
        // a wait of 100 jumps 50 and succeeds, a wait of 30 moves 30 and fails.
        const uint32_t until = S().inbound.front().at - S().tick;
        if (until <= ms) {
            Advance(until);
            return true;
        }
    }
    Advance(ms);
    return false;
}

int32_t PlatUdpReceive(PlatSocket s, uint8_t* buf, size_t cap, uint32_t* from) {
    // The hook runs before the check, so a datagram it queues for now is returned by this same
    // call.
    if (S().receiveHook) S().receiveHook();
    if (!PlatUdpWaiting(s)) return -1;
    Inbound next = std::move(S().inbound.front());
    S().inbound.pop_front();
    // A queued error is used up and looks like an empty queue to the caller; `from` is left
    // untouched.
    if (next.error) return -1;
    if (from) *from = next.from;
    // A datagram longer than `cap` is cut to it and the rest is lost; the return value is the
    // count copied.
    const size_t n = next.bytes.size() < cap ? next.bytes.size() : cap;
    if (n) memcpy(buf, next.bytes.data(), n);
    return static_cast<int32_t>(n);
}

bool PlatIPv4(const char* text, uint32_t* address) {
    return text && ParseDotted(text, address);
}

bool PlatPlayWave(const uint8_t* image, size_t len, PlatSoundFault* fault) {
    // The play is logged even when it fails; only a played wave moves the clock, by `playMs`.
    S().plays.push_back({std::vector<uint8_t>(image, image + len), S().tick});
    if (S().soundFails) {
        if (fault) {
            // The device and reason are truncated to the fault's fields by snprintf.
            snprintf(fault->device, sizeof fault->device, "%s", S().soundDevice.c_str());
            snprintf(fault->reason, sizeof fault->reason, "%s", S().soundReason.c_str());
        }
        return false;
    }
    S().tick += S().playMs;
    return true;
}

uint32_t PlatLaunch(const char* cmdline) {
    // The command line is logged whether or not the set error makes the launch fail.
    S().launches.push_back(cmdline);
    return S().launchError;
}

bool PlatWindowExists(const char* title) {
    // Every query is counted, even for another title; only the game's title can be found, and a
    // hook, when set, decides over the flag.
    ++S().windowQueries;
    if (strcmp(title, "Live for Speed") != 0) return false;
    return S().windowHook ? S().windowHook() : S().window;
}

// The codes of the Windows backend: 2 file not found, 5 access denied.
PlatLaunchFault PlatLaunchFaultOf(uint32_t err) {
    if (err == 2) return kLaunchFaultNotFound;
    if (err == 5) return kLaunchFaultDenied;
    return kLaunchFaultOther;
}
