// Fuzz target: today's InSim (version 9) datagrams through the fake socket,
// PollLink and HandlePacket9 down to the race model, the spotter and cue
// playback, from a state the input's header chooses.
//
// Input: an 8-byte header, then records of a 16-bit little-endian word each:
//   h[0] bits 0-1  ConnectState before: Idle, Connecting, Connected, Reconnect
//        bit 2     autoReconnectOnRestart
//        bit 3     prediction off (else 400 ms)
//        bit 4     announced already
//        bit 5     ovalOnly
//        bit 6     a race under way: the race model holds a STA with
//                  RaceInProg 1, ViewPLID h[2], NumP h[3]
//        bit 7     players joined before: see h[4], h[6], h[7]
//   h[1] bits 0-1  track of that STA: KY1, KY1R, BL1, KY2
//        bits 2-3  sounds: all sixteen, none, even slots, odd slots
//        bit 4     cue and run trace on (FLANKGUARD_TRACE)
//        bit 5     clock starts just before the 32-bit wrap
//        bits 6-7  time a cue plays: 0, 50, 400, 3000 ms
//   h[2] ViewPLID, h[3] NumP, h[5] seed of rand() and of the car models
//   h[4] bits 0-5  players joined (1 to 48; 0 or more than 48: all 48, the
//                  roster full)
//        bit 6     they have car records: one set, cars in lanes around the
//                  origin at 30 m/s
//        bit 7     that set is left open (its last record never came)
//   h[6] PLID of the first player; the others follow, 1 to 255 wrapping
//   h[7] bit 0     each datagram handled by its own HandlePacket9 call
//                  instead of PollLink draining the queue
//        bit 1     every third player known from records only (not named)
//        bit 2     the connection loop's cycle (keep-alive) after each clock
//                  step
//        bit 3     every fourth player in the pit settings screen
//        bit 4     a connect time-out after each clock step while Connecting
//        bits 5-6  age of the players before the input: 0, 300, 700, 61000 ms
// Records: 0xFFFF queues a receive that fails; a word with bit 15 set
// drains what is queued, then advances the clock by its low 15 bits in ms;
// any other word w queues a datagram of the next w bytes (fewer at the end
// of the input). Whatever is queued at the end is drained.
//
// Each datagram is checked on its own: the receive hook of the fake socket
// closes the previous datagram's account before the next is taken, so its
// sends, the connection state, the roster and the side flags are compared
// with what that one datagram may do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "app/connect_loop.h"
#include "config/settings.h"
#include "datagram_run.h"
#include "fake/fake_platform.h"
#include "link/bytes.h"
#include "link/endpoint.h"
#include "link/insim9.h"
#include "link/link.h"
#include "scratch.h"
#include "sound/sound_bank.h"
#include "spotter/player_table.h"
#include "spotter/prediction.h"
#include "spotter/race.h"
#include "spotter/spotter.h"

