// Today's InSim on the fake backend: the packets Flankguard sends, byte for
// byte; which datagrams count as packets; the handshake, keep-alive and
// version answer; players by id; car-position sets with lost packets.
#include "link/insim9.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/connect_loop.h"
#include "link/endpoint.h"
#include "link/link.h"
#include "spotter/prediction.h"
#include "spotter/race.h"
#include "spotter/run_report.h"
#include "sound/sound_bank.h"
#include "spotter/spotter.h"
#include "support/test_support.h"

using support::Bytes;

namespace {

const int32_t kMetre = 65536;
const uint16_t kCruise = 10000;  // raw speed, about 110 km/h

Bytes Tiny(uint8_t sub, uint8_t reqI = 0) {
    return Bytes{1, 3, reqI, sub};
}

// A packet of `length` bytes with its size byte and type.
Bytes Blank(uint8_t type, size_t length) {
    Bytes p(length, 0);
    p[0] = static_cast<uint8_t>(length / 4);
    p[1] = type;
    return p;
}

struct Sta9 {
    uint16_t flags = 0;
    uint8_t viewPlid = 1;
    uint8_t numP = 2;
    uint8_t race = 1;
    const char* track = "BL1";
};

Bytes State(const Sta9& f) {
    Bytes p = Blank(kSta9, 28);
    p[2] = kRequestId;
    PutU16(p.data() + 8, f.flags);
    p[11] = f.viewPlid;
    p[12] = f.numP;
    p[15] = f.race;
    memcpy(p.data() + 20, f.track, strnlen(f.track, 6));
    return p;
}

Bytes Join(uint8_t plid, const char* cname, uint8_t ucid = 0, const char* name = "Max", uint8_t numP = 1) {
    Bytes p = Blank(kNpl9, 76);
    p[3] = plid;
    p[4] = ucid;
    memcpy(p.data() + 8, name, strnlen(name, 24));
    memcpy(p.data() + 40, cname, 4);
    p[73] = numP;
    return p;
}

Bytes Small4(uint8_t type, uint8_t plid) {
    Bytes p = Blank(type, 4);
    p[3] = plid;
    return p;
}

struct Rec {
    uint8_t plid;
    uint8_t info = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint16_t speed = kCruise;
    uint16_t direction = 0;
    uint16_t heading = 0;
    int16_t angVel = 0;
};

Bytes Positions(const std::vector<Rec>& recs) {
    Bytes p = Blank(kMci9, 4 + 28 * recs.size());
    p[3] = static_cast<uint8_t>(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        uint8_t* c = p.data() + 4 + 28 * i;
        const Rec& r = recs[i];
        c[4] = r.plid;
        c[6] = r.info;
        PutS32(c + 8, r.x);
        PutS32(c + 12, r.y);
        PutU16(c + 20, r.speed);
        PutU16(c + 22, r.direction);
        PutU16(c + 24, r.heading);
        PutU16(c + 26, static_cast<uint16_t>(r.angVel));
    }
    return p;
}

// One whole set in one packet: FIRST on the first record, LAST on the last.
Bytes Set(std::vector<Rec> recs) {
    recs.front().info |= 0x40;
    recs.back().info |= 0x80;
    return Positions(recs);
}

Bytes Version(const char* version, const char* product, uint8_t insim, bool countsBytes = false) {
    Bytes p = Blank(kVer9, 20);
    if (countsBytes) p[0] = 20;
    p[2] = kRequestId;
    memcpy(p.data() + 4, version, strnlen(version, 8));
    memcpy(p.data() + 12, product, strnlen(product, 6));
    p[18] = insim;
    return p;
}

// How far a car at kCruise along +y goes in `sets` sets, in the same
// arithmetic as the race model carries a car on.
int32_t Along(int sets) {
    CarInfo car{};
    car.speed = kCruise;
    PredictCar(car, sets * 100);
    return car.y;
}

void SetTrace(bool on) {
    static char onText[] = "FLANKGUARD_TRACE=1";
    static char offText[] = "FLANKGUARD_TRACE=";
    putenv(on ? onText : offText);
}

class Insim9Test : public testing::Test {
protected:
    void SetUp() override {
        support::FreshDefaults();
        Settings.prediction = 0;  // positions as received unless a test says so
        ASSERT_EQ(1, Init());
        CreatePlayerTable();
        SelectProtocol(9);
        carLeft = carRight = wasLeft = wasRight = 0;
        ConnectState = Connecting;
        announced = false;
        fake::SetTick(100000);
        lastPacketTime = 1;
        SetTrace(true);
    }
    void TearDown() override {
        SetTrace(false);
        FreePlayerTable();
    }

    // Hands datagrams to the program; returns what it printed. Its trace
    // (one "run" line a spotter run) is collected in `trace`.
    std::string Deliver(const std::vector<Bytes>& datagrams) {
        for (const Bytes& d : datagrams) fake::QueueDatagram(d);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PollLink();
        trace += testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    std::string Deliver(const Bytes& d) { return Deliver(std::vector<Bytes>{d}); }

    // Connected, with the viewed player `view` and the race under way.
    void Connect(uint8_t view = 1, const char* track = "BL1") {
        Sta9 f;
        f.viewPlid = view;
        f.track = track;
        Deliver(State(f));
        ASSERT_EQ(Connected, ConnectState);
        fake::Sent().clear();
    }

    std::vector<std::string> Runs() const {
        std::vector<std::string> runs;
        size_t at = 0;
        while ((at = trace.find("run ", at)) != std::string::npos) {
            const size_t end = trace.find('\n', at);
            runs.push_back(trace.substr(at, end - at));
            at = end;
        }
        return runs;
    }
    std::vector<Bytes> SentBytes() const {
        std::vector<Bytes> out;
        for (const fake::Datagram& d : fake::Sent()) out.push_back(d.bytes);
        return out;
    }

    std::string trace;
};

// --- What Flankguard sends ------------------------------------------------

TEST_F(Insim9Test, InitPacketByteForByte) {
    struct Case {
        const char* adminPass;
        const char* field;  // the 16 bytes at 12, up to the NUL
    };
    const Case cases[] = {
        {"", ""}, {"secret", "secret"}, {"123456789012345", "123456789012345"},
        {"12345678901234567890", "123456789012345"},  // cut so that the NUL stays
    };
    for (const Case& c : cases) {
        snprintf(Settings.adminPass, sizeof Settings.adminPass, "%s", c.adminPass);
        Settings.srcPort = 30000;
        Bytes expected(44, 0);
        expected[0] = 11;
        expected[1] = 1;
        expected[2] = 1;
        expected[4] = 0x30;  // 30000 = 0x7530
        expected[5] = 0x75;
        expected[6] = 0x24;  // LOCAL | MCI
        expected[8] = 9;
        expected[10] = 100;  // ms between sets
        memcpy(expected.data() + 12, c.field, strlen(c.field));
        memcpy(expected.data() + 28, "Flankguard", 10);
        uint8_t isi[kIsi9Size];
        memset(isi, 0xEE, sizeof isi);
        BuildInit9(isi);
        EXPECT_EQ(expected, Bytes(isi, isi + kIsi9Size)) << c.adminPass;
    }
}

TEST_F(Insim9Test, AnnouncementIsAnMslOfTheLocalScreen) {
    uint8_t msl[kMsl9Size];
    memset(msl, 0xEE, sizeof msl);
    BuildAnnounce9(msl);
    Bytes expected(132, 0);
    expected[0] = 33;
    expected[1] = 40;
    const char text[] = "Flankguard v1.1b by Ralvino active";
    memcpy(expected.data() + 4, text, sizeof text);
    EXPECT_EQ(expected, Bytes(msl, msl + kMsl9Size));
}

TEST_F(Insim9Test, AttemptPacketsGoOutAsTinies) {
    SendInit9();
    RequestState9();
    SendClose9();
    const std::vector<Bytes> sent = SentBytes();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(44u, sent[0].size());
    EXPECT_EQ((Bytes{1, 3, 1, 7}), sent[1]) << "TINY_SST with a ReqI";
    EXPECT_EQ((Bytes{1, 3, 0, 2}), sent[2]) << "TINY_CLOSE";
    for (const fake::Datagram& d : fake::Sent()) {
        EXPECT_EQ("127.0.0.1", d.address);
        EXPECT_EQ(29999, d.port);
    }
}

// --- Which datagrams are packets --------------------------------------------

TEST_F(Insim9Test, OnlyDatagramsWhoseSizeByteGivesTheirLengthAreStamped) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool stamped;
    };
    Bytes none = Tiny(kTinyNone);
    Bytes longer = none;
    longer.push_back(0);
    Bytes wrongSize = none;
    wrongSize[0] = 2;
    Bytes sizeZero = none;
    sizeZero[0] = 0;
    Bytes cut = Positions({{1}, {2}});
    cut.resize(cut.size() - 4);
    const Case cases[] = {
        {"three bytes", Bytes{1, 3, 0}, false},
        {"empty", Bytes{}, false},
        {"one byte more than its size", longer, false},
        {"size byte 2 on 4 bytes", wrongSize, false},
        {"size byte 0", sizeZero, false},
        {"MCI cut short by a record", cut, false},
        {"unknown type", Blank(99, 8), true},
        {"unknown TINY sub-type", Tiny(200), true},
        {"MST, which Flankguard only sends", Blank(kMst9, 68), true},
    };
    for (const Case& c : cases) {
        fake::Sent().clear();
        lastPacketTime = 1;
        EXPECT_EQ("", Deliver(c.bytes)) << c.what;
        EXPECT_EQ(c.stamped ? 100000u : 1u, lastPacketTime) << c.what;
        EXPECT_TRUE(fake::Sent().empty()) << c.what;
        EXPECT_EQ(Connecting, ConnectState) << c.what;
    }
}

