// Writing, reading and replaying recordings.
#include "sim/record.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/insim9.h"

namespace sim {

namespace {

// ParseRecording keeps at most this many messages; later faults are dropped, but parsing goes on
// and the result is still false.
const size_t kMaxErrors = 20;
// The check comes before each byte is appended, so a line may hold exactly this many bytes; one
// more faults the line.
const size_t kMaxDatagram = 65535;

// Maps one hex character of either case to 0..15, e.g. 'B' and 'b' both to 11, and anything else
// to -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts only digits with at most one '.', and 1 to 20 digits in all, so "0.250110", ".5" and
// "5." pass while ".", "-1", "1e3" and "+2" fail; `*v` is written only on success.
bool ParseTime(const std::string& s, double* v) {
    size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0 || digits > 20 || i != s.size()) return false;
    *v = strtod(s.c_str(), nullptr);
    return true;
}

// Whole milliseconds left until `t`, truncated by duration_cast and clamped to 0 once `t` has
// passed.
int MsUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// Datagrams that follow the program's own clock rather than what it was
// sent: today's pings and their replies.
bool PingTraffic(const Bytes& b, int insim) {
    // In the original protocol (insim 0) nothing counts as ping traffic.
    return insim != 0 && (IsTiny(b, Tiny::Ping) || IsTiny(b, Tiny::Reply));
}

}  // namespace

// Merges the peer's received and sent logs, each taken in its own order, into one time-ordered
// text; times are seconds since whichever datagram comes first.
std::string FormatRecording(const Peer& peer, const std::vector<std::string>& notes,
                            const std::map<size_t, double>* sentTimes) {
    std::string text =
        "# flankguard-sim recording\n"
        "# seconds since the first datagram, sender (sim: the simulator, fg: Flankguard), bytes in hex\n";
    text += "# insim " + std::to_string(peer.config.insim) + "\n";
    for (const std::string& note : notes) text += "# " + note + "\n";
    const std::vector<Datagram>& in = peer.Received();
    const std::vector<Datagram>& out = peer.Sent();
    size_t i = 0, o = 0;
    bool haveBase = false;
    Clock::time_point base;
    char stamp[40];
    while (i < in.size() || o < out.size()) {
        // On equal times the received (fg) datagram is written first.
        const bool takeIn = o >= out.size() || (i < in.size() && in[i].at <= out[o].at);
        // Captured before `o` advances, so the scenario lookup uses the index of the sent datagram
        // being written.
        const size_t outIndex = o;
        const Datagram& d = takeIn ? in[i++] : out[o++];
        if (!haveBase) {
            base = d.at;
            haveBase = true;
        }
        const double t = std::chrono::duration<double>(d.at - base).count();
        // Negative offsets are written as 0, and six decimals keep microseconds.
        snprintf(stamp, sizeof stamp, "%.6f ", t < 0 ? 0.0 : t);
        text += stamp;
        text += takeIn ? "fg " : "sim ";
        text += Hex(d.bytes);
        if (!takeIn && sentTimes) {
            const auto found = sentTimes->find(outIndex);
            if (found != sentTimes->end()) {
                // Written as a trailing "# scenario T" comment, which ParseRecording reads back
                // into scenarioTime.
                snprintf(stamp, sizeof stamp, " # scenario %.3f", found->second);
                text += stamp;
            }
        }
        text += "\n";
    }
    return text;
}

bool WriteRecording(const std::string& path, const Peer& peer, const std::vector<std::string>& notes,
                    const std::map<size_t, double>* sentTimes, std::string* error) {
    // Binary mode writes "\n" unchanged on every platform; trunc replaces any earlier file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        *error = path + ": cannot write the recording";
        return false;
    }
    file << FormatRecording(peer, notes, sentTimes);
    // Closing flushes, so a failed write shows up in the stream state only after this.
    file.close();
    if (!file) {
        *error = path + ": writing the recording failed";
        return false;
    }
    return true;
}

