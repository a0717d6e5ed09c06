// The end-to-end fixture for today's InSim: the real program started with
// insimVersion=9, the game's side played by the test through the
// simulator's socket (whose own answers are the original protocol's, so
// they stay off), and the program's trace of spotter runs and cues.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "insim9_bytes.h"

namespace e2e {

class Insim9E2e : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        sim.config.answerState = false;
        sim.config.answerPlayers = false;
        program.extraEnv = {"FLANKGUARD_TRACE=1", "AUDIODEV=null"};
    }

    // The shipped voice pack in the program's spotter/, so that cues name
    // recordings that play (on the null device).
    void WithVoices() {
        const std::filesystem::path pack = std::filesystem::path(__FILE__).parent_path() / "../../spotter";
        for (const auto& entry : std::filesystem::directory_iterator(pack)) {
            if (entry.path().extension() == ".wav")
                std::filesystem::copy_file(entry.path(), dir + "/spotter/" + entry.path().filename().string());
        }
    }

    void Start(const std::string& mainLines = "", const std::string& spottingLines = "") {
        StartProgram("insimVersion=9\n" + mainLines, spottingLines);
    }

    static bool IsIsi(const insim9::Bytes& b) { return b.size() == 44 && b[0] == 11 && b[1] == insim9::kIsi; }
    static auto Exactly(const insim9::Bytes& want) {
        return [want](const sim::Bytes& b) { return b == want; };
    }

    // Waits for an attempt's ISI and then its TINY_SST at index `from` or
    // later, and aims the simulator where the game answers: the ISI's
    // UDPPort on its sender's address. Returns the ISI's index; a failure
    // when either does not come.
    size_t WaitAttempt(size_t from) {
        const long isi = WaitForDatagram(IsIsi, from);
        EXPECT_GE(isi, 0) << "no ISI";
        if (isi < 0) return ReceivedCount();
        EXPECT_GE(WaitForDatagram(Exactly(insim9::TinySst()), static_cast<size_t>(isi)), 0) << "no TINY_SST";
        const sim::Bytes& b = sim.Received()[isi].bytes;
        const uint16_t udpPort = static_cast<uint16_t>(b[4] | b[5] << 8);
        sim.SetPeer(0x7F000001, udpPort != 0 ? udpPort : sim.Received()[isi].fromPort);
        return static_cast<size_t>(isi);
    }

    // The game's answers to an attempt: the VER of a game of today, then the
    // state. Waits for the TINY_NPL the state makes the program send and
    // returns its index.
    size_t Answer(const insim9::State& state, size_t from) {
        EXPECT_TRUE(sim.Send(insim9::Ver("0.7F", "S3", 9)));
        EXPECT_TRUE(sim.Send(insim9::Sta(state)));
        const long npl = WaitForDatagram(Exactly(insim9::TinyNplRequest()), from);
        EXPECT_GE(npl, 0) << "no TINY_NPL after the state";
        return npl < 0 ? ReceivedCount() : static_cast<size_t>(npl);
    }

    // Started, connected, with `players` joined (their lines printed), and
    // everything the program sent so far taken in.
    void Connect(const insim9::State& state, const std::vector<insim9::Join>& players,
                 const std::string& mainLines = "", const std::string& spottingLines = "") {
        ASSERT_NO_FATAL_FAILURE(Start(mainLines, spottingLines));
        const size_t isi = WaitAttempt(0);
        ASSERT_FALSE(HasFailure());
        Answer(state, isi);
        ASSERT_FALSE(HasFailure());
        for (const insim9::Join& j : players) ASSERT_TRUE(sim.Send(insim9::Npl(j)));
        if (!players.empty()) {
            ASSERT_TRUE(WaitForOutput("Player " + std::to_string(players.back().plid) + ": "));
        }
        Barrier();
        ASSERT_FALSE(HasFailure());
    }

    // A barrier: the game's keep-alive, whose answer comes once everything
    // sent before it has been handled (the program takes datagrams in
    // order). Returns the answer's index in the log; no other keep-alive
    // may be waiting for its answer.
    size_t Barrier() {
        const size_t from = ReceivedCount();
        EXPECT_TRUE(sim.Send(insim9::KeepAlive()));
        const long at = WaitForDatagram(Exactly(insim9::KeepAlive()), from);
        if (at < 0) {
            ADD_FAILURE() << "no answer to the keep-alive; program alive: " << program.Alive();
            return ReceivedCount();
        }
        return static_cast<size_t>(at);
    }

    // A barrier that no stray keep-alive answer can stand in for, for a
    // program run with autoReconnectOnRestart=0: a race start, which only
    // makes it ask for the players, then a keep-alive. Returns the index of
    // the keep-alive's answer after that request; whatever the program sent
    // in answer to earlier datagrams lies before the request.
    size_t StrictBarrier() {
        const size_t from = ReceivedCount();
        EXPECT_TRUE(sim.Send(insim9::Rst(0)));
        EXPECT_TRUE(sim.Send(insim9::KeepAlive()));
        const long request = WaitForDatagram(Exactly(insim9::TinyNplRequest()), from);
        const long at = request < 0 ? -1 : WaitForDatagram(Exactly(insim9::KeepAlive()), request + 1);
        if (at < 0) {
            ADD_FAILURE() << "no answer to the race start and keep-alive; program alive: " << program.Alive();
            return ReceivedCount();
        }
        return static_cast<size_t>(at);
    }

    void SendAll(const std::vector<insim9::Bytes>& datagrams) {
        for (const insim9::Bytes& d : datagrams) ASSERT_TRUE(sim.Send(d));
    }

    // Sends the set of `cars()` every 100 ms, as the game does, until
    // `done` holds or `timeoutMs` has passed. Returns whether it holds.
    bool DriveUntil(const std::function<std::vector<insim9::Car>()>& cars, const std::function<bool()>& done,
                    int timeoutMs) {
        sim::Clock::time_point next = sim::Clock::now();
        return WaitUntil(
            [&] {
                if (done()) return true;
                if (sim::Clock::now() >= next) {
                    for (const insim9::Bytes& p : insim9::MciSet(cars())) EXPECT_TRUE(sim.Send(p));
                    next = sim::Clock::now() + std::chrono::milliseconds(100);
                }
                return false;
            },
            timeoutMs);
    }

    // The lines of the trace after its first `from` bytes that begin with
    // `prefix`.
    std::vector<std::string> TraceLines(const std::string& prefix, size_t from) const {
        std::vector<std::string> lines;
        std::istringstream in(from < program.Stderr().size() ? program.Stderr().substr(from) : "");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
    // "run cars=N own=K left=L right=R" lines, one a spotter run.
    std::vector<std::string> RunsSince(size_t from) const { return TraceLines("run ", from); }
    // The kinds of the cues ("CarLeft"): which of two recordings is played
    // is a coin toss.
    std::vector<std::string> CueKindsSince(size_t from) const {
        std::vector<std::string> kinds;
        for (const std::string& line : TraceLines("cue ", from)) kinds.push_back(line.substr(4, line.find(' ', 4) - 4));
        return kinds;
    }
    size_t Traced() const { return program.Stderr().size(); }
    // The whole trace of each spotter run after the first `from` bytes: its
    // run line and a line for each car it examined ("  car 2: left").
    std::vector<std::string> RunBlocksSince(size_t from) const {
        std::vector<std::string> blocks;
        std::istringstream in(from < program.Stderr().size() ? program.Stderr().substr(from) : "");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("run ", 0) == 0) blocks.push_back(line + "\n");
            else if (line.rfind("  car ", 0) == 0 && !blocks.empty()) blocks.back() += line + "\n";
        }
        return blocks;
    }

    // The datagrams received in [from, to) are `want`, byte for byte.
    void ExpectReceived(const std::vector<insim9::Bytes>& want, size_t from, size_t to) const {
        std::vector<std::string> got, wanted;
        for (const sim::Bytes& b : ReceivedBetween(from, to)) got.push_back(sim::Hex(b));
        for (const insim9::Bytes& b : want) wanted.push_back(sim::Hex(b));
        EXPECT_EQ(wanted, got);
    }
};

using insim9::CarAt;
using insim9::Player;
using insim9::Racing;

}  // namespace e2e