// --- Handshake, keep-alive, version -----------------------------------------

TEST_F(Insim9Test, FirstStateConnectsAsksForPlayersAndAnnouncesOncePerRun) {
    Sta9 f;
    f.viewPlid = 7;
    f.numP = 3;
    EXPECT_EQ("Connected\nSTA: Requesting player data...\n", Deliver(State(f)));
    EXPECT_EQ(Connected, ConnectState);
    EXPECT_EQ(100000u, lastPacketTime);
    std::vector<Bytes> sent = SentBytes();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ((Bytes{1, 3, 1, 14}), sent[0]) << "TINY_NPL, one request for every player";
    EXPECT_EQ(132u, sent[1].size());
    EXPECT_EQ(40, sent[1][1]);
    EXPECT_TRUE(announced);
    EXPECT_EQ(7, SnapshotOwnIndex());

    // A later state only updates the race state.
    fake::Sent().clear();
    f.track = "KY1R";
    EXPECT_EQ("", Deliver(State(f)));
    EXPECT_EQ(1, TrackMode);
    EXPECT_TRUE(fake::Sent().empty());

    // The next attempt connects again without a second announcement.
    ConnectState = Connecting;
    EXPECT_EQ("Connected\nSTA: Requesting player data...\n", Deliver(State(f)));
    EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 14}}), SentBytes());
}

TEST_F(Insim9Test, StateOfAnotherLengthIsNoState) {
    Bytes sta = State(Sta9());
    sta.resize(32);
    sta[0] = 8;
    EXPECT_EQ("", Deliver(sta));
    EXPECT_EQ(Connecting, ConnectState);
    EXPECT_EQ(0, StateSnapshot[15]);
}

TEST_F(Insim9Test, KeepAliveIsAnsweredAndReplyIsASignOfLife) {
    Deliver(Tiny(kTinyNone));
    EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 0, 0}}), SentBytes());
    fake::Sent().clear();
    lastPacketTime = 1;
    Deliver(Tiny(kTinyReply, kRequestId));
    EXPECT_EQ(100000u, lastPacketTime);
    EXPECT_TRUE(fake::Sent().empty());
}

TEST_F(Insim9Test, PingOnlyAfterMoreThan20sWithoutSending) {
    SendTiny9(kTinyNone, 0);  // the latest send, at 100000
    const TickMs sentAt = 100000;
    struct Case {
        TickMs now;
        bool ping;
    };
    for (const Case& c : {Case{sentAt + 19999, false}, Case{sentAt + 20000, false}, Case{sentAt + 20001, true}}) {
        fake::Sent().clear();
        fake::SetTick(c.now);
        KeepAlive9();
        if (!c.ping) {
            EXPECT_TRUE(fake::Sent().empty()) << c.now - sentAt;
            continue;
        }
        EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 3}}), SentBytes());
    }
    // The ping is a send: the next one waits another 20 s.
    fake::Sent().clear();
    fake::SetTick(sentAt + 40001);
    KeepAlive9();
    EXPECT_TRUE(fake::Sent().empty());
    fake::SetTick(sentAt + 40002);
    KeepAlive9();
    EXPECT_EQ(1u, fake::Sent().size());
}

TEST_F(Insim9Test, PingAcrossTheTickWrap) {
    fake::SetTick(0xFFFFF000u);
    SendTiny9(kTinyNone, 0);
    fake::Sent().clear();
    fake::SetTick(0xFFFFF000u + 20000u);
    KeepAlive9();
    EXPECT_TRUE(fake::Sent().empty());
    fake::SetTick(0xFFFFF000u + 20001u);
    KeepAlive9();
    EXPECT_EQ(1u, fake::Sent().size());
}

TEST_F(Insim9Test, VersionIsNamedAndAnOldGameIsToldWhatToDo) {
    EXPECT_EQ("LFS 0.7F S3, InSim 9... ", Deliver(Version("0.7F", "S3", 9)));
    EXPECT_EQ("LFS 0.8A S3, InSim 10... ", Deliver(Version("0.8A", "S3", 10)));
    const std::string advice =
        "This Live for Speed speaks InSim 8, older than Flankguard's InSim 9: update the game to 0.7A or newer.\n";
    // A game before 0.7A counts bytes in its size byte.
    EXPECT_EQ("LFS 0.6V S2, InSim 8.\n" + advice, Deliver(Version("0.6V", "S2", 8, true)));
    EXPECT_EQ("LFS 0.6V S2, InSim 8.\n", Deliver(Version("0.6V", "S2", 8, true))) << "advice once per run";
    // Fields without their NUL stay inside their width; control bytes are
    // not passed to the console.
    EXPECT_EQ("LFS 12345678 ABCDEF, InSim 9... ", Deliver(Version("123456789", "ABCDEFG", 9)));
    EXPECT_EQ("LFS ?[2J S3, InSim 9... ", Deliver(Version("\x1b[2J", "S3", 9)));
    EXPECT_EQ(Connecting, ConnectState);
    EXPECT_TRUE(fake::Sent().empty());
    // Once connected, a version answer has no attempt line to go on.
    Connect();
    lastPacketTime = 1;
    EXPECT_EQ("", Deliver(Version("0.7F", "S3", 9)));
    EXPECT_EQ(100000u, lastPacketTime);
}

TEST_F(Insim9Test, RaceStartTakesTheRestartRule) {
    Connect();
    Bytes rst = Blank(kRst9, 28);
    EXPECT_EQ("Race restarted, reconnecting...\nRST: Requesting player data...\n", Deliver(rst));
    EXPECT_EQ(Reconnect, ConnectState);
    EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 14}}), SentBytes());

    ConnectState = Connected;
    Settings.autoReconnectOnRestart = 0;
    fake::Sent().clear();
    EXPECT_EQ("RST: Requesting player data...\n", Deliver(rst));
    EXPECT_EQ(Connected, ConnectState);
    EXPECT_EQ(1u, fake::Sent().size());
}

// --- Players ----------------------------------------------------------------

TEST_F(Insim9Test, CarNamesMapToTheModelTable) {
    struct Case {
        const char cname[4];
        int32_t row;
        const char* shown;
    };
    const Case cases[] = {
        {{'X', 'F', 'G', 0}, 1, "XF GTI"},      {{'X', 'R', 'T', 0}, 3, "XR GT TURBO"},
        {{'F', 'Z', '5', 0}, 11, "FX50"},       {{'F', 'Z', 'R', 0}, 18, "FZ50 GTR"},
        {{'M', 'R', 'T', 0}, 8, "MRT5"},        {{'F', 'O', '8', 0}, 15, "FORMULA V8"},
        {{'F', 'B', 'M', 0}, 0, "FBM"},         {{'B', 'F', '1', 0}, 0, "BF1"},
        {{'x', 'f', 'g', 0}, 0, "xfg"},         {{'\x21', '\x3F', '\x5A', 0}, 0, "5A3F21"},
        {{'\x00', '\x00', '\x00', 0}, 0, "000000"},
        {{'\xEF', '\xBE', '\xAD', '\xDE'}, 0, "DEADBEEF"},
    };
    for (const Case& c : cases) {
        char label[16];
        EXPECT_EQ(c.row, CarModel9(reinterpret_cast<const uint8_t*>(c.cname), label, sizeof label)) << c.shown;
        EXPECT_STREQ(c.shown, label);
    }
}

