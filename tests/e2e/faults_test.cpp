// Faults a racer meets, each named on the console with what to do, while
// the program does what it did before: a port held by another program, a
// host name as address, no settings file, no spotter folder, the original
// InSim timing out, a settings file with a byte-order mark, a sound device
// that does not exist, and a race restart whose player answers arrive
// during the next attempt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "insim9_fixture.h"

namespace e2e {
namespace {

std::string PortLine(unsigned port) {
    return "UDP port " + std::to_string(port) +
           " cannot be opened: another program holds it, most likely a second Flankguard or another InSim "
           "program. Close that program, or set srcPort in spotter/config.cfg to a free port; Flankguard tries "
           "the port again at every attempt.\n";
}

const char kNoSettings[] = "There is no settings file: every value takes its default.\n";

// A UDP socket bound to 127.0.0.1:port, as another program would hold it.
int HoldPort(unsigned short port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

using Faults = E2eTest;

TEST_F(Faults, HeldPortIsNamedOnceAndOpensWhenFreed) {
    wantSrcPort = FreeUdpPort();
    ASSERT_NE(0, wantSrcPort);
    const int held = HoldPort(wantSrcPort);
    ASSERT_GE(held, 0);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::string attempt = AttemptLine(sim.Port());
    // Two attempts time out: nothing can be sent without the port.
    const std::string twoAttempts = StartupText(dir) + PortLine(srcPort) + attempt + "Connect timeout.\n" + attempt +
                                    "Connect timeout.\n" + attempt;
    ASSERT_TRUE(WaitUntil([&] { return program.Stdout().size() >= twoAttempts.size(); }, 8000));
    EXPECT_EQ(twoAttempts, program.Stdout());
    EXPECT_EQ(0u, ReceivedCount());
    close(held);

    // The next attempt opens the port and connects as ever.
    EXPECT_TRUE(WaitForOutput(attempt + "Connected\n", 6000));
    ASSERT_GE(WaitForDatagram(WithId("MST")), 0);
    ASSERT_GE(ReceivedCount(), 2u);
    EXPECT_EQ(sim::Hex(ExpectedIsi(std::string(16, '\0'))), sim::Hex(sim.Received()[0].bytes));
    EXPECT_EQ(srcPort, sim.Received()[0].fromPort);
    EXPECT_TRUE(sim::IsSmall(sim.Received()[1].bytes, "SST"));
    EXPECT_EQ(1u, Count(program.Stdout(), "cannot be opened")) << "named once";
}

TEST_F(Faults, HostNameAsAddressIsNamedAtStartUp) {
    address = "localhost";
    sim.config.answerState = false;
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::string expected =
        StartupText(dir) +
        "address=localhost in spotter/config.cfg is not an IPv4 address: Flankguard looks up no names and sends "
        "nothing until it is one. Write the simulator's address as four numbers, 127.0.0.1 for this computer.\n"
        "Connecting to localhost:" +
        std::to_string(sim.Port()) + "... ";
    EXPECT_TRUE(WaitUntil([&] { return program.Stdout().size() >= expected.size(); }, 3000));
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(expected, program.Stdout());
    EXPECT_EQ(0u, ReceivedCount()) << "still nothing is sent";
    EXPECT_TRUE(program.Alive());
}

TEST_F(Faults, OriginalProtocolTimingOutThreeTimesGivesOneHint) {
    sim.config.answerState = false;
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::string attempt = AttemptLine(sim.Port());
    const std::string timedOut = attempt + "Connect timeout.\n";
    const std::string hint =
        "Live for Speed did not answer 3 times in a row. Flankguard speaks the original InSim, as insimVersion in "
        "spotter/config.cfg is not 9: a game of 0.7A or newer speaks today's InSim and needs insimVersion=9 there. "
        "Check too that InSim is switched on in the game (type /insim=" +
        std::to_string(sim.Port()) + " there) and that address and destPort name it (now 127.0.0.1:" +
        std::to_string(sim.Port()) + ").\n";
    const std::string expected = StartupText(dir) + timedOut + timedOut + timedOut + hint + attempt;
    ASSERT_TRUE(WaitUntil([&] { return program.Stdout().size() >= expected.size(); }, 12000));
    EXPECT_EQ(expected, program.Stdout());
    // The attempts as before: ISI and SST, four times, no close between.
    ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= 8; }, 1000));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(i % 2 == 0 ? sim::HasId(sim.Received()[i].bytes, "ISI")
                               : sim::IsSmall(sim.Received()[i].bytes, "SST"))
            << i;
    }
    // Once a run: the fourth time-out adds no second hint.
    ASSERT_TRUE(WaitForOutput(hint + attempt + "Connect timeout.\n" + attempt, 5000));
    EXPECT_EQ(1u, Count(program.Stdout(), "did not answer"));
}

