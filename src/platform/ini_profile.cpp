// Paths and the settings file for every backend but the Windows one: '/'
// between path parts, and the profile read by the portable INI reader, so
// that config.cfg reads as on Windows. The POSIX backend and the fake,
// lean and plot backends share it.
#include "config/ini_reader.h"
#include "platform/platform.h"

char PlatPathSeparator() {
    return '/';
}

size_t PlatProfileString(const char* section, const char* key, const char* def, char* buf, size_t cap,
                         const char* path) {
    return IniFileString(path, section, key, def, buf, cap);
}

int32_t PlatProfileInt(const char* section, const char* key, int32_t def, const char* path) {
    return IniFileInt(path, section, key, def);
}
