// The endpoint's start-up, its packet layouts and PollLink's draining.
#include "link/endpoint.h"
#include "link/link.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"

using support::Bytes;

namespace {

// Fixture shared by every endpoint test; its only job is to reset the shared settings and the fake
// network before each test.
class EndpointTest : public testing::Test {
protected:
    // Settings and the fake backend are globals, so each test starts from defaults here; tests
    // that loop over cases call FreshDefaults again per case for the same reason.
    void SetUp() override { support::FreshDefaults(); }
};

TEST_F(EndpointTest, InitBindsSrcPortAndSendsToAddressAndDestPort) {
    Settings.srcPort = 30000;
    Settings.destPort = 29998;
    // Init returns 1 when the endpoint opens and 0 when start-up fails.
    ASSERT_EQ(1, Init());
    EXPECT_EQ(30000, fake::BoundPort());
    // The send goes to Settings.address (default loopback) and destPort, not to the bound srcPort.
    SendSmallPacket("SST", 0);
    ASSERT_EQ(1u, fake::Sent().size());
    EXPECT_EQ("127.0.0.1", fake::Sent()[0].address);
    EXPECT_EQ(29998, fake::Sent()[0].port);
}

const char kPortLine[] =
    "UDP port 30000 cannot be opened: another program holds it, most likely a second Flankguard or another InSim "
    "program. Close that program, or set srcPort in spotter/config.cfg to a free port; Flankguard tries the port "
    "again at every attempt.\n";

TEST_F(EndpointTest, FailedStartIsNamedAndLeavesTheLinkDead) {
    struct Case {
        bool netFails;
        bool openFails;
    };
    // Either the network start or the UDP open fails, never both, so each failure path is checked
    // alone.
    for (Case c : {Case{true, false}, Case{false, true}}) {
        // Resets inside the loop so the first case's failure flag cannot leak into the second.
        support::FreshDefaults();
        fake::FailNetStart(c.netFails);
        fake::FailUdpOpen(c.openFails);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, Init());
        // Both failure paths print the same port line.
        EXPECT_EQ(kPortLine, testing::internal::GetCapturedStdout());
        EXPECT_TRUE(fake::NetStopped());
        fake::QueueDatagram(support::Small("ACK", 0));
        PollLink();
        // The datagram stays queued: PollLink on a dead link reads nothing.
        EXPECT_EQ(1u, fake::QueuedCount()) << "a dead link never receives";
        SendSmallPacket("SST", 0);
        EXPECT_TRUE(fake::Sent().empty());
    }
}

// A port held by another program: tried again at each attempt, named once
// until it opens, and then the endpoint works as if it had opened at once.
TEST_F(EndpointTest, HeldPortIsTriedAgainAndNamedOnce) {
    support::FreshDefaults();
    fake::FailUdpOpen(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Init());
    // Two more failed attempts add no output: the captured text still holds the port line once.
    ReopenEndpoint();
    ReopenEndpoint();
    EXPECT_EQ(kPortLine, testing::internal::GetCapturedStdout());
    // BoundPort reads 0 while nothing is bound.
    EXPECT_EQ(0, fake::BoundPort());

    fake::FailUdpOpen(false);
    testing::internal::CaptureStdout();
    ReopenEndpoint();
    // A successful reopen prints nothing, not even a recovery line.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(30000, fake::BoundPort());
    fake::QueueDatagram(support::Small("ACK", 0));
    // A datagram queued after the late open is seen as waiting, just as after a first-time open.
    EXPECT_TRUE(DatagramWaiting());

    // Open: another try changes nothing.
    fake::FailUdpOpen(true);
    testing::internal::CaptureStdout();
    // With the endpoint already open, a reopen leaves it alone even though opening would now fail;
    // the waiting datagram is still there.
    ReopenEndpoint();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(DatagramWaiting());
}

// An address that is no dotted IPv4 address: one line at start-up naming it.
TEST_F(EndpointTest, AddressThatIsNoIPv4AddressIsNamed) {
    struct Case {
        const char* address;
        bool named;
    };
    for (Case c : {Case{"localhost", true}, Case{"lfs.example.net", true}, Case{"127.0.0.1", false},
                   Case{"192.168.1.20", false}, Case{"", true}, Case{"256.1.1.1", true}}) {
        support::FreshDefaults();
        snprintf(Settings.address, sizeof Settings.address, "%s", c.address);
        testing::internal::CaptureStdout();
        // Init still returns 1 for a bad address: the port opens and only the address is reported.
        EXPECT_EQ(1, Init()) << c.address;
        const std::string expected =
            c.named ? std::string("address=") + c.address +
                          " in spotter/config.cfg is not an IPv4 address: Flankguard looks up no names and sends "
                          "nothing until it is one. Write the simulator's address as four numbers, 127.0.0.1 for "
                          "this computer.\n"
                    : std::string();
        EXPECT_EQ(expected, testing::internal::GetCapturedStdout()) << c.address;
    }
}

