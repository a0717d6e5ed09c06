// Today's InSim. Every packet comes by UDP and may be lost, so nothing here
// waits for an answer: requests are repeated by the rules that need them,
// and a lost car-position packet is bridged by the race model.
#include "link/insim9.h"

#include <cstdio>
#include <cstring>

#include "app/connect_loop.h"
#include "config/settings.h"
#include "link/bytes.h"
#include "link/endpoint.h"
#include "platform/platform.h"
#include "spotter/race.h"

namespace {

// Bytes taken from one datagram: more than the largest packet (255 × 4), so
// that a longer datagram shows as a length its size byte cannot give.
const size_t kReceiveCap = 1024;

const uint16_t kFlagLocal = 0x04;
const uint16_t kFlagMci = 0x20;
const uint8_t kInfoLag = 0x20;
const uint8_t kInfoFirst = 0x40;
const uint8_t kInfoLast = 0x80;

struct Insim9State {
    bool oldGameWarned;       // the line about a game older than 0.7A
    bool hintGiven;           // the line after three time-outs in a row
    int timeoutsInRow;
};

Insim9State state;

// Official cars by code and the model table's row name.
struct CarCode {
    char code[4];
    const char* row;
};
const CarCode kCarCodes[] = {
    {"XFG", "XF GTI"},     {"XRG", "XR GT"},      {"XRT", "XR GT TURBO"}, {"RB4", "RB4 GT"}, {"FXO", "FXO TURBO"},
    {"LX4", "LX4"},        {"LX6", "LX6"},        {"MRT", "MRT5"},        {"UF1", "UF 1000"}, {"RAC", "RA"},
    {"FZ5", "FX50"},       {"FOX", "FORMULA XR"}, {"XFR", "XF GTR"},      {"UFR", "UF GTR"}, {"FO8", "FORMULA V8"},
    {"FXR", "FXO GTR"},    {"XRR", "XR GTR"},     {"FZR", "FZ50 GTR"},    {"FBM", nullptr},  {"BF1", nullptr},
};

bool Alnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Text of a fixed field for the console: up to its NUL or its width, with
// control bytes shown as '?' so that no field can drive the terminal.
void FieldText(const uint8_t* field, size_t width, char* out, size_t cap) {
    size_t n = 0;
    for (; n < width && n + 1 < cap && field[n] != 0; ++n)
        out[n] = (field[n] < 0x20 || field[n] == 0x7F) ? '?' : static_cast<char>(field[n]);
    out[n] = 0;
}

void AskForPlayers() {
    SendTiny9(kTinyNpl, kRequestId);
    RaceAsked(kAskPlayers);
}

void HandleVersion(const uint8_t* p) {
    char version[9], product[7];
    FieldText(p + 4, 8, version, sizeof version);
    FieldText(p + 12, 6, product, sizeof product);
    const unsigned insim = p[18];
    if (insim >= kInsimVersion) {
        // Completes nothing: the attempt line goes on to its outcome.
        printf("LFS %s %s, InSim %u... ", version, product, insim);
        return;
    }
    printf("LFS %s %s, InSim %u.\n", version, product, insim);
    if (!state.oldGameWarned) {
        printf("This Live for Speed speaks InSim %u, older than Flankguard's InSim %u: update the game to "
               "0.7A or newer.\n",
               insim, static_cast<unsigned>(kInsimVersion));
        state.oldGameWarned = true;
    }
}

void HandleState9(const uint8_t* p) {
    RaceSetState(p);
    if (ConnectState != Connecting) return;

    ConnectState = Connected;
    printf("Connected\n");
    Connected9();
    printf("STA: Requesting player data...\n");
    AskForPlayers();
    if (!announced) {
        uint8_t msl[kMsl9Size];
        BuildAnnounce9(msl);
        SendPacket(msl, kMsl9Size);
        announced = true;
    }
}

void HandleJoin(const uint8_t* p) {
    // NumP 0: only a request to join, not a player in the race.
    if (p[73] == 0) return;
    const uint8_t plid = p[3];
    char label[16];
    const int32_t model = CarModel9(p + 40, label, sizeof label);
    if (RaceJoin(plid, p[4], model) < 0) return;
    char name[25];
    FieldText(p + 8, 24, name, sizeof name);
    printf("Player %d: %s car:%s\n", plid, name, label);
}

void HandleRaceStart() {
    if (Settings.autoReconnectOnRestart) {
        printf("Race restarted, reconnecting...\n");
        ConnectState = Reconnect;
    }
    printf("RST: Requesting player data...\n");
    AskForPlayers();
}

CarInfo ReadCompCar(const uint8_t* c) {
    CarInfo car;
    memset(&car, 0, sizeof car);
    car.x = GetS32(c + 8);
    car.y = GetS32(c + 12);
    car.speed = GetU16(c + 20);
    car.direction = GetU16(c + 22);
    car.heading = GetU16(c + 24);
    car.angVel = GetS16(c + 26);
    return car;
}

void HandleCarPositions(const uint8_t* p, int32_t length) {
    const int count = p[3];
    if (count < 1 || count > kMaxCompCars || length != 4 + kCompCarSize * count) return;
    // The packets with one set's LAST and the next set's FIRST record may
    // both be lost: the race model tells the next set by the records (a few
    // suffice), less those whose positions the game marks as missing or late.
    bool first = false;
    for (int i = 0; i < count; ++i) first = first || (p[4 + kCompCarSize * i + 6] & kInfoFirst);
    if (!first) {
        const int kCandidates = 8;
        uint8_t plids[kCandidates];
        CarInfo cars[kCandidates];
        int n = 0;
        for (int i = 0; i < count && n < kCandidates; ++i) {
            const uint8_t* c = p + 4 + kCompCarSize * i;
            if (c[6] & kInfoLag) continue;
            plids[n] = c[4];
            cars[n++] = ReadCompCar(c);
        }
        if (RaceRecordsBeginSet(plids, cars, n)) RaceSetBegin();
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t* c = p + 4 + kCompCarSize * i;
        if (c[6] & kInfoFirst) RaceSetBegin();
        RaceCarRecord(c[4], ReadCompCar(c));
        if (c[6] & kInfoLast) RaceSetComplete();
    }
    // What the records leave in doubt (cars without a player packet, a
    // state without the viewed car) is asked for, at most once a second.
    const uint32_t due = RaceQuestionsDue();
    if (due & kAskPlayers) SendTiny9(kTinyNpl, kRequestId);
    if (due & kAskState) SendTiny9(kTinySst, kRequestId);
}

void HandleTiny(const uint8_t* p) {
    switch (p[3]) {
        case kTinyNone: SendTiny9(kTinyNone, 0); break;
        case kTinyClr:
        case kTinyMpe: RaceClearPlayers(); break;
        default: break;
    }
}

}  // namespace

