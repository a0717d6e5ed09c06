// Only the simulator at `address` is heard: a datagram from another
// address of this machine is dropped before anything else happens, and its
// sender is named once on the console.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"

namespace e2e {
namespace {

// A UDP socket bound to 127.0.0.2, another loopback address.
class Stranger {
public:
    Stranger() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000002u);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Stranger() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Sends to the program at 127.0.0.1:`port`.
    bool Send(const sim::Bytes& bytes, uint16_t port) const {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
};

TEST_F(E2eTest, DatagramsFromAnotherAddressAreDroppedAndNamedOnce) {
    Stranger stranger;
    ASSERT_TRUE(stranger.Ok());
    ASSERT_NO_FATAL_FAILURE(StartProgram("autoReconnectOnRestart=1\n"));
    ASSERT_NO_FATAL_FAILURE(WaitConnected());
    const size_t from = Probe() + 1;
    const size_t printed = program.Stdout().size();

    // An ACK asks for an answer, an RST would end the connection: neither
    // may have any effect from this sender.
    ASSERT_TRUE(stranger.Send(sim::BuildAck(5), srcPort));
    ASSERT_TRUE(stranger.Send(sim::BuildRst(6), srcPort));
    ASSERT_TRUE(stranger.Send(sim::BuildAck(7), srcPort));
    const std::string line =
        "Ignoring datagrams from 127.0.0.2: Flankguard takes only those of 127.0.0.1 (address in "
        "spotter/config.cfg).\n";
    ASSERT_TRUE(WaitForOutput(line)) << OutputSince(printed);
    // The simulator's own datagrams are heard as before; since the program
    // handles datagrams in order, the probe's answer comes after whatever
    // the stranger's would have caused.
    const size_t probe = Probe();
    for (const sim::Bytes& b : ReceivedBetween(from, probe)) ADD_FAILURE() << "answered with " << sim::Hex(b);
    EXPECT_EQ(line, OutputSince(printed));
    EXPECT_EQ(0u, Count(program.Stdout(), "Race restarted"));
    ASSERT_TRUE(stranger.Send(sim::BuildAck(8), srcPort));
    const size_t probe2 = Probe();
    EXPECT_EQ(probe + 1, probe2) << "nothing answered between the probes";
    EXPECT_EQ(line, OutputSince(printed)) << "the sender is named once";
}

}  // namespace
}  // namespace e2e
