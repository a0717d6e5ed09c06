// The simulator's side of today's InSim: every builder byte for byte, the
// split of a set into MCI packets, the readers, the car names, and the
// peer's own answers (version, state, players, ping, close, an old game)
// over loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "sim/drive.h"
#include "sim/insim9.h"
#include "sim/peer.h"

namespace scenarios {
namespace {

// Turns text into bytes two hex digits at a time, skipping spaces. The loop needs i + 1 < size, so
// a lone trailing digit is dropped and "" gives no bytes.
sim::Bytes FromHex(const std::string& hex) {
    sim::Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
        if (hex[i] == ' ') continue;
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        ++i;
    }
    return b;
}

// `length` zero bytes with the given hex at the given offsets.
sim::Bytes Expected(size_t length, const std::vector<std::pair<size_t, std::string>>& fields) {
    // at() throws if a field runs past `length`, so a case with a wrong offset fails at once
    // instead of writing out of bounds.
    sim::Bytes b(length, 0);
    for (const auto& f : fields) {
        const sim::Bytes part = FromHex(f.second);
        for (size_t i = 0; i < part.size(); ++i) b.at(f.first + i) = part[i];
    }
    return b;
}

// Gives a string's characters as hex with no terminating zero: "S3" gives "53 33 ". In Expected,
// the zero after a text comes from the zero fill.
std::string Text(const char* s) {
    std::string hex;
    char buf[4];
    for (const char* c = s; *c; ++c) {
        snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(*c));
        hex += buf;
    }
    return hex;
}

sim::StaFields State() {
    sim::StaFields s;
    // 0x1204 appears little-endian as "04 12" at offset 8 of the STA.
    s.flags = 0x1204;
    s.ownIndex = 9;  // the original's field: not on today's wire
    s.viewPlid = 6;
    s.playerCount = 20;
    s.raceActive = 1;
    s.track = "KY1R";
    return s;
}

// plid 7 and ucid 3 are the bytes 07 03 at offsets 3 and 4 of every NPL below.
sim::Player Alice(const std::string& car) {
    sim::Player p;
    p.index = 4;  // the original's field: not on today's wire
    p.name = "Alice";
    p.car = car;
    p.plid = 7;
    p.ucid = 3;
    p.plate = "PLATE123";
    return p;
}

sim::CompCar FullRecord() {
    sim::CompCar c;
    // Each field is chosen so that its little-endian bytes can be told apart in the MCI below. For
    // example, x = -2 gives FE FF FF FF, z = 0x7FFFFFFF gives FF FF FF 7F, and angVel = -2500 is
    // 0xF63C, giving 3C F6.
    c.node = 0x1234;
    c.lap = 0x0203;
    c.plid = 9;
    c.position = 4;
    c.info = 0x01;
    c.x = -2;
    c.y = 0x01020304;
    c.z = 0x7FFFFFFF;
    c.speed = 0x8000;
    c.direction = 0xFFFF;
    c.heading = 0x4000;
    c.angVel = -2500;
    return c;
}

struct BuilderCase {
    const char* what;
    sim::Bytes built;
    sim::Bytes expected;
};

