// flankguard-sim --plot as people run it: what it refuses, a scenario with
// its expect lines checked, the settings of --dir, and a recording made
// against the real program drawn with the same call-outs.
#include <gtest/gtest.h>

#include <fstream>

#include "plot_support.h"

namespace plottest {
namespace {

// Runs the simulator through the shell with AUDIODEV=null set for that one command only, and hands
// back its exit status and output together.
Outcome Sim(const std::string& args) {
    return RunCommand(std::string("AUDIODEV=null ") + Quote(FLANKGUARD_SIM_EXE) + " " + args);
}

// Reads the whole file as one string; a file that cannot be opened gives an empty string, so the
// Element checks that follow it fail instead of crashing.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each refused command line must exit with status 2 and name its reason; status 2 stays apart from
// the 1 that a failed expect line gives in the next test.
TEST(PlotCommand, RefusesWhatItCannotDo) {
    const std::string scn = Quote(scenarios::ScenarioPath("overtake-left"));
    struct Case {
        std::string args;
        const char* message;
    } const cases[] = {
        {"--plot /tmp/x.svg", "--plot needs a scenario or --replay"},
        {"--plot", "--plot needs a value"},
        {"--plot /tmp/x.svg --program /bin/true " + scn, "--plot runs no network"},
        {"--plot /tmp/x.svg --record /tmp/x.rec " + scn, "--plot runs no network"},
        {"--plot /tmp/x.svg --dry-run " + scn, "--plot runs no network"},
        {"--dir /tmp " + scn, "--dir is for --program or --plot"},
        {"--plot /tmp/x.svg --insim 0 " + Quote(scenarios::ScenarioPath("field-48")), "the original protocol carries"},
    };
    for (const Case& c : cases) {
        const Outcome o = Sim(c.args);
        EXPECT_EQ(2, o.status) << c.args << ": " << o.output;
        EXPECT_NE(std::string::npos, o.output.find(c.message)) << c.args << ": " << o.output;
    }
    EXPECT_NE(std::string::npos, Sim("--help").output.find("--plot FILE"));
}

// A scenario drawn with --expect: the call-outs are checked as a live run
// checks them, and the picture is written.
TEST(PlotCommand, ChecksTheExpectLinesAndWritesThePicture) {
    SettingsDir dir;
    const std::string svg = dir.Path() + "/left.svg";
    Outcome o = Sim("--plot " + Quote(svg) + " --dir " + Quote(dir.Path()) + " --expect " +
                    Quote(scenarios::ScenarioPath("overtake-left")));
    EXPECT_EQ(0, o.status) << o.output;
    // The summary line must match word for word, counts, duration and output path included, so any
    // change to the shipped scenario changes this text too.
    EXPECT_NE(std::string::npos, o.output.find("plot: 101 spotter runs, 1 other cars, 2 call-outs, 10.0 s -> " + svg))
        << o.output;
    EXPECT_NE(std::string::npos, o.output.find("    CarLeft left at 3.60 s\n")) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("PASS: ")) << o.output;
    // Without --verbose the program's own console is hidden; the --verbose run below checks the
    // opposite.
    EXPECT_EQ(std::string::npos, o.output.find("Loading sound")) << "the program's console stays quiet";
    const std::string picture = Read(svg);
    EXPECT_FALSE(Element(picture, "g", "callout-2").empty());
    EXPECT_FALSE(Element(picture, "g", "car-1").empty());

    // The wrong side expected.
    std::string text = Read(scenarios::ScenarioPath("overtake-left"));
    const size_t at = text.find("expect CarLeft left");
    ASSERT_NE(std::string::npos, at);
    // 19 is the length of "expect CarLeft left", so the whole phrase becomes "expect CarRight".
    text.replace(at, 19, "expect CarRight");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // simulator reads it; it lives in dir and is removed with it.
    std::ofstream(dir.Path() + "/wrong.scn") << text;
    o = Sim("--plot " + Quote(svg) + " --dir " + Quote(dir.Path()) + " --expect " + Quote(dir.Path() + "/wrong.scn"));
    // Exit status 1 marks a run whose expect lines failed.
    EXPECT_EQ(1, o.status) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("FAIL: ")) << o.output;

    // --verbose shows the program's console.
    o = Sim("--plot " + Quote(svg) + " --dir " + Quote(dir.Path()) + " --verbose " +
            Quote(scenarios::ScenarioPath("overtake-left")));
    EXPECT_NE(std::string::npos, o.output.find("Loading sound")) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("Player 1: Overtaker car:XF GTI")) << o.output;
}

