// Console lines: an open announcement, lines that come before its outcome,
// and the outcome, which then repeats the announcement.
#include "app/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        support::FreshDefaults();
        testing::internal::CaptureStdout();
    }
    std::string Out() { return testing::internal::GetCapturedStdout(); }
};

TEST_F(ConsoleTest, OutcomeCompletesTheOpenLineInPlace) {
    // Each test starts from fresh defaults with standard output captured; Out ends that capture,
    // so a test calls it once, after all its printing.
    ConsoleOpen("Connecting to %s:%u... ", "127.0.0.1", 29999u);
    EXPECT_TRUE(ConsoleLineOpen());
    // The outcome lands right after the announcement with no break, because no other line came
    // between them.
    ConsoleClose("Connected\n");
    EXPECT_FALSE(ConsoleLineOpen());
    ConsoleLine("STA: Requesting player data...\n");
    EXPECT_EQ("Connecting to 127.0.0.1:29999... Connected\nSTA: Requesting player data...\n", Out());
}

TEST_F(ConsoleTest, LineWhileOpenEndsItAndTheOutcomeRepeatsIt) {
    ConsoleOpen("Connecting to 127.0.0.1:%d... ", 29999);
    // A plain line while the announcement is open first ends it with a newline, keeping its
    // trailing blank; the outcome then prints the announcement again before its own text, as the
    // fourth expected line shows.
    ConsoleLine("Player %d: %s car:%s\n", 1, "You", "XR GTR");
    ConsoleLine("Player 2: Anna car:FXO TURBO\n");
    ConsoleClose("Connect timeout.\n");
    EXPECT_EQ("Connecting to 127.0.0.1:29999... \n"
              "Player 1: You car:XR GTR\n"
              "Player 2: Anna car:FXO TURBO\n"
              "Connecting to 127.0.0.1:29999... Connect timeout.\n",
              Out());
}

TEST_F(ConsoleTest, AdditionsStayOnTheOpenLine) {
    ConsoleOpen("Connecting to 127.0.0.1:29999... ");
    ConsoleMore("LFS %s %s, InSim %u... ", "0.7F", "S3", 9u);
    ConsoleClose("Connected\n");
    // An addition after a break repeats the line so far.
    ConsoleOpen("Connecting to 127.0.0.1:29999... ");
    ConsoleLine("Ignoring datagrams from 10.0.0.9\n");
    ConsoleMore("LFS 0.7F S3, InSim 9... ");
    // This second break repeats the announcement together with the addition made after it, so the
    // repeat before Connected carries both.
    ConsoleLine("Player 1: You car:XF GTI\n");
    ConsoleClose("Connected\n");
    EXPECT_EQ("Connecting to 127.0.0.1:29999... LFS 0.7F S3, InSim 9... Connected\n"
              "Connecting to 127.0.0.1:29999... \n"
              "Ignoring datagrams from 10.0.0.9\n"
              "Connecting to 127.0.0.1:29999... LFS 0.7F S3, InSim 9... \n"
              "Player 1: You car:XF GTI\n"
              "Connecting to 127.0.0.1:29999... LFS 0.7F S3, InSim 9... Connected\n",
              Out());
}

TEST_F(ConsoleTest, NewAnnouncementEndsAnOpenOne) {
    ConsoleOpen("Autorun enabled, launching %s... ", "./LFS.exe");
    // Opening a new announcement ends the old one with a newline, and the old one is never
    // repeated later.
    ConsoleOpen("Connecting to 127.0.0.1:29999... ");
    ConsoleClose("Connect timeout.\n");
    EXPECT_EQ("Autorun enabled, launching ./LFS.exe... \nConnecting to 127.0.0.1:29999... Connect timeout.\n", Out());
}

TEST_F(ConsoleTest, NoOpenLineNoBreak) {
    ConsoleLine("a\n");
    ConsoleLine("b\n");
    // With no open line, the outcome is printed alone, like any plain line.
    ConsoleClose("c\n");
    EXPECT_EQ("a\nb\nc\n", Out());
}

// Lines of any length are printed whole; only the copy of the open line is
// cut.
TEST_F(ConsoleTest, LongTexts) {
    const std::string longText(5000, 'x');
    ConsoleLine("%s\n", longText.c_str());
    ConsoleOpen("%s... ", longText.c_str());
    ConsoleLine("between\n");
    ConsoleClose("done.\n");
    const std::string out = Out();
    // The 5000-character open text and its dots are printed whole, but the repeat before done.
    // holds only its first 511 characters, all x, so the dots are gone there.
    EXPECT_EQ(longText + "\n" + longText + "... \nbetween\n" + longText.substr(0, 511) + "done.\n", out);
}

TEST_F(ConsoleTest, ResetForgetsTheOpenLine) {
    ConsoleOpen("Connecting... ");
    ResetConsole();
    EXPECT_FALSE(ConsoleLineOpen());
    // ResetConsole prints nothing, so this line starts no new line and lands right after the
    // forgotten announcement.
    ConsoleLine("x\n");
    EXPECT_EQ("Connecting... x\n", Out());
}

}  // namespace