namespace {

const char* const kTracks[4] = {"KY1", "KY1R", "BL1", "KY2"};
// What HandlePacket9 takes of one datagram.
const size_t kReceiveCap = 1024;
const int32_t kMetre = 65536;
const uint16_t kSpeed30 = 9830;  // 30 m/s

// The TINY_NPL request and the keep-alive packets, as sent.
const uint8_t kAskPlayers[4] = {1, kTiny9, kRequestId, kTinyNpl};
const uint8_t kAskState[4] = {1, kTiny9, kRequestId, kTinySst};
const uint8_t kKeepAliveEcho[4] = {1, kTiny9, 0, kTinyNone};
const uint8_t kPing[4] = {1, kTiny9, kRequestId, kTinyPing};

// Official cars by code and their row in the car model table, from the
// game's car list; the rest (FBM, BF1, mods, anything else) is UNKNOWN.
struct OfficialCar {
    const char* code;
    const char* row;
};
const OfficialCar kOfficial[] = {
    {"XFG", "XF GTI"},    {"XRG", "XR GT"},      {"XRT", "XR GT TURBO"}, {"RB4", "RB4 GT"},
    {"FXO", "FXO TURBO"}, {"LX4", "LX4"},        {"LX6", "LX6"},         {"MRT", "MRT5"},
    {"UF1", "UF 1000"},   {"RAC", "RA"},         {"FZ5", "FX50"},        {"FOX", "FORMULA XR"},
    {"XFR", "XF GTR"},    {"UFR", "UF GTR"},     {"FO8", "FORMULA V8"},  {"FXR", "FXO GTR"},
    {"XRR", "XR GTR"},    {"FZR", "FZ50 GTR"},
};

// --- The account of one datagram -------------------------------------------

struct Inbound {
    bool error;
    std::vector<uint8_t> bytes;  // as HandlePacket9 receives them
};

// Everything a datagram may change, taken just before it is received.
struct Account {
    bool open = false;
    Inbound in;
    ConnectStateValue state;
    bool announced;
    size_t sent;
    size_t plays;
    uint8_t flags[4];
    TickMs lastPacket;
    TickMs begin;
    RaceCar roster[kRosterSlots];
    uint8_t snapshot[kStatePacketSize];
};

struct Run {
    std::deque<Inbound> queued;  // mirror of the fake socket's queue
    Account acc;
    bool asked = false;          // a TINY_NPL went out in this run
    TickMs askedAt = 0;
    bool stateAsked = false;     // a TINY_SST went out in this run
    TickMs stateAskedAt = 0;
    bool autoReconnect = false;
    bool stateSeen = false;      // a state packet reached the race model
};

Run run;

void Flags(uint8_t out[4]) {
    out[0] = carLeft;
    out[1] = carRight;
    out[2] = wasLeft;
    out[3] = wasRight;
}

bool SameCarInfo(const CarInfo& a, const CarInfo& b) {
    return memcmp(a.opaqueHead, b.opaqueHead, 4) == 0 && a.x == b.x && a.y == b.y &&
           memcmp(a.opaqueMid, b.opaqueMid, 4) == 0 && a.speed == b.speed && a.direction == b.direction &&
           a.heading == b.heading && a.angVel == b.angVel;
}

bool Same(const RaceCar& a, const RaceCar& b) {
    return a.plid == b.plid && a.ucid == b.ucid && a.named == b.named && a.onTrack == b.onTrack &&
           a.hasRecord == b.hasRecord && a.seen == b.seen && a.set == b.set && SameCarInfo(a.car, b.car) &&
           a.model == b.model;
}

bool Free(const RaceCar& c) {
    static const RaceCar kZero = {};
    return Same(c, kZero);
}

int SlotIn(const RaceCar* roster, uint8_t plid) {
    if (plid == 0) return -1;
    for (int i = 0; i < kRosterSlots; ++i)
        if (roster[i].plid == plid) return i;
    return -1;
}

int UsedIn(const RaceCar* roster) {
    int n = 0;
    for (int i = 0; i < kRosterSlots; ++i) n += roster[i].plid != 0;
    return n;
}

// Unsigned tick order, across the wrap: a <= b <= c.
bool Within(TickMs a, TickMs b, TickMs c) {
    return b - a <= c - a;
}

// The roster as any sequence of events must leave it.
void CheckRoster() {
    for (int i = 0; i < kRosterSlots; ++i) {
        const RaceCar& c = RaceSlot(i);
        if (c.plid == 0) {
            fuzz::Require(Free(c), "a slot with PLID 0 holds a player's data");
            continue;
        }
        fuzz::Require(RaceSlotOf(c.plid) == i, "two slots hold the same PLID");
        fuzz::Require(c.named <= 1 && c.onTrack <= 1 && c.hasRecord <= 1, "slot flags are 0 or 1");
        fuzz::Require(c.model >= 0 && c.model < kCarModelRows - 1, "car model row in the table");
    }
    bool unnamed = false;
    for (int i = 0; i < kRosterSlots; ++i) unnamed = unnamed || (RaceSlot(i).plid != 0 && !RaceSlot(i).named);
    fuzz::Require(RaceHasUnnamedPlayers() == unnamed, "RaceHasUnnamedPlayers agrees with the roster");
    fuzz::Require(RunOwnIndex() >= 0 && RunOwnIndex() <= kTableSlots, "own index in 0..48");
    fuzz::Require(RunSlotLimit() == kTableSlots, "players by id: runs read 48 slots");
}

void CheckGlobals() {
    fuzz::Require(ConnectState >= Idle && ConnectState <= Reconnect, "ConnectState in range");
    fuzz::Require(TrackMode >= 0 && TrackMode <= 2, "TrackMode in range");
    fuzz::Require(carLeft <= 1 && carRight <= 1 && wasLeft <= 1 && wasRight <= 1, "side flags are 0 or 1");
}

// A well-formed packet of those Flankguard sends: size byte × 4 is the
// length, and the type is ISI, TINY or MSL in its own length.
void CheckSent(const fake::Datagram& d) {
    fuzz::Require(d.address == Settings.address && d.port == Settings.destPort, "sent to address:destPort");
    const std::vector<uint8_t>& b = d.bytes;
    fuzz::Require(b.size() >= 4 && b.size() % 4 == 0 && b[0] * 4u == b.size(), "sent size byte x 4 is the length");
    switch (b[1]) {
        case kIsi9: fuzz::Require(b.size() == kIsi9Size && b[8] == kInsimVersion, "ISI of 44 bytes for InSim 9"); break;
        case kTiny9: fuzz::Require(b.size() == 4, "TINY of 4 bytes"); break;
        case kMsl9:
            fuzz::Require(b.size() == kMsl9Size && b[3] == 0 && b[kMsl9Size - 1] == 0, "MSL of 132 bytes, text ended");
            break;
        default: fuzz::Require(false, "sent only ISI, TINY or MSL");
    }
}

bool IsPacket(const std::vector<uint8_t>& sent, const uint8_t* bytes, size_t n) {
    return sent.size() == n && memcmp(sent.data(), bytes, n) == 0;
}

// Whether a complete set may run the spotter, by the state: a race under
// way, not paused, the game's sound on, and an oval when ovalOnly is set.
bool SpottingAllowed(const uint8_t* snapshot) {
    const uint16_t flags = GetU16(snapshot + 8);
    const bool oval = memcmp(snapshot + 20, "KY1\0", 4) == 0 || memcmp(snapshot + 20, "KY1R\0", 5) == 0;
    return snapshot[15] != 0 && !(Settings.ovalOnly && !oval) && !(flags & 0x0004) && !(flags & 0x1000);
}

int32_t TrackModeOf(const uint8_t* snapshot) {
    if (memcmp(snapshot + 20, "KY1\0", 4) == 0) return 0;
    if (memcmp(snapshot + 20, "KY1R\0", 5) == 0) return 1;
    return 2;
}

int RowOf(const char* name) {
    for (int row = 0; row < kCarModelRows - 1; ++row)
        if (strcmp(CarModelTable[row].name, name) == 0) return row;
    return -1;
}

bool Alnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The car of an NPL's CName: the model row it must get, and the label.
int32_t ExpectedModel(const uint8_t* cname, char* label, size_t cap) {
    if (!(Alnum(cname[0]) && Alnum(cname[1]) && Alnum(cname[2]))) {
        snprintf(label, cap, "%06X", static_cast<unsigned>(GetU32(cname)));
        return 0;
    }
    snprintf(label, cap, "%c%c%c", cname[0], cname[1], cname[2]);
    for (const OfficialCar& car : kOfficial) {
        if (memcmp(car.code, cname, 3) != 0) continue;
        const int row = RowOf(car.row);
        fuzz::Require(row > 0, "every official car has its row");
        snprintf(label, cap, "%s", car.row);
        return row;
    }
    return 0;
}

// CarModel9 for the CName of an NPL: the row and the label, whole and cut
// to a short buffer.
int32_t CheckCarModel(const uint8_t* cname) {
    char expected[16];
    const int32_t row = ExpectedModel(cname, expected, sizeof expected);
    char label[16];
    memset(label, 0x55, sizeof label);
    fuzz::Require(CarModel9(cname, label, sizeof label) == row, "CarModel9 gives the car's row");
    fuzz::Require(memchr(label, 0, sizeof label) != nullptr && strcmp(label, expected) == 0, "CarModel9 label");
    const size_t cap = 1 + cname[3] % 8;
    char small[16];
    memset(small, 0x55, sizeof small);
    fuzz::Require(CarModel9(cname, small, cap) == row, "CarModel9 row with a short label");
    fuzz::Require(memchr(small, 0, cap) != nullptr && strncmp(small, expected, cap - 1) == 0 &&
                      static_cast<uint8_t>(small[cap]) == 0x55,
                  "CarModel9 label cut within its buffer");
    return row;
}

void Open(Account& a) {
    a.open = true;
    a.state = ConnectState;
    a.announced = announced;
    a.sent = fake::Sent().size();
    a.plays = fake::Plays().size();
    Flags(a.flags);
    a.lastPacket = lastPacketTime;
    a.begin = fake::Tick();
    for (int i = 0; i < kRosterSlots; ++i) a.roster[i] = RaceSlot(i);
    memcpy(a.snapshot, StateSnapshot, kStatePacketSize);
}

void RosterUnchanged(const Account& a, const char* what) {
    for (int i = 0; i < kRosterSlots; ++i) fuzz::Require(Same(RaceSlot(i), a.roster[i]), what);
}

void CheckJoin(const Account& a, const uint8_t* p) {
    const uint8_t plid = p[3];
    if (p[73] == 0 || plid == 0) {
        RosterUnchanged(a, "a join request or PLID 0 leaves the roster alone");
        return;
    }
    const int32_t model = CheckCarModel(p + 40);
    const int before = SlotIn(a.roster, plid);
    const int after = RaceSlotOf(plid);
    if (before >= 0) {
        fuzz::Require(after == before, "a known player keeps its slot on a join");
        const RaceCar& was = a.roster[before];
        const RaceCar& c = RaceSlot(after);
        fuzz::Require(c.ucid == p[4] && c.model == model && c.named == 1 && c.onTrack == 1, "join names the car");
        // A car back from the pits waits for a new record; a car on the
        // track keeps its record. Either way the join is a sign of it.
        fuzz::Require(c.hasRecord == (was.onTrack ? was.hasRecord : 0) && c.set == was.set &&
                          SameCarInfo(c.car, was.car),
                      "join keeps a driving car's record, drops one from before the pits");
        fuzz::Require(c.seen == a.begin, "join is a sign of the player");
        for (int i = 0; i < kRosterSlots; ++i)
            if (i != before) fuzz::Require(Same(RaceSlot(i), a.roster[i]), "join of a known player touches no other");
        return;
    }
    const bool full = UsedIn(a.roster) == kRosterSlots;
    for (int i = 0; i < kRosterSlots; ++i) {
        if (i == after) continue;
        const bool idle = a.roster[i].plid != 0 && a.begin - a.roster[i].seen > kPlayerIdleMs;
        fuzz::Require(Same(RaceSlot(i), a.roster[i]) || (full && idle && Free(RaceSlot(i))),
                      "a new player frees only idle players, and only from a full roster");
    }
    if (full) {
        for (int i = 0; i < kRosterSlots; ++i) {
            const bool idle = a.begin - a.roster[i].seen > kPlayerIdleMs;
            fuzz::Require(i == after || !idle || Free(RaceSlot(i)),
                          "a full roster frees its idle players for a newcomer");
        }
    }
    // Silent: nothing heard for more than kConfirmMs.
    bool anySilent = false;
    uint32_t longest = 0;
    for (int i = 0; i < kRosterSlots; ++i) {
        if (a.roster[i].plid == 0) continue;
        anySilent = anySilent || a.begin - a.roster[i].seen > kConfirmMs;
        if (a.begin - a.roster[i].seen > longest) longest = a.begin - a.roster[i].seen;
    }
    if (after < 0) {
        fuzz::Require(full && !anySilent, "a new player is refused only by a full roster of players heard of lately");
        return;
    }
    const uint32_t silence = a.begin - a.roster[after].seen;
    fuzz::Require(a.roster[after].plid == 0 || (full && silence > kConfirmMs),
                  "a new player takes a free slot, or that of a silent player");
    if (a.roster[after].plid != 0 && silence <= kPlayerIdleMs)
        fuzz::Require(silence == longest, "the player silent longest gives way");
    const RaceCar& c = RaceSlot(after);
    CarInfo zero = {};
    fuzz::Require(c.ucid == p[4] && c.model == model && c.named == 1 && c.onTrack == 1 && c.hasRecord == 0 &&
                      c.seen == a.begin && c.set == 0 && SameCarInfo(c.car, zero),
                  "a new player starts fresh");
}

CarInfo RecordOf(const uint8_t* c) {
    CarInfo car = {};
    car.x = GetS32(c + 8);
    car.y = GetS32(c + 12);
    car.speed = GetU16(c + 20);
    car.direction = GetU16(c + 22);
    car.heading = GetU16(c + 24);
    car.angVel = GetS16(c + 26);
    return car;
}

void CheckCarPositions(const Account& a, const uint8_t* p, TickMs end) {
    const int count = p[3];
    // The last record of each PLID in the packet.
    const uint8_t* last[256] = {};
    bool anyLast = false;
    for (int i = 0; i < count; ++i) {
        const uint8_t* c = p + 4 + kCompCarSize * i;
        if (c[4] != 0) last[c[4]] = c;
        anyLast = anyLast || (c[6] & 0x80);
    }
    int fresh = 0;
    for (int id = 1; id < 256; ++id) fresh += last[id] && SlotIn(a.roster, static_cast<uint8_t>(id)) < 0;
    // Cues play inside the packet and move the clock: past a minute of them,
    // players of the packet may themselves have gone idle.
    const bool longPacket = end - a.begin > kPlayerIdleMs;

    for (int i = 0; i < kRosterSlots; ++i) {
        const RaceCar& was = a.roster[i];
        const RaceCar& c = RaceSlot(i);
        // Gone idle: freed at the set's end, or when the roster was full;
        // the slot may then hold a player of this packet that was new, or
        // idle itself and freed too.
        // Silent for more than kConfirmMs, it may give its slot to a new
        // player of this packet when the roster is full.
        const bool wasIdle = was.plid != 0 && end - was.seen > kPlayerIdleMs;
        const bool wasSilent = was.plid != 0 && end - was.seen > kConfirmMs;
        if (was.plid != 0 && !last[was.plid]) {
            const int from = c.plid != 0 ? SlotIn(a.roster, c.plid) : -1;
            const bool retaken =
                c.plid != 0 && last[c.plid] && (from < 0 || end - a.roster[from].seen > kConfirmMs);
            fuzz::Require(Same(c, was) || (wasIdle && Free(c)) || (wasSilent && retaken),
                          "a player without a record here is left alone unless idle or silent");
        }
        if (c.plid == 0 || !last[c.plid]) continue;
        const uint8_t* rec = last[c.plid];
        fuzz::Require(SameCarInfo(c.car, RecordOf(rec)), "the slot holds the player's latest record");
        fuzz::Require(c.hasRecord == 1 && Within(a.begin, c.seen, end), "a record marks the car seen now");
        const int before = SlotIn(a.roster, c.plid);
        if (longPacket || (before >= 0 && end - a.roster[before].seen > kConfirmMs)) continue;
        if (before >= 0) {
            const RaceCar& old = a.roster[before];
            fuzz::Require(before == i, "a known player keeps its slot on a record");
            fuzz::Require(c.ucid == old.ucid && c.model == old.model && c.onTrack == 1,
                          "a record puts the car on the track and changes only the car");
            // Named no longer after the pits without a player packet, or
            // after more than kConfirmMs of sets without a record.
            int records = 0;
            for (int r = 0; r < count; ++r) records += p[4 + kCompCarSize * r + 4] == c.plid;
            const bool silence = old.hasRecord && c.set - old.set > kConfirmMs / kSetIntervalMs + 1;
            if (!old.onTrack || !old.named) fuzz::Require(c.named == 0, "a record names no car");
            else if (!silence) fuzz::Require(c.named == 1, "a driving car keeps its name");
            else if (records == 1) fuzz::Require(c.named == 0, "a car heard of again after a silence is asked for");
        } else {
            fuzz::Require(was.plid == 0 || end - was.seen > kConfirmMs,
                          "a player from records takes a free slot, or that of a silent player");
            fuzz::Require(c.named == 0 && c.ucid == 0 && c.model == 0 && c.onTrack == 1,
                          "a player from records alone is unnamed, on track, UNKNOWN");
        }
    }
    for (int id = 1; id < 256; ++id) {
        if (!last[id] || RaceSlotOf(static_cast<uint8_t>(id)) >= 0) continue;
        fuzz::Require(longPacket || UsedIn(a.roster) + fresh > kRosterSlots,
                      "a player with a record has a slot unless the roster is full");
    }
    // A packet whose last record alone ends a set runs the spotter once:
    // the run holds the cars in the race (on the track, with a record of
    // the last half second of the game's time, five sets), in slot order,
    // each moved on by the sets it missed and then by the prediction, and
    // the own car's place among them.
    const uint8_t* final = p + 4 + kCompCarSize * (count - 1);
    int lasts = 0;
    for (int i = 0; i < count; ++i) lasts += (p[4 + kCompCarSize * i + 6] & 0x80) != 0;
    const int finalSlot = RaceSlotOf(final[4]);
    if (SpottingAllowed(a.snapshot) && lasts == 1 && (final[6] & 0x80) && finalSlot >= 0 && !longPacket) {
        const uint32_t set = RaceSlot(finalSlot).set;
        int n = 0;
        int own = kTableSlots;
        for (int i = 0; i < kRosterSlots; ++i) {
            const RaceCar& c = RaceSlot(i);
            if (c.plid == 0 || !c.onTrack || !c.hasRecord || set - c.set > kRecordFreshMs / kSetIntervalMs) continue;
            if (c.plid == a.snapshot[11]) own = n;
            CarInfo car = c.car;
            if (set != c.set) PredictCar(car, static_cast<int32_t>(set - c.set) * kSetIntervalMs);
            if (Settings.prediction != 0) PredictCar(car, Settings.prediction);
            fuzz::Require(SameCarInfo(PlayerTable[n].car, car) && PlayerTable[n].model == c.model,
                          "the run holds the cars in the race in slot order");
            ++n;
        }
        fuzz::Require(RunOwnIndex() == own, "the run's own car is the viewed player");
    }

    // The end of a set frees every player idle for a minute: none that was
    // idle before this packet and sent nothing in it is left.
    if (anyLast) {
        for (int i = 0; i < kRosterSlots; ++i) {
            const RaceCar& c = RaceSlot(i);
            fuzz::Require(c.plid == 0 || Within(a.begin, c.seen, end) || a.begin - c.seen <= kPlayerIdleMs,
                          "a set's end frees the players idle for a minute");
        }
    }
    if (!anyLast) {
        uint8_t flags[4];
        Flags(flags);
        fuzz::Require(memcmp(flags, a.flags, 4) == 0 && fake::Plays().size() == a.plays,
                      "no spotter run without a set's last record");
    }
}

// Closes the account of the datagram just handled.
void Settle() {
    Account& a = run.acc;
    if (!a.open) return;
    a.open = false;
    const TickMs end = fake::Tick();
    const std::vector<uint8_t>& d = a.in.bytes;
    const size_t len = d.size();
    const uint8_t* p = d.data();
    const bool valid = !a.in.error && len >= 4 &&
                       (p[0] * 4u == len || (p[1] == kVer9 && len == kVer9Size && p[0] == kVer9Size));

    const std::vector<fake::Datagram>& sentAll = fake::Sent();
    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = a.sent; i < sentAll.size(); ++i) {
        CheckSent(sentAll[i]);
        sent.push_back(sentAll[i].bytes);
    }

