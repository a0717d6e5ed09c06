// The flankguard-sim program as people run it: scenario errors with their
// lines, the dry run, --program with --expect passing and failing, and
// --record followed by --replay --fast.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "support.h"

namespace scenarios {
namespace {

// Prefixes `AUDIODEV=null` to the command line ahead of the simulator and its arguments, so the
// variable is set for that run only. The command's exit status and output come back as an Outcome.
Outcome RunSim(const std::string& args) {
    return RunCommand(std::string("AUDIODEV=null ") + Quote(FLANKGUARD_SIM_EXE) + " " + args);
}

// Counts occurrences of `what` in `text`. Each search resumes one character after the last hit, so
// overlapping matches count: Count("aaa", "aa") is 2. An empty `what` matches at every position up
// to and including the end, giving text.size() + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SimCommand, BadScenarioNamesItsLine) {
    RunDir dir;
    const std::string path = dir.Path() + "/bad.scn";
    std::ofstream(path) << "car 0 \"XF GTI\" at 0 0 speed 100\n\nat 2 car 0 swerve 3\n";
    const Outcome o = RunSim("--dry-run " + Quote(path));
    EXPECT_EQ(2, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find(path + ":3: unknown action 'swerve'")) << o.output;
}

// Each argument set must end with status 2. They cover an option with no value, a zero rate, a
// speed that is not a number, a port above 65535, an unknown option, and two scenarios where one
// is taken. Only --help may exit 0.
TEST(SimCommand, UsageErrors) {
    for (const char* args : {"--fast", "--expect", "--rate 0", "--speed x", "--listen 127.0.0.1:99999", "--bogus",
                             "--expect x.scn", "a.scn b.scn"}) {
        const Outcome o = RunSim(args);
        EXPECT_EQ(2, o.status) << args << ": " << o.output;
    }
    EXPECT_EQ(0, RunSim("--help").status);
}

TEST(SimCommand, DryRunTellsTheTimeline) {
    // A dry run of a shipped scenario needs no Flankguard program. It must exit 0 and print the
    // timeline's event at 3.60 s and the call-out the scenario expects at that time.
    const Outcome o = RunSim("--dry-run " + Quote(ScenarioPath("overtake-left")));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("    3.60 s  car 1 draws alongside on the left\n")) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("expected: CarLeft left at 3.60 s")) << o.output;
}

// The protocol on the command line: its values, the scenario's line as the
// default, what the original protocol cannot carry, and the dry run's
// account of today's events.
TEST(SimCommand, ProtocolOption) {
    // One row per run: the arguments, the exit status they must give, and a piece of text the
    // output must contain.
    struct Case {
        const char* args;
        int status;
        const char* output;
    } cases[] = {
        {"--insim 7 --dry-run x.scn", 2, "--insim takes 0 (the original InSim), 9 or 10 (today's), not 7"},
        {"--insim", 2, "--insim needs a value"},
        {"--help", 0, "--insim N"},
        {"--dry-run field-48", 0, "48 cars on WE1, own car 5, InSim 9 (dry run)"},
        {"--dry-run --insim 0 field-48", 2, "field-48.scn:23: 48 cars: the original protocol carries at most 32"},
        {"--dry-run --insim 0 join-leave", 2, "'car 1 join' needs today's protocol: insim 9 in the scenario, or --insim 9"},
        {"--dry-run --insim 0 mod-car", 0, "4 cars on BL1, own car 0 (dry run)"},
        {"--dry-run --insim 10 overtake-right", 0, "sends TINY_NONE in place of LAP (no acknowledgements in InSim 10)"},
        {"--dry-run overtake-right", 0, "sends LAP, which Flankguard must acknowledge"},
        {"--dry-run join-leave", 0, "    4.00 s  car 1 is no longer alongside: it sends no positions\n"},
        {"--dry-run mci-loss", 0, "    4.00 s  MCI packet 1 of this set is lost\n"},
        {"--dry-run view-sta-loss", 0, "    3.00 s  the next STA that the game sends is lost\n"},
        {"--dry-run view-sta-loss", 0, "    3.00 s  the game views own car from now on (STA)\n"},
        {"--dry-run roster-full", 0, "    2.00 s  the next PLL of car 20 that the game sends is lost\n"},
        {"--dry-run --insim 0 view-sta-loss", 2, "'view' needs today's protocol"},
        {"--dry-run --insim 0 pit-npl-loss", 2, "'drop' of a NPL needs today's protocol"},
        {"--loss 5 --dry-run", 2, "--loss is for a scenario"},
        {"--loss 101 --dry-run x.scn", 2, "--loss takes a percentage from 0 to 100"},
        {"--loss-seed 0 --dry-run x.scn", 2, "--loss-seed takes a whole number from 1"},
        {"--help", 0, "--loss PERCENT"},
    };
    for (const Case& c : cases) {
        std::string args = c.args;
        // If args has no space, as in "--insim", rfind gives npos and space + 1 wraps to 0, so
        // `last` is the whole string.
        const size_t space = args.rfind(' ');
        const std::string last = args.substr(space + 1);
        // A last word that is not an option, has no dot and is not --help is a shipped scenario's
        // name, replaced by its quoted path. For example, "field-48" becomes the path that
        // ScenarioPath gives. "x.scn" has a dot, so it stays as a file name given as it is.
        if (last.find('-') != 0 && last.find('.') == std::string::npos && last != "--help")
            args = args.substr(0, space + 1) + Quote(ScenarioPath(last));
        const Outcome o = RunSim(args);
        EXPECT_EQ(c.status, o.status) << c.args << ": " << o.output;
        // Only containment is checked, so the rows can name one line of a longer output.
        EXPECT_NE(std::string::npos, o.output.find(c.output)) << c.args << ": " << o.output;
    }
}

