// Scratch directory and checks shared by the fuzz targets.
#include "scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "link/bytes.h"

// The sanitizers' report channel, where there is one: libFuzzer keeps it
// open when it silences the target's own standard error.
extern "C" __attribute__((weak)) void __sanitizer_report_error_summary(const char* summary);

namespace fuzz {

namespace {

// Set once by ScratchDir and kept for the life of the process; null until the first call.
std::string* scratch = nullptr;

void RemoveScratch() {
    if (!scratch) return;
    std::error_code ignored;
    // Errors are ignored, so a directory that is already gone does not disturb exit.
    std::filesystem::remove_all(*scratch, ignored);
}

}  // namespace

// Later calls return the same path. The directory goes in /dev/shm when that is a writable
// directory, else in TMPDIR if set and nonempty, else in /tmp.
const std::string& ScratchDir() {
    if (scratch) return *scratch;
    struct stat st;
    const char* base = "/dev/shm";
    if (stat(base, &st) != 0 || !S_ISDIR(st.st_mode) || access(base, W_OK) != 0) {
        base = getenv("TMPDIR");
        if (!base || !*base) base = "/tmp";
    }
    std::string pattern = std::string(base) + "/flankguard-fuzz-XXXXXX";
    // mkdtemp fills in the six X's in place, so pattern then holds the created name.
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "fuzz: cannot make a scratch directory in %s\n", base);
        abort();
    }
    scratch = new std::string(pattern);
    atexit(RemoveScratch);
    return *scratch;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    // A zero-size write skips fwrite, so an empty file still counts as written.
    const bool ok = f && (size == 0 || fwrite(data, 1, size, f) == size);
    // fclose is checked too, because buffered data may only fail to reach the file when it is
    // closed.
    if (f && fclose(f) != 0) Require(false, "scratch file not written");
    Require(ok, "scratch file not written");
}

void Require(bool ok, const char* what) {
    if (ok) return;
    char line[256];
    snprintf(line, sizeof line, "fuzz: check failed: %s", what);
    // The symbol is weak, so it is null when no sanitizer runtime is linked, and the line goes to
    // standard error instead.
    if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(line);
    else fprintf(stderr, "%s\n", line);
    abort();
}

std::vector<uint8_t> MakeWave(size_t samples) {
    // The 44-byte header is followed by samples bytes of 0x80, the silent midpoint of 8-bit
    // unsigned PCM.
    std::vector<uint8_t> w(44 + samples, 0x80);
    memcpy(&w[0], "RIFF", 4);
    // The RIFF size counts everything after these 8 bytes: 36 header bytes plus the samples, so
    // 100 samples gives 136.
    PutU32(&w[4], static_cast<uint32_t>(36 + samples));
    memcpy(&w[8], "WAVEfmt ", 8);
    PutU32(&w[16], 16);
    PutU16(&w[20], 1);      // PCM
    PutU16(&w[22], 1);      // mono
    PutU32(&w[24], 8000);   // rate
    PutU32(&w[28], 8000);   // bytes a second
    PutU16(&w[32], 1);      // block
    PutU16(&w[34], 8);      // bits
    memcpy(&w[36], "data", 4);
    PutU32(&w[40], static_cast<uint32_t>(samples));
    return w;
}

}  // namespace fuzz