    CheckGlobals();
    CheckRoster();
    fuzz::Require(lastPacketTime == (valid ? a.begin : a.lastPacket),
                  "a packet, and nothing else, is a sign of life at its arrival");

    const uint8_t type = valid ? p[1] : 0;
    const bool sta = valid && type == kSta9 && len == kStatePacketSize;
    const bool rst = valid && type == kRst9 && len == 28;
    const bool mci = valid && type == kMci9 && p[3] >= 1 && p[3] <= kMaxCompCars &&
                     len == static_cast<size_t>(4 + kCompCarSize * p[3]);
    const bool tiny = valid && type == kTiny9 && len == 4;

    // The connection state: Connecting to Connected on a STA, anything to
    // Reconnect on an RST with autoReconnectOnRestart, otherwise unmoved.
    ConnectStateValue expected = a.state;
    if (sta && a.state == Connecting) expected = Connected;
    if (rst && run.autoReconnect) expected = Reconnect;
    fuzz::Require(ConnectState == expected, "ConnectState moved only as the rules allow");
    fuzz::Require(announced == (a.announced || (sta && a.state == Connecting)), "announced set on connecting only");

    // The state: a STA is kept byte for byte; nothing else changes it.
    if (sta) {
        fuzz::Require(memcmp(StateSnapshot, p, kStatePacketSize) == 0, "STA kept byte for byte");
    } else {
        fuzz::Require(memcmp(StateSnapshot, a.snapshot, kStatePacketSize) == 0, "only a STA changes the state");
    }
    run.stateSeen = run.stateSeen || sta;
    // 0 until a state arrives, then the class of its track.
    fuzz::Require(TrackMode == (run.stateSeen ? TrackModeOf(StateSnapshot) : 0), "TrackMode classifies the track");

