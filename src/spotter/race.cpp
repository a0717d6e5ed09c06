// The race model. Players by id live in a roster of fixed slots; each
// complete set copies the cars in the race, in slot order, into the player
// table that the spotter reads, so the spotter never sees free slots, cars
// in the pits or records that stopped coming.
#include "spotter/race.h"

#include <cmath>
#include <cstring>

#include "config/settings.h"
#include "spotter/prediction.h"

uint8_t StateSnapshot[kStatePacketSize];
int32_t TrackMode = 0;

namespace {

struct RaceModel {
    RaceKeying keying;
    RaceCar roster[kRosterSlots];
    uint32_t set;      // sequence number of the current set
    bool setOpen;      // records of `set` are coming in
    int32_t runOwn;    // own car's table index in the run being assembled
    bool stateDoubt;   // the last complete set contradicted the state
    bool stateAsked;   // a state request went out ...
    TickMs stateAskedAt;  // ... at this time
    bool playersAsked;    // a player request went out ...
    TickMs playersAskedAt;
    // The slot each player id was last found in, tried before the roster
    // is searched: every record of a set looks its car up, and ids keep
    // their slots from set to set.
    uint8_t slotHint[256];
};

static_assert(kRosterSlots <= 256, "slot hints are bytes");

RaceModel race;

// The record of a car that missed `sets` sets, moved on along its course
// by the time it missed, so that one lost packet neither drops nor jumps it.
CarInfo CatchUp(const RaceCar& c, uint32_t sets) {
    CarInfo car = c.car;
    if (sets > 0) PredictCar(car, static_cast<int32_t>(sets) * kSetIntervalMs);
    return car;
}

// The sets a car may miss and still be in the race: half a second of them.
const uint32_t kMissableSets = kRecordFreshMs / kSetIntervalMs;

// In the run: on the track, with a record of the last half second of the
// game's time, counted in its sets. Not by our own clock: while a cue plays
// nothing is received, and the datagrams that waited meanwhile would all
// look old when they are handled at once afterwards.
bool Included(const RaceCar& c, uint32_t set) {
    return c.plid != 0 && c.onTrack && c.hasRecord && set - c.set <= kMissableSets;
}

// Sets a car may miss before its next record asks who drives it.
const uint32_t kConfirmSets = kConfirmMs / kSetIntervalMs;

void FreeIdle(TickMs now) {
    for (RaceCar& c : race.roster)
        if (c.plid != 0 && now - c.seen > kPlayerIdleMs) memset(&c, 0, sizeof c);
}

int FreeSlot() {
    for (int i = 0; i < kRosterSlots; ++i)
        if (race.roster[i].plid == 0) return i;
    return -1;
}

// The slot of the player silent longest, when that is longer than
// kConfirmMs: a player whose leaving was lost, or one in the pits, whose
// next sign takes a slot again.
int SilentSlot(TickMs now) {
    int slot = -1;
    uint32_t longest = kConfirmMs;
    for (int i = 0; i < kRosterSlots; ++i) {
        const RaceCar& c = race.roster[i];
        if (c.plid != 0 && now - c.seen > longest) {
            longest = now - c.seen;
            slot = i;
        }
    }
    return slot;
}

// A fresh slot for `plid`, freeing idle players when none is left, and
// else the one silent longest.
int TakeSlot(uint8_t plid, TickMs now) {
    int slot = FreeSlot();
    if (slot < 0) {
        FreeIdle(now);
        slot = FreeSlot();
    }
    if (slot < 0) slot = SilentSlot(now);
    if (slot < 0) return -1;
    RaceCar& c = race.roster[slot];
    memset(&c, 0, sizeof c);
    c.plid = plid;
    c.onTrack = 1;
    c.seen = now;
    race.slotHint[plid] = static_cast<uint8_t>(slot);
    return slot;
}

int32_t ClassifyTrack(const uint8_t* track) {
    if (memcmp(track, "KY1\0", 4) == 0) return 0;
    if (memcmp(track, "KY1R\0", 5) == 0) return 1;
    return 2;
}

}  // namespace

