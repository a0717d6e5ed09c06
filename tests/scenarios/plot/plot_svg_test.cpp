// The picture: what the SVG text holds for a shipped scenario (the
// call-outs at their times, a trace per car in the colours of its
// verdicts, the window and the settings), that it is plain self-contained
// SVG, that a long session of a full field stays small, and that it
// renders to a picture that is not blank.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "plot_support.h"
#include "spotter/side_detection.h"

namespace plottest {
namespace {

const unsigned kLeftColour = 0x1565c0;
const unsigned kRightColour = 0xd84315;

class ThreeWideSvg : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new SettingsDir();
        const sim::Scenario scenario = LoadShipped("three-wide");
        plot = new sim::PlotSession(PlotScenario(scenario, 0, dir->Path()));
        svg = new std::string(sim::RenderSvg(*plot));
    }
    static void TearDownTestSuite() {
        delete svg;
        delete plot;
        delete dir;
    }
    static SettingsDir* dir;
    static sim::PlotSession* plot;
    static std::string* svg;
};
SettingsDir* ThreeWideSvg::dir = nullptr;
sim::PlotSession* ThreeWideSvg::plot = nullptr;
std::string* ThreeWideSvg::svg = nullptr;

// Every call-out is a mark at the time it began, with its kind, its
// recording and its playing time, in the order the scenario expects.
TEST_F(ThreeWideSvg, HoldsTheCallOutsAtTheirTimes) {
    struct Expected {
        const char* kind;
        double set;  // the scenario's time of the set, within its window
    } const expected[] = {{"CarLeft", 7.1}, {"Middle", 9.4}, {"ClearLeft", 19.8}, {"Clear", 24.8}};
    size_t next = 0;
    size_t marks = 0;
    for (size_t n = 1;; ++n) {
        const std::string mark = Element(*svg, "g", "callout-" + std::to_string(n));
        if (mark.empty()) break;
        ++marks;
        SCOPED_TRACE(mark.substr(0, mark.find('>')));
        const std::string kind = Attr(mark, "data-kind");
        const double start = atof(Attr(mark, "data-time").c_str());
        const double set = atof(Attr(mark, "data-set-time").c_str());
        const double seconds = atof(Attr(mark, "data-seconds").c_str());
        EXPECT_EQ("callout", Attr(mark, "class"));
        EXPECT_GE(start, set);
        EXPECT_NEAR(WaveSeconds(dir->Path() + "/" + Attr(mark, "data-file")), seconds, 0.0011);
        // Its label says what it was and how long it played.
        EXPECT_NE(std::string::npos, mark.find(">" + std::to_string(n) + " " + kind)) << "label";
        char playing[32];
        snprintf(playing, sizeof playing, "%.2f s<", seconds);
        EXPECT_NE(std::string::npos, mark.find(playing)) << "playing time in the label";
        if (kind == "StillThere") continue;
        ASSERT_LT(next, std::size(expected));
        EXPECT_EQ(expected[next].kind, kind);
        EXPECT_NEAR(expected[next].set, set, 0.5);
        EXPECT_LT(start - set, 1.0);
        ++next;
    }
    EXPECT_EQ(std::size(expected), next);
    EXPECT_EQ(plot->cues.size(), marks);
    EXPECT_TRUE(Element(*svg, "g", "callout-" + std::to_string(marks + 1)).empty());
}

