// Console lines. A line that announces an action ends in "... " and stays
// open until its outcome completes it. A line printed while one is open
// first ends the open one; the outcome then repeats the announcement, so
// that it still reads as one line and no line lands inside another.
#pragma once

#include "platform/platform.h"

// Begins an open line (ending one that is open first).
void ConsoleOpen(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);
// Adds to the open line, which stays open.
void ConsoleMore(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);
// Completes the open line with its outcome, which ends in a line break.
void ConsoleClose(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);
// A line of its own, ending in a line break.
void ConsoleLine(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);

// True while a line waits for its outcome.
bool ConsoleLineOpen();

// No line open, as at start-up.
void ResetConsole();