TEST(Insim9Builders, ByteForByte) {
    sim::VersionFields old;
    old.version = "0.6V";
    old.product = "S2";
    old.insim = 8;
    sim::VersionFields longText;
    longText.version = "0.7F_long";
    longText.product = "DEMO123";
    sim::StaFields wideTrack = State();
    wideTrack.track = "ABCDEFG";
    sim::Player longName = Alice("XFG");
    longName.name = "A name of twenty-six chars";
    longName.plate = "";
    sim::RstFields rst;
    rst.raceLaps = 5;
    rst.numP = 20;
    rst.timing = 0x43;
    rst.qualMins = 0x0A;
    rst.track = "BL1";

    const BuilderCase cases[] = {
        {"TINY_NONE", sim::BuildTiny(sim::Tiny::None), FromHex("01 03 00 00")},
        {"TINY_REPLY", sim::BuildTiny(sim::Tiny::Reply, 0xA5), FromHex("01 03 A5 04")},
        {"TINY_CLOSE", sim::BuildTiny(sim::Tiny::Close), FromHex("01 03 00 02")},
        {"TINY_SST", sim::BuildTiny(sim::Tiny::Sst, 1), FromHex("01 03 01 07")},
        {"TINY_NPL", sim::BuildTiny(sim::Tiny::Npl, 1), FromHex("01 03 01 0E")},
        {"TINY_PING", sim::BuildTiny(sim::Tiny::Ping, 1), FromHex("01 03 01 03")},
        {"VER", sim::BuildVer(1, sim::VersionFields()),
         Expected(20, {{0, "05 02 01 00"}, {4, Text("0.7F")}, {12, Text("S3")}, {18, "09"}})},
        {"VER of a game older than 0.7A: bytes in the size byte", sim::BuildVer(7, old),
         Expected(20, {{0, "14 02 07 00"}, {4, Text("0.6V")}, {12, Text("S2")}, {18, "08"}})},
        {"VER with texts cut to their fields", sim::BuildVer(2, longText),
         Expected(20, {{0, "05 02 02 00"}, {4, Text("0.7F_lon")}, {12, Text("DEMO12")}, {18, "09"}})},
        {"STA", sim::BuildSta9(3, State()),
         Expected(28, {{0, "07 05 03 00"}, {8, "04 12"}, {11, "06 14"}, {15, "01"}, {20, Text("KY1R")}})},
        {"STA with a track cut to six bytes", sim::BuildSta9(0, wideTrack),
         Expected(28, {{0, "07 05 00 00"}, {8, "04 12"}, {11, "06 14"}, {15, "01"}, {20, Text("ABCDEF")}})},
        {"NPL", sim::BuildNpl9(1, Alice("XR GT TURBO"), 12),
         Expected(76, {{0, "13 15 01 07 03"}, {8, Text("Alice")}, {32, Text("PLATE123")}, {40, "58 52 54 00"},
                       {73, "0C"}})},
        {"NPL of a car by its code", sim::BuildNpl9(0, Alice("FBM"), 1),
         Expected(76, {{0, "13 15 00 07 03"}, {8, Text("Alice")}, {32, Text("PLATE123")}, {40, "46 42 4D 00"},
                       {73, "01"}})},
        {"NPL of a mod", sim::BuildNpl9(0, Alice("mod:5A3F21"), 2),
         Expected(76, {{0, "13 15 00 07 03"}, {8, Text("Alice")}, {32, Text("PLATE123")}, {40, "21 3F 5A 00"},
                       {73, "02"}})},
        {"NPL with a name cut to 24 bytes", sim::BuildNpl9(0, longName, 3),
         Expected(76, {{0, "13 15 00 07 03"}, {8, Text("A name of twenty-six cha")}, {40, "58 46 47 00"}, {73, "03"}})},
        {"PLP", sim::BuildPlp9(5), FromHex("01 16 00 05")},
        {"PLL", sim::BuildPll9(5), FromHex("01 17 00 05")},
        {"RST", sim::BuildRst9(rst), Expected(28, {{0, "07 11 00 00 05 0A 14 43"}, {8, Text("BL1")}})},
        {"MCI of one record as given",
         sim::BuildMci9({FullRecord()}),
         FromHex("08 26 00 01 34 12 03 02 09 04 01 00 FE FF FF FF 04 03 02 01 FF FF FF 7F 00 80 FF FF 00 40 3C F6")},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing hex strings makes a failure show both byte lists in readable form.
        EXPECT_EQ(sim::Hex(c.expected), sim::Hex(c.built));
    }
}

// A set's records as ids 1..n, split into packets of sixteen with FIRST on
// the first record of the set and LAST on its last.
struct SplitCase {
    // The number of cars in the set, and how many records each packet must hold, in order.
    size_t cars;
    std::vector<size_t> perPacket;
};