TEST_F(EndpointTest, InitPacketLayout) {
    struct Case {
        uint16_t srcPort;
        const char* pass;
        const char* field;  // bytes 8..23 as sent, up to the NUL
    };
    // The password field is bytes 8 to 23, so at most 15 characters plus the NUL fit.
    const Case cases[] = {
        {30000, "", ""},
        {1, "abc", "abc"},
        {65535, "123456789012345", "123456789012345"},
        // Too long for the field: cut to 15 so the NUL still fits.
        {30000, "12345678901234567890", "123456789012345"},
    };
    for (const Case& c : cases) {
        Settings.srcPort = c.srcPort;
        snprintf(Settings.adminPass, sizeof Settings.adminPass, "%s", c.pass);
        uint8_t isi[kInitPacketSize];
        // Prefilling with 0xAA makes any byte the builder skips show up as non-zero.
        memset(isi, 0xAA, sizeof isi);
        BuildInitPacket(isi);
        EXPECT_EQ(0, memcmp(isi, "ISI\0", 4));
        // The port is little-endian: low byte at 4, high byte at 5.
        EXPECT_EQ(c.srcPort & 0xFF, isi[4]);
        EXPECT_EQ(c.srcPort >> 8, isi[5]);
        EXPECT_EQ(0x31, isi[6]);
        EXPECT_EQ(1, isi[7]);
        const size_t n = strlen(c.field);
        EXPECT_EQ(0, memcmp(isi + 8, c.field, n)) << c.pass;
        // Every byte after the password up to byte 23 must be written as zero, not left as 0xAA.
        for (size_t i = 8 + n; i < 24; ++i) EXPECT_EQ(0, isi[i]) << "byte " << i << " for " << c.pass;
    }
}

TEST_F(EndpointTest, SrcPort30000IsLittleEndian) {
    Settings.srcPort = 30000;
    uint8_t isi[kInitPacketSize];
    BuildInitPacket(isi);
    // 30000 is 0x7530, so byte 4 is 0x30 and byte 5 is 0x75.
    EXPECT_EQ(0x30, isi[4]);
    EXPECT_EQ(0x75, isi[5]);
}

// A small packet is a three-letter tag, a NUL, then a 32-bit little-endian value.
TEST_F(EndpointTest, SmallPacketBytes) {
    ASSERT_EQ(1, Init());
    SendSmallPacket("NPL", 5);
    SendSmallPacket("ACK", 513);
    // A negative value goes out as two's complement: -2 is FE FF FF FF.
    SendSmallPacket("NPL", -2);
    ASSERT_EQ(3u, fake::Sent().size());
    EXPECT_EQ((Bytes{0x4E, 0x50, 0x4C, 0x00, 0x05, 0x00, 0x00, 0x00}), fake::Sent()[0].bytes);
    // 513 is 0x0201, giving bytes 01 02 00 00.
    EXPECT_EQ((Bytes{0x41, 0x43, 0x4B, 0x00, 0x01, 0x02, 0x00, 0x00}), fake::Sent()[1].bytes);
    EXPECT_EQ((Bytes{0x4E, 0x50, 0x4C, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}), fake::Sent()[2].bytes);
}

TEST_F(EndpointTest, AnnouncementLayout) {
    uint8_t mst[kAnnouncePacketSize];
    memset(mst, 0xAA, sizeof mst);
    BuildAnnouncePacket(mst);
    EXPECT_EQ(0, memcmp(mst, "MST\0", 4));
    // The text is 34 characters, filling bytes 4 to 37.
    EXPECT_EQ(0, memcmp(mst + 4, "Flankguard v1.1b by Ralvino active", 34));
    // Every byte from 38 to the end must be zero, so the builder clears the whole tail.
    for (int i = 38; i < kAnnouncePacketSize; ++i) EXPECT_EQ(0, mst[i]) << "byte " << i;
}

TEST_F(EndpointTest, PollLinkHandlesEveryWaitingDatagramOnce) {
    ASSERT_EQ(1, Init());
    int receives = 0;
    // The fake calls this hook once for each datagram PollLink reads.
    fake::OnReceive([&] { ++receives; });
    PollLink();
    EXPECT_EQ(0, receives) << "nothing waiting: no receive";

    for (int i = 0; i < 3; ++i) fake::QueueDatagram(support::Small("ACK", i));
    PollLink();
    EXPECT_EQ(3, receives);
    EXPECT_EQ(0u, fake::QueuedCount());
    // Each of the three datagrams leads to exactly one send.
    EXPECT_EQ(3u, fake::Sent().size());
}