// One group per other car, its traces coloured by the verdicts: car 1
// only left, car 2 only right, both also neither; the own car is the
// rectangle in the middle, not a trace.
TEST_F(ThreeWideSvg, HoldsATracePerCarInTheColoursOfItsVerdicts) {
    struct Car {
        const char* id;
        const char* side;
        const char* other;
        const char* name;
    } const cars[] = {{"car-1", "left", "right", "Left"}, {"car-2", "right", "left", "Right"}};
    for (const Car& c : cars) {
        SCOPED_TRACE(c.id);
        const std::string group = Element(*svg, "g", c.id);
        ASSERT_FALSE(group.empty());
        EXPECT_EQ("car", Attr(group, "class"));
        EXPECT_EQ(c.name, Attr(group, "data-name"));
        EXPECT_NE(std::string::npos, group.find("class=\"pred neither\""));
        EXPECT_NE(std::string::npos, group.find("class=\"recv neither\""));
        EXPECT_GE(Count(group, "class=\"preddot " + std::string(c.side) + "\""), 1u) << "dots while alongside";
        EXPECT_EQ(0u, Count(group, " " + std::string(c.other) + "\""));
        EXPECT_EQ(0u, Count(group, "ignored"));
    }
    EXPECT_TRUE(Element(*svg, "g", "car-0").empty()) << "the own car has no trace";
    EXPECT_FALSE(Element(*svg, "rect", "own-car").empty());
    // The call-outs' marks in the panel sit on the cars they were about.
    EXPECT_NE(std::string::npos, svg->find("data-callout=\"1\" data-car=\"car-1\""));
    EXPECT_NE(std::string::npos, svg->find("data-callout=\"2\" data-car=\"car-2\""));
    EXPECT_EQ(std::string::npos, svg->find("data-callout=\"1\" data-car=\"car-2\""));
}

// The window of the settings: the lateral limit at maxXDistance on both
// sides, the overlap of the two models, the centre band; and the legend
// with the settings, the track and the protocol.
TEST_F(ThreeWideSvg, DrawsTheWindowAndTheSettings) {
    const std::string area = Element(*svg, "rect", "window-area");
    const std::string band = Element(*svg, "rect", "centre-band");
    ASSERT_FALSE(area.empty());
    ASSERT_FALSE(band.empty());
    // Against the own car (an FXO TURBO, 8.6 m, drawn 1.8 m wide): the
    // window is 46 m wide, the band 2.6 m, and the window 8.6 m long, as
    // FXO TURBO and RB4 GT are both 8.6 m: +-4.3 m.
    const std::string own = Element(*svg, "rect", "own-car");
    const double ownW = atof(Attr(own, "width").c_str());
    const double ownH = atof(Attr(own, "height").c_str());
    EXPECT_NEAR(46.0 / 1.8, atof(Attr(area, "width").c_str()) / ownW, 0.05);
    EXPECT_NEAR(2.6 / 1.8, atof(Attr(band, "width").c_str()) / ownW, 0.05);
    EXPECT_NEAR(ownH, atof(Attr(area, "height").c_str()), 0.15);
    EXPECT_NEAR(ownH, atof(Attr(band, "height").c_str()), 0.15);
    EXPECT_EQ(2u, Count(*svg, "class=\"lateral-limit\""));
    EXPECT_NE(std::string::npos, svg->find("class=\"overlap\" data-limit=\"4.300\""));
    EXPECT_EQ(1u, Count(*svg, "class=\"overlap\""));

    const std::string legend = Element(*svg, "g", "legend");
    for (const char* text : {"maxXDistance 23 m, maxAngleDiff 30 degrees", "prediction 400 ms, minSpeed 25 km/h",
                             "maxSpeedDiffFaster 75, maxSpeedDiffSlower 75 km/h",
                             "stillThereInterval 2500 ms, ovalOnly 0", "Track AS1, the original InSim",
                             "301 spotter runs, 2 other cars, 8 call-outs"})
        EXPECT_NE(std::string::npos, legend.find(text)) << text;
}

// Flags of the runs as spans of time: left from the first call-out until
// the left car clears, right from the second.
TEST_F(ThreeWideSvg, DrawsTheFlagsOfTheRuns) {
    const std::string left = Element(*svg, "g", "flag-left");
    const std::string right = Element(*svg, "g", "flag-right");
    EXPECT_EQ(1u, Count(left, "<rect"));
    EXPECT_EQ(1u, Count(right, "<rect"));
    const double leftX = atof(Attr(left.substr(left.find("<rect")), "x").c_str());
    const double rightX = atof(Attr(right.substr(right.find("<rect")), "x").c_str());
    const std::string first = Element(*svg, "g", "callout-1");
    const std::string line = first.substr(first.find("<line"));
    EXPECT_NEAR(atof(Attr(line, "x1").c_str()), leftX, 0.11);
    EXPECT_GT(rightX, leftX);
    EXPECT_EQ(1u, Count(Element(*svg, "g", "runs"), "<rect")) << "one run a set, without a gap";
    EXPECT_EQ(0u, Count(Element(*svg, "g", "runs-spin"), "<rect"));
}

