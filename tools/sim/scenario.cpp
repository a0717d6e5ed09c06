// The scenario parser: one directive per line, words separated by blanks,
// "double quotes" around words with blanks, '#' to the end of the line a
// comment. Every fault is reported with its line; nothing is guessed.
#include "sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "sim/insim9.h"
#include "sim/packets.h"

namespace sim {

// Turns scenario text into a Scenario and reports every fault as a "file:line: message" string.
// ParseScenario makes two passes. The first only looks for an "insim 9" or "insim 10" line, which
// sets how many car indices the car, own, view and event lines may use. The second splits each
// line with Tokenize, wraps the words after the directive in a Line cursor that keeps the first
// fault, and hands it to the directive parsers. Whole-scenario checks then run: car numbering and
// positions, the end time, event order, join/leave/pit sequences and expectation windows.
// ProtocolProblems checks a parsed scenario against one protocol, and LoadScenario reads a file
// and parses it.
const char* const kCueKindNames[7] = {"CarRight", "CarLeft", "Clear", "ClearRight", "ClearLeft", "Middle", "StillThere"};

// These are the four events that move a car into or out of the race or the pits. ProtocolProblems
// rejects them under protocol 0, and ParseScenario follows them car by car.
bool NeedsInsim9(EventKind kind) {
    return kind == EventKind::Join || kind == EventKind::Leave || kind == EventKind::Pits ||
           kind == EventKind::PitExit;
}

// The match is exact and case-sensitive against the seven names. ParseExpect calls it only after
// stripping a trailing '*'.
bool IsCueKind(const std::string& name) {
    for (const char* k : kCueKindNames)
        if (name == k) return true;
    return false;
}

// Scales km/h so that 100 m/s is 32768 units. For example, 100 km/h is 27.78 m/s, which gives
// 9102.2 and rounds to 9102. The parser's kMaxSpeed of 719 km/h gives 65445, which stays under the
// 65535 clamp.
unsigned SpeedUnits(double kmh) {
    const double units = std::round(kmh / 3.6 / 100.0 * 32768.0);
    // The negated test catches NaN as well as zero and negative speeds, and all of them give 0.
    if (!(units > 0)) return 0;
    return units > 65535 ? 65535u : static_cast<unsigned>(units);
}

// fmod keeps the sign of its input, so negatives are shifted up by a turn. For example, -90
// becomes 270 and then 270 * 182 = 49140 units.
unsigned AngleUnits(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0) d += 360.0;
    // 360 degrees are 65520 units: what rounds up to a whole turn is 0.
    const double units = std::round(d * 182.0);
    return static_cast<unsigned>(units) % 65520u;
}

namespace {

// Past this many messages, fault drops new ones. Parsing still goes on, and the result stays
// false.
const size_t kMaxErrors = 20;
const size_t kMaxModelName = 35;  // NPL field of 36 bytes with its NUL
const size_t kMaxPlayerName = 31;  // 32 bytes with its NUL
// Five characters, as the message in ParseScenario's track check states.
const size_t kMaxTrack = 5;

// The words of the recordings (file names without a trailing "2").
const char* const kWords[] = {"left",  "right",    "inside",  "outside",   "clear",     "middle",
                              "clearin", "clearout", "clearleft", "clearright", "stillthere"};

// A quoted word is never taken as a keyword by Line::Take, and a quoted first word is never a
// directive.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into words; false with *error on an unterminated quote.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
    // The cursor walks the line once. Each pass of the loop skips one blank, or reads one whole
    // word, or stops at a comment.
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        // A '#' ends the line only outside quotes. Inside quotes the search for the closing quote
        // passes over it, so "a#b" stays one word.
        if (c == '#') break;
        Token t;
        if (c == '"') {
            // Quotes have no escapes. A word runs to the next quote, and "" gives an empty quoted
            // word.
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                *error = "unterminated quote";
                return false;
            }
            t.text = line.substr(i + 1, close - i - 1);
            t.quoted = true;
            i = close + 1;
            // For example, "ab"cd fails here. '#' is allowed so that a comment may follow a quoted
            // word directly.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
                *error = "a quoted word must be followed by a blank";
                return false;
            }
        } else {
            const size_t start = i;
            // A bare word also stops at a quote, so ab"c" gives the bare word ab and then the
            // quoted word c.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\v' &&
                   line[i] != '\f' && line[i] != '#' && line[i] != '"')
                ++i;
            t.text = line.substr(start, i - start);
        }
        tokens->push_back(t);
    }
    return true;
}

// A plain decimal number: optional sign, digits with an optional fraction.
bool ParseNumber(const std::string& s, double* v) {
    // Only digits with an optional sign and one optional fraction pass. Exponents, hex, "inf" and
    // "nan" are refused before strtod sees them. ".5" and "5." pass, but "." and "-" do not.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // The check i != s.size() rejects trailing text such as "1e3" or "2km".
    if (digits == 0 || i != s.size() || digits > 30) return false;
    *v = strtod(s.c_str(), nullptr);
    return std::isfinite(*v);
}

// Allowing at most nine digits after the sign keeps the value below 1,000,000,000, so strtol fits
// even a 32-bit long before the range check. A lone "+" or "-" fails because nothing follows the
// sign.
bool ParseInt(const std::string& s, long lo, long hi, long* v) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size() || s.size() - i > 9) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
    const long n = strtol(s.c_str(), nullptr, 10);
    if (n < lo || n > hi) return false;
    *v = n;
    return true;
}

