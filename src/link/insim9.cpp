// Today's InSim. Every packet comes by UDP and may be lost, so nothing here
// waits for an answer: requests are repeated by the rules that need them,
// and a lost car-position packet is bridged by the race model.
#include "link/insim9.h"

#include <cstdio>
#include <cstring>

#include "app/connect_loop.h"
#include "app/console.h"
#include "config/settings.h"
#include "link/bytes.h"
#include "link/endpoint.h"
#include "platform/platform.h"
#include "spotter/race.h"
#include "spotter/run_report.h"
#include "spotter/spotter.h"

namespace {

// Bytes taken from one datagram: more than the largest packet (255 × 4), so
// that a longer datagram shows as a length its size byte cannot give.
const size_t kReceiveCap = 1024;

const uint16_t kFlagLocal = 0x04;
const uint16_t kFlagMci = 0x20;
const uint8_t kInfoLag = 0x20;
const uint8_t kInfoFirst = 0x40;
const uint8_t kInfoLast = 0x80;

// A player as last named on the console: a join that names it the same
// again (the answer to a repeated request, or after a reconnect) prints
// nothing.
struct ShownPlayer {
    uint8_t plid;  // 0: a free entry
    uint8_t ucid;
    char name[25];
    char label[16];
};
const int kShownMax = 64;

struct Insim9State {
    bool oldGameWarned;       // the line about a game older than 0.7A
    bool hintGiven;           // the line after three time-outs in a row
    int timeoutsInRow;
    // The lights: what the runs ask for, what the game shows, and whether
    // the racer cleared this program's buttons (until the next request).
    bool lightWanted[2];
    bool lightShown[2];
    bool userCleared;
    ShownPlayer shown[kShownMax];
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
        ConsoleMore("LFS %s %s, InSim %u... ", version, product, insim);
        return;
    }
    ConsoleClose("LFS %s %s, InSim %u.\n", version, product, insim);
    if (!state.oldGameWarned) {
        ConsoleLine("This Live for Speed speaks InSim %u, older than Flankguard's InSim %u: update the game to "
                    "0.7A or newer.\n",
                    insim, static_cast<unsigned>(kInsimVersion));
        state.oldGameWarned = true;
    }
}

void HandleState9(const uint8_t* p) {
    RaceSetState(p);
    // Paused, muted, no race or no car viewed: no run judges the cars now.
    if (!RaceSpottingAllowed() || SnapshotOwnIndex() == 0) LightsOff9();
    if (ConnectState != Connecting) return;

    ConnectState = Connected;
    ConsoleClose("Connected\n");
    Connected9();
    ConsoleLine("STA: Requesting player data...\n");
    AskForPlayers();
    if (!announced) {
        uint8_t msl[kMsl9Size];
        BuildAnnounce9(msl);
        SendPacket(msl, kMsl9Size);
        announced = true;
    }
}

// True when the player was last shown with this name and car; otherwise
// notes it as shown now.
bool ShownBefore(uint8_t plid, uint8_t ucid, const char* name, const char* label) {
    ShownPlayer* entry = nullptr;
    for (ShownPlayer& s : state.shown) {
        if (s.plid == plid) {
            entry = &s;
            break;
        }
        if (!entry && s.plid == 0) entry = &s;
    }
    // A full table makes room by forgetting its first entry.
    if (!entry) entry = &state.shown[0];
    const bool same = entry->plid == plid && strcmp(entry->name, name) == 0 && strcmp(entry->label, label) == 0;
    entry->plid = plid;
    entry->ucid = ucid;
    snprintf(entry->name, sizeof entry->name, "%s", name);
    snprintf(entry->label, sizeof entry->label, "%s", label);
    return same;
}

// Players that left are named again when they come back.
void ForgetShown(uint8_t plid) {
    for (ShownPlayer& s : state.shown)
        if (s.plid == plid) s = ShownPlayer{};
}

void ForgetShownConnection(uint8_t ucid) {
    for (ShownPlayer& s : state.shown)
        if (s.plid != 0 && s.ucid == ucid) s = ShownPlayer{};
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
    if (ShownBefore(plid, p[4], name, label)) return;
    ConsoleLine("Player %d: %s car:%s\n", plid, name, label);
}

void HandleRaceStart() {
    LightsOff9();
    if (Settings.autoReconnectOnRestart) {
        ConsoleLine("Race restarted, reconnecting...\n");
        ConnectState = Reconnect;
    }
    ConsoleLine("RST: Requesting player data...\n");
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
        if (!(c[6] & kInfoLast)) continue;
        const int32_t cars = RaceSetComplete();
        if (cars >= 0) RunSpotter(cars);
        else LightsOff9();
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
        case kTinyMpe:
            RaceClearPlayers();
            LightsOff9();
            memset(state.shown, 0, sizeof state.shown);
            break;
        default: break;
    }
}