// The lights of today's protocol: a band per light, from the set that
// switched it on to the one that switched it off; the original protocol
// draws none.
TEST_F(ThreeWideSvg, DrawsTheLightsOfTodaysProtocolOnly) {
    EXPECT_EQ(0u, Count(Element(*svg, "g", "light-left"), "<rect"));
    EXPECT_EQ(0u, Count(Element(*svg, "g", "light-right"), "<rect"));
    EXPECT_EQ(std::string::npos, svg->find("light on screen"));

    const std::string today = sim::RenderSvg(PlotScenario(LoadShipped("three-wide"), 9, dir->Path()));
    const std::string left = Element(today, "g", "light-left");
    const std::string right = Element(today, "g", "light-right");
    ASSERT_EQ(1u, Count(left, "<rect"));
    ASSERT_EQ(1u, Count(right, "<rect"));
    EXPECT_EQ("7.100", Attr(left.substr(left.find("<rect")), "data-on"));
    EXPECT_EQ("19.800", Attr(left.substr(left.find("<rect")), "data-off"));
    EXPECT_EQ("9.400", Attr(right.substr(right.find("<rect")), "data-on"));
    EXPECT_EQ("24.800", Attr(right.substr(right.find("<rect")), "data-off"));
    EXPECT_NE(std::string::npos, today.find("light on screen"));
}

// Plain text that needs nothing else: no script, no external file or font,
// generic font families only, and well-formed XML.
TEST_F(ThreeWideSvg, IsSelfContained) {
    EXPECT_EQ(0u, svg->compare(0, 5, "<?xml"));
    for (const char* banned : {"<script", "href", "@import", "@font-face", "<image", "<foreignObject", "onload="})
        EXPECT_EQ(std::string::npos, svg->find(banned)) << banned;
    for (size_t at = svg->find("url("); at != std::string::npos; at = svg->find("url(", at + 1))
        EXPECT_EQ('#', (*svg)[at + 4]) << "only references inside the file";
    for (size_t at = svg->find("font-family"); at != std::string::npos; at = svg->find("font-family", at + 1))
        EXPECT_EQ(0u, svg->compare(at, 24, "font-family=\"sans-serif\"")) << svg->substr(at, 40);
    EXPECT_EQ(Count(*svg, "<g"), Count(*svg, "</g>"));

    scenarios::RunDir files;
    const std::string path = files.Path() + "/three-wide.svg";
    std::ofstream(path) << *svg;
    const Outcome o = RunCommand("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
                          "print(E.parse(sys.argv[1]).getroot().tag)' " +
                          Quote(path));
    if (o.output.find("No such file") != std::string::npos) GTEST_SKIP() << "no Python to parse the XML";
    EXPECT_EQ(0, o.status) << o.output;
    EXPECT_EQ("{http://www.w3.org/2000/svg}svg\n", o.output);
}

// Names and titles with XML's special characters and bytes that are no
// UTF-8 (names in the game's code pages) still make well-formed XML, with
// the characters they had where they were whole.
TEST(PlotSvgText, OddNamesStayWellFormed) {
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseScenario("title <fast> & close \xff\xfe caf\xc3\xa9\ntrack BL1\nend 10\n"
                                   "car 0 \"XF GTI\" name \"J\xe9r\xf4me\" at 0 0 speed 100 heading 0\n"
                                   "car 1 \"XF GTI\" name \"a<b>&c\x01\xe9\" rel -20 3.5 speed 115\n",
                                   "odd.scn", &scenario, &errors))
        << testing::PrintToString(errors);
    SettingsDir dir;
    const std::string svg = sim::RenderSvg(PlotScenario(scenario, 0, dir.Path()));
    EXPECT_NE(std::string::npos, svg.find("&lt;fast&gt; &amp; close ?? caf\xc3\xa9"));
    EXPECT_NE(std::string::npos, svg.find("data-name=\"a&lt;b&gt;&amp;c??\""));
    scenarios::RunDir files;
    const std::string path = files.Path() + "/odd.svg";
    std::ofstream(path) << svg;
    const Outcome o = RunCommand("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
                                 "print(E.parse(sys.argv[1]).getroot().tag)' " +
                                 Quote(path));
    if (o.output.find("No such file") != std::string::npos) GTEST_SKIP() << "no Python to parse the XML";
    EXPECT_EQ("{http://www.w3.org/2000/svg}svg\n", o.output);
}

