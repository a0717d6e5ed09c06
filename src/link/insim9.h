// Today's InSim (version 9; 0.8's version 10 has the same layouts for every
// packet used here): the packets Flankguard sends, and HandlePacket9, which
// turns the game's datagrams into the race model's events.
#pragma once

#include <cstddef>
#include <cstdint>

// Packet types and TINY sub-types used.
enum Insim9Type : uint8_t {
    kIsi9 = 1, kVer9 = 2, kTiny9 = 3, kSmall9 = 4, kSta9 = 5, kMst9 = 13, kRst9 = 17, kNcn9 = 18,
    kCnl9 = 19, kNpl9 = 21, kPlp9 = 22, kPll9 = 23, kToc9 = 31, kMci9 = 38, kMsl9 = 40, kCrs9 = 41,
    kBfn9 = 42, kBtn9 = 45,
};
enum Insim9Tiny : uint8_t {
    kTinyNone = 0, kTinyVer = 1, kTinyClose = 2, kTinyPing = 3, kTinyReply = 4, kTinySst = 7,
    kTinyMpe = 9, kTinyRen = 11, kTinyClr = 12, kTinyNpl = 14, kTinyMci = 17, kTinyRst = 19,
};

const int32_t kIsi9Size = 44;
const int32_t kMsl9Size = 132;
const int32_t kVer9Size = 20;
const int32_t kNpl9Size = 76;
const int32_t kCompCarSize = 28;
// Button functions: the game's BFN and the one Flankguard sends to delete.
const int32_t kBfn9Size = 8;
enum Insim9Bfn : uint8_t { kBfnDelete = 0, kBfnClear = 1, kBfnUserClear = 2, kBfnRequest = 3 };
// A light: a 12-byte button and its 12 bytes of text ("^3<< CAR" and its
// NUL, padded to a multiple of 4).
const int32_t kLight9Size = 24;
const int kMaxCompCars = 16;
// Every request carries this ReqI; the game copies it into its answer.
const uint8_t kRequestId = 1;
// The game's version this module speaks; older games are told to update.
const uint8_t kInsimVersion = 9;
// A ping goes out when Flankguard has sent nothing for longer than this:
// the game drops a client it has not heard from for 70 s.
const uint32_t kKeepAliveMs = 20000;
// Connect time-outs in a row before the one hint of what to check.
const int kTimeoutsBeforeHint = 3;

// The ISI of an attempt (44 bytes) and the announcement MSL (132 bytes);
// the buffers are fully written.
void BuildInit9(uint8_t out[kIsi9Size]);
void BuildAnnounce9(uint8_t out[kMsl9Size]);
// A 4-byte TINY packet.
void SendTiny9(uint8_t subType, uint8_t reqI);

// The attempt: ISI, TINY_SST, and TINY_CLOSE when the attempt is closed.
void SendInit9();
void RequestState9();
void SendClose9();
// Receives one datagram from the endpoint and acts on it.
void HandlePacket9();
// Acts on one datagram of `length` bytes (also for tests and fuzzing).
void HandleDatagram9(const uint8_t* data, int32_t length);
// Once a cycle: a ping when nothing was sent for kKeepAliveMs.
void KeepAlive9();
// The connection loop's word that an attempt connected or timed out.
void Connected9();
void ConnectTimedOut9();

// --- The side lights ----------------------------------------------------------
// With sideLights set, a light at the left edge of the game's screen while
// a car is alongside on the left, one at the right edge for the right: local
// buttons (ClickID leftLightId and rightLightId) shown and deleted as the
// spotter's side flags change, switched off whenever the cars are no longer
// judged, and never shown while the racer has cleared this program's buttons.

// The button of the left (`right` false) or the right light.
void BuildLight9(bool right, uint8_t out[kLight9Size]);
// The BFN that deletes button `clickId`.
void BuildDeleteButton9(uint8_t clickId, uint8_t out[kBfn9Size]);
// The lights to show: each side's button goes out, or is deleted, when its
// light changes; nothing when neither changes.
void ShowLights9(bool left, bool right);
// Both lights off (deleted where shown).
void LightsOff9();
// Today's protocol's listener of the spotter runs: the lights follow each
// run's side flags, and go off when a run ends early.
struct RunReport;
void LightsHearRun(const RunReport& report);

// The car model row for the 4-byte car name of a player packet: the row of
// an official car with one, else 0 (UNKNOWN). `label` gets the name shown
// for it: the row's name, the car's code, or a mod's six-digit hex id.
int32_t CarModel9(const uint8_t* cname, char* label, size_t labelSize);

// Back to start-up: nothing asked, nothing warned.
void ResetInsim9();