TEST(Insim9Builders, SetsSplitIntoPacketsOfSixteen) {
    const SplitCase cases[] = {
        {1, {1}}, {2, {2}}, {16, {16}}, {17, {16, 1}}, {20, {16, 4}}, {32, {16, 16}}, {40, {16, 16, 8}},
        {48, {16, 16, 16}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.cars);
        std::vector<sim::CompCar> cars(c.cars);
        for (size_t i = 0; i < c.cars; ++i) cars[i].plid = static_cast<uint8_t>(i + 1);
        // Giving car 1 an Info bit of its own shows that the builder ORs FIRST (0x40) in beside
        // it: 0x01 becomes 0x41.
        cars[0].info = 0x01;  // a BLUE flag stays beside FIRST
        const std::vector<sim::Bytes> packets = sim::BuildMciSet9(cars);
        ASSERT_EQ(c.perPacket.size(), packets.size());
        // Each packet is its records as given, Info bits added.
        std::vector<sim::CompCar> flagged = cars;
        // With a single car, FIRST and LAST fall on the same record, so its info is 0x01 | 0x40 |
        // 0x80 = 0xC1, which matches `info` below.
        flagged.front().info |= 0x40;
        flagged.back().info |= 0x80;
        // `from` moves by each packet's count, so for 20 cars the slices are records 0–15 and
        // 16–19.
        for (size_t p = 0, from = 0; p < packets.size(); from += c.perPacket[p], ++p) {
            const std::vector<sim::CompCar> slice(flagged.begin() + static_cast<long>(from),
                                                  flagged.begin() + static_cast<long>(from + c.perPacket[p]));
            EXPECT_EQ(sim::Hex(sim::BuildMci9(slice)), sim::Hex(packets[p])) << "packet " << p;
        }
        uint8_t nextPlid = 1;
        for (size_t p = 0; p < packets.size(); ++p) {
            const sim::Bytes& b = packets[p];
            const size_t n = c.perPacket[p];
            // For 16 records, the packet is 4 + 448 = 452 bytes and the size byte is 113, since
            // 113 * 4 = 452.
            ASSERT_EQ(4 + 28 * n, b.size());
            EXPECT_EQ(1 + 7 * n, b[0]);
            EXPECT_EQ(38, b[1]);
            EXPECT_EQ(0, b[2]);
            EXPECT_EQ(n, b[3]);
            for (size_t r = 0; r < n; ++r) {
                const uint8_t* rec = b.data() + 4 + 28 * r;
                // The plid is at offset 4 of each record. Since the ids were given as 1..n, they
                // must follow on across packets without a gap.
                EXPECT_EQ(nextPlid++, rec[4]);
                const bool first = p == 0 && r == 0;
                const bool last = p + 1 == packets.size() && r + 1 == n;
                const uint8_t info = static_cast<uint8_t>((first ? 0x41 : 0) | (last ? 0x80 : 0));
                EXPECT_EQ(info, rec[6]) << "packet " << p << " record " << r;
            }
        }
    }
    // An empty set gives no packets at all, not one empty MCI.
    EXPECT_TRUE(sim::BuildMciSet9({}).empty());
    // One packet holds sixteen records at most.
    EXPECT_EQ(4 + 28 * 16u, sim::BuildMci9(std::vector<sim::CompCar>(17)).size());
}

// ToCompCar copies x, y, speed, direction, heading and angVel from the original's record and takes
// the plid from its second argument. z and info stay zero.
TEST(Insim9Builders, CompCarTakesTheOriginalsFields) {
    sim::CarRecord r;
    r.x = -65536;
    r.y = 123456;
    r.speed = 9102;
    r.direction = 16380;
    r.heading = 16000;
    r.angVel = -3000;
    const sim::CompCar c = sim::ToCompCar(r, 12);
    EXPECT_EQ(12, c.plid);
    EXPECT_EQ(-65536, c.x);
    EXPECT_EQ(123456, c.y);
    EXPECT_EQ(0, c.z);
    EXPECT_EQ(9102, c.speed);
    EXPECT_EQ(16380, c.direction);
    EXPECT_EQ(16000, c.heading);
    EXPECT_EQ(-3000, c.angVel);
    EXPECT_EQ(0, c.info);
}

