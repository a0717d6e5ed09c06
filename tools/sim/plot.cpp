// Running a session through Flankguard's own code for the plot. The
// program's connection loop runs on the plot's platform backend; the plot
// listens to the program's spotter runs (ReportRun) like the sound and the
// trace do: it reads the player table as each run begins and after it has
// judged, and times each call-out.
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
#include "spotter/run_report.h"
#include "spotter/side_detection.h"
#include "spotter/spotter.h"

namespace sim {

namespace {

// Listens to the program's spotter runs and call-outs during RunPlot.
class Recorder {
public:
    explicit Recorder(PlotSession* session) : session_(session) {}

    void Hear(const RunReport& r) {
        switch (r.kind) {
            case kReportRunStart: Start(r); break;
            case kReportExit: run_.stopped = RunExitName(r.exit); break;
            case kReportJudged: Judged(r); break;
            case kReportCall: side_ = r.side; break;
            case kReportPlaying: Playing(r); break;
            case kReportPlayed: Played(); break;
            case kReportRunEnd: End(); break;
        }
    }

private:
    void Start(const RunReport& r) {
        run_ = PlotRun();
        count_ = r.carCount;
        own_ = r.ownIndex;
        judged_ = false;
        run_.time = AxisNow();
        run_.setTime = plotbackend::Current().axis;
        memcpy(received_, PlayerTable, sizeof received_);
        Keys();
        ++session_->reportedRuns;
    }

    void Judged(const RunReport& r) {
        run_.left = r.left != 0;
        run_.right = r.right != 0;
        Cars(r.verdicts);
        judged_ = true;
    }

    // The other cars of the run: their offsets from the program's
    // RelativePosition on the predicted table and on the table as received,
    // and the verdicts the run reported (a run that stopped early judged
    // none: the picture shows the rule's verdict, drawn as not judged).
    void Cars(const uint8_t* verdicts) {
        const int own = own_;
        const OwnFrame frame = MakeOwnFrame(PlayerTable[own]);
        const OwnFrame received = MakeOwnFrame(received_[own]);
        for (int i = 0; i < count_; ++i) {
            if (i == own) continue;
            PlotCar car;
            car.key = keys_[i];
            car.model = PlayerTable[i].model;
            const uint8_t rule = static_cast<uint8_t>(ClassifyCar(frame, PlayerTable[i]));
            car.verdict = verdicts ? verdicts[i] : rule;
            // The same rule run again on the same table agrees with the run.
            if (car.verdict != rule) ++session_->reportDisagreements;
            const RelativeOffsets p = RelativePosition(frame, PlayerTable[i]);
            const RelativeOffsets q = RelativePosition(received, received_[i]);
            car.predAlong = p.along;
            car.predLateral = p.lateral;
            car.recvAlong = q.along;
            car.recvLateral = q.lateral;
            run_.cars.push_back(car);
        }
    }

    void End() {
        if (own_ < RunSlotLimit()) {
            if (!judged_) Cars(nullptr);
            run_.ownKey = own_ < count_ ? keys_[own_] : -1;
            run_.ownModel = PlayerTable[own_].model;
        }
        session_->runs.push_back(std::move(run_));
        run_ = PlotRun();
    }

    void Playing(const RunReport& r) {
        cue_ = PlotCue();
        cue_.kind = r.cue;
        cue_.side = side_;
        cue_.start = AxisNow();
        cue_.setTime = plotbackend::Current().axis;
        // Cues are played inside a run, before its end files it.
        cue_.run = session_->runs.size();
        if (r.recording >= 0 && r.recording < kSoundCount && r.present) cue_.path = kSoundPaths[r.recording];
        plays_ = plotbackend::Plays().size();
        side_ = kSideNeither;
    }

    void Played() {
        if (plotbackend::Plays().size() > plays_) cue_.seconds = plotbackend::Plays().back().ms / 1000.0;
        session_->cues.push_back(cue_);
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
    int own_ = 0;
    bool judged_ = false;
    PlotRun run_;
    PlotCue cue_;
    int32_t side_ = kSideNeither;
    size_t plays_ = 0;
};

Recorder* recorder = nullptr;

void PlotHearsRun(const RunReport& report) {
    if (recorder) recorder->Hear(report);
}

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
    LightWatch lights;
    plotbackend::SetAnswerer([&feed, &session, &lights](const uint8_t* data, size_t len) {
        const Bytes bytes(data, data + len);
        Light light;
        if (session.insim != 0 && lights.Take(bytes, &light.side, &light.on)) {
            light.time = plotbackend::Current().axis;
            session.lights.push_back(light);
        }
        return feed.Answer(bytes);
    });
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
    recorder = &watch;
    AttachRunListener(PlotHearsRun);
    try {
        ConnectLoop();
    } catch (const plotbackend::SessionOver&) {
    }
    DetachRunListener(PlotHearsRun);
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
    for (const Light& l : session.lights) printf("    %s\n", DescribeLight(l).c_str());
    int status = 0;
    if (request.expect && request.scenario) {
        std::vector<std::string> report;
        bool ok = MatchExpectations(*request.scenario, PlotCues(session), &report);
        for (const std::string& line : report) printf("%s\n", line.c_str());
        if (request.scenario->HasLightExpectations() || !session.lights.empty()) {
            const bool lightsOk = MatchLights(*request.scenario, session.insim, session.lights, &report);
            for (const std::string& line : report) printf("%s\n", line.c_str());
            ok = ok && lightsOk;
        }
        printf("%s: %s\n", ok ? "PASS" : "FAIL", request.scenarioPath.c_str());
        if (!ok) status = 1;
    }
    fflush(stdout);
    return status;
}

}  // namespace sim
