// The POSIX UDP endpoint on the loopback: binding, readiness, waiting for
// a datagram, cutting long datagrams, refusing what is no IPv4 address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// The local port that socket `s` is bound to.
uint16_t PortOf(PlatSocket s) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    EXPECT_EQ(0, getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len));
    return ntohs(a.sin_port);
}

// True once a datagram is waiting on `s`, polling for at most a second: the
// loopback delivers at once, this only spares a slow machine.
bool WaitsSoon(PlatSocket s) {
    for (int i = 0; i < 1000; ++i) {
        if (PlatUdpWaiting(s)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class UdpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PlatNetStart());
        receiver = PlatUdpOpen(0);
        sender = PlatUdpOpen(0);
        ASSERT_NE(kPlatNoSocket, receiver);
        ASSERT_NE(kPlatNoSocket, sender);
        port = PortOf(receiver);
    }

    void TearDown() override {
        close(static_cast<int>(receiver));
        close(static_cast<int>(sender));
    }

    bool Send(const std::vector<uint8_t>& bytes) {
        return PlatUdpSend(sender, "127.0.0.1", port, bytes.data(), bytes.size());
    }

    PlatSocket receiver = kPlatNoSocket;
    PlatSocket sender = kPlatNoSocket;
    uint16_t port = 0;
};

TEST_F(UdpTest, PortInUseGivesNoSocketAndLeavesNoDescriptor) {
    // The descriptor the failed open took must be free again: the next one
    // created gets the same number.
    const int before = dup(0);
    close(before);
    EXPECT_EQ(kPlatNoSocket, PlatUdpOpen(port));
    const int after = dup(0);
    close(after);
    EXPECT_EQ(before, after);
}

TEST_F(UdpTest, WaitingTellsWhetherADatagramWaitsAndNeverBlocks) {
    EXPECT_FALSE(PlatUdpWaiting(receiver));
    uint8_t buf[16];
    // Nothing waiting: the receive fails at once instead of blocking.
    EXPECT_EQ(-1, PlatUdpReceive(receiver, buf, sizeof buf));

    ASSERT_TRUE(Send({1, 2, 3}));
    ASSERT_TRUE(WaitsSoon(receiver));
    EXPECT_TRUE(PlatUdpWaiting(receiver));  // asking does not consume it
    ASSERT_EQ(3, PlatUdpReceive(receiver, buf, sizeof buf));
    EXPECT_EQ(1, buf[0]);
    EXPECT_EQ(3, buf[2]);
    EXPECT_FALSE(PlatUdpWaiting(receiver));
}

TEST_F(UdpTest, LongDatagramIsCutToTheBufferAndItsRestIsLost) {
    std::vector<uint8_t> big(600);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(Send(big));
    ASSERT_TRUE(Send({42}));
    ASSERT_TRUE(WaitsSoon(receiver));

    uint8_t buf[512 + 8];
    memset(buf, 0xee, sizeof buf);
    ASSERT_EQ(512, PlatUdpReceive(receiver, buf, 512));
    EXPECT_EQ(0, memcmp(big.data(), buf, 512));
    EXPECT_EQ(0xee, buf[512]);  // nothing written past the buffer

    // The next receive gets the next datagram, not the cut-off tail.
    ASSERT_TRUE(WaitsSoon(receiver));
    ASSERT_EQ(1, PlatUdpReceive(receiver, buf, 512));
    EXPECT_EQ(42, buf[0]);
}

TEST_F(UdpTest, EmptyDatagramIsReceivedAsZeroBytes) {
    ASSERT_TRUE(Send({}));
    ASSERT_TRUE(WaitsSoon(receiver));
    uint8_t buf[8];
    EXPECT_EQ(0, PlatUdpReceive(receiver, buf, sizeof buf));
    EXPECT_FALSE(PlatUdpWaiting(receiver));
}