TEST_F(Insim9Test, JoiningPlayersTakeSlotsAndAreNamed) {
    EXPECT_EQ("Player 40: Max car:XF GTI\n", Deliver(Join(40, "XFG", 3)));
    EXPECT_EQ("Player 7: ^1Anna car:FBM\n", Deliver(Join(7, "FBM", 4, "^1Anna")));
    EXPECT_EQ("Player 9: Mod car:5A3F21\n", Deliver(Join(9, "\x21\x3F\x5A", 5, "Mod")));
    // The name is read within its 24 bytes.
    EXPECT_EQ("Player 10: 123456789012345678901234 car:LX6\n",
              Deliver(Join(10, "LX6", 6, "1234567890123456789012345678")));
    // NumP 0 is a request to join, not a player in the race.
    EXPECT_EQ("", Deliver(Join(11, "XFG", 7, "Asks", 0)));
    EXPECT_EQ(-1, RaceSlotOf(11));

    EXPECT_EQ(0, RaceSlotOf(40));
    EXPECT_EQ(1, RaceSlotOf(7));
    EXPECT_EQ(1, RaceSlot(0).model);
    EXPECT_EQ(3, RaceSlot(0).ucid);
    EXPECT_EQ(0, RaceSlot(1).model);
    EXPECT_FALSE(RaceHasUnnamedPlayers());
}

// A player is shown once per change: the same name and car again (the
// answer to a repeated request, or after a reconnect) prints nothing, but
// still reaches the race model; a new car or name is shown; a player that
// left is shown again when back.
TEST_F(Insim9Test, PlayersAreShownOncePerChange) {
    EXPECT_EQ("Player 1: Max car:XF GTI\n", Deliver(Join(1, "XFG", 3)));
    EXPECT_EQ("", Deliver(Join(1, "XFG", 3)));
    EXPECT_EQ("Player 2: Anna car:FXO TURBO\n", Deliver(Join(2, "FXO", 4, "Anna")));
    EXPECT_EQ("", Deliver({Join(1, "XFG", 3), Join(2, "FXO", 4, "Anna")}));
    EXPECT_EQ("Player 2: Anna car:UF 1000\n", Deliver(Join(2, "UF1", 4, "Anna")));
    EXPECT_EQ("Player 2: Ben car:UF 1000\n", Deliver(Join(2, "UF1", 4, "Ben")));

    // The race model still takes the repeated join: back from the pits.
    Deliver(Small4(kPlp9, 1));
    EXPECT_EQ("", Deliver(Join(1, "XFG", 3)));
    EXPECT_NE(-1, RaceSlotOf(1));

    // Left by its packet, by its connection, or all cleared: shown again.
    Deliver(Small4(kPll9, 1));
    EXPECT_EQ("Player 1: Max car:XF GTI\n", Deliver(Join(1, "XFG", 3)));
    Bytes cnl = Blank(kCnl9, 8);
    cnl[3] = 3;
    Deliver(cnl);
    EXPECT_EQ("Player 1: Max car:XF GTI\n", Deliver(Join(1, "XFG", 3)));
    for (uint8_t sub : {kTinyClr, kTinyMpe}) {
        Deliver(Tiny(sub));
        EXPECT_EQ("Player 1: Max car:XF GTI\n", Deliver(Join(1, "XFG", 3))) << int(sub);
    }

    // A full field of 48: each shown once, none again.
    Deliver(Tiny(kTinyClr));
    for (int round = 0; round < 2; ++round) {
        std::string shown;
        for (int plid = 10; plid < 10 + 48; ++plid) shown += Deliver(Join(static_cast<uint8_t>(plid), "XRT"));
        EXPECT_EQ(round == 0 ? 48u : 0u, static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n')));
    }
}

// Ids move between slots as players leave and join: each is found where
// it is now, never where it was.
TEST_F(Insim9Test, IdsAreFoundInTheSlotsTheyHoldNow) {
    Deliver({Join(1, "XRT"), Join(2, "XRT")});
    EXPECT_EQ(0, RaceSlotOf(1));
    EXPECT_EQ(1, RaceSlotOf(2));
    Deliver(Small4(kPll9, 1));
    Deliver(Join(3, "XRT"));
    EXPECT_EQ(-1, RaceSlotOf(1));
    EXPECT_EQ(0, RaceSlotOf(3));
    Deliver(Join(1, "XFG"));
    EXPECT_EQ(2, RaceSlotOf(1));
    EXPECT_EQ(1, RaceSlot(2).model) << "the join names the car in its new slot";
    EXPECT_EQ(3, RaceSlot(0).plid) << "its old slot is the new player's";
    Deliver(Tiny(kTinyClr));
    Deliver({Join(2, "XRT"), Join(3, "XRT"), Join(1, "XRT")});
    EXPECT_EQ(0, RaceSlotOf(2));
    EXPECT_EQ(1, RaceSlotOf(3));
    EXPECT_EQ(2, RaceSlotOf(1));
    for (uint8_t plid : {4, 255}) EXPECT_EQ(-1, RaceSlotOf(plid));
    EXPECT_EQ(-1, RaceSlotOf(0));
}

TEST_F(Insim9Test, PlayersLeaveByTheirPacketsAndConnections) {
    Connect();
    for (uint8_t plid = 1; plid <= 6; ++plid) Deliver(Join(plid, "XRT", static_cast<uint8_t>(10 + plid / 3)));
    // ucids: 1,2 -> 10; 3,4,5 -> 11; 6 -> 12
    Deliver(Small4(kPll9, 2));
    EXPECT_EQ(-1, RaceSlotOf(2));
    Bytes cnl = Blank(kCnl9, 8);
    cnl[3] = 11;
    // A driver swap moves player 5 to connection 12 before 11 leaves.
    Bytes toc = Blank(kToc9, 8);
    toc[3] = 5;
    toc[4] = 11;
    toc[5] = 12;
    Deliver({toc, cnl});
    EXPECT_EQ(-1, RaceSlotOf(3));
    EXPECT_EQ(-1, RaceSlotOf(4));
    EXPECT_NE(-1, RaceSlotOf(5));
    EXPECT_NE(-1, RaceSlotOf(1));
    cnl[3] = 12;
    Deliver(cnl);
    EXPECT_EQ(-1, RaceSlotOf(5));
    EXPECT_EQ(-1, RaceSlotOf(6));
    EXPECT_NE(-1, RaceSlotOf(1));

    for (uint8_t sub : {kTinyClr, kTinyMpe}) {
        Deliver({Join(20, "XRT"), Join(21, "XRT")});
        Deliver(Tiny(sub));
        for (uint8_t plid : {1, 20, 21}) EXPECT_EQ(-1, RaceSlotOf(plid)) << int(sub);
    }
    // Packets of the wrong length change nothing.
    Deliver(Join(30, "XRT"));
    Bytes pll = Small4(kPll9, 30);
    pll.resize(8);
    pll[0] = 2;
    Deliver(pll);
    EXPECT_NE(-1, RaceSlotOf(30));
}

// --- Car positions ------------------------------------------------------------

TEST_F(Insim9Test, OneRunPerSetAfterItsLastRecord) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    const Rec own{1, 0, 0, 0};
    const Rec left{2, 0, -3 * kMetre, 0};
    // Info bits one by one: BLUE, YELLOW and LAG do not end a set.
    Rec flagged = left;
    flagged.info = 0x01 | 0x02 | 0x20;
    Rec first = own;
    first.info = 0x40;
    Deliver(Positions({first, flagged}));
    EXPECT_TRUE(Runs().empty());
    Rec last = left;
    last.info = 0x80 | 0x20;
    Deliver(Positions({last}));
    ASSERT_EQ((std::vector<std::string>{"run cars=2 own=0 left=1 right=0"}), Runs());

    // 0.8's further bits (0x04, 0x08, 0x10) are no FIRST or LAST either.
    trace.clear();
    first.info = 0x40 | 0x1C;
    flagged.info = 0x1C;
    Deliver(Positions({first, flagged}));
    EXPECT_TRUE(Runs().empty());
}