int32_t CarModel9(const uint8_t* cname, char* label, size_t labelSize) {
    if (!(Alnum(cname[0]) && Alnum(cname[1]) && Alnum(cname[2]))) {
        snprintf(label, labelSize, "%06X", static_cast<unsigned>(GetU32(cname)));
        return 0;
    }
    snprintf(label, labelSize, "%c%c%c", cname[0], cname[1], cname[2]);
    for (const CarCode& car : kCarCodes) {
        if (memcmp(car.code, cname, 3) != 0 || !car.row) continue;
        for (int row = 0; row < kCarModelRows - 1; ++row) {
            if (strcmp(CarModelTable[row].name, car.row) != 0) continue;
            snprintf(label, labelSize, "%s", car.row);
            return row;
        }
    }
    return 0;
}

void BuildInit9(uint8_t out[kIsi9Size]) {
    memset(out, 0, kIsi9Size);
    out[0] = kIsi9Size / 4;
    out[1] = kIsi9;
    out[2] = kRequestId;
    PutU16(out + 4, Settings.srcPort);
    PutU16(out + 6, kFlagLocal | kFlagMci);
    out[8] = kInsimVersion;
    PutU16(out + 10, static_cast<uint16_t>(kSetIntervalMs));
    // 15 characters and the NUL, as in the original's ISI.
    size_t n = strnlen(Settings.adminPass, sizeof Settings.adminPass);
    if (n > 15) n = 15;
    memcpy(out + 12, Settings.adminPass, n);
    memcpy(out + 28, "Flankguard", 10);
}

