// The plot's platform backend: platform.h over the session's datagrams and
// a virtual clock. The connection loop's waits advance the clock, to a
// datagram's time when it comes first; a datagram is waiting once the
// clock has reached its time, and a call-out takes its recording's playing
// time, as on a real machine.
#include "sim/plot_platform.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <deque>

namespace {

using plotbackend::Arrival;

// After the last datagram the program gets this long to leave its
// connection loop before the session is ended from here.
const TickMs kGraceMs = 10000;
const PlatSocket kPlotSocket = 9;

struct State {
    TickMs tick = 0;
    std::string directory;
    uint32_t sender = 0x7F000001u;
    std::function<bool(Arrival*)> supplier;
    std::function<std::vector<std::vector<uint8_t>>(const uint8_t*, size_t)> answerer;
    std::function<void(const Arrival&)> receiveHook;
    std::deque<Arrival> queue;  // in the order of their times
    Arrival ahead;              // the supplier's next one
    bool haveAhead = false;
    bool supplierDone = false;
    TickMs lastAt = 0;
    Arrival current;
    std::vector<plotbackend::Play> plays;
    bool open = false;
};

State& S() {
    static State state;
    return state;
}

void Insert(Arrival a) {
    std::deque<Arrival>& q = S().queue;
    auto at = q.end();
    while (at != q.begin() && (at - 1)->at > a.at) --at;
    q.insert(at, std::move(a));
}

// Moves the supplier's datagrams whose time has come into the queue.
void Fill() {
    State& s = S();
    for (;;) {
        if (!s.haveAhead && !s.supplierDone) {
            if (s.supplier && s.supplier(&s.ahead)) {
                s.haveAhead = true;
                if (s.ahead.at > s.lastAt) s.lastAt = s.ahead.at;
            } else {
                s.supplierDone = true;
            }
        }
        if (!s.haveAhead || s.ahead.at > s.tick) return;
        Insert(std::move(s.ahead));
        s.haveAhead = false;
    }
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

namespace plotbackend {

void Reset(const std::string& directory, uint32_t sender) {
    S() = State();
    S().directory = directory;
    S().sender = sender;
}

void SetSender(uint32_t sender) { S().sender = sender; }
void SetSupplier(std::function<bool(Arrival*)> next) { S().supplier = std::move(next); }
void SetAnswerer(std::function<std::vector<std::vector<uint8_t>>(const uint8_t*, size_t)> answer) {
    S().answerer = std::move(answer);
}
void SetReceiveHook(std::function<void(const Arrival&)> hook) { S().receiveHook = std::move(hook); }
TickMs Tick() { return S().tick; }
const Arrival& Current() { return S().current; }
const std::vector<Play>& Plays() { return S().plays; }

bool Finished() {
    Fill();
    return S().supplierDone && !S().haveAhead && S().queue.empty();
}

uint32_t WavePlayingMs(const uint8_t* image, size_t size) {
    if (!image || size < 12 || memcmp(image, "RIFF", 4) != 0 || memcmp(image + 8, "WAVE", 4) != 0) return 0;
    uint32_t rate = 0, blockAlign = 0;
    size_t at = 12;
    while (size - at >= 8) {
        const uint32_t chunk = Le32(image + at + 4);
        const size_t body = at + 8;
        if (chunk > size - body) return 0;
        if (memcmp(image + at, "fmt ", 4) == 0 && chunk >= 16) {
            rate = Le32(image + body + 4);
            blockAlign = static_cast<uint32_t>(image[body + 12]) | static_cast<uint32_t>(image[body + 13]) << 8;
        } else if (memcmp(image + at, "data", 4) == 0) {
            if (rate == 0 || blockAlign == 0) return 0;
            const uint64_t frames = chunk / blockAlign;
            return static_cast<uint32_t>((frames * 1000 + rate - 1) / rate);
        }
        at = body + chunk + (chunk & 1);
        if (at > size) return 0;
    }
    return 0;
}

}  // namespace plotbackend

TickMs PlatTickCount() { return S().tick; }

void PlatSleep(uint32_t ms) {
    S().tick += ms;
    if (plotbackend::Finished() && S().tick - S().lastAt > kGraceMs) throw plotbackend::SessionOver();
}

// The clock goes to the next datagram's time when it comes within `ms`, as
// the real wait wakes for it; otherwise on by the whole `ms`.
bool PlatUdpWait(PlatSocket s, uint32_t ms) {
    if (PlatUdpWaiting(s)) return true;
    if (s == kPlotSocket) {
        State& st = S();
        bool known = false;
        TickMs next = 0;
        if (!st.queue.empty()) {
            next = st.queue.front().at;
            known = true;
        }
        if (st.haveAhead && (!known || st.ahead.at < next)) {
            next = st.ahead.at;
            known = true;
        }
        if (known && next - st.tick <= ms) {
            st.tick = next;
            return true;
        }
    }
    PlatSleep(ms);
    return false;
}

void PlatSetConsoleTitle(const char*) {}

size_t PlatCurrentDirectory(char* buf, size_t cap) {
    std::string dir = S().directory;
    if (dir.empty()) {
        char here[4096];
        if (!getcwd(here, sizeof here)) return 0;
        dir = here;
    }
    if (cap <= dir.size()) return dir.size() + 1;
    memcpy(buf, dir.c_str(), dir.size() + 1);
    return dir.size();
}

const char* PlatName() { return "Linux"; }
bool PlatDirectoryExists(const char*) { return true; }
uint32_t PlatConsoleProcessCount() { return 0; }
void PlatWaitForKey() {}
PlatLaunchFault PlatLaunchFaultOf(uint32_t) { return kLaunchFaultOther; }

bool PlatNetStart() { return true; }
void PlatNetStop() {}

PlatSocket PlatUdpOpen(uint16_t, bool) {
    S().open = true;
    return kPlotSocket;
}

bool PlatUdpSend(PlatSocket s, const char*, uint16_t, const uint8_t* data, size_t len) {
    if (s != kPlotSocket || !S().open) return false;
    if (!S().answerer) return true;
    // Datagrams that arrived before this send come before the answers.
    Fill();
    for (std::vector<uint8_t>& bytes : S().answerer(data, len)) {
        Arrival a;
        a.at = S().tick;
        a.axis = S().current.axis + static_cast<double>(S().tick - S().current.at) / 1000.0;
        a.bytes = std::move(bytes);
        Insert(std::move(a));
    }
    return true;
}

bool PlatUdpWaiting(PlatSocket s) {
    if (s != kPlotSocket) return false;
    Fill();
    return !S().queue.empty() && S().queue.front().at <= S().tick;
}

int32_t PlatUdpReceive(PlatSocket s, uint8_t* buf, size_t cap, uint32_t* from) {
    if (!PlatUdpWaiting(s)) return -1;
    S().current = std::move(S().queue.front());
    S().queue.pop_front();
    if (S().receiveHook) S().receiveHook(S().current);
    if (from) *from = S().sender;
    const std::vector<uint8_t>& bytes = S().current.bytes;
    const size_t n = bytes.size() < cap ? bytes.size() : cap;
    if (n) memcpy(buf, bytes.data(), n);
    return static_cast<int32_t>(n);
}

bool PlatIPv4(const char* text, uint32_t* address) {
    in_addr parsed;
    if (!text || inet_aton(text, &parsed) == 0) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

bool PlatPlayWave(const uint8_t* image, size_t len, PlatSoundFault*) {
    plotbackend::Play p;
    p.start = S().tick;
    p.image = image;
    p.size = len;
    p.ms = plotbackend::WavePlayingMs(image, len);
    S().plays.push_back(p);
    S().tick += p.ms;
    return true;
}

uint32_t PlatLaunch(const char*) { return 1; }

// The "game" runs while the session has datagrams to come; once it has
// none the connection loop ends, as when the racer closes the game.
bool PlatWindowExists(const char*) { return !plotbackend::Finished(); }