TEST_F(Insim9Test, RecordCountsOutsideOneToSixteenAreNoPackets) {
    Connect(1);
    Deliver(Join(1, "XFG"));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes zero = Blank(kMci9, 4);
    Bytes seventeen = Positions(std::vector<Rec>(17, Rec{1, 0xC0}));
    Bytes countTooHigh = Set({{1}});
    countTooHigh[3] = 2;
    for (const Case& c : {Case{"NumC 0", zero}, Case{"NumC 17", seventeen}, Case{"NumC 2 on 1 record", countTooHigh}}) {
        trace.clear();
        lastPacketTime = 1;
        Deliver(c.bytes);
        EXPECT_TRUE(Runs().empty()) << c.what;
        EXPECT_FALSE(RaceSlot(0).hasRecord) << c.what;
    }
    // 16 is the most: one packet of 16 records runs once.
    std::vector<Rec> sixteen;
    for (uint8_t plid = 1; plid <= 16; ++plid) sixteen.push_back(Rec{plid, 0, 0, plid * 10 * kMetre});
    Deliver(Set(sixteen));
    EXPECT_EQ((std::vector<std::string>{"run cars=16 own=0 left=0 right=0"}), Runs());
}

TEST_F(Insim9Test, FortyEightCarsInThreePacketsMakeOneRun) {
    Connect(33);
    std::vector<Bytes> joins;
    for (int plid = 1; plid <= 48; ++plid) joins.push_back(Join(static_cast<uint8_t>(plid), "FXO"));
    Deliver(joins);
    std::vector<Bytes> packets;
    for (int p = 0; p < 3; ++p) {
        std::vector<Rec> recs;
        for (int i = 0; i < 16; ++i) {
            const int plid = 48 - (p * 16 + i);  // no promised order
            recs.push_back(Rec{static_cast<uint8_t>(plid), 0, 0, plid * 20 * kMetre});
        }
        if (p == 0) recs.front().info = 0x40;
        if (p == 2) recs.back().info = 0x80;
        packets.push_back(Positions(recs));
    }
    Deliver({packets[0], packets[1]});
    EXPECT_TRUE(Runs().empty());
    // The own car (33) beside 34 is in the first packet, 32 in the second.
    Deliver(packets[2]);
    ASSERT_EQ(1u, Runs().size());
    EXPECT_EQ("run cars=48 own=32 left=0 right=0", Runs()[0]);
}

TEST_F(Insim9Test, ALostLastPacketLosesItsSetAndTheNextFirstBeginsAnew) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    // The set's first packet arrives; the one with LAST is lost.
    Deliver(Positions({Rec{1, 0x40}}));
    // Next set, both records in one packet.
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=2 own=0 left=1 right=0"}), Runs());
}

TEST_F(Insim9Test, ACarWhoseRecordIsLostIsCarriedOnNotDropped) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    // The own car and a car on the left, both at 10000 raw speed along +y
    // (direction 0), in two packets a set.
    auto set = [&](int32_t y, bool withLeft) {
        std::vector<Bytes> packets{Positions({Rec{1, 0x40, 0, y}})};
        if (withLeft) packets.push_back(Positions({Rec{2, 0x80, -3 * kMetre, y}}));
        else packets.back()[4 + 6] |= 0x80;  // the own car's record ends the set
        return packets;
    };
    Deliver(set(0, true));
    const int32_t before = PlayerTable[1].car.y;
    // The packet with the left car's record is lost in the next set.
    fake::SetTick(100100);
    Deliver(set(Along(1), false));
    ASSERT_EQ(2u, Runs().size());
    EXPECT_EQ("run cars=2 own=0 left=1 right=0", Runs()[1]) << "no false clear";
    // Carried on 100 ms along its direction of motion: the same arithmetic
    // as the prediction, 10000 * 200 units a second.
    CarInfo moved = RaceSlot(1).car;
    PredictCar(moved, 100);
    EXPECT_EQ(moved.y, PlayerTable[1].car.y);
    EXPECT_NE(before, PlayerTable[1].car.y);
    EXPECT_EQ(0, RaceSlot(1).car.y) << "the record itself is kept as received";
}

TEST_F(Insim9Test, ACarLeavesTheRunAfterHalfASecondWithoutRecords) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    // Only the own car's records come from now on, one set each 100 ms, so
    // car 2 is five sets old at 500 ms and six sets old at 600 ms; it is
    // carried on beside the own car all the while.
    struct Case {
        TickMs after;
        bool kept;
    };
    const Case cases[] = {{100, true}, {200, true}, {300, true}, {400, true}, {500, true}, {600, false}};
    for (const Case& c : cases) {
        trace.clear();
        fake::SetTick(100000 + c.after);
        Deliver(Set({Rec{1, 0, 0, Along(static_cast<int>(c.after / 100))}}));
        ASSERT_EQ(1u, Runs().size()) << c.after;
        EXPECT_EQ(c.kept ? "run cars=2 own=0 left=1 right=0" : "run cars=1 own=0 left=0 right=0", Runs()[0])
            << c.after;
    }
    // It is back with its next record.
    trace.clear();
    Deliver(Set({Rec{1, 0, 0, Along(7)}, Rec{2, 0, -3 * kMetre, Along(7)}}));
    EXPECT_EQ("run cars=2 own=0 left=1 right=0", Runs()[0]);
}

// While a cue plays nothing is received; the sets that waited are handled
// at once afterwards. A car whose packet of the next set was lost is then
// one set old, however long the cue took, and stays in the run.
TEST_F(Insim9Test, ACuesPlayingTimeDoesNotAgeTheRecords) {
    // Every sound a 45-byte WAV image that takes 700 ms to play.
    const uint8_t wave[45] = {'R', 'I', 'F', 'F', 37, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 1,
                              0, 0, 0, 128};
    for (SoundImage& image : SoundBank) {
        image.data = static_cast<uint8_t*>(malloc(sizeof wave));
        memcpy(image.data, wave, sizeof wave);
        image.size = sizeof wave;
    }
    fake::SetPlayMs(700);
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));  // "car left", 700 ms long
    ASSERT_EQ(1u, fake::Plays().size());
    Deliver(Set({Rec{1, 0, 0, Along(1)}}));          // car 2's packet lost
    Deliver(Set({Rec{1, 0, 0, Along(2)}, Rec{2, 0, -3 * kMetre, Along(2)}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=2 own=0 left=1 right=0", "run cars=2 own=0 left=1 right=0",
                                        "run cars=2 own=0 left=1 right=0"}),
              Runs());
    EXPECT_EQ(1u, fake::Plays().size()) << "no false clear, no second car left";
    ReleaseSoundBank();
}

TEST_F(Insim9Test, TheOwnCarIsTheViewedPlayer) {
    struct Case {
        uint8_t view;
        const char* run;
    };
    const Case cases[] = {
        {2, "run cars=2 own=1 left=1 right=0"},
        {0, "run cars=2 own=48 exit own"},   // nobody viewed
        {9, "run cars=2 own=48 exit own"},   // a player without a car
    };
    for (const Case& c : cases) {
        trace.clear();
        ConnectState = Connecting;
        Connect(c.view);
        Deliver({Join(1, "XFG"), Join(2, "XFG")});
        Deliver(Set({Rec{1, 0, -3 * kMetre}, Rec{2}}));
        EXPECT_EQ((std::vector<std::string>{c.run}), Runs()) << int(c.view);
    }
}

TEST_F(Insim9Test, StateGatesStopRunsButRecordsAreKept) {
    struct Case {
        const char* what;
        Sta9 state;
        uint8_t ovalOnly;
        bool runs;
    };
    Sta9 plain, noRace, paused, muted, replay, ky1;
    noRace.race = 0;
    paused.flags = 0x4;
    muted.flags = 0x1000;
    replay.flags = 0x2 | 0x200 | 0x8;
    ky1.track = "KY1";
    const Case cases[] = {
        {"racing", plain, 0, true},          {"no race", noRace, 0, false},   {"paused", paused, 0, false},
        {"sound off", muted, 0, false},      {"other flags", replay, 0, true}, {"oval only on BL1", plain, 1, false},
        {"oval only on KY1", ky1, 1, true},
    };
    for (const Case& c : cases) {
        trace.clear();
        Settings.ovalOnly = c.ovalOnly;
        Deliver(State(c.state));
        Deliver(Set({Rec{1, 0, 0, 7}}));
        EXPECT_EQ(c.runs ? 1u : 0u, Runs().size()) << c.what;
        EXPECT_EQ(7, RaceSlot(RaceSlotOf(1)).car.y) << c.what;
    }
}