// %g keeps at most six significant digits, so 0.1 prints as "0.1", 3600 as "3600" and 1000000 as
// "1e+06".
std::string Fmt(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The words of one line with a cursor; the first fault is kept.
class Line {
public:
    // The tokens are the words after the directive. The cursor starts at the first of them.
    Line(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Only the first message is kept. Every reader below returns false once a fault exists, so
    // after a fault the rest of the line is not read.
    void Fail(const std::string& message) {
        if (error_.empty()) error_ = message;
    }
    bool AtEnd() const { return pos_ >= t_.size(); }
    // The next word, unquoted, when it equals `word`: consumed.
    bool Take(const char* word) {
        // A quoted word never matches, so a quoted "at" is read as text and not as a position.
        if (!Ok() || AtEnd() || t_[pos_].quoted || t_[pos_].text != word) return false;
        ++pos_;
        return true;
    }
    // The next word as text; `what` names it in the message when missing.
    bool Word(const char* what, std::string* out) {
        if (!Ok()) return false;
        if (AtEnd()) {
            Fail(std::string("missing ") + what);
            return false;
        }
        *out = t_[pos_++].text;
        return true;
    }
    // The word is consumed even when it is not a number, so the message can quote it.
    bool Number(const char* what, double* out) {
        std::string w;
        if (!Word(what, &w)) return false;
        if (!ParseNumber(w, out)) {
            Fail(std::string(what) + " must be a number, not '" + w + "'");
            return false;
        }
        return true;
    }
    // The bounds are inclusive. *out already holds the value when the range check fails.
    bool NumberIn(const char* what, double lo, double hi, double* out) {
        if (!Number(what, out)) return false;
        if (*out < lo || *out > hi) {
            Fail(std::string(what) + " must lie between " + Fmt(lo) + " and " + Fmt(hi) + ", not " + Fmt(*out));
            return false;
        }
        return true;
    }
    // ParseInt writes *out only on success, so after a failure the caller's variable keeps its
    // previous value.
    bool Int(const char* what, long lo, long hi, long* out) {
        std::string w;
        if (!Word(what, &w)) return false;
        if (!ParseInt(w, lo, hi, out)) {
            Fail(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ", not '" + w + "'");
            return false;
        }
        return true;
    }
    // Everything left, joined by blanks.
    std::string Rest() {
        std::string s;
        for (; pos_ < t_.size(); ++pos_) {
            if (!s.empty()) s += ' ';
            s += t_[pos_].text;
        }
        return s;
    }
    // This reports leftover words only when no earlier fault exists, so the first message stands.
    void ExpectEnd() {
        if (Ok() && !AtEnd()) Fail("unexpected '" + t_[pos_].text + "'");
    }

private:
    std::vector<Token> t_;
    size_t pos_ = 0;
    std::string error_;
};

const double kMaxTime = 3600;     // seconds
const long kMaxDropPacket = 4;    // the most MCI packets a set takes: 32 cars by 8
const double kMaxSpeed = 719;     // km/h: the MCI's speed field holds up to ~720
const double kMaxDistance = 30000;  // metres

// "at X Y" or "rel ALONG LATERAL"; false when neither is next.
bool Position(Line& l, bool* relative, double* x, double* y) {
    if (l.Take("at")) *relative = false;
    else if (l.Take("rel")) *relative = true;
    else return false;
    l.NumberIn(*relative ? "along" : "x", -kMaxDistance, kMaxDistance, x);
    l.NumberIn(*relative ? "lateral" : "y", -kMaxDistance, kMaxDistance, y);
    return true;
}

// One car line, possibly covering a range first..last. `car` is the template copied for every
// index in the range, and the spacing is multiplied by the index's offset from `first`.
struct CarSpec {
    long first = 0, last = 0;
    ScenarioCar car;
    bool positioned = false;
    double spacedAlong = 0, spacedLateral = 0;
};

// `maxCars`: 32, or 48 in a scenario that says "insim 9".
void ParseCar(Line& l, int lineNo, int maxCars, CarSpec* carSpec) {
    std::string range;
    if (!l.Word("car index", &range)) return;
    // "5" gives first and last both 5, and "2..7" gives 2 and 7. "2.." leaves the second part
    // empty, so ParseInt fails and the line reports the range format.
    const size_t dots = range.find("..");
    const std::string a = dots == std::string::npos ? range : range.substr(0, dots);
    const std::string b = dots == std::string::npos ? range : range.substr(dots + 2);
    if (!ParseInt(a, 0, maxCars - 1, &carSpec->first) || !ParseInt(b, 0, maxCars - 1, &carSpec->last)) {
        l.Fail("car index must be a number from 0 to " + std::to_string(maxCars - 1) + " or a range like 2.." +
               std::to_string(maxCars - 1) + ", not '" + range + "'" +
               (maxCars < kMaxScenarioCars9 ? " (up to " + std::to_string(kMaxScenarioCars9 - 1) + " with insim 9)"
                                            : ""));
        return;
    }
    if (carSpec->last < carSpec->first) {
        l.Fail("car range '" + range + "' runs backwards");
        return;
    }
    ScenarioCar& car = carSpec->car;
    // The line number is kept so that later whole-scenario checks can name this car line.
    car.line = lineNo;
    if (!l.Word("car model (for example \"XF GTI\")", &car.model)) return;
    if (car.model.empty() || car.model.size() > kMaxModelName) {
        l.Fail("car model must have 1 to " + std::to_string(kMaxModelName) + " characters");
        return;
    }
    // For a "mod:" model, ParseModId must accept the id and the id must not be 0. The three bytes
    // that CarNameField writes for it must also not read as a car code.
    if (car.model.compare(0, 4, "mod:") == 0) {
        uint32_t id = 0;
        uint8_t cname[4];
        CarNameField(car.model, cname);
        if (!ParseModId(car.model, &id) || id == 0) {
            l.Fail("a mod is written mod: and its id, 1 to 6 hex digits other than 0, not '" + car.model + "'");
            return;
        }
        if (LooksLikeCarCode(std::string(cname, cname + 3))) {
            l.Fail("mod id " + car.model.substr(4) + " reads as the car code '" + std::string(cname, cname + 3) +
                   "': its first three bytes must not all be letters or digits");
            return;
        }
    }
    // The options may come in any order until the line ends or fails. Repeating speed, heading or
    // name overwrites the earlier value, but a second position is a fault.
    bool spaced = false;
    while (l.Ok() && !l.AtEnd()) {
        if (Position(l, &car.relative, &car.x, &car.y)) {
            if (carSpec->positioned) l.Fail("two positions for one car");
            carSpec->positioned = true;
        } else if (l.Take("speed")) {
            l.NumberIn("speed", 0, kMaxSpeed, &car.speed);
            car.hasSpeed = true;
        } else if (l.Take("heading")) {
            l.NumberIn("heading", -360, 360, &car.heading);
            car.hasHeading = true;
        } else if (l.Take("name")) {
            l.Word("player name", &car.name);
            if (car.name.size() > kMaxPlayerName)
                l.Fail("player name must have at most " + std::to_string(kMaxPlayerName) + " characters");
        } else if (l.Take("spaced")) {
            l.NumberIn("spacing along", -1000, 1000, &carSpec->spacedAlong);
            l.NumberIn("spacing lateral", -1000, 1000, &carSpec->spacedLateral);
            spaced = true;
        } else if (l.Take("ucid")) {
            long ucid = 0;
            l.Int("ucid", 1, 255, &ucid);
            car.ucid = static_cast<int>(ucid);
        } else if (l.Take("joins")) {
            // A bare "joins" at the end fails inside Word as "missing 'later' after 'joins'". Any
            // other word after it fails with the second message.
            if (!l.Take("later")) {
                std::string w;
                if (l.Word("'later' after 'joins'", &w)) l.Fail("'joins' is followed by 'later', not '" + w + "'");
            }
            car.joinsLater = true;
        } else {
            std::string w;
            // The unknown word is consumed only to quote it. Word cannot fail here, because the
            // loop runs only while the line is Ok and not at its end.
            l.Word("", &w);
            l.Fail("unknown car option '" + w +
                   "' (expected at, rel, speed, heading, name, spaced, ucid or joins later)");
        }
    }
    // 'spaced' is accepted while parsing and refused only now, once the range is known to be a
    // single car.
    if (spaced && carSpec->first == carSpec->last) l.Fail("'spaced' needs a range of cars, like 2..31");
}

// The form is "at TIME" followed by drop, restart, packet or "car N ACTION". The time lies in
// 0..kMaxTime.
void ParseEvent(Line& l, int lineNo, int maxCars, ScenarioEvent* ev) {
    ev->line = lineNo;
    if (!l.NumberIn("event time", 0, kMaxTime, &ev->time)) return;
    // "drop mci N" gives DropMci with the packet number in value. "drop sta|npl|plp|pll [car N]"
    // gives Drop with the packet id upper-cased, so "plp" becomes "PLP".
    if (l.Take("drop")) {
        ev->kind = EventKind::DropMci;
        if (!l.Take("mci")) {
            std::string w;
            if (!l.Word("'mci', 'sta', 'npl', 'plp' or 'pll' after 'drop'", &w)) return;
            if (w != "sta" && w != "npl" && w != "plp" && w != "pll") {
                l.Fail("'drop' is followed by mci, sta, npl, plp or pll, not '" + w + "'");
                return;
            }
            ev->kind = EventKind::Drop;
            // Subtracting 'a' and adding 'A' upper-cases each letter. This is valid here because w
            // is one of the four lowercase words checked above.
            for (char c : w) ev->packetId += static_cast<char>(c - 'a' + 'A');
            if (l.Take("car")) {
                long car = 0;
                if (l.Int("car index", 0, maxCars - 1, &car)) ev->car = static_cast<int>(car);
            } else if (w == "plp" || w == "pll") {
                l.Fail("'drop " + w + "' names the car: drop " + w + " car N");
            }
            l.ExpectEnd();
            return;
        }
        long packet = 0;
        // The packet number, 1..kMaxDropPacket, is stored as a double in value. ProtocolProblems
        // later compares it with the packets a set really takes.
        if (l.Int("MCI packet number", 1, kMaxDropPacket, &packet)) ev->value = static_cast<double>(packet);
        l.ExpectEnd();
        return;
    }
    if (l.Take("restart")) {
        ev->kind = EventKind::Restart;
        l.ExpectEnd();
        return;
    }
    if (l.Take("packet")) {
        ev->kind = EventKind::Packet;
        if (!l.Word("packet kind", &ev->packetId)) return;
        // The packet id must be three characters long, and AckedLength must give it a nonzero
        // length.
        if (ev->packetId == "RST") l.Fail("a race restart is written 'restart'");
        else if (AckedLength(ev->packetId.c_str()) == 0 || ev->packetId.size() != 3)
            l.Fail("packet kind must be one of LAP NCN CNL PLP PLL CPR REN CLR SPX RES REO, not '" + ev->packetId +
                   "'");
        l.ExpectEnd();
        return;
    }
    if (!l.Take("car")) {
        std::string w;
        if (l.Word("event (car, restart, packet or drop)", &w))
            l.Fail("unknown event '" + w + "' (expected car, restart, packet or drop)");
        return;
    }
    long car = 0;
    if (!l.Int("car index", 0, maxCars - 1, &car)) return;
    ev->car = static_cast<int>(car);
    std::string action;
    if (!l.Word("action (lane, speed, brake, heading, spin, pit, place, join, leave, pits, pitexit or view)", &action))
        return;
    // view, join, leave, pits and pitexit take no arguments, so the final ExpectEnd rejects any
    // extra word.
    if (action == "view") {
        ev->kind = EventKind::View;
    } else if (action == "join" || action == "leave" || action == "pits" || action == "pitexit") {
        ev->kind = action == "join"    ? EventKind::Join
                   : action == "leave" ? EventKind::Leave
                   : action == "pits"  ? EventKind::Pits
                                       : EventKind::PitExit;
    } else if (action == "lane") {
        ev->kind = EventKind::Lane;
        l.NumberIn("lateral move", -100, 100, &ev->value);
        ev->duration = 2;
        if (l.Take("over")) l.NumberIn("duration", 0, kMaxTime, &ev->duration);
    } else if (action == "speed" || action == "brake") {
        ev->kind = EventKind::Speed;
        ev->brake = action == "brake";
        l.NumberIn("speed", 0, kMaxSpeed, &ev->value);
        if (l.Take("over")) l.NumberIn("duration", 0, kMaxTime, &ev->duration);
    } else if (action == "heading") {
        ev->kind = EventKind::Heading;
        l.NumberIn("heading", -360, 360, &ev->value);
        if (l.Take("over")) l.NumberIn("duration", 0, kMaxTime, &ev->duration);
    } else if (action == "spin") {
        ev->kind = EventKind::Spin;
        long angVel = 0;
        l.Int("angVel", -32768, 32767, &angVel);
        ev->value = static_cast<double>(angVel);
        ev->duration = 1;
        if (l.Take("for")) l.NumberIn("duration", 0, kMaxTime, &ev->duration);
    } else if (action == "pit") {
        ev->kind = EventKind::Pit;
        ev->value = 20;
        ev->duration = 3;
        if (l.Take("over")) {
            l.NumberIn("duration", 0, kMaxTime, &ev->duration);
        } else if (!l.AtEnd()) {
            l.NumberIn("pit speed", 0, kMaxSpeed, &ev->value);
            if (l.Take("over")) l.NumberIn("duration", 0, kMaxTime, &ev->duration);
        }
    } else if (action == "place") {
        ev->kind = EventKind::Place;
        bool positioned = false;
        while (l.Ok() && !l.AtEnd()) {
            if (Position(l, &ev->relative, &ev->x, &ev->y)) {
                if (positioned) l.Fail("two positions for one place");
                positioned = true;
            } else if (l.Take("speed")) {
                l.NumberIn("speed", 0, kMaxSpeed, &ev->speed);
                ev->hasSpeed = true;
            } else if (l.Take("heading")) {
                l.NumberIn("heading", -360, 360, &ev->heading);
                ev->hasHeading = true;
            } else {
                std::string w;
                l.Word("", &w);
                l.Fail("unknown place option '" + w + "' (expected at, rel, speed or heading)");
            }
        }
        if (l.Ok() && !positioned) l.Fail("place needs a position: at X Y or rel ALONG LATERAL");
    } else {
        l.Fail("unknown action '" + action +
               "' (expected lane, speed, brake, heading, spin, pit, place, join, leave, pits or pitexit)");
    }
    // This catches extra words after lane, speed, brake, heading, spin and pit, whose options are
    // read in a fixed order.
    l.ExpectEnd();
}

// The time of an expectation: "at TIME [within SECONDS]", `what` naming the
// time. Any other word goes to `other` when there is one, which takes it or
// fails the line and returns false; without it the word fails the line.
void ParseWhen(Line& l, Expectation* e, const char* what,
               const std::function<bool(const std::string&)>& other = nullptr) {
    // `within` records whether a tolerance was given, so that its defaulting and its need for a
    // time can be checked after the loop.
    bool within = false;
    while (l.Ok() && !l.AtEnd()) {
        if (l.Take("at")) {
            l.NumberIn(what, 0, kMaxTime, &e->time);
            e->timed = true;
        } else if (l.Take("within")) {
            l.NumberIn("tolerance", 0, kMaxTime, &e->within);
            within = true;
        } else {
            std::string w;
            l.Word("", &w);
            if (!other) l.Fail("unexpected '" + w + "' (expected at TIME, within SECONDS)");
            else if (!other(w)) return;
        }
    }
    if (within && !e->timed) l.Fail("'within' needs a time: at TIME within SECONDS");
    // The -1 is a marker, not a tolerance. ParseScenario's last loop replaces it with the
    // scenario's window.
    if (!within) e->within = -1;  // the scenario's window, filled in at the end
}

// "expect light left|right on|off [at TIME [within SECONDS]]", or "expect
// light none"; returns false for none, which the caller handles.
bool ParseExpectLight(Line& l, int lineNo, Expectation* e, bool* none) {
    e->line = lineNo;
    std::string side, state;
    if (!l.Word("light side", &side)) return false;
    if (side == "none") {
        *none = true;
        l.ExpectEnd();
        return false;
    }
    if (side != "left" && side != "right") {
        l.Fail("unknown light '" + side + "' (expected left, right or none)");
        return false;
    }
    if (!l.Word("on or off", &state)) return false;
    if (state != "on" && state != "off") {
        l.Fail("unexpected '" + state + "' (expected on or off)");
        return false;
    }
    // For example, "expect light left on at 5" stores the kind "light left on" with time 5.
    e->kind = "light " + side + " " + state;
    ParseWhen(l, e, "light time");
    return l.Ok();
}

// Returns false for "expect none", which the caller handles.
bool ParseExpect(Line& l, int lineNo, Expectation* e, bool* none) {
    e->line = lineNo;
    std::string kind;
    if (!l.Word("cue kind", &kind)) return false;
    if (kind == "none") {
        *none = true;
        l.ExpectEnd();
        return false;
    }
    // "CarRight*" sets `any` and keeps the kind "CarRight". A lone "*" is left as it is and fails
    // IsCueKind.
    if (kind.size() > 1 && kind.back() == '*') {
        e->any = true;
        kind.pop_back();
    }
    if (!IsCueKind(kind)) {
        l.Fail("unknown cue kind '" + kind +
               "' (expected CarRight, CarLeft, Clear, ClearRight, ClearLeft, Middle, StillThere, light or none)");
        return false;
    }
    e->kind = kind;
    // Besides its time, a cue may name the recording's word.
    bool wordFailed = false;
    // Each extra word must be one of kWords, and only one such word is allowed per line. A second
    // word, even a known one, fails.
    ParseWhen(l, e, "cue time", [&](const std::string& w) {
        bool known = false;
        for (const char* word : kWords) known = known || w == word;
        if (!known || !e->word.empty()) {
            l.Fail("unexpected '" + w +
                   "' (expected a recording's word: left, right, inside, outside, clear, middle, clearin, "
                   "clearout, clearleft, clearright, stillthere; or at TIME, within SECONDS)");
            wordFailed = true;
            return false;
        }
        e->word = w;
        return true;
    });
    // The line has already failed here, and the callback's message is the one reported.
    if (wordFailed) return false;
    // A repeated cue takes no time. A "within" without "at" on such a line has already failed in
    // ParseWhen.
    if (e->any && e->timed) l.Fail("a repeated cue (" + kind + "*) takes no time");
    return l.Ok();
}

}  // namespace

// This resets *out and *errors first. It returns true only when no fault was found; otherwise *out
// may be partly filled.
bool ParseScenario(const std::string& text, const std::string& file, Scenario* out, std::vector<std::string>* errors) {
    *out = Scenario();
    out->file = file;
    errors->clear();
    // Every message carries the file name and line, so the caller needs no further context.
    auto fault = [&](int line, const std::string& message) {
        if (errors->size() < kMaxErrors) errors->push_back(file + ":" + std::to_string(line) + ": " + message);
    };

    // Whether the file says "insim 9", wherever it does: it sets the number
    // of cars that car lines above it may give.
    int maxCars = kMaxScenarioCars;
    // Because this pass runs over the whole text first, a car line above the insim line already
    // gets the larger index range. Only a line of exactly the two words insim 9 or insim 10
    // counts. Tokenize errors are ignored here and reported by the second pass.
    for (size_t from = 0; from <= text.size();) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::vector<Token> tokens;
        std::string ignored;
        if (Tokenize(text.substr(from, nl - from), &tokens, &ignored) && tokens.size() == 2 && !tokens[0].quoted &&
            tokens[0].text == "insim" && (tokens[1].text == "9" || tokens[1].text == "10"))
            maxCars = kMaxScenarioCars9;
        from = nl + 1;
    }

    std::vector<CarSpec> specs;
    bool haveEnd = false, haveOwn = false, haveTrack = false, haveRate = false, haveWindow = false;
    bool haveInsim = false;
    int noneLine = 0;
    int noLightLine = 0;
    int ownLine = 0;
    int lineNo = 0;
    size_t at = 0;
    // Using <= visits a last line that has no newline. Text that ends in '\n' yields one more
    // empty line, which is skipped but still raises lineNo.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string raw = text.substr(at, nl - at);
        at = nl + 1;
        ++lineNo;
        std::vector<Token> tokens;
        std::string tokenError;
        // A line that cannot be split is reported and skipped, so none of its words are read.
        if (!Tokenize(raw, &tokens, &tokenError)) {
            fault(lineNo, tokenError);
            continue;
        }
        if (tokens.empty()) continue;
        // A quoted first word becomes an empty directive and fails as unknown. The message quotes
        // its text.
        const std::string directive = tokens[0].quoted ? std::string() : tokens[0].text;
        Line l(std::vector<Token>(tokens.begin() + 1, tokens.end()));
        // The flag is set even on a repeat. The repeat's Fail stops its Line from reading, so the
        // first value stands.
        auto once = [&](bool* seen, const char* what) {
            if (*seen) l.Fail(std::string("'") + what + "' given twice");
            *seen = true;
        };
        if (directive == "title") {
            // A title may appear more than once, and the last one wins. Its quotes are dropped by
            // Rest.
            out->title = l.Rest();
        } else if (directive == "insim") {
            once(&haveInsim, "insim");
            std::string w;
            if (l.Word("protocol (0, 9 or 10)", &w)) {
                // std::stoi cannot throw here, because w is one of the three accepted strings.
                if (w == "0" || w == "9" || w == "10") out->insim = std::stoi(w);
                else l.Fail("insim must be 0 (the original protocol), 9 or 10 (today's), not '" + w + "'");
                out->insimLine = lineNo;
                l.ExpectEnd();
            }
        } else if (directive == "track") {
            once(&haveTrack, "track");
            if (l.Word("track name (for example BL1 or KY1)", &out->track)) {
                if (out->track.empty() || out->track.size() > kMaxTrack)
                    l.Fail("track name must have 1 to 5 characters");
                l.ExpectEnd();
            }
        } else if (directive == "loss") {
            // lossLine doubles as the given flag, which works because line numbers start at 1.
            if (out->lossLine) l.Fail("'loss' given twice");
            out->lossLine = lineNo;
            l.NumberIn("loss percent", 0, 100, &out->loss);
            // The seed is optional. It is read only when the percent parsed and the next word is
            // "seed".
            if (l.Ok() && l.Take("seed")) {
                long seed = 0;
                if (l.Int("loss seed", 0, 2147483647L, &seed)) out->lossSeed = static_cast<unsigned>(seed);
            }
            l.ExpectEnd();
        } else if (directive == "view") {
            if (out->viewLine) l.Fail("'view' given twice");
            out->viewLine = lineNo;
            if (l.Take("none")) {
                // -2 differs from -1, which ProtocolProblems reads as no view given.
                out->view = -2;
            } else {
                long car = 0;
                if (l.Int("viewed car index (or none)", 0, maxCars - 1, &car)) out->view = static_cast<int>(car);
            }
            l.ExpectEnd();
        } else if (directive == "rate") {
            once(&haveRate, "rate");
            l.NumberIn("rate", 0.1, 100, &out->rate);
            l.ExpectEnd();
        } else if (directive == "end") {
            once(&haveEnd, "end");
            l.NumberIn("end time", 0.1, kMaxTime, &out->end);
            l.ExpectEnd();
        } else if (directive == "window") {
            once(&haveWindow, "window");
            l.NumberIn("window", 0, kMaxTime, &out->window);
            l.ExpectEnd();
        } else if (directive == "own") {
            once(&haveOwn, "own");
            // The line is kept so the later check that own is among the cars can point here.
            ownLine = lineNo;
            long own = 0;
            l.Int("own car index", 0, maxCars - 1, &own);
            out->own = static_cast<int>(own);
            l.ExpectEnd();
        } else if (directive == "car") {
            CarSpec carSpec;
            ParseCar(l, lineNo, maxCars, &carSpec);
            // A faulty car line adds no spec, so the whole-scenario checks below see the cars
            // without it.
            if (l.Ok()) specs.push_back(carSpec);
        } else if (directive == "at") {
            ScenarioEvent ev;
            ParseEvent(l, lineNo, maxCars, &ev);
            if (l.Ok()) out->events.push_back(ev);
        } else if (directive == "expect" && l.Take("light")) {
            Expectation e;
            bool none = false;
            if (ParseExpectLight(l, lineNo, &e, &none)) out->lightExpectations.push_back(e);
            // "none" counts only on a line that parsed cleanly. A repeat faults, and a clash with
            // other lines is checked after the pass.
            if (none && l.Ok()) {
                if (noLightLine) l.Fail("'expect light none' given twice");
                noLightLine = lineNo;
                out->expectNoLight = true;
            }
        } else if (directive == "expect") {
            Expectation e;
            bool none = false;
            if (ParseExpect(l, lineNo, &e, &none)) out->expectations.push_back(e);
            if (none && l.Ok()) {
                if (noneLine) l.Fail("'expect none' given twice");
                noneLine = lineNo;
                out->expectNone = true;
            }
        } else {
            l.Fail("unknown directive '" + tokens[0].text +
                   "' (expected title, insim, track, rate, end, window, own, loss, view, car, at or expect)");
        }
        // At most one message is reported per line: the first fault its Line kept.
        if (!l.Ok()) fault(lineNo, l.Error());
    }

    // The cars, by index, without gaps.
    std::vector<const CarSpec*> byIndex(static_cast<size_t>(maxCars), nullptr);
    for (const CarSpec& carSpec : specs) {
        for (long i = carSpec.first; i <= carSpec.last; ++i) {
            // The earlier spec keeps the index, and the later one is named at its own line.
            if (byIndex[i]) {
                fault(carSpec.car.line, "car " + std::to_string(i) + " is already defined on line " +
                                         std::to_string(byIndex[i]->car.line));
                continue;
            }
            byIndex[i] = &carSpec;
        }
    }
    // count is the length of the unbroken run of defined indices starting at 0. Only these cars
    // are built.
    int count = 0;
    while (count < maxCars && byIndex[count]) ++count;
    // One gap is reported once, at the first car defined after it.
    for (int i = count; i < maxCars; ++i) {
        if (byIndex[i]) {
            fault(byIndex[i]->car.line, "cars must be numbered from 0 without gaps: car " + std::to_string(count) +
                                            " is missing");
            break;
        }
    }
    // lineNo is the last line read, which stands for the end of the file.
    if (specs.empty()) fault(lineNo, "no cars: a scenario needs at least the own car (car 0 \"XF GTI\" at 0 0)");
    for (int i = 0; i < count; ++i) {
        const CarSpec& carSpec = *byIndex[i];
        ScenarioCar car = carSpec.car;
        car.index = i;
        // For "car 2..4 XFG at 10 0 spaced 5 0", car 2 gets x 10, car 3 gets 15 and car 4 gets 20.
        // With rel the same offsets apply along and across.
        const double k = static_cast<double>(i - carSpec.first);
        // Along/lateral for relative positions, x/y for absolute ones.
        car.x += k * carSpec.spacedAlong;
        car.y += k * carSpec.spacedLateral;
        // Unnamed cars become "Driver 3" and so on. A name given on a range gets the index
        // appended, as in "Bob 2" and "Bob 3", and is then cut to 31 characters.
        if (car.name.empty()) car.name = "Driver " + std::to_string(i);
        else if (carSpec.first != carSpec.last) car.name += " " + std::to_string(i);
        if (car.name.size() > kMaxPlayerName) car.name.resize(kMaxPlayerName);
        // Only cars other than the own car must have a position. The own car must not be relative
        // and must be in the race from the start.
        if (i == out->own) {
            if (car.relative) fault(car.line, "the own car's position must be absolute: at X Y");
            if (car.joinsLater) fault(car.line, "the own car is in the race from the start: no 'joins later'");
        } else if (!carSpec.positioned) {
            fault(car.line, "car " + std::to_string(i) + " needs a position: at X Y or rel ALONG LATERAL");
        }
        out->cars.push_back(car);
    }
    if (count > 0 && out->own >= count)
        fault(ownLine ? ownLine : lineNo, "the own car " + std::to_string(out->own) + " is not among the cars 0.." +
                          std::to_string(count - 1));

    // Events: known cars, within the scenario, in time order.
    double last = 0;
    // Negative view values, none or not given, pass this check.
    if (out->view >= count) fault(out->viewLine, "car " + std::to_string(out->view) + " is not defined");
    for (const ScenarioEvent& ev : out->events) {
        if (ev.car >= count) fault(ev.line, "car " + std::to_string(ev.car) + " is not defined");
        // last is the latest time an event ends. For example, "at 12 car 1 lane 3 over 2.5" gives
        // 14.5.
        last = std::max(last, ev.time + ev.duration);
    }
    // Without "end", the end is max(10, ceil(last) + 5). A last value of 14.5 gives 20, and no
    // events give 10.
    if (!haveEnd) out->end = std::max(10.0, std::ceil(last) + 5);
    for (const ScenarioEvent& ev : out->events) {
        // Only an event's start must fall within the end. A duration that runs past it is not a
        // fault.
        if (ev.time > out->end)
            fault(ev.line, "event at " + Fmt(ev.time) + " s comes after the end (" + Fmt(out->end) + " s)");
    }
    // The sort is stable, so events at the same time keep their file order. A join and a leave at
    // one instant are then followed in the written order.
    std::stable_sort(out->events.begin(), out->events.end(),
                     [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });

    // Joining, leaving and the pits, car by car in time order: each must
    // find the car where it can happen.
    enum Where { kOut, kIn, kInPits };
    // This is indexed by car index, which works because cars were pushed in index order from 0.
    std::vector<Where> where;
    for (const ScenarioCar& car : out->cars) where.push_back(car.joinsLater ? kOut : kIn);
    // The game has at most kMaxCars9 players in the race at once.
    auto tooMany = [&](int line, const std::string& when) {
        // Cars in the pits still count as in the race. Only cars that are out are left out of the
        // count.
        const long in = static_cast<long>(where.size()) - std::count(where.begin(), where.end(), kOut);
        if (in > kMaxCars9)
            fault(line, std::to_string(in) + " cars in the race" + when + ": the game has at most " +
                            std::to_string(kMaxCars9) + " (give the others 'joins later')");
    };
    // The starting count is reported at the last car line, or at the end of the file when there
    // are no cars.
    tooMany(count > 0 ? out->cars.back().line : lineNo, " at the start");
    for (const ScenarioEvent& ev : out->events) {
        // Events for undefined cars were reported above and are skipped here.
        if (!NeedsInsim9(ev.kind) || ev.car < 0 || ev.car >= count) continue;
        const std::string who = "car " + std::to_string(ev.car);
        const std::string when = " at " + Fmt(ev.time) + " s";
        if (ev.car == out->own) {
            fault(ev.line, "the own car stays in the race: it cannot join, leave or go to the pits");
            continue;
        }
        Where& w = where[static_cast<size_t>(ev.car)];
        // The state changes even after a fault, so one mistake does not make the following events
        // fault as well. For example, joins later, then join, then pits, then pitexit and then
        // leave goes out, in, pits, in, out.
        switch (ev.kind) {
            case EventKind::Join:
                if (w != kOut)
                    fault(ev.line, who + " joins" + when +
                                       " but is in the race then (give it 'joins later', or let it leave first)");
                w = kIn;
                tooMany(ev.line, when);
                break;
            case EventKind::Leave:
                if (w == kOut) fault(ev.line, who + " leaves" + when + " but is not in the race then");
                w = kOut;
                break;
            case EventKind::Pits:
                if (w != kIn) fault(ev.line, who + " goes to the pits" + when + " but is not on the track then");
                w = kInPits;
                break;
            // NeedsInsim9 leaves only PitExit for this branch.
            default:
                if (w != kInPits) fault(ev.line, who + " leaves the pits" + when + " but is not in them then");
                w = kIn;
                break;
        }
    }

    if (noneLine && !out->expectations.empty())
        fault(noneLine, "'expect none' cannot stand beside other expect lines");
    if (noLightLine && !out->lightExpectations.empty())
        fault(noLightLine, "'expect light none' cannot stand beside other expect light lines");
    // Expectations without their own tolerance take the scenario's window. Timed ones must not
    // come after the end.
    for (std::vector<Expectation>* list : {&out->expectations, &out->lightExpectations}) {
        for (Expectation& e : *list) {
            if (e.within < 0) e.within = out->window;
            if (e.timed && e.time > out->end)
                fault(e.line, (list == &out->expectations ? "cue time " : "light time ") + Fmt(e.time) +
                                  " s comes after the end (" + Fmt(out->end) + " s)");
        }
    }
    return errors->empty();
}

