// Console lines on standard output, with the line left open by an
// announcement kept so that its outcome still reads whole after another
// line came between.
#include "app/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// An announcement is one short line; a longer one is kept cut.
const size_t kOpenCap = 512;

struct OpenLine {
    bool open;
    bool broken;  // another line came after it: the outcome repeats it
    size_t length;
    char text[kOpenCap];
};

OpenLine line = {false, false, 0, {}};

void Write(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
}

// Formats into `out` (cap bytes); returns the length kept.
size_t Format(char* out, size_t cap, const char* format, va_list args) {
    const int n = vsnprintf(out, cap, format, args);
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

void Keep(const char* text, size_t length) {
    const size_t room = kOpenCap - 1 - line.length;
    const size_t n = length < room ? length : room;
    memcpy(line.text + line.length, text, n);
    line.length += n;
    line.text[line.length] = 0;
}

// Ends the open line where it stands, once.
void Break() {
    if (!line.open || line.broken) return;
    Write("\n", 1);
    line.broken = true;
}

// Shows the open line again after a break, to go on with it.
void Resume() {
    if (!line.open || !line.broken) return;
    Write(line.text, line.length);
    line.broken = false;
}

}  // namespace

void ConsoleOpen(const char* format, ...) {
    char text[kOpenCap];
    va_list args;
    va_start(args, format);
    const size_t n = Format(text, sizeof text, format, args);
    va_end(args);
    Break();
    Write(text, n);
    line.open = true;
    line.broken = false;
    line.length = 0;
    Keep(text, n);
}

void ConsoleMore(const char* format, ...) {
    char text[kOpenCap];
    va_list args;
    va_start(args, format);
    const size_t n = Format(text, sizeof text, format, args);
    va_end(args);
    Resume();
    Write(text, n);
    if (!line.open) {
        line.open = true;
        line.broken = false;
        line.length = 0;
    }
    Keep(text, n);
}

void ConsoleClose(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const size_t n = Format(text, sizeof text, format, args);
    va_end(args);
    Resume();
    Write(text, n);
    line.open = false;
    line.broken = false;
    line.length = 0;
}

void ConsoleLine(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const size_t n = Format(text, sizeof text, format, args);
    va_end(args);
    Break();
    Write(text, n);
}

bool ConsoleLineOpen() {
    return line.open;
}

void ResetConsole() {
    line = OpenLine{false, false, 0, {}};
}
