// Today's InSim end to end, the race: players by their ids joining and
// leaving while the cars drive, an id used again by another player, 48 cars
// in three packets, a car nobody announced, cars without a row in the car
// table, and a lost car-position packet while a car is alongside. Checked
// through the console, the datagrams, and the program's trace of its
// spotter runs and cues.
#include "insim9_fixture.h"

namespace e2e {
namespace {

using insim9::Bytes;

// No "still there" while a test takes its time between sets.
const char kNoStillThere[] = "stillThereInterval=600000\n";

// The cars of `plids` in a line along +y, 20 m apart by id, the own car
// (id 1) at the front of it: nobody alongside.
std::vector<insim9::Car> InLine(const std::vector<uint8_t>& plids) {
    std::vector<insim9::Car> cars;
    for (uint8_t plid : plids) cars.push_back(CarAt(plid, 0, 20.0 * (plid - 1)));
    return cars;
}

// Players 1 to `count`, "Driver<id>" on connection <id>, all in `code`.
std::vector<insim9::Join> Drivers(int count, const char* code) {
    std::vector<insim9::Join> players;
    for (int plid = 1; plid <= count; ++plid) {
        const uint8_t id = static_cast<uint8_t>(plid);
        players.push_back(Player(id, id, "Driver" + std::to_string(plid), code));
    }
    return players;
}

using Insim9Race = Insim9E2e;

TEST_F(Insim9Race, PlayersJoinAndLeaveInTheMiddleOfARace) {
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 4), {Player(1, 0, "You", "XFG"), Player(2, 2, "Anna", "FXO"),
                                                   Player(3, 3, "Ben", "RB4"), Player(4, 4, "Cleo", "LX6")}));
    EXPECT_NE(std::string::npos, program.Stdout().find("STA: Requesting player data...\n"
                                                       "Player 1: You car:XF GTI\n"
                                                       "Player 2: Anna car:FXO TURBO\n"
                                                       "Player 3: Ben car:RB4 GT\n"
                                                       "Player 4: Cleo car:LX6\n"));
    // Anna drives 3.5 m ahead on the left of the own XF GTI (6.8 m): beside
    // it in her FXO TURBO (8.6 m), not in a UF 1000 (5.8 m).
    auto field = [](const std::vector<uint8_t>& plids) {
        std::vector<insim9::Car> cars = InLine(plids);
        for (insim9::Car& c : cars)
            if (c.plid == 2) c = CarAt(2, -3, 3.5);
        return cars;
    };
    struct Step {
        const char* what;
        std::vector<Bytes> before;     // the game's packets before the set
        std::vector<uint8_t> driving;  // the cars in the set
        std::string lines;             // printed
        int cars;                      // in the run
        int left;                      // Anna beside
    };
    const Step steps[] = {
        {"the field", {}, {1, 2, 3, 4}, "", 4, 1},
        {"Dan joins: no run holds him before his first record",
         {insim9::Npl(Player(5, 5, "Dan", "XRT"))}, {1, 2, 3, 4}, "Player 5: Dan car:XR GT TURBO\n", 4, 1},
        {"Dan's first record", {}, {1, 2, 3, 4, 5}, "", 5, 1},
        {"Ben leaves the race", {insim9::Pll(3)}, {1, 2, 4, 5}, "", 4, 1},
        {"Anna goes to the pit settings screen", {insim9::Plp(2)}, {1, 4, 5}, "", 3, 0},
        {"Anna leaves the pits in a shorter car", {insim9::Npl(Player(2, 2, "Anna", "UF1"))}, {1, 2, 4, 5},
         "Player 2: Anna car:UF 1000\n", 4, 0},
        {"Cleo's connection leaves", {insim9::Cnl(4)}, {1, 2, 5}, "", 3, 0},
        {"connection 6 takes Dan's car over, then his own connection leaves",
         {insim9::Toc(5, 5, 6), insim9::Cnl(5)}, {1, 2, 5}, "", 3, 0},
        {"connection 6 leaves", {insim9::Cnl(6)}, {1, 2}, "", 2, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t traced = Traced();
        const size_t printed = program.Stdout().size();
        const size_t from = ReceivedCount();
        ASSERT_NO_FATAL_FAILURE(SendAll(step.before));
        ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet(field(step.driving))));
        const size_t barrier = Barrier();
        EXPECT_EQ(std::vector<std::string>{"run cars=" + std::to_string(step.cars) + " own=0 left=" +
                                           std::to_string(step.left) + " right=0"},
                  RunsSince(traced));
        EXPECT_EQ(step.lines, OutputSince(printed));
        // Every car in the race is named: nobody is asked for.
        ExpectReceived({insim9::KeepAlive()}, from, barrier + 1);
    }
}

