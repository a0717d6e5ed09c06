// The scenario parser: a clear message with the line number for every kind
// of bad line, the meaning of a good file, and no crash on any input.
#include <gtest/gtest.h>

#include <random>

#include "sim/scenario.h"

namespace scenarios {
namespace {

const char kGood[] =
    "title a test\n"
    "track KY1\n"
    "own 1\n"
    "car 0 \"XF GTI\" rel -10 3 speed 110\n"
    "car 1 \"XR GT TURBO\" name \"Me Myself\" at 5 6 speed 100 heading 10\n"
    "car 2..4 RA name Pack rel 20 0 spaced 10 -1\n"
    "at 3 car 0 lane 3.5 over 1.5\n"
    "at 1 car 2 brake 60 over 2\n"
    "at 1 restart\n"
    "at 2 packet LAP\n"
    "at 4 car 1 spin 3000 for 0.5\n"
    "at 4 car 1 pit\n"
    "at 4 car 3 pit 30\n"
    "at 4 car 4 place at 1 2 speed 0\n"
    "expect CarLeft inside at 2 within 0.25\n"
    "expect StillThere*\n"
    "expect Clear at 3\n";

// Every message is expected to begin "t.scn:N: ", where N is the line at fault.
bool Parse(const std::string& text, sim::Scenario* s, std::vector<std::string>* errors) {
    return sim::ParseScenario(text, "t.scn", s, errors);
}

TEST(ScenarioParser, ReadsAGoodFile) {
    sim::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(Parse(kGood, &s, &errors)) << testing::PrintToString(errors);
    EXPECT_EQ("a test", s.title);
    EXPECT_EQ("KY1", s.track);
    EXPECT_EQ(1, s.own);
    EXPECT_EQ(10, s.rate);
    // No end given: 5 s after the last event has ended (the pit at 4 s
    // lasts 3 s), rounded up, and at least 10 s.
    EXPECT_EQ(12, s.end);
    // Car 4 is two steps of the spacing past car 2, so x = 20 + 2·10 = 40 and y = 0 + 2·(−1) = −2.
    ASSERT_EQ(5u, s.cars.size());
    EXPECT_TRUE(s.cars[0].relative);
    EXPECT_EQ("Driver 0", s.cars[0].name);
    EXPECT_EQ("Me Myself", s.cars[1].name);
    EXPECT_EQ("XR GT TURBO", s.cars[1].model);
    EXPECT_FALSE(s.cars[1].relative);
    EXPECT_EQ(10, s.cars[1].heading);
    EXPECT_FALSE(s.cars[2].hasSpeed);
    // A range: one step of the spacing per index, numbered names.
    EXPECT_EQ("Pack 4", s.cars[4].name);
    EXPECT_EQ(40, s.cars[4].x);
    EXPECT_EQ(-2, s.cars[4].y);
    // Events by time, file order among equal times.
    ASSERT_EQ(8u, s.events.size());
    EXPECT_EQ(sim::EventKind::Speed, s.events[0].kind);
    EXPECT_TRUE(s.events[0].brake);
    EXPECT_EQ(sim::EventKind::Restart, s.events[1].kind);
    EXPECT_EQ(sim::EventKind::Packet, s.events[2].kind);
    EXPECT_EQ("LAP", s.events[2].packetId);
    EXPECT_EQ(sim::EventKind::Lane, s.events[3].kind);
    EXPECT_EQ(1.5, s.events[3].duration);
    EXPECT_EQ(sim::EventKind::Spin, s.events[4].kind);
    EXPECT_EQ(3000, s.events[4].value);
    EXPECT_EQ(0.5, s.events[4].duration);
    // A bare "pit" takes value 20 and lasts 3 s, while events[6] is the "pit 30" line.
    EXPECT_EQ(sim::EventKind::Pit, s.events[5].kind);
    EXPECT_EQ(20, s.events[5].value);
    EXPECT_EQ(3, s.events[5].duration);
    EXPECT_EQ(30, s.events[6].value);
    EXPECT_EQ(sim::EventKind::Place, s.events[7].kind);
    EXPECT_TRUE(s.events[7].hasSpeed);
    EXPECT_FALSE(s.events[7].hasHeading);
    ASSERT_EQ(3u, s.expectations.size());
    EXPECT_EQ("inside", s.expectations[0].word);
    EXPECT_EQ(0.25, s.expectations[0].within);
    EXPECT_TRUE(s.expectations[1].any);
    EXPECT_FALSE(s.expectations[1].timed);
    EXPECT_EQ(0.5, s.expectations[2].within);  // the default window
    EXPECT_EQ(17, s.expectations[2].line);
}

// One faulty input: its text, the line expected in the first message, and a substring that message
// must hold.
struct BadLine {
    const char* text;  // appended to kTwoCars
    int line;
    const char* message;
};

// A valid head of two lines: the own car and one beside it.
const char kTwoCars[] = "car 0 \"XF GTI\" at 0 0 speed 100\ncar 1 \"XF GTI\" rel 0 3\n";

// Each case's lines after kTwoCars fail to parse, and the first message
// names the case's line and holds its message.
template <size_t N>
void ExpectEachFault(const BadLine (&cases)[N]) {
    // Each case starts from fresh scenario and error objects, so messages from one case cannot
    // leak into the next.
    for (const BadLine& c : cases) {
        sim::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(Parse(kTwoCars + std::string(c.text) + "\n", &s, &errors)) << c.text;
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_EQ(0u, errors[0].find("t.scn:" + std::to_string(c.line) + ": ")) << c.text << " -> " << errors[0];
        EXPECT_NE(std::string::npos, errors[0].find(c.message)) << c.text << " -> " << errors[0];
    }
}

// Each case adds lines after "car 0 ... at 0 0" and "car 1 ... rel 0 3".
// The lights: their own list, in order, beside the call-outs.
TEST(ScenarioParser, ReadsLightLines) {
    sim::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(Parse("car 0 \"XF GTI\" at 0 0\nend 20\nexpect CarLeft\nexpect light left on at 2 within 0.25\n"
                      "expect light right on\nexpect light left off at 9\n",
                      &s, &errors))
        << testing::PrintToString(errors);
    ASSERT_EQ(1u, s.expectations.size());
    ASSERT_EQ(3u, s.lightExpectations.size());
    EXPECT_TRUE(s.HasLightExpectations());
    EXPECT_EQ("light left on", s.lightExpectations[0].kind);
    EXPECT_TRUE(s.lightExpectations[0].timed);
    EXPECT_EQ(2, s.lightExpectations[0].time);
    EXPECT_EQ(0.25, s.lightExpectations[0].within);
    EXPECT_EQ("light right on", s.lightExpectations[1].kind);
    EXPECT_FALSE(s.lightExpectations[1].timed);
    EXPECT_EQ("light left off", s.lightExpectations[2].kind);
    EXPECT_EQ(0.5, s.lightExpectations[2].within);  // the scenario's window
    EXPECT_EQ(6, s.lightExpectations[2].line);

    // "expect light none" sets expectNoLight and counts as a light expectation, but not as a
    // call-out expectation.
    ASSERT_TRUE(Parse("car 0 X at 0 0\nexpect light none\n", &s, &errors));
    EXPECT_TRUE(s.expectNoLight);
    EXPECT_TRUE(s.HasLightExpectations());
    EXPECT_FALSE(s.HasExpectations());
}

TEST(ScenarioParser, ReportsEachFaultWithItsLine) {
    const BadLine cases[] = {
        {"speed 100", 3, "unknown directive 'speed'"},
        {"car 2", 3, "missing car model"},
        {"car 40 \"XF GTI\" rel 0 3", 3, "car index must be a number from 0 to 31"},
        {"car x \"XF GTI\" rel 0 3", 3, "car index"},
        {"car 5..3 \"XF GTI\" rel 0 3", 3, "runs backwards"},
        {"car 2 \"XF GTI rel 0 3", 3, "unterminated quote"},
        {"car 2 \"XF GTI\"rel 0 3", 3, "followed by a blank"},
        {"car 2 \"this model name is far too long for the field\" rel 0 3", 3, "1 to 35 characters"},
        {"car 2 \"XF GTI\" rel 0", 3, "missing lateral"},
        {"car 2 \"XF GTI\" rel 0 3 at 1 1", 3, "two positions"},
        {"car 2 \"XF GTI\" rel 0 3 colour red", 3, "unknown car option 'colour'"},
        {"car 2 \"XF GTI\" rel 0 3 speed fast", 3, "speed must be a number, not 'fast'"},
        {"car 2 \"XF GTI\" rel 0 3 speed 800", 3, "speed must lie between 0 and 719"},
        {"car 2 \"XF GTI\" rel 0 3 speed 1e2", 3, "must be a number"},
        {"car 2 \"XF GTI\" rel 0 3 speed nan", 3, "must be a number"},
        {"car 2 \"XF GTI\" rel 0 3 spaced 1 1", 3, "needs a range"},
        {"car 2 \"XF GTI\"", 3, "car 2 needs a position"},
        {"car 1 \"XF GTI\" rel 0 3", 3, "car 1 is already defined on line 2"},
        {"car 3 \"XF GTI\" rel 0 3", 3, "car 2 is missing"},
        {"own 5", 3, "own car 5 is not among the cars 0..1"},
        {"own 1\nown 0", 4, "'own' given twice"},
        {"track KY1RRR", 3, "1 to 5 characters"},
        {"track", 3, "missing track name"},
        {"track KY1 KY2", 3, "unexpected 'KY2'"},
        {"rate 0", 3, "rate must lie between 0.1 and 100"},
        {"end 10\nend 12", 4, "'end' given twice"},
        {"end 5\nat 6 car 1 speed 10", 4, "comes after the end"},
        {"at x car 1 speed 10", 3, "event time must be a number"},
        {"at 1 car 7 speed 10", 3, "car 7 is not defined"},
        {"at 1 car 1 jump", 3, "unknown action 'jump'"},
        {"at 1 car 1", 3, "missing action"},
        {"at 1 car 1 lane 3 over", 3, "missing duration"},
        {"at 1 car 1 lane 3 over -1", 3, "duration must lie between 0"},
        {"at 1 car 1 speed 10 soon", 3, "unexpected 'soon'"},
        {"at 1 car 1 spin 2.5", 3, "angVel must be a whole number"},
        {"at 1 car 1 spin 40000", 3, "angVel must be a whole number from -32768 to 32767"},
        {"at 1 car 1 pit over", 3, "missing duration"},
        {"at 1 car 1 place speed 0", 3, "place needs a position"},
        {"at 1 fly", 3, "unknown event 'fly'"},
        {"at 1 packet XYZ", 3, "packet kind must be one of"},
        {"at 1 packet RST", 3, "written 'restart'"},
        {"at 1 restart now", 3, "unexpected 'now'"},
        {"expect CarMiddle", 3, "unknown cue kind 'CarMiddle'"},
        {"expect", 3, "missing cue kind"},
        {"expect CarLeft sideways", 3, "unexpected 'sideways'"},
        {"expect CarLeft left right", 3, "unexpected 'right'"},
        {"expect CarLeft within 1", 3, "'within' needs a time"},
        {"expect StillThere* at 3", 3, "takes no time"},
        {"expect CarLeft at 99", 3, "comes after the end"},
        {"expect none\nexpect Clear", 3, "cannot stand beside"},
        {"expect none\nexpect none", 4, "given twice"},
        {"expect light", 3, "missing light side"},
        {"expect light middle on", 3, "unknown light 'middle'"},
        {"expect light left", 3, "missing on or off"},
        {"expect light left dim", 3, "unexpected 'dim'"},
        {"expect light left on soon", 3, "unexpected 'soon'"},
        {"expect light right off within 1", 3, "'within' needs a time"},
        {"expect light left on at 99", 3, "light time 99 s comes after the end"},
        {"expect light none\nexpect light left on", 3, "cannot stand beside other expect light lines"},
        {"expect light none\nexpect light none", 4, "'expect light none' given twice"},
        {"expect light none extra", 3, "unexpected 'extra'"},
    };
    ExpectEachFault(cases);
}

TEST(ScenarioParser, FileLevelFaults) {
    // These faults concern the file as a whole, so only the message text is checked, not a line
    // number.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "no cars"},
        {"# only a comment\n", "no cars"},
        {"car 0 \"XF GTI\" rel 1 1\n", "the own car's position must be absolute"},
        {"car 1 \"XF GTI\" at 0 0\n", "car 0 is missing"},
    };
    for (const Case& c : cases) {
        sim::Scenario s;
        std::vector<std::string> errors;
        EXPECT_FALSE(Parse(c.text, &s, &errors)) << c.text;
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(std::string::npos, errors[0].find(c.message)) << errors[0];
    }
}

TEST(ScenarioParser, ReportsEveryBadLineUpToTwenty) {
    std::string text = "car 0 \"XF GTI\" at 0 0\n";
    for (int i = 0; i < 30; ++i) text += "bogus\n";
    sim::Scenario s;
    std::vector<std::string> errors;
    EXPECT_FALSE(Parse(text, &s, &errors));
    ASSERT_EQ(20u, errors.size());
    EXPECT_EQ(0u, errors[0].find("t.scn:2: "));
    EXPECT_EQ(0u, errors[19].find("t.scn:21: "));
}

TEST(ScenarioParser, CommentsBlanksAndLineEndings) {
    sim::Scenario s;
    std::vector<std::string> errors;
    // CR LF endings, blank lines and leading blanks or tabs are accepted. A '#' inside quotes
    // stays in the model. An explicit end of 3 s is kept as given, below the 10 s floor used when
    // no end is given.
    ASSERT_TRUE(Parse("# head\r\n\r\n  car 0 \"A # B\" at 0 0 # the own car\r\n\tend 3\r\n", &s, &errors))
        << testing::PrintToString(errors);
    EXPECT_EQ("A # B", s.cars[0].model);
    EXPECT_EQ(3, s.end);
}

// Any bytes: random ones, and random edits of a good file. The parser must
// return, and every message must name a line of the input.
TEST(ScenarioParser, SurvivesAnyInput) {
    // A fixed seed makes every random input the same on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const std::string good = kGood;
    // Success must mean exactly no messages. Every message must read "f:" and then a line from 1
    // to the newline count plus one, which counts a last line without a newline. A successful
    // parse must leave at least one car and an own index inside the car list.
    auto check = [](const std::string& text) {
        sim::Scenario s;
        std::vector<std::string> errors;
        const bool ok = sim::ParseScenario(text, "f", &s, &errors);
        EXPECT_EQ(ok, errors.empty());
        const long lines = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
        for (const std::string& e : errors) {
            ASSERT_EQ(0u, e.find("f:")) << e;
            const long line = strtol(e.c_str() + 2, nullptr, 10);
            EXPECT_GE(line, 1) << e;
            EXPECT_LE(line, lines) << e;
        }
        if (ok) {
            EXPECT_FALSE(s.cars.empty());
            EXPECT_LT(static_cast<size_t>(s.own), s.cars.size());
        }
    };
    for (int i = 0; i < 300; ++i) {
        // Between 0 and 199 bytes of any value, NUL and bytes above 127 included.
        std::string text(rng() % 200, '\0');
        for (char& c : text) c = static_cast<char>(rng() % 256);
        check(text);
    }
    const char alphabet[] = " \n\t\"#.-0123456789car at rel expect*..";
    for (int i = 0; i < 1500; ++i) {
        std::string text = good;
        // Each edit picks one of three kinds: erase 1 to 6 characters (the erase stops at the end
        // of the text), insert one alphabet character, or overwrite one byte with any value. The
        // empty check keeps rng() % text.size() from dividing by zero once erasing has used up the
        // text.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                text.erase(at, 1 + rng() % 6);
                break;
            case 1:
                text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            default:
                text[at] = static_cast<char>(rng() % 256);
                break;
            }
        }
        check(text);
    }
}