// The settings of --dir are those drawn and used.
TEST(PlotCommand, TakesTheSettingsOfDir) {
    // These lines are appended to the settings file; the legend must show their values and the
    // path of the file they came from.
    SettingsDir dir("maxXDistance=12\nmaxAngleDiff=20\nprediction=250\n");
    const std::string svg = dir.Path() + "/three.svg";
    const Outcome o = Sim("--plot " + Quote(svg) + " --dir " + Quote(dir.Path()) + " " +
                          Quote(scenarios::ScenarioPath("three-wide")));
    EXPECT_EQ(0, o.status) << o.output;
    const std::string legend = Element(Read(svg), "g", "legend");
    EXPECT_NE(std::string::npos, legend.find("maxXDistance 12 m, maxAngleDiff 20 degrees")) << legend;
    EXPECT_NE(std::string::npos, legend.find("prediction 250 ms")) << legend;
    EXPECT_NE(std::string::npos, legend.find(dir.Path() + "/spotter/config.cfg")) << legend;
}

// A session recorded against the real program, then drawn from the
// recording: the call-outs the program made are the picture's, at the
// scenario times of their sets.
TEST(PlotCommand, DrawsARecordingWithTheProgramsCallOuts) {
    // Both protocols, 0 and 9, go through the same record-and-replay round trip, and the trace
    // names the one that failed.
    for (const int insim : {0, 9}) {
        SCOPED_TRACE("insim " + std::to_string(insim));
        SettingsDir dir;
        const unsigned short simPort = e2e::FreeUdpPort();
        const unsigned short srcPort = e2e::FreeUdpPort();
        ASSERT_NE(0, simPort);
        {
            // The block closes the stream so the settings are on disk before the program starts;
            // destPort points the program at the port the simulator listens on.
            std::ofstream cfg(dir.Path() + "/spotter/config.cfg");
            cfg << "[main]\naddress=127.0.0.1\ndestPort=" << simPort << "\nsrcPort=" << srcPort
                << "\nautorunLFS=0\ninsimVersion=" << insim << "\n[spotting]\n";
        }
        const std::string rec = dir.Path() + "/session.rec";
        // A live run at --speed 4 against the real program, recorded to rec for the replay below.
        Outcome o = Sim("--listen 127.0.0.1:" + std::to_string(simPort) + " --program " + Quote(FLANKGUARD_EXE) +
                        " --dir " + Quote(dir.Path()) + " --insim " + std::to_string(insim) + " --speed 4 --record " +
                        Quote(rec) + " " + Quote(scenarios::ScenarioPath("spin")));
        ASSERT_EQ(0, o.status) << o.output;
        // "    3.50 s  >> call-out CarLeft (spotter/left2.wav)" -> "3.50 CarLeft"
        std::string live;
        for (size_t at = o.output.find(">> call-out "); at != std::string::npos;
             at = o.output.find(">> call-out ", at + 1)) {
            // Tracing the example: rfind finds the line start (npos + 1 is 0 on the first line),
            // time is "    3.50 s  ", trimmed to "3.50"; the kind starts 12 characters after at,
            // the length of ">> call-out ", and ends at " (", giving "CarLeft".
            const size_t start = o.output.rfind('\n', at) + 1;
            const std::string time = o.output.substr(start, at - start);
            const size_t paren = o.output.find(" (", at);
            live += time.substr(time.find_first_not_of(' '), time.find(" s") - time.find_first_not_of(' ')) + " " +
                    o.output.substr(at + 12, paren - at - 12) + "\n";
        }
        // The call-outs the program made in the spin scenario, in order, with their times to two
        // decimals.
        EXPECT_EQ("0.00 CarLeft\n3.50 CarLeft\n5.10 Clear\n", live) << o.output;

        const std::string svg = dir.Path() + "/replay.svg";
        // Drawn from the recording alone, with call-outs printed as lines such as "    CarLeft
        // left at 3.60 s".
        o = Sim("--replay " + Quote(rec) + " --plot " + Quote(svg) + " --dir " + Quote(dir.Path()));
        ASSERT_EQ(0, o.status) << o.output;
        std::string drawn;
        for (size_t at = o.output.find("\n    "); at != std::string::npos; at = o.output.find("\n    ", at + 1)) {
            // at is the newline, so at + 5 skips it and the four spaces: "CarLeft left at 3.60 s"
            // becomes "3.60 CarLeft"; lines without a space or " at " are skipped.
            const std::string line = o.output.substr(at + 5, o.output.find('\n', at + 1) - at - 5);
            const size_t word = line.find(' ');
            const size_t time = line.find(" at ");
            if (word == std::string::npos || time == std::string::npos) continue;
            drawn += line.substr(time + 4, line.find(" s", time + 4) - time - 4) + " " + line.substr(0, word) + "\n";
        }
        // The drawn call-outs must equal the live ones in kind, time and order.
        EXPECT_EQ(live, drawn) << o.output;
        const std::string picture = Read(svg);
        EXPECT_FALSE(Element(picture, "g", "callout-3").empty());
        EXPECT_NE(std::string::npos, picture.find("replay of " + rec));
        EXPECT_NE(std::string::npos, picture.find("scenario seconds, from the recording")) << "the axis";
        // The picture names the protocol the recording was made in.
        EXPECT_NE(std::string::npos, picture.find(insim ? "today's InSim (9)" : "the original InSim"));
    }
}

}  // namespace
}  // namespace plottest