// The racer cleared this program's buttons, or asks for them while the
// game shows none of them: either way none is shown now.
void HandleButtonFunction(const uint8_t* p) {
    if (p[3] != kBfnUserClear && p[3] != kBfnRequest) return;
    state.lightShown[0] = state.lightShown[1] = false;
    state.userCleared = p[3] == kBfnUserClear;
    if (!state.userCleared) ShowLights9(state.lightWanted[0], state.lightWanted[1]);
}

const uint8_t kButtonDark = 0x20;
const uint8_t kButtonAlignLeft = 0x40;
const uint8_t kButtonAlignRight = 0x80;

// Each light: mid height, at its own edge of the screen, clear of the
// game's elements along the top and the bottom; yellow on dark, its text
// pushed to the outer edge.
struct LightLook {
    uint8_t style, left, top, width, height;
    char text[12];
};
const LightLook kLightLooks[2] = {
    {kButtonDark | kButtonAlignLeft, 1, 94, 32, 12, "^3<< CAR"},
    {kButtonDark | kButtonAlignRight, 167, 94, 32, 12, "^3CAR >>"},
};

uint8_t LightId(int side) {
    return static_cast<uint8_t>(side == 0 ? Settings.leftLightId : Settings.rightLightId);
}

}  // namespace

void BuildLight9(bool right, uint8_t out[kLight9Size]) {
    const LightLook& look = kLightLooks[right ? 1 : 0];
    memset(out, 0, kLight9Size);
    out[0] = kLight9Size / 4;
    out[1] = kBtn9;
    out[2] = kRequestId;
    out[3] = 0;  // this game's own screen
    out[4] = LightId(right ? 1 : 0);
    out[5] = 0;  // not in every screen
    out[6] = look.style;
    out[7] = 0;
    out[8] = look.left;
    out[9] = look.top;
    out[10] = look.width;
    out[11] = look.height;
    memcpy(out + 12, look.text, strnlen(look.text, sizeof look.text));
}

void BuildDeleteButton9(uint8_t clickId, uint8_t out[kBfn9Size]) {
    memset(out, 0, kBfn9Size);
    out[0] = kBfn9Size / 4;
    out[1] = kBfn9;
    out[3] = kBfnDelete;
    out[5] = clickId;
}

void ShowLights9(bool left, bool right) {
    state.lightWanted[0] = left;
    state.lightWanted[1] = right;
    if (!Settings.sideLights || state.userCleared) return;
    for (int side = 0; side < 2; ++side) {
        if (state.lightWanted[side] == state.lightShown[side]) continue;
        state.lightShown[side] = state.lightWanted[side];
        if (state.lightShown[side]) {
            uint8_t button[kLight9Size];
            BuildLight9(side == 1, button);
            SendPacket(button, kLight9Size);
        } else {
            uint8_t del[kBfn9Size];
            BuildDeleteButton9(LightId(side), del);
            SendPacket(del, kBfn9Size);
        }
    }
}

void LightsOff9() {
    ShowLights9(false, false);
}

void LightsHearRun(const RunReport& report) {
    if (report.kind == kReportJudged) ShowLights9(report.left != 0, report.right != 0);
    else if (report.kind == kReportExit) LightsOff9();
}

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
    // The lights go first: the game may keep a closed client's buttons.
    LightsOff9();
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
            if (length == 4) {
                RaceLeave(p[3]);
                ForgetShown(p[3]);
            }
            break;
        case kPlp9:
            if (length == 4) RacePit(p[3]);
            break;
        case kCnl9:
            if (length == 8) {
                RaceConnectionLeft(p[3]);
                ForgetShownConnection(p[3]);
            }
            break;
        case kToc9:
            if (length == 8) RaceTakeOver(p[3], p[5]);
            break;
        case kRst9:
            if (length == 28) HandleRaceStart();
            break;
        case kMci9: HandleCarPositions(p, length); break;
        case kBfn9:
            if (length == kBfn9Size) HandleButtonFunction(p);
            break;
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
    ConsoleLine("Live for Speed did not answer %d times in a row. Check that InSim is switched on in the game "
                "(type /insim=%u there), that the game is 0.7A or newer, and that address and destPort in "
                "%s name it (now %s:%u)%s.\n",
                kTimeoutsBeforeHint, static_cast<unsigned>(Settings.destPort), SettingsFileText(), Settings.address,
                static_cast<unsigned>(Settings.destPort),
                Settings.adminPass[0] ? ", and that adminPass there is the game's admin password" : "");
}

void ResetInsim9() {
    memset(&state, 0, sizeof state);
}
