// Tests of the Win32 backend on a real (or Wine's) Windows: the clock, the
// current directory, the profile reader, the UDP endpoint on loopback, the
// launcher and the window search.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- Clock, directory, separator ------------------------------------------

TEST(Win32System, TickCountAdvancesWithSleep) {
    // The bounds are loose on purpose: a 60 ms sleep must show at least 40 ms, which allows for a
    // coarse tick, and under 5000 ms, so only a clock that stands still or jumps fails.
    const TickMs before = PlatTickCount();
    PlatSleep(60);
    const TickMs elapsed = PlatTickCount() - before;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(Win32System, CurrentDirectoryFollowsTheSizeContract) {
    // The expected directory comes from the standard library, not from the backend, so the
    // backend's answer is checked against an independent source.
    const std::string cwd = std::filesystem::current_path().string();
    // Asking with no buffer gives the size needed, the NUL included.
    const size_t need = PlatCurrentDirectory(nullptr, 0);
    // With no buffer the result counts the NUL: a directory text of 7 characters must give 8.
    ASSERT_EQ(cwd.size() + 1, need);

    // The buffer is filled with 'x' first, so reading it as a C string only ends at the right
    // place if the backend wrote the NUL; on success the result is the length without the NUL.
    std::vector<char> fits(need, 'x');
    EXPECT_EQ(cwd.size(), PlatCurrentDirectory(fits.data(), fits.size()));
    EXPECT_EQ(cwd, std::string(fits.data()));

    // One byte short (no room for the NUL): the size needed again.
    std::vector<char> tight(need - 1, 'x');
    // With need - 1 bytes the result is need again, so a caller tells success from shortfall by
    // whether the result is smaller than the buffer it passed.
    EXPECT_EQ(need, PlatCurrentDirectory(tight.data(), tight.size()));
}

TEST(Win32System, PathSeparatorIsBackslash) {
    EXPECT_EQ('\\', PlatPathSeparator());
}

TEST(Win32System, ConsoleTitleWithoutConsoleIsHarmless) {
    // Only checks that the call returns when the test process may have no console; nothing is read
    // back.
    PlatSetConsoleTitle("Flankguard");
}

// --- Profile reader ---------------------------------------------------------

class Win32Profile : public testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so two runs of the test program on one machine
        // each get their own config file.
        dir = std::filesystem::temp_directory_path() / ("fg-profile-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(dir);
        path = (dir / "config.cfg").string();
        // Binary mode keeps the CRLF line ends as written; the text holds two sections, a number
        // above 16 bits, a negative number and a key with an empty value.
        std::ofstream f(path, std::ios::binary);
        f << "[main]\r\naddress=10.0.0.7\r\ndestPort=70000\r\nempty=\r\n[spotting]\r\nprediction=-5\r\n";
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string Text(const char* section, const char* key, const char* def, size_t cap, size_t* n = nullptr) {
        // One byte more than cap, all '#': the last byte must stay '#', proving the reader never
        // writes at or past cap, and reading the rest as a C string proves it wrote the NUL.
        std::vector<char> buf(cap + 1, '#');
        const size_t got = PlatProfileString(section, key, def, buf.data(), cap, path.c_str());
        if (n) *n = got;
        EXPECT_EQ('#', buf[cap]) << "wrote past the buffer";
        return cap ? std::string(buf.data()) : std::string();
    }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(Win32Profile, TextValuesAndDefaults) {
    size_t n = 0;
    EXPECT_EQ("10.0.0.7", Text("main", "address", "127.0.0.1", 128, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ("127.0.0.1", Text("main", "missing", "127.0.0.1", 128, &n));
    EXPECT_EQ(9u, n);
    EXPECT_EQ("127.0.0.1", Text("nosection", "address", "127.0.0.1", 128));
    // A key that is present but empty gives the empty text, not the default, and a count of 0.
    EXPECT_EQ("", Text("main", "empty", "dflt", 128, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(Win32Profile, TextIsCutToTheBufferLessOne) {
    size_t n = 0;
    EXPECT_EQ("10.0", Text("main", "address", "", 5, &n));
    EXPECT_EQ(4u, n);
    // The cut applies to the default as well: a cap of 2 keeps just "1".
    EXPECT_EQ("1", Text("main", "missing", "127.0.0.1", 2, &n));
    EXPECT_EQ(1u, n);
    // No room at all: nothing is written, nothing is copied.
    EXPECT_EQ("", Text("main", "address", "", 0, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(Win32Profile, IntegersAndDefaults) {
    // 70000 comes back whole, not cut to 16 bits.
    EXPECT_EQ(70000, PlatProfileInt("main", "destPort", 29999, path.c_str()));
    EXPECT_EQ(-5, PlatProfileInt("spotting", "prediction", 400, path.c_str()));
    EXPECT_EQ(400, PlatProfileInt("spotting", "missing", 400, path.c_str()));
    // An empty value gives the default here, unlike the text reader, where an empty value wins
    // over the default.
    EXPECT_EQ(-7, PlatProfileInt("main", "empty", -7, path.c_str()));
}

TEST_F(Win32Profile, MissingFileGivesDefaults) {
    const std::string none = (dir / "none.cfg").string();
    char buf[16];
    // A missing file acts like a missing key: the default is copied and its length, 3, returned.
    EXPECT_EQ(3u, PlatProfileString("main", "address", "abc", buf, sizeof buf, none.c_str()));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(25, PlatProfileInt("spotting", "minSpeed", 25, none.c_str()));
}

// --- UDP endpoint -------------------------------------------------------------

uint16_t PortOf(PlatSocket s) {
    // Asks the system which port it bound; 0 stands for failure, which SetUp treats as a failed
    // open.
    sockaddr_in a;
    int len = sizeof a;
    memset(&a, 0, sizeof a);
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

class Win32Udp : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PlatNetStart());
        // Both sockets ask for port 0, so the system picks free ports; only b's port is needed, as
        // every test sends from a to b.
        a = PlatUdpOpen(0);
        b = PlatUdpOpen(0);
        ASSERT_NE(kPlatNoSocket, a);
        ASSERT_NE(kPlatNoSocket, b);
        portB = PortOf(b);
        ASSERT_NE(0, portB);
    }
    void TearDown() override {
        // Sockets that SetUp failed to open are skipped; the rest are closed directly through
        // Winsock.
        if (a != kPlatNoSocket) closesocket(static_cast<SOCKET>(a));
        if (b != kPlatNoSocket) closesocket(static_cast<SOCKET>(b));
        WSACleanup();
    }
    // Loopback delivery is quick but not instant: polls until a datagram
    // is recorded or a second has passed.
    bool WaitingSoon(PlatSocket s) {
        // 200 polls with 5 ms sleeps make about one second.
        for (int i = 0; i < 200; ++i) {
            if (PlatUdpWaiting(s)) return true;
            Sleep(5);
        }
        return false;
    }
    bool Send(const Bytes& bytes) { return PlatUdpSend(a, "127.0.0.1", portB, bytes.data(), bytes.size()); }

public:
    // Public because SendLater, a thread function outside the class, calls it through a pointer;
    // the result of the send is not checked.
    void SendOne() { Send(Bytes(8, 3)); }

protected:

    PlatSocket a = kPlatNoSocket;
    PlatSocket b = kPlatNoSocket;
    uint16_t portB = 0;
};

Bytes Numbered(size_t len, uint8_t seed) {
    // Byte i is seed + i, wrapping at 256, so a datagram that is cut, mixed up or out of order
    // shows in the comparison.
    Bytes bytes(len);
    for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

TEST_F(Win32Udp, DatagramGoesOverLoopbackWhole) {
    EXPECT_FALSE(PlatUdpWaiting(b));
    const Bytes sent = Numbered(204, 7);
    ASSERT_TRUE(Send(sent));
    ASSERT_TRUE(WaitingSoon(b));
    // The buffer is larger than the datagram, so the result is the datagram's length, 204, not the
    // buffer's.
    Bytes got(512, 0);
    ASSERT_EQ(204, PlatUdpReceive(b, got.data(), got.size()));
    got.resize(204);
    EXPECT_EQ(sent, got);
    EXPECT_FALSE(PlatUdpWaiting(b));
}

TEST_F(Win32Udp, EachReceiveRecordsTheNextWaitingDatagram) {
    // What the poll loop relies on: one readiness check per datagram, in
    // order, and none after the last.
    for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(Send(Numbered(8 + i, i)));
    // The pause lets all three arrive before the first check, so the loop tests order and count
    // rather than arrival time.
    Sleep(100);
    for (uint8_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WaitingSoon(b));
        uint8_t buf[64];
        // The lengths 8, 9 and 10 tell which datagram came in each round.
        ASSERT_EQ(8 + i, PlatUdpReceive(b, buf, sizeof buf));
        EXPECT_EQ(Numbered(8 + i, i), Bytes(buf, buf + 8 + i));
    }
    EXPECT_FALSE(PlatUdpWaiting(b));
}

TEST_F(Win32Udp, LongDatagramIsCutToTheBuffer) {
    ASSERT_TRUE(Send(Numbered(600, 1)));
    ASSERT_TRUE(Send(Numbered(5, 9)));
    Sleep(100);
    ASSERT_TRUE(WaitingSoon(b));
    // The byte past 512 is a guard: receiving 600 bytes into 512 must return 512 and leave the
    // guard 0xCC untouched.
    uint8_t buf[512 + 1];
    buf[512] = 0xCC;
    EXPECT_EQ(512, PlatUdpReceive(b, buf, 512));
    EXPECT_EQ(Numbered(512, 1), Bytes(buf, buf + 512));
    EXPECT_EQ(0xCC, buf[512]);
    // The rest of the long one is lost; the next datagram comes whole.
    ASSERT_TRUE(WaitingSoon(b));
    EXPECT_EQ(5, PlatUdpReceive(b, buf, sizeof buf));
    EXPECT_EQ(Numbered(5, 9), Bytes(buf, buf + 5));
}

TEST_F(Win32Udp, ReceiveWithNothingWaitingFailsAtOnce) {
    uint8_t buf[16];
    const TickMs before = PlatTickCount();
    // -1 when nothing waits; the time bound checks the socket does not block.
    EXPECT_EQ(-1, PlatUdpReceive(b, buf, sizeof buf));
    EXPECT_LT(PlatTickCount() - before, 1000u) << "the socket must not block";
}

TEST_F(Win32Udp, PortInUseCannotBeOpened) {
    // b already holds portB, so a second open on that port must fail.
    EXPECT_EQ(kPlatNoSocket, PlatUdpOpen(portB));
}

TEST_F(Win32Udp, SendToSomethingNotAnAddressFails) {
    const Bytes bytes = Numbered(8, 0);
    // Each must fail, and the pause and check after show none reached b.
    for (const char* address : {"localhost", "", "1.2.3.4.5", "255.255.255.255"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(PlatUdpSend(a, address, portB, bytes.data(), bytes.size()));
    }
    Sleep(50);
    EXPECT_FALSE(PlatUdpWaiting(b));
}

TEST_F(Win32Udp, NoSocketFailsEverything) {
    const Bytes bytes = Numbered(8, 0);
    uint8_t buf[16];
    EXPECT_FALSE(PlatUdpSend(kPlatNoSocket, "127.0.0.1", portB, bytes.data(), bytes.size()));
    EXPECT_FALSE(PlatUdpWaiting(kPlatNoSocket));
    EXPECT_EQ(-1, PlatUdpReceive(kPlatNoSocket, buf, sizeof buf));
}

// The wait of the connection loop, on the selection's event.
struct LateSend {
    Win32Udp* test;
    DWORD afterMs;
};

DWORD WINAPI SendLater(void* arg) {
    // The test joins this thread before it returns, so the LateSend on its stack is still valid
    // while the thread reads it.
    const LateSend* late = static_cast<const LateSend*>(arg);
    Sleep(late->afterMs);
    late->test->SendOne();
    return 0;
}

TEST_F(Win32Udp, WaitWakesWhenADatagramArrives) {
    // The send comes after 60 ms within a 5000 ms wait: at least 40 ms shows the wait blocked,
    // under 2000 ms shows it woke on the datagram, not the timeout.
    LateSend late = {this, 60};
    const HANDLE thread = CreateThread(nullptr, 0, SendLater, &late, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    const TickMs before = PlatTickCount();
    EXPECT_TRUE(PlatUdpWait(b, 5000));
    const TickMs took = PlatTickCount() - before;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_GE(took, 40u);
    EXPECT_LT(took, 2000u);
    uint8_t buf[16];
    // The datagram is still there after the wait, so waiting does not consume it.
    EXPECT_EQ(8, PlatUdpReceive(b, buf, sizeof buf));
}

TEST_F(Win32Udp, WaitReturnsAtOnceWhenADatagramWaits) {
    ASSERT_TRUE(Send(Numbered(8, 1)));
    // Asking reads the recorded event: the wait must still see the
    // datagram that waits.
    ASSERT_TRUE(WaitingSoon(b));
    // Well under the 5000 ms allowed, so the wait returned at once.
    const TickMs before = PlatTickCount();
    EXPECT_TRUE(PlatUdpWait(b, 5000));
    EXPECT_LT(PlatTickCount() - before, 1000u);
}

TEST_F(Win32Udp, WaitAfterEverythingIsReceivedRunsItsWholeTime) {
    // Two datagrams set the event twice; once both are received, a wait
    // must not wake for them again.
    ASSERT_TRUE(Send(Numbered(8, 1)));
    ASSERT_TRUE(Send(Numbered(8, 2)));
    Sleep(100);
    uint8_t buf[16];
    for (int i = 0; i < 2; ++i) {
        // Each round waits, polls and receives one datagram; after both, an 80 ms wait must run
        // out and return false, taking at least 60 ms.
        ASSERT_TRUE(PlatUdpWait(b, 1000));
        ASSERT_TRUE(WaitingSoon(b));
        ASSERT_EQ(8, PlatUdpReceive(b, buf, sizeof buf));
    }
    const TickMs before = PlatTickCount();
    EXPECT_FALSE(PlatUdpWait(b, 80));
    const TickMs took = PlatTickCount() - before;
    EXPECT_GE(took, 60u);
    EXPECT_LT(took, 2000u);
}

TEST_F(Win32Udp, WaitOnNoSocketSleepsTheWholeTime) {
    const TickMs before = PlatTickCount();
    // Even with no socket the wait lasts its full time instead of returning at once.
    EXPECT_FALSE(PlatUdpWait(kPlatNoSocket, 80));
    const TickMs took = PlatTickCount() - before;
    EXPECT_GE(took, 60u) << "a dead socket must not make a waiting loop spin";
    EXPECT_LT(took, 2000u);
}

// --- Launcher, window, sound ----------------------------------------------------

std::string OwnExe() {
    char path[MAX_PATH];
    // The result is the count copied without the NUL, so the string holds exactly the path.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

TEST(Win32Launch, MissingProgramGivesItsErrorCode) {
    // PlatLaunch returns the Win32 error code of the failed start, 0 when the program started.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND),
              PlatLaunch("flankguard_no_such_program.exe /insim=29999"));
}

TEST(Win32Launch, ExistingProgramStarts) {
    // This very program, told to run no test: it ends at once.
    const std::string cmd = "\"" + OwnExe() + "\" --gtest_filter=NoSuchTest.None";
    EXPECT_EQ(0u, PlatLaunch(cmd.c_str()));
}

TEST(Win32Launch, OverlongCommandLineIsRefused) {
    // 40000 characters is more than the 32767 that Windows allows for a command line.
    const std::string cmd(40000, 'a');
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILENAME_EXCED_RANGE), PlatLaunch(cmd.c_str()));
}

TEST(Win32Window, FoundByExactTitleWhileItExists) {
    // The process id makes the title unique, so no other window on the desktop can match it.
    const std::string title = "Flankguard probe " + std::to_string(GetCurrentProcessId());
    EXPECT_FALSE(PlatWindowExists(title.c_str()));

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "FlankguardProbe";
    RegisterClassA(&wc);
    // Never shown: a hidden top-level window counts as well.
    HWND window = CreateWindowExA(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    ASSERT_NE(nullptr, window) << "CreateWindowExA failed (" << GetLastError()
                               << "); under Wine this needs an X display, e.g. xvfb-run";
    EXPECT_TRUE(PlatWindowExists(title.c_str()));
    // Only an exact title matches: an added space or a missing first character finds nothing.
    EXPECT_FALSE(PlatWindowExists((title + " ").c_str()));
    EXPECT_FALSE(PlatWindowExists(title.substr(1).c_str()));
    DestroyWindow(window);
    EXPECT_FALSE(PlatWindowExists(title.c_str()));
}

TEST(Win32Sound, TooShortOrMissingImageReturnsAtOnce) {
    // Eleven bytes, too short even for the RIFF and WAVE tags.
    const uint8_t riff[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'};
    PlatPlayWave(nullptr, 0);
    PlatPlayWave(riff, sizeof riff);
}

TEST(Win32Sound, ShortWaveReturnsWhenDone) {
    // 20 ms of 8 kHz 8-bit silence; with or without a sound device the
    // call must come back.
    Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 160, 0, 0, 0};
    // 160 samples of 0x80, the silence level of unsigned 8-bit PCM; at 8000 samples a second that
    // is 20 ms.
    wav.resize(wav.size() + 160, 0x80);
    const uint32_t riffSize = static_cast<uint32_t>(wav.size() - 8);
    memcpy(wav.data() + 4, &riffSize, 4);
    const TickMs before = PlatTickCount();
    PlatPlayWave(wav.data(), wav.size());
    // Only an upper bound, since without a sound device the call may return before the 20 ms are
    // up.
    EXPECT_LT(PlatTickCount() - before, 5000u);
}

// The console's process count decides whether the end waits for a key:
// 0 without a console, 1 for a console of this process alone.
TEST(Win32Console, ProcessCountOfAConsoleOfItsOwn) {
    // Dropping any console first makes the count start from 0.
    FreeConsole();
    EXPECT_EQ(0u, PlatConsoleProcessCount());
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    EXPECT_EQ(1u, PlatConsoleProcessCount());
    FreeConsole();
    EXPECT_EQ(0u, PlatConsoleProcessCount());
}

TEST(Win32Console, KeyWaitWithoutConsoleInputReturnsAtOnce) {
    // Without a console the key wait must return at once, or a run without a console would hang.
    FreeConsole();
    const TickMs before = PlatTickCount();
    PlatWaitForKey();
    EXPECT_LT(PlatTickCount() - before, 1000u);
}

TEST(Win32Launch, FaultsOfTheCommonErrorCodes) {
    EXPECT_EQ(kLaunchFaultNotFound, PlatLaunchFaultOf(ERROR_FILE_NOT_FOUND));
    // A missing path reads as not found too; a memory error falls to the general fault.
    EXPECT_EQ(kLaunchFaultNotFound, PlatLaunchFaultOf(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(kLaunchFaultDenied, PlatLaunchFaultOf(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kLaunchFaultOther, PlatLaunchFaultOf(ERROR_NOT_ENOUGH_MEMORY));
    // A program that is not there: the code PlatLaunch gives reads as such.
    EXPECT_EQ(kLaunchFaultNotFound, PlatLaunchFaultOf(PlatLaunch("flankguard_no_such_program.exe /insim=29999")));
}

TEST(Win32System, NameAndDirectories) {
    EXPECT_STREQ("Windows", PlatName());
    char here[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, here), 0u);
    EXPECT_TRUE(PlatDirectoryExists(here));
    // A folder that does not exist inside an existing one must read as missing.
    EXPECT_FALSE(PlatDirectoryExists((std::string(here) + "\\flankguard-no-such-folder").c_str()));
}

}  // namespace
