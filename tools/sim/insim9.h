// The simulator's side of today's InSim (version 9; 0.8's version 10 has
// the same layouts): builders of the packets the game sends (VER, STA, NPL,
// PLP, PLL, RST, MCI, TINY), readers of the ones Flankguard sends, and the
// car names both protocols use. Every packet starts with its size byte
// (length / 4), its type, a ReqI and a fourth byte that varies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/packets.h"

namespace sim {

enum class Type9 : uint8_t {
    Isi = 1, Ver = 2, Tiny = 3, Small = 4, Sta = 5, Mst = 13, Rst = 17, Ncn = 18,
    Cnl = 19, Npl = 21, Plp = 22, Pll = 23, Toc = 31, Mci = 38, Msl = 40, Crs = 41,
};
enum class Tiny : uint8_t {
    None = 0, Ver = 1, Close = 2, Ping = 3, Reply = 4, Sst = 7, Mpe = 9, Ren = 11, Clr = 12, Npl = 14,
    Mci = 17, Rst = 19,
};

const size_t kTinySize = 4;
const size_t kIsi9Size = 44;
const size_t kVerSize = 20;
const size_t kSta9Size = 28;
const size_t kNpl9Size = 76;
const size_t kRst9Size = 28;
const size_t kMslSize = 132;
const size_t kCompCarSize = 28;
const size_t kMci9Records = 16;
const uint8_t kInfoFirst = 0x40;
const uint8_t kInfoLast = 0x80;
// The most cars a scenario may have in today's protocol (0.8's limit).
const int kMaxCars9 = 48;

// One car record of an MCI: the original's fields, and the car's PLID.
struct CompCar {
    uint16_t node = 0;
    uint16_t lap = 0;
    uint8_t plid = 0;
    uint8_t position = 0;
    uint8_t info = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint16_t speed = 0;
    uint16_t direction = 0;
    uint16_t heading = 0;
    int16_t angVel = 0;
};
CompCar ToCompCar(const CarRecord& record, uint8_t plid);

// What the game answers a version request with. A game older than 0.7A
// (InSim 8 and below) counts bytes in its size byte.
struct VersionFields {
    std::string version = "0.7F";  // 8 bytes at 4
    std::string product = "S3";    // 6 bytes at 12
    uint8_t insim = 9;             // at 18
};

// `01 03 reqI subType`.
Bytes BuildTiny(Tiny subType, uint8_t reqI = 0);
Bytes BuildVer(uint8_t reqI, const VersionFields& fields);
// The state: flags at 8, ViewPLID at 11 (`fields.viewPlid`), NumP at 12,
// RaceInProg at 15, the track at 20 (6 bytes, NUL-padded, cut to 6).
Bytes BuildSta9(uint8_t reqI, const StaFields& fields);
// A player in the race: PLID at 3, UCID at 4, PName at 8 (24 bytes), Plate
// at 32 (8), CName at 40 (4, from CarNameField), NumP at 73.
Bytes BuildNpl9(uint8_t reqI, const Player& player, uint8_t numP);
Bytes BuildPlp9(uint8_t plid);
Bytes BuildPll9(uint8_t plid);
// Race start: RaceLaps 4, QualMins 5, NumP 6, Timing 7, Track at 8.
struct RstFields {
    uint8_t raceLaps = 0;
    uint8_t qualMins = 0;
    uint8_t numP = 0;
    uint8_t timing = 0;
    std::string track = "BL1";
};
Bytes BuildRst9(const RstFields& fields);
// One MCI of up to 16 records as given (their Info bytes included); records
// beyond 16 are left out.
Bytes BuildMci9(const std::vector<CompCar>& cars);
// A whole set: packets of 16 records, FIRST on the set's first record and
// LAST on its last. No cars: no packets.
std::vector<Bytes> BuildMciSet9(std::vector<CompCar> cars);

// True when `b` is a packet of today's protocol: at least 4 bytes, and its
// size byte times 4 is its length.
bool IsPacket9(const Bytes& b);
bool IsType9(const Bytes& b, Type9 type);
// A 4-byte TINY of `subType`; its ReqI goes to *reqI.
bool IsTiny(const Bytes& b, Tiny subType, uint8_t* reqI = nullptr);
// The 44-byte ISI (size byte 11, type 1).
bool IsIsi9(const Bytes& b);
// The port the game answers an ISI at: its UDPPort, or `fromPort` when 0.
uint16_t IsiAnswerPort(const Bytes& isi, uint16_t fromPort);
// "ISI", "TINY SST", "MCI", "TINY 99", "type 200", for timelines.
std::string PacketName9(const Bytes& b);

// Car names. Scenarios name cars by the original's long names ("XF GTI"),
// by three-letter codes ("XFG", "FBM") or as mods ("mod:5A3F21").
//
// The code of an official car with a long name ("XF GTI" -> "XFG"), or "".
std::string CarCode(const std::string& longName);
// The long name of a code ("FZ5" -> "FX50"), or "" (FBM, BF1, unknown).
std::string CarLongName(const std::string& code);
// "mod:" and 1 to 6 hex digits; the id to *id.
bool ParseModId(const std::string& text, uint32_t* id);
// Three letters or digits: what the game sends for an official car.
bool LooksLikeCarCode(const std::string& text);
// The 4-byte CName for a scenario's car: the code and a NUL for a long
// name or a code, the u32 little-endian for a mod; anything else as its
// first four bytes, NUL-padded.
void CarNameField(const std::string& car, uint8_t out[4]);
// What the original protocol's player packet carries for a scenario car: a
// long name as it is, a code's long name, the code itself where there is
// none (FBM, BF1), and a mod's id as six hex digits.
std::string OriginalCarName(const std::string& car);

}  // namespace sim
