// The plot's picture: a panel of the other cars relative to the own car
// (sideways across, along the track up), a time strip of the side flags and
// the call-outs, and a legend with the settings. Plain SVG text: no script,
// no external files, generic font families. Traces are split where a car's
// verdict changes and simplified to within a fraction of a pixel, and dots
// never fall on one another, so a long session of a full field stays small.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>

#include "sim/plot.h"
#include "sound/sound_bank.h"
#include "spotter/side_detection.h"

namespace sim {

namespace {

// Layout, in pixels.
const double kPanelX = 78;
// The panel is a fixed 520 by 620 px box; the metre scales below are fitted to it, so these sizes
// never change with the session.
const double kPanelY = 64;
const double kPanelW = 520;
const double kPanelH = 620;
// The legend sits to the right of the panel with a 48 px gap, and the time strip is never narrower
// than the panel and legend together.
const double kLegendX = kPanelX + kPanelW + 48;
const double kLegendW = 430;
const double kRightMargin = 28;
// The strip starts 70 px below the panel, which leaves room for the panel's tick labels at +14 px
// and its axis title at +30 px.
const double kStripTop = kPanelY + kPanelH + 70;
const double kRowH = 16;
const double kLaneH = 13;
// At most 8 lanes of call-out labels. Once all 8 are busy, a label shares the lane that frees up
// first.
const int kMaxLanes = 8;
// The strip is drawn at 10 px per second of session, but RenderSvg caps it at 20000 px.
const double kPxPerSecond = 10;
// Label widths are estimated from the character count, because no fonts are measured; the estimate
// only needs to keep labels apart.
const double kCharW = 6.0;  // a character of the 10 px labels, generously

// Shown car width of the own car: the program knows only lengths.
const double kOwnWidth = 1.8;
// Runs further apart than this break a trace and a flag span.
const double kGapSeconds = 1.0;

// How a car is drawn in a run.
enum Class { kLeft, kRight, kNeither, kIgnored };
// Indexed by Class, so the order must match the enum. The names double as CSS classes in the style
// sheet and in Tracer's output.
const char* const kClassNames[] = {"left", "right", "neither", "ignored"};

// Text for the SVG: the XML specials escaped, control bytes and bytes that
// are no UTF-8 (a player's name may be in the game's code pages) as '?'.
std::string Esc(const std::string& s) {
    // Walks the string byte by byte and copies ASCII, escapes or whole valid UTF-8 sequences, so
    // the output is always well-formed UTF-8 XML text.
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A whole sequence of 2 to 4 bytes, not overlong, or '?'.
            const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            bool ok = n > 0 && i + n <= s.size();
            for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            // E0 followed by less than A0 is an overlong three-byte form, and ED followed by A0 or
            // more encodes a UTF-16 surrogate. Both are rejected.
            if (ok && n == 3) {
                const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            }
            // F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies past
            // U+10FFFF.
            if (ok && n == 4) {
                const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            out += ok ? s.substr(i, n) : "?";
            // A bad sequence costs only its first byte, so the bytes after it are judged afresh:
            // "\xC3A" becomes "?A" and keeps the A.
            i += ok ? n : 1;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Only the C0 controls and DEL are replaced. Every other ASCII byte passes unchanged.
            default: out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

std::string F(double v, int decimals = 1) {
    char buf[40];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s == "-0.0" || s == "-0") s = s.substr(1);
    return s;
}

// printf-style formatting into a std::string. The format attribute lets the compiler check the
// arguments against the format.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures. It uses up `args`, which is why a copy was taken for the
    // second pass that writes.
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // size + 1 covers the terminating NUL, which lands on the string's own terminator slot. A
    // failed measure (n < 0) gives an empty string.
    if (n > 0) vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// Guards the index into kCueKindNames. A kind outside 0..6 prints as "?".
const char* CueName(int kind) {
    return kind >= 0 && kind < 7 ? kCueKindNames[kind] : "?";
}

// The recording's file name without its directory: "left2.wav".
std::string FileName(const std::string& path) {
    // Splits on '/' only: "voice/left2.wav" gives "left2.wav", and a path with no slash is
    // returned whole.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A model outside the table falls back to row 0. The table's last row is never chosen by index.
std::string ModelName(int32_t model) {
    if (model < 0 || model >= kCarModelRows - 1) model = 0;
    return CarModelTable[model].name;
}

// A stopped run (any non-empty reason) draws every one of its cars as ignored, whatever their
// verdicts. Otherwise only the two alongside verdicts get a side colour.
Class ClassOf(const PlotRun& run, const PlotCar& car) {
    if (!run.stopped.empty()) return kIgnored;
    if (car.verdict == kAlongsideLeft) return kLeft;
    if (car.verdict == kAlongsideRight) return kRight;
    return kNeither;
}

// A position in SVG pixels, after the X and Y mappings of RenderSvg.
struct Point {
    double x, y;
};

// Keeps the points of a polyline that matter: those further than
// `tolerance` pixels from the segment between the points kept around them
// (Douglas-Peucker, measured to the segment so that a car that goes back
// along its own track keeps its turning point), so straight runs shrink to
// their two ends.
std::vector<Point> Simplify(const std::vector<Point>& pts, double tolerance) {
    // With two points or fewer there are no inner points to drop.
    if (pts.size() < 3) return pts;
    std::vector<bool> keep(pts.size(), false);
    keep.front() = keep.back() = true;
    // Uses an explicit stack of spans in place of recursion. Both ends of every span pushed are
    // already marked kept.
    std::vector<std::pair<size_t, size_t>> work{{0, pts.size() - 1}};
    while (!work.empty()) {
        const auto [a, b] = work.back();
        work.pop_back();
        // Neighbouring indices have no points between them.
        if (b <= a + 1) continue;
        const double dx = pts[b].x - pts[a].x, dy = pts[b].y - pts[a].y;
        const double len2 = dx * dx + dy * dy;
        double worst = -1;
        size_t at = a;
        for (size_t i = a + 1; i < b; ++i) {
            const double ex = pts[i].x - pts[a].x, ey = pts[i].y - pts[a].y;
            // u is the projection onto the segment, clamped to [0, 1], so the distance is to the
            // segment and not to the whole line. For a = (0,0), b = (5,0) and an inner point
            // (10,0), u = 50/25 = 2 clamps to 1, d = 5, and the turning point stays. A zero-length
            // segment measures from point a.
            const double u = len2 > 1e-12 ? std::clamp((ex * dx + ey * dy) / len2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(ex - u * dx, ey - u * dy);
            if (d > worst) worst = d, at = i;
        }
        // Every inner point is within tolerance, so all of them are dropped.
        if (worst <= tolerance) continue;
        // The farthest point is kept, and both halves are examined again.
        keep[at] = true;
        work.push_back({a, at});
        work.push_back({at, b});
    }
    std::vector<Point> out;
    for (size_t i = 0; i < pts.size(); ++i)
        if (keep[i]) out.push_back(pts[i]);
    return out;
}

// Polylines of one class each, simplified; a new one starts at the last
// point of the one before, so a trace stays whole.
class Tracer {
public:
    // `out` is appended to and never cleared. `kind` ("recv" or "pred") prefixes the CSS class of
    // each element written.
    explicit Tracer(std::string* out, const char* kind) : out_(out), kind_(kind) {}
    // When the class changes, the open polyline is written out and a new one starts at its last
    // point, then takes p. The two colours therefore meet with no gap.
    void Add(Point p, Class cls) {
        if (open_ && cls != cls_) {
            const Point joint = pts_.back();
            Flush();
            Begin(joint, cls);
        }
        if (!open_) Begin(p, cls);
        else pts_.push_back(p);
    }
    // Unlike a class change, a break carries no joint, so the next Add starts a separate piece and
    // a gap shows.
    void Break() { Flush(); }

private:
    void Begin(Point p, Class cls) {
        open_ = true;
        cls_ = cls;
        pts_.assign(1, p);
    }
    // Writes the collected points either as one dot, when they never move half a pixel, or as a
    // path. Does nothing when nothing is open.
    void Flush() {
        if (!open_) return;
        open_ = false;
        // A tolerance of 0.6 px is below what the eye sees at stroke widths of 0.8 to 2.2.
        const std::vector<Point> kept = Simplify(pts_, 0.6);
        bool moves = false;
        // A run of points that stays within 0.5 px of its first point becomes a single circle of
        // class kind + "dot", for example "recvdot left".
        for (const Point& p : kept) moves = moves || std::hypot(p.x - kept[0].x, p.y - kept[0].y) >= 0.5;
        if (!moves) {
            *out_ += std::string("<circle class=\"") + kind_ + "dot " + kClassNames[cls_] + "\" cx=\"" + F(kept[0].x) +
                     "\" cy=\"" + F(kept[0].y) + "\" r=\"1.5\"/>\n";
            return;
        }
        // A path of relative steps, shorter than absolute points.
        std::string d = "M" + F(kept[0].x) + " " + F(kept[0].y);
        // Each step is the difference of positions already rounded to 0.1 px, the precision F
        // prints, so the steps add up with no drift. For x = 0.04, 0.16, 0.28 the rounded values
        // are 0.0, 0.2, 0.3 and the steps are 0.2 and 0.1.
        double x = std::round(kept[0].x * 10) / 10, y = std::round(kept[0].y * 10) / 10;
        for (size_t i = 1; i < kept.size(); ++i) {
            const double nx = std::round(kept[i].x * 10) / 10, ny = std::round(kept[i].y * 10) / 10;
            // Only the first step needs the "l". SVG repeats the last command for the coordinate
            // pairs that follow.
            d += (i == 1 ? "l" : " ") + F(nx - x) + " " + F(ny - y);
            x = nx;
            y = ny;
        }
        *out_ += std::string("<path class=\"") + kind_ + " " + kClassNames[cls_] + "\" d=\"" + d + "\"/>\n";
    }

    std::string* out_;
    const char* kind_;
    // True while points are being collected for a polyline that has not been written yet.
    bool open_ = false;
    // The class of the open polyline. It picks the colour class when the polyline is flushed.
    Class cls_ = kNeither;
    std::vector<Point> pts_;
};

// Picks the smallest step in the list whose ticks are at least minPx apart. For 600 s over 6000 px
// (10 px/s) with minPx 60, steps 0.5 to 5 give 5 to 50 px, so the answer is 10 s. Falls back to an
// hour when even that is too narrow. span must be positive.
double NiceStep(double span, double pixels, double minPx) {
    static const double steps[] = {0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 3600};
    for (double s : steps)
        if (pixels * s / span >= minPx) return s;
    return 3600;
}

}  // namespace

// Builds the whole document in one string, in drawing order: header, panel with its window, traces
// and call-out marks, then the legend and the time strip. Later elements paint over earlier ones.
std::string RenderSvg(const PlotSession& session) {
    const SettingsRecord& st = session.settings;
    std::string svg;

    // --- Scales -------------------------------------------------------------
    std::map<int32_t, int> ownModels;
    std::set<std::pair<int32_t, int32_t>> pairs;  // own model, other model
    for (const PlotRun& r : session.runs) {
        // Runs with a negative own key and no cars carry no model worth counting.
        if (r.ownKey < 0 && r.cars.empty()) continue;
        ++ownModels[r.ownModel];
        for (const PlotCar& c : r.cars) pairs.insert({r.ownModel, c.model});
    }
    int32_t ownModel = 0;
    int most = 0;
    // A strict > keeps the first maximum, and the map iterates in ascending order, so on a tie the
    // lower model id wins.
    for (const auto& m : ownModels)
        if (m.second > most) most = m.second, ownModel = m.first;
    // The overlap window of each pair of models, as ClassifyCar takes it.
    std::map<double, std::string> windows;
    for (const auto& p : pairs) {
        // Half the summed lengths, halved again, gives (own + other) / 4. A 4.0 m car beside a 4.6
        // m one gets 2.15 m.
        const double limit =
            (static_cast<double>(::ModelLength(p.first)) + static_cast<double>(::ModelLength(p.second))) * 0.5 * 0.5;
        std::string& who = windows[limit];
        const std::string name = ModelName(p.second);
        // Each model's name is added only once per limit.
        if (who.find(name) == std::string::npos) who += (who.empty() ? "" : ", ") + name;
    }
    // 4.0 m when no pair exists, so the scales below still have a size.
    const double maxLimit = windows.empty() ? 4.0 : windows.rbegin()->first;
    const double maxX = static_cast<double>(st.maxXDistance);
    // |maxXDistance| + 4 m, rounded up to 5 m and kept within 10..200 m. maxX 9 gives ceil(13 / 5)
    // * 5 = 15 m; maxX 6 gives 10 m.
    const double lateralRange = std::min(200.0, std::max(10.0, std::ceil((std::fabs(maxX) + 4) / 5) * 5));
    // Three times the largest overlap, rounded up to 10 m, and at least 40 m. A limit of 2.15 m
    // gives 10 m and so 40 m.
    const double alongRange = std::max(40.0, std::ceil(maxLimit * 3 / 10) * 10);
    // The two axes have their own scales, so the panel is always filled both ways and a metre
    // across is not a metre along.
    const double sx = kPanelW / (2 * lateralRange);
    const double sy = kPanelH / (2 * alongRange);
    const double cx = kPanelX + kPanelW / 2;
    const double cy = kPanelY + kPanelH / 2;
    // A positive lateral offset is to the left and is drawn left of centre. A positive along
    // offset is behind and is drawn lower, so ahead is up.
    auto X = [&](double lateral) { return cx - lateral * sx; };  // left on the left
    auto Y = [&](double along) { return cy + along * sy; };      // behind below

    // The time axis must cover the session's end, the end of every call-out's playing time and
    // every run.
    double t1 = session.end;
    for (const PlotCue& c : session.cues) t1 = std::max(t1, c.start + c.seconds);
    for (const PlotRun& r : session.runs) t1 = std::max(t1, r.time);
    const double t0 = 0;
    // Keeps t1 - t0 positive, so T and NiceStep never divide by zero.
    if (t1 <= t0) t1 = t0 + 1;
    // 10 px/s up to 20000 px, but never narrower than the panel and legend (998 px). A 30 s
    // session therefore gets 998 px, not 300.
    const double stripW = std::max(kLegendX + kLegendW - kPanelX, std::min(20000.0, (t1 - t0) * kPxPerSecond));
    const double width = kPanelX + stripW + kRightMargin;
    // Maps seconds onto the strip, from t0 at the panel's left edge to t1 at its right end.
    auto T = [&](double t) { return kPanelX + (t - t0) / (t1 - t0) * stripW; };

    // Call-out labels in lanes above the strip, each in the first lane free.
    std::vector<std::string> labels;
    std::vector<int> lanes;
    {
        // The full label where a lane has room, else a shorter one, else
        // the number alone; the title of each call-out holds it all.
        std::vector<double> laneEnd;
        for (size_t i = 0; i < session.cues.size(); ++i) {
            const PlotCue& c = session.cues[i];
            const std::string number = std::to_string(i + 1);
            const std::string seconds = c.path.empty() ? " (no recording)" : " " + F(c.seconds, 2) + " s";
            const std::string texts[] = {
                number + " " + CueName(c.kind) + (c.path.empty() ? "" : " " + FileName(c.path)) + seconds,
                number + " " + CueName(c.kind) + seconds,
                number,
            };
            const double x = T(c.start);
            // The longest text that ends before the call-out a lane count
            // later begins, so the labels to come still find a lane.
            const size_t ahead = i + kMaxLanes - 1;
            // With fewer than 7 call-outs after this one, nothing limits the room, and the full
            // text is used.
            const double room = ahead < session.cues.size() ? T(session.cues[ahead].start) : 1e18;
            std::string chosen = number;
            for (const std::string& text : texts) {
                // The +6 px is padding. If not even the number fits, the number is used anyway.
                if (x + static_cast<double>(text.size()) * kCharW + 6 <= room) {
                    chosen = text;
                    break;
                }
            }
            const double w = static_cast<double>(chosen.size()) * kCharW + 6;
            int lane = -1;
            // Takes the first lane whose last label ends at or before this one's start.
            for (size_t l = 0; l < laneEnd.size() && lane < 0; ++l)
                if (laneEnd[l] <= x) lane = static_cast<int>(l);
            // No lane is free yet, so a new one opens while there are fewer than 8.
            if (lane < 0 && static_cast<int>(laneEnd.size()) < kMaxLanes) {
                lane = static_cast<int>(laneEnd.size());
                laneEnd.push_back(0);
            }
            // All 8 lanes are busy, so the label goes into the lane that frees first and overlaps
            // it.
            if (lane < 0) lane = static_cast<int>(std::min_element(laneEnd.begin(), laneEnd.end()) - laneEnd.begin());
            laneEnd[static_cast<size_t>(lane)] = x + w;
            labels.push_back(chosen);
            lanes.push_back(lane);
        }
    }
    int laneCount = 1;
    // At least one lane is reserved, even with no call-outs, so the row positions below are fixed.
    for (int l : lanes) laneCount = std::max(laneCount, l + 1);
    const double lanesTop = kStripTop + 18;
    // The rows stack downward: label lanes, call-out bars, left flag, right flag, runs, then the
    // time axis.
    const double cueRow = lanesTop + laneCount * kLaneH + 4;
    const double leftRow = cueRow + kRowH + 4;
    const double rightRow = leftRow + kRowH + 2;
    const double runRow = rightRow + kRowH + 2;
    const double axisY = runRow + 10 + 4;
    const double height = axisY + 44;

    // --- Document ---------------------------------------------------------
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Width and height are whole pixels and equal to the viewBox, so one unit is one pixel.
    svg += Fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" viewBox=\"0 0 %s %s\" "
               "font-family=\"sans-serif\" font-size=\"11\">\n",
               F(width, 0).c_str(), F(height, 0).c_str(), F(width, 0).c_str(), F(height, 0).c_str());
    // The session title may come from the game, so it is escaped.
    svg += "<title>Flankguard spotter: " + Esc(session.title) + "</title>\n";
    // The class names here must match kClassNames and the "recv"/"pred" kinds that Tracer writes.
    // Dots combine both, as in "preddot left".
    svg += "<style>\n"
           ".pred{fill:none;stroke-width:2.2;stroke-linejoin:round;stroke-linecap:round}\n"
           ".recv{fill:none;stroke-width:0.8;stroke-opacity:0.45}\n"
           ".preddot{stroke:none}.recvdot{stroke:none;fill-opacity:0.45}.recvring{fill:none;stroke-width:1}\n"
           ".left{stroke:#1565c0}.right{stroke:#d84315}.neither{stroke:#8a8a8a}"
           ".ignored{stroke:#c9a0dc;stroke-dasharray:3 2}\n"
           ".preddot.left,.recvdot.left{fill:#1565c0}.preddot.right,.recvdot.right{fill:#d84315}"
           ".preddot.neither,.recvdot.neither{fill:#8a8a8a}.preddot.ignored,.recvdot.ignored{fill:#c9a0dc}\n"
           ".grid{stroke:#e4e4e4;stroke-width:1}.axis{fill:#555;font-size:10px}\n"
           ".carlabel{font-size:10px;fill:#333}.small{font-size:10px;fill:#444}\n"
           ".halo{paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}\n"
           "</style>\n";
    // Without this the picture would be transparent and would depend on the viewer's background.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += Fmt("<text x=\"%s\" y=\"26\" font-size=\"17\" font-weight=\"bold\">Flankguard spotter: %s</text>\n",
               F(kPanelX, 0).c_str(), Esc(session.title).c_str());
    svg += Fmt("<text x=\"%s\" y=\"44\" class=\"small\">Other cars seen from the own car at each spotter run "
               "(up: ahead, across: left and right), and the side flags and call-outs below, in %s.</text>\n",
               F(kPanelX, 0).c_str(), Esc(session.timeNote).c_str());

    // --- Panel ------------------------------------------------------------
    svg += "<defs><clipPath id=\"panel-clip\">";
    svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>", F(kPanelX).c_str(), F(kPanelY).c_str(),
               F(kPanelW).c_str(), F(kPanelH).c_str());
    svg += "</clipPath></defs>\n";
    svg += "<g id=\"panel\">\n";
    svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#fbfbfb\" stroke=\"#999\"/>\n",
               F(kPanelX).c_str(), F(kPanelY).c_str(), F(kPanelW).c_str(), F(kPanelH).c_str());
    // A 10 m grid on wide panels, a 5 m grid otherwise.
    const double gridLateral = lateralRange > 30 ? 10 : 5;
    // Starts at the most negative grid multiple inside the range. The 1e-9 slack lets the last
    // line at +range survive floating-point addition.
    for (double v = -std::floor(lateralRange / gridLateral) * gridLateral; v <= lateralRange + 1e-9; v += gridLateral) {
        svg += Fmt("<line class=\"grid\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n", F(X(v)).c_str(),
                   F(kPanelY).c_str(), F(X(v)).c_str(), F(kPanelY + kPanelH).c_str());
        // Positive offsets are left ("L") and negative ones right ("R"). The number shown is
        // always the magnitude.
        const std::string label = v == 0 ? "0" : F(std::fabs(v), 0) + (v > 0 ? " L" : " R");
        svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n", F(X(v)).c_str(),
                   F(kPanelY + kPanelH + 14).c_str(), label.c_str());
    }
    // Every 10 m along the track. A negative along offset is ahead, at the top.
    for (double v = -std::floor(alongRange / 10) * 10; v <= alongRange + 1e-9; v += 10) {
        svg += Fmt("<line class=\"grid\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n", F(kPanelX).c_str(),
                   F(Y(v)).c_str(), F(kPanelX + kPanelW).c_str(), F(Y(v)).c_str());
        const std::string label = v == 0 ? "0" : F(std::fabs(v), 0) + (v < 0 ? " ahead" : " behind");
        svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\" text-anchor=\"end\">%s</text>\n", F(kPanelX - 4).c_str(),
                   F(Y(v) + 3).c_str(), label.c_str());
    }
    svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\" text-anchor=\"middle\">sideways offset from the own car, m "
               "(L: left, R: right)</text>\n",
               F(cx).c_str(), F(kPanelY + kPanelH + 30).c_str());

    // Everything up to the matching close is clipped to the panel, so traces that run past the
    // margin are cut at its edge.
    svg += "<g clip-path=\"url(#panel-clip)\">\n";
    // The alongside window: within the lateral limit, overlapping along by
    // the two cars' lengths, outside the centre band.
    svg += "<g id=\"window\">\n";
    // X(|maxX|) is the left edge, because X falls as the lateral offset grows. The area spans
    // ±|maxX| across and ±largest overlap along.
    svg += Fmt("<rect id=\"window-area\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#fff1b8\" "
               "fill-opacity=\"0.8\"/>\n",
               F(X(std::fabs(maxX))).c_str(), F(Y(-maxLimit)).c_str(), F(2 * std::fabs(maxX) * sx).c_str(),
               F(2 * maxLimit * sy).c_str());
    // One dashed outline per distinct overlap limit, all sharing the lateral extent.
    for (const auto& w : windows) {
        svg += Fmt("<rect class=\"overlap\" data-limit=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
                   "fill=\"none\" stroke=\"#b08900\" stroke-width=\"1\" stroke-dasharray=\"5 3\"/>\n",
                   F(w.first, 3).c_str(), F(X(std::fabs(maxX))).c_str(), F(Y(-w.first)).c_str(),
                   F(2 * std::fabs(maxX) * sx).c_str(), F(2 * w.first * sy).c_str());
    }
    // A 1.3 m half-width each side of the centre line, matching the "1.3 m centre band" in the
    // legend.
    const double band = static_cast<double>(1.3f);
    svg += Fmt("<rect id=\"centre-band\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#dcdcdc\" "
               "fill-opacity=\"0.9\"/>\n",
               F(X(band)).c_str(), F(Y(-maxLimit)).c_str(), F(2 * band * sx).c_str(), F(2 * maxLimit * sy).c_str());
    // The lateral limits are drawn as dotted lines over the full panel height, not only within the
    // window.
    for (double side : {-1.0, 1.0}) {
        svg += Fmt("<line class=\"lateral-limit\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#b08900\" "
                   "stroke-width=\"1.2\" stroke-dasharray=\"2 3\"/>\n",
                   F(X(side * maxX)).c_str(), F(kPanelY).c_str(), F(X(side * maxX)).c_str(),
                   F(kPanelY + kPanelH).c_str());
    }
    svg += "</g>\n";
    // The own car.
    const double ownLength = static_cast<double>(::ModelLength(ownModel));
    svg += Fmt("<rect id=\"own-car\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"2\" fill=\"#222\"/>\n",
               F(X(kOwnWidth / 2)).c_str(), F(Y(-ownLength / 2)).c_str(), F(kOwnWidth * sx).c_str(),
               F(ownLength * sy).c_str());

    // Traces, car by car: received faint and thin, predicted (what the
    // spotter classified) as the main line, coloured by the verdict.
    std::map<int, std::vector<size_t>> byCar;  // key -> runs it is in
    for (size_t i = 0; i < session.runs.size(); ++i)
        for (const PlotCar& c : session.runs[i].cars) byCar[c.key].push_back(i);
    std::vector<int> keys;
    for (const auto& k : byCar) keys.push_back(k.first);
    // The cars are drawn in order of their shown numbers, so lower numbers are painted first.
    std::sort(keys.begin(), keys.end(), [&](int a, int b) {
        return PlotCarNumber(session, a) < PlotCarNumber(session, b);
    });
    // Points more than a quarter of the panel outside it end the trace. Points in that margin are
    // still drawn, so lines reach the panel edge before the clip cuts them.
    const double outX0 = kPanelX - kPanelW * 0.25, outX1 = kPanelX + kPanelW * 1.25;
    const double outY0 = kPanelY - kPanelH * 0.25, outY1 = kPanelY + kPanelH * 1.25;
    auto inside = [&](Point p) { return p.x >= outX0 && p.x <= outX1 && p.y >= outY0 && p.y <= outY1; };
    std::string carLabels;
    // Cars within twice the largest overlap along (at least 10 m) and within |maxX| across (at
    // least 5 m) count as near and get a dot every second.
    const double nearAlong = std::max(10.0, 2 * maxLimit);
    const double nearLateral = std::max(5.0, std::fabs(maxX));
    for (int key : keys) {
        const int number = PlotCarNumber(session, key);
        // A car with no name or model gets empty strings, and its title then leaves those parts
        // out.
        std::string name = session.names.count(key) ? session.names.at(key) : "";
        std::string model = session.models.count(key) ? session.models.at(key) : "";
        svg += "<g id=\"" + PlotCarId(session, key) + "\" class=\"car\" data-number=\"" + std::to_string(number) +
               "\" data-name=\"" + Esc(name) + "\" data-model=\"" + Esc(model) + "\">\n";
        svg += "<title>car " + std::to_string(number) + (name.empty() ? "" : " " + Esc(name)) +
               (model.empty() ? "" : " (" + Esc(model) + ")") + "</title>\n";
        std::string recv, pred;
        // Each trace kind collects into its own string, so within a car the received lines lie
        // under the predicted ones and the dots lie above both.
        Tracer received(&recv, "recv"), predicted(&pred, "pred");
        std::string dots;
        // Starting far in the past makes the first run count as a gap, which only closes tracers
        // that are already closed.
        double lastTime = -1e9;
        double dotTime = -1e9;
        Point dot{-1e9, -1e9};
        Class dotClass = kNeither;
        // Grid cells of 3 px per class. At most one dot per cell and class, so a car parked beside
        // the own car does not pile up dots.
        std::set<std::tuple<int, int, int>> dotCells;
        bool labelled = false;
        for (size_t i : byCar[key]) {
            const PlotRun& run = session.runs[i];
            const PlotCar* car = nullptr;
            // If a key appears twice in one run, the last entry wins.
            for (const PlotCar& c : run.cars)
                if (c.key == key) car = &c;
            if (!car) continue;
            // A gap of more than a second between runs containing this car breaks both traces.
            if (run.time - lastTime > kGapSeconds) {
                received.Break();
                predicted.Break();
            }
            lastTime = run.time;
            const Class cls = ClassOf(run, *car);
            const Point r{X(car->recvLateral), Y(car->recvAlong)};
            const Point p{X(car->predLateral), Y(car->predAlong)};
            // Received and predicted traces break independently when their own point leaves the
            // margin.
            if (inside(r)) received.Add(r, cls);
            else received.Break();
            if (inside(p)) {
                predicted.Add(p, cls);
                // Dots and labels need the point inside the panel proper, not just inside the
                // margin.
                const bool visible =
                    p.x >= kPanelX && p.x <= kPanelX + kPanelW && p.y >= kPanelY && p.y <= kPanelY + kPanelH;
                // A dot where the verdict changes and, near the window, one a
                // second, so that a car keeping its place beside the own car
                // shows too; never two on the same few pixels.
                const bool near = std::fabs(car->predAlong) <= nearAlong && std::fabs(car->predLateral) <= nearLateral;
                // A dot is due when the class differs from the last dot's class, or when the car
                // is near and at least 1 s and 3 px have passed since that dot. dotClass starts as
                // kNeither, so a far car that first shows up as neither gets no dot at first.
                const bool due = cls != dotClass || (near && run.time - dotTime >= 1.0 &&
                                                     std::hypot(p.x - dot.x, p.y - dot.y) >= 3.0);
                // A cell already dotted for this class refuses the dot. dot, dotTime and dotClass
                // then keep their old values, so the next run tries again.
                if (visible && due &&
                    dotCells.insert({static_cast<int>(p.x / 3), static_cast<int>(p.y / 3), static_cast<int>(cls)})
                        .second) {
                    dots += Fmt("<circle class=\"preddot %s\" cx=\"%s\" cy=\"%s\" r=\"2.6\"/>\n", kClassNames[cls],
                                F(p.x).c_str(), F(p.y).c_str());
                    // The received ring is drawn only when it lies 1 px or more from the predicted
                    // dot; otherwise it would only outline it.
                    if (std::hypot(p.x - r.x, p.y - r.y) >= 1.0)
                        dots += Fmt("<circle class=\"recvring %s\" cx=\"%s\" cy=\"%s\" r=\"2.6\"/>\n",
                                    kClassNames[cls], F(r.x).c_str(), F(r.y).c_str());
                    dot = p;
                    dotTime = run.time;
                    dotClass = cls;
                }
                // The number goes at the car's first visible predicted point, 4 px right and 3 px
                // up. The labels are gathered and appended after all cars, so no trace covers
                // them.
                if (!labelled && visible) {
                    carLabels += Fmt("<text class=\"carlabel halo\" data-car=\"%s\" x=\"%s\" y=\"%s\">%d</text>\n",
                                     PlotCarId(session, key).c_str(), F(p.x + 4).c_str(), F(p.y - 3).c_str(), number);
                    labelled = true;
                }
            } else {
                predicted.Break();
            }
        }
        received.Break();
        predicted.Break();
        // Drawn in this order: received traces, then predicted traces, then dots on top.
        svg += recv + pred + dots + "</g>\n";
    }
    svg += carLabels;

    // Where the cars were when each call-out came: the cars the run counted
    // alongside, or for a clearing call the ones the run before counted.
    svg += "<g id=\"cue-marks\">\n";
    // The space taken by each call-out number already placed, used to keep later numbers off it.
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> placed;
    for (size_t n = 0; n < session.cues.size(); ++n) {
        const PlotCue& cue = session.cues[n];
        // A call-out whose run index is past the last run gets no marks.
        if (cue.run >= session.runs.size()) continue;
        // The keys of the cars a run classified left or right. A stopped run yields none, because
        // ClassOf marks its cars ignored.
        auto counted = [&](const PlotRun& run) {
            std::set<int> keys;
            for (const PlotCar& c : run.cars) {
                const Class cls = ClassOf(run, c);
                if (cls == kLeft || cls == kRight) keys.insert(c.key);
            }
            return keys;
        };
        std::set<int> marked = counted(session.runs[cue.run]);
        // When the call-out's run counted nobody, the previous run's counted cars are marked
        // instead. Their positions still come from the call-out's run, so a car missing from that
        // run gets no mark.
        if (marked.empty() && cue.run > 0) marked = counted(session.runs[cue.run - 1]);
        const PlotRun& run = session.runs[cue.run];
        for (const PlotCar& c : run.cars) {
            if (!marked.count(c.key)) continue;
            const double x = X(c.predLateral), y = Y(c.predAlong);
            // A ring on the car, its number outwards, moved a little further
            // out while it would cover another number; where the numbers
            // crowd, the ring alone.
            const std::string number = std::to_string(n + 1);
            const double w = static_cast<double>(number.size()) * 6 + 2;
            // The number goes on the outer side: cars left of centre get it to the left, the
            // others to the right.
            const double side = x < cx ? -1 : 1;
            double offset = 9;
            auto clash = [&](double o) {
                // A label box is its width wide and 10 px tall, centred on the car's y.
                const double x0 = side < 0 ? x - o - w : x + o, x1 = x0 + w;
                for (const Box& b : placed)
                    if (x0 < b.x1 && b.x0 < x1 && y - 5 < b.y1 && b.y0 < y + 5) return true;
                return false;
            };
            int tries = 0;
            // Up to four moves outward, each by the label width plus 2 px. For "12" (w = 14) the
            // offsets go 9, 25, 41, 57, and after a fourth clash the offset is 73 and is never
            // tried.
            for (; tries < 4 && clash(offset); ++tries) offset += w + 2;
            svg += Fmt("<g class=\"cue-mark\" data-callout=\"%zu\" data-car=\"%s\"><circle cx=\"%s\" cy=\"%s\" "
                       "r=\"5\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\"/>",
                       n + 1, PlotCarId(session, c.key).c_str(), F(x).c_str(), F(y).c_str());
            // Four clashes: the ring is drawn without a number and nothing is added to placed.
            if (tries == 4) {
                svg += "</g>\n";
                continue;
            }
            const double tx = side < 0 ? x - offset : x + offset;
            placed.push_back({side < 0 ? tx - w : tx, y - 5, side < 0 ? tx : tx + w, y + 5});
            // A thin leader line links the ring's edge to a number that was moved out from its
            // first offset.
            if (offset > 9)
                svg += Fmt("<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#000\" stroke-width=\"0.5\"/>",
                           F(x + side * 5).c_str(), F(y).c_str(), F(tx - side * 1).c_str(), F(y).c_str());
            // The anchor points the text away from the car, so on the left side the number ends at
            // tx.
            svg += Fmt("<text class=\"halo\" x=\"%s\" y=\"%s\" font-size=\"10\" font-weight=\"bold\" "
                       "text-anchor=\"%s\">%s</text></g>\n",
                       F(tx).c_str(), F(y + 3.5).c_str(), side < 0 ? "end" : "start", number.c_str());
        }
    }
    svg += "</g>\n";
    // Closes the clip group. The maxXDistance label after it may reach outside the panel's drawing
    // area.
    svg += "</g>\n";  // clip
    // Placed 3 px beside the lateral limit drawn at X(-maxX), but never further right than 110 px
    // short of the panel's right edge, so the text stays inside.
    svg += Fmt("<text class=\"small\" x=\"%s\" y=\"%s\" fill=\"#8a6d00\">maxXDistance %d m</text>\n",
               F(std::min(X(-maxX) + 3, kPanelX + kPanelW - 110)).c_str(), F(kPanelY + 12).c_str(),
               static_cast<int>(st.maxXDistance));
    // Closes the "panel" group that the clip group sat inside.
    svg += "</g>\n";

    // --- Legend -----------------------------------------------------------
    svg += "<g id=\"legend\">\n";
    // The legend's running baseline. Every line and keyText call advances it.
    double ly = kPanelY + 6;
    // The text is inserted as it is, so callers must escape anything from the session; the bold
    // tspan lines depend on that markup not being escaped.
    auto line = [&](const std::string& text, const char* extra = "") {
        svg += Fmt("<text x=\"%s\" y=\"%s\"%s>%s</text>\n", F(kLegendX).c_str(), F(ly).c_str(), extra,
                   text.c_str());
        ly += 16;
    };
    // A non-zero insim value is shown with its number.
    std::string protocol = session.insim != 0 ? "today's InSim (" + std::to_string(session.insim) + ")"
                                              : "the original InSim";
    line("<tspan font-weight=\"bold\">Session</tspan>");
    line(Esc("Track " + (session.track.empty() ? std::string("?") : session.track) + ", " + protocol),
         " id=\"legend-track\"");
    line(Esc("From " + session.source));
    // How car numbers relate to the session's ids depends on scenarioNumbers and on the protocol.
    if (session.scenarioNumbers)
        line(session.insim != 0 ? "Car N: the scenario's car N (PLID N + 1)" : "Car N: the scenario's car N");
    else
        line(session.insim != 0 ? "Cars by their PLID" : "Cars by their player index");
    ly += 6;
    line("<tspan font-weight=\"bold\">Settings in force</tspan>");
    line(Esc(session.settingsFrom), " class=\"small\"");
    const std::string settings[] = {
        Fmt("maxXDistance %d m, maxAngleDiff %d degrees", static_cast<int>(st.maxXDistance),
            static_cast<int>(st.maxAngleDiff)),
        Fmt("prediction %d ms, minSpeed %d km/h", static_cast<int>(st.prediction), static_cast<int>(st.minSpeed)),
        Fmt("maxSpeedDiffFaster %d, maxSpeedDiffSlower %d km/h", static_cast<int>(st.maxSpeedDiffFaster),
            static_cast<int>(st.maxSpeedDiffSlower)),
        Fmt("stillThereInterval %d ms, ovalOnly %d", static_cast<int>(st.stillThereInterval),
            static_cast<int>(st.ovalOnly)),
    };
    for (const std::string& s : settings) line(Esc(s), " class=\"setting\"");
    ly += 6;
    line("<tspan font-weight=\"bold\">Key</tspan>");
    // Key text is indented 34 px, past its 26 px sample line, with tighter 14 px spacing.
    auto keyText = [&](const std::string& text) {
        svg += Fmt("<text x=\"%s\" y=\"%s\" class=\"small\">%s</text>\n", F(kLegendX + 34).c_str(), F(ly).c_str(),
                   text.c_str());
        ly += 14;
    };
    struct KeyRow {
        const char* cls;
        const char* text;
        const char* more;
    } const rows[] = {
        {"left", "counted alongside on the left", ""},
        {"right", "counted alongside on the right", ""},
        {"neither", "not alongside: heading, speed, overlap,", "lateral window or centre band"},
        {"ignored", "not judged: the run stopped early (own car slow,", "spinning or not in the set)"},
    };
    // Each row draws a short sample of the predicted line in its class's colour, followed by one
    // or two lines of text.
    for (const KeyRow& k : rows) {
        svg += Fmt("<line class=\"pred %s\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n", k.cls, F(kLegendX).c_str(),
                   F(ly - 4).c_str(), F(kLegendX + 26).c_str(), F(ly - 4).c_str());
        keyText(k.text);
        if (*k.more) keyText(k.more);
        ly += 2;
    }
    // A sample predicted dot with a received ring beside it, in the neutral colour.
    svg += Fmt("<circle class=\"preddot neither\" cx=\"%s\" cy=\"%s\" r=\"2.6\"/>"
               "<circle class=\"recvring neither\" cx=\"%s\" cy=\"%s\" r=\"2.6\"/>\n",
               F(kLegendX + 20).c_str(), F(ly - 4).c_str(), F(kLegendX + 6).c_str(), F(ly - 4).c_str());
    keyText(Fmt("thick line, dots: the positions predicted %d ms ahead,", static_cast<int>(st.prediction)));
    keyText("as the spotter judged them (a dot a second and where");
    keyText("the verdict changes); thin line, rings: as received");
    ly += 2;
    svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"26\" height=\"10\" fill=\"#fff1b8\" stroke=\"#b08900\" "
               "stroke-dasharray=\"5 3\"/>\n",
               F(kLegendX).c_str(), F(ly - 9).c_str());
    keyText("alongside window: sideways within maxXDistance (dotted),");
    keyText("along within (own + other car length) / 4 (dashed),");
    keyText("outside the 1.3 m centre band (grey)");
    ly += 2;
    // One line per distinct overlap limit, listing the other models that share it.
    for (const auto& w : windows) {
        line(Esc("overlap \u00b1" + F(w.first, 2) + " m: " + ModelName(ownModel) + " beside " + w.second),
             " class=\"small window-size\"");
    }
    ly += 4;
    svg += Fmt("<circle cx=\"%s\" cy=\"%s\" r=\"5\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\"/>"
               "<text x=\"%s\" y=\"%s\" font-size=\"10\" font-weight=\"bold\">1</text>\n",
               F(kLegendX + 8).c_str(), F(ly - 4).c_str(), F(kLegendX + 16).c_str(), F(ly - 0.5).c_str());
    keyText("where the cars counted were when call-out 1 began");
    keyText("(for a clearing call: those counted the run before)");
    ly += 8;
    // Every distinct car key seen in any run, whatever its class.
    std::map<int, bool> others;
    for (const PlotRun& r : session.runs)
        for (const PlotCar& c : r.cars) others[c.key] = true;
    line(Esc(Fmt("%zu spotter runs, %zu other cars, %zu call-outs, %.1f s", session.runs.size(), others.size(),
                 session.cues.size(), t1 - t0)),
         " id=\"legend-counts\"");
    // Shown when the voice recordings were not found, since the call-outs then have no playing
    // time.
    if (!session.voiceFound) line("No recordings found: call-outs drawn without playing time", " class=\"small\"");
    svg += "</g>\n";

    // --- Time strip ---------------------------------------------------------
    svg += "<g id=\"strip\">\n";
    svg += Fmt("<text x=\"%s\" y=\"%s\" font-weight=\"bold\">Spotter runs and call-outs</text>\n",
               F(kPanelX).c_str(), F(kStripTop).c_str());
    // Row names are right-aligned 6 px left of the strip, on the panel's left margin.
    auto rowLabel = [&](double y, const char* text) {
        svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\" text-anchor=\"end\">%s</text>\n", F(kPanelX - 6).c_str(),
                   F(y + 11).c_str(), text);
    };
    rowLabel(cueRow, "call-outs");
    // The flag rows also carry the light bands when the session has any lights.
    rowLabel(leftRow, session.lights.empty() ? "carLeft" : "carLeft, light");
    rowLabel(rightRow, session.lights.empty() ? "carRight" : "carRight, light");
    svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\" text-anchor=\"end\">runs</text>\n", F(kPanelX - 6).c_str(),
               F(runRow + 9).c_str());
    // A pale background for the three upper rows. The runs row has none.
    for (double y : {cueRow, leftRow, rightRow})
        svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#f6f6f6\"/>\n", F(kPanelX).c_str(),
                   F(y).c_str(), F(stripW).c_str(), F(kRowH).c_str());
    // Time grid and axis.
    const double step = NiceStep(t1 - t0, stripW, 60);
    // Ticks start at 0 s and are printed with one decimal only when the step is 0.5 s.
    for (double t = 0; t <= t1 + 1e-9; t += step) {
        svg += Fmt("<line class=\"grid\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n", F(T(t)).c_str(),
                   F(cueRow).c_str(), F(T(t)).c_str(), F(runRow + 10).c_str());
        svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n", F(T(t)).c_str(),
                   F(axisY + 8).c_str(), F(t, step < 1 ? 1 : 0).c_str());
    }
    svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\">time, s (%s)</text>\n", F(kPanelX).c_str(),
               F(axisY + 24).c_str(), Esc(session.timeNote).c_str());
    {
        // What the runs row's colours mean.
        struct RunKey {
            const char* fill;
            const char* text;
        } const keys[] = {{"#9e9e9e", "runs that judged the cars"},
                          {"#e8b04a", "stopped: own car slow"},
                          {"#b57edc", "stopped: own car spinning"},
                          {"#e57373", "stopped: own car not in the set"}};
        // The key starts 330 px into the strip, to the right of the axis title.
        double kx = kPanelX + 330;
        // The light key fills the space between the axis title and the run key.
        if (!session.lights.empty()) {
            // Between the axis title and the runs' key.
            svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"14\" height=\"4\" fill=\"#fbc02d\" stroke=\"#8d6e00\" "
                       "stroke-width=\"0.6\"/>",
                       F(kPanelX + 190).c_str(), F(axisY + 19).c_str());
            svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\">light on screen</text>\n", F(kPanelX + 208).c_str(),
                       F(axisY + 24).c_str());
        }
        for (const RunKey& k : keys) {
            svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"14\" height=\"6\" fill=\"%s\"/>", F(kx).c_str(),
                       F(axisY + 18).c_str(), k.fill);
            svg += Fmt("<text class=\"axis\" x=\"%s\" y=\"%s\">%s</text>\n", F(kx + 18).c_str(), F(axisY + 24).c_str(),
                       k.text);
            // Each entry is advanced by its estimated width of 5.6 px per character plus spacing.
            kx += 18 + static_cast<double>(strlen(k.text)) * 5.6 + 16;
        }
    }

    // Flag spans: a run's flags hold until the next run (at most a second).
    auto spans = [&](const char* id, const char* fill, double y, double h, auto&& on) {
        svg += Fmt("<g id=\"%s\" fill=\"%s\">\n", id, fill);
        bool open = false;
        double from = 0, to = 0;
        for (size_t i = 0; i < session.runs.size(); ++i) {
            const PlotRun& r = session.runs[i];
            const double next = i + 1 < session.runs.size() ? session.runs[i + 1].time : r.time + 0.1;
            const double until = std::min(next, r.time + kGapSeconds);
            if (on(r)) {
                // A run at or before the span's end extends it. A later run closes the span and
                // opens another.
                if (open && r.time <= to + 1e-9) {
                    to = until;
                } else {
                    if (open)
                        svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n", F(T(from)).c_str(),
                                   F(y).c_str(), F(std::max(1.0, T(to) - T(from))).c_str(), F(h).c_str());
                    open = true;
                    from = r.time;
                    to = until;
                }
            }
        }
        if (open)
            svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n", F(T(from)).c_str(), F(y).c_str(),
                       F(std::max(1.0, T(to) - T(from))).c_str(), F(h).c_str());
        svg += "</g>\n";
    };
    spans("flag-left", "#1565c0", leftRow + 2, kRowH - 4, [](const PlotRun& r) { return r.left; });
    spans("flag-right", "#d84315", rightRow + 2, kRowH - 4, [](const PlotRun& r) { return r.right; });
    // The four run rows share one line. Their predicates do not overlap, so each run gets exactly
    // one colour.
    spans("runs", "#9e9e9e", runRow, 6, [](const PlotRun& r) { return r.stopped.empty(); });
    spans("runs-slow", "#e8b04a", runRow, 6, [](const PlotRun& r) { return r.stopped == "slow"; });
    spans("runs-spin", "#b57edc", runRow, 6, [](const PlotRun& r) { return r.stopped == "spin"; });
    spans("runs-own", "#e57373", runRow, 6,
          [](const PlotRun& r) { return !r.stopped.empty() && r.stopped != "slow" && r.stopped != "spin"; });

    // The lights: a yellow band along the foot of its side's row from the
    // set that switched it on to the one that switched it off.
    for (const char* side : {"left", "right"}) {
        // The band sits along the foot of its side's flag row, under the flag spans.
        const double y = (side[0] == 'l' ? leftRow : rightRow) + kRowH - 5;
        svg += Fmt("<g id=\"light-%s\" fill=\"#fbc02d\" stroke=\"#8d6e00\" stroke-width=\"0.6\">\n", side);
        bool on = false;
        double from = 0;
        auto band = [&](double to) {
            svg += Fmt("<rect class=\"light\" data-on=\"%s\" data-off=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" "
                       "height=\"4\"/>\n",
                       F(from, 3).c_str(), F(to, 3).c_str(), F(T(from)).c_str(), F(y).c_str(),
                       F(std::max(1.0, T(to) - T(from))).c_str());
        };
        for (const Light& l : session.lights) {
            // Skips other sides and repeated states, so "on, on, off" draws one band from the
            // first on.
            if (l.side != side || l.on == on) continue;
            if (l.on) from = l.time;
            else band(l.time);
            on = l.on;
        }
        // A light still on at the end is drawn up to t1.
        if (on) band(t1);
        svg += "</g>\n";
    }

    // The call-outs: a mark where each began, its playing time as a bar,
    // and a label.
    for (size_t i = 0; i < session.cues.size(); ++i) {
        const PlotCue& c = session.cues[i];
        const double x = T(c.start);
        // The label's baseline comes from the lane chosen earlier for this call-out.
        const double labelY = lanesTop + lanes[i] * kLaneH + 10;
        // Left and right calls use their flag colours; all other kinds are drawn in dark grey.
        const char* colour = c.kind == CarLeft ? "#1565c0" : c.kind == CarRight ? "#d84315" : "#333";
        svg += Fmt("<g id=\"callout-%zu\" class=\"callout\" data-kind=\"%s\" data-file=\"%s\" data-time=\"%s\" "
                   "data-set-time=\"%s\" data-seconds=\"%s\">\n",
                   i + 1, CueName(c.kind), Esc(c.path).c_str(), F(c.start, 3).c_str(), F(c.setTime, 3).c_str(),
                   F(c.seconds, 3).c_str());
        svg += Fmt("<title>call-out %zu: %s (%s) at %s s, set of %s s, playing %s s</title>\n", i + 1,
                   CueName(c.kind), c.path.empty() ? "no recording" : Esc(c.path).c_str(), F(c.start, 2).c_str(),
                   F(c.setTime, 2).c_str(), F(c.seconds, 2).c_str());
        // The mark runs from just below the label down through the runs row, so it lines up with
        // the flags.
        svg += Fmt("<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"%s\" stroke-width=\"1\"/>\n", F(x).c_str(),
                   F(labelY + 2).c_str(), F(x).c_str(), F(runRow + 6).c_str(), colour);
        // The bar's length is the playing time. It is at least 1.5 px, so a call-out with no
        // recording (0 s) still shows.
        svg += Fmt("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" fill-opacity=\"0.55\"/>\n",
                   F(x).c_str(), F(cueRow + 3).c_str(), F(std::max(1.5, T(c.start + c.seconds) - x)).c_str(),
                   F(kRowH - 6).c_str(), colour);
        // Labels hold file names, so they are escaped.
        svg += Fmt("<text class=\"halo\" x=\"%s\" y=\"%s\" font-size=\"10\" fill=\"%s\">%s</text>\n", F(x + 2).c_str(),
                   F(labelY).c_str(), colour, Esc(labels[i]).c_str());
        svg += "</g>\n";
    }
    svg += "</g>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace sim
