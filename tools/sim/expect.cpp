// Reading the cue trace and matching cues against expectations.
#include "sim/expect.h"

#include <cmath>
#include <cstdio>

namespace sim {

// Takes the part after the last slash, which must end in ".wav" with at least one character before
// it, drops the extension and then one trailing '2'. For example, "spotter/left2.wav" gives
// "left2.wav", then "left2", then "left". Both "-" and ".wav" alone give "".
std::string RecordingWord(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() <= 4 || base.compare(base.size() - 4, 4, ".wav") != 0) return "";
    base.resize(base.size() - 4);
    // Only one '2' is dropped, so "left22.wav" gives "left2".
    if (!base.empty() && base.back() == '2') base.pop_back();
    return base;
}

// The text is always kept. Only lines that begin with "run " or "cue " get a kind; every other
// line stays kOther. A line "cue CarLeft spotter/left2.wav 1.2" gives cueKind "CarLeft" and
// cuePath "spotter/left2.wav", and anything after the path is ignored. "cue CarLeft" alone leaves
// cuePath empty.
TraceLine ClassifyTraceLine(const std::string& line) {
    TraceLine t;
    t.text = line;
    if (line.compare(0, 4, "run ") == 0) {
        t.kind = TraceLine::kRun;
    } else if (line.compare(0, 4, "cue ") == 0) {
        const size_t kindEnd = line.find(' ', 4);
        t.kind = TraceLine::kCue;
        t.cueKind = line.substr(4, kindEnd == std::string::npos ? std::string::npos : kindEnd - 4);
        if (kindEnd != std::string::npos) {
            const size_t pathEnd = line.find(' ', kindEnd + 1);
            t.cuePath = line.substr(kindEnd + 1, pathEnd == std::string::npos ? std::string::npos : pathEnd - kindEnd - 1);
        }
    }
    return t;
}

// Cuts out each complete line and leaves the unfinished tail in pending_ for the next call. For
// example, Feed("cue A x\r\nru") yields "cue A x" and keeps "ru"; a later Feed("n 1\n") completes
// "run 1".
void TraceReader::Feed(const std::string& bytes) {
    pending_ += bytes;
    size_t start = 0;
    for (size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', start)) {
        // A Windows build writes its standard error in text mode: CR LF.
        const size_t end = nl > start && pending_[nl - 1] == '\r' ? nl - 1 : nl;
        lines_.push_back(ClassifyTraceLine(pending_.substr(start, end - start)));
        start = nl + 1;
    }
    // The consumed lines are erased once, after the loop, instead of once per line.
    pending_.erase(0, start);
}

// The swap empties lines_, so each line is handed out by exactly one Take.
std::vector<TraceLine> TraceReader::Take() {
    std::vector<TraceLine> out;
    out.swap(lines_);
    return out;
}

namespace {

std::string Seconds(double t) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", t);
    return buf;
}

// An empty expected word accepts any word. A timed expectation accepts a cue time within `within`,
// plus 1e-6 of slack for rounding. For example, a cue at 2.4 still fits 2.0 within 0.4.
bool Fits(const Expectation& e, const Cue& c) {
    if (e.kind != c.kind) return false;
    if (!e.word.empty() && e.word != c.word) return false;
    if (e.timed && std::fabs(c.time - e.time) > e.within + 1e-6) return false;
    return true;
}

}  // namespace

// For example, kind CarLeft, starred, with word "outside", timed 2.4 within 0.5, gives "CarLeft*
// outside at 2.40 s (within 0.50)".
std::string DescribeExpectation(const Expectation& e) {
    std::string s = e.kind + (e.any ? "*" : "");
    if (!e.word.empty()) s += " " + e.word;
    if (e.timed) s += " at " + Seconds(e.time) + " s (within " + Seconds(e.within) + ")";
    return s;
}

std::string DescribeCue(const Cue& c) {
    std::string s = c.kind;
    if (!c.word.empty()) s += " " + c.word;
    return s + " at " + Seconds(c.time) + " s";
}