// An id is the player's from joining the race until leaving it; a later
// player may get it again, in another car. That player starts afresh: no
// run holds the old player's car until the new one sends a record, and
// the new car's length counts.
TEST_F(Insim9Race, AnIdUsedAgainStartsAfresh) {
    ASSERT_NO_FATAL_FAILURE(
        Connect(Racing(1, 2), {Player(1, 0, "You", "XFG"), Player(2, 2, "Bob", "FZR")}, "", kNoStillThere));
    const size_t traced = Traced();
    const size_t from = ReceivedCount();
    // 3.4 m ahead on the left: beside the XF GTI for a car of 8.35 m (the
    // FZ50 GTR), not for one of 5.8 m (the UF 1000).
    ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet({CarAt(1, 0, 0), CarAt(2, -3, 3.4)})));
    Barrier();
    const size_t printed = program.Stdout().size();
    ASSERT_TRUE(sim.Send(insim9::Pll(2)));
    ASSERT_TRUE(sim.Send(insim9::Npl(Player(2, 4, "Eve", "UF1"))));
    ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet({CarAt(1, 0, 0)})));
    Barrier();
    EXPECT_EQ("Player 2: Eve car:UF 1000\n", OutputSince(printed));
    ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet({CarAt(1, 0, 0), CarAt(2, -3, 3.4)})));
    Barrier();
    ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet({CarAt(1, 0, 0), CarAt(2, -3, 0)})));
    const size_t barrier = Barrier();

    EXPECT_EQ((std::vector<std::string>{
                  "run cars=2 own=0 left=1 right=0",  // Bob beside
                  "run cars=1 own=0 left=0 right=0",  // Eve joined, no record yet
                  "run cars=2 own=0 left=0 right=0",  // Eve's shorter car 3.4 m ahead
                  "run cars=2 own=0 left=1 right=0",  // Eve beside
              }),
              RunsSince(traced));
    EXPECT_EQ((std::vector<std::string>{"CarLeft", "Clear", "CarLeft"}), CueKindsSince(traced));
    ExpectReceived(std::vector<Bytes>(4, insim9::KeepAlive()), from, barrier + 1);
}

TEST_F(Insim9Race, FortyEightCarsInThreePacketsMakeOneRun) {
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(33, 48), Drivers(48, "FXO")));
    EXPECT_EQ(48u, Count(program.Stdout(), " car:FXO TURBO\n"));
    EXPECT_NE(std::string::npos, program.Stdout().find("Player 48: Driver48 car:FXO TURBO\n"));

    // In no promised order: 48 down to 1, the own car (33) in the first
    // packet, the car beside it on the left (1) in the last.
    std::vector<insim9::Car> cars;
    for (int plid = 48; plid >= 1; --plid)
        cars.push_back(plid == 1 ? CarAt(1, -3, 0) : CarAt(static_cast<uint8_t>(plid), 0, 20.0 * (plid - 33)));
    const std::vector<Bytes> packets = insim9::MciSet(cars);
    ASSERT_EQ(3u, packets.size());
    for (const Bytes& p : packets) ASSERT_EQ(4u + 16 * 28, p.size());

    const size_t traced = Traced();
    const size_t from = ReceivedCount();
    ASSERT_TRUE(sim.Send(packets[0]));
    ASSERT_TRUE(sim.Send(packets[1]));
    Barrier();
    EXPECT_EQ(std::vector<std::string>{}, RunsSince(traced)) << "no run before the set's last record";
    ASSERT_TRUE(sim.Send(packets[2]));
    const size_t barrier = Barrier();
    EXPECT_EQ(std::vector<std::string>{"run cars=48 own=32 left=1 right=0"}, RunsSince(traced));
    ExpectReceived(std::vector<Bytes>(2, insim9::KeepAlive()), from, barrier + 1);
}