TEST_F(Insim9Test, UnknownCarsTakeASlotAndArePlayersAskedForOnceASecond) {
    Connect(1);
    Deliver(Join(1, "XFG"));
    fake::Sent().clear();
    // Player 5 drives without a player packet.
    fake::SetTick(200000);
    Deliver(Set({Rec{1}, Rec{5, 0, -3 * kMetre}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=2 own=0 left=1 right=0"}), Runs());
    EXPECT_EQ(0, RaceSlot(RaceSlotOf(5)).model);
    EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 14}}), SentBytes());
    struct Case {
        TickMs after;
        bool asks;
    };
    for (const Case& c : {Case{500, false}, Case{1000, false}, Case{1001, true}, Case{2001, false}, Case{2002, true}}) {
        fake::Sent().clear();
        fake::SetTick(200000 + c.after);
        Deliver(Set({Rec{1}, Rec{5, 0, -3 * kMetre}}));
        EXPECT_EQ(c.asks ? 1u : 0u, fake::Sent().size()) << c.after;
    }
    // Once it is named, nobody is asked for.
    EXPECT_EQ("Player 5: Max car:RB4 GT\n", Deliver(Join(5, "RB4")));
    EXPECT_EQ(4, RaceSlot(RaceSlotOf(5)).model);
    fake::Sent().clear();
    fake::SetTick(300000);
    Deliver(Set({Rec{1}, Rec{5, 0, -3 * kMetre}}));
    EXPECT_TRUE(fake::Sent().empty());
}

TEST_F(Insim9Test, APlayerInThePitsIsOffTheTrackUntilItRejoins) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    Deliver(Small4(kPlp9, 2));
    Deliver(Set({Rec{1}}));
    // It leaves the pits: its record from before is not where it is now,
    // so it is in the run from its first new record on.
    Deliver(Join(2, "XRG"));
    Deliver(Set({Rec{1}}));
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=2 own=0 left=1 right=0", "run cars=1 own=0 left=0 right=0",
                                        "run cars=1 own=0 left=0 right=0", "run cars=2 own=0 left=1 right=0"}),
              Runs());
    EXPECT_EQ(2, RaceSlot(RaceSlotOf(2)).model) << "the new player packet names the new car";
}

TEST_F(Insim9Test, PlayerPacketsOfCarsOnTheTrackKeepTheirRecords) {
    // The answer to a player request names every player again, while their
    // cars drive: none of them may drop out of the next run.
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    // Car 2's packet of the next set is lost: it is carried on, not dropped.
    Deliver(Set({Rec{1, 0, 0, Along(1)}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=2 own=0 left=1 right=0", "run cars=2 own=0 left=1 right=0"}),
              Runs());
}

TEST_F(Insim9Test, AReusedPlidStartsFresh) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "FZR", 9)});
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    Deliver(Small4(kPll9, 2));
    // Another player joins under the same id, in another car, and has not
    // sent a record yet: it is not in the run with the old player's record.
    EXPECT_EQ("Player 2: Eve car:UF 1000\n", Deliver(Join(2, "UF1", 4, "Eve")));
    const RaceCar& c = RaceSlot(RaceSlotOf(2));
    EXPECT_EQ(9, c.model);
    EXPECT_EQ(4, c.ucid);
    EXPECT_FALSE(c.hasRecord);
    EXPECT_EQ(0, c.car.x);
    Deliver(Set({Rec{1}}));
    EXPECT_EQ("run cars=1 own=0 left=0 right=0", Runs().back());
}

TEST_F(Insim9Test, SlotsOfCarsSilentForAMinuteAreFreed) {
    Connect(1);
    std::vector<Bytes> joins;
    for (int plid = 1; plid <= 48; ++plid) joins.push_back(Join(static_cast<uint8_t>(plid), "XFG"));
    Deliver(joins);
    EXPECT_EQ(47, RaceSlotOf(48));
    // The roster is full: a 49th player has no slot while all are live.
    EXPECT_EQ("", Deliver(Join(49, "XFG")));
    EXPECT_EQ(-1, RaceSlotOf(49));
    // Player 1 keeps sending; the others have been silent for exactly a
    // minute, then for a minute and a millisecond.
    fake::SetTick(100000 + 60000);
    Deliver(Set({Rec{1}}));
    EXPECT_NE(-1, RaceSlotOf(2));
    fake::SetTick(100000 + 60001);
    Deliver(Set({Rec{1}}));
    EXPECT_EQ(-1, RaceSlotOf(2));
    EXPECT_EQ(0, RaceSlotOf(1));
    EXPECT_EQ("Player 49: Max car:XF GTI\n", Deliver(Join(49, "XFG")));
    EXPECT_EQ(1, RaceSlotOf(49));
}

TEST_F(Insim9Test, AFullRosterFreesIdleSlotsForANewCar) {
    Connect(1);
    std::vector<Bytes> joins;
    for (int plid = 1; plid <= 48; ++plid) joins.push_back(Join(static_cast<uint8_t>(plid), "XFG"));
    Deliver(joins);
    // No set completes, so nothing freed them yet; a join needs a slot.
    fake::SetTick(100000 + 60001);
    EXPECT_EQ("Player 60: Max car:XF GTI\n", Deliver(Join(60, "XFG")));
    EXPECT_EQ(0, RaceSlotOf(60));
}

// --- The side lights --------------------------------------------------------

// The left light, the right light, and the BFN that deletes a button.
Bytes LeftLight(uint8_t id = 230) {
    return Bytes{6, 45, 1, 0, id, 0, 0x60, 0, 1, 94, 32, 12, '^', '3', '<', '<', ' ', 'C', 'A', 'R', 0, 0, 0, 0};
}
Bytes RightLight(uint8_t id = 231) {
    return Bytes{6, 45, 1, 0, id, 0, 0xA0, 0, 167, 94, 32, 12, '^', '3', 'C', 'A', 'R', ' ', '>', '>', 0, 0, 0, 0};
}
Bytes DeleteButton(uint8_t id) {
    return Bytes{2, 42, 0, 0, 0, id, 0, 0};
}
// What the game sends when the racer clears or asks for buttons.
Bytes ButtonFunction(uint8_t subT) {
    return Bytes{2, 42, 0, subT, 0, 0, 0, 0};
}

// How many datagrams had gone out when each call of a run was asked for.
std::vector<size_t> sentAtCall;
void NoteSentAtCall(const RunReport& r) {
    if (r.kind == kReportCall) sentAtCall.push_back(fake::Sent().size());
}

class LightsTest : public Insim9Test {
public:
    void SetUp() override {
        Insim9Test::SetUp();
        Settings.sideLights = 1;
        sentAtCall.clear();
    }

    // Connected, own car PLID 1, other cars 2 (left lane) and 3 (right).
    void Race() {
        Connect(1);
        Deliver({Join(1, "XFG"), Join(2, "XFG"), Join(3, "XFG")});
        fake::Sent().clear();
    }
    // One set: the own car, and cars 2 and 3 alongside or far ahead.
    Bytes Field(bool left, bool right, int16_t ownAngVel = 0) {
        Rec own{1};
        own.angVel = ownAngVel;
        Rec l{2, 0, -3 * kMetre, left ? 0 : 200 * kMetre};
        Rec r{3, 0, 3 * kMetre, right ? 0 : 200 * kMetre};
        return Set({own, l, r});
    }
    // The datagrams a delivery makes the program send.
    std::vector<Bytes> SentBy(const std::vector<Bytes>& datagrams) {
        fake::Sent().clear();
        Deliver(datagrams);
        return SentBytes();
    }
    std::vector<Bytes> SentBy(const Bytes& d) { return SentBy(std::vector<Bytes>{d}); }
};

TEST_F(LightsTest, ButtonsByteForByte) {
    struct Case {
        int32_t left, right;
    };
    const Case cases[] = {{230, 231}, {0, 239}, {239, 0}, {17, 18}};
    for (const Case& c : cases) {
        Settings.leftLightId = c.left;
        Settings.rightLightId = c.right;
        uint8_t button[kLight9Size];
        BuildLight9(false, button);
        EXPECT_EQ(LeftLight(static_cast<uint8_t>(c.left)), Bytes(button, button + kLight9Size)) << c.left;
        BuildLight9(true, button);
        EXPECT_EQ(RightLight(static_cast<uint8_t>(c.right)), Bytes(button, button + kLight9Size)) << c.right;
        uint8_t del[kBfn9Size];
        BuildDeleteButton9(static_cast<uint8_t>(c.left), del);
        EXPECT_EQ(DeleteButton(static_cast<uint8_t>(c.left)), Bytes(del, del + kBfn9Size));
    }
    // The size byte counts the whole packet in fours: 12 bytes and 12 of
    // text, the NUL and the padding included.
    EXPECT_EQ(24, kLight9Size);
    EXPECT_EQ(6, LeftLight()[0]);
}

