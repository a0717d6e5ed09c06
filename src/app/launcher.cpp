// The simulator launcher: starts the simulator at start-up when autorun is
// on and none is running, and tells the connection loop whether its window
// still exists.
#include "app/launcher.h"

#include <cstdint>
#include <cstdio>

#include "app/console.h"
#include "config/settings.h"
#include "platform/platform.h"

bool launchedByUs = false;

namespace {

// A simulator window has been seen since start-up.
bool windowSeen = false;

const char kWindowTitle[] = "Live for Speed";
// The simulator always gets the default InSim port, whatever destPort says.
const char kInsimSwitch[] = " /insim=29999";
const uint32_t kStartWaitMs = 7500;

// What the racer can do about a launch that failed.
void ExplainLaunchFailure(uint32_t err) {
    const char* file = SettingsFileText();
    char what[512];
    switch (PlatLaunchFaultOf(err)) {
        case kLaunchFaultNotFound:
            snprintf(what, sizeof what,
                     "There is no %s: put Flankguard next to LFS.exe, or set LFSpath in %s to the game's program",
                     Settings.LFSpath, file);
            break;
        case kLaunchFaultDenied:
            snprintf(what, sizeof what, "%s may not be started here: check LFSpath in %s and the file's rights",
                     Settings.LFSpath, file);
            break;
        default:
            snprintf(what, sizeof what, "The game could not be started: check LFSpath in %s", file);
            break;
    }
    ConsoleLine("%s; set autorunLFS=0 there when you start the game by hand or it runs on another computer. "
                "Flankguard ends unless a Live for Speed window appears.\n",
                what);
}

}  // namespace

void LaunchSimulator() {
    launchedByUs = false;
    if (!Settings.autorunLFS) return;
    if (SimulatorWindowExists()) return;

    ConsoleOpen("Autorun enabled, launching %s... ", Settings.LFSpath);
    // LFSpath holds at most 255 bytes, so the switch always fits.
    char cmdline[512];
    snprintf(cmdline, sizeof cmdline, "%s%s", Settings.LFSpath, kInsimSwitch);
    const uint32_t err = PlatLaunch(cmdline);
    if (err == 0) {
        ConsoleClose("done.\n");
    } else {
        ConsoleClose("failed, error 0x%X (%d).\n", static_cast<unsigned>(err),
                     static_cast<int>(static_cast<int32_t>(err)));
        ExplainLaunchFailure(err);
    }
    PlatSleep(kStartWaitMs);
    launchedByUs = true;
}

void ResetLauncher() {
    launchedByUs = false;
    windowSeen = false;
}

bool SimulatorWindowExists() {
    const bool exists = PlatWindowExists(kWindowTitle);
    windowSeen = windowSeen || exists;
    return exists;
}

void ReportSimulatorGone() {
    if (windowSeen) {
        ConsoleLine("The Live for Speed window has closed: Flankguard ends with the game it started.\n");
    } else {
        ConsoleLine("No Live for Speed window has appeared: Flankguard ends, as it does when the game it "
                    "started is gone (autorunLFS=1 in %s).\n",
                    SettingsFileText());
    }
}

bool EndWaitsForKey() {
    return launchedByUs && !windowSeen && PlatConsoleProcessCount() == 1;
}