// A car whose player packet never came (lost, or sent before this
// connection) takes a slot with its first record and is spotted at once;
// the program asks the game for the players, and asks no more once the
// player is named.
TEST_F(Insim9Race, ACarNobodyAnnouncedTakesASlotAndIsAskedFor) {
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 2), {Player(1, 0, "You", "XFG")}));
    const size_t traced = Traced();
    const size_t from = ReceivedCount();
    auto field = [] { return std::vector<insim9::Car>{CarAt(1, 0, 0), CarAt(7, -3, 0)}; };
    auto asked = [&] {
        for (const sim::Bytes& b : ReceivedBetween(from, ReceivedCount()))
            if (b.size() == 4 && b[1] == insim9::kTiny && b[3] == insim9::kTinyNpl) return true;
        return false;
    };
    // Players are asked for at most once a second, the state's request
    // included: the sets go on, as in a race, until the request comes.
    ASSERT_TRUE(DriveUntil(field, asked, 5000)) << "no request for players";
    size_t barrier = Barrier();
    ExpectReceived({insim9::TinyNplRequest(), insim9::KeepAlive()}, from, barrier + 1);
    const std::vector<std::string> runs = RunsSince(traced);
    ASSERT_FALSE(runs.empty());
    for (const std::string& run : runs) EXPECT_EQ("run cars=2 own=0 left=1 right=0", run);

    // The game's answer names it; from then on nobody is asked for.
    const size_t printed = program.Stdout().size();
    insim9::Join gus = Player(7, 3, "Gus", "RB4");
    gus.reqI = 1;
    ASSERT_TRUE(sim.Send(insim9::Npl(gus)));
    const size_t named = ReceivedCount();
    DriveUntil(field, [] { return false; }, 1500);
    barrier = Barrier();
    EXPECT_EQ("Player 7: Gus car:RB4 GT\n", OutputSince(printed));
    ExpectReceived({insim9::KeepAlive()}, named, barrier + 1);
    for (const std::string& run : RunsSince(traced)) EXPECT_EQ("run cars=2 own=0 left=1 right=0", run);
}

// Cars without a row in the car table: the FBM, the BF1 and mods show
// their code or their id as six hex digits, and are spotted with a length
// of 8.4 m; the official cars with their own.
TEST_F(Insim9Race, CarsWithoutARowShowTheirCodeOrIdAndAreSpottedAt8Point4m) {
    struct Case {
        insim9::Join join;
        const char* line;
    };
    auto join = [](uint8_t plid, const char* name, const std::string& cname) {
        insim9::Join j = Player(plid, plid, name, "XFG");
        j.cname = cname;
        return j;
    };
    const Case cases[] = {
        {join(1, "You", insim9::CarCode("XFG")), "Player 1: You car:XF GTI\n"},
        {join(2, "Fia", insim9::CarCode("FBM")), "Player 2: Fia car:FBM\n"},
        {join(3, "^1Mo^7d", insim9::ModCar(0x5A3F21)), "Player 3: ^1Mo^7d car:5A3F21\n"},
        {join(4, "Max", insim9::CarCode("MRT")), "Player 4: Max car:MRT5\n"},
        {join(5, "Bea", insim9::CarCode("BF1")), "Player 5: Bea car:BF1\n"},
        // A name that fills its 24 bytes has no NUL: it ends there.
        {join(6, "ABCDEFGHIJKLMNOPQRSTUVWX", insim9::CarCode("FZ5")),
         "Player 6: ABCDEFGHIJKLMNOPQRSTUVWX car:FX50\n"},
        {join(7, "Lo", insim9::ModCar(0x00ABCDEF)), "Player 7: Lo car:ABCDEF\n"},
    };
    std::vector<insim9::Join> players;
    std::string lines;
    for (const Case& c : cases) {
        players.push_back(c.join);
        lines += c.line;
    }
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 7), players));
    const std::string handshake = "STA: Requesting player data...\n";
    const size_t at = program.Stdout().find(handshake);
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(lines, program.Stdout().substr(at + handshake.size()));

    // A request to join (NumP 0) is no player in the race.
    const size_t printed = program.Stdout().size();
    insim9::Join asks = join(8, "Ask", insim9::CarCode("XFG"));
    asks.numP = 0;
    ASSERT_TRUE(sim.Send(insim9::Npl(asks)));
    Barrier();
    EXPECT_EQ("", OutputSince(printed));

    // 3.6 m ahead or behind: beside the XF GTI (6.8 m) for a car of 8.4 m,
    // not for the MRT5 (5.6 m). Slots follow the joins: car i is id i + 1.
    const size_t traced = Traced();
    const size_t from = ReceivedCount();
    auto far = [](uint8_t plid) { return CarAt(plid, 0, 40.0 + 20.0 * plid); };
    ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet(
        {CarAt(1, 0, 0), CarAt(2, -3, 3.6), far(3), CarAt(4, 3, 3.6), far(5), far(6), far(7)})));
    ASSERT_NO_FATAL_FAILURE(SendAll(insim9::MciSet(
        {CarAt(1, 0, 0), far(2), CarAt(3, 3, -3.6), CarAt(4, -3, -3.6), far(5), far(6), far(7)})));
    const size_t barrier = Barrier();
    const std::vector<std::string> blocks = RunBlocksSince(traced);
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(0u, blocks[0].find("run cars=7 own=0 left=1 right=0\n")) << blocks[0];
    EXPECT_NE(std::string::npos, blocks[0].find("  car 1: left\n")) << "the FBM beside";
    EXPECT_NE(std::string::npos, blocks[0].find("  car 3: overlap\n")) << "the MRT5 ahead";
    EXPECT_EQ(0u, blocks[1].find("run cars=7 own=0 left=0 right=1\n")) << blocks[1];
    EXPECT_NE(std::string::npos, blocks[1].find("  car 2: right\n")) << "the mod beside";
    EXPECT_NE(std::string::npos, blocks[1].find("  car 3: overlap\n")) << "the MRT5 behind";
    EXPECT_EQ((std::vector<std::string>{"CarLeft", "CarRight", "ClearLeft"}), CueKindsSince(traced));
    ExpectReceived({insim9::KeepAlive()}, from, barrier + 1);
}