// Today's protocol: the insim line, up to 48 cars wherever the line
// stands, players joining and leaving, the pits, lost MCI packets, UCIDs,
// codes and mods.
TEST(ScenarioParser, ReadsTodaysLines) {
    const char text[] =
        "car 0 XFG at 0 0 speed 100\n"
        "car 1..46 \"XF GTI\" rel -20 0 spaced -10 0\n"
        "car 47 mod:5A3F21 rel 0 3.5 joins later ucid 9\n"
        "insim 9\n"
        "at 3 car 47 leave\n"
        "at 2 car 47 join\n"
        "at 3 car 47 join\n"
        "at 4 car 5 pits\n"
        "at 5 car 5 pitexit\n"
        "at 1 drop mci 3\n"
        "expect none\n";
    sim::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(Parse(text, &s, &errors)) << testing::PrintToString(errors);
    EXPECT_EQ(9, s.insim);
    EXPECT_EQ(4, s.insimLine);
    ASSERT_EQ(48u, s.cars.size());
    EXPECT_EQ("XFG", s.cars[0].model);
    EXPECT_EQ("mod:5A3F21", s.cars[47].model);
    EXPECT_TRUE(s.cars[47].joinsLater);
    EXPECT_EQ(9, s.cars[47].ucid);
    EXPECT_FALSE(s.cars[46].joinsLater);
    EXPECT_EQ(0, s.cars[46].ucid);
    // In time order; a leave and a join at the same time in file order.
    ASSERT_EQ(6u, s.events.size());
    EXPECT_EQ(sim::EventKind::DropMci, s.events[0].kind);
    EXPECT_EQ(3, s.events[0].value);
    EXPECT_EQ(-1, s.events[0].car);
    EXPECT_EQ(sim::EventKind::Join, s.events[1].kind);
    EXPECT_EQ(sim::EventKind::Leave, s.events[2].kind);
    EXPECT_EQ(sim::EventKind::Join, s.events[3].kind);
    EXPECT_EQ(47, s.events[3].car);
    EXPECT_EQ(sim::EventKind::Pits, s.events[4].kind);
    EXPECT_EQ(sim::EventKind::PitExit, s.events[5].kind);
    for (sim::EventKind k : {sim::EventKind::Join, sim::EventKind::Leave, sim::EventKind::Pits,
                             sim::EventKind::PitExit})
        EXPECT_TRUE(sim::NeedsInsim9(k));
    for (sim::EventKind k : {sim::EventKind::DropMci, sim::EventKind::Packet, sim::EventKind::Restart,
                             sim::EventKind::Pit})
        EXPECT_FALSE(sim::NeedsInsim9(k));

    // 10 and 0 are accepted as given, and a file with no insim line reads as 0.
    ASSERT_TRUE(Parse("insim 10\ncar 0 X at 0 0\n", &s, &errors));
    EXPECT_EQ(10, s.insim);
    ASSERT_TRUE(Parse("insim 0\ncar 0 X at 0 0\n", &s, &errors));
    EXPECT_EQ(0, s.insim);
    ASSERT_TRUE(Parse("car 0 X at 0 0\n", &s, &errors));
    EXPECT_EQ(0, s.insim);
}