TEST_F(UdpTest, SendToWhatIsNoIpv4AddressFails) {
    const uint8_t byte = 1;
    for (const char* address : {"", "localhost", "::1", "127.0.0.1.5", "256.0.0.1", "127.0.0.1:29999",
                                "x127.0.0.1", "not an address"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(PlatUdpSend(sender, address, port, &byte, 1));
    }
    EXPECT_FALSE(PlatUdpSend(sender, nullptr, port, &byte, 1));
    EXPECT_FALSE(PlatUdpWaiting(receiver));
    // The socket still works afterwards, also for the short forms of an
    // IPv4 text that the classic address parsers take.
    ASSERT_TRUE(PlatUdpSend(sender, "127.1", port, &byte, 1));
    EXPECT_TRUE(WaitsSoon(receiver));
}

TEST_F(UdpTest, DeadSocketFailsQuietly) {
    const uint8_t byte = 1;
    uint8_t buf[4];
    EXPECT_FALSE(PlatUdpSend(kPlatNoSocket, "127.0.0.1", port, &byte, 1));
    EXPECT_FALSE(PlatUdpWaiting(kPlatNoSocket));
    EXPECT_EQ(-1, PlatUdpReceive(kPlatNoSocket, buf, sizeof buf));
}

}  // namespace

namespace {

// Datagrams wait in the socket while a call-out plays: the endpoint asks
// for a large receive buffer and gets what the system allows.
TEST_F(UdpTest, ReceiveBufferHoldsSecondsOfTraffic) {
    int allowed = kPlatReceiveBuffer;
    if (FILE* f = fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (fscanf(f, "%d", &allowed) != 1) allowed = kPlatReceiveBuffer;
        fclose(f);
    }
    int size = 0;
    socklen_t len = sizeof size;
    ASSERT_EQ(0, getsockopt(static_cast<int>(receiver), SOL_SOCKET, SO_RCVBUF, &size, &len));
    EXPECT_GE(size, std::min(kPlatReceiveBuffer, allowed));
}

}  // namespace

namespace {

// A raw socket bound to `address`:0, for sending from another address.
int BoundTo(const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool SendFrom(int fd, const char* to, uint16_t port, uint8_t byte) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, to, &a.sin_addr);
    a.sin_port = htons(port);
    return sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == 1;
}

TEST_F(UdpTest, ReceiveNamesTheSender) {
    const int other = BoundTo("127.0.0.2");
    ASSERT_GE(other, 0);
    ASSERT_TRUE(Send({1}));
    ASSERT_TRUE(WaitsSoon(receiver));
    uint8_t buf[4];
    uint32_t from = 0;
    ASSERT_EQ(1, PlatUdpReceive(receiver, buf, sizeof buf, &from));
    EXPECT_EQ(0x7F000001u, from);
    ASSERT_TRUE(SendFrom(other, "127.0.0.1", port, 2));
    ASSERT_TRUE(WaitsSoon(receiver));
    ASSERT_EQ(1, PlatUdpReceive(receiver, buf, sizeof buf, &from));
    EXPECT_EQ(0x7F000002u, from);
    EXPECT_EQ(2, buf[0]);
    close(other);
}

TEST_F(UdpTest, LoopbackOnlyTakesNothingSentToAnotherAddress) {
    const PlatSocket local = PlatUdpOpen(0, true);
    ASSERT_NE(kPlatNoSocket, local);
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(static_cast<int>(local), reinterpret_cast<sockaddr*>(&a), &len));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a.sin_addr.s_addr);
    const uint16_t localPort = ntohs(a.sin_port);
    // Sent to another address of this machine: not for this socket.
    const int other = BoundTo("127.0.0.2");
    ASSERT_GE(other, 0);
    ASSERT_TRUE(SendFrom(other, "127.0.0.2", localPort, 1));
    ASSERT_TRUE(SendFrom(other, "127.0.0.1", localPort, 2));
    ASSERT_TRUE(WaitsSoon(local));
    uint8_t buf[4];
    ASSERT_EQ(1, PlatUdpReceive(local, buf, sizeof buf));
    EXPECT_EQ(2, buf[0]) << "only the datagram to 127.0.0.1 arrives";
    EXPECT_FALSE(PlatUdpWaiting(local));
    close(other);
    close(static_cast<int>(local));
}

