// Running a session through Flankguard's own code for the plot. The
// program's connection loop runs on the plot's platform backend; the
// linker routes its calls of RunSpotter and PlayCue through the two
// functions at the end of this file (--wrap), which read the player table
// and the side flags around each real run and time each real cue.
#include "sim/plot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/connect_loop.h"
#include "app/launcher.h"
#include "link/endpoint.h"
#include "link/insim9.h"
#include "link/link.h"
#include "sim/insim9.h"
#include "sim/plot_platform.h"
#include "sound/sound_bank.h"
#include "spotter/player_table.h"
#include "spotter/prediction.h"
#include "spotter/race.h"
#include "spotter/side_detection.h"
#include "spotter/spotter.h"

namespace sim {

namespace {

// Watches the program's spotter runs and call-outs during RunPlot.
class Recorder {
public:
    explicit Recorder(PlotSession* session) : session_(session) {}

    void BeforeRun(int32_t carCount) {
        const int32_t limit = RunSlotLimit();
        count_ = carCount > limit ? limit : carCount < 0 ? 0 : carCount;
        runTime_ = AxisNow();
        memcpy(received_, PlayerTable, sizeof received_);
        Keys();
    }

    void AfterRun() {
        const std::vector<std::string> trace = TraceLines();
        PlotRun run;
        const plotbackend::Arrival& set = plotbackend::Current();
        run.setTime = set.axis;
        run.time = runTime_;
        run.left = carLeft != 0;
        run.right = carRight != 0;
        const int own = RunOwnIndex();
        const bool hasOwn = own < RunSlotLimit();
        if (hasOwn) {
            run.ownKey = own < count_ ? keys_[own] : -1;
            run.ownModel = PlayerTable[own].model;
            // As the run classified them: the predicted table, from the own
            // car's predicted record.
            const OwnFrame frame = MakeOwnFrame(PlayerTable[own]);
            const OwnFrame received = MakeOwnFrame(received_[own]);
            for (int i = 0; i < count_; ++i) {
                if (i == own) continue;
                PlotCar car;
                car.key = keys_[i];
                car.model = PlayerTable[i].model;
                car.verdict = static_cast<uint8_t>(ClassifyCar(frame, PlayerTable[i]));
                const RelativeOffsets p = RelativePosition(frame, PlayerTable[i]);
                const RelativeOffsets r = RelativePosition(received, received_[i]);
                car.predAlong = p.along;
                car.predLateral = p.lateral;
                car.recvAlong = r.along;
                car.recvLateral = r.lateral;
                run.cars.push_back(car);
            }
        }
        ReadTrace(trace, own, &run);
        // Without the trace: a car alongside that the flags leave out shows
        // that the run stopped before it judged.
        if (traceFd_ < 0 && run.stopped.empty()) {
            for (const PlotCar& c : run.cars)
                if ((c.verdict == kAlongsideLeft && !run.left) || (c.verdict == kAlongsideRight && !run.right))
                    run.stopped = "early";
            if (!hasOwn) run.stopped = "own";
        }
        session_->runs.push_back(std::move(run));
    }

    // The program's trace goes to `fd` (non-blocking) while it runs.
    void TraceFrom(int fd) { traceFd_ = fd; }

    void BeforeCue() {
        cueStart_ = AxisNow();
        plays_ = plotbackend::Plays().size();
    }