TEST(ScenarioParser, ReportsEachFaultOfTodaysLines) {
    const BadLine cases[] = {
        {"insim 8", 3, "insim must be 0 (the original protocol), 9 or 10 (today's), not '8'"},
        {"insim nine", 3, "insim must be 0"},
        {"insim", 3, "missing protocol"},
        {"insim 9 now", 3, "unexpected 'now'"},
        {"insim 9\ninsim 9", 4, "'insim' given twice"},
        {"car 32 \"XF GTI\" rel 0 3", 3, "car index must be a number from 0 to 31 or a range like 2..31, not '32' (up to 63 with insim 9)"},
        {"insim 0\ncar 32 \"XF GTI\" rel 0 3", 4, "from 0 to 31"},
        {"insim 9\ncar 64 \"XF GTI\" rel 0 3", 4, "car index must be a number from 0 to 63 or a range like 2..63, not '64'"},
        {"insim 9\nown 64", 4, "own car index must be a whole number from 0 to 63"},
        {"insim 9\nat 1 car 64 lane 3", 4, "car index must be a whole number from 0 to 63"},
        {"insim 9\ncar 2..48 XFG rel 0 3 spaced 5 0", 4, "49 cars in the race at the start: the game has at most 48"},
        {"insim 9\ncar 2..47 XFG rel 0 3 spaced 5 0\ncar 48 XFG rel 0 3 joins later\nat 1 car 48 join", 6,
         "49 cars in the race at 1 s: the game has at most 48"},
        {"insim 9\nat 1 drop tiny", 4, "'drop' is followed by mci, sta, npl, plp or pll, not 'tiny'"},
        {"insim 9\nat 1 drop pll", 4, "'drop pll' names the car: drop pll car N"},
        {"insim 9\nat 1 drop sta now", 4, "unexpected 'now'"},
        {"insim 9\nat 1 drop npl car 7", 4, "car 7 is not defined"},
        {"insim 9\nview 7", 4, "car 7 is not defined"},
        {"insim 9\nview", 4, "missing viewed car index (or none)"},
        {"insim 9\nview none\nview none", 5, "'view' given twice"},
        {"insim 9\nloss 101", 4, "loss percent must lie between 0 and 100"},
        {"insim 9\nloss 5 seed x", 4, "loss seed must be"},
        {"insim 9\nloss 5\nloss 5", 5, "'loss' given twice"},
        {"car 2 XFG rel 0 3 ucid 0", 3, "ucid must be a whole number from 1 to 255, not '0'"},
        {"car 2 XFG rel 0 3 ucid 256", 3, "ucid must be a whole number from 1 to 255"},
        {"car 2 XFG rel 0 3 ucid", 3, "missing ucid"},
        {"car 2 XFG rel 0 3 joins", 3, "missing 'later' after 'joins'"},
        {"car 2 XFG rel 0 3 joins soon", 3, "'joins' is followed by 'later', not 'soon'"},
        {"car 2 XFG rel 0 3 later", 3, "unknown car option 'later'"},
        {"car 2 mod:XYZ rel 0 3", 3, "a mod is written mod: and its id, 1 to 6 hex digits other than 0, not 'mod:XYZ'"},
        {"car 2 mod:1234567 rel 0 3", 3, "a mod is written mod:"},
        {"car 2 mod: rel 0 3", 3, "a mod is written mod:"},
        {"car 2 mod:0 rel 0 3", 3, "a mod is written mod:"},
        {"car 2 mod:414243 rel 0 3", 3, "mod id 414243 reads as the car code 'CBA'"},
        {"at 1 drop", 3, "missing 'mci', 'sta', 'npl', 'plp' or 'pll' after 'drop'"},
        {"at 1 drop packet 1", 3, "'drop' is followed by mci, sta, npl, plp or pll, not 'packet'"},
        {"at 1 drop mci", 3, "missing MCI packet number"},
        {"at 1 drop mci 0", 3, "MCI packet number must be a whole number from 1 to 4, not '0'"},
        {"at 1 drop mci 5", 3, "MCI packet number must be a whole number from 1 to 4"},
        {"at 1 drop mci 1 2", 3, "unexpected '2'"},
        {"at 1 car 1 join", 3, "car 1 joins at 1 s but is in the race then"},
        {"at 1 car 1 join now", 3, "unexpected 'now'"},
        {"at 1 car 1 pitexit", 3, "car 1 leaves the pits at 1 s but is not in them then"},
        {"at 1 car 1 leave\nat 2 car 1 leave", 4, "car 1 leaves at 2 s but is not in the race then"},
        {"at 1 car 1 leave\nat 2 car 1 pits", 4, "car 1 goes to the pits at 2 s but is not on the track then"},
        {"at 1 car 1 pits\nat 2 car 1 pits", 4, "car 1 goes to the pits at 2 s but is not on the track then"},
        {"at 1 car 1 pits\nat 2 car 1 join", 4, "car 1 joins at 2 s but is in the race then"},
        {"car 2 XFG rel 0 3 joins later\nat 1 car 2 pits", 4, "car 2 goes to the pits at 1 s"},
        {"car 2 XFG rel 0 3 joins later\nat 1 car 2 leave", 4, "car 2 leaves at 1 s but is not in the race"},
        // Time order, not file order: the join at 2 s comes after the leave.
        {"at 2 car 1 join\nat 1 car 1 pits\nat 1.5 car 1 pitexit\n", 3, "car 1 joins at 2 s"},
        {"at 1 car 0 leave", 3, "the own car stays in the race"},
        {"at 1 car 0 pits", 3, "the own car stays in the race"},
        {"at 1 car 7 leave", 3, "car 7 is not defined"},
        {"at 1 car 1 swap", 3, "unknown action 'swap' (expected lane, speed, brake, heading, spin, pit, place, join, leave, pits or pitexit)"},
        {"at 1 warp", 3, "unknown event 'warp' (expected car, restart, packet or drop)"},
    };
    ExpectEachFault(cases);
    // A leave, then a join, then the pits and back: all in order.
    sim::Scenario s;
    std::vector<std::string> errors;
    // A car can leave the race, rejoin, pit, leave the pits, pit again and then leave from the
    // pits.
    EXPECT_TRUE(Parse(kTwoCars + std::string("at 1 car 1 leave\nat 2 car 1 join\nat 3 car 1 pits\nat 4 car 1 pitexit\n"
                                             "at 5 car 1 pits\nat 6 car 1 leave\n"),
                      &s, &errors))
        << testing::PrintToString(errors);
    // The own car is refused "joins later" even on its own.
    EXPECT_FALSE(Parse("car 0 XFG at 0 0 joins later\n", &s, &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(std::string::npos, errors[0].find("the own car is in the race from the start")) << errors[0];
}

// What each protocol can carry: messages with the scenario's lines, one a
// line, and the limits exactly at their edges.
TEST(ScenarioProtocol, ProblemsByProtocol) {
    // ProtocolProblems checks a parsed scenario against the protocol passed in, which may differ
    // from the file's insim line. A null problem expects an empty list; otherwise the case expects
    // exactly one message holding the text.
    struct Case {
        const char* text;
        int insim;
        const char* problem;  // nullptr: none
    } cases[] = {
        {"insim 9\ncar 0..32 XFG at 0 0 spaced 0 10\n", 0, "t.scn:2: 33 cars: the original protocol carries at most 32"},
        {"insim 9\ncar 0..32 XFG at 0 0 spaced 0 10\n", 9, nullptr},
        {"car 0..31 XFG at 0 0 spaced 0 10\n", 0, nullptr},
        {"insim 9\ncar 0..47 XFG at 0 0 spaced 0 10\n", 10, nullptr},
        {"car 0 XFG at 0 0\ncar 1 XFG rel 0 3 joins later\n", 0,
         "t.scn:2: car 1: 'joins later' needs today's protocol: insim 9 in the scenario, or --insim 9"},
        {"car 0 XFG at 0 0\ncar 1 XFG rel 0 3\nat 1 car 1 leave\n", 0,
         "t.scn:3: 'car 1 leave' needs today's protocol"},
        {"car 0 XFG at 0 0\ncar 1 XFG rel 0 3\nat 1 car 1 pits\n", 0, "t.scn:3: 'car 1 pits' needs"},
        {"car 0 XFG at 0 0\ncar 1 XFG rel 0 3 ucid 4\n", 0, "t.scn:2: car 1: 'ucid' needs"},
        {"car 0 XFG at 0 0\ncar 1 XFG rel 0 3 ucid 4\n", 9, nullptr},
        {"car 0 X at 0 0\n", 9, "t.scn:1: car model 'X' has no three-letter code for today's protocol"},
        {"car 0 X at 0 0\n", 0, nullptr},
        {"car 0 \"XF GTI\" at 0 0\ncar 1 FBM rel 0 3\ncar 2 mod:5A3F21 rel 0 -3\ncar 3 QQ1 rel 9 0\n", 9, nullptr},
        {"car 0 \"XF GTI\" at 0 0\ncar 1 FBM rel 0 3\ncar 2 mod:5A3F21 rel 0 -3\n", 0, nullptr},
        // Lost packets beyond a set's packets: 8 records a packet in the
        // original protocol, 16 in today's.
        {"car 0..7 XFG at 0 0 spaced 0 10\nat 1 drop mci 1\n", 0, nullptr},
        {"car 0..7 XFG at 0 0 spaced 0 10\nat 1 drop mci 2\n", 0,
         "t.scn:2: no MCI packet 2 to drop: a set of 8 cars takes 1 in the original protocol"},
        {"car 0..8 XFG at 0 0 spaced 0 10\nat 1 drop mci 2\n", 0, nullptr},
        {"car 0..15 XFG at 0 0 spaced 0 10\nat 1 drop mci 2\n", 9,
         "t.scn:2: no MCI packet 2 to drop: a set of 16 cars takes 1 in today's protocol"},
        {"car 0..16 XFG at 0 0 spaced 0 10\nat 1 drop mci 2\n", 9, nullptr},
        {"car 0..19 XFG at 0 0 spaced 0 10\nat 1 drop mci 3\n", 0, nullptr},
        {"car 0..19 XFG at 0 0 spaced 0 10\nat 1 drop mci 3\n", 9, "no MCI packet 3 to drop"},
    };
    // SCOPED_TRACE labels each failure with its case's text and protocol.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in insim " + std::to_string(c.insim));
        sim::Scenario s;
        std::vector<std::string> errors;
        ASSERT_TRUE(Parse(c.text, &s, &errors)) << testing::PrintToString(errors);
        const std::vector<std::string> problems = sim::ProtocolProblems(s, c.insim);
        if (!c.problem) {
            EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
            continue;
        }
        ASSERT_EQ(1u, problems.size()) << testing::PrintToString(problems);
        EXPECT_NE(std::string::npos, problems[0].find(c.problem)) << problems[0];
    }
    // One message for a range of cars on one line.
    sim::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(Parse("car 0 XFG at 0 0\ncar 1..5 X rel -10 0 spaced -10 0\ncar 6 Y rel 10 0\n", &s, &errors));
    const std::vector<std::string> problems = sim::ProtocolProblems(s, 9);
    ASSERT_EQ(2u, problems.size()) << testing::PrintToString(problems);
    EXPECT_EQ(0u, problems[0].find("t.scn:2: car model 'X'"));
    EXPECT_EQ(0u, problems[1].find("t.scn:3: car model 'Y'"));
}

TEST(ScenarioProtocol, PacketsASetTakes) {
    const struct {
        size_t cars;
        int insim;
        size_t packets;
    } cases[] = {
        {0, 0, 0},  {1, 0, 1},  {8, 0, 1},  {9, 0, 2},  {20, 0, 3},  {32, 0, 4},  {1, 9, 1},
        {16, 9, 1}, {17, 9, 2}, {20, 9, 2}, {32, 9, 2}, {33, 9, 3}, {40, 9, 3}, {48, 10, 3},
    };
    // The cases fit one packet per 8 cars in protocol 0 and per 16 in 9 and 10, rounded up. For
    // example, 20 cars take 3 packets in protocol 0 and 2 in protocol 9, and 0 cars take none.
    for (const auto& c : cases) EXPECT_EQ(c.packets, sim::MciPackets(c.cars, c.insim)) << c.cars << " " << c.insim;
}

TEST(ScenarioUnits, SpeedAndAngleAsFlankguardReadsThem) {
    // The expected values fit 327.68 units per m/s, rounded and capped: 100 km/h is 27.78 m/s,
    // which gives 9102. 1000 km/h would be about 91022, so it is capped at 65535.
    EXPECT_EQ(0u, sim::SpeedUnits(0));
    EXPECT_EQ(9102u, sim::SpeedUnits(100));   // 100 km/h = 27.78 m/s
    EXPECT_EQ(32768u, sim::SpeedUnits(360));  // 100 m/s
    EXPECT_EQ(65445u, sim::SpeedUnits(719));
    EXPECT_EQ(65535u, sim::SpeedUnits(1000));
    // The expected angles fit 182 units per degree with a whole turn of 65520 wrapping to 0: 90°
    // gives 16380, −1° gives 65520 − 182 = 65338, and 359.999° rounds to 65520, which wraps to 0.
    EXPECT_EQ(0u, sim::AngleUnits(0));
    EXPECT_EQ(0u, sim::AngleUnits(360));
    EXPECT_EQ(0u, sim::AngleUnits(359.999));  // rounds to a whole turn
    EXPECT_EQ(16380u, sim::AngleUnits(90));
    EXPECT_EQ(65338u, sim::AngleUnits(-1));
}

}  // namespace
}  // namespace scenarios
