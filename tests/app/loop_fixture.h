// The connection loop on the fake clock, for the tests of both protocols:
// a fresh program with the given protocol, the clock at the parameter's
// tick, and Run, which drives the loop cycle by cycle; and the checks of
// the cycle's timing that hold in both protocols.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/connect_loop.h"
#include "app/launcher.h"
#include "link/endpoint.h"
#include "link/link.h"
#include "spotter/player_table.h"
#include "support/test_support.h"

class LoopTest : public testing::TestWithParam<TickMs> {
protected:
    explicit LoopTest(int insimVersion) : insimVersion_(insimVersion) {}

    void SetUp() override {
        support::FreshDefaults();
        ASSERT_EQ(1, Init());
        SelectProtocol(insimVersion_);
        CreatePlayerTable();
        start = GetParam();
        fake::SetTick(start);
    }
    void TearDown() override { FreePlayerTable(); }

    // Runs ConnectLoop. Before the poll of cycle n, `before(n)` may set the
    // clock and queue datagrams (n counts the waits that moved the clock:
    // the cycles, while no datagram arrives within one); the window watch
    // of cycle n ends the loop when `keepGoing(n)` is false. Returns the
    // console output up to the watch's own closing line, which is checked
    // here: it ends every run, on a line of its own (an attempt line it
    // ended is given back as it was).
    std::string Run(std::function<void(int)> before, std::function<bool(int)> keepGoing) {
        int cycle = 0;
        int watched = 0;
        bool seen = false;
        fake::OnSleep([&](uint32_t) { before(++cycle); });
        launchedByUs = true;
        fake::OnWindowQuery([&] {
            watchedAt.push_back(fake::Tick() - start);
            const bool open = keepGoing(++watched);
            seen = seen || open;
            return open;
        });
        fake::OnReceive([&] {
            if (onReceive) onReceive();
            receivedAt.push_back(fake::Tick() - start);
        });
        testing::internal::CaptureStdout();
        ConnectLoop();
        windowQueries = watched;
        std::string out = testing::internal::GetCapturedStdout();
        const std::string gone = seen ? kWindowClosedLine : kNoWindowLine;
        EXPECT_GE(out.size(), gone.size());
        EXPECT_EQ(gone, out.substr(out.size() >= gone.size() ? out.size() - gone.size() : 0)) << out;
        if (out.size() < gone.size()) return out;
        out.resize(out.size() - gone.size());
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, " \n") == 0) out.pop_back();
        return out;
    }

    // A `before` for Run that sets the clock to start + ms[n - 1] before the
    // poll of cycle n, for as many cycles as `ms` has values.
    std::function<void(int)> ClockAt(std::vector<TickMs> ms) {
        return [this, ms](int n) {
            if (n >= 1 && static_cast<size_t>(n) <= ms.size()) fake::SetTick(start + ms[n - 1]);
        };
    }

    // A `before` for Run that queues `first` in cycle 1, keeping that
    // cycle's tick in `stamped`, then sets the clock to stamped + ms[n - 2]
    // before the poll of cycle n, for as many cycles as `ms` has values.
    std::function<void(int)> AfterFirst(std::vector<uint8_t> first, std::vector<TickMs> ms) {
        return [this, first, ms](int n) {
            if (n == 1) {
                fake::QueueDatagram(first);
                stamped = fake::Tick();
            } else if (n >= 2 && static_cast<size_t>(n - 2) < ms.size()) {
                fake::SetTick(stamped + ms[n - 2]);
            }
        };
    }

    static constexpr const char* kWindowClosedLine =
        "The Live for Speed window has closed: Flankguard ends with the game it started.\n";
    static constexpr const char* kNoWindowLine =
        "No Live for Speed window has appeared: Flankguard ends, as it does when the game it started is gone "
        "(autorunLFS=1 in spotter/config.cfg).\n";

    // Runs ConnectLoop on the datagrams queued beforehand, until the first
    // window watch at `stopAt` ms after start or later.
    std::string RunUntil(TickMs stopAt) {
        return Run([](int) {}, [&](int) { return fake::Tick() - start < stopAt; });
    }

    // A stranger's datagrams, which the endpoint drops, `from` ms after
    // start and every `every` ms before `until`: traffic at odd times
    // between the cycle ends that moves no time rule. Returns their times.
    std::vector<TickMs> QueueStrangers(TickMs from, TickMs until, uint32_t every) {
        std::vector<TickMs> at;
        for (TickMs t = from; t < until; t += every) {
            fake::QueueDatagramAt(start + t, {1, 2, 3, 4, 5, 6, 7, 8}, "10.0.0.9");
            at.push_back(t);
        }
        return at;
    }

    // Every 25 ms from `from` to `to` (ms after start).
    static std::vector<TickMs> Every25(TickMs from, TickMs to) {
        std::vector<TickMs> ticks;
        for (TickMs t = from; t <= to; t += 25) ticks.push_back(t);
        return ticks;
    }

    // When each datagram was sent, in ms after start.
    static std::vector<TickMs> SentTicks(TickMs start) {
        std::vector<TickMs> ticks;
        for (const fake::Datagram& d : fake::Sent()) ticks.push_back(d.at - start);
        return ticks;
    }

    // The arrivals before `stop` (ms after start), in order, as the
    // receives should have seen them.
    static std::vector<TickMs> Before(const std::vector<TickMs>& ticks, TickMs stop) {
        std::vector<TickMs> out;
        for (TickMs t : ticks)
            if (t < stop) out.push_back(t);
        return out;
    }

    // --- The cycle's timing, the same in both protocols -------------------

    // A datagram that arrives 7 ms into a cycle is handled then: the
    // handshake answers it at once. The cycle waits on for its other 18 ms,
    // and the window watch runs only at the cycle ends.
    void ExpectMidCycleDatagramHandledAtItsArrival(const std::vector<uint8_t>& state) {
        fake::QueueDatagramAt(start + 7, state);
        const std::string out = RunUntil(50);
        EXPECT_NE(std::string::npos, out.find("Connected\n")) << out;
        EXPECT_EQ((std::vector<TickMs>{7}), receivedAt);
        const std::vector<TickMs> sent = SentTicks(start);
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(0u, sent[1]) << "the state request";
        EXPECT_EQ(7u, sent[2]) << "the handshake's answer when the state arrived";
        EXPECT_EQ(50u, sent.back()) << "the close packet, at the watch that ended the loop";
        EXPECT_EQ((std::vector<uint32_t>{25, 18, 25}), fake::Waits());
        EXPECT_EQ((std::vector<TickMs>{25, 50}), watchedAt);
    }

    // With a stranger's datagrams every 37 ms, each handled when it
    // arrives, the connect time-out still comes at the first cycle end past
    // 3000 ms (3025; 3000 is not past it), as without traffic; the window
    // watch runs at the cycle ends alone, and the time-out's cycle skips it.
    void ExpectConnectTimeoutTickUnmovedByTraffic() {
        const std::vector<TickMs> strangers = QueueStrangers(3, 3100, 37);
        const std::string out = RunUntil(3050);
        EXPECT_EQ(1u, Occurrences(out, "Connect timeout.\n")) << out;
        const std::vector<TickMs> sent = SentTicks(start);
        ASSERT_EQ(5u, sent.size()) << out;
        EXPECT_EQ(3025u, sent[2]) << "the next attempt's first packet";
        EXPECT_EQ(3050u, sent[4]) << "the close packet";
        std::vector<TickMs> watches = Every25(25, 3000);
        watches.push_back(3050);
        EXPECT_EQ(watches, watchedAt);
        EXPECT_EQ(Before(strangers, 3050), receivedAt);
    }

    // Connected by a state at the first cycle end, then only a stranger's
    // datagrams at odd times: the silence rule fires at the first cycle end
    // more than 60000 ms after the state (60050; at 60025 it is exactly
    // 60000), as without traffic, and the new attempt begins then.
    void ExpectSilenceTickUnmovedByTraffic(const std::vector<uint8_t>& state) {
        fake::QueueDatagramAt(start + 25, state);
        const std::vector<TickMs> strangers = QueueStrangers(31, 60100, 37);
        const std::string out = RunUntil(60075);
        EXPECT_EQ(1u, Occurrences(out, "No packets received for 60 seconds, reconnecting...\n")) << out;
        TickMs firstFrom60s = 0;
        for (TickMs t : SentTicks(start))
            if (t >= 60000) {
                firstFrom60s = t;
                break;
            }
        EXPECT_EQ(60050u, firstFrom60s) << "the close packet of the silent attempt";
        EXPECT_EQ(Every25(25, 60075), watchedAt);
        std::vector<TickMs> received{25};
        for (TickMs t : Before(strangers, 60075)) received.push_back(t);
        EXPECT_EQ(received, receivedAt);
    }

    // The simulator's window closes 1010 ms after start, amid odd-timed
    // traffic: the watch sees it at the next cycle end, 1025, and the loop
    // ends there with the close packet.
    void ExpectWindowWatchAtTheCycleEnds(const std::vector<uint8_t>& state) {
        fake::QueueDatagramAt(start + 13, state);
        QueueStrangers(5, 1100, 37);
        const std::string out = Run([](int) {}, [&](int) { return fake::Tick() - start < 1010; });
        EXPECT_EQ(Quit, ConnectState);
        EXPECT_EQ(Every25(25, 1025), watchedAt);
        EXPECT_EQ(1025u, SentTicks(start).back()) << "the close packet";
    }

    // A datagram that asks for a reconnect ends its cycle at its arrival,
    // after the checks (the watch runs there): the close packet and the
    // next attempt go out at once, and the next attempt's cycles end 25 ms
    // apart from there.
    void ExpectReconnectAskedMidCycleEndsTheCycle(const std::vector<uint8_t>& state,
                                                  const std::vector<uint8_t>& restart) {
        Settings.autoReconnectOnRestart = 1;
        fake::QueueDatagramAt(start + 25, state);
        fake::QueueDatagramAt(start + 1013, restart);
        const std::string out = RunUntil(1063);
        EXPECT_EQ(2u, Occurrences(out, "Connecting to ")) << out;
        std::vector<TickMs> watches = Every25(25, 1000);
        for (TickMs t : {1013u, 1038u, 1063u}) watches.push_back(t);
        EXPECT_EQ(watches, watchedAt);
        // The restart's answers, the close packet and the next attempt's
        // first two packets, all when the restart arrived.
        const std::vector<TickMs> sent = SentTicks(start);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(1063u, sent.back()) << "the close packet at the end";
        EXPECT_EQ(1013u, sent[sent.size() - 2]) << "the next attempt's state request";
        EXPECT_EQ(1013u, sent[sent.size() - 3]) << "the next attempt's first packet";
    }

    // Handling that lasts past the cycle's end (400 ms, as a call-out
    // playing) ends the cycle when it is over; the next cycle ends 25 ms
    // later, as after a sleep that began then.
    void ExpectLongHandlingMovesTheCycleEnd(const std::vector<uint8_t>& state) {
        fake::QueueDatagramAt(start + 25, state);
        fake::QueueDatagramAt(start + 1013, {1, 2, 3, 4, 5, 6, 7, 8}, "10.0.0.9");
        onReceive = [&] {
            if (fake::Tick() - start == 1013) fake::SetTick(fake::Tick() + 400);
        };
        RunUntil(1463);
        EXPECT_EQ((std::vector<TickMs>{25, 1413}), receivedAt);
        std::vector<TickMs> watches = Every25(25, 1000);
        for (TickMs t : {1413u, 1438u, 1463u}) watches.push_back(t);
        EXPECT_EQ(watches, watchedAt);
    }

    static size_t Occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

    TickMs start = 0;
    TickMs stamped = 0;
    int windowQueries = 0;
    std::vector<TickMs> watchedAt;   // each window watch, in ms after start
    std::vector<TickMs> receivedAt;  // each receive, in ms after start
    std::function<void()> onReceive;  // runs before each receive when set

private:
    int insimVersion_;
};

// The clocks every loop test runs on: plain, and near the tick wrap-around.
#define INSTANTIATE_LOOP_CLOCKS(fixture)                                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                                   \
        Clock, fixture, testing::Values(TickMs{1000}, TickMs{0xFFFFFFFFu - 1500u}, TickMs{0xFFFFFFFFu - 59990u}), \
        [](const testing::TestParamInfo<TickMs>& info) {                                                        \
            return info.param == 1000 ? std::string("Plain") : "Wrap" + std::to_string(info.index);            \
        })
