// The race as the wire protocols report it: the state (flags, viewed car,
// player count, track class), the players by the game's ids, and their car
// records, assembled into the player table for each spotter run. Both
// protocols feed it the same few events; nothing here knows their bytes
// beyond the state's common layout.
#pragma once

#include <cstdint>

#include "link/bytes.h"
#include "platform/platform.h"
#include "spotter/player_table.h"

// The state packet of both protocols has its fields at the same offsets.
const int kStatePacketSize = 28;
const int kStateFlagsAt = 8;
const int kStateViewedAt = 11;
const int kStatePlayerCountAt = 12;
const int kStateRaceAt = 15;
const int kStateTrackAt = 20;
// State flags that stop spotting: the game is paused, or its sound is off.
const uint16_t kStatePaused = 0x0004;
const uint16_t kStateSoundMute = 0x1000;

// A copy of the last state packet, byte for byte; zeros until one arrives.
extern uint8_t StateSnapshot[kStatePacketSize];

// 0 on KY1, 1 on KY1R, 2 on any other track; 0 until a state arrives.
extern int32_t TrackMode;

inline uint16_t SnapshotFlags() { return GetU16(StateSnapshot + kStateFlagsAt); }
inline uint8_t SnapshotOwnIndex() { return StateSnapshot[kStateViewedAt]; }
inline uint8_t SnapshotPlayerCount() { return StateSnapshot[kStatePlayerCountAt]; }
inline uint8_t SnapshotRaceActive() { return StateSnapshot[kStateRaceAt]; }

// Keeps a 28-byte state packet and classifies its track.
void RaceSetState(const uint8_t* state);

// False while no race is under way, the game is paused or muted, or
// ovalOnly is set and the track is no oval.
bool RaceSpottingAllowed();

// How the game names players. By index (the original protocol): the game's
// player index is the slot, and the viewed player byte is the own slot. By
// id (today's): players are ids, each given a free slot of the roster.
enum RaceKeying : int32_t { kKeyedByIndex = 0, kKeyedById = 1 };

// Back to start-up: no state, no players, keyed as given.
void ResetRace(RaceKeying keying);
RaceKeying RaceKeyingInUse();

// What a spotter run may read: slots 0..RunSlotLimit()-1 of the player
// table (32 by index, the game's indexes; 48 by id), and the own car's slot
// (RunSlotLimit() or more when there is none).
int32_t RunSlotLimit();
int32_t RunOwnIndex();

// --- Players by index -------------------------------------------------------

// Player `index` (0..31) drives car model row `model`.
void RaceNameIndex(int index, int32_t model);
// The car model row of player `index` (0..31); 0 until one is named.
int32_t RaceIndexModel(int index);
// The car record of player `index` (0..31).
void RaceIndexRecord(int index, const CarInfo& car);

// --- Players by id --------------------------------------------------------

// The most players a game can have (0.8: 48; 0.7: 40).
const int kRosterSlots = kTableSlots;
// A car with no record for longer than this is left out of runs, in the
// game's time: kRecordFreshMs / kSetIntervalMs sets.
const uint32_t kRecordFreshMs = 500;
// A player whose car has sent nothing for longer than this loses its slot.
const uint32_t kPlayerIdleMs = 60000;
// The interval of car-position sets that Flankguard asks the game for.
const int32_t kSetIntervalMs = 100;

// Every datagram of the game may be lost, so nothing learned from one is
// held on trust: a fact is confirmed again by the records or asked for
// again within kConfirmMs, and one that cannot be confirmed gives way.
//  - The state: sets that arrive while it names no race, or a viewed car
//    that is not in the run, ask for it again.
//  - A player: a car that sends records again after the pit settings
//    screen, or after more than kConfirmMs without any, is asked for again
//    (the car may have changed); until then it drives on its old name.
//  - A set: a packet without the FIRST record whose cars were filed in the
//    open set already, or have moved on by more than the open set allows,
//    begins the next set (see RaceRecordsBeginSet).
//  - A slot: a player silent for longer than kConfirmMs gives its slot to
//    a new player when the roster is full.
// A question goes out at most once in kConfirmMs.
const uint32_t kConfirmMs = 1000;
enum RaceQuestion : uint32_t { kAskNothing = 0, kAskState = 1, kAskPlayers = 2 };
// The questions due now; they count as asked, so the caller must send them.
uint32_t RaceQuestionsDue();
// The caller asked these questions by itself (an attempt's requests).
void RaceAsked(uint32_t questions);
// True when the state is in doubt: the last complete set had no race under
// way or no run of the viewed car. A state packet ends the doubt.
bool RaceStateInDoubt();
// True when the `count` records of a packet without the FIRST record begin
// the set after the open one: a car of them already has a record in the
// open set, or most of the first three that drive have moved on since
// their last record by more than half a set beyond the sets between. Relies on the
// game sending every car at most once a set, each set's packets before the
// next set's, and cars moving by their speed between two sets.
bool RaceRecordsBeginSet(const uint8_t* plids, const CarInfo* cars, int count);

// A player joined the race, or left the pits: `plid` (non-zero) takes a
// slot, or keeps its own, with car model row `model` on connection `ucid`.
// Returns the slot, or -1 when every slot is taken by a player heard from
// in the last kConfirmMs.
int RaceJoin(uint8_t plid, uint8_t ucid, int32_t model);
// The player left the race: the slot is free, and a later player with the
// same id starts fresh.
void RaceLeave(uint8_t plid);
// The player went to the pit settings screen: the car is off the track
// until its next RaceJoin.
void RacePit(uint8_t plid);
// A connection left: its players go too.
void RaceConnectionLeft(uint8_t ucid);
// A driver swap: the player now belongs to connection `ucid`.
void RaceTakeOver(uint8_t plid, uint8_t ucid);
// Every player gone (the race was cleared, or the multiplayer game ended).
void RaceClearPlayers();

// A set of car records begins.
void RaceSetBegin();
// One car record of the current set (a record outside a set begins one).
// A player seen only here takes a slot with model "UNKNOWN"; a car back
// from the pits, or silent for more than kConfirmMs, is on the track again
// and no longer named.
void RaceCarRecord(uint8_t plid, const CarInfo& car);
// The set is complete: unless spotting is stopped, the cars in the race
// are assembled into the player table. Returns how many, the number of
// slots a spotter run is to read, or -1 when spotting is stopped.
int32_t RaceSetComplete();

// True while a player with a slot has not been named by a join yet.
bool RaceHasUnnamedPlayers();
// The slot of `plid`, or -1.
int RaceSlotOf(uint8_t plid);

// One roster slot as the tests and tools see it.
struct RaceCar {
    uint8_t plid;       // 0: the slot is free
    uint8_t ucid;
    uint8_t named;      // a join named its car
    uint8_t onTrack;    // not in the pit settings screen
    uint8_t hasRecord;  // at least one car record since it took the slot
    TickMs seen;        // the latest record (or the join)
    uint32_t set;       // the set its latest record belongs to
    CarInfo car;
    int32_t model;
};
const RaceCar& RaceSlot(int slot);