// This is a ceiling division. With 8 records a packet, 20 cars take (20 + 7) / 8 = 3 packets, and
// 0 cars take 0.
size_t MciPackets(size_t cars, int insim) {
    const size_t per = insim != 0 ? kMci9Records : kMciRecords;
    return (cars + per - 1) / per;
}

// Under protocol 0 this lists the scenario features that need today's protocol. Otherwise it lists
// car models that have no three-letter code. Both cases also check "drop mci N" against the number
// of packets.
std::vector<std::string> ProtocolProblems(const Scenario& scenario, int insim) {
    std::vector<std::string> problems;
    auto problem = [&](int line, const std::string& text) {
        const std::string message = scenario.file + ":" + std::to_string(line) + ": " + text;
        // One message a line: a range of cars shares its line.
        if (problems.empty() || problems.back() != message) problems.push_back(message);
    };
    const std::string needs = " needs today's protocol: insim 9 in the scenario, or --insim 9";
    if (insim == 0) {
        // The excess is reported at the first car beyond the limit.
        if (scenario.cars.size() > static_cast<size_t>(kMaxScenarioCars))
            problem(scenario.cars[kMaxScenarioCars].line,
                    std::to_string(scenario.cars.size()) + " cars: the original protocol carries at most " +
                        std::to_string(kMaxScenarioCars) + "; the scenario" + needs);
        for (const ScenarioCar& car : scenario.cars) {
            if (car.joinsLater) problem(car.line, "car " + std::to_string(car.index) + ": 'joins later'" + needs);
            if (car.ucid != 0) problem(car.line, "car " + std::to_string(car.index) + ": 'ucid'" + needs);
        }
        if (scenario.view != -1) problem(scenario.viewLine, "'view'" + needs);
        for (const ScenarioEvent& ev : scenario.events) {
            if (ev.kind == EventKind::Drop) problem(ev.line, "'drop' of a " + ev.packetId + needs);
            if (ev.kind == EventKind::View) problem(ev.line, "'car " + std::to_string(ev.car) + " view'" + needs);
            if (!NeedsInsim9(ev.kind)) continue;
            const char* action = ev.kind == EventKind::Join    ? "join"
                                 : ev.kind == EventKind::Leave ? "leave"
                                 : ev.kind == EventKind::Pits  ? "pits"
                                                               : "pitexit";
            problem(ev.line, "'car " + std::to_string(ev.car) + " " + action + "'" + needs);
        }
    } else {
        for (const ScenarioCar& car : scenario.cars) {
            uint32_t id = 0;
            // A model passes if CarCode maps it, if it already looks like a code, or if it parses
            // as a mod id.
            if (!CarCode(car.model).empty() || LooksLikeCarCode(car.model) || ParseModId(car.model, &id)) continue;
            problem(car.line, "car model '" + car.model +
                                  "' has no three-letter code for today's protocol: write a code (XFG), a name "
                                  "of the model table (\"XF GTI\") or mod:ID");
        }
    }
    // Only the cars the protocol carries are counted, so a larger scenario does not raise the
    // packet count.
    const size_t packets =
        MciPackets(std::min(scenario.cars.size(), static_cast<size_t>(insim != 0 ? kMaxCars9 : kMaxScenarioCars)),
                   insim);
    for (const ScenarioEvent& ev : scenario.events) {
        if (ev.kind == EventKind::DropMci && static_cast<size_t>(ev.value) > packets)
            problem(ev.line, "no MCI packet " + Fmt(ev.value) + " to drop: a set of " +
                                 std::to_string(scenario.cars.size()) + " cars takes " + std::to_string(packets) +
                                 (insim != 0 ? " in today's protocol" : " in the original protocol"));
    }
    return problems;
}

bool LoadScenario(const std::string& path, Scenario* out, std::vector<std::string>* errors) {
    // The file is opened in binary, so '\r' stays in the text. Tokenize treats it as a blank, so
    // CRLF files parse the same way.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // When the file cannot be opened, *out is left untouched and the single message names the
        // path with no line.
        errors->assign(1, path + ": cannot open the scenario file");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseScenario(text.str(), path, out, errors);
}

}  // namespace sim
