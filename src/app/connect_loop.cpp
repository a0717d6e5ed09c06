// Start-up in its fixed order, the connection loop and shutdown. The loop
// runs 25 ms cycles and handles each datagram as it arrives; every time
// limit is measured from tick readings, as unsigned 32-bit differences, so
// it holds across the tick wrap-around and however long a cycle takes while
// call-outs play.
#include "app/connect_loop.h"

#include <cstdio>
#include <cstdlib>

#include "app/console.h"
#include "app/launcher.h"
#include "config/settings.h"
#include "link/endpoint.h"
#include "link/link.h"
#include "sound/sound_bank.h"
#include "spotter/run_report.h"
#include "spotter/run_trace.h"
#include "spotter/spotter.h"
#include "spotter/player_table.h"

ConnectStateValue ConnectState = Idle;
TickMs lastPacketTime = 0;
bool announced = false;

namespace {

bool Reached(TickMs deadline) {
    return static_cast<int32_t>(PlatTickCount() - deadline) >= 0;
}

// Waits on the endpoint for the rest of the cycle that ends at `cycleEnd`.
// True when a datagram ended the wait first; false when the cycle's time
// is over (a wait that ran its time out ends the cycle, whatever the
// clock says).
bool DatagramBeforeEnd(TickMs cycleEnd) {
    return !Reached(cycleEnd) && WaitForDatagram(cycleEnd - PlatTickCount());
}

}  // namespace

void ConnectLoop() {
    for (;;) {
        ConnectState = Idle;
        // A port that another program held may be free by now.
        ReopenEndpoint();
        ConsoleOpen("Connecting to %s:%u... ", Settings.address, static_cast<unsigned>(Settings.destPort));

        const WireProtocol& wire = Wire();
        wire.sendInit();
        ConnectState = Connecting;
        const TickMs attemptStart = PlatTickCount();
        lastPacketTime = PlatTickCount();
        wire.requestState();

        // A cycle ends kCycleMs after the end of the one before, as when it
        // slept that long. A datagram that arrives earlier is handled at
        // once, and the cycle goes on waiting to its end: the time rules,
        // the window watch and the keep-alive run only at a cycle's end, so
        // at the same ticks with traffic or without, and as often. Only a
        // reconnect asked for by a datagram ends the cycle there and then,
        // as the cycle that polled it did before. A call-out that plays past
        // the end makes the cycle end when it is over.
        TickMs cycleEnd = PlatTickCount() + kCycleMs;
        bool timedOut = false;
        for (;;) {
            const bool early = DatagramBeforeEnd(cycleEnd);
            PollLink();
            if (early && !Reached(cycleEnd) && ConnectState != Reconnect) continue;
            if (ConnectState == Connecting && PlatTickCount() - attemptStart > kConnectTimeoutMs) {
                ConsoleClose("Connect timeout.\n");
                wire.connectTimedOut();
                timedOut = true;
                break;
            }
            if (PlatTickCount() - lastPacketTime > kSilenceMs) {
                ConsoleLine("No packets received for 60 seconds, reconnecting...\n");
                ConnectState = Reconnect;
            }
            if (launchedByUs && !SimulatorWindowExists()) {
                ConnectState = Quit;
                ReportSimulatorGone();
            }
            if (ConnectState == Reconnect || ConnectState == Quit) break;
            wire.cycle();
            cycleEnd = PlatTickCount() + kCycleMs;
        }
        if (timedOut) continue;

        wire.sendClose();
        if (ConnectState != Reconnect) return;
    }
}

void ResetConnection() {
    ConnectState = Idle;
    lastPacketTime = 0;
    announced = false;
}

void AttachProgramListeners() {
    SetRunSpeaker(SoundHearsRun);
    AttachRunListener(TraceHearsRun);
}

void ResetProgram() {
    Settings = DefaultSettings();
    ResetRunListeners();
    AttachProgramListeners();
    ResetConnection();
    ResetLauncher();
    ResetEndpoint();
    SelectProtocol(0);
    ResetSpotter();
    FreePlayerTable();
    ResetSoundBank();
    ResetConsole();
    // The C library's generator as at process start, for the cue coin.
    srand(1);
}

int FlankguardMain() {
    // Every console write must show at once, also into a pipe or a file.
    setvbuf(stdout, nullptr, _IONBF, 0);

    ConsoleLine("---------------------------------\n");
    ConsoleLine(" LFS Flankguard v1.1b by Ralvino\n");
    ConsoleLine("---------------------------------\n\n");
    ConsoleLine("Flankguard %s for %s\n", FLANKGUARD_VERSION, PlatName());
    PlatSetConsoleTitle("Flankguard");
    LoadSoundBank();
    CheckDataFolder();
    LoadSettings();
    ApplyVolume(Settings.volume);
    ApplyPan(Settings.pan);
    AttachProgramListeners();
    SelectProtocol(Settings.insimVersion);
    CreatePlayerTable();
    srand(PlatTickCount());
    LaunchSimulator();
    Init();
    announced = false;
    ConnectLoop();

    FreePlayerTable();
    ReleaseSoundBank();
    if (EndWaitsForKey()) {
        ConsoleLine("Press a key to close this window.\n");
        PlatWaitForKey();
    }
    return 0;
}