// Resets `out` and `errors`, then reads line by line; a bad line is reported and skipped, so one
// pass can report up to kMaxErrors faults.
bool ParseRecording(const std::string& text, const std::string& file, Recording* out,
                    std::vector<std::string>* errors) {
    *out = Recording();
    errors->clear();
    auto fault = [&](int line, const std::string& message) {
        if (errors->size() < kMaxErrors) errors->push_back(file + ":" + std::to_string(line) + ": " + message);
    };
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    double last = 0;
    bool insimNoted = false;
    bool sawIsi = false;
    while (std::getline(in, raw)) {
        ++lineNo;
        // Drops the '\r' of CRLF files so the last hex byte and comparisons stay clean.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const size_t first = raw.find_first_not_of(" \t");
        // Only the first valid "insim N" note counts, and only as exactly two words; a note with a
        // third word is ignored silently, and a bad value faults while the search goes on.
        if (first != std::string::npos && raw[first] == '#' && !insimNoted) {
            std::istringstream note(raw.substr(first + 1));
            std::string word, value, more;
            note >> word >> value;
            if (word == "insim" && !(note >> more)) {
                if (value == "0" || value == "9" || value == "10") {
                    out->insim = std::stoi(value);
                    insimNoted = true;
                } else {
                    fault(lineNo, "the protocol is insim 0, 9 or 10, not '" + value + "'");
                }
            }
        }
        // Blank and comment lines carry no datagram.
        if (first == std::string::npos || raw[first] == '#') continue;
        double scenarioTime = -1;
        // Everything from '#' on is cut before the bytes are read; only a valid "scenario T" there
        // sets scenarioTime, and any other comment leaves it -1.
        const size_t hash = raw.find('#');
        if (hash != std::string::npos) {
            std::istringstream note(raw.substr(hash + 1));
            std::string word, value;
            note >> word >> value;
            if (word == "scenario" && !ParseTime(value, &scenarioTime)) scenarioTime = -1;
            raw.resize(hash);
        }
        std::istringstream words(raw);
        std::string timeText, who, byte;
        words >> timeText >> who;
        RecordedDatagram d;
        d.line = lineNo;
        d.scenarioTime = scenarioTime;
        if (!ParseTime(timeText, &d.time)) {
            fault(lineNo, "a datagram line starts with its time in seconds, not '" + timeText + "'");
            continue;
        }
        // Equal times are allowed; `last` moves only on accepted lines, so a rejected line does
        // not shift the baseline.
        if (d.time < last) {
            fault(lineNo, "times must not go backwards");
            continue;
        }
        if (who != "sim" && who != "fg") {
            fault(lineNo, "sender must be sim or fg, not '" + who + "'");
            continue;
        }
        d.fromSim = who == "sim";
        bool bad = false;
        while (words >> byte) {
            // Each token must be exactly two hex digits, e.g. "4D" gives 77, while "4" or "4D5"
            // faults the whole line.
            const int hi = byte.size() == 2 ? HexDigit(byte[0]) : -1;
            const int lo = byte.size() == 2 ? HexDigit(byte[1]) : -1;
            if (hi < 0 || lo < 0) {
                fault(lineNo, "bytes must be two hex digits each, not '" + byte + "'");
                bad = true;
                break;
            }
            if (d.bytes.size() >= kMaxDatagram) {
                fault(lineNo, "a datagram holds at most 65535 bytes");
                bad = true;
                break;
            }
            d.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (bad) continue;
        // A line with a valid time and sender but no bytes.
        if (d.bytes.empty()) {
            fault(lineNo, "a datagram without bytes");
            continue;
        }
        last = d.time;
        // Only the first ISI that Flankguard sent counts, in either protocol's form.
        if (!d.fromSim && !sawIsi && (HasId(d.bytes, "ISI") || IsIsi9(d.bytes))) {
            // The first ISI: the program's port, and without a note the protocol.
            sawIsi = true;
            // Its 16-bit value at offset 4 becomes programPort, for Replay to compare with the
            // live port.
            if (d.bytes.size() >= 6) out->programPort = GetLe16(d.bytes, 4);
            // Without a note, a recording whose first ISI is not IsIsi9 keeps insim 0.
            if (!insimNoted && IsIsi9(d.bytes)) out->insim = 9;
        }
        out->datagrams.push_back(d);
    }
    if (errors->empty() && out->datagrams.empty()) fault(lineNo > 0 ? lineNo : 1, "no datagrams in the recording");
    return errors->empty();
}

bool LoadRecording(const std::string& path, Recording* out, std::vector<std::string>* errors) {
    // Reads the whole file as bytes; ParseRecording handles CRLF itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors->assign(1, path + ": cannot open the recording");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseRecording(text.str(), path, out, errors);
}

// Sends the recording's simulator datagrams to the live program, keeping its recorded datagrams as
// sync points, and records what Monitor observed.
ReplayResult Replay(Peer& peer, const Recording& recording, ProgramView* view, const RunOptions& options,
                    const ReplayOptions& replay) {
    ReplayResult result;
    // A negative options.insim means the recording's own protocol.
    const int insim = options.insim >= 0 ? options.insim : recording.insim;
    peer.config.insim = insim;
    // Only pings are answered live; the other answers come from the recorded simulator datagrams.
    peer.config.answerState = false;
    peer.config.answerPlayers = false;
    peer.config.answerVersion = false;
    peer.config.answerPing = true;
    Monitor mon(peer, view, options);
    // Counts leave ping traffic out; `fromFg` is also the target of the final settle wait.
    size_t fromSim = 0, fromFg = 0;
    for (const RecordedDatagram& d : recording.datagrams) {
        if (!PingTraffic(d.bytes, insim)) (d.fromSim ? fromSim : fromFg)++;
    }
    mon.Say(0, "replaying " + std::to_string(fromSim) + " datagrams of the simulator's (" + std::to_string(fromFg) +
                   " of Flankguard's recorded" +
                   (recording.programPort ? ", at its port " + std::to_string(recording.programPort) : "") + ")" +
                   (replay.fast ? ", as fast as Flankguard takes them" : ", at the recorded pace") +
                   (insim != 0 ? ", InSim " + std::to_string(insim) : std::string()));
    mon.Say(0, "waiting for Flankguard to connect to port " + std::to_string(peer.Port()) + "...");
    // Index of the first datagram received from the live program, so earlier traffic is never
    // matched against the recording.
    const size_t base = peer.Received().size();
    // Cause precedence: program exit, then interruption, then timeout.
    if (!mon.PumpUntil([&] { return peer.HasPeer(); }, options.connectTimeoutMs)) {
        result.error = mon.ProgramGone() ? "Flankguard ended before it connected"
                       : mon.Stopped()    ? "interrupted"
                                          : "Flankguard did not connect";
        return result;
    }
    result.connected = true;
    mon.Say(0, "Flankguard connected from port " + std::to_string(peer.PeerPort()) +
                   (recording.programPort && recording.programPort != peer.PeerPort()
                        ? ", which takes the place of the recording's " + std::to_string(recording.programPort)
                        : ""));

    // Flankguard's datagrams since it connected, pings left out: their
    // indexes in the peer's log.
    std::vector<size_t> live;
    // `liveScanned` makes liveFg incremental: each received datagram is classified once, and the
    // non-ping ones are appended to `live`.
    size_t liveScanned = base;
    auto liveFg = [&] {
        for (; liveScanned < peer.Received().size(); ++liveScanned)
            if (!PingTraffic(peer.Received()[liveScanned].bytes, insim)) live.push_back(liveScanned);
        return live.size();
    };
    // The recorded pace: recording time `rec0` happened live at `live0`.
    std::vector<double> fgTimes;
    for (const RecordedDatagram& d : recording.datagrams)
        if (!d.fromSim && !PingTraffic(d.bytes, insim)) fgTimes.push_back(d.time);
    // Initial pace anchor: recording time `rec0` maps to `live0`, e.g. with the first fg datagram
    // at rec0 = 0, a simulator datagram recorded at 0.25 is due 250 ms after that datagram arrived
    // live.
    Clock::time_point live0 = liveFg() > 0 ? peer.Received()[live[0]].at : Clock::now();
    double rec0 = fgTimes.empty() ? 0 : fgTimes[0];
    bool annotated = false;
    // With any annotation present, an unannotated datagram keeps the previous scenario time
    // instead of jumping to its recording time.
    for (const RecordedDatagram& d : recording.datagrams) annotated = annotated || d.scenarioTime >= 0;
    bool syncing = true;
    // Holding back needs a trace to count spotter runs, so it is off without one.
    bool holdBack = mon.HasTrace();  // fast: no more sets ahead of the spotter than allowed
    bool raceActive = false;
    uint16_t flags = 0;
    size_t fgBefore = 0;
    double t = 0;
    // Fg datagrams only raise `fgBefore`, the count the next simulator datagram must wait for.
    for (const RecordedDatagram& d : recording.datagrams) {
        if (PingTraffic(d.bytes, insim)) continue;
        if (!d.fromSim) {
            ++fgBefore;
            continue;
        }
        if (mon.Stopped() || mon.ProgramGone()) break;
        // Scenario times where the recording has them, else its own.
        if (d.scenarioTime >= 0) t = d.scenarioTime;
        else if (!annotated) t = d.time;
        // Waits until the program has sent as many datagrams as preceded this one in the
        // recording, then re-anchors the pace to that pair; after one timeout, syncing stays off
        // for the rest.
        if (syncing && fgBefore > 0) {
            if (mon.PumpUntil([&] { return liveFg() >= fgBefore; }, replay.syncTimeoutMs)) {
                // Both indexes are valid: `live` holds at least fgBefore entries here, and fgTimes
                // holds exactly the datagrams that fgBefore counts.
                live0 = peer.Received()[live[fgBefore - 1]].at;
                rec0 = fgTimes[fgBefore - 1];
            } else if (!mon.Stopped() && !mon.ProgramGone()) {
                mon.Say(t, "Flankguard has sent " + std::to_string(liveFg()) + " datagrams where the recording has " +
                               std::to_string(fgBefore) + " before line " + std::to_string(d.line) +
                               "; going on without waiting for it");
                ++result.syncTimeouts;
                syncing = false;
            }
        }
        if (replay.fast) {
            mon.Pump(replay.gapMs);
            // Waits while more than maxSetsAhead expected runs are unseen, e.g. with 8 allowed, 12
            // expected and 3 seen it waits; one timeout ends holding back.
            if (holdBack && !mon.PumpUntil([&] { return mon.RunsExpected() <= mon.RunsSeen() + replay.maxSetsAhead; },
                                           replay.syncTimeoutMs)) {
                if (!mon.Stopped() && !mon.ProgramGone())
                    mon.Say(t, "the trace shows no spotter runs for the sets sent; going on without waiting for them");
                holdBack = false;
            }
        } else {
            // Pumps in slices of at most 20 ms until the due time, so a stop or program exit is
            // noticed promptly.
            const Clock::time_point due =
                live0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d.time - rec0));
            while (Clock::now() < due && !mon.Stopped() && !mon.ProgramGone()) mon.Pump(std::min(20, MsUntil(due)));
        }
        if (mon.Stopped() || mon.ProgramGone()) break;
        // Set before sending, so what Monitor records from here on carries this datagram's time.
        mon.SetClock(t);
        peer.Send(d.bytes);
        ++result.sent;
        // Which sets make the program run its spotter, by the state it has.
        if (insim != 0) {
            // Only an exactly sized STA updates the race state: flags from offset 8, race active
            // from byte 15.
            if (IsType9(d.bytes, Type9::Sta) && d.bytes.size() == kSta9Size) {
                flags = GetLe16(d.bytes, 8);
                raceActive = d.bytes[15] != 0;
            } else if (IsType9(d.bytes, Type9::Mci) && d.bytes.size() == 4 + kCompCarSize * d.bytes[3]) {
                bool last = false;
                // The set counts as final if any car record has kInfoLast set in its byte 6.
                for (size_t i = 0; i < d.bytes[3]; ++i) last = last || (d.bytes[4 + kCompCarSize * i + 6] & kInfoLast);
                // A run is expected only while the race is active and none of the 0x1004 flag bits
                // is set.
                if (raceActive && (flags & 0x1004) == 0 && last) mon.ExpectRun(t);
            } else if (IsType9(d.bytes, Type9::Rst)) {
                mon.Say(t, "race restart (RST)");
            }
        } else if (HasId(d.bytes, "STA") && d.bytes.size() == kStaSize) {
            flags = GetLe16(d.bytes, 8);
            raceActive = d.bytes[15] != 0;
        } else if (HasId(d.bytes, "MCI") && d.bytes.size() == kMciSize) {
            // The packet is taken as the set's last when at most 8 cars remain from `first`, e.g.
            // total 20 and first 16 gives 4, expected, while first 8 gives 12, not.
            const int total = d.bytes[8];
            const int first = d.bytes[9];
            if (raceActive && (flags & 0x1004) == 0 && total - first <= 8) mon.ExpectRun(t);
        } else if (HasId(d.bytes, "RST")) {
            mon.Say(t, "race restart (RST)");
        }
    }
    // Settles: waits for all of the program's recorded datagrams and, with a trace, all expected
    // runs, up to settleTimeoutMs.
    mon.PumpUntil(
        [&] { return liveFg() >= fromFg && (!mon.HasTrace() || mon.RunsSeen() >= mon.RunsExpected()); },
        options.settleTimeoutMs);
    // One last non-blocking pump takes in anything already pending before results are read.
    mon.Pump(0);
    result.runsSeen = mon.RunsSeen();
    result.cues = mon.Cues();
    result.lights = mon.Lights();
    // Interruption wins over program exit when both hold.
    if (mon.Stopped()) result.error = "interrupted";
    else if (mon.ProgramGone()) result.error = "Flankguard ended during the replay";
    char tail[160];
    // The temporary string lives until the end of the full expression, so its c_str stays valid
    // for snprintf; the line is cut at 159 characters.
    snprintf(tail, sizeof tail, "end of replay: %zu datagrams sent%s", result.sent,
             mon.HasTrace() ? (", " + std::to_string(result.runsSeen) + " spotter runs traced, " +
                               std::to_string(result.cues.size()) + " call-outs")
                                  .c_str()
                            : "");
    // Stamped with the last datagram's time.
    mon.Say(t, tail);
    return result;
}

}  // namespace sim
