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

// Keeps the formatted text after what the open line holds (cut to the
// buffer; an announcement is short).
void Keep(const char* format, va_list args) {
    const size_t room = kOpenCap - line.length;
    const int n = vsnprintf(line.text + line.length, room, format, args);
    if (n < 0) {
        line.text[line.length] = 0;
        return;
    }
    line.length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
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

// Every text is printed straight, whatever its length; only the open
// line's copy is cut.
namespace {

// Prints the text and keeps its copy on the open line, which starts empty
// first when `fresh`.
void PrintKept(bool fresh, const char* format, va_list args) {
    va_list kept;
    va_copy(kept, args);
    vprintf(format, args);
    if (fresh) {
        line.open = true;
        line.broken = false;
        line.length = 0;
        line.text[0] = 0;
    }
    Keep(format, kept);
    va_end(kept);
}

}  // namespace

void ConsoleOpen(const char* format, ...) {
    Break();
    va_list args;
    va_start(args, format);
    PrintKept(true, format, args);
    va_end(args);
}

void ConsoleMore(const char* format, ...) {
    Resume();
    va_list args;
    va_start(args, format);
    PrintKept(!line.open, format, args);
    va_end(args);
}

void ConsoleClose(const char* format, ...) {
    Resume();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    line.open = false;
    line.broken = false;
    line.length = 0;
}

void ConsoleLine(const char* format, ...) {
    Break();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

bool ConsoleLineOpen() {
    return line.open;
}

void ResetConsole() {
    line = OpenLine{false, false, 0, {}};
}
