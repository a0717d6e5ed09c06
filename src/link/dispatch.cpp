// The original InSim. HandlePacket: one received datagram, checked,
// time-stamped, acknowledged where the simulator asks for it and dispatched
// by its identifier.
#include "link/dispatch.h"

#include <cstdio>
#include <cstring>

#include "app/connect_loop.h"
#include "app/console.h"
#include "config/settings.h"
#include "link/endpoint.h"
#include "platform/platform.h"
#include "spotter/spotter.h"

namespace {

// Connect time-outs in a row, and whether the hint after three was given.
const int kTimeoutsBeforeHint = 3;
// Counted by ConnectTimedOutOriginal and cleared by HandleState on connecting and by
// ResetOriginal; hintGiven is cleared only by ResetOriginal, so the hint appears at most once
// between resets.
int timeoutsInRow = 0;
bool hintGiven = false;

// What HandlePacket does with a packet whose identifier matched a route.
enum Action { kAcknowledge, kRestart, kAnswerAck, kPlayer, kCarInfo, kState };

struct Route {
    // Three letters and their NUL, compared as four bytes against the packet's start.
    char id[4];
    int32_t length;  // -1: any length
    Action action;
};

// A packet whose identifier matches but whose length differs from its route's is dropped without
// acknowledgement; ACK alone accepts any length.
const Route kRoutes[] = {
    {"LAP", 60, kAcknowledge},  {"NCN", 60, kAcknowledge}, {"CNL", 56, kAcknowledge},
    {"PLP", 56, kAcknowledge},  {"PLL", 56, kAcknowledge}, {"CPR", 88, kAcknowledge},
    {"REN", 8, kAcknowledge},   {"CLR", 8, kAcknowledge},  {"SPX", 12, kAcknowledge},
    {"RES", 108, kAcknowledge}, {"REO", 36, kAcknowledge}, {"RST", 20, kRestart},
    {"ACK", -1, kAnswerAck},    {"NPL", 100, kPlayer},     {"MCI", 204, kCarInfo},
    {"STA", kStatePacketSize, kState},
};

// The acknowledgement value sits in the last two bytes of the packet.
void Acknowledge(const uint8_t* packet, int32_t length) {
    // For a 60-byte LAP the value comes from bytes 58 and 59.
    SendSmallPacket("ACK", GetU16(packet + length - 2));
}

void HandleRestart() {
    // The player request below goes out whether or not a reconnect is asked for.
    if (Settings.autoReconnectOnRestart) {
        ConsoleLine("Race restarted, reconnecting...\n");
        ConnectState = Reconnect;
    }
    ConsoleLine("RST: Requesting player data...\n");
    RequestPlayers();
}

void HandleState(const uint8_t* packet) {
    // Every state packet updates the race model; only the first one during a connecting attempt
    // completes the connection.
    RaceSetState(packet);
    if (ConnectState != Connecting) return;

    ConnectState = Connected;
    // A success ends the run of time-outs, so a later hint needs three new ones in a row.
    timeoutsInRow = 0;
    ConsoleClose("Connected\n");
    SendSmallPacket("NLI", 100);
    ConsoleLine("STA: Requesting player data...\n");
    RequestPlayers();
    // The announcement goes out only while announced is false, so a reconnect does not repeat it.
    if (!announced) {
        uint8_t mst[kAnnouncePacketSize];
        BuildAnnouncePacket(mst);
        SendPacket(mst, kAnnouncePacketSize);
        announced = true;
    }
}

}  // namespace

CarInfo ReadCarInfo(const uint8_t* p) {
    CarInfo car;
    // Bytes 0 to 3 and 12 to 15 are copied without being read; the named fields sit at fixed
    // offsets, and angVel is the only signed 16-bit one.
    memcpy(car.opaqueHead, p, 4);
    car.x = GetS32(p + 4);
    car.y = GetS32(p + 8);
    memcpy(car.opaqueMid, p + 12, 4);
    car.speed = GetU16(p + 16);
    car.direction = GetU16(p + 18);
    car.heading = GetU16(p + 20);
    car.angVel = GetS16(p + 22);
    return car;
}