namespace {

// The cues against the expectations `e` (`none`: no cue at all), in order.
bool MatchSequence(const std::vector<Expectation>& e, bool none, const std::vector<Cue>& cues,
                   std::vector<std::string>* report) {
    // Cleared first, because MatchLights hands in the same vector after MatchExpectations has
    // filled it.
    report->clear();
    const size_t m = e.size();
    const size_t n = cues.size();
    std::string got = "got:";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // " " + text + "," at -O3.
    for (const Cue& c : cues) {
        got += ' ';
        got += DescribeCue(c);
        got += ',';
    }
    if (n == 0) got += " no call-out";
    else got.pop_back();

    // In this mode the expectations are ignored: it passes only with zero cues, and otherwise the
    // first cue is named.
    if (none) {
        report->push_back("expected: no call-out");
        report->push_back(got);
        if (n) report->push_back("mismatch: " + DescribeCue(cues[0]) + " where none was expected");
        return n == 0;
    }
    std::string want = "expected:";
    for (const Expectation& x : e) {
        want += ' ';
        want += DescribeExpectation(x);
        want += ',';
    }
    if (m == 0) want += " (nothing given)";
    else want.pop_back();
    report->push_back(want);
    report->push_back(got);

    // reach[i][j]: the first i expectations take exactly the first j cues.
    std::vector<std::vector<char>> reach(m + 1, std::vector<char>(n + 1, 0));
    // The empty prefix of expectations explains the empty prefix of cues.
    reach[0][0] = 1;
    // A starred expectation may stop here, moving to (i+1, j), or take one more fitting cue and
    // stay at i. A plain one must take exactly one fitting cue. Every step moves to a later cell
    // in this loop order, so each cell is final before it is read. For example, with [CarLeft*,
    // Clear] against cues CarLeft, CarLeft, Clear, the path runs (0,0), (0,1), (0,2), (1,2),
    // (2,3).
    for (size_t i = 0; i <= m; ++i) {
        for (size_t j = 0; j <= n; ++j) {
            if (!reach[i][j]) continue;
            if (i < m && e[i].any) {
                reach[i + 1][j] = 1;  // none (more) of this kind
                if (j < n && Fits(e[i], cues[j])) reach[i][j + 1] = 1;
            } else if (i < m && j < n && Fits(e[i], cues[j])) {
                reach[i + 1][j + 1] = 1;
            }
        }
    }
    // It matches only when all m expectations account for all n cues.
    if (reach[m][n]) return true;

    // Where they part: the most cues explained, and with them the most
    // expectations.
    size_t bi = 0, bj = 0;
    // Picks the reachable cell that explains the most cues, and among those the most expectations.
    for (size_t j = 0; j <= n; ++j)
        for (size_t i = 0; i <= m; ++i)
            if (reach[i][j] && (j > bj || (j == bj && i > bi))) bi = i, bj = j;
    while (bi < m && e[bi].any && reach[bi + 1][bj]) ++bi;
    std::string where;
    // reach[m][n] is false, so bi == m here implies bj < n, and the last branch can index
    // cues[bj]. Cue numbers in the message are 1-based.
    if (bi < m && bj < n) {
        where = "mismatch: call-out " + std::to_string(bj + 1) + " was " + DescribeCue(cues[bj]) + ", but line " +
                std::to_string(e[bi].line) + " expects " + DescribeExpectation(e[bi]);
    } else if (bi < m) {
        where = "mismatch: no call-out for line " + std::to_string(e[bi].line) + ", which expects " +
                DescribeExpectation(e[bi]);
    } else {
        where = "mismatch: call-out " + std::to_string(bj + 1) + ", " + DescribeCue(cues[bj]) +
                ", comes after everything expected";
    }
    report->push_back(where);
    return false;
}

}  // namespace

bool MatchExpectations(const Scenario& scenario, const std::vector<Cue>& cues, std::vector<std::string>* report) {
    return MatchSequence(scenario.expectations, scenario.expectNone, cues, report);
}

std::string DescribeLight(const Light& l) {
    return "light " + l.side + (l.on ? " on" : " off") + " at " + Seconds(l.time) + " s";
}

// The size byte times 4 must equal the length. A shown button needs at least 16 bytes and takes
// its id from byte 4. A delete must be exactly 8 bytes, with byte 3 zero, and takes its id from
// byte 5. The left-half test adds byte 8 to half of byte 10: for example, 80 and 30 give 95, which
// is below 100, so left.
bool LightDatagram(const std::vector<uint8_t>& b, int* clickId, bool* show, bool* leftHalf) {
    if (b.size() < 8 || b[0] * 4u != b.size()) return false;
    if (b[1] == 45 && b.size() >= 16) {
        *clickId = b[4];
        *show = true;
        *leftHalf = b[8] + b[10] / 2 < 100;
        return true;
    }
    if (b[1] == 42 && b.size() == 8 && b[3] == 0) {
        *clickId = b[5];
        *show = false;
        *leftHalf = false;
        return true;
    }
    return false;
}

// Remembers the side each id was last shown on. A delete reports that side, or "button N" for an
// id never shown. An id is a single byte, so it always indexes within sides_[256].
bool LightWatch::Take(const std::vector<uint8_t>& b, std::string* side, bool* on) {
    int id = 0;
    bool show = false, leftHalf = false;
    if (!LightDatagram(b, &id, &show, &leftHalf)) return false;
    // Each show overwrites the side, so a button reshown elsewhere takes its new half.
    if (show) sides_[id] = leftHalf ? "left" : "right";
    *side = sides_[id].empty() ? "button " + std::to_string(id) : sides_[id];
    *on = show;
    return true;
}

// In today's protocol with no light expectations, any lights pass and the report stays empty.
// Otherwise each light becomes a Cue of kind such as "light left on", with no word, and goes
// through the same sequence matcher.
bool MatchLights(const Scenario& scenario, int insim, const std::vector<Light>& lights,
                 std::vector<std::string>* report) {
    report->clear();
    if (insim != 0 && !scenario.HasLightExpectations()) return true;
    std::vector<Cue> seen;
    for (const Light& l : lights) {
        Cue c;
        c.time = l.time;
        c.kind = "light " + l.side + (l.on ? " on" : " off");
        seen.push_back(c);
    }
    // Both the original protocol and an expect-no-light line demand that no light shows, and
    // either one discards the scenario's light expectations.
    const bool none = insim == 0 || scenario.expectNoLight;
    const bool ok = MatchSequence(none ? std::vector<Expectation>() : scenario.lightExpectations, none, seen, report);
    // The call-out words of the shared report, said of lights.
    for (std::string& line : *report) {
        // Searches again from the start after each replacement. "light" does not contain
        // "call-out", so the loop ends, and "no call-out" becomes "no light".
        for (size_t at; (at = line.find("call-out")) != std::string::npos;) line.replace(at, 8, "light");
    }
    // The configuration hint is added only when today's protocol produced no light at all and the
    // match failed.
    if (!ok && insim != 0 && lights.empty())
        report->push_back("(Flankguard shows its lights with sideLights=1 in its spotter/config.cfg)");
    return ok;
}

}  // namespace sim