// A lost car-position packet while a car is alongside: the car beside is
// carried on, so there is one "car left" and no "clear" until it really
// goes. Twenty cars come in two packets a set (ids 1-16, then 17-20).
struct LostPacket {
    const char* name;
    uint8_t own;
    uint8_t beside;  // the car alongside, in the packet that is lost
    size_t lost;     // which packet of the set
    size_t runs;     // spotter runs of the six sets
};

void PrintTo(const LostPacket& c, std::ostream* os) {
    *os << c.name;
}

class Insim9LostPacket : public Insim9E2e, public testing::WithParamInterface<LostPacket> {
protected:
    // Set `k`: every car at the cruising speed along +y, the own car at k
    // sets' distance, the car beside it on the left 1.5 m behind (XR GT
    // TURBOs of 8.3 m: beside up to 4.15 m; a record left where it was
    // for a set would be 4.55 m behind), or `ahead` metres further on, the
    // others in a line ahead.
    std::vector<Bytes> Set(int k, double ahead) const {
        const double y = k * static_cast<double>(insim9::kCruisePerSet) / insim9::kMetre;
        std::vector<insim9::Car> cars;
        int rank = 0;
        for (int plid = 1; plid <= 20; ++plid) {
            const uint8_t id = static_cast<uint8_t>(plid);
            if (id == GetParam().own) cars.push_back(CarAt(id, 0, y));
            else if (id == GetParam().beside) cars.push_back(CarAt(id, -3, y + ahead - 1.5));
            else cars.push_back(CarAt(id, 0, y + 15.0 * ++rank));
        }
        return insim9::MciSet(cars);
    }
};