    void AfterCue(int32_t kind) {
        PlotCue cue;
        cue.kind = kind;
        cue.start = cueStart_;
        cue.setTime = plotbackend::Current().axis;
        // Cues are played inside a run, before AfterRun files it.
        cue.run = session_->runs.size();
        if (plotbackend::Plays().size() > plays_) {
            const plotbackend::Play& play = plotbackend::Plays().back();
            cue.seconds = play.ms / 1000.0;
            for (int i = 0; i < kSoundCount; ++i)
                if (SoundBank[i].data == play.image) cue.path = kSoundPaths[i];
        }
        session_->cues.push_back(cue);
    }

private:
    // The complete lines the program has traced since the last call.
    std::vector<std::string> TraceLines() {
        std::vector<std::string> lines;
        if (traceFd_ < 0) return lines;
        char buf[4096];
        for (ssize_t n; (n = read(traceFd_, buf, sizeof buf)) > 0;) traceText_.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = traceText_.find('\n')) != std::string::npos;) {
            lines.push_back(traceText_.substr(0, nl));
            traceText_.erase(0, nl + 1);
        }
        return lines;
    }

    // The run's block of the trace: "run cars=N own=K exit WHY", or
    // "run cars=N own=K left=L right=R" and a line per car judged. The
    // stop comes from here; what the program judged is held against what
    // the picture shows.
    void ReadTrace(const std::vector<std::string>& lines, int own, PlotRun* run) {
        size_t at = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].compare(0, 9, "run cars=") == 0) at = i;
        if (at == lines.size()) return;
        ++session_->tracedRuns;
        const std::string& head = lines[at];
        const size_t exit = head.find(" exit ");
        if (exit != std::string::npos) {
            run->stopped = head.substr(exit + 6);
            return;
        }
        int left = -1, right = -1;
        const size_t flags = head.find(" left=");
        if (flags == std::string::npos || sscanf(head.c_str() + flags, " left=%d right=%d", &left, &right) != 2 ||
            left != run->left || right != run->right)
            ++session_->traceDisagreements;
        size_t judged = 0;
        for (size_t i = at + 1; i < lines.size() && lines[i].compare(0, 6, "  car ") == 0; ++i) {
            int slot = -1;
            char verdict[16] = "";
            if (sscanf(lines[i].c_str(), "  car %d: %15s", &slot, verdict) != 2) continue;
            ++judged;
            // The cars are filed in slot order, the own car left out.
            const int index = slot < own ? slot : slot - 1;
            if (slot == own || index < 0 || index >= static_cast<int>(run->cars.size()) ||
                strcmp(VerdictName(static_cast<Verdict>(run->cars[static_cast<size_t>(index)].verdict)), verdict) != 0)
                ++session_->traceDisagreements;
        }
        if (judged != run->cars.size()) ++session_->traceDisagreements;
    }

    // Seconds on the axis now: the datagram in hand's axis time and the
    // program's clock since it arrived.
    static double AxisNow() {
        const plotbackend::Arrival& a = plotbackend::Current();
        return a.axis + static_cast<double>(plotbackend::Tick() - a.at) / 1000.0;
    }

    // Who sits in each slot of the run. By index the slot is the player.
    // By id the race model copied the cars of its roster in roster order,
    // each record moved on by the sets it missed: each slot is the next
    // roster car whose record, so moved, is the slot's.
    void Keys() {
        if (RaceKeyingInUse() == kKeyedByIndex) {
            for (int i = 0; i < kTableSlots; ++i) keys_[i] = i;
            return;
        }
        int next = 0;
        for (int i = 0; i < kTableSlots; ++i) {
            keys_[i] = -1 - i;
            if (i >= count_) continue;
            for (int s = next; s < kRosterSlots; ++s) {
                const RaceCar& c = RaceSlot(s);
                if (c.plid == 0 || !c.onTrack || !c.hasRecord || c.model != received_[i].model) continue;
                if (!SameRecord(c.car, received_[i].car)) continue;
                keys_[i] = c.plid;
                next = s + 1;
                break;
            }
        }
    }

    static bool SameRecord(const CarInfo& roster, const CarInfo& slot) {
        for (uint32_t sets = 0; sets <= kRecordFreshMs / kSetIntervalMs; ++sets) {
            CarInfo moved = roster;
            if (sets > 0) PredictCar(moved, static_cast<int32_t>(sets * kSetIntervalMs));
            if (moved.x == slot.x && moved.y == slot.y && moved.speed == slot.speed &&
                moved.direction == slot.direction && moved.heading == slot.heading && moved.angVel == slot.angVel)
                return true;
        }
        return false;
    }

    PlotSession* session_;
    PlayerSlot received_[kTableSlots];
    int keys_[kTableSlots];
    int count_ = 0;
    double runTime_ = 0;
    double cueStart_ = 0;
    size_t plays_ = 0;
    int traceFd_ = -1;
    std::string traceText_;
};

