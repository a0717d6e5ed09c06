// The connection loop on the fake clock, for the tests of both protocols:
// a fresh program with the given protocol, the clock at the parameter's
// tick, and Run, which drives the loop cycle by cycle.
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
    // clock and queue datagrams; the window watch of cycle n ends the loop
    // when `keepGoing(n)` is false. Returns the console output up to the
    // watch's own closing line, which is checked here: it ends every run, on
    // a line of its own (an attempt line it ended is given back as it was).
    std::string Run(std::function<void(int)> before, std::function<bool(int)> keepGoing) {
        int cycle = 0;
        int watched = 0;
        bool seen = false;
        fake::OnSleep([&](uint32_t) { before(++cycle); });
        launchedByUs = true;
        fake::OnWindowQuery([&] {
            const bool open = keepGoing(++watched);
            seen = seen || open;
            return open;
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

    TickMs start = 0;
    TickMs stamped = 0;
    int windowQueries = 0;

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