TEST_P(Insim9LostPacket, CarLeftOnceAndNoClearWhileItIsBeside) {
    const LostPacket& c = GetParam();
    WithVoices();
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(c.own, 20), Drivers(20, "XRT"), "", kNoStillThere));
    const size_t traced = Traced();
    const size_t from = ReceivedCount();

    ASSERT_EQ(2u, Set(1, 0).size());
    ASSERT_NO_FATAL_FAILURE(SendAll(Set(1, 0)));
    Barrier();
    const std::vector<std::string> called = TraceLines("cue ", traced);
    ASSERT_EQ(1u, called.size());
    EXPECT_TRUE(called[0] == "cue CarLeft spotter/left.wav" || called[0] == "cue CarLeft spotter/left2.wav")
        << called[0];

    // Sets 2 to 5 in a row, set 3 without the packet that holds the car
    // beside.
    for (int k = 2; k <= 5; ++k) {
        std::vector<Bytes> set = Set(k, 0);
        if (k == 3) set.erase(set.begin() + static_cast<long>(c.lost));
        ASSERT_NO_FATAL_FAILURE(SendAll(set));
    }
    Barrier();
    EXPECT_EQ(std::vector<std::string>{"CarLeft"}, CueKindsSince(traced)) << "no clear, no second call";

    // Then it goes: 40 m ahead.
    ASSERT_NO_FATAL_FAILURE(SendAll(Set(6, 40)));
    const size_t barrier = Barrier();
    EXPECT_EQ((std::vector<std::string>{"CarLeft", "Clear"}), CueKindsSince(traced));

    const std::string own = " own=" + std::to_string(c.own - 1);
    std::vector<std::string> want(c.runs - 1, "run cars=20" + own + " left=1 right=0");
    want.push_back("run cars=20" + own + " left=0 right=0");
    EXPECT_EQ(want, RunsSince(traced));
    ExpectReceived(std::vector<Bytes>(3, insim9::KeepAlive()), from, barrier + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Insim9, Insim9LostPacket,
    testing::Values(
        // The set never completes: no run for it, the next FIRST begins anew.
        LostPacket{"PacketWithTheLastRecord", 1, 20, 1, 5},
        // The set completes with the other packet's records alone.
        LostPacket{"PacketWithTheFirstRecord", 20, 1, 0, 6}),
    [](const testing::TestParamInfo<LostPacket>& info) { return std::string(info.param.name); });

// The side lights of the real program on the wire: each button goes out
// when its side's flag changes, before the run's calls, and the racer's
// clear holds until the racer asks again; a restart switches them off.
TEST_F(Insim9Race, SideLightsFollowTheSidesAndTheRacer) {
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 3), {Player(1, 0, "You", "XFG"), Player(2, 2, "Anna", "XFG"),
                                                   Player(3, 3, "Ben", "XFG")},
                                    "autoReconnectOnRestart=0\n", std::string(kNoStillThere) + "sideLights=1\n"));
    const Bytes left = {6, 45, 1, 0, 230, 0, 0x60, 0, 1, 94, 32, 12, '^', '3', '<', '<', ' ', 'C', 'A', 'R', 0, 0, 0, 0};
    const Bytes right = {6, 45, 1, 0, 231, 0, 0xA0, 0, 167, 94, 32, 12, '^', '3', 'C', 'A', 'R', ' ', '>', '>', 0, 0, 0, 0};
    const Bytes delLeft = {2, 42, 0, 0, 0, 230, 0, 0};
    const Bytes delRight = {2, 42, 0, 0, 0, 231, 0, 0};
    auto field = [](bool l, bool r) {
        return insim9::MciSet({CarAt(1, 0, 0), CarAt(2, -3, l ? 0 : 60), CarAt(3, 3, r ? 0 : 90)});
    };
    struct Step {
        const char* what;
        std::vector<Bytes> send;
        std::vector<Bytes> lights;  // the program's datagrams before the barrier's answer
        std::vector<std::string> cues;
    };
    const Bytes userClear = {2, 42, 0, 2, 0, 0, 0, 0};
    const Bytes request = {2, 42, 0, 3, 0, 0, 0, 0};
    const Step steps[] = {
        {"a car on the left", field(true, false), {left}, {"CarLeft"}},
        {"it stays", field(true, false), {}, {}},
        {"three wide", field(true, true), {right}, {"Middle"}},
        {"the racer clears the buttons", {userClear}, {}, {}},
        {"the left clears, unseen", field(false, true), {}, {"ClearLeft"}},
        {"the racer asks for them again", {request}, {right}, {}},
        {"clear", field(false, false), {delRight}, {"Clear"}},
        {"a car on the left again", field(true, false), {left}, {"CarLeft"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t traced = Traced();
        const size_t from = ReceivedCount();
        ASSERT_NO_FATAL_FAILURE(SendAll(step.send));
        const size_t barrier = Barrier();
        std::vector<Bytes> want = step.lights;
        want.push_back(insim9::KeepAlive());
        ExpectReceived(want, from, barrier + 1);
        EXPECT_EQ(step.cues, CueKindsSince(traced));
    }
    // A race restart: the light goes off before the players are asked for.
    const size_t from = ReceivedCount();
    const size_t barrier = StrictBarrier();
    ExpectReceived({delLeft, insim9::TinyNplRequest(), insim9::KeepAlive()}, from, barrier + 1);
}

}  // namespace
}  // namespace e2e
