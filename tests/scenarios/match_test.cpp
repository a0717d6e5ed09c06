// Matching traced call-outs against expect lines, and reading the trace.
#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>

#include "sim/expect.h"
#include "sim/scenario.h"

namespace scenarios {
namespace {

sim::Scenario WithExpectations(const std::string& lines) {
    sim::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(sim::ParseScenario("car 0 X at 0 0\nend 20\n" + lines, "m.scn", &s, &errors))
        << testing::PrintToString(errors);
    return s;
}

// "CarLeft/left@2.0 Clear/clear@3.5"
std::vector<sim::Cue> Cues(const std::string& text) {
    std::vector<sim::Cue> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        // A doubled or trailing space, or an empty text, yields no cue, so "" gives an empty
        // call-out list.
        if (item.empty()) continue;
        const size_t slash = item.find('/');
        const size_t time = item.find('@');
        sim::Cue c;
        c.kind = item.substr(0, slash);
        c.word = item.substr(slash + 1, time - slash - 1);
        c.time = strtod(item.c_str() + time + 1, nullptr);
        out.push_back(c);
    }
    return out;
}

// One row of the table: the expect lines, the call-outs in Cues form, and whether
// MatchExpectations should accept them.
struct MatchCase {
    const char* expect;
    const char* cues;
    bool matches;
};

TEST(Matching, OrderCountsRepeatsWordsAndTimes) {
    // Rows check that order counts and that a missing or extra call-out fails. A starred kind
    // takes zero or more call-outs. A word after the kind must equal the cue's word, while no word
    // accepts any. A timed line with no window accepts 0.5 s either side: 2.0 takes 1.5 and 2.5
    // but not 2.6. "expect none" passes only with no call-outs.
    const MatchCase cases[] = {
        {"expect CarLeft\nexpect Clear\n", "CarLeft/left@1 Clear/clear@2", true},
        {"expect CarLeft\nexpect Clear\n", "Clear/clear@1 CarLeft/left@2", false},
        {"expect CarLeft\n", "CarLeft/left@1 Clear/clear@2", false},
        {"expect CarLeft\nexpect Clear\n", "CarLeft/left@1", false},
        {"expect CarLeft\nexpect Clear\n", "", false},
        {"expect CarLeft\nexpect StillThere*\nexpect Clear\n", "CarLeft/left@1 Clear/clear@2", true},
        {"expect CarLeft\nexpect StillThere*\nexpect Clear\n",
         "CarLeft/left@1 StillThere/stillthere@3 StillThere/stillthere@5 Clear/clear@6", true},
        {"expect CarLeft\nexpect StillThere*\nexpect Clear\n", "CarLeft/left@1 Middle/middle@2 Clear/clear@3",
         false},
        // A repeat does not swallow the one that must follow it.
        {"expect StillThere*\nexpect StillThere\n", "StillThere/stillthere@1", true},
        {"expect StillThere*\nexpect StillThere\n", "", false},
        {"expect StillThere*\n", "", true},
        {"expect CarRight outside\n", "CarRight/outside@1", true},
        {"expect CarRight outside\n", "CarRight/inside@1", false},
        {"expect CarRight\n", "CarRight/inside@1", true},
        {"expect StillThere* stillthere\nexpect Clear\n", "StillThere/stillthere@1 Clear/clear@2", true},
        // Times: within the window, its edges included.
        {"expect CarLeft at 2.0\n", "CarLeft/left@2.5", true},
        {"expect CarLeft at 2.0\n", "CarLeft/left@1.5", true},
        {"expect CarLeft at 2.0\n", "CarLeft/left@2.6", false},
        {"expect CarLeft at 2.0 within 0.1\n", "CarLeft/left@2.1", true},
        {"expect CarLeft at 2.0 within 0.1\n", "CarLeft/left@2.2", false},
        {"expect none\n", "", true},
        {"expect none\n", "StillThere/stillthere@1", false},
    };
    // Each row is parsed afresh, and its report is printed only when the verdict differs.
    for (const MatchCase& c : cases) {
        std::vector<std::string> report;
        EXPECT_EQ(c.matches, sim::MatchExpectations(WithExpectations(c.expect), Cues(c.cues), &report))
            << c.expect << "with: " << c.cues << "\n" << testing::PrintToString(report);
    }
}

TEST(Matching, ReportSaysWhereTheyPart) {
    std::vector<std::string> report;
    const sim::Scenario s = WithExpectations("expect CarLeft\nexpect StillThere*\nexpect Clear at 5\n");
    EXPECT_FALSE(sim::MatchExpectations(s, Cues("CarLeft/left@1 Clear/clear@9"), &report));
    ASSERT_EQ(3u, report.size());
    EXPECT_EQ("expected: CarLeft, StillThere*, Clear at 5.00 s (within 0.50)", report[0]);
    EXPECT_EQ("got: CarLeft left at 1.00 s, Clear clear at 9.00 s", report[1]);
    EXPECT_EQ("mismatch: call-out 2 was Clear clear at 9.00 s, but line 5 expects Clear at 5.00 s (within 0.50)",
              report[2]);

    // The report vector is reused, so only its last line is checked here and below.
    EXPECT_FALSE(sim::MatchExpectations(s, Cues("CarLeft/left@1"), &report));
    EXPECT_EQ("mismatch: no call-out for line 5, which expects Clear at 5.00 s (within 0.50)", report.back());

    EXPECT_FALSE(sim::MatchExpectations(s, Cues("CarLeft/left@1 Clear/clear@5 Clear/clear@6"), &report));
    EXPECT_EQ("mismatch: call-out 3, Clear clear at 6.00 s, comes after everything expected", report.back());
}

// Take returns only finished lines. The tail "cue CarLeft spotter/le" waits for the next Feed,
// whose "ft2.wav\n" completes it as "spotter/left2.wav". Words after the path, such as "absent",
// stay out of cuePath, and a cue kind such as "7" is kept as written.
TEST(Trace, LinesAndWords) {
    sim::TraceReader reader;
    reader.Feed("run cars=2 own=0 left=1 right=0\n  car 1: left\ncue CarLeft spotter/le");
    std::vector<sim::TraceLine> lines = reader.Take();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(sim::TraceLine::kRun, lines[0].kind);
    EXPECT_EQ(sim::TraceLine::kOther, lines[1].kind);
    reader.Feed("ft2.wav\ncue Middle spotter/middle.wav absent\ncue 7 -\n");
    lines = reader.Take();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(sim::TraceLine::kCue, lines[0].kind);
    EXPECT_EQ("CarLeft", lines[0].cueKind);
    EXPECT_EQ("spotter/left2.wav", lines[0].cuePath);
    EXPECT_EQ("spotter/middle.wav", lines[1].cuePath);
    EXPECT_EQ("7", lines[2].cueKind);
    EXPECT_EQ("-", lines[2].cuePath);

    // The word is the file name without its directory, its ".wav" and any trailing digits:
    // "stillthere2.wav" gives "stillthere". A "-" or a bare ".wav" gives "".
    EXPECT_EQ("left", sim::RecordingWord("spotter/left2.wav"));
    EXPECT_EQ("outside", sim::RecordingWord("spotter/outside.wav"));
    EXPECT_EQ("clearin", sim::RecordingWord("spotter/clearin.wav"));
    EXPECT_EQ("stillthere", sim::RecordingWord("spotter/stillthere2.wav"));
    EXPECT_EQ("", sim::RecordingWord("-"));
    EXPECT_EQ("", sim::RecordingWord(".wav"));
}

// The Windows build's trace comes with CR LF line ends, split anywhere.
TEST(Trace, WindowsLineEnds) {
    // A chunk ending in "\r" with no "\n" finishes no line. The "\n" of the next chunk completes
    // it, and the CR does not reach cuePath.
    sim::TraceReader reader;
    reader.Feed("cue CarLeft spotter/left2.wav\r");
    EXPECT_TRUE(reader.Take().empty());
    reader.Feed("\ncue Clear spotter/clear.wav\r\n");
    const std::vector<sim::TraceLine> lines = reader.Take();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("spotter/left2.wav", lines[0].cuePath);
    EXPECT_EQ("left", sim::RecordingWord(lines[0].cuePath));
    EXPECT_EQ("spotter/clear.wav", lines[1].cuePath);
}

// Builds Light records from (time, side, on) tuples, in the order given.
std::vector<sim::Light> Lights(std::initializer_list<std::tuple<double, const char*, bool>> items) {
    std::vector<sim::Light> out;
    for (const auto& i : items) {
        sim::Light l;
        l.time = std::get<0>(i);
        l.side = std::get<1>(i);
        l.on = std::get<2>(i);
        out.push_back(l);
    }
    return out;
}

// Lights in order and in time; the original protocol shows none at all.
TEST(Match, Lights) {
    // The second argument of MatchLights is the protocol. With 9, lights must follow the light
    // lines in order, and a timed line takes the default 0.5 s window, so 2.2 passes and 2.6
    // fails. With 0, only an empty list passes.
    const sim::Scenario s =
        WithExpectations("expect light left on at 2\nexpect light right on\nexpect light left off at 9\n");
    const auto good = Lights({{2.2, "left", true}, {5, "right", true}, {9, "left", false}});
    std::vector<std::string> report;
    EXPECT_TRUE(sim::MatchLights(s, 9, good, &report)) << testing::PrintToString(report);
    // Late beyond the window, out of order, one missing, one too many.
    EXPECT_FALSE(sim::MatchLights(s, 9, Lights({{2.6, "left", true}, {5, "right", true}, {9, "left", false}}),
                                  &report));
    EXPECT_FALSE(sim::MatchLights(s, 9, Lights({{5, "right", true}, {2, "left", true}, {9, "left", false}}),
                                  &report));
    EXPECT_FALSE(sim::MatchLights(s, 9, Lights({{2, "left", true}, {9, "left", false}}), &report));
    // Appends a fourth light, a copy of the right light turned off, which no line expects. The
    // report names it as "light 4".
    auto more = good;
    more.push_back(good[1]);
    more.back().on = false;
    EXPECT_FALSE(sim::MatchLights(s, 9, more, &report));
    EXPECT_NE(std::string::npos, report.back().find("light 4")) << testing::PrintToString(report);
    // No light at all says where lights come from.
    EXPECT_FALSE(sim::MatchLights(s, 9, {}, &report));
    EXPECT_NE(std::string::npos, report.back().find("sideLights=1"));
    // The original protocol: none, whatever the scenario expects.
    EXPECT_TRUE(sim::MatchLights(s, 0, {}, &report));
    EXPECT_FALSE(sim::MatchLights(s, 0, good, &report));
    // Without expect light lines today's protocol takes any lights, and
    // "expect light none" none.
    EXPECT_TRUE(sim::MatchLights(WithExpectations(""), 9, good, &report));
    EXPECT_FALSE(sim::MatchLights(WithExpectations("expect light none\n"), 9, good, &report));
    EXPECT_TRUE(sim::MatchLights(WithExpectations("expect light none\n"), 9, {}, &report));
}

// Which datagrams are lights, and which light each names.
TEST(Match, LightDatagrams) {
    const std::vector<uint8_t> left = {6, 45, 1, 0, 230, 0, 0x60, 0, 1, 94, 32, 12, '^', '3', '<', '<', ' ', 'C',
                                       'A', 'R', 0, 0, 0, 0};
    // right is left with two bytes changed. delOther differs from delLeft in one byte, 230 there
    // and 7 here, and Take reports it as "button 7".
    std::vector<uint8_t> right = left;
    right[4] = 231;
    right[8] = 167;
    const std::vector<uint8_t> delLeft = {2, 42, 0, 0, 0, 230, 0, 0};
    const std::vector<uint8_t> delOther = {2, 42, 0, 0, 0, 7, 0, 0};
    const std::vector<uint8_t> clearAll = {2, 42, 0, 1, 0, 0, 0, 0};
    std::vector<uint8_t> badSize = left;
    badSize[0] = 5;
    sim::LightWatch watch;
    std::string side;
    bool on = false;
    ASSERT_TRUE(watch.Take(left, &side, &on));
    EXPECT_EQ("left", side);
    EXPECT_TRUE(on);
    ASSERT_TRUE(watch.Take(right, &side, &on));
    EXPECT_EQ("right", side);
    ASSERT_TRUE(watch.Take(delLeft, &side, &on));
    EXPECT_EQ("left", side);
    EXPECT_FALSE(on);
    ASSERT_TRUE(watch.Take(delOther, &side, &on));
    EXPECT_EQ("button 7", side);
    // Take returns false for clearAll, for the copy of left with its first byte changed, and for
    // the four-byte datagram.
    EXPECT_FALSE(watch.Take(clearAll, &side, &on));
    EXPECT_FALSE(watch.Take(badSize, &side, &on));
    EXPECT_FALSE(watch.Take({1, 3, 0, 0}, &side, &on));
}

}  // namespace
}  // namespace scenarios