    // What this datagram sent.
    bool mciAsk = false, mciAskState = false;
    if (mci) {
        mciAsk = RaceHasUnnamedPlayers() && (!run.asked || end - run.askedAt > kConfirmMs);
        mciAskState = RaceStateInDoubt() && (!run.stateAsked || end - run.stateAskedAt > kConfirmMs);
    }
    if (tiny && p[3] == kTinyNone) {
        fuzz::Require(sent.size() == 1 && IsPacket(sent[0], kKeepAliveEcho, 4), "TINY_NONE answered once in kind");
    } else if (sta && a.state == Connecting) {
        fuzz::Require(sent.size() == (a.announced ? 1u : 2u) && IsPacket(sent[0], kAskPlayers, 4),
                      "connecting STA asks for players, announces once");
        if (!a.announced) fuzz::Require(sent[1][1] == kMsl9, "the announcement is an MSL");
    } else if (rst) {
        fuzz::Require(sent.size() == 1 && IsPacket(sent[0], kAskPlayers, 4), "RST asks for players");
    } else if (mci) {
        fuzz::Require(sent.size() == (mciAsk ? 1u : 0u) + (mciAskState ? 1u : 0u),
                      "MCI asks for unnamed players and a state in doubt, each at most once a second");
        if (mciAsk) fuzz::Require(IsPacket(sent[0], kAskPlayers, 4), "MCI asks for players with TINY_NPL");
        if (mciAskState) fuzz::Require(IsPacket(sent.back(), kAskState, 4), "MCI asks for the state with TINY_SST");
    } else {
        fuzz::Require(sent.empty(), "sends nothing for this datagram");
    }
    for (const std::vector<uint8_t>& s : sent) {
        if (IsPacket(s, kAskState, 4)) {
            run.stateAsked = true;
            run.stateAskedAt = end;
        }
        if (!IsPacket(s, kAskPlayers, 4)) continue;
        run.asked = true;
        run.askedAt = end;
    }
    // A state ends the doubt; only a set's end begins one.
    if (sta) fuzz::Require(!RaceStateInDoubt(), "a state packet ends the doubt");

