// Today's InSim as the game speaks it: packet builders, readers, and the
// names of its cars.
#include "sim/insim9.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// The table is searched linearly in both directions, code to long name and long name to code.
struct CarCodeRow {
    const char* code;
    const char* longName;
};

// The official cars that the original protocol's model table names.
const CarCodeRow kCarCodes[] = {
    {"XFG", "XF GTI"},     {"XRG", "XR GT"},     {"XRT", "XR GT TURBO"}, {"RB4", "RB4 GT"},
    {"FXO", "FXO TURBO"},  {"LX4", "LX4"},       {"LX6", "LX6"},         {"MRT", "MRT5"},
    {"UF1", "UF 1000"},    {"RAC", "RA"},        {"FZ5", "FX50"},        {"FOX", "FORMULA XR"},
    {"XFR", "XF GTR"},     {"UFR", "UF GTR"},    {"FO8", "FORMULA V8"},  {"FXR", "FXO GTR"},
    {"XRR", "XR GTR"},     {"FZR", "FZ50 GTR"},
};

// Tests ASCII ranges directly, independent of the C locale.
bool Alnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A header of `length` bytes (a multiple of 4) and zeros.
Bytes Blank(Type9 type, size_t length, uint8_t reqI = 0, uint8_t fourth = 0) {
    // The size byte is length / 4, so length must be a multiple of 4 and at most 1020. For
    // example, kNpl9Size 76 gives 19.
    Bytes b(length, 0);
    b[0] = static_cast<uint8_t>(length / 4);
    b[1] = static_cast<uint8_t>(type);
    b[2] = reqI;
    b[3] = fourth;
    return b;
}

// `text` into b[at..at+width): NUL-padded, or cut to the width.
void PutField(Bytes& b, size_t at, size_t width, const std::string& text) {
    // Bytes past the text stay zero from Blank. A text of exactly `width` bytes leaves no NUL:
    // "BL1" in 6 becomes "BL1" and three zeros.
    memcpy(b.data() + at, text.data(), text.size() < width ? text.size() : width);
}

// Returns nullptr for a subtype outside the enum; PacketName9 then prints its number.
const char* TinyName(uint8_t subType) {
    switch (static_cast<Tiny>(subType)) {
        case Tiny::None: return "NONE";
        case Tiny::Ver: return "VER";
        case Tiny::Close: return "CLOSE";
        case Tiny::Ping: return "PING";
        case Tiny::Reply: return "REPLY";
        case Tiny::Sst: return "SST";
        case Tiny::Mpe: return "MPE";
        case Tiny::Ren: return "REN";
        case Tiny::Clr: return "CLR";
        case Tiny::Npl: return "NPL";
        case Tiny::Mci: return "MCI";
        case Tiny::Rst: return "RST";
    }
    return nullptr;
}

const char* TypeName(uint8_t type) {
    switch (static_cast<Type9>(type)) {
        case Type9::Isi: return "ISI";
        case Type9::Ver: return "VER";
        case Type9::Tiny: return "TINY";
        case Type9::Small: return "SMALL";
        case Type9::Sta: return "STA";
        case Type9::Mst: return "MST";
        case Type9::Rst: return "RST";
        case Type9::Ncn: return "NCN";
        case Type9::Cnl: return "CNL";
        case Type9::Npl: return "NPL";
        case Type9::Plp: return "PLP";
        case Type9::Pll: return "PLL";
        case Type9::Toc: return "TOC";
        case Type9::Mci: return "MCI";
        case Type9::Msl: return "MSL";
        case Type9::Crs: return "CRS";
    }
    return nullptr;
}

}  // namespace

// Only position and motion are copied; node, lap, position, info and z stay zero.
CompCar ToCompCar(const CarRecord& record, uint8_t plid) {
    CompCar c;
    c.plid = plid;
    c.x = record.x;
    c.y = record.y;
    c.speed = record.speed;
    c.direction = record.direction;
    c.heading = record.heading;
    c.angVel = record.angVel;
    return c;
}