TEST(PlatIPv4, ReadsWhatTheSendPathReads) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u}, {"10.1.2.3", true, 0x0A010203u}, {"255.255.255.255", true, 0xFFFFFFFFu},
        {"127.1", true, 0x7F000001u},     {"localhost", false, 0},         {"256.0.0.1", false, 0},
        {"", false, 0},                   {"::1", false, 0},               {"127.0.0.1:29999", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0xDEADBEEFu;
        EXPECT_EQ(c.ok, PlatIPv4(c.text, &address)) << c.text;
        EXPECT_EQ(c.ok ? c.address : 0xDEADBEEFu, address) << c.text;
    }
    uint32_t address = 0;
    EXPECT_FALSE(PlatIPv4(nullptr, &address));
}

}  // namespace

namespace {

using WaitClock = std::chrono::steady_clock;

// How long `wait` took, in ms, and what it returned.
struct Waited {
    bool woke;
    double ms;
};

template <typename F>
Waited Timed(F wait) {
    const WaitClock::time_point from = WaitClock::now();
    const bool woke = wait();
    return {woke, std::chrono::duration<double, std::milli>(WaitClock::now() - from).count()};
}

// The wait of the connection loop. The upper bounds are loose: they only
// tell a wait that woke from one that ran its whole time on a busy machine.
TEST_F(UdpTest, WaitReturnsAtOnceWhenADatagramAlreadyWaits) {
    ASSERT_TRUE(Send({1}));
    ASSERT_TRUE(WaitsSoon(receiver));
    const Waited w = Timed([&] { return PlatUdpWait(receiver, 5000); });
    EXPECT_TRUE(w.woke);
    EXPECT_LT(w.ms, 1000);
    EXPECT_TRUE(PlatUdpWaiting(receiver)) << "waiting receives nothing";
}

TEST_F(UdpTest, WaitWakesWhenADatagramArrives) {
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Send({7});
    });
    const Waited w = Timed([&] { return PlatUdpWait(receiver, 5000); });
    later.join();
    EXPECT_TRUE(w.woke);
    EXPECT_GE(w.ms, 39);
    EXPECT_LT(w.ms, 2000);
    uint8_t buf[4];
    EXPECT_EQ(1, PlatUdpReceive(receiver, buf, sizeof buf));
}

TEST_F(UdpTest, WaitWithNothingArrivingRunsItsWholeTime) {
    const TickMs before = PlatTickCount();
    const Waited w = Timed([&] { return PlatUdpWait(receiver, 60); });
    EXPECT_FALSE(w.woke);
    EXPECT_GE(PlatTickCount() - before, 60u) << "the tick count has moved on by the whole time";
    EXPECT_LT(w.ms, 1000);
    EXPECT_FALSE(PlatUdpWait(receiver, 0)) << "no time: only a look";
}

TEST_F(UdpTest, WaitOnADeadSocketSleepsTheWholeTime) {
    const int closed = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(closed, 0);
    close(closed);
    for (const PlatSocket dead : {kPlatNoSocket, static_cast<PlatSocket>(closed)}) {
        SCOPED_TRACE(dead);
        const TickMs before = PlatTickCount();
        const Waited w = Timed([&] { return PlatUdpWait(dead, 40); });
        EXPECT_FALSE(w.woke);
        EXPECT_GE(PlatTickCount() - before, 40u) << "a dead socket must not make a waiting loop spin";
        EXPECT_LT(w.ms, 1000);
    }
}

void Caught(int) {}

// A signal that interrupts the wait does not end it: it waits on for the
// rest of its time, and still wakes for a datagram after the signal.
TEST_F(UdpTest, WaitGoesOnAfterASignal) {
    struct sigaction caught = {};
    caught.sa_handler = Caught;
    struct sigaction before = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &caught, &before));
    const pthread_t waiter = pthread_self();

    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(waiter, SIGUSR1);
    });
    const TickMs from = PlatTickCount();
    const Waited quiet = Timed([&] { return PlatUdpWait(receiver, 120); });
    signaller.join();
    EXPECT_FALSE(quiet.woke);
    EXPECT_GE(PlatTickCount() - from, 120u);

    std::thread both([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(waiter, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send({9});
    });
    const Waited woke = Timed([&] { return PlatUdpWait(receiver, 5000); });
    both.join();
    EXPECT_TRUE(woke.woke);
    EXPECT_GE(woke.ms, 49);
    EXPECT_LT(woke.ms, 2000);
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