    // Spotter runs: only a car-position packet, and only while spotting is
    // allowed, may change the side flags or play a cue.
    uint8_t flags[4];
    Flags(flags);
    const bool quiet = memcmp(flags, a.flags, 4) == 0 && fake::Plays().size() == a.plays;
    if (!mci || !SpottingAllowed(a.snapshot)) fuzz::Require(quiet, "no spotter run outside a car-position set");
    if (!mci) fuzz::Require(end == a.begin, "no time passes outside spotter runs");

    // The roster, by what the datagram may do to it.
    if (!valid) {
        RosterUnchanged(a, "an invalid datagram leaves the roster alone");
        return;
    }
    if (tiny && (p[3] == kTinyClr || p[3] == kTinyMpe)) {
        for (int i = 0; i < kRosterSlots; ++i) fuzz::Require(Free(RaceSlot(i)), "CLR and MPE clear every player");
    } else if (type == kNpl9 && len == kNpl9Size) {
        CheckJoin(a, p);
    } else if (type == kPll9 && len == 4) {
        const int s = SlotIn(a.roster, p[3]);
        for (int i = 0; i < kRosterSlots; ++i)
            fuzz::Require(i == s ? Free(RaceSlot(i)) : Same(RaceSlot(i), a.roster[i]), "PLL frees that player only");
    } else if (type == kPlp9 && len == 4) {
        const int s = SlotIn(a.roster, p[3]);
        for (int i = 0; i < kRosterSlots; ++i) {
            RaceCar want = a.roster[i];
            if (i == s) want.onTrack = 0;
            fuzz::Require(Same(RaceSlot(i), want), "PLP takes that car off the track only");
        }
    } else if (type == kCnl9 && len == 8) {
        for (int i = 0; i < kRosterSlots; ++i) {
            const RaceCar& was = a.roster[i];
            const bool gone = was.plid != 0 && was.named && was.ucid == p[3];
            fuzz::Require(gone ? Free(RaceSlot(i)) : Same(RaceSlot(i), was), "CNL frees the named players of it");
        }
    } else if (type == kToc9 && len == 8) {
        const int s = SlotIn(a.roster, p[3]);
        for (int i = 0; i < kRosterSlots; ++i) {
            RaceCar want = a.roster[i];
            if (i == s) want.ucid = p[5];
            fuzz::Require(Same(RaceSlot(i), want), "TOC moves that player to the new connection only");
        }
    } else if (mci) {
        CheckCarPositions(a, p, end);
    } else {
        RosterUnchanged(a, "this packet leaves the roster alone");
    }
}

