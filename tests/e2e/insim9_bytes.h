// Today's InSim (version 9) as bytes, for the end-to-end tests: the packets
// the game sends, built field by field, and the ones Flankguard must send.
// Every packet begins with its size byte (length / 4), its type, a ReqI and
// a fourth byte that varies; integers are little-endian, spare bytes zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace insim9 {

using Bytes = std::vector<uint8_t>;

enum Type : uint8_t {
    kIsi = 1, kVer = 2, kTiny = 3, kSta = 5, kRst = 17, kCnl = 19, kNpl = 21, kPlp = 22, kPll = 23,
    kToc = 31, kMci = 38, kMsl = 40,
};
enum TinyType : uint8_t {
    kTinyNone = 0, kTinyClose = 2, kTinyPing = 3, kTinyReply = 4, kTinySst = 7, kTinyNpl = 14,
};

const uint8_t kInfoFirst = 0x40;
const uint8_t kInfoLast = 0x80;
const size_t kCompCarSize = 28;
const size_t kMaxRecords = 16;
const int32_t kMetre = 65536;
// A raw speed of about 110 km/h (32768 = 100 m/s), and how far it carries a
// car in one 100 ms set: 10000 * 200 units a second.
const uint16_t kCruise = 10000;
const int32_t kCruisePerSet = 200000;