TEST_F(LightsTest, ALightFollowsItsSideFlagAndGoesOutBeforeTheRunsCalls) {
    AttachRunListener(NoteSentAtCall);
    Race();
    struct Step {
        const char* what;
        bool left, right;
        std::vector<Bytes> sent;
    };
    const Step steps[] = {
        {"a car on the left", true, false, {LeftLight()}},
        {"it stays", true, false, {}},
        {"three wide", true, true, {RightLight()}},
        {"the left clears", false, true, {DeleteButton(230)}},
        {"it moves to the left", true, false, {LeftLight(), DeleteButton(231)}},
        {"clear", false, false, {DeleteButton(230)}},
        {"still clear", false, false, {}},
        {"both at once", true, true, {LeftLight(), RightLight()}},
        {"both clear at once", false, false, {DeleteButton(230), DeleteButton(231)}},
    };
    for (const Step& step : steps) {
        sentAtCall.clear();
        EXPECT_EQ(step.sent, SentBy(Field(step.left, step.right))) << step.what;
        // Every call of the run was asked for after the lights went out.
        for (size_t n : sentAtCall) EXPECT_EQ(step.sent.size(), n) << step.what;
    }
    DetachRunListener(NoteSentAtCall);
}

TEST_F(LightsTest, LightsGoOffWhenTheCarsAreNoLongerJudged) {
    struct Case {
        const char* what;
        std::function<std::vector<Bytes>(LightsTest*)> act;
        std::vector<Bytes> before;  // what goes out before the deletes
        std::vector<Bytes> after;   // and after them
    };
    Sta9 paused, muted, noRace, noView;
    paused.flags = 0x4;
    muted.flags = 0x1000;
    noRace.race = 0;
    noView.viewPlid = 0;
    const Case cases[] = {
        {"own car spins", [](LightsTest* t) { return t->SentBy(t->Field(true, true, 2501)); }, {}, {}},
        {"own car left the race",
         [](LightsTest* t) {
             return t->SentBy({Small4(kPll9, 1), Set({Rec{2, 0, -3 * kMetre, 0}, Rec{3, 0, 3 * kMetre, 0}})});
         },
         {},
         // A set without the viewed car asks for the state.
         {Tiny(kTinySst, kRequestId)}},
        {"paused", [paused](LightsTest* t) { return t->SentBy(State(paused)); }, {}, {}},
        {"sound off", [muted](LightsTest* t) { return t->SentBy(State(muted)); }, {}, {}},
        {"no race", [noRace](LightsTest* t) { return t->SentBy(State(noRace)); }, {}, {}},
        {"no car viewed", [noView](LightsTest* t) { return t->SentBy(State(noView)); }, {}, {}},
        {"players cleared", [](LightsTest* t) { return t->SentBy(Tiny(kTinyClr)); }, {}, {}},
        {"multiplayer ended", [](LightsTest* t) { return t->SentBy(Tiny(kTinyMpe)); }, {}, {}},
        {"race restart",
         [](LightsTest* t) {
             Bytes rst = Blank(kRst9, 28);
             return t->SentBy(rst);
         },
         {},
         {Tiny(kTinyNpl, kRequestId)}},
        {"the attempt ends",
         [](LightsTest*) {
             fake::Sent().clear();
             Wire().sendClose();
             std::vector<Bytes> out;
             for (const fake::Datagram& d : fake::Sent()) out.push_back(d.bytes);
             return out;
         },
         {},
         {Tiny(kTinyClose)}},
    };
    for (const Case& c : cases) {
        SetUp();
        Race();
        ASSERT_EQ((std::vector<Bytes>{LeftLight(), RightLight()}), SentBy(Field(true, true))) << c.what;
        std::vector<Bytes> expect = c.before;
        expect.push_back(DeleteButton(230));
        expect.push_back(DeleteButton(231));
        expect.insert(expect.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(expect, c.act(this)) << c.what;
        TearDown();
    }
}

TEST_F(LightsTest, TheRacersClearHoldsUntilTheRacerAsksAgain) {
    Race();
    ASSERT_EQ(std::vector<Bytes>{LeftLight()}, SentBy(Field(true, false)));
    // The racer cleared the buttons: the game took them away; nothing goes
    // out, whatever the runs find.
    EXPECT_TRUE(SentBy(ButtonFunction(kBfnUserClear)).empty());
    EXPECT_TRUE(SentBy(Field(true, true)).empty());
    EXPECT_TRUE(SentBy(Field(false, true)).empty());
    EXPECT_TRUE(SentBy(Field(false, true, 2501)).empty());  // off, unseen
    EXPECT_TRUE(SentBy(Field(false, true)).empty());
    // Asked for again: what the runs find now shows at once.
    EXPECT_EQ(std::vector<Bytes>{RightLight()}, SentBy(ButtonFunction(kBfnRequest)));
    EXPECT_EQ(std::vector<Bytes>{}, SentBy(Field(false, true)));
    EXPECT_EQ((std::vector<Bytes>{LeftLight(), DeleteButton(231)}), SentBy(Field(true, false)));
    // A request says the game shows none of this program's buttons (it
    // lost them): the lights wanted show again. With nothing alongside a
    // request shows nothing.
    EXPECT_EQ(std::vector<Bytes>{LeftLight()}, SentBy(ButtonFunction(kBfnRequest)));
    EXPECT_TRUE(SentBy(ButtonFunction(kBfnUserClear)).empty());
    SentBy(Field(false, false));
    EXPECT_TRUE(SentBy(ButtonFunction(kBfnRequest)).empty());
    EXPECT_EQ(std::vector<Bytes>{LeftLight()}, SentBy(Field(true, false)));
    // A BFN of another length is no packet; the game's other subtypes
    // change nothing.
    Bytes longer = ButtonFunction(kBfnUserClear);
    longer[0] = 3;
    longer.resize(12, 0);
    EXPECT_TRUE(SentBy(longer).empty());
    EXPECT_TRUE(SentBy(ButtonFunction(kBfnDelete)).empty());
    EXPECT_TRUE(SentBy(ButtonFunction(kBfnClear)).empty());
    EXPECT_EQ(std::vector<Bytes>{DeleteButton(230)}, SentBy(Field(false, false)));
}

TEST_F(LightsTest, NoButtonByDefaultNorInTheOriginalProtocol) {
    // Default: the same runs, calls and all, and no button.
    Settings.sideLights = 0;
    Race();
    for (bool left : {true, false})
        for (bool right : {true, false}) EXPECT_TRUE(SentBy(Field(left, right)).empty());
    EXPECT_TRUE(SentBy(ButtonFunction(kBfnRequest)).empty());
    fake::Sent().clear();
    Wire().sendClose();
    EXPECT_EQ(std::vector<Bytes>{Tiny(kTinyClose)}, SentBytes());

    // The original protocol has no buttons: a run with cars on both sides
    // sends nothing, the setting on.
    Settings.sideLights = 1;
    SelectProtocol(0);
    StateSnapshot[15] = 1;
    StateSnapshot[11] = 0;
    memset(PlayerTable, 0, sizeof(PlayerSlot) * kTableSlots);
    for (int i = 0; i < 3; ++i) {
        PlayerTable[i].model = 1;
        PlayerTable[i].car.speed = kCruise;
    }
    PlayerTable[1].car.x = -3 * kMetre;
    PlayerTable[2].car.x = 3 * kMetre;
    fake::Sent().clear();
    trace.clear();
    testing::internal::CaptureStderr();
    RunSpotter(3);
    trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, trace.find("run cars=3 own=0 left=1 right=1")) << trace;
    EXPECT_TRUE(fake::Sent().empty());
}

}  // namespace

// --- Nothing lost for good ------------------------------------------------------
// Each test below loses exactly one or two datagrams of the game and shows
// how soon Flankguard knows again what they said.

namespace {

Bytes Answer(Bytes p) {
    p[2] = kRequestId;
    return p;
}

// A whole set in packets of up to 16 records, FIRST and LAST on its ends.
std::vector<Bytes> SetOf(std::vector<Rec> recs) {
    recs.front().info |= 0x40;
    recs.back().info |= 0x80;
    std::vector<Bytes> packets;
    for (size_t at = 0; at < recs.size(); at += 16)
        packets.push_back(Positions(std::vector<Rec>(recs.begin() + static_cast<long>(at),
                                                     recs.begin() + static_cast<long>(std::min(at + 16, recs.size())))));
    return packets;
}

}  // namespace