TEST_F(Faults, ByteOrderMarkBeforeTheFirstSectionReadsTheSame) {
    byteOrderMark = true;
    ASSERT_NO_FATAL_FAILURE(StartProgram("adminPass=pit\n"));
    // [main] was read: the simulator's port, the source port, no autorun.
    ASSERT_NO_FATAL_FAILURE(WaitConnected());
    EXPECT_EQ(sim::Hex(ExpectedIsi(std::string("pit") + std::string(13, '\0'))), sim::Hex(sim.Received()[0].bytes));
    EXPECT_EQ(srcPort, sim.Received()[0].fromPort);
    EXPECT_EQ(0u, program.Stdout().find(StartupText(dir) + AttemptLine(sim.Port()) + "Connected\n"));
}

// Started where there is no spotter folder, or with one but no settings
// file: the defaults, autorun among them, so the missing LFS.exe ends the
// program after its wait.
struct StartCase {
    const char* name;
    bool spotterFolder;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartWithout : public E2eTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartWithout, NamesWhatIsMissingAndRunsOnTheDefaults) {
    if (!GetParam().spotterFolder) std::filesystem::remove_all(dir + "/spotter");
    program.unsetEnv = {"DISPLAY"};
    const char* exe = getenv("FLANKGUARD_E2E_EXE");
    ASSERT_TRUE(program.Start(exe && *exe ? exe : FLANKGUARD_EXE, dir));

    std::string expected = StartupText(dir);
    const std::string config = "Loading config " + dir + "/spotter/config.cfg...\n\n";
    expected.replace(expected.find(config), config.size(),
                     (GetParam().spotterFolder
                          ? std::string()
                          : "There is no folder " + dir +
                                "/spotter: Flankguard reads its settings and sounds from the spotter folder below "
                                "the folder it is started in. Start Flankguard from the folder that holds "
                                "spotter/.\n") +
                         config + kNoSettings +
                         "Autorun enabled, launching ./LFS.exe... failed, error 0x2 (2).\n"
                         "There is no ./LFS.exe: put Flankguard next to LFS.exe, or set LFSpath in "
                         "spotter/config.cfg to the game's program; set autorunLFS=0 there when you start the game "
                         "by hand or it runs on another computer. Flankguard ends unless a Live for Speed window "
                         "appears.\n");
    ASSERT_TRUE(WaitUntil([&] { return !program.Alive(); }, 15000)) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(program.ExitStatus()) && WEXITSTATUS(program.ExitStatus()) == 0);
    const std::string out = program.Stdout();
    EXPECT_EQ(expected, out.substr(0, expected.size()));
    // The default ports: port 30000 may be held by another program here.
    const std::string attempt = "Connecting to 127.0.0.1:29999... \n";
    const std::string end =
        "No Live for Speed window has appeared: Flankguard ends, as it does when the game it started is gone "
        "(autorunLFS=1 in spotter/config.cfg).\n";
    EXPECT_EQ(attempt + end, out.substr(out.size() >= attempt.size() + end.size() ? out.size() - attempt.size() - end.size() : 0));
}