class SimWithProgram : public testing::Test {
protected:
    // Each test gets two fresh UDP ports, and the run directory's configuration is written with
    // both. A failed ASSERT here stops the test before it runs.
    void SetUp() override {
        simPort = e2e::FreeUdpPort();
        srcPort = e2e::FreeUdpPort();
        ASSERT_NE(0, simPort);
        ASSERT_TRUE(dir.WriteConfig(simPort, srcPort));
    }
    // flankguard-sim on its port, starting Flankguard in the run directory.
    Outcome Sim(const std::string& args) {
        // The fixed options come first and the test's own arguments last, so a scenario or
        // recording path given by the test ends the command line.
        return RunSim("--listen 127.0.0.1:" + std::to_string(simPort) + " --program " + Quote(FLANKGUARD_EXE) +
                   " --dir " + Quote(dir.Path()) + " " + args);
    }
    RunDir dir;
    unsigned short simPort = 0;
    unsigned short srcPort = 0;
};

TEST_F(SimWithProgram, ExpectPassesAndFails) {
    // At --speed 6, the unchanged overtake-left scenario must pass with exit 0. The output must
    // show Flankguard's CarLeft call-out and the PASS line.
    Outcome o = Sim("--speed 6 --expect " + Quote(ScenarioPath("overtake-left")));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("  >> call-out CarLeft (spotter/left")) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("PASS: ")) << o.output;

    // The same cars with the wrong side expected.
    std::ifstream in(ScenarioPath("overtake-left"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("expect CarLeft left");
    ASSERT_NE(std::string::npos, at);
    // "expect CarLeft left" is exactly 19 characters, so only that phrase is replaced and the rest
    // of the line is kept.
    text.replace(at, 19, "expect CarRight");
    const std::string wrong = dir.Path() + "/wrong.scn";
    std::ofstream(wrong) << text;
    o = Sim("--speed 6 --expect " + Quote(wrong));
    // A failed expectation exits with 1, apart from the 2 used for usage and scenario errors. The
    // mismatch message gives the call-out's number, kind, side and time.
    EXPECT_EQ(1, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("mismatch: call-out 1 was CarLeft left at 3.60 s, but line"))
        << o.output;
    EXPECT_NE(std::string::npos, o.output.find("FAIL: ")) << o.output;
}

TEST_F(SimWithProgram, RecordThenReplay) {
    const std::string rec = dir.Path() + "/session.rec";
    Outcome o = Sim("--speed 6 --record " + Quote(rec) + " " + Quote(ScenarioPath("spin")));
    ASSERT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("recorded ")) << o.output;
    // For each call-out, the lambda takes its line from the start (rfind of the newline, + 1, or 0
    // on the first line) up to " (". The text in parentheses is dropped and the time and kind
    // remain, so a live run and its replay can be compared line by line.
    auto callouts = [](const std::string& out) {
        std::string lines;
        for (size_t at = out.find(">> call-out "); at != std::string::npos; at = out.find(">> call-out ", at + 1)) {
            const size_t start = out.rfind('\n', at) + 1;
            const size_t paren = out.find(" (", at);
            lines += out.substr(start, paren - start) + "\n";
        }
        return lines;
    };
    const std::string live = callouts(o.output);
    // The spin scenario run live gives three call-outs with these times.
    EXPECT_EQ(
        "    0.00 s  >> call-out CarLeft\n"
        "    3.50 s  >> call-out CarLeft\n"
        "    5.10 s  >> call-out Clear\n",
        live);
    // A --fast replay of the recording must give the same call-outs at the same scenario times.
    o = Sim("--fast --replay " + Quote(rec));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_EQ(live, callouts(o.output)) << o.output;
}