// Back to a fresh connection attempt at 100000, as in SetUp.
class Lossy : public Insim9Test {
protected:
    void Fresh() {
        SelectProtocol(9);
        ConnectState = Connecting;
        fake::SetTick(100000);
        carLeft = carRight = wasLeft = wasRight = 0;
        trace.clear();
        fake::Sent().clear();
    }
};

// The player packet of a car leaving the pits is lost: its first record
// puts it back on the track, in that very run, and asks who drives it (the
// car may have changed in the garage). The own car too: its runs go on.
TEST_F(Lossy, ACarBackFromThePitsWithoutItsPlayerPacketIsOnTheTrackAndAskedFor) {
    struct Case {
        uint8_t pitter;
        const char* away;  // the run while it is in the pits
        const char* back;  // the run of its first record
    };
    const Case cases[] = {
        {2, "run cars=1 own=0 left=0 right=0", "run cars=2 own=0 left=1 right=0"},
        {1, "run cars=1 own=48 exit own", "run cars=2 own=0 left=1 right=0"},
    };
    for (const Case& c : cases) {
        Fresh();
        Connect(1);
        Deliver({Join(1, "XFG"), Join(2, "XFG")});
        Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
        Deliver(Small4(kPlp9, c.pitter));
        fake::SetTick(100100);
        Deliver(Set({c.pitter == 1 ? Rec{2, 0, -3 * kMetre} : Rec{1}}));
        EXPECT_EQ(c.away, Runs().back()) << int(c.pitter);
        // Half a minute later it drives out in an RB4; that player packet is lost.
        trace.clear();
        fake::Sent().clear();
        fake::SetTick(130000);
        Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
        EXPECT_EQ((std::vector<std::string>{c.back}), Runs()) << int(c.pitter);
        EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 14}}), SentBytes()) << "asked at once";
        const RaceCar& car = RaceSlot(RaceSlotOf(c.pitter));
        EXPECT_TRUE(car.onTrack);
        EXPECT_FALSE(car.named);
        EXPECT_EQ(1, car.model) << "the old car until the answer";
        // The answer names the new car and keeps the record.
        EXPECT_EQ("Player " + std::to_string(c.pitter) + ": Max car:RB4 GT\n",
                  Deliver(Answer(Join(c.pitter, "RB4", 0, "Max", 2))));
        EXPECT_EQ(4, car.model);
        EXPECT_TRUE(car.hasRecord);
        trace.clear();
        fake::Sent().clear();
        fake::SetTick(130100);
        Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
        EXPECT_EQ((std::vector<std::string>{c.back}), Runs());
        EXPECT_TRUE(fake::Sent().empty());
    }
}

// A car that sent nothing for more than a second (its leaving the track and
// coming back may both have been lost) is asked for with its next record.
TEST_F(Lossy, ACarSilentForMoreThanASecondIsAskedForAgain) {
    struct Case {
        int silentSets;  // sets without its record
        bool asks;
    };
    for (const Case& c : {Case{10, false}, Case{11, true}}) {
        Fresh();
        Connect(1);
        Deliver({Join(1, "XFG"), Join(2, "XFG")});
        Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
        for (int i = 0; i < c.silentSets; ++i) Deliver(Set({Rec{1}}));
        fake::Sent().clear();
        fake::SetTick(200000);
        Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
        EXPECT_EQ(c.asks ? 1u : 0u, fake::Sent().size()) << c.silentSets;
        EXPECT_EQ(!c.asks, RaceSlot(1).named) << c.silentSets;
    }
}

// The state that names the racer's car once it joins is lost: sets whose
// run has no viewed car (nobody viewed, a player without a car, no race
// under way) ask for the state, at most once a second, and its answer ends
// the asking.
TEST_F(Lossy, SetsWithoutTheViewedCarAskForTheStateOnceASecond) {
    struct Case {
        const char* what;
        Sta9 state;
        bool asks;
    };
    Sta9 nobody, unknown, noRace, racing, paused, muted;
    nobody.viewPlid = 0;
    unknown.viewPlid = 9;
    noRace.race = 0;
    paused.flags = 0x4;
    muted.flags = 0x1000;
    const Case cases[] = {
        {"nobody viewed", nobody, true},   {"viewed player without a car", unknown, true},
        {"no race under way", noRace, true}, {"racing, the viewed car driving", racing, false},
        {"paused", paused, false},         {"sound off", muted, false},
    };
    for (const Case& c : cases) {
        Fresh();
        Deliver(State(c.state));
        ASSERT_EQ(Connected, ConnectState);
        Deliver({Join(1, "XFG"), Join(2, "XFG")});
        fake::Sent().clear();
        struct Step {
            TickMs after;
            bool asks;
        };
        for (const Step& s : {Step{0, true}, Step{500, false}, Step{1000, false}, Step{1001, true},
                              Step{2001, false}, Step{2002, true}}) {
            fake::Sent().clear();
            fake::SetTick(200000 + s.after);
            Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
            if (c.asks && s.asks)
                EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 7}}), SentBytes()) << c.what << " " << s.after;
            else
                EXPECT_TRUE(fake::Sent().empty()) << c.what << " " << s.after;
        }
    }

    // The racer's car 7 joins after the connection; the state that views it
    // is lost. The next set asks, its answer makes car 7 the own car.
    Fresh();
    Sta9 before;
    before.viewPlid = 0;
    Deliver(State(before));
    Deliver({Join(1, "XFG"), Join(2, "XFG")});
    fake::SetTick(200000);
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}}));
    Deliver(Join(7, "XFG", 5, "You", 3));
    fake::Sent().clear();
    trace.clear();
    fake::SetTick(201500);
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}, Rec{7, 0, 3 * kMetre}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=3 own=48 exit own"}), Runs());
    EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 7}}), SentBytes());
    Sta9 after;
    after.viewPlid = 7;
    Deliver(Answer(State(after)));
    EXPECT_FALSE(RaceStateInDoubt());
    trace.clear();
    fake::Sent().clear();
    fake::SetTick(201600);
    Deliver(Set({Rec{1}, Rec{2, 0, -3 * kMetre}, Rec{7, 0, 3 * kMetre}}));
    EXPECT_EQ((std::vector<std::string>{"run cars=3 own=2 left=1 right=0"}), Runs());
    EXPECT_TRUE(fake::Sent().empty());
    EXPECT_FALSE(RaceStateInDoubt());
}

// The attempt's own state request counts: the first doubt within a second
// of it does not ask again.
TEST_F(Insim9Test, TheAttemptsStateRequestCountsAsAsked) {
    RequestState9();  // at 100000
    Sta9 nobody;
    nobody.viewPlid = 0;
    Deliver(State(nobody));
    Deliver({Join(1, "XFG")});
    fake::Sent().clear();
    fake::SetTick(101000);
    Deliver(Set({Rec{1}}));
    EXPECT_TRUE(fake::Sent().empty());
    fake::SetTick(101001);
    Deliver(Set({Rec{1}}));
    EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 7}}), SentBytes());
}

// Twenty cars in two packets a set: the car alongside (3) in the first,
// with FIRST; the own car (18) in the second, with LAST. The packet with
// one set's LAST record and the one with the next set's FIRST record are
// both lost: the second packet of the next set begins a set of its own, so
// car 3 is carried on by the set it missed instead of being judged 3 m
// further behind beside a fresh own car (out of the 3.4 m overlap of two
// XF GTIs: a false "clear", then a second "car left").
class MergedSets : public Lossy {
protected:
    // The two packets of set `k`, every car at kCruise along +y.
    std::vector<Bytes> Packets(int k) {
        std::vector<Rec> first, second;
        for (uint8_t plid = 1; plid <= 20; ++plid) {
            Rec r{plid, 0, 0, Along(k)};
            if (plid == 3) {
                r.x = -3 * kMetre;  // alongside, 1 m behind: 4 m behind a set later
                r.y -= kMetre;
            } else if (plid != 18) r.y += (plid < 18 ? plid : -plid) * 12 * kMetre;
            (plid <= 16 ? first : second).push_back(r);
        }
        first.front().info = 0x40;
        second.back().info = 0x80;
        return {Positions(first), Positions(second)};
    }
};