void RaceSetState(const uint8_t* state) {
    memcpy(StateSnapshot, state, kStatePacketSize);
    race.stateDoubt = false;
    TrackMode = ClassifyTrack(StateSnapshot + kStateTrackAt);
}

bool RaceSpottingAllowed() {
    if (SnapshotRaceActive() == 0) return false;
    if (Settings.ovalOnly && TrackMode == 2) return false;
    if (SnapshotFlags() & kStatePaused) return false;
    if (SnapshotFlags() & kStateSoundMute) return false;
    return true;
}

void ResetRace(RaceKeying keying) {
    memset(&race, 0, sizeof race);
    race.keying = keying;
    race.runOwn = kTableSlots;
    memset(StateSnapshot, 0, sizeof StateSnapshot);
    TrackMode = 0;
}

RaceKeying RaceKeyingInUse() {
    return race.keying;
}

int32_t RunSlotLimit() {
    return race.keying == kKeyedById ? kTableSlots : kPlayerSlots;
}

int32_t RunOwnIndex() {
    return race.keying == kKeyedById ? race.runOwn : SnapshotOwnIndex();
}

// By index the player table is the race's own storage: slot i is player i.
void RaceNameIndex(int index, int32_t model) {
    PlayerTable[index].model = model;
}

int32_t RaceIndexModel(int index) {
    return PlayerTable[index].model;
}

void RaceIndexRecord(int index, const CarInfo& car) {
    PlayerTable[index].car = car;
}

int RaceSlotOf(uint8_t plid) {
    if (plid == 0) return -1;
    // An id holds one slot at most (a slot is taken only for an id that
    // has none), so the hinted slot is the answer whenever it holds the id.
    const int hinted = race.slotHint[plid];
    if (race.roster[hinted].plid == plid) return hinted;
    for (int i = 0; i < kRosterSlots; ++i) {
        if (race.roster[i].plid != plid) continue;
        race.slotHint[plid] = static_cast<uint8_t>(i);
        return i;
    }
    return -1;
}

const RaceCar& RaceSlot(int slot) {
    return race.roster[slot];
}

int RaceJoin(uint8_t plid, uint8_t ucid, int32_t model) {
    if (plid == 0) return -1;
    const TickMs now = PlatTickCount();
    int slot = RaceSlotOf(plid);
    if (slot < 0) slot = TakeSlot(plid, now);
    if (slot < 0) return -1;
    RaceCar& c = race.roster[slot];
    // Back from the pits: the record from before is no position of the car
    // now. A join of a car on the track (the answer to a player request)
    // keeps its record.
    if (!c.onTrack) c.hasRecord = 0;
    c.ucid = ucid;
    c.model = model;
    c.named = 1;
    c.onTrack = 1;
    // A join is a sign of the player: its slot is kept for another minute.
    c.seen = now;
    return slot;
}

void RaceLeave(uint8_t plid) {
    const int slot = RaceSlotOf(plid);
    if (slot >= 0) memset(&race.roster[slot], 0, sizeof race.roster[slot]);
}

void RacePit(uint8_t plid) {
    const int slot = RaceSlotOf(plid);
    if (slot >= 0) race.roster[slot].onTrack = 0;
}

void RaceConnectionLeft(uint8_t ucid) {
    // Only players whose connection a join named: a player known from its
    // records alone has no known connection.
    for (RaceCar& c : race.roster)
        if (c.plid != 0 && c.named && c.ucid == ucid) memset(&c, 0, sizeof c);
}

void RaceTakeOver(uint8_t plid, uint8_t ucid) {
    const int slot = RaceSlotOf(plid);
    if (slot >= 0) race.roster[slot].ucid = ucid;
}

void RaceClearPlayers() {
    memset(race.roster, 0, sizeof race.roster);
}

void RaceSetBegin() {
    ++race.set;
    race.setOpen = true;
}

