// The simulator launcher on the fake backend: when it launches, the exact
// console line, the command line it hands over, the 7500 ms wait and the
// launchedByUs flag.
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "support/test_support.h"

namespace {

// The line after a failed launch, by what the error means.
const std::string kNotFound =
    "There is no ./LFS.exe: put Flankguard next to LFS.exe, or set LFSpath in spotter/config.cfg to the game's "
    "program; set autorunLFS=0 there when you start the game by hand or it runs on another computer. Flankguard "
    "ends unless a Live for Speed window appears.\n";
// Expected for error code 5; kNotFound goes with 2, and kOther with the other codes in the table,
// 193 and 0x80070005.
const std::string kDenied =
    "./LFS.exe may not be started here: check LFSpath in spotter/config.cfg and the file's rights; set "
    "autorunLFS=0 there when you start the game by hand or it runs on another computer. Flankguard ends unless a "
    "Live for Speed window appears.\n";
const std::string kOther =
    "The game could not be started: check LFSpath in spotter/config.cfg; set autorunLFS=0 there when you start "
    "the game by hand or it runs on another computer. Flankguard ends unless a Live for Speed window appears.\n";

// One launch scenario: the first four fields set it up, and the rest give what the console, the
// fake's launch and sleep records, launchedByUs and the window query count must hold afterwards.
struct LaunchCase {
    const char* name;
    bool autorun;
    bool windowOpen;
    uint32_t launchError;
    std::string output;
    std::vector<std::string> launches;
    std::vector<uint32_t> sleeps;
    bool launched;
    int windowQueries;
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchTable : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchTable, LinesLaunchesWaitsAndFlag) {
    const LaunchCase& c = GetParam();
    support::FreshDefaults();
    Settings.autorunLFS = c.autorun ? 1 : 0;
    fake::SetWindowExists(c.windowOpen);
    fake::SetLaunchError(c.launchError);
    launchedByUs = true;  // cleared first, whatever happens next

    testing::internal::CaptureStdout();
    LaunchSimulator();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(c.output, out);
    // Each launch attempt, whether done or failed, hands over the path with /insim=29999 and
    // sleeps 7500 ms once; with autorun off, or with the window already open, neither happens.
    EXPECT_EQ(c.launches, fake::Launches());
    EXPECT_EQ(c.sleeps, fake::Sleeps());
    // The table expects the flag set after any launch attempt, failed ones included, and cleared
    // whenever nothing was launched.
    EXPECT_EQ(c.launched, launchedByUs);
    EXPECT_EQ(c.windowQueries, fake::WindowQueries());
}

// Autorun off skips even the window query; with autorun on, one query decides. In the high-bit
// case, 0x80070005 is 2147942405, and 2147942405 minus 4294967296 gives the printed -2147024891.
INSTANTIATE_TEST_SUITE_P(
    Launcher, LaunchTable,
    testing::Values(
        LaunchCase{"AutorunOffLooksForNoWindow", false, false, 0, "", {}, {}, false, 0},
        LaunchCase{"AutorunOffWithWindow", false, true, 0, "", {}, {}, false, 0},
        LaunchCase{"WindowAlreadyOpenStartsNothing", true, true, 0, "", {}, {}, false, 1},
        LaunchCase{"LaunchDone", true, false, 0, "Autorun enabled, launching ./LFS.exe... done.\n",
                   {"./LFS.exe /insim=29999"}, {7500}, true, 1},
        LaunchCase{"LaunchFailedMissingFile", true, false, 2,
                   "Autorun enabled, launching ./LFS.exe... failed, error 0x2 (2).\n" + kNotFound,
                   {"./LFS.exe /insim=29999"}, {7500}, true, 1},
        LaunchCase{"LaunchFailedDenied", true, false, 5,
                   "Autorun enabled, launching ./LFS.exe... failed, error 0x5 (5).\n" + kDenied,
                   {"./LFS.exe /insim=29999"}, {7500}, true, 1},
        // Hexadecimal in upper case; the decimal is the signed 32-bit reading.
        LaunchCase{"LaunchFailedUpperHex", true, false, 193,
                   "Autorun enabled, launching ./LFS.exe... failed, error 0xC1 (193).\n" + kOther,
                   {"./LFS.exe /insim=29999"}, {7500}, true, 1},
        LaunchCase{"LaunchFailedHighBit", true, false, 0x80070005u,
                   "Autorun enabled, launching ./LFS.exe... failed, error 0x80070005 (-2147024891).\n" + kOther,
                   {"./LFS.exe /insim=29999"}, {7500}, true, 1}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// Autorun is on in every test here; Launch returns the console text of one LaunchSimulator call.
class LauncherTest : public testing::Test {
protected:
    void SetUp() override {
        support::FreshDefaults();
        Settings.autorunLFS = 1;
    }

    std::string Launch() {
        testing::internal::CaptureStdout();
        LaunchSimulator();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(LauncherTest, SwitchAlwaysNamesPort29999) {
    // fake::Reset clears the launch record between ports, so each pass checks its own single
    // launch; the switch never follows destPort.
    for (uint16_t port : {uint16_t{29999}, uint16_t{30000}, uint16_t{1}, uint16_t{65535}}) {
        fake::Reset();
        Settings.destPort = port;
        Launch();
        ASSERT_EQ(1u, fake::Launches().size());
        EXPECT_EQ("./LFS.exe /insim=29999", fake::Launches()[0]) << "destPort " << port;
    }
}

TEST_F(LauncherTest, PathWithBlanksGoesUnquoted) {
    // A path with blanks is quoted neither in the console line nor in the command line.
    strcpy(Settings.LFSpath, "C:\\Program Files\\LFS\\LFS.exe");
    const std::string out = Launch();
    EXPECT_EQ("Autorun enabled, launching C:\\Program Files\\LFS\\LFS.exe... done.\n", out);
    ASSERT_EQ(1u, fake::Launches().size());
    EXPECT_EQ("C:\\Program Files\\LFS\\LFS.exe /insim=29999", fake::Launches()[0]);
}

TEST_F(LauncherTest, LongestPathKeepsTheWholeSwitch) {
    const std::string path(255, 'p');
    // Copies 255 characters plus the terminator, 256 bytes; the command line must still end in the
    // full switch.
    memcpy(Settings.LFSpath, path.c_str(), path.size() + 1);
    Launch();
    ASSERT_EQ(1u, fake::Launches().size());
    EXPECT_EQ(path + " /insim=29999", fake::Launches()[0]);
}

// The end: one line saying why; a key is waited for only after a fault
// (no game window ever seen) in a console window of the program's own.
struct EndCase {
    // One end scenario: the launch's error and the fake console's process count, then the line and
    // the key wait expected from ReportSimulatorGone and EndWaitsForKey.
    const char* name;
    uint32_t launchError;
    std::vector<bool> windowAnswers;  // the watch's answers after the launch
    // How many processes the fake reports on the console; the table treats 1 as a console window
    // of the program's own.
    uint32_t consoleProcesses;
    const char* line;
    bool waits;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndTable : public testing::TestWithParam<EndCase> {};

const char kClosed[] = "The Live for Speed window has closed: Flankguard ends with the game it started.\n";
const char kNeverSeen[] =
    "No Live for Speed window has appeared: Flankguard ends, as it does when the game it started is gone "
    "(autorunLFS=1 in spotter/config.cfg).\n";

// The launch's own output is captured and dropped; each window answer is then set and read back
// through SimulatorWindowExists in order, so the watch has seen all of them before the end is
// reported.
TEST_P(EndTable, LineAndKeyWait) {
    const EndCase& c = GetParam();
    support::FreshDefaults();
    Settings.autorunLFS = 1;
    fake::SetLaunchError(c.launchError);
    fake::SetConsoleProcessCount(c.consoleProcesses);
    testing::internal::CaptureStdout();
    LaunchSimulator();
    testing::internal::GetCapturedStdout();
    for (bool open : c.windowAnswers) {
        fake::SetWindowExists(open);
        EXPECT_EQ(open, SimulatorWindowExists());
    }
    testing::internal::CaptureStdout();
    ReportSimulatorGone();
    EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.waits, EndWaitsForKey());
}

// In this table kClosed follows whenever any answer was true, even after a failed launch; a key is
// waited for only with kNeverSeen and a process count of 1.
INSTANTIATE_TEST_SUITE_P(
    Launcher, EndTable,
    testing::Values(
        // Started by a double-click: the window is the program's alone.
        EndCase{"FailedLaunchOwnWindowWaits", 2, {false}, 1, kNeverSeen, true},
        EndCase{"FailedLaunchSharedWindowGoesOn", 2, {false}, 2, kNeverSeen, false},
        EndCase{"FailedLaunchNoConsoleGoesOn", 2, {false}, 0, kNeverSeen, false},
        // Started, but no window ever came: a fault as well.
        EndCase{"NoWindowEverOwnWindowWaits", 0, {false, false}, 1, kNeverSeen, true},
        // The racer closed the game: an ordinary end.
        EndCase{"GameClosedOwnWindowGoesOn", 0, {true, true, false}, 1, kClosed, false},
        EndCase{"FailedLaunchThenWindowAppearedGoesOn", 2, {true, false}, 1, kClosed, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Without autorun no launch happens, so even a console of the program's own gets no key wait.
TEST(EndWaitsForKeyTest, NeverWithoutALaunch) {
    support::FreshDefaults();
    Settings.autorunLFS = 0;
    fake::SetConsoleProcessCount(1);
    LaunchSimulator();
    EXPECT_FALSE(EndWaitsForKey());
}

}  // namespace