// The fake socket's receive hook: the previous datagram is done, the next
// one is about to be taken.
void OnReceive() {
    Settle();
    Inbound next{true, {}};
    if (!run.queued.empty()) {
        next = std::move(run.queued.front());
        run.queued.pop_front();
    }
    run.acc.in = std::move(next);
    Open(run.acc);
}

void Queue(const uint8_t* data, size_t n) {
    fake::QueueDatagram(std::vector<uint8_t>(data, data + n));
    const size_t cut = n < kReceiveCap ? n : kReceiveCap;
    run.queued.push_back({false, std::vector<uint8_t>(data, data + cut)});
}

void QueueError() {
    fake::QueueReceiveError();
    run.queued.push_back({true, {}});
}

// --- The state before the datagrams -------------------------------------------

void MakeStateSnapshot(const uint8_t* h) {
    uint8_t sta[kStatePacketSize] = {};
    sta[0] = kStatePacketSize / 4;
    sta[1] = kSta9;
    sta[11] = h[2];
    sta[12] = h[3];
    sta[15] = 1;
    const char* track = kTracks[h[1] & 3];
    memcpy(sta + 20, track, strlen(track));
    RaceSetState(sta);
}

void JoinPlayers(const uint8_t* h) {
    int n = h[4] & 0x3F;
    if (n == 0 || n > kRosterSlots) n = kRosterSlots;
    uint8_t plids[kRosterSlots];
    for (int i = 0; i < n; ++i) {
        plids[i] = static_cast<uint8_t>((h[6] + i) % 255 + 1);
        if ((h[7] & 0x02) && i % 3 == 2) continue;
        const int32_t model = (h[5] + 7 * i) % (kCarModelRows - 1);
        fuzz::Require(RaceJoin(plids[i], static_cast<uint8_t>(i % 8), model) >= 0, "setup: join");
    }
    if (h[4] & 0x40) {
        RaceSetBegin();
        for (int i = 0; i < n; ++i) {
            CarInfo car = {};
            car.x = static_cast<int32_t>(((i % 4) * 3.5 - 5.25) * kMetre);
            car.y = static_cast<int32_t>((i / 4 - 5) * 5.0 * kMetre);
            car.speed = kSpeed30;
            RaceCarRecord(plids[i], car);
        }
        if (!(h[4] & 0x80)) {
            const int32_t count = RaceSetComplete();
            if (count >= 0) RunSpotter(count);
        }
    }
    if (h[7] & 0x08)
        for (int i = 3; i < n; i += 4) RacePit(plids[i]);
    const TickMs ages[4] = {0, 300, 700, 61000};
    fake::SetTick(fake::Tick() + ages[(h[7] >> 5) & 3]);
}