inline void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// `text` into the field of `width` bytes at `at`, cut to the width (no NUL
// then), zeros after it.
inline void PutText(Bytes& b, size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width && i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

// `length` zero bytes with the size byte and the type.
inline Bytes Blank(uint8_t type, size_t length) {
    Bytes b(length, 0);
    b[0] = static_cast<uint8_t>(length / 4);
    b[1] = type;
    return b;
}

inline Bytes Tiny(uint8_t subType, uint8_t reqI = 0) {
    return Bytes{1, kTiny, reqI, subType};
}

// --- What Flankguard sends ----------------------------------------------------

// The ISI: ReqI 1 (asks for the VER), UDPPort, LOCAL | MCI, InSimVer 9,
// Interval 100 ms, the admin password (15 characters at most and a NUL) and
// the program's name.
inline Bytes FlankguardIsi(uint16_t udpPort, const std::string& admin = "") {
    Bytes b = Blank(kIsi, 44);
    b[2] = 1;
    Put16(b, 4, udpPort);
    Put16(b, 6, 0x04 | 0x20);
    b[8] = 9;
    Put16(b, 10, 100);
    PutText(b, 12, 15, admin);
    PutText(b, 28, 16, "Flankguard");
    return b;
}

// The announcement on the racer's own screen, once per run.
inline Bytes FlankguardMsl() {
    Bytes b = Blank(kMsl, 132);
    PutText(b, 4, 127, "Flankguard v1.1b by Ralvino active");
    return b;
}

inline Bytes TinySst() { return Tiny(kTinySst, 1); }
inline Bytes TinyNplRequest() { return Tiny(kTinyNpl, 1); }
inline Bytes TinyClose() { return Tiny(kTinyClose, 0); }
inline Bytes KeepAlive() { return Tiny(kTinyNone, 0); }

// --- What the game sends --------------------------------------------------------

// IS_VER, 20 bytes. A game older than 0.7A counts bytes in its size byte.
inline Bytes Ver(const std::string& version, const std::string& product, uint8_t insim, bool countsBytes = false,
                 uint8_t reqI = 1) {
    Bytes b = Blank(kVer, 20);
    if (countsBytes) b[0] = 20;
    b[2] = reqI;
    PutText(b, 4, 8, version);
    PutText(b, 12, 6, product);
    b[18] = insim;
    return b;
}

// IS_STA, 28 bytes: the fields Flankguard reads.
struct State {
    uint16_t flags = 0;
    uint8_t viewPlid = 0;
    uint8_t numP = 0;
    uint8_t raceInProg = 1;
    std::string track = "BL1";
    uint8_t reqI = 1;
};

inline Bytes Sta(const State& s) {
    Bytes b = Blank(kSta, 28);
    b[2] = s.reqI;
    b[4] = 0x00;  // ReplaySpeed 1.0f
    b[5] = 0x00;
    b[6] = 0x80;
    b[7] = 0x3F;
    Put16(b, 8, s.flags);
    b[11] = s.viewPlid;
    b[12] = s.numP;
    b[13] = 1;  // NumConns
    b[15] = s.raceInProg;
    PutText(b, 20, 6, s.track);
    return b;
}

// The 4-byte CName of an official car ("XFG") or of a mod (its id as a
// little-endian u32).
inline std::string CarCode(const char* code) {
    return std::string(code) + std::string(4 - std::string(code).size(), '\0');
}
inline std::string ModCar(uint32_t id) {
    std::string c(4, '\0');
    for (int i = 0; i < 4; ++i) c[i] = static_cast<char>(id >> (8 * i));
    return c;
}

// IS_NPL, 76 bytes: a player joins the race (or leaves the pits). `numP` 0
// makes it only a request to join.
struct Join {
    uint8_t plid = 0;
    uint8_t ucid = 0;
    std::string name;
    std::string cname = CarCode("XFG");
    uint8_t numP = 1;
    uint8_t reqI = 0;
    std::string plate = "FLANK";
};

inline Bytes Npl(const Join& j) {
    Bytes b = Blank(kNpl, 76);
    b[2] = j.reqI;
    b[3] = j.plid;
    b[4] = j.ucid;
    b[5] = 0x04;  // PType: remote
    PutText(b, 8, 24, j.name);
    PutText(b, 32, 8, j.plate);
    PutText(b, 40, 4, j.cname);
    PutText(b, 44, 16, "DEFAULT");
    b[73] = j.numP;
    b[75] = 100;  // Fuel
    return b;
}

// IS_PLP and IS_PLL, 4 bytes: to the pit settings screen, out of the race.
inline Bytes Plp(uint8_t plid) { return Bytes{1, kPlp, 0, plid}; }
inline Bytes Pll(uint8_t plid) { return Bytes{1, kPll, 0, plid}; }

// IS_CNL, 8 bytes: connection `ucid` left.
inline Bytes Cnl(uint8_t ucid) {
    Bytes b = Blank(kCnl, 8);
    b[3] = ucid;
    b[5] = 1;  // Total connections left
    return b;
}

// IS_TOC, 8 bytes: player `plid` is taken over from `oldUcid` by `newUcid`.
inline Bytes Toc(uint8_t plid, uint8_t oldUcid, uint8_t newUcid) {
    Bytes b = Blank(kToc, 8);
    b[3] = plid;
    b[4] = oldUcid;
    b[5] = newUcid;
    return b;
}

// IS_RST, 28 bytes: a race starts.
inline Bytes Rst(uint8_t numP, const std::string& track = "BL1") {
    Bytes b = Blank(kRst, 28);
    b[4] = 5;  // RaceLaps
    b[6] = numP;
    PutText(b, 8, 6, track);
    Put16(b, 18, 400);  // NumNodes
    return b;
}

// One CompCar of an MCI.
struct Car {
    uint8_t plid = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint16_t speed = kCruise;
    uint16_t heading = 0;
    uint8_t info = 0;
};

// An MCI of the records as given, Info bytes included.
inline Bytes Mci(const std::vector<Car>& cars) {
    Bytes b = Blank(kMci, 4 + kCompCarSize * cars.size());
    b[3] = static_cast<uint8_t>(cars.size());
    for (size_t i = 0; i < cars.size(); ++i) {
        const size_t at = 4 + kCompCarSize * i;
        const Car& c = cars[i];
        Put16(b, at + 0, 10);  // Node
        Put16(b, at + 2, 1);   // Lap
        b[at + 4] = c.plid;
        b[at + 5] = static_cast<uint8_t>(i + 1);  // Position
        b[at + 6] = c.info;
        Put32(b, at + 8, static_cast<uint32_t>(c.x));
        Put32(b, at + 12, static_cast<uint32_t>(c.y));
        Put32(b, at + 16, 0);
        Put16(b, at + 20, c.speed);
        Put16(b, at + 22, c.heading);  // Direction: straight on
        Put16(b, at + 24, c.heading);
        Put16(b, at + 26, 0);  // AngVel
    }
    return b;
}

// One interval's set: packets of `perPacket` records (16 at most), FIRST on
// the first record of the set and LAST on its last.
inline std::vector<Bytes> MciSet(std::vector<Car> cars, size_t perPacket = kMaxRecords) {
    std::vector<Bytes> packets;
    if (cars.empty()) return packets;
    cars.front().info |= kInfoFirst;
    cars.back().info |= kInfoLast;
    for (size_t at = 0; at < cars.size(); at += perPacket) {
        const size_t end = at + perPacket < cars.size() ? at + perPacket : cars.size();
        packets.push_back(Mci(std::vector<Car>(cars.begin() + at, cars.begin() + end)));
    }
    return packets;
}

// --- Shorthands ------------------------------------------------------------------

// A race under way on BL1, viewing `viewPlid`.
inline State Racing(uint8_t viewPlid, uint8_t numP) {
    State s;
    s.viewPlid = viewPlid;
    s.numP = numP;
    return s;
}

// A player in the official car `code` ("XFG").
inline Join Player(uint8_t plid, uint8_t ucid, const std::string& name, const char* code) {
    Join j;
    j.plid = plid;
    j.ucid = ucid;
    j.name = name;
    j.cname = CarCode(code);
    return j;
}

// A car at `x`, `y` metres, heading +y at the cruising speed.
inline Car CarAt(uint8_t plid, double x, double y) {
    Car c;
    c.plid = plid;
    c.x = static_cast<int32_t>(x * kMetre);
    c.y = static_cast<int32_t>(y * kMetre);
    return c;
}

}  // namespace insim9
