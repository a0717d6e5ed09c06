// Shared pieces of the scenario tests: a run directory with the voice pack
// and a config pointing at the stand-in simulator, the real program started
// there with its cue trace, the program seen through the simulator's
// ProgramView, and a stand-in for the program's side of today's protocol.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "sim/peer.h"
#include "sim/session.h"

namespace scenarios {

// The shipped scenario files, sorted by name.
std::vector<std::string> ShippedScenarios();
std::string ScenarioPath(const std::string& name);

// A fresh directory below the build tree with spotter/config.cfg and the
// shipped WAV files; removed at destruction.
class RunDir {
public:
    RunDir();
    ~RunDir();
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;
    // Writes the config: address 127.0.0.1, the given ports, autorunLFS=0.
    bool WriteConfig(unsigned destPort, unsigned srcPort, const std::string& extraMain = "") const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The program under test, started in a RunDir with FLANKGUARD_TRACE=1 and
// AUDIODEV=null, reaching the simulator at `simPort`.
struct TracedProgram {
    RunDir dir;
    e2e::Program program;
    unsigned short srcPort = 0;
    // False, with the reason, when it could not be started.
    bool Start(unsigned simPort, std::string* error, const std::string& extraMain = "");
};

// e2e::Program as the simulator sees it.
class ProgramAdapter : public sim::ProgramView {
public:
    explicit ProgramAdapter(e2e::Program& program) : program_(program) {}
    void Read(std::string* console, std::string* trace) override;
    bool Alive() override { return program_.Alive(); }

private:
    e2e::Program& program_;
    size_t outSeen_ = 0;
    size_t errSeen_ = 0;
};

// Options for a quick run: the given pace, a connect time-out, the timeline
// collected in *timeline.
sim::RunOptions QuickOptions(double speed, std::string* timeline);

// Standard output and error, together, and exit status of a shell command.
struct Outcome {
    int status = -1;
    std::string output;
};
Outcome RunCommand(const std::string& command);
// `s` in single quotes, for a shell command.
std::string Quote(const std::string& s);

// Kind and word of each cue, "CarLeft/left", for comparisons.
std::vector<std::string> KindsAndWords(const std::vector<sim::Cue>& cues);

struct FakeBehaviour {
    bool answerNone = true;      // answers TINY_NONE with TINY_NONE
    bool reconnectOnRst = true;  // closes and connects again on a RST
    bool today = true;           // false: sends the original's ISI
    bool pingFirst = false;      // pings (ReqI 9) right after its first ISI
};

// Flankguard's part of today's protocol, reduced to what a session needs,
// on a thread of its own: ISI and TINY_SST; on the first STA of an attempt
// TINY_NPL and, once, the MSL; TINY_NONE answered; on a RST TINY_NPL, and
// TINY_CLOSE with a new attempt.
class FakeProgram {
public:
    FakeProgram(uint16_t simPort, FakeBehaviour behaviour) : simPort_(simPort), behaviour_(behaviour) {}
    ~FakeProgram() { Stop(); }
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    bool Start();
    void Stop();
    // Its end; read only after Stop.
    sim::Peer peer;

private:
    void Attempt();
    void Handle(const sim::Bytes& b);
    void Run();

    uint16_t simPort_;
    FakeBehaviour behaviour_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool connecting_ = false;
    bool announced_ = false;
};

}  // namespace scenarios
