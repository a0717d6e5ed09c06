// The scenario tests' run directories, program start and adapter, and the
// stand-in for the program's side of today's protocol.
#include "support.h"

#include <sys/wait.h>

#include <cstdio>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace scenarios {

namespace fs = std::filesystem;

// Lists the stems of the .scn files. The error_code form turns a missing directory into an empty
// list instead of a throw. The names are sorted because directory_iterator gives no fixed order.
std::vector<std::string> ShippedScenarios() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FLANKGUARD_SCENARIO_DIR, ec)) {
        if (entry.path().extension() == ".scn") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ScenarioPath(const std::string& name) {
    return std::string(FLANKGUARD_SCENARIO_DIR) + "/" + name + ".scn";
}

// Makes a unique directory from mkdtemp's XXXXXX pattern below the run root. If that fails, path_
// stays empty, which WriteConfig and the destructor both check. Otherwise the voice pack's WAV
// files are copied into spotter/, and copy errors are left in ec.
RunDir::RunDir() {
    std::error_code ec;
    fs::create_directories(FLANKGUARD_SCENARIO_RUN_DIR, ec);
    std::string pattern = std::string(FLANKGUARD_SCENARIO_RUN_DIR) + "/XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    path_ = fs::canonical(pattern).string();
    fs::create_directory(path_ + "/spotter", ec);
    for (const auto& entry : fs::directory_iterator(FLANKGUARD_VOICE_DIR, ec)) {
        if (entry.path().extension() == ".wav")
            fs::copy_file(entry.path(), path_ + "/spotter/" + entry.path().filename().string(), ec);
    }
}

RunDir::~RunDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// extraMain goes straight after autorunLFS=0, so it must end in a newline to keep [spotting] on
// its own line. The shipped test passes "insimVersion=9\n" for this reason.
bool RunDir::WriteConfig(unsigned destPort, unsigned srcPort, const std::string& extraMain) const {
    if (path_.empty()) return false;
    std::ofstream cfg(path_ + "/spotter/config.cfg");
    cfg << "[main]\naddress=127.0.0.1\ndestPort=" << destPort << "\nsrcPort=" << srcPort << "\nautorunLFS=0\n"
        << extraMain << "[spotting]\n"
        // As the shipped settings have them.
        << "pan=70\nsideLights=1\n";
    return cfg.good();
}

// Takes a free UDP port for the program's own end. A zero port or a failed config file gives the
// same error text.
bool TracedProgram::Start(unsigned simPort, std::string* error, const std::string& extraMain) {
    srcPort = e2e::FreeUdpPort();
    if (srcPort == 0 || !dir.WriteConfig(simPort, srcPort, extraMain)) {
        *error = "no run directory or port";
        return false;
    }
    program.extraEnv = {"FLANKGUARD_TRACE=1", "AUDIODEV=null"};
    return program.Start(FLANKGUARD_EXE, dir.Path(), error);
}

// Appends only what came after the previous call: stdout to console, stderr to trace. For example,
// with 120 bytes of stdout and outSeen_ at 100, the last 20 are appended and outSeen_ becomes 120.
void ProgramAdapter::Read(std::string* console, std::string* trace) {
    program_.Drain();
    const std::string& out = program_.Stdout();
    const std::string& err = program_.Stderr();
    if (out.size() > outSeen_) console->append(out, outSeen_, std::string::npos);
    if (err.size() > errSeen_) trace->append(err, errSeen_, std::string::npos);
    outSeen_ = out.size();
    errSeen_ = err.size();
}

sim::RunOptions QuickOptions(double speed, std::string* timeline) {
    sim::RunOptions o;
    o.speed = speed;
    o.connectTimeoutMs = 10000;
    o.print = [timeline](const std::string& line) { *timeline += line + "\n"; };
    return o;
}

std::vector<std::string> KindsAndWords(const std::vector<sim::Cue>& cues) {
    std::vector<std::string> out;
    for (const sim::Cue& c : cues) out.push_back(c.kind + "/" + c.word);
    return out;
}

bool FakeProgram::Start() {
    if (!peer.Open(0)) return false;
    peer.config.answerState = peer.config.answerPlayers = false;
    peer.SetPeer(0x7F000001, simPort_);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void FakeProgram::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// The original's ISI is a blank 24-byte packet with the port at offset 4. Today's is built byte by
// byte, with the port at offset 4 and 9 at byte 8. connecting_ lets only the next STA finish this
// attempt.
void FakeProgram::Attempt() {
    if (!behaviour_.today) {
        sim::Bytes isi = sim::BuildBlank("ISI", 24);
        sim::PutLe16(isi, 4, peer.Port());
        peer.Send(isi);
        return;
    }
    sim::Bytes isi(44, 0);
    isi[0] = 11;
    isi[1] = 1;
    isi[2] = 1;
    sim::PutLe16(isi, 4, peer.Port());
    isi[6] = 0x24;
    isi[8] = 9;
    peer.Send(isi);
    if (behaviour_.pingFirst && !announced_) peer.SendTiny(sim::Tiny::Ping, 9);
    peer.SendTiny(sim::Tiny::Sst, 1);
    connecting_ = true;
}

// The MSL goes out once across all attempts, because announced_ is never reset. A RST with
// reconnectOnRst sends TINY_CLOSE and then starts a new Attempt, which sets connecting_ again.
void FakeProgram::Handle(const sim::Bytes& b) {
    if (sim::IsType9(b, sim::Type9::Sta) && connecting_) {
        connecting_ = false;
        peer.SendTiny(sim::Tiny::Npl, 1);
        if (!announced_) {
            sim::Bytes msl(132, 0);
            msl[0] = 33;
            msl[1] = 40;
            peer.Send(msl);
            announced_ = true;
        }
    } else if (sim::IsTiny(b, sim::Tiny::None) && behaviour_.answerNone) {
        peer.SendTiny(sim::Tiny::None);
    } else if (sim::IsType9(b, sim::Type9::Rst)) {
        peer.SendTiny(sim::Tiny::Npl, 1);
        if (behaviour_.reconnectOnRst) {
            peer.SendTiny(sim::Tiny::Close);
            Attempt();
        }
    }
}

// seen indexes peer.Received(), so each datagram is handled once even when one Pump adds several.
// stop_ is checked between pumps.
void FakeProgram::Run() {
    Attempt();
    size_t seen = 0;
    while (!stop_) {
        peer.Pump(2);
        for (; seen < peer.Received().size(); ++seen) Handle(peer.Received()[seen].bytes);
    }
}

// Stderr is merged into the output by 2>&1. The status stays -1 when popen fails or when the
// command did not exit normally.
Outcome RunCommand(const std::string& command) {
    Outcome o;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.output.append(buf, n);
    const int status = pclose(pipe);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace scenarios
