// The plot tests' shared pieces.
#include "plot_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace plottest {

// The spotting text is appended after everything WriteConfig wrote, so its lines fall in whichever
// section that file ends with.
SettingsDir::SettingsDir(const std::string& spotting) {
    // The ports are never used: nothing is sent anywhere.
    dir_.WriteConfig(29999, 30000);
    std::ofstream(dir_.Path() + "/spotter/config.cfg", std::ios::app) << spotting;
}

// EXPECT rather than ASSERT: a scenario that fails to load is reported with its errors, and the
// test goes on with whatever was filled in.
sim::Scenario LoadShipped(const std::string& name) {
    sim::Scenario s;
    std::vector<std::string> errors;
    EXPECT_TRUE(sim::LoadScenario(scenarios::ScenarioPath(name), &s, &errors))
        << name << testing::PrintToString(errors);
    return s;
}

// The feed is owned here and lives until RunPlot has returned its session.
sim::PlotSession PlotScenario(const sim::Scenario& scenario, int insim, const std::string& directory) {
    std::unique_ptr<sim::PlotFeed> feed = sim::ScenarioFeed(scenario, insim, 0);
    sim::PlotSetup setup;
    setup.directory = directory;
    setup.insim = insim;
    setup.title = scenario.title;
    setup.source = scenario.file;
    setup.timeNote = "scenario seconds";
    setup.scenarioNumbers = true;
    return sim::RunPlot(*feed, setup);
}

// Each cue becomes kind/word, so a CarLeft cue with the word left gives "CarLeft/left"; StillThere
// cues are dropped when stillThere is false.
std::vector<std::string> Calls(const std::vector<sim::Cue>& cues, bool stillThere) {
    std::vector<std::string> out;
    for (const sim::Cue& c : cues)
        if (stillThere || c.kind != "StillThere") out.push_back(c.kind + "/" + c.word);
    return out;
}