TEST(Insim9Readers, PacketsTinyAndIsi) {
    struct Case {
        const char* hex;
        bool packet;
        bool sst;
    } cases[] = {
        {"01 03 01 07", true, true},
        {"01 03 00 07", true, true},
        {"01 03 01 0E", true, false},
        {"02 03 01 07 00 00 00 00", true, false},  // a TINY must be 4 bytes
        {"02 03 01 07", false, false},             // size byte and length disagree
        {"01 04 01 07", true, false},              // a SMALL, not a TINY
        {"01 03 01", false, false},
        {"", false, false},
        {"53 53 54 00 00 00 00 00", false, false},  // the original's SST
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const sim::Bytes b = FromHex(c.hex);
        EXPECT_EQ(c.packet, sim::IsPacket9(b));
        uint8_t reqI = 0xEE;
        EXPECT_EQ(c.sst, sim::IsTiny(b, sim::Tiny::Sst, &reqI));
        if (c.sst) {
            EXPECT_EQ(b[2], reqI);
        }
    }
    // Bytes 4–5, "30 75", are 0x7530 = 30000, little-endian. With them zeroed, IsiAnswerPort
    // returns the fallback it is given.
    sim::Bytes isi = Expected(44, {{0, "0B 01 01 00 30 75 24 00 09"}});
    EXPECT_TRUE(sim::IsIsi9(isi));
    EXPECT_EQ(30000, sim::IsiAnswerPort(isi, 4000));
    isi[4] = isi[5] = 0;
    EXPECT_EQ(4000, sim::IsiAnswerPort(isi, 4000));
    isi[0] = 44;  // bytes in the size byte: not today's
    EXPECT_FALSE(sim::IsIsi9(isi));
    // A 48-byte ISI is refused even though its size byte, 0x0C, matches its length.
    EXPECT_FALSE(sim::IsIsi9(Expected(48, {{0, "0C 01 01 00"}})));
}

