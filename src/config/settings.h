// The program's settings, read once at start-up from
// spotter/config.cfg and only read afterwards.
#pragma once

#include <cstdint>

struct SettingsRecord {
    // [main]
    char address[128];
    uint16_t destPort;
    uint16_t srcPort;
    char adminPass[128];
    uint8_t autoReconnectOnRestart;
    uint8_t autorunLFS;
    char LFSpath[256];
    // 0: the original InSim; 9 or 10: today's (0.7A to 0.8). Any other
    // value is reported and read as 0.
    int32_t insimVersion;
    // [spotting]
    int32_t maxXDistance;
    int32_t minSpeed;
    int32_t maxSpeedDiffFaster;
    int32_t maxSpeedDiffSlower;
    int32_t maxAngleDiff;
    int32_t stillThereInterval;
    int32_t prediction;
    uint8_t ovalOnly;
    // Percent of the recordings' loudness, 0 to 100.
    int32_t volume;
    // Percent by which a call is moved toward the side it concerns, 0 to
    // 100: the far channel plays at (100 - pan) % of the near one.
    int32_t pan;
    // 1: today's protocol shows a light on the game's screen on each side
    // where a car is alongside.
    uint8_t sideLights;
    // The ClickIDs of the two lights, 0 to 239, never the same.
    int32_t leftLightId;
    int32_t rightLightId;
};

// The button ids a game accepts.
const int32_t kMaxClickId = 239;

extern SettingsRecord Settings;

// Every setting at its default: what a program without config.cfg runs on.
SettingsRecord DefaultSettings();

// Prints "Loading config <path>...\n\n" and fills Settings from the file,
// every missing value taking its default. Always returns.
void LoadSettings();

// "spotter/config.cfg" with the platform's path separator, for console
// lines that tell the racer where to change a setting.
const char* SettingsFileText();

// One line when there is no spotter folder below the current directory,
// naming the folder looked for and what to do.
void CheckDataFolder();