std::string Element(const std::string& svg, const std::string& tag, const std::string& id) {
    // The closing quote in the pattern makes the id exact, so "car-1" never matches id="car-10";
    // the id must be the first attribute.
    const size_t start = svg.find("<" + tag + " id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    const size_t close = svg.find('>', start);
    if (close == std::string::npos) return "";
    if (svg[close - 1] == '/') return svg.substr(start, close + 1 - start);
    const size_t end = svg.find("</" + tag + ">", close);
    if (end == std::string::npos) return "";
    // The element runs up to the first end tag of the same name, whose length is tag.size() + 3,
    // which is 4 for </g>.
    return svg.substr(start, end + tag.size() + 3 - start);
}

std::string Attr(const std::string& element, const std::string& name) {
    const size_t tagEnd = element.find('>');
    // The leading space and =" make the key whole, so "x" matches neither x1 nor data-x; a match
    // past the first > is treated as absent.
    const std::string key = " " + name + "=\"";
    const size_t at = element.find(key);
    if (at == std::string::npos || at > tagEnd) return "";
    const size_t from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one past each hit, so overlapping matches count: "aa" occurs 3 times in
    // "aaaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}


namespace {

// Debian's interpreter, where python3-png installs, before any other.
std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Arguments are path, x, y, w, h, step, then each colour in hex. Each pixel is blended over white
// by its alpha; it is not white when a channel is under 245, and near a colour when every channel
// is within 30. A missing png module prints an error line and exits 0, so callers read the output,
// not the status.
const char kCountScript[] = R"(
import sys
try:
    import png
except ImportError:
    print('error: no python3-png'); sys.exit(0)
path = sys.argv[1]
x, y, w, h, step = map(int, sys.argv[2:7])
cols = [int(c, 16) for c in sys.argv[7:]]
W, H, rows, info = png.Reader(filename=path).asRGBA8()
if w == 0:
    x, y, w, h = 0, 0, W, H
total = notwhite = 0
near = [0] * len(cols)
for j, row in enumerate(rows):
    if j < y or j >= y + h or (j - y) % step:
        continue
    for i in range(x, min(x + w, W), step):
        r, g, b, a = row[4 * i:4 * i + 4]
        r = (r * a + 255 * (255 - a)) // 255
        g = (g * a + 255 * (255 - a)) // 255
        b = (b * a + 255 * (255 - a)) // 255
        total += 1
        if r < 245 or g < 245 or b < 245:
            notwhite += 1
        for k, c in enumerate(cols):
            if abs(r - (c >> 16)) <= 30 and abs(g - ((c >> 8) & 255)) <= 30 and abs(b - (c & 255)) <= 30:
                near[k] += 1
print(W, H, total, notwhite, *near)
)";

}  // namespace

PixelCount CountPixels(const std::string& png, const std::vector<unsigned>& colours, long x, long y, long w,
                       long h) {
    PixelCount count;
    char script[] = "/tmp/plot-pixels-XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0) {
        count.error = "no temporary file";
        return count;
    }
    // A failed write is recorded, but the file is still closed, run and unlinked before the error
    // is returned.
    if (write(fd, kCountScript, sizeof kCountScript - 1) != static_cast<ssize_t>(sizeof kCountScript - 1))
        count.error = "cannot write the script";
    close(fd);
    // Large pictures are sampled every other pixel each way.
    const long step = (w == 0 ? 4000000 : w * h) > 1500000 ? 2 : 1;
    std::string command = Python() + " " + script + " " + Quote(png) + " " + std::to_string(x) + " " +
                          std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                          std::to_string(step);
    for (unsigned c : colours) {
        char hex[16];
        // Six hex digits after a space: 0x1565c0 becomes " 1565c0".
        snprintf(hex, sizeof hex, " %06x", c);
        command += hex;
    }
    const Outcome o = RunCommand(command);
    unlink(script);
    if (!count.error.empty()) return count;
    std::istringstream in(o.output);
    const bool read = static_cast<bool>(in >> count.width >> count.height >> count.total >> count.notWhite);
    // Output that starts with error:, or that lacks four leading numbers, is returned whole as the
    // error.
    if (o.output.compare(0, 6, "error:") == 0 || !read) {
        count.error = o.output.empty() ? "no output" : o.output;
        return count;
    }
    for (size_t i = 0; i < colours.size(); ++i) {
        long n = 0;
        in >> n;
        count.near.push_back(n);
    }
    return count;
}

bool Render(const std::string& svg, const std::string& png, std::string* error) {
    if (RunCommand("command -v rsvg-convert").status != 0) {
        *error = "rsvg-convert is not installed (Debian's librsvg2-bin)";
        return false;
    }
    // -b white fills transparent areas, so they count as white pixels.
    const Outcome o = RunCommand("rsvg-convert -b white -o " + Quote(png) + " " + Quote(svg));
    if (o.status != 0) {
        *error = "rsvg-convert failed: " + o.output;
        return false;
    }
    return true;
}

double WaveSeconds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        // Little-endian: the bytes from at+3 down to at are shifted in, so the byte at at ends up
        // lowest.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        return v;
    };
    const size_t fmt = b.find("fmt ");
    const size_t data = b.find("data", 12);
    if (fmt == std::string::npos || data == std::string::npos) return -1;
    // This follows the standard WAV fmt layout: the sample rate sits 12 bytes after "fmt ", and
    // the block align, bytes per frame, sits at 20 in the low 16 bits.
    const uint32_t rate = u32(fmt + 12);
    const uint32_t blockAlign = u32(fmt + 20) & 0xFFFF;
    // The data chunk's byte count, 4 bytes after "data", is divided into whole frames and then by
    // the rate: 88200 bytes of 16-bit mono (block align 2) at 44100 Hz give 1.0 s.
    return static_cast<double>(u32(data + 4) / blockAlign) / rate;
}

}  // namespace plottest
