// HandlePacket: validation, time stamps, acknowledgements, the handshake,
// race restarts and the track class.
#include "link/dispatch.h"

#include <gtest/gtest.h>

#include <random>

#include "app/connect_loop.h"
#include "link/endpoint.h"
#include "link/link.h"
#include "spotter/player_table.h"
#include "support/test_support.h"

using support::Bytes;
using support::SentIds;

namespace {

// SetUp sets the tick to 5000 and lastPacketTime to 1, so a packet that is stamped shows 5000 and
// one that is not leaves 1.
class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        support::FreshDefaults();
        ASSERT_EQ(1, Init());
        CreatePlayerTable();
        fake::SetTick(5000);
        lastPacketTime = 1;
    }
    void TearDown() override { FreePlayerTable(); }

    // Hands one datagram to the dispatcher; returns what it printed.
    std::string Deliver(const Bytes& bytes) {
        // The datagram is queued first, then one PollLink handles it while stdout is captured.
        fake::QueueDatagram(bytes);
        testing::internal::CaptureStdout();
        PollLink();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(DispatchTest, AcknowledgedPacketsOfTheRightLengthAreAnswered) {
    struct Case {
        const char* id;
        size_t length;
    };
    const Case cases[] = {{"LAP", 60}, {"NCN", 60}, {"CNL", 56}, {"PLP", 56}, {"PLL", 56}, {"CPR", 88},
                          {"REN", 8},  {"CLR", 8},  {"SPX", 12}, {"RES", 108}, {"REO", 36}, {"RST", 20}};
    // With this setting off, the RST case leaves the connect state unchanged, as the first
    // RaceRestart case shows.
    Settings.autoReconnectOnRestart = 0;
    uint16_t value = 500;
    for (const Case& c : cases) {
        // Each packet goes out at its expected length and one byte either side. Only the exact
        // length earns a reply, but all three are stamped.
        for (size_t length : {c.length - 1, c.length, c.length + 1}) {
            fake::Sent().clear();
            lastPacketTime = 1;
            // value starts at 501 and grows, so each case's acknowledgement is distinct.
            Deliver(support::Acked(c.id, length, ++value));
            EXPECT_EQ(5000u, lastPacketTime) << c.id << " is stamped whatever its length";
            if (length != c.length) {
                EXPECT_TRUE(fake::Sent().empty()) << c.id << " of " << length << " bytes";
                continue;
            }
            ASSERT_FALSE(fake::Sent().empty()) << c.id;
            Bytes ack = support::Small("ACK", value);
            EXPECT_EQ(ack, fake::Sent()[0].bytes) << c.id << ": the acknowledgement goes first";
        }
    }
}

TEST_F(DispatchTest, LapExampleBytes) {
    Bytes lap = support::Packet("LAP", 60);
    // The last two bytes of a 60-byte LAP come back as the ACK value 0x0205, in the low two bytes
    // of the four-byte field.
    lap[58] = 0x05;
    lap[59] = 0x02;
    Deliver(lap);
    ASSERT_EQ(1u, fake::Sent().size());
    EXPECT_EQ((Bytes{0x41, 0x43, 0x4B, 0x00, 0x05, 0x02, 0x00, 0x00}), fake::Sent()[0].bytes);
}

TEST_F(DispatchTest, AckOfAnyLengthIsAnsweredWithZero) {
    for (size_t length : {4u, 8u, 9u, 512u, 700u}) {
        fake::Sent().clear();
        Bytes ack = support::Small("ACK", 77);
        ack.resize(length, 0xEE);
        // An incoming ACK of any length, from 4 to 700 bytes, is answered with ACK 0 and not with
        // its own value of 77.
        Deliver(ack);
        ASSERT_EQ(1u, fake::Sent().size()) << length;
        EXPECT_EQ(support::Small("ACK", 0), fake::Sent()[0].bytes);
    }
}

TEST_F(DispatchTest, MalformedIdentifierIsReportedAndOtherwiseIgnored) {
    Bytes bad = support::Acked("LAP", 60, 3);
    // A non-zero byte after the three letters makes the identifier invalid. The packet is then
    // neither stamped nor answered; only a message is printed.
    bad[3] = 'X';
    EXPECT_EQ("...which was invalid :P\n", Deliver(bad));
    EXPECT_EQ(1u, lastPacketTime);
    EXPECT_TRUE(fake::Sent().empty());
}

TEST_F(DispatchTest, ReceivesWithoutAnIdentifierHaveNoEffect) {
    // A failed receive first leaves stale identifier bytes in the buffer.
    Deliver(support::Acked("LAP", 60, 3));
    fake::Sent().clear();
    lastPacketTime = 1;
    for (size_t length : {0u, 1u, 2u, 3u}) {
        // Datagrams of zero to three bytes, and a failed receive, must not reuse the "LAP" left in
        // the buffer by the first delivery.
        EXPECT_EQ("", Deliver(Bytes(length, 'Z')));
    }
    fake::QueueReceiveError();
    EXPECT_EQ("", Deliver(Bytes{'L', 'A', 'P'}));
    EXPECT_EQ(1u, lastPacketTime);
    EXPECT_TRUE(fake::Sent().empty());
}

TEST_F(DispatchTest, UnknownIdentifierIsStampedAndIgnored) {
    // An unknown identifier is stamped, but nothing is sent in reply.
    EXPECT_EQ("", Deliver(support::Packet("XYZ", 60)));
    EXPECT_EQ(5000u, lastPacketTime);
    EXPECT_TRUE(fake::Sent().empty());
}

TEST_F(DispatchTest, TrackModeFromTheFiveTrackBytes) {
    struct Case {
        const char track[6];
        int32_t mode;
    };
    // "KY1" gives 0, "KY1R" gives 1, and anything else gives 2, case-sensitively. "KY1X" differs
    // at byte 3 and "KY1RX" at byte 4, where "KY1R" has its NUL.
    const Case cases[] = {
        {"KY1", 0}, {"KY1R", 1}, {"KY2", 2}, {"ky1", 2}, {"KY1X", 2},
        {"KY1RX", 2}, {"ky1r", 2}, {"BL1", 2}, {"", 2}, {"KY", 2},
    };
    ConnectState = Connected;
    for (const Case& c : cases) {
        support::StaFields f;
        f.track = c.track;
        Deliver(support::Sta(f));
        EXPECT_EQ(c.mode, TrackMode) << c.track;
    }
    // The bytes after the five compared ones do not count.
    Bytes sta = support::Sta({});
    // Byte 20 is where the track starts. "KY1R\0" fills the five compared bytes and "XYZ" lies
    // beyond them.
    memcpy(sta.data() + 20, "KY1R\0XYZ", 8);
    Deliver(sta);
    EXPECT_EQ(1, TrackMode);
}

TEST_F(DispatchTest, FirstStateWhileConnectingCompletesTheHandshakeInOrder) {
    ConnectState = Connecting;
    PlayerTable[1].model = 3;
    support::StaFields f;
    f.playerCount = 3;
    // With playerCount 3 and PlayerTable[1] already holding a model, player data is requested for
    // indexes 0 and 2 only. An NLI with value 100 comes first and a 68-byte MST last.
    const std::string out = Deliver(support::Sta(f));
    EXPECT_EQ("Connected\nSTA: Requesting player data...\n", out);
    EXPECT_EQ(Connected, ConnectState);
    EXPECT_EQ((std::vector<std::string>{"NLI", "NPL", "NPL", "MST"}), SentIds());
    EXPECT_EQ(support::Small("NLI", 100), fake::Sent()[0].bytes);
    EXPECT_EQ(support::Small("NPL", 0), fake::Sent()[1].bytes);
    EXPECT_EQ(support::Small("NPL", 2), fake::Sent()[2].bytes);
    EXPECT_EQ(68u, fake::Sent()[3].bytes.size());
    EXPECT_TRUE(announced);
    // The snapshot keeps the first 28 bytes of the STA as received.
    EXPECT_EQ(0, memcmp(StateSnapshot, support::Sta(f).data(), 28));

    // Later states only refresh the snapshot and the track class.
    fake::Sent().clear();
    // In Connected, a changed track and player count update TrackMode and the snapshot but send
    // nothing.
    f.track = "KY1";
    f.playerCount = 9;
    EXPECT_EQ("", Deliver(support::Sta(f)));
    EXPECT_TRUE(fake::Sent().empty());
    EXPECT_EQ(9, SnapshotPlayerCount());
    EXPECT_EQ(0, TrackMode);
}

TEST_F(DispatchTest, HandshakeAfterAReconnectSendsNoSecondAnnouncement) {
    announced = true;
    ConnectState = Connecting;
    EXPECT_EQ("Connected\nSTA: Requesting player data...\n", Deliver(support::Sta({})));
    // Because announced is already set, only the NLI goes out.
    EXPECT_EQ((std::vector<std::string>{"NLI"}), SentIds());
}

TEST_F(DispatchTest, StateInOtherConnectStatesOnlyUpdatesTheSnapshot) {
    for (ConnectStateValue state : {Idle, Connected, Reconnect, Quit}) {
        ConnectState = state;
        support::StaFields f;
        f.playerCount = 4;
        // ownIndex follows the state, so each pass leaves a snapshot distinct from the one before.
        f.ownIndex = static_cast<uint8_t>(state);
        EXPECT_EQ("", Deliver(support::Sta(f)));
        EXPECT_EQ(state, ConnectState);
        EXPECT_EQ(f.ownIndex, SnapshotOwnIndex());
        EXPECT_TRUE(fake::Sent().empty());
    }
}

TEST_F(DispatchTest, StateOfTheWrongLengthChangesNothing) {
    ConnectState = Connecting;
    support::StaFields f;
    f.track = "KY1R";
    for (size_t length : {27u, 29u}) {
        Bytes sta = support::Sta(f);
        // At 27 or 29 bytes, even "KY1R" leaves TrackMode at 0, the state at Connecting and the
        // snapshot zero.
        sta.resize(length);
        EXPECT_EQ("", Deliver(sta));
        EXPECT_EQ(Connecting, ConnectState);
        EXPECT_EQ(0, TrackMode);
        EXPECT_EQ(0, StateSnapshot[0]);
    }
}

TEST_F(DispatchTest, RaceRestart) {
    struct Case {
        uint8_t autoReconnect;
        ConnectStateValue before;
        ConnectStateValue after;
        const char* out;
    };
    const Case cases[] = {
        {0, Connected, Connected, "RST: Requesting player data...\n"},
        {1, Connected, Reconnect, "Race restarted, reconnecting...\nRST: Requesting player data...\n"},
        {1, Connecting, Reconnect, "Race restarted, reconnecting...\nRST: Requesting player data...\n"},
    };
    for (const Case& c : cases) {
        fake::Sent().clear();
        Settings.autoReconnectOnRestart = c.autoReconnect;
        ConnectState = c.before;
        // A player count of 2 in the snapshot gives the two NPL requests after the ACK, whether or
        // not the state changes.
        StateSnapshot[12] = 2;  // playerCount
        EXPECT_EQ(c.out, Deliver(support::Acked("RST", 20, 42)));
        EXPECT_EQ(c.after, ConnectState);
        EXPECT_EQ((std::vector<std::string>{"ACK", "NPL", "NPL"}), SentIds());
        EXPECT_EQ(support::Small("ACK", 42), fake::Sent()[0].bytes);
    }
}

TEST_F(DispatchTest, PlayerAndCarPacketsNeedTheirExactLength) {
    // An NPL of the exact length prints the player and stores the car model, 7 for "LX6". At 99
    // bytes it is ignored.
    EXPECT_EQ("Player 4: Ann car:LX6\n", Deliver(support::Npl(4, "Ann", "LX6")));
    EXPECT_EQ(7, PlayerTable[4].model);
    Bytes shortNpl = support::Npl(5, "Bob", "LX6");
    shortNpl.resize(99);
    EXPECT_EQ("", Deliver(shortNpl));
    EXPECT_EQ(0, PlayerTable[5].model);
    EXPECT_TRUE(fake::Sent().empty()) << "player packets are not acknowledged";

    // The race is marked active through snapshot byte 15, so a correct MCI updates car slot 0. The
    // 200-byte one leaves x at 0.
    StateSnapshot[15] = 1;  // raceActive
    support::Car car;
    car.x = 1234;
    Bytes mci = support::Mci(1, 0, {car});
    mci.resize(200);
    Deliver(mci);
    EXPECT_EQ(0, PlayerTable[0].car.x);
    mci = support::Mci(1, 0, {car});
    Deliver(mci);
    EXPECT_EQ(1234, PlayerTable[0].car.x);
}

// Whatever arrives, the dispatcher stays within its buffers and keeps
// answering; run under the sanitizers this finds any stray access.
TEST_F(DispatchTest, ArbitraryDatagramsAreSurvived) {
    // The fixed seed gives the same 3000 datagrams on every run.
    std::mt19937 rng(12345);
    const char* ids[] = {"STA", "NPL", "MCI", "RST", "ACK", "LAP", "ZZZ"};
    ConnectState = Connecting;
    for (int i = 0; i < 3000; ++i) {
        Bytes d(rng() % 600);
        for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
        // Three in four of the datagrams with at least four bytes get a known identifier with its
        // NUL. A third of all datagrams are cut to lengths the handlers accept, so the handlers
        // run on random contents.
        if (d.size() >= 4 && rng() % 4 != 0) memcpy(d.data(), ids[rng() % 7], 4);
        if (rng() % 3 == 0) {
            const size_t lengths[] = {28, 100, 204, 20, 8, 60};
            d.resize(lengths[rng() % 6]);
        }
        fake::QueueDatagram(d);
    }
    testing::internal::CaptureStdout();
    // One PollLink handles the whole queue, and its output is discarded. Afterwards a LAP must
    // still be acknowledged with 99.
    PollLink();
    testing::internal::GetCapturedStdout();
    fake::Sent().clear();
    Deliver(support::Acked("LAP", 60, 99));
    ASSERT_EQ(1u, fake::Sent().size());
    EXPECT_EQ(support::Small("ACK", 99), fake::Sent()[0].bytes);
}

}  // namespace