// Rendered, the picture shows the traces: pixels of the left and right
// colours in the panel, and enough drawn all over.
TEST_F(ThreeWideSvg, RendersToAPictureThatIsNotBlank) {
    scenarios::RunDir files;
    const std::string svgPath = files.Path() + "/three-wide.svg";
    const std::string pngPath = files.Path() + "/three-wide.png";
    std::ofstream(svgPath) << *svg;
    std::string error;
    if (!Render(svgPath, pngPath, &error)) GTEST_SKIP() << error;
    const PixelCount all = CountPixels(pngPath, {});
    if (all.error.find("python3-png") != std::string::npos) GTEST_SKIP() << all.error;
    ASSERT_EQ("", all.error);
    EXPECT_GE(all.width, 1000);
    EXPECT_GT(all.notWhite, all.total / 20) << all.notWhite << " of " << all.total;
    // The panel: 520 x 620 from (78, 64).
    const PixelCount panel = CountPixels(pngPath, {kLeftColour, kRightColour}, 78, 64, 520, 620);
    ASSERT_EQ("", panel.error);
    EXPECT_GT(panel.near[0], 50) << "left: the car alongside on the left";
    EXPECT_GT(panel.near[1], 50) << "right";
    // The strip's flags under the panel: a long bar of each colour.
    const PixelCount strip = CountPixels(pngPath, {kLeftColour, kRightColour}, 78, 684, all.width - 78,
                                         all.height - 684);
    ASSERT_EQ("", strip.error);
    EXPECT_GT(strip.near[0], 1500);
    EXPECT_GT(strip.near[1], 1500);
}

// The y coordinates of the points of a path "Mx y l dx dy dx dy ...".
std::vector<double> PathYs(const std::string& d) {
    std::vector<double> ys;
    std::string numbers = d;
    for (char& c : numbers)
        if (c == 'M' || c == 'l') c = ' ';
    std::istringstream in(numbers);
    double x = 0, y = 0, dx = 0, dy = 0;
    if (!(in >> x >> y)) return ys;
    ys.push_back(y);
    while (in >> dx >> dy) ys.push_back(y += dy);
    return ys;
}

// A car that comes up beside the own car and drops back along the same
// line: its trace reaches the point where it turned, though it comes back
// over itself.
TEST(PlotSvgTrace, KeepsThePointWhereACarTurnsBack) {
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseScenario("track BL1\nend 12\n"
                                   "car 0 \"XF GTI\" at 0 0 speed 100 heading 0\n"
                                   "car 1 \"XF GTI\" rel -20 3.5 speed 110\n"
                                   "at 5 car 1 speed 90 over 0.5\n",
                                   "back.scn", &scenario, &errors))
        << testing::PrintToString(errors);
    SettingsDir dir;
    const sim::PlotSession plot = PlotScenario(scenario, 0, dir.Path());
    const std::string svg = sim::RenderSvg(plot);
    float nearest = 1e9f;
    for (const sim::PlotRun& r : plot.runs)
        for (const sim::PlotCar& c : r.cars) nearest = std::min(nearest, c.predAlong);
    EXPECT_GT(nearest, 4.0f) << "it stays behind";
    EXPECT_LT(nearest, 9.0f);
    // The panel's along scale from the own car (6.8 m long).
    const std::string own = Element(svg, "rect", "own-car");
    const double height = atof(Attr(own, "height").c_str());
    const double centre = atof(Attr(own, "y").c_str()) + height / 2;
    const double expected = centre + nearest * height / 6.8;
    const std::string car = Element(svg, "g", "car-1");
    double top = 1e9;
    for (size_t at = car.find("<path class=\"pred"); at != std::string::npos; at = car.find("<path class=\"pred", at + 1))
        for (double y : PathYs(Attr(car.substr(at), "d"))) top = std::min(top, y);
    EXPECT_NEAR(expected, top, 1.0);
}