void RaceCarRecord(uint8_t plid, const CarInfo& car) {
    if (plid == 0) return;
    if (!race.setOpen) RaceSetBegin();
    const TickMs now = PlatTickCount();
    int slot = RaceSlotOf(plid);
    if (slot < 0) slot = TakeSlot(plid, now);
    if (slot < 0) return;
    RaceCar& c = race.roster[slot];
    // Driving again without a player packet since the pits, or after a
    // silence in which one may have been lost: the car may have changed.
    if (!c.onTrack || (c.hasRecord && race.set - c.set > kConfirmSets + 1)) c.named = 0;
    c.onTrack = 1;
    c.car = car;
    c.hasRecord = 1;
    c.seen = now;
    c.set = race.set;
}

int32_t RaceSetComplete() {
    race.setOpen = false;
    const TickMs now = PlatTickCount();
    FreeIdle(now);
    const uint8_t viewed = SnapshotOwnIndex();
    const int own = RaceSlotOf(viewed);
    race.stateDoubt = SnapshotRaceActive() == 0 || own < 0 || !Included(race.roster[own], race.set);
    if (!RaceSpottingAllowed()) return -1;

    int32_t count = 0;
    race.runOwn = kTableSlots;
    for (const RaceCar& c : race.roster) {
        if (!Included(c, race.set)) continue;
        if (c.plid == viewed) race.runOwn = count;
        PlayerTable[count].car = CatchUp(c, race.set - c.set);
        PlayerTable[count].model = c.model;
        ++count;
    }
    return count;
}

bool RaceHasUnnamedPlayers() {
    for (const RaceCar& c : race.roster)
        if (c.plid != 0 && !c.named) return true;
    return false;
}

bool RaceStateInDoubt() {
    return race.stateDoubt;
}

void RaceAsked(uint32_t questions) {
    const TickMs now = PlatTickCount();
    if (questions & kAskState) {
        race.stateAsked = true;
        race.stateAskedAt = now;
    }
    if (questions & kAskPlayers) {
        race.playersAsked = true;
        race.playersAskedAt = now;
    }
}

uint32_t RaceQuestionsDue() {
    const TickMs now = PlatTickCount();
    uint32_t due = kAskNothing;
    if (RaceHasUnnamedPlayers() && (!race.playersAsked || now - race.playersAskedAt > kConfirmMs)) due |= kAskPlayers;
    if (race.stateDoubt && (!race.stateAsked || now - race.stateAskedAt > kConfirmMs)) due |= kAskState;
    RaceAsked(due);
    return due;
}

bool RaceRecordsBeginSet(const uint8_t* plids, const CarInfo* cars, int count) {
    if (!race.setOpen) return false;
    // Below this a car moves too little in a set to tell one set from two.
    const double kLeastMetresPerSet = 0.5;
    const double kMetresPerSecondPerUnit = 100.0 / 32768.0;
    const int kVoters = 3;
    int later = 0, same = 0;
    for (int i = 0; i < count; ++i) {
        const int slot = RaceSlotOf(plids[i]);
        if (slot < 0) continue;
        const RaceCar& c = race.roster[slot];
        if (!c.hasRecord || !c.onTrack) continue;
        if (c.set == race.set) return true;
        const double speed = (c.car.speed + cars[i].speed) * 0.5 * kMetresPerSecondPerUnit;
        const double perSet = speed * kSetIntervalMs / 1000.0;
        if (perSet < kLeastMetresPerSet) continue;
        const double dx = static_cast<double>(static_cast<int64_t>(cars[i].x) - c.car.x) / 65536.0;
        const double dy = static_cast<double>(static_cast<int64_t>(cars[i].y) - c.car.y) / 65536.0;
        const double sets = std::sqrt(dx * dx + dy * dy) / perSet;
        if (sets > static_cast<double>(race.set - c.set) + 0.5) ++later;
        else ++same;
        // Three cars that drive decide: one that jumps is outvoted, and the
        // rest of the packet is not looked up twice.
        if (later + same == kVoters) break;
    }
    return later > same;
}