// Everything the previous input may have changed, back to a fresh run.
void ResetState(const uint8_t* h) {
    fuzz::StartRun(h);
    AttachProgramListeners();
    Settings.insimVersion = 9;
    SelectProtocol(9);  // players by id, and the protocol's own state reset
    Init();
    fuzz::SetLoopState(h);

    FreePlayerTable();
    CreatePlayerTable();
    fuzz::Require(PlayerTable != nullptr, "player table allocated");

    fuzz::SetSoundsAndClock(h);

    if (h[0] & 0x40) MakeStateSnapshot(h);
    if (h[0] & 0x80) JoinPlayers(h);

    // The last send counts from the start of the input.
    const uint8_t none = 0;
    SendPacket(&none, 0);
    fake::Sent().clear();
    fake::Plays().clear();

    run = Run();
    run.autoReconnect = Settings.autoReconnectOnRestart != 0;
    run.stateSeen = (h[0] & 0x40) != 0;
    fake::OnReceive(OnReceive);
}

void Drain(bool direct) {
    if (!direct) {
        PollLink();
        fuzz::Require(fake::QueuedCount() == 0, "PollLink left datagrams waiting");
    } else {
        while (fake::QueuedCount() > 0) HandlePacket9();
        HandlePacket9();  // nothing waiting: the receive fails and is dropped
    }
    Settle();
    fuzz::Require(run.queued.empty(), "every datagram was received");
}