// --- A long session of a full field -------------------------------------

// Five minutes of 48 cars in today's protocol: cars in five lanes around
// the own car, each speeding up and slowing down by turns and changing
// lanes now and then, so that many pass through the window.
std::string FiveMinutesOf48() {
    std::string s = "title five minutes of 48 cars\ninsim 9\ntrack BL1\nend 300\n"
                    "car 0 \"XR GT TURBO\" name \"You\" at 0 0 speed 150 heading 0\n";
    for (int i = 1; i < 48; ++i) {
        const int along = -70 + (i * 37) % 140;
        const double lateral = ((i % 5) - 2) * 3.5;
        s += "car " + std::to_string(i) + " \"FXO TURBO\" rel " + std::to_string(along) + " " +
             std::to_string(lateral) + " speed 150\n";
    }
    for (int i = 1; i < 48; ++i) {
        const int d = 3 + i % 6;
        int k = 0;
        for (int t = 1 + i % 12; t < 300; t += 12, ++k) {
            s += "at " + std::to_string(t) + " car " + std::to_string(i) + " speed " +
                 std::to_string(k % 2 == 0 ? 150 + d : 150 - d) + " over 3\n";
            if (k % 3 == 2)
                s += "at " + std::to_string(t) + ".5 car " + std::to_string(i) + " lane " +
                     ((k / 3) % 2 == 0 ? "3.5" : "-3.5") + " over 2\n";
        }
    }
    return s;
}

TEST(LongSessionSvg, FiveMinutesOf48CarsStaysSmallAndRenders) {
    sim::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(sim::ParseScenario(FiveMinutesOf48(), "five-minutes.scn", &scenario, &errors))
        << testing::PrintToString(errors);
    SettingsDir dir;
    const sim::PlotSession plot = PlotScenario(scenario, 9, dir.Path());
    ASSERT_EQ(3001u, plot.runs.size());
    EXPECT_GT(plot.cues.size(), 50u) << "a busy session";
    std::map<int, bool> cars;
    for (const sim::PlotRun& r : plot.runs)
        for (const sim::PlotCar& c : r.cars) cars[c.key] = true;
    EXPECT_EQ(47u, cars.size());

    const std::string svg = sim::RenderSvg(plot);
    RecordProperty("svg_bytes", static_cast<int>(svg.size()));
    printf("five minutes of 48 cars: %zu call-outs, SVG %zu bytes\n", plot.cues.size(), svg.size());
    EXPECT_LT(svg.size(), 400u * 1024);
    for (int n = 1; n < 48; ++n) EXPECT_FALSE(Element(svg, "g", "car-" + std::to_string(n)).empty()) << n;
    EXPECT_FALSE(Element(svg, "g", "callout-" + std::to_string(plot.cues.size())).empty());

    scenarios::RunDir files;
    const std::string svgPath = files.Path() + "/long.svg";
    const std::string pngPath = files.Path() + "/long.png";
    std::ofstream(svgPath) << svg;
    std::string error;
    if (!Render(svgPath, pngPath, &error)) GTEST_SKIP() << error;
    const PixelCount panel = CountPixels(pngPath, {kLeftColour, kRightColour}, 78, 64, 520, 620);
    if (panel.error.find("python3-png") != std::string::npos) GTEST_SKIP() << panel.error;
    ASSERT_EQ("", panel.error);
    EXPECT_GT(panel.notWhite, panel.total / 10);
    EXPECT_GT(panel.near[0], 100);
    EXPECT_GT(panel.near[1], 100);
}

}  // namespace
}  // namespace plottest