Bytes BuildTiny(Tiny subType, uint8_t reqI) {
    return Blank(Type9::Tiny, kTinySize, reqI, static_cast<uint8_t>(subType));
}

Bytes BuildVer(uint8_t reqI, const VersionFields& fields) {
    Bytes b = Blank(Type9::Ver, kVerSize, reqI);
    // Below InSim 9 the size byte is overwritten with the byte count, 20, in place of 5.
    if (fields.insim < 9) b[0] = static_cast<uint8_t>(kVerSize);
    PutField(b, 4, 8, fields.version);
    PutField(b, 12, 6, fields.product);
    b[18] = fields.insim;
    return b;
}

Bytes BuildSta9(uint8_t reqI, const StaFields& fields) {
    Bytes b = Blank(Type9::Sta, kSta9Size, reqI);
    PutLe16(b, 8, fields.flags);
    b[11] = fields.viewPlid;
    b[12] = fields.playerCount;
    b[15] = fields.raceActive;
    PutField(b, 20, 6, fields.track);
    return b;
}

Bytes BuildNpl9(uint8_t reqI, const Player& player, uint8_t numP) {
    // For these packets the PLID goes in the fourth header byte.
    Bytes b = Blank(Type9::Npl, kNpl9Size, reqI, player.plid);
    b[4] = player.ucid;
    PutField(b, 8, 24, player.name);
    PutField(b, 32, 8, player.plate);
    CarNameField(player.car, b.data() + 40);
    b[73] = numP;
    return b;
}

Bytes BuildPlp9(uint8_t plid) {
    return Blank(Type9::Plp, 4, 0, plid);
}

Bytes BuildPll9(uint8_t plid) {
    return Blank(Type9::Pll, 4, 0, plid);
}

Bytes BuildRst9(const RstFields& fields) {
    Bytes b = Blank(Type9::Rst, kRst9Size);
    b[4] = fields.raceLaps;
    b[5] = fields.qualMins;
    b[6] = fields.numP;
    b[7] = fields.timing;
    PutField(b, 8, 6, fields.track);
    return b;
}

Bytes BuildMci9(const std::vector<CompCar>& cars) {
    // Extra records are left out. For example, 20 cars give 16 records: 4 + 28 × 16 = 452 bytes,
    // which is size byte 113.
    const size_t n = cars.size() < kMci9Records ? cars.size() : kMci9Records;
    // The fourth header byte carries the number of records.
    Bytes b = Blank(Type9::Mci, 4 + kCompCarSize * n, 0, static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const CompCar& c = cars[i];
        const size_t at = 4 + kCompCarSize * i;
        PutLe16(b, at, c.node);
        PutLe16(b, at + 2, c.lap);
        b[at + 4] = c.plid;
        b[at + 5] = c.position;
        b[at + 6] = c.info;
        // The casts keep the two's-complement bits, so negative coordinates arrive intact.
        PutLe32(b, at + 8, static_cast<uint32_t>(c.x));
        PutLe32(b, at + 12, static_cast<uint32_t>(c.y));
        PutLe32(b, at + 16, static_cast<uint32_t>(c.z));
        PutLe16(b, at + 20, c.speed);
        PutLe16(b, at + 22, c.direction);
        PutLe16(b, at + 24, c.heading);
        PutLe16(b, at + 26, static_cast<uint16_t>(c.angVel));
    }
    return b;
}

// `cars` is taken by value, so setting the flags leaves the caller's records alone, and |= keeps
// any Info bits already set. For example, 35 cars give packets of 16, 16 and 3, with FIRST on car
// 0 and LAST on car 34. A single car gets both bits.
std::vector<Bytes> BuildMciSet9(std::vector<CompCar> cars) {
    std::vector<Bytes> packets;
    if (cars.empty()) return packets;
    cars.front().info |= kInfoFirst;
    cars.back().info |= kInfoLast;
    for (size_t first = 0; first < cars.size(); first += kMci9Records) {
        const size_t last = std::min(cars.size(), first + kMci9Records);
        packets.push_back(BuildMci9(std::vector<CompCar>(cars.begin() + static_cast<long>(first),
                                                         cars.begin() + static_cast<long>(last))));
    }
    return packets;
}