void BuildAnnounce9(uint8_t out[kMsl9Size]) {
    static const char kText[] = "Flankguard v1.1b by Ralvino active";
    memset(out, 0, kMsl9Size);
    out[0] = kMsl9Size / 4;
    out[1] = kMsl9;
    memcpy(out + 4, kText, sizeof kText);
}

void SendTiny9(uint8_t subType, uint8_t reqI) {
    const uint8_t tiny[4] = {1, kTiny9, reqI, subType};
    SendPacket(tiny, sizeof tiny);
}

void SendInit9() {
    uint8_t isi[kIsi9Size];
    BuildInit9(isi);
    SendPacket(isi, kIsi9Size);
}

void RequestState9() {
    SendTiny9(kTinySst, kRequestId);
    RaceAsked(kAskState);
}

void SendClose9() {
    SendTiny9(kTinyClose, 0);
}

void HandlePacket9() {
    uint8_t packet[kReceiveCap];
    HandleDatagram9(packet, ReceiveDatagram(packet, sizeof packet));
}

void HandleDatagram9(const uint8_t* p, int32_t length) {
    if (length < 4) return;
    // A game older than 0.7A counts bytes in its size byte: its version
    // answer is read as such, so that the racer learns what to do.
    const bool oldVersion = p[1] == kVer9 && length == kVer9Size && p[0] == kVer9Size;
    if (!oldVersion && p[0] * 4 != length) return;
    lastPacketTime = PlatTickCount();

    switch (p[1]) {
        case kVer9:
            // The answer to this attempt's ISI; it completes no line later.
            if (length == kVer9Size && ConnectState == Connecting) HandleVersion(p);
            break;
        case kTiny9:
            if (length == 4) HandleTiny(p);
            break;
        case kSta9:
            if (length == kStatePacketSize) HandleState9(p);
            break;
        case kNpl9:
            if (length == kNpl9Size) HandleJoin(p);
            break;
        case kPll9:
            if (length == 4) RaceLeave(p[3]);
            break;
        case kPlp9:
            if (length == 4) RacePit(p[3]);
            break;
        case kCnl9:
            if (length == 8) RaceConnectionLeft(p[3]);
            break;
        case kToc9:
            if (length == 8) RaceTakeOver(p[3], p[5]);
            break;
        case kRst9:
            if (length == 28) HandleRaceStart();
            break;
        case kMci9: HandleCarPositions(p, length); break;
        default: break;
    }
}

void KeepAlive9() {
    if (PlatTickCount() - LastSendTime() > kKeepAliveMs) SendTiny9(kTinyPing, kRequestId);
}

void Connected9() {
    state.timeoutsInRow = 0;
}

void ConnectTimedOut9() {
    if (++state.timeoutsInRow < kTimeoutsBeforeHint || state.hintGiven) return;
    state.hintGiven = true;
    printf("Live for Speed did not answer %d times in a row. Check that InSim is switched on in the game "
           "(type /insim=%u there), that the game is 0.7A or newer, and that address and destPort in "
           "spotter/config.cfg name it (now %s:%u).\n",
           kTimeoutsBeforeHint, static_cast<unsigned>(Settings.destPort), Settings.address,
           static_cast<unsigned>(Settings.destPort));
}

void ResetInsim9() {
    memset(&state, 0, sizeof state);
}
