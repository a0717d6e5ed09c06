// The whole program on the fake backend, for its first and last lines: the
// release after the banner, and the end, which waits for a key only after
// a fault in a console window of the program's own.
#include <gtest/gtest.h>

#include <string>

#include "app/connect_loop.h"
#include "support/test_support.h"

namespace {

struct MainCase {
    const char* name;
    uint32_t launchError;
    bool windowComes;  // the game's window shows at the first watch, then closes
    uint32_t consoleProcesses;
    bool waits;
};

void PrintTo(const MainCase& c, std::ostream* os) {
    *os << c.name;
}

class MainTable : public testing::TestWithParam<MainCase> {};

const char kNeverSeen[] =
    "No Live for Speed window has appeared: Flankguard ends, as it does when the game it started is gone "
    "(autorunLFS=1 in spotter/config.cfg).\n";
const char kClosed[] = "The Live for Speed window has closed: Flankguard ends with the game it started.\n";

TEST_P(MainTable, VersionLineAndTheEnd) {
    const MainCase& c = GetParam();
    support::FreshDefaults();
    fake::SetLaunchError(c.launchError);
    fake::SetConsoleProcessCount(c.consoleProcesses);
    int watched = 0;
    // Autorun is on by default: the launcher looks once, the loop after it.
    fake::OnWindowQuery([&] { return c.windowComes && ++watched == 2; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, FlankguardMain());
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string banner =
        "---------------------------------\n"
        " LFS Flankguard v1.1b by Ralvino\n"
        "---------------------------------\n\n"
        "Flankguard " FLANKGUARD_VERSION " for Fake\n";
    EXPECT_EQ(banner, out.substr(0, banner.size()));
    const std::string end = std::string("\n") + (c.windowComes ? kClosed : kNeverSeen) +
                            (c.waits ? "Press a key to close this window.\n" : "");
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(end, out.substr(out.size() - end.size())) << out;
    EXPECT_EQ(c.waits ? 1 : 0, fake::KeyWaits());
    // The same datagrams whatever the end: the attempt and its close.
    EXPECT_EQ((std::vector<std::string>{"ISI", "SST", "ISC"}), support::SentIds());
}

INSTANTIATE_TEST_SUITE_P(
    Main, MainTable,
    testing::Values(MainCase{"FailedLaunchInItsOwnWindowWaits", 2, false, 1, true},
                    MainCase{"FailedLaunchInASharedWindowEnds", 2, false, 2, false},
                    MainCase{"FailedLaunchWithoutConsoleEnds", 2, false, 0, false},
                    MainCase{"GameClosedInItsOwnWindowEnds", 0, true, 1, false}),
    [](const testing::TestParamInfo<MainCase>& info) { return std::string(info.param.name); });

}  // namespace