INSTANTIATE_TEST_SUITE_P(E2e, StartWithout,
                         testing::Values(StartCase{"SpotterFolder", false}, StartCase{"SettingsFile", true}),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

using Faults9 = Insim9E2e;

// A sound device that cannot be opened: one line at the first call-out;
// the calls go on as before, silent.
TEST_F(Faults9, MissingSoundDeviceIsNamedOnce) {
    program.extraEnv = {"FLANKGUARD_TRACE=1", "AUDIODEV=flankguard_no_such_device"};
    WithVoices();
    ASSERT_NO_FATAL_FAILURE(Connect(Racing(1, 2), {Player(1, 0, "You", "XFG"), Player(2, 2, "Anna", "FXO")}));
    const size_t printed = program.Stdout().size();
    const size_t traced = Traced();
    // Anna comes alongside on the left, leaves, and comes back.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(DriveUntil([] { return std::vector<insim9::Car>{CarAt(1, 0, 0), CarAt(2, -3, 0)}; },
                               [&] { return CueKindsSince(traced).size() >= static_cast<size_t>(2 * round + 1); },
                               5000));
        ASSERT_TRUE(DriveUntil([] { return std::vector<insim9::Car>{CarAt(1, 0, 0), CarAt(2, -3, 60)}; },
                               [&] { return CueKindsSince(traced).size() >= static_cast<size_t>(2 * round + 2); },
                               5000));
    }
    EXPECT_EQ((std::vector<std::string>{"CarLeft", "Clear", "CarLeft", "Clear"}), CueKindsSince(traced));
    EXPECT_EQ("The call-outs cannot be heard: ALSA device \"flankguard_no_such_device\" cannot be opened: No such "
              "file or directory. Flankguard goes on spotting without sound.\n",
              OutputSince(printed));
    // Nothing stalls: the game's keep-alive is still answered at once.
    Barrier();
}

// After a race restart the game answers the restart's player request while
// the next attempt waits for its state: players known with the same name
// and car are not shown again, a changed one is, on a line of its own.
TEST_F(Faults9, RestartAnswersDuringTheNextAttemptShowOnlyChanges) {
    const insim9::State state = Racing(1, 2);
    ASSERT_NO_FATAL_FAILURE(Connect(state, {Player(1, 0, "You", "XRR"), Player(2, 2, "Anna", "FXO")}));
    const size_t from = ReceivedCount();
    const size_t printed = program.Stdout().size();

    ASSERT_TRUE(sim.Send(insim9::Rst(2)));
    const size_t isi = WaitAttempt(from);
    ASSERT_FALSE(HasFailure());
    // The answers to the restart's request, during the new attempt: Anna
    // took another car.
    ASSERT_TRUE(sim.Send(insim9::Npl(Player(1, 0, "You", "XRR"))));
    ASSERT_TRUE(sim.Send(insim9::Npl(Player(2, 2, "Anna", "XFG"))));
    const size_t npl = Answer(state, isi);
    // The answers to the state's request.
    ASSERT_TRUE(sim.Send(insim9::Npl(Player(1, 0, "You", "XRR"))));
    ASSERT_TRUE(sim.Send(insim9::Npl(Player(2, 2, "Anna", "XFG"))));
    const size_t barrier = Barrier();
    ASSERT_FALSE(HasFailure());

    const std::string attempt = AttemptLine(sim.Port());
    EXPECT_EQ("Race restarted, reconnecting...\n"
              "RST: Requesting player data...\n" +
                  attempt +
                  "\n"
                  "Player 2: Anna car:XF GTI\n" +
                  attempt +
                  "LFS 0.7F S3, InSim 9... Connected\n"
                  "STA: Requesting player data...\n",
              OutputSince(printed));
    // The same datagrams as ever.
    ExpectReceived({insim9::TinyNplRequest(), insim9::TinyClose(), insim9::FlankguardIsi(srcPort), insim9::TinySst(),
                    insim9::TinyNplRequest(), insim9::KeepAlive()},
                   from, barrier + 1);
    EXPECT_GT(npl, isi);
}

}  // namespace
}  // namespace e2e