TEST_F(EndpointTest, PollLinkAlsoTakesDatagramsArrivingWhileItRuns) {
    ASSERT_EQ(1, Init());
    int receives = 0;
    fake::OnReceive([&] {
        // Only the first receive queues another datagram, so PollLink must keep reading until the
        // queue is empty: 2 receives.
        if (++receives == 1) fake::QueueDatagram(support::Small("ACK", 9));
    });
    fake::QueueDatagram(support::Small("ACK", 1));
    PollLink();
    EXPECT_EQ(2, receives);
}

}  // namespace

// Only the simulator at `address` is heard. On this machine the endpoint is
// bound to the loopback address alone.
TEST_F(EndpointTest, LoopbackAddressBindsTheLoopbackOnly) {
    struct Case {
        const char* address;
        bool loopbackOnly;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.5.6.7", true}, {"10.1.2.3", false}, {"128.0.0.1", false},
        {"192.168.1.20", false}, {"localhost", false}, {"", false},
    };
    for (const Case& c : cases) {
        support::FreshDefaults();
        snprintf(Settings.address, sizeof Settings.address, "%s", c.address);
        ASSERT_EQ(1, Init()) << c.address;
        EXPECT_EQ(c.loopbackOnly, fake::BoundLoopbackOnly()) << c.address;
    }
}

// Foreign datagrams are dropped, and each foreign address is named once however often it sends.
TEST_F(EndpointTest, DatagramsOfOtherSendersAreDroppedAndNamedOnce) {
    struct Case {
        int insimVersion;
        Bytes question;  // answered when it comes from the simulator
        Bytes answer;
    };
    const Case cases[] = {
        {0, support::Small("ACK", 5), support::Small("ACK", 0)},
        {9, Bytes{1, 3, 0, 0}, Bytes{1, 3, 0, 0}},
    };
    const std::string named2 =
        "Ignoring datagrams from 127.0.0.2: Flankguard takes only those of 127.0.0.1 (address in "
        "spotter/config.cfg).\n";
    const std::string named3 =
        "Ignoring datagrams from 10.0.0.3: Flankguard takes only those of 127.0.0.1 (address in "
        "spotter/config.cfg).\n";
    for (const Case& c : cases) {
        support::FreshDefaults();
        // Version 0 and version 9 both filter senders the same way.
        SelectProtocol(c.insimVersion);
        ASSERT_EQ(1, Init());
        fake::SetTick(7000);
        // Tick 7000 with lastPacketTime at 1 makes a stamp from a heard datagram visible as 7000.
        lastPacketTime = 1;
        fake::QueueDatagramFrom("127.0.0.2", c.question);
        fake::QueueDatagramFrom("127.0.0.2", c.question);
        fake::QueueDatagramFrom("10.0.0.3", c.question);
        fake::QueueDatagramFrom("127.0.0.2", c.question);
        testing::internal::CaptureStdout();
        PollLink();
        EXPECT_EQ(named2 + named3, testing::internal::GetCapturedStdout()) << c.insimVersion;
        EXPECT_EQ(0u, fake::QueuedCount());
        EXPECT_TRUE(fake::Sent().empty()) << "no answer to a stranger";
        // A stranger's datagram does not count as a sign of life.
        EXPECT_EQ(1u, lastPacketTime) << "no sign of life either";

        // The simulator's own datagram is heard as always.
        fake::QueueDatagramFrom("127.0.0.1", c.question);
        testing::internal::CaptureStdout();
        PollLink();
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        ASSERT_EQ(1u, fake::Sent().size());
        EXPECT_EQ(c.answer, fake::Sent()[0].bytes);
        // The simulator's datagram is answered and stamps lastPacketTime with the current tick.
        EXPECT_EQ(7000u, lastPacketTime);
    }
}

TEST_F(EndpointTest, AnAddressThatIsNoIpv4AddressHearsNobody) {
    snprintf(Settings.address, sizeof Settings.address, "lfs.example");
    ASSERT_EQ(1, Init());
    fake::QueueDatagram(support::Small("ACK", 5));
    testing::internal::CaptureStdout();
    PollLink();
    EXPECT_EQ("Ignoring datagrams from 127.0.0.1: Flankguard takes only those of lfs.example (address in "
              "spotter/config.cfg).\n",
              testing::internal::GetCapturedStdout());
    EXPECT_TRUE(fake::Sent().empty());
}

TEST_F(EndpointTest, AtMostSixtyFourStrangersAreNamed) {
    ASSERT_EQ(1, Init());
    for (int i = 0; i < 70; ++i) fake::QueueDatagramFrom("10.0.1." + std::to_string(i), support::Small("ACK", 5));
    testing::internal::CaptureStdout();
    PollLink();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    // The line count is taken by counting newlines in the captured output.
    EXPECT_EQ(64u, lines);
    EXPECT_NE(std::string::npos, out.find("10.0.1.63:"));
    EXPECT_EQ(std::string::npos, out.find("10.0.1.64:"));
    EXPECT_TRUE(fake::Sent().empty());
}