// Today's protocol: Flankguard set to insimVersion=9 plays a scenario
// that says "insim 9"; the recording says so, and its replay takes the
// protocol from there.
TEST_F(SimWithProgram, RecordThenReplayInTodaysProtocol) {
    // The configuration is rewritten with insimVersion=9 added, so Flankguard itself uses today's
    // protocol for this test.
    ASSERT_TRUE(dir.WriteConfig(simPort, srcPort, "insimVersion=9\n"));
    const std::string rec = dir.Path() + "/today.rec";
    Outcome o = Sim("--speed 6 --record " + Quote(rec) + " --expect " + Quote(ScenarioPath("mod-car")));
    ASSERT_EQ(0, o.status) << o.output;
    // The simulator's banner names its port and the protocol it took from the scenario.
    EXPECT_NE(std::string::npos, o.output.find("flankguard-sim on 127.0.0.1:" + std::to_string(simPort) + ", InSim 9"))
        << o.output;
    std::ifstream in(rec);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The recording carries the protocol in a "# insim 9" line; the replay below relies on it.
    EXPECT_NE(std::string::npos, text.find("\n# insim 9\n")) << text.substr(0, 400);
    // The recorded ISI has 0B in its size byte. That is 44 bytes counted in fours, as today's
    // protocol counts; the original would put the byte count there.
    EXPECT_NE(std::string::npos, text.find(" fg 0B 01 01 00 ")) << "today's ISI";
    // This is only a check that the live run produced a call-out before the replay is compared.
    const size_t live = o.output.find(">> call-out ");
    ASSERT_NE(std::string::npos, live);
    o = Sim("--fast --replay " + Quote(rec));
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find(", InSim 9")) << o.output;
    // The replay, given no --insim, must still run InSim 9 and give exactly four call-outs.
    EXPECT_EQ(4u, Count(o.output, ">> call-out ")) << o.output;
}

// A simulator in today's protocol and a Flankguard in the original: no
// connection, and a message that says what to change.
TEST_F(SimWithProgram, ProtocolsThatDifferAreNamed) {
    // The fixture's configuration has no insimVersion, so Flankguard keeps the original protocol
    // while the simulator is forced to 9. --connect-timeout 2 bounds the wait for a connection
    // that cannot happen.
    const Outcome o = Sim("--insim 9 --connect-timeout 2 " + Quote(ScenarioPath("overtake-left")));
    EXPECT_EQ(1, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("Flankguard speaks the original InSim, the simulator today's: run it "
                                               "with --insim 0, or set insimVersion=9"))
        << o.output;
    // The message also names the setting autorunLFS=0 to go with insimVersion=9.
    EXPECT_NE(std::string::npos, o.output.find("(and autorunLFS=0, insimVersion=9)")) << o.output;
}

}  // namespace
}  // namespace scenarios
