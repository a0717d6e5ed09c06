// The UDP endpoint: opening it once, sending datagrams to the simulator,
// handing out waiting ones, and the original protocol's ISI and MST.
#include "link/endpoint.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "config/settings.h"
#include "link/bytes.h"
#include "platform/platform.h"

namespace {

// Other senders named on the console so far; later ones are dropped
// without a line, so that a flood of senders cannot flood the console.
const int kNamedSendersMax = 64;

struct Endpoint {
    PlatSocket socket;
    bool ready;
    TickMs lastSendTime;
    bool simulatorKnown;  // `address` reads as an IPv4 address
    uint32_t simulator;   // that address
    uint32_t named[kNamedSendersMax];
    int namedCount;
    bool portTold;        // the port's line was printed since it last failed to open
};

Endpoint endpoint = {kPlatNoSocket, false, 0, false, 0, {}, 0, false};

// One console line for the first datagram of each other sender.
void NameStranger(uint32_t from) {
    for (int i = 0; i < endpoint.namedCount; ++i)
        if (endpoint.named[i] == from) return;
    if (endpoint.namedCount == kNamedSendersMax) return;
    endpoint.named[endpoint.namedCount++] = from;
    ConsoleLine("Ignoring datagrams from %u.%u.%u.%u: Flankguard takes only those of %s (address in "
                "%s).\n",
                static_cast<unsigned>(from >> 24), static_cast<unsigned>(from >> 16 & 0xFF),
                static_cast<unsigned>(from >> 8 & 0xFF), static_cast<unsigned>(from & 0xFF), Settings.address,
                SettingsFileText());
}

int OpenEndpoint() {
    if (PlatNetStart() && SetupUDPSocket()) {
        endpoint.ready = true;
        endpoint.portTold = false;
        return 1;
    }
    PlatNetStop();
    if (!endpoint.portTold) {
        endpoint.portTold = true;
        ConsoleLine("UDP port %u cannot be opened: another program holds it, most likely a second Flankguard or "
                    "another InSim program. Close that program, or set srcPort in %s to a free port; Flankguard "
                    "tries the port again at every attempt.\n",
                    static_cast<unsigned>(Settings.srcPort), SettingsFileText());
    }
    return 0;
}

}  // namespace

int Init() {
    uint32_t ignored = 0;
    if (!PlatIPv4(Settings.address, &ignored)) {
        ConsoleLine("address=%s in %s is not an IPv4 address: Flankguard looks up no names and sends nothing "
                    "until it is one. Write the simulator's address as four numbers, 127.0.0.1 for this "
                    "computer.\n",
                    Settings.address, SettingsFileText());
    }
    return OpenEndpoint();
}

void ReopenEndpoint() {
    if (!endpoint.ready) OpenEndpoint();
}

bool SetupUDPSocket() {
    // Only the simulator at `address` is listened to; one on this machine
    // is reached through the loopback address alone, so the port is not
    // open to the network at all.
    endpoint.simulatorKnown = PlatIPv4(Settings.address, &endpoint.simulator);
    const bool loopback = endpoint.simulatorKnown && (endpoint.simulator >> 24) == 127;
    endpoint.socket = PlatUdpOpen(Settings.srcPort, loopback);
    return endpoint.socket != kPlatNoSocket;
}

void SendPacket(const uint8_t* data, int32_t length) {
    if (length < 0) return;
    endpoint.lastSendTime = PlatTickCount();
    PlatUdpSend(endpoint.socket, Settings.address, Settings.destPort, data, static_cast<size_t>(length));
}

void SendSmallPacket(const char* id, int32_t value) {
    uint8_t packet[8];
    memcpy(packet, id, 3);
    packet[3] = 0;
    PutS32(packet + 4, value);
    SendPacket(packet, sizeof packet);
}

bool DatagramWaiting() {
    return endpoint.ready && endpoint.socket != kPlatNoSocket && PlatUdpWaiting(endpoint.socket);
}

bool WaitForDatagram(uint32_t ms) {
    if (!endpoint.ready || endpoint.socket == kPlatNoSocket) {
        PlatSleep(ms);
        return false;
    }
    return PlatUdpWait(endpoint.socket, ms);
}

void ResetEndpoint() {
    endpoint = Endpoint{kPlatNoSocket, false, 0, false, 0, {}, 0, false};
}

TickMs LastSendTime() {
    return endpoint.lastSendTime;
}

int32_t ReceiveDatagram(uint8_t* buf, size_t cap) {
    uint32_t from = 0;
    const int32_t length = PlatUdpReceive(endpoint.socket, buf, cap, &from);
    if (length < 0) return -1;
    if (!endpoint.simulatorKnown || from != endpoint.simulator) {
        NameStranger(from);
        return -1;
    }
    return length;
}

void BuildInitPacket(uint8_t out[kInitPacketSize]) {
    memset(out, 0, kInitPacketSize);
    memcpy(out, "ISI", 4);
    PutU16(out + 4, Settings.srcPort);
    out[6] = 0x31;
    out[7] = 1;
    // The password field holds 15 characters and a NUL; a longer password
    // is cut rather than left without its terminator.
    size_t n = strnlen(Settings.adminPass, sizeof Settings.adminPass);
    if (n > 15) n = 15;
    memcpy(out + 8, Settings.adminPass, n);
}

void BuildAnnouncePacket(uint8_t out[kAnnouncePacketSize]) {
    static const char kText[] = "Flankguard v1.1b by Ralvino active";
    memset(out, 0, kAnnouncePacketSize);
    memcpy(out, "MST", 4);
    memcpy(out + 4, kText, sizeof kText);
}