TEST(Insim9Readers, NamesForTheTimeline) {
    const std::pair<const char*, const char*> cases[] = {
        {"01 03 01 07", "TINY SST"}, {"01 03 00 00", "TINY NONE"}, {"01 03 01 03", "TINY PING"},
        {"01 03 00 63", "TINY 99"},  {"01 17 00 05", "PLL"},       {"01 C8 00 00", "type 200"},
        {"05 02 01 00", "VER"},      {"08 26 00 01", "MCI"},       {"21 28 00 00", "MSL"},
        {"0B 01 01 00", "ISI"},      {"01", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, sim::PacketName9(FromHex(c.first))) << c.first;
}

TEST(CarNames, CodesLongNamesAndMods) {
    const std::pair<const char*, const char*> rows[] = {
        {"XFG", "XF GTI"},    {"XRG", "XR GT"},      {"XRT", "XR GT TURBO"}, {"RB4", "RB4 GT"},
        {"FXO", "FXO TURBO"}, {"LX4", "LX4"},        {"LX6", "LX6"},         {"MRT", "MRT5"},
        {"UF1", "UF 1000"},   {"RAC", "RA"},         {"FZ5", "FX50"},        {"FOX", "FORMULA XR"},
        {"XFR", "XF GTR"},    {"UFR", "UF GTR"},     {"FO8", "FORMULA V8"},  {"FXR", "FXO GTR"},
        {"XRR", "XR GTR"},    {"FZR", "FZ50 GTR"},
    };
    // Every row must map code to long name and back. OriginalCarName must give the long name from
    // either form, and ModelLength must agree for both.
    for (const auto& r : rows) {
        EXPECT_EQ(r.first, sim::CarCode(r.second));
        EXPECT_EQ(r.second, sim::CarLongName(r.first));
        EXPECT_EQ(r.second, sim::OriginalCarName(r.first));
        EXPECT_EQ(r.second, sim::OriginalCarName(r.second));
        EXPECT_EQ(sim::ModelLength(r.second), sim::ModelLength(r.first)) << r.first;
    }
    // For a non-standard code, lower case, a short code or an empty string, there is no long name,
    // and OriginalCarName returns the input as it is.
    for (const char* none : {"FBM", "BF1", "xfg", "XF", ""}) {
        EXPECT_EQ("", sim::CarLongName(none)) << none;
        EXPECT_EQ(none, sim::OriginalCarName(none));
    }
    EXPECT_EQ("", sim::CarCode("xf gti"));
    EXPECT_EQ("5A3F21", sim::OriginalCarName("mod:5A3F21"));
    // A mod id comes back in upper case and padded to six digits: "mod:ab" gives "0000AB".
    EXPECT_EQ("0000AB", sim::OriginalCarName("mod:ab"));
    EXPECT_FLOAT_EQ(6.8f, sim::ModelLength("XFG"));
    EXPECT_FLOAT_EQ(5.6f, sim::ModelLength("MRT"));
    // Cars without a known length, mods included, get 8.4.
    for (const char* unknown : {"FBM", "BF1", "mod:5A3F21"}) EXPECT_FLOAT_EQ(8.4f, sim::ModelLength(unknown));

    struct Mod {
        const char* text;
        bool ok;
        uint32_t id;
    } mods[] = {
        {"mod:5A3F21", true, 0x5A3F21}, {"mod:ab", true, 0xAB},   {"mod:FFFFFF", true, 0xFFFFFF},
        {"mod:1234567", false, 0},      {"mod:", false, 0},       {"mod:12G4", false, 0},
        {"MOD:12", false, 0},           {"5A3F21", false, 0},     {"mod:-1", false, 0},
    };
    for (const Mod& m : mods) {
        uint32_t id = 0;
        EXPECT_EQ(m.ok, sim::ParseModId(m.text, &id)) << m.text;
        if (m.ok) {
            EXPECT_EQ(m.id, id) << m.text;
        }
    }
    // LooksLikeCarCode wants exactly three letters or digits, in either case.
    for (const char* code : {"XFG", "BF1", "123", "abc"}) EXPECT_TRUE(sim::LooksLikeCarCode(code)) << code;
    for (const char* other : {"XF", "XFGT", "X-G", "X G", ""}) EXPECT_FALSE(sim::LooksLikeCarCode(other)) << other;

    uint8_t field[4];
    // A mod goes into the four-byte field as its 24-bit id, little-endian, then a zero. A long
    // name goes in as its code.
    sim::CarNameField("mod:5A3F21", field);
    EXPECT_EQ(0, memcmp(field, "\x21\x3F\x5A\x00", 4));
    sim::CarNameField("FX50", field);
    EXPECT_EQ(0, memcmp(field, "FZ5\0", 4));
    sim::CarNameField("QQQ", field);  // an unknown code goes as it is
    EXPECT_EQ(0, memcmp(field, "QQQ\0", 4));
}

// The simulator's peer in today's protocol, and a client on loopback that
// plays Flankguard's part.
class Peer9 : public testing::Test {
protected:
    void SetUp() override {
        // Each peer opens on port 0 and is then reached through Port(). PeerPort() is checked
        // later to see where answers go.
        ASSERT_TRUE(sim.Open(0)) << sim.Error();
        ASSERT_TRUE(client.Open(0)) << client.Error();
        sim.config.insim = 9;
        sim.config.state = State();
        // The three players cover three cases: XFG racing, FBM in the pits with plid 8, and a mod
        // with plid 9 that is not in the race.
        sim.config.players = {Alice("XFG"), Alice("FBM"), Alice("mod:5A3F21")};
        sim.config.players[1].plid = 8;
        sim.config.players[1].inPits = true;
        sim.config.players[2].plid = 9;
        sim.config.players[2].inRace = false;
        // The client reacts to nothing by itself.
        client.config.answerState = client.config.answerPlayers = false;
        // 0x7F000001 is 127.0.0.1.
        client.SetPeer(0x7F000001, sim.Port());
    }
    // Sends `bytes` from the client; returns what the simulator sent back.
    std::vector<sim::Bytes> Exchange(const sim::Bytes& bytes, sim::Peer* to = nullptr) {
        to = to ? to : &client;
        // Only packets that arrive at `to` after this point are returned. An answer sent to
        // another peer shows up only when that peer is passed as `to`.
        const size_t before = to->Received().size();
        client.Send(bytes);
        // `received_` holds the simulator's total from the previous call. The loop waits, up to 50
        // pumps of 20, for one more packet, then moves on even if none came.
        for (int i = 0; i < 50 && sim.Received().size() < received_ + 1; ++i) sim.Pump(20);
        received_ = sim.Received().size();
        to->Pump(100);
        std::vector<sim::Bytes> out;
        for (size_t i = before; i < to->Received().size(); ++i) out.push_back(to->Received()[i].bytes);
        return out;
    }
    sim::Bytes Isi(uint8_t reqI, uint16_t udpPort) {
        // A 44-byte ISI with size byte 0B. Byte 8 holds the protocol asked for (9 here, changed by
        // tests through isi[8]), the ReqI is at 2, the answer port is little-endian at 4, and
        // "Flankguard" is at 28.
        sim::Bytes b = Expected(44, {{0, "0B 01 00 00"}, {6, "24 00 09 00 64 00"}, {28, Text("Flankguard")}});
        b[2] = reqI;
        sim::PutLe16(b, 4, udpPort);
        return b;
    }
    sim::Peer sim;
    sim::Peer client;
    size_t received_ = 0;
};

TEST_F(Peer9, IsiIsAnsweredWithVersionAtItsPort) {
    const std::vector<sim::Bytes> ver = Exchange(Isi(1, client.Port()));
    ASSERT_EQ(1u, ver.size());
    EXPECT_EQ(sim::Hex(sim::BuildVer(1, sim::VersionFields())), sim::Hex(ver[0]));
    // The simulator takes the ISI's port as the one it answers to.
    EXPECT_EQ(client.Port(), sim.PeerPort());
    // Without a ReqI no version.
    EXPECT_TRUE(Exchange(Isi(0, client.Port())).empty());
}

// A 0.8 game answers with the version asked where it can.
TEST_F(Peer9, ANewerGameAnswersWithTheVersionAsked) {
    sim.config.insim = 10;
    sim.config.version.version = "0.8A";
    sim.config.version.insim = 10;
    sim::Bytes isi = Isi(1, client.Port());
    // A game speaking 10 answers with the version asked when it is 9 or 10. When 8 or 11 is asked,
    // it answers with its own 10.
    for (const std::pair<uint8_t, uint8_t> asked : {std::make_pair(9, 9), std::make_pair(10, 10),
                                                    std::make_pair(8, 10), std::make_pair(11, 10)}) {
        isi[8] = asked.first;
        const std::vector<sim::Bytes> ver = Exchange(isi);
        ASSERT_EQ(1u, ver.size());
        EXPECT_EQ(5, ver[0][0]);
        EXPECT_EQ(asked.second, ver[0][18]) << "asked for " << int(asked.first);
        // This reads the version text as a C string; it ends because Expected zero-fills the field
        // after "0.8A".
        EXPECT_EQ("0.8A", std::string(reinterpret_cast<const char*>(ver[0].data() + 4)));
    }
    // Today's 0.7 answers with its own.
    sim.config.insim = 9;
    sim.config.version.insim = 9;
    isi[8] = 10;
    const std::vector<sim::Bytes> ver = Exchange(isi);
    ASSERT_EQ(1u, ver.size());
    EXPECT_EQ(9, ver[0][18]);
}

TEST_F(Peer9, AnswersGoToTheIsisUdpPortOrElseItsSource) {
    sim::Peer other;
    ASSERT_TRUE(other.Open(0));
    // Answers go to the port the ISI names, even when that port is not the sender's.
    EXPECT_EQ(1u, Exchange(Isi(3, other.Port()), &other).size());
    EXPECT_EQ(other.Port(), sim.PeerPort());
    // A zero port sends the answer back to the ISI's source, the client.
    EXPECT_EQ(1u, Exchange(Isi(3, 0)).size());
    EXPECT_EQ(client.Port(), sim.PeerPort());
}

TEST_F(Peer9, StatePlayersAndPing) {
    Exchange(Isi(1, client.Port()));
    // An SST's ReqI, here 5, comes back in the STA.
    const std::vector<sim::Bytes> sta = Exchange(sim::BuildTiny(sim::Tiny::Sst, 5));
    ASSERT_EQ(1u, sta.size());
    EXPECT_EQ(sim::Hex(sim::BuildSta9(5, State())), sim::Hex(sta[0]));

    // One NPL for each player in the race and out of the pits, with the
    // request's ReqI; the one in the pits counts as in the race.
    const std::vector<sim::Bytes> npl = Exchange(sim::BuildTiny(sim::Tiny::Npl, 2));
    ASSERT_EQ(1u, npl.size());
    // Only one NPL arrives, that of the first player, with the request's ReqI 2.
    EXPECT_EQ(sim::Hex(sim::BuildNpl9(2, Alice("XFG"), 2)), sim::Hex(npl[0]));

    const std::vector<sim::Bytes> reply = Exchange(sim::BuildTiny(sim::Tiny::Ping, 9));
    ASSERT_EQ(1u, reply.size());
    // A PING comes back as a TINY_REPLY with the same ReqI 9.
    EXPECT_EQ("01 03 09 04", sim::Hex(reply[0]));
    sim.config.answerPing = false;
    EXPECT_TRUE(Exchange(sim::BuildTiny(sim::Tiny::Ping, 9)).empty());
}

TEST_F(Peer9, CloseIsCountedAndTheNextIsiAnswered) {
    Exchange(Isi(1, client.Port()));
    // A CLOSE gets no answer, only a count. A new ISI then opens the exchange again, and SST works
    // once more.
    EXPECT_TRUE(Exchange(sim::BuildTiny(sim::Tiny::Close)).empty());
    EXPECT_EQ(1u, sim.Closes());
    EXPECT_EQ(1u, Exchange(Isi(1, client.Port())).size());
    EXPECT_EQ(1u, Exchange(sim::BuildTiny(sim::Tiny::Sst, 1)).size());
}

TEST_F(Peer9, AnOldGameAnswersOnlyItsVersion) {
    sim.config.version.version = "0.6V";
    sim.config.version.insim = 8;
    const std::vector<sim::Bytes> ver = Exchange(Isi(1, client.Port()));
    ASSERT_EQ(1u, ver.size());
    // A game at 0.6V with protocol 8 answers the ISI with a 20-byte VER carrying 0x14 in its size
    // byte and 8 at offset 18. It answers SST, NPL and PING with nothing.
    EXPECT_EQ(20u, ver[0].size());
    EXPECT_EQ(0x14, ver[0][0]);
    EXPECT_EQ(8, ver[0][18]);
    EXPECT_TRUE(Exchange(sim::BuildTiny(sim::Tiny::Sst, 1)).empty());
    EXPECT_TRUE(Exchange(sim::BuildTiny(sim::Tiny::Npl, 1)).empty());
    EXPECT_TRUE(Exchange(sim::BuildTiny(sim::Tiny::Ping, 1)).empty());
}

TEST_F(Peer9, WhatIsNotAPacketIsIgnored) {
    Exchange(Isi(1, client.Port()));
    // Each of these bytes fails IsPacket9 or is the original's SST, so each is dropped without an
    // answer.
    for (const char* hex : {"02 03 01 07", "01 03 01", "02 03 01 07 00 00 00 00", "53 53 54 00 00 00 00 00"})
        EXPECT_TRUE(Exchange(FromHex(hex)).empty()) << hex;
}

// A peer whose config.insim is left as it is receives today's ISI but sends nothing, and does not
// take 4321 as its answer port.
TEST(PeerOriginal, TodaysIsiIsNoIsiThere) {
    sim::Peer sim, client;
    ASSERT_TRUE(sim.Open(0));
    ASSERT_TRUE(client.Open(0));
    client.SetPeer(0x7F000001, sim.Port());
    sim::Bytes isi = Expected(44, {{0, "0B 01 01 00"}, {8, "09"}});
    sim::PutLe16(isi, 4, 4321);
    client.Send(isi);
    // The wait is bounded by 50 pumps of 20 so the test ends even if the packet never arrives.
    for (int i = 0; i < 50 && sim.Received().empty(); ++i) sim.Pump(20);
    ASSERT_EQ(1u, sim.Received().size());
    EXPECT_TRUE(sim.Sent().empty());
    EXPECT_NE(4321, sim.PeerPort());
}

}  // namespace
}  // namespace scenarios
