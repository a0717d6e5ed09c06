// Shared pieces of the plot tests: a settings directory with the voice
// pack, plots of scenarios run in this process, reading the SVG text, and
// the pixels of a picture rendered with rsvg-convert.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/plot.h"
#include "sim/scenario.h"
#include "support.h"

namespace plottest {

// A RunDir whose spotter/config.cfg holds `spotting` (lines of the
// [spotting] section) and the shipped WAV files.
class SettingsDir {
public:
    explicit SettingsDir(const std::string& spotting = "");
    const std::string& Path() const { return dir_.Path(); }

private:
    scenarios::RunDir dir_;
};

sim::Scenario LoadShipped(const std::string& name);

// The scenario plotted in this process, in protocol `insim`, with the
// settings and voice of `directory`.
sim::PlotSession PlotScenario(const sim::Scenario& scenario, int insim, const std::string& directory);

// The call-outs, "CarLeft/left", as the scenario tests compare them;
// without the still-there calls when `stillThere` is false.
std::vector<std::string> Calls(const std::vector<sim::Cue>& cues, bool stillThere = true);

// The SVG element that starts with `<TAG id="ID"`, up to its end tag (or
// its own end for an empty element); "" when there is none.
std::string Element(const std::string& svg, const std::string& tag, const std::string& id);
// Attribute `name` of the first tag in `element`; "" when absent.
std::string Attr(const std::string& element, const std::string& name);
// How often `what` occurs in `text`.
size_t Count(const std::string& text, const std::string& what);

using scenarios::Outcome;
using scenarios::Quote;
using scenarios::RunCommand;

// Pixels of a PNG in a rectangle (the whole picture when w is 0): all of
// them, those not white, and those within a small distance of each of
// `colours` (0xRRGGBB). Empty `error` when it could be read.
struct PixelCount {
    std::string error;
    long width = 0, height = 0;
    long total = 0, notWhite = 0;
    std::vector<long> near;
};
PixelCount CountPixels(const std::string& png, const std::vector<unsigned>& colours, long x = 0, long y = 0,
                       long w = 0, long h = 0);

// The SVG rendered to a PNG file; false, with the reason, without
// rsvg-convert or when it fails.
bool Render(const std::string& svg, const std::string& png, std::string* error);

// The length of a WAV file's samples in seconds, read from its header.
double WaveSeconds(const std::string& path);

}  // namespace plottest