bool IsPacket9(const Bytes& b) {
    return b.size() >= 4 && static_cast<size_t>(b[0]) * 4 == b.size();
}

bool IsType9(const Bytes& b, Type9 type) {
    return IsPacket9(b) && b[1] == static_cast<uint8_t>(type);
}

bool IsTiny(const Bytes& b, Tiny subType, uint8_t* reqI) {
    // Checks the exact 4-byte shape, including size byte 1, before reading the subtype.
    if (b.size() != kTinySize || b[0] != 1 || b[1] != static_cast<uint8_t>(Type9::Tiny) ||
        b[3] != static_cast<uint8_t>(subType))
        return false;
    if (reqI) *reqI = b[2];
    return true;
}

bool IsIsi9(const Bytes& b) {
    return b.size() == kIsi9Size && IsType9(b, Type9::Isi);
}

uint16_t IsiAnswerPort(const Bytes& isi, uint16_t fromPort) {
    // The port is little-endian at byte 4. A packet shorter than 6 bytes, or a port of 0, falls
    // back to fromPort.
    const uint16_t port = isi.size() >= 6 ? GetLe16(isi, 4) : 0;
    return port ? port : fromPort;
}

std::string PacketName9(const Bytes& b) {
    if (b.size() < 2) return "?";
    const char* type = TypeName(b[1]);
    if (!type) return "type " + std::to_string(b[1]);
    // Only a TINY of at least 4 bytes gets its subtype appended; other known types print just
    // their name.
    if (static_cast<Type9>(b[1]) != Type9::Tiny || b.size() < 4) return type;
    const char* sub = TinyName(b[3]);
    return std::string("TINY ") + (sub ? sub : std::to_string(b[3]));
}

// An exact, case-sensitive comparison, so "xf gti" gives "".
std::string CarCode(const std::string& longName) {
    for (const CarCodeRow& row : kCarCodes)
        if (longName == row.longName) return row.code;
    return "";
}

std::string CarLongName(const std::string& code) {
    for (const CarCodeRow& row : kCarCodes)
        if (code == row.code) return row.longName;
    return "";
}

bool ParseModId(const std::string& text, uint32_t* id) {
    // The prefix is case-sensitive, while the hex digits may be either case. At most 6 digits
    // keeps the value to 24 bits. "mod:" alone fails, and *id is written only on success.
    if (text.compare(0, 4, "mod:") != 0) return false;
    const std::string hex = text.substr(4);
    if (hex.empty() || hex.size() > 6) return false;
    uint32_t v = 0;
    for (char c : hex) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *id = v;
    return true;
}

bool LooksLikeCarCode(const std::string& text) {
    return text.size() == 3 && Alnum(static_cast<uint8_t>(text[0])) && Alnum(static_cast<uint8_t>(text[1])) &&
           Alnum(static_cast<uint8_t>(text[2]));
}

// The steps run in this order: a mod id first, then a long name turned into its code, and
// otherwise the text itself cut to 4 bytes. For example, "XF GTI" gives "XFG" plus a NUL, and
// "mod:1" gives 01 00 00 00.
void CarNameField(const std::string& car, uint8_t out[4]) {
    memset(out, 0, 4);
    uint32_t id = 0;
    if (ParseModId(car, &id)) {
        // The low byte goes first, making it little-endian.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id >> (8 * i));
        return;
    }
    const std::string code = CarCode(car);
    const std::string& text = code.empty() ? car : code;
    memcpy(out, text.data(), text.size() < 4 ? text.size() : 4);
}

// A mod becomes six uppercase hex digits, zero-padded, so "mod:a" gives "00000A". A code with a
// long name gives that name. Long names and codes without one pass through unchanged.
std::string OriginalCarName(const std::string& car) {
    uint32_t id = 0;
    if (ParseModId(car, &id)) {
        char hex[8];
        snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(id));
        return hex;
    }
    const std::string longName = CarLongName(car);
    return longName.empty() ? car : longName;
}

}  // namespace sim
