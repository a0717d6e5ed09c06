// LoadSettings: the values of spotter/config.cfg, each with its
// default, read once through the platform's profile reader.
#include "config/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "platform/platform.h"

// The one record LoadSettings fills; the rest of the program reads its values from here.
SettingsRecord Settings;

namespace {

// The '?' at index 7, right after "spotter", is a placeholder that ConfigPath and SettingsFileText
// overwrite with the platform's separator.
const char kConfigTail[] = "spotter?config.cfg";

// <current directory><sep>spotter<sep>config.cfg on the heap, whatever the
// directory's length. When the directory cannot be had the path is the
// relative one, which names the same file.
char* ConfigPath() {
    const char sep = PlatPathSeparator();
    // This first call only sizes the directory; the buffer takes that size, one separator and the
    // tail with its NUL.
    const size_t need = PlatCurrentDirectory(nullptr, 0);
    char* path = static_cast<char*>(malloc(need + 1 + sizeof kConfigTail));
    if (!path) return nullptr;
    // With need 0 no second call is made, so len stays 0 and the result is the relative path.
    size_t len = need ? PlatCurrentDirectory(path, need) : 0;
    if (len >= need) len = 0;  // it changed between the two calls
    char* tail = path;
    if (len > 0) {
        tail = path + len;
        *tail++ = sep;
    }
    // The copy includes the tail's NUL, so the path is terminated without a further write.
    memcpy(tail, kConfigTail, sizeof kConfigTail);
    // tail[7] is the copied placeholder; replacing it gives spotter<sep>config.cfg.
    tail[7] = sep;
    return path;
}

void ReadText(const char* section, const char* key, const char* def, char* buf, size_t cap, const char* path) {
    PlatProfileString(section, key, def, buf, cap, path);
}

int32_t ReadInt(const char* section, const char* key, int32_t def, const char* path) {
    return PlatProfileInt(section, key, def, path);
}

uint16_t ReadPort(const char* key, int32_t def, const char* path) {
    // Only the low 16 bits are kept, so an out-of-range value wraps instead of failing: 70000
    // becomes 4464 and -1 becomes 65535.
    return static_cast<uint16_t>(static_cast<uint32_t>(ReadInt("main", key, def, path)) & 0xFFFFu);
}

uint8_t ReadFlag(const char* section, const char* key, int32_t def, const char* path) {
    // Any nonzero value reads as 1, so 5 and -1 both give 1.
    return ReadInt(section, key, def, path) != 0 ? 1 : 0;
}

// A value of [spotting] from 0 to `most`; one outside is clamped with one
// line.
int32_t ReadClamped(const char* key, int32_t def, int32_t most, const char* path) {
    const int32_t value = ReadInt("spotting", key, def, path);
    if (value >= 0 && value <= most) return value;
    // With most 100, volume=150 gives 100 and one console line, and -5 gives 0.
    const int32_t clamped = value < 0 ? 0 : most;
    ConsoleLine("%s=%d is outside 0 to %d; using %d.\n", key, static_cast<int>(value), static_cast<int>(most),
                static_cast<int>(clamped));
    return clamped;
}

}  // namespace

SettingsRecord DefaultSettings() {
    SettingsRecord d;
    // Zeroing first leaves each field not set below, adminPass among them, as all zero bytes.
    memset(&d, 0, sizeof d);
    snprintf(d.address, sizeof d.address, "127.0.0.1");
    d.destPort = 29999;
    d.srcPort = 30000;
    d.autoReconnectOnRestart = 1;
    d.autorunLFS = 1;
    snprintf(d.LFSpath, sizeof d.LFSpath, "./LFS.exe");
    d.maxXDistance = 23;
    d.minSpeed = 25;
    d.maxSpeedDiffFaster = 75;
    d.maxSpeedDiffSlower = 75;
    d.maxAngleDiff = 30;
    d.stillThereInterval = 2500;
    d.prediction = 400;
    d.ovalOnly = 0;
    d.insimVersion = 0;
    d.volume = 100;
    d.pan = 0;
    d.sideLights = 0;
    d.leftLightId = 230;
    d.rightLightId = 231;
    return d;
}