Recorder* recorder = nullptr;

std::string FieldText(const Bytes& b, size_t at, size_t width) {
    std::string s;
    for (size_t i = at; i < at + width && i < b.size() && b[i] != 0; ++i)
        s += (b[i] < 0x20 || b[i] == 0x7f) ? '?' : static_cast<char>(b[i]);
    return s;
}

// Names and cars from the player packets, for the picture's labels.
void NotePlayer(PlotSession* session, const Bytes& b) {
    if (session->insim != 0) {
        if (!IsType9(b, Type9::Npl) || b.size() != kNpl9Size || b[3] == 0) return;
        char label[16];
        CarModel9(b.data() + 40, label, sizeof label);
        session->names[b[3]] = FieldText(b, 8, 24);
        session->models[b[3]] = label;
    } else if (HasId(b, "NPL") && b.size() == kNplSize && b[96] < kPlayerSlots) {
        session->names[b[96]] = FieldText(b, 28, 32);
        session->models[b[96]] = FieldText(b, 60, 36);
    }
}

std::string Joined(const std::string& dir, const std::string& tail) {
    if (dir.empty()) return tail;
    return dir.back() == '/' ? dir + tail : dir + "/" + tail;
}

// Standard output to /dev/null while it lives, when `quiet`.
class QuietStdout {
public:
    explicit QuietStdout(bool quiet) {
        if (!quiet) return;
        fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) dup2(null, 1);
        if (null >= 0) close(null);
    }
    ~QuietStdout() {
        if (saved_ < 0) return;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// The program's trace of its runs (FLANKGUARD_TRACE, on standard error)
// into a pipe while it lives, for the recorder to read after each run.
// Where the C library lets the stderr stream be replaced, only that stream
// goes there, so that anything written straight to descriptor 2 (a
// sanitizer's report, a crash) still shows; elsewhere the descriptor is
// moved. Neither end of the pipe ever waits: a full pipe loses trace, it
// does not stop the program.
class TraceCapture {
public:
    TraceCapture() {
        const char* was = getenv("FLANKGUARD_TRACE");
        hadTrace_ = was != nullptr;
        if (was) traceWas_ = was;
        fflush(stderr);
        if (pipe(fds_) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        for (int fd : fds_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
#ifdef __GLIBC__
        stream_ = fdopen(fds_[1], "w");
        if (!stream_) {
            close(fds_[0]);
            close(fds_[1]);
            fds_[0] = fds_[1] = -1;
            return;
        }
        setvbuf(stream_, nullptr, _IONBF, 0);
        errWas_ = stderr;
        stderr = stream_;
#else
        savedErr_ = dup(2);
        dup2(fds_[1], 2);
        close(fds_[1]);
#endif
        setenv("FLANKGUARD_TRACE", "1", 1);
    }
    ~TraceCapture() {
        if (fds_[0] < 0) return;
#ifdef __GLIBC__
        stderr = errWas_;
        fclose(stream_);
#else
        fflush(stderr);
        dup2(savedErr_, 2);
        close(savedErr_);
#endif
        close(fds_[0]);
        if (hadTrace_) setenv("FLANKGUARD_TRACE", traceWas_.c_str(), 1);
        else unsetenv("FLANKGUARD_TRACE");
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The end to read the trace from; -1 when there is none.
    int ReadEnd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    bool hadTrace_ = false;
    std::string traceWas_;
#ifdef __GLIBC__
    FILE* stream_ = nullptr;
    FILE* errWas_ = nullptr;
#else
    int savedErr_ = -1;
#endif
};

}  // namespace

PlotSession RunPlot(PlotFeed& feed, const PlotSetup& setup) {
    PlotSession session;
    session.insim = setup.insim;
    session.title = setup.title;
    session.source = setup.source;
    session.timeNote = setup.timeNote;
    session.scenarioNumbers = setup.scenarioNumbers;

    // The program's console lines (the config and sound lines, players,
    // connections) go nowhere unless asked for.
    QuietStdout quiet(!setup.console);
    ResetProgram();
    plotbackend::Reset(setup.directory, 0x7F000001u);
    double lastAxis = 0;
    plotbackend::SetSupplier([&feed, &lastAxis](plotbackend::Arrival* a) {
        FeedDatagram d;
        if (!feed.Next(&d)) return false;
        const double ms = d.time * 1000.0 + 0.5;
        a->at = ms <= 0 ? 0 : ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<TickMs>(ms);
        a->axis = d.axis;
        a->bytes = std::move(d.bytes);
        lastAxis = d.axis > lastAxis ? d.axis : lastAxis;
        return true;
    });
    plotbackend::SetAnswerer([&feed](const uint8_t* data, size_t len) { return feed.Answer(Bytes(data, data + len)); });
    plotbackend::SetReceiveHook([&session](const plotbackend::Arrival& a) { NotePlayer(&session, a.bytes); });

    // The program's start-up, as FlankguardMain does it, with the session's
    // protocol and the plot's own choice of the cue coin.
    LoadSettings();
    session.settingsFrom = Joined(setup.directory, "spotter/config.cfg");
    if (!std::ifstream(session.settingsFrom)) session.settingsFrom += " (not found: the defaults)";
    for (int i = 0; i < kSoundCount; ++i) {
        SoundBank[i] = LoadSound(Joined(setup.directory, kSoundPaths[i]).c_str());
        session.voiceFound = session.voiceFound || SoundBank[i].data;
    }
    SelectProtocol(session.insim);
    CreatePlayerTable();
    uint32_t sender = 0;
    if (PlatIPv4(Settings.address, &sender)) plotbackend::SetSender(sender);
    Init();
    announced = false;
    // The loop ends, as when the game closes, after the session's last
    // datagram.
    launchedByUs = true;

    Recorder watch(&session);
    TraceCapture trace;
    watch.TraceFrom(trace.ReadEnd());
    recorder = &watch;
    try {
        ConnectLoop();
    } catch (const plotbackend::SessionOver&) {
    }
    recorder = nullptr;

    session.settings = Settings;
    session.track = FieldText(Bytes(StateSnapshot, StateSnapshot + kStatePacketSize), kStateTrackAt, 6);
    session.end = lastAxis;
    FreePlayerTable();
    ReleaseSoundBank();
    plotbackend::SetSupplier(nullptr);
    plotbackend::SetAnswerer(nullptr);
    plotbackend::SetReceiveHook(nullptr);
    return session;
}

int PlotCarNumber(const PlotSession& session, int key) {
    return session.insim != 0 && session.scenarioNumbers ? key - 1 : key;
}

std::string PlotCarId(const PlotSession& session, int key) {
    if (key < 0) return "slot" + std::to_string(-1 - key);
    const bool plid = session.insim != 0 && !session.scenarioNumbers;
    return (plid ? "plid-" : "car-") + std::to_string(PlotCarNumber(session, key));
}

std::vector<Cue> PlotCues(const PlotSession& session) {
    std::vector<Cue> cues;
    for (const PlotCue& p : session.cues) {
        Cue c;
        c.time = p.setTime;
        c.kind = p.kind >= 0 && p.kind < 7 ? kCueKindNames[p.kind] : std::to_string(p.kind);
        c.path = p.path.empty() ? "-" : p.path;
        c.word = RecordingWord(c.path);
        cues.push_back(c);
    }
    return cues;
}

int PlotCommand(const PlotRequest& request) {
    std::unique_ptr<PlotFeed> feed;
    PlotSetup setup;
    setup.directory = request.directory;
    setup.insim = request.insim;
    if (request.scenario) {
        feed = ScenarioFeed(*request.scenario, request.insim, request.rate);
        setup.title = request.scenario->title.empty() ? request.scenarioPath : request.scenario->title;
        setup.source = request.scenarioPath;
        setup.timeNote = "scenario seconds";
        setup.scenarioNumbers = true;
    } else if (request.recording) {
        feed = RecordingFeed(*request.recording, request.insim);
        setup.title = "replay of " + request.recordingPath;
        setup.source = request.recordingPath;
        bool annotated = false;
        for (const RecordedDatagram& d : request.recording->datagrams) annotated = annotated || d.scenarioTime >= 0;
        setup.timeNote = annotated ? "scenario seconds, from the recording's marks" : "seconds of the recording";
    } else {
        fprintf(stderr, "flankguard-sim: --plot needs a scenario or --replay\n");
        return 2;
    }

    setup.console = request.verbose;
    PlotSession session = RunPlot(*feed, setup);

    const std::string svg = RenderSvg(session);
    std::ofstream out(request.output, std::ios::binary | std::ios::trunc);
    out << svg;
    out.close();
    if (!out) {
        fprintf(stderr, "flankguard-sim: cannot write %s\n", request.output.c_str());
        return 1;
    }
    std::map<int, bool> cars;
    for (const PlotRun& r : session.runs)
        for (const PlotCar& c : r.cars) cars[c.key] = true;
    printf("plot: %zu spotter runs, %zu other cars, %zu call-outs, %.1f s -> %s (%zu KB)\n", session.runs.size(),
           cars.size(), session.cues.size(), session.end, request.output.c_str(), (svg.size() + 1023) / 1024);
    if (session.runs.empty())
        printf("plot: no spotter run: no set of positions came while a race was under way, or the address in "
               "%s is not an IPv4 address\n",
               Joined(request.directory, "spotter/config.cfg").c_str());
    if (!session.voiceFound)
        printf("plot: no WAV files in %s: the call-outs are drawn without their playing time\n",
               Joined(request.directory, "spotter/").c_str());
    for (const Cue& c : PlotCues(session)) printf("    %s\n", DescribeCue(c).c_str());
    int status = 0;
    if (request.expect && request.scenario) {
        std::vector<std::string> report;
        const bool ok = MatchExpectations(*request.scenario, PlotCues(session), &report);
        for (const std::string& line : report) printf("%s\n", line.c_str());
        printf("%s: %s\n", ok ? "PASS" : "FAIL", request.scenarioPath.c_str());
        if (!ok) status = 1;
    }
    fflush(stdout);
    return status;
}

}  // namespace sim

// The linker sends the program's calls of RunSpotter(int) and
// PlayCue(int, CueSide) here (-Wl,--wrap with their mangled names); the real ones do the work.
extern "C" void __real__Z10RunSpotteri(int32_t carCount);
extern "C" void __real__Z7PlayCuei7CueSide(int32_t kind, CueSide side);

extern "C" void __wrap__Z10RunSpotteri(int32_t carCount) {
    if (sim::recorder) sim::recorder->BeforeRun(carCount);
    __real__Z10RunSpotteri(carCount);
    if (sim::recorder) sim::recorder->AfterRun();
}

extern "C" void __wrap__Z7PlayCuei7CueSide(int32_t kind, CueSide side) {
    if (sim::recorder) sim::recorder->BeforeCue();
    __real__Z7PlayCuei7CueSide(kind, side);
    if (sim::recorder) sim::recorder->AfterCue(kind);
}