TEST_F(MergedSets, NoFalseClearAndNoSecondCarLeft) {
    struct Case {
        const char* what;
        bool moving;  // the cars drive (else they stand)
    };
    Connect(18);
    std::vector<Bytes> joins;
    for (uint8_t plid = 1; plid <= 20; ++plid) joins.push_back(Join(plid, "XFG"));
    Deliver(joins);
    for (int k = 0; k < 3; ++k) {
        fake::SetTick(100000 + 100 * k);
        Deliver(Packets(k));
    }
    EXPECT_EQ(3u, Runs().size());
    for (const std::string& r : Runs()) EXPECT_EQ("run cars=20 own=17 left=1 right=0", r);
    trace.clear();
    // Set 3 loses its LAST packet, set 4 its FIRST packet.
    fake::SetTick(100300);
    Deliver(Packets(3)[0]);
    fake::SetTick(100400);
    Deliver(Packets(4)[1]);
    for (int k = 5; k < 8; ++k) {
        fake::SetTick(100000 + 100 * k);
        Deliver(Packets(k));
    }
    ASSERT_EQ(4u, Runs().size());
    for (const std::string& r : Runs()) EXPECT_EQ("run cars=20 own=17 left=1 right=0", r);
    // In the run of set 4 car 3 is its set-3 record moved on by one set.
    Deliver(Packets(8)[0]);
    fake::SetTick(100900);
    Deliver(Packets(9)[1]);
    EXPECT_EQ(RaceSlot(RaceSlotOf(18)).set, RaceSlot(RaceSlotOf(3)).set + 1);
    CarInfo moved = RaceSlot(RaceSlotOf(3)).car;
    PredictCar(moved, 100);
    EXPECT_EQ(moved.y, PlayerTable[2].car.y);
    EXPECT_EQ(Along(9), PlayerTable[17].car.y);
}

// How the race model tells the next set from the rest of the open one, at
// its edges: a car already filed in the open set; the distance moved since
// a car's last record against the sets between (more than half a set
// beyond them); cars too slow to tell, or without a record, do not count;
// the majority of those that count decides.
TEST_F(Insim9Test, TheNextSetIsToldByItsRecords) {
    Connect(1);
    Deliver({Join(1, "XFG"), Join(2, "XFG"), Join(3, "XFG"), Join(4, "XFG")});
    // A set with cars 1 to 3 standing at y 0, then the next set opened by
    // car 1's record alone.
    auto fresh = [&](uint16_t speed) {
        Deliver(Set({Rec{1, 0, 0, 0, speed}, Rec{2, 0, 10 * kMetre, 0, speed}, Rec{3, 0, 20 * kMetre, 0, speed}}));
        Deliver(Positions({Rec{1, 0x40, 0, 0, speed}}));
    };
    auto car = [](int32_t x, int32_t y, uint16_t speed) {
        CarInfo c{};
        c.x = x;
        c.y = y;
        c.speed = speed;
        return c;
    };
    // kCruise moves 10000 * 100 / 32768 * 0.1 m a set.
    const double perSet = 10000 * 100.0 / 32768.0 * 0.1;
    const auto at = [&](double sets) { return static_cast<int32_t>(sets * perSet * kMetre); };
    struct Case {
        const char* what;
        std::vector<uint8_t> plids;
        std::vector<CarInfo> cars;
        uint16_t before;  // the speed of the set before
        bool begins;
    };
    const Case cases[] = {
        {"a car filed in the open set", {1}, {car(0, 0, 0)}, 0, true},
        {"moved 1.49 sets", {2}, {car(10 * kMetre, at(1.49), kCruise)}, kCruise, false},
        {"moved 1.51 sets", {2}, {car(10 * kMetre, at(1.51), kCruise)}, kCruise, true},
        {"moved 2 sets sideways", {2}, {car(10 * kMetre + at(2), 0, kCruise)}, kCruise, true},
        // 1638 is 0.49988 m a set, 1639 0.50018 m: 2 m are four sets.
        {"too slow to tell", {2}, {car(10 * kMetre, 2 * kMetre, 1638)}, 1638, false},
        {"just fast enough", {2}, {car(10 * kMetre, 2 * kMetre, 1639)}, 1639, true},
        {"a car without a slot", {9}, {car(0, at(3), kCruise)}, kCruise, false},
        {"two of three moved on", {2, 3, 4}, {car(10 * kMetre, at(2), kCruise), car(20 * kMetre, at(2), kCruise),
                                              car(0, 0, kCruise)}, kCruise, true},
        {"one of two moved on", {2, 3}, {car(10 * kMetre, at(2), kCruise), car(20 * kMetre, at(1), kCruise)},
         kCruise, false},
    };
    for (const Case& c : cases) {
        fresh(c.before);
        EXPECT_EQ(c.begins, RaceRecordsBeginSet(c.plids.data(), c.cars.data(), static_cast<int>(c.plids.size())))
            << c.what;
    }
    // Without an open set nothing begins one.
    Deliver(Set({Rec{1}}));
    const uint8_t one = 1;
    const CarInfo same = car(0, 0, 0);
    EXPECT_FALSE(RaceRecordsBeginSet(&one, &same, 1));
}

// A leaving player's packet is lost with the roster full (48): the player
// silent longest, for more than a second, gives its slot to the newcomer,
// whether its player packet or its record comes first.
TEST_F(Lossy, AFullRosterGivesTheSlotSilentLongestToANewPlayer) {
    struct Case {
        const char* what;
        bool byJoin;
    };
    for (const Case& c : {Case{"player packet", true}, Case{"record", false}}) {
        Fresh();
        Connect(1);
        std::vector<Bytes> joins;
        std::vector<Rec> all;
        for (uint8_t plid = 1; plid <= 48; ++plid) {
            joins.push_back(Join(plid, "XFG"));
            all.push_back(Rec{plid, 0, 0, plid * 10 * kMetre});
        }
        Deliver(joins);
        Deliver(SetOf(all));  // at 100000
        // Player 10 leaves, its PLL lost; player 11 was heard of last at
        // 100000 too but keeps sending from 100500 on.
        std::vector<Rec> rest = all;
        rest.erase(rest.begin() + 9);
        rest.push_back(Rec{60, 0, 5 * kMetre, 0});
        struct Step {
            TickMs at;
            int slot;  // of player 60 afterwards
        };
        for (const Step& s : {Step{100500, -1}, Step{101000, -1}, Step{101001, 9}}) {
            fake::SetTick(s.at);
            fake::Sent().clear();
            if (c.byJoin) {
                Deliver(Join(60, "XRT", 0, "New", 48));
                Deliver(SetOf(std::vector<Rec>(rest.begin(), rest.end() - 1)));
            } else {
                Deliver(SetOf(rest));
            }
            EXPECT_EQ(s.slot, RaceSlotOf(60)) << c.what << " " << s.at;
        }
        EXPECT_EQ(-1, RaceSlotOf(10));
        EXPECT_EQ(c.byJoin, RaceSlot(9).named) << c.what;
        if (!c.byJoin) {
            EXPECT_EQ((std::vector<Bytes>{Bytes{1, 3, 1, 14}}), SentBytes()) << "and who it is is asked";
        }
    }
}

// A record the game marks LAG (positions missing or late) may jump: it has
// no say in whether a packet begins the next set.
TEST_F(MergedSets, ALaggingRecordDoesNotBeginASet) {
    for (uint8_t lag : {0x20, 0x00}) {
        SCOPED_TRACE(lag);
        Fresh();
        Connect(18);
        std::vector<Bytes> joins;
        for (uint8_t plid = 1; plid <= 20; ++plid) joins.push_back(Join(plid, "XFG"));
        Deliver(joins);
        for (int k = 0; k < 3; ++k) Deliver(Packets(k));
        // Set 3: the first packet; then car 17 alone, five sets on; then
        // cars 18 to 20 with LAST.
        Deliver(Packets(3)[0]);
        Deliver(Positions({Rec{17, lag, 0, Along(8) + 17 * 12 * kMetre}}));
        std::vector<Rec> rest;
        for (uint8_t p = 18; p <= 20; ++p) rest.push_back(Rec{p, 0, 0, Along(3) + (p == 18 ? 0 : -p * 12 * kMetre)});
        rest.back().info = 0x80;
        Deliver(Positions(rest));
        EXPECT_EQ(lag ? 0u : 1u, RaceSlot(RaceSlotOf(18)).set - RaceSlot(RaceSlotOf(3)).set);
    }
}