void LoadSettings() {
    char* allocated = ConfigPath();
    // When ConfigPath returned null, the reader is handed an empty path instead.
    const char* path = allocated ? allocated : "";
    ConsoleLine("Loading config %s...\n\n", path);
    // Only a file that opens counts; the reader takes any other as none.
    FILE* file = fopen(path, "rb");
    if (file) fclose(file);
    else ConsoleLine("There is no settings file: every value takes its default.\n");

    // Each read passes the value from d as its default, so a key missing from the file gets the
    // same value a run without config.cfg would.
    const SettingsRecord d = DefaultSettings();
    SettingsRecord& s = Settings;
    ReadText("main", "address", d.address, s.address, sizeof s.address, path);
    s.destPort = ReadPort("destPort", d.destPort, path);
    s.srcPort = ReadPort("srcPort", d.srcPort, path);
    ReadText("main", "adminPass", d.adminPass, s.adminPass, sizeof s.adminPass, path);
    s.autoReconnectOnRestart = ReadFlag("main", "autoReconnectOnRestart", d.autoReconnectOnRestart, path);
    s.autorunLFS = ReadFlag("main", "autorunLFS", d.autorunLFS, path);
    ReadText("main", "LFSpath", d.LFSpath, s.LFSpath, sizeof s.LFSpath, path);
    s.maxXDistance = ReadInt("spotting", "maxXDistance", d.maxXDistance, path);
    s.minSpeed = ReadInt("spotting", "minSpeed", d.minSpeed, path);
    s.maxSpeedDiffFaster = ReadInt("spotting", "maxSpeedDiffFaster", d.maxSpeedDiffFaster, path);
    s.maxSpeedDiffSlower = ReadInt("spotting", "maxSpeedDiffSlower", d.maxSpeedDiffSlower, path);
    s.maxAngleDiff = ReadInt("spotting", "maxAngleDiff", d.maxAngleDiff, path);
    s.stillThereInterval = ReadInt("spotting", "stillThereInterval", d.stillThereInterval, path);
    s.prediction = ReadInt("spotting", "prediction", d.prediction, path);
    s.ovalOnly = ReadFlag("spotting", "ovalOnly", d.ovalOnly, path);
    s.volume = ReadClamped("volume", d.volume, 100, path);
    s.pan = ReadClamped("pan", d.pan, 100, path);
    s.sideLights = ReadFlag("spotting", "sideLights", d.sideLights, path);
    // Both ids are clamped before they are compared, so the check below works on the values that
    // are kept.
    s.leftLightId = ReadClamped("leftLightId", d.leftLightId, kMaxClickId, path);
    s.rightLightId = ReadClamped("rightLightId", d.rightLightId, kMaxClickId, path);
    // Both 230 gives 231 for the right light; both 239 gives 238, which stays within 0 to
    // kMaxClickId.
    if (s.rightLightId == s.leftLightId) {
        // One id for both would show one light for either side.
        const int32_t other = s.leftLightId == kMaxClickId ? kMaxClickId - 1 : s.leftLightId + 1;
        ConsoleLine("leftLightId and rightLightId are both %d; using %d for rightLightId.\n",
                    static_cast<int>(s.leftLightId), static_cast<int>(other));
        s.rightLightId = other;
    }
    s.insimVersion = ReadInt("main", "insimVersion", d.insimVersion, path);
    // Only 0, 9 and 10 pass; 7, for example, is reported and stored as 0.
    if (s.insimVersion != 0 && s.insimVersion != 9 && s.insimVersion != 10) {
        ConsoleLine("insimVersion=%d is not a protocol Flankguard speaks (0: the original InSim, 9 or 10: "
                    "today's, Live for Speed 0.7A and newer); using the original InSim.\n",
                    static_cast<int>(s.insimVersion));
        s.insimVersion = 0;
    }

    // Freed last because path points into allocated for every read above; when ConfigPath returned
    // null, allocated is null and free does nothing.
    free(allocated);
}

const char* SettingsFileText() {
    // Static, so the returned pointer stays valid after the call; every call rewrites it with the
    // same bytes.
    static char text[sizeof kConfigTail];
    memcpy(text, kConfigTail, sizeof kConfigTail);
    text[7] = PlatPathSeparator();
    return text;
}

void CheckDataFolder() {
    char* config = ConfigPath();
    // Without a path nothing is checked and no line is printed.
    if (!config) return;
    // The folder is the settings path without its last part.
    char* folder = config;
    // Strips the separator and config.cfg: for "d/spotter/config.cfg", 20 - 18 + 7 = 9 keeps
    // "d/spotter"; for the relative "spotter/config.cfg", 18 - 18 + 7 = 7 keeps "spotter".
    const size_t folderLength = strlen(config) - (sizeof kConfigTail - 1) + 7;
    // The cut is made inside the same heap block, so free(config) below still releases all of it.
    folder[folderLength] = 0;
    if (!PlatDirectoryExists(folder)) {
        ConsoleLine("There is no folder %s: Flankguard reads its settings and sounds from the spotter folder "
                    "below the folder it is started in. Start Flankguard from the folder that holds spotter%c.\n",
                    folder, PlatPathSeparator());
    }
    free(config);
}