void HandlePlayer(const uint8_t* packet) {
    const int index = packet[96];
    // The index comes from byte 96 and must fit the race model's slots, or the packet is ignored.
    if (index >= kPlayerSlots) return;

    // Both texts are bounded by the packet: a name without its NUL ends at
    // the packet's last byte.
    const char* carName = reinterpret_cast<const char*>(packet + 60);
    const size_t carLen = strnlen(carName, kPlayerPacketSize - 60);
    const char* playerName = reinterpret_cast<const char*>(packet + 28);
    const int nameLen = static_cast<int>(strnlen(playerName, kPlayerPacketSize - 28));

    // The table's last row is never matched; a car with no matching row prints nothing and files
    // no model for the index.
    for (int row = 0; row < kCarModelRows - 1; ++row) {
        const char* rowName = CarModelTable[row].name;
        // Equal length and equal bytes are both required, so a row name that merely begins with
        // the car name does not match.
        if (strlen(rowName) != carLen || memcmp(rowName, carName, carLen) != 0) continue;
        ConsoleLine("Player %d: %.*s car:%s\n", index, nameLen, playerName, rowName);
        RaceNameIndex(index, row);
        return;
    }
}

void HandleCarInfo(const uint8_t* packet) {
    if (!RaceSpottingAllowed()) return;

    const int total = packet[8];
    const int first = packet[9];
    // At most eight records per packet: total 11 and first 8 give three records for slots 8 to 10,
    // and since 8 + 3 = 11 the spotter runs over 11 cars; first 0 gives eight records and no run
    // yet.
    int n = total - first;
    if (n > 8) n = 8;
    for (int i = 0; i < n; ++i) {
        // Records that would land beyond the indexes are dropped.
        if (first + i >= kPlayerSlots) break;
        // Record i starts at byte 12 + i × kCarInfoSize.
        RaceIndexRecord(first + i, ReadCarInfo(packet + 12 + kCarInfoSize * i));
    }
    // A set that the slot limit cut short still runs the spotter when this packet closes it.
    if (first + n == total) RunSpotter(total);
}

void RequestPlayers() {
    const int count = SnapshotPlayerCount();
    // Bounded by both the state's player count and the slots, and only indexes whose model reads 0
    // are requested.
    for (int i = 0; i < count && i < kPlayerSlots; ++i) {
        if (RaceIndexModel(i) == 0) SendSmallPacket("NPL", i);
    }
}

void HandlePacket() {
    uint8_t packet[512];
    int32_t length = ReceiveDatagram(packet, sizeof packet);
    // Fewer than four bytes carry no identifier: the buffer would hold
    // stale bytes, so the receive is dropped without any effect.
    if (length < 4) return;
    // The fourth byte ends the three-letter identifier and must be NUL.
    if (packet[3] != 0) {
        ConsoleLine("...which was invalid :P\n");
        return;
    }
    // Only packets that pass that check are time-stamped, and this includes packets whose
    // identifier matches no route.
    lastPacketTime = PlatTickCount();

    for (const Route& route : kRoutes) {
        if (memcmp(packet, route.id, 4) != 0) continue;
        // Returning here skips every later route, so a wrong length leads to no action and no ACK.
        if (route.length >= 0 && length != route.length) return;
        switch (route.action) {
            case kAcknowledge: Acknowledge(packet, length); break;
            case kRestart:
                Acknowledge(packet, length);
                HandleRestart();
                break;
            // An ACK from the simulator is answered with ACK 0, whatever its length.
            case kAnswerAck: SendSmallPacket("ACK", 0); break;
            case kPlayer: HandlePlayer(packet); break;
            case kCarInfo: HandleCarInfo(packet); break;
            case kState: HandleState(packet); break;
        }
        return;
    }
}

void SendOriginalInit() {
    uint8_t isi[kInitPacketSize];
    BuildInitPacket(isi);
    SendPacket(isi, kInitPacketSize);
}

void RequestOriginalState() {
    SendSmallPacket("SST", 0);
}

void SendOriginalClose() {
    SendSmallPacket("ISC", 100);
}

void ConnectTimedOutOriginal() {
    // The first two time-outs stay silent, the third prints the hint, and the fourth onward stays
    // silent until ResetOriginal.
    if (++timeoutsInRow < kTimeoutsBeforeHint || hintGiven) return;
    hintGiven = true;
    ConsoleLine("Live for Speed did not answer %d times in a row. Flankguard speaks the original InSim, as "
                "insimVersion in %s is not 9: a game of 0.7A or newer speaks today's InSim and needs "
                "insimVersion=9 there. Check too that InSim is switched on in the game (type /insim=%u there) "
                "and that address and destPort name it (now %s:%u).\n",
                kTimeoutsBeforeHint, SettingsFileText(), static_cast<unsigned>(Settings.destPort), Settings.address,
                static_cast<unsigned>(Settings.destPort));
}

void ResetOriginal() {
    timeoutsInRow = 0;
    hintGiven = false;
}