// The connection loop's steps between polls.
void Cycle(const uint8_t* h) {
    if (h[7] & 0x04) {
        const size_t before = fake::Sent().size();
        const bool due = fake::Tick() - LastSendTime() > kKeepAliveMs;
        Wire().cycle();
        const std::vector<fake::Datagram>& sent = fake::Sent();
        fuzz::Require(sent.size() == before + (due ? 1 : 0), "a ping exactly when nothing was sent for 20 s");
        if (due) fuzz::Require(IsPacket(sent.back().bytes, kPing, 4), "keep-alive is a TINY_PING");
        fuzz::Require(fake::Tick() - LastSendTime() <= kKeepAliveMs, "something sent within 20 s");
    }
    if ((h[7] & 0x10) && ConnectState == Connecting) {
        const size_t before = fake::Sent().size();
        Wire().connectTimedOut();
        fuzz::Require(fake::Sent().size() == before, "a time-out sends nothing");
    }
}

void CheckAfter(bool announcedBefore) {
    CheckGlobals();
    CheckRoster();
    int announcements = 0;
    for (const fake::Datagram& d : fake::Sent()) {
        CheckSent(d);
        announcements += d.bytes[1] == kMsl9;
    }
    fuzz::Require(announcements <= (announcedBefore ? 0 : 1), "MSL sent at most once a run");
    fuzz::Require(announcements == 0 || announced, "announced set after the MSL");
    for (const fake::Played& p : fake::Plays())
        fuzz::Require(fuzz::IsLoadedSound(p.image), "played a loaded bank image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t h[fuzz::kHeaderSize];
    const size_t at = fuzz::ReadHeader(data, size, h);

    ResetState(h);
    CheckRoster();
    const bool announcedBefore = announced;
    fuzz::PlayRecords(data, size, at, h, {Queue, QueueError, Drain, Cycle});
    CheckAfter(announcedBefore);
    fake::OnReceive(nullptr);
    return 0;
}
