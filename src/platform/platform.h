// The platform layer: the few operating-system services Flankguard needs,
// as free functions. One backend implements all of them (posix/, win32/;
// tests link a fake one). Backends only move bytes and read time: parsing,
// byte layouts and rules live in the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

// A millisecond tick count that wraps modulo 2^32. Intervals are always the
// unsigned difference of two readings.
typedef uint32_t TickMs;

// Lets the compiler check the arguments of a printf-like function.
#if defined(__GNUC__)
#define PLAT_PRINTF_FORMAT(formatArg, firstArg) __attribute__((format(printf, formatArg, firstArg)))
#else
#define PLAT_PRINTF_FORMAT(formatArg, firstArg)
#endif

// The platform this build runs on, for the console ("Linux", "Windows").
// A constant text; never null.
const char* PlatName();

// Monotonic milliseconds, modulo 2^32. Never goes backwards between wraps.
TickMs PlatTickCount();

// Blocks the caller for about `ms` milliseconds.
void PlatSleep(uint32_t ms);

// Sets the console window's title. Does nothing where there is no console
// to title (for example standard output is not a terminal).
void PlatSetConsoleTitle(const char* title);

// Copies the current directory, NUL-terminated, into buf[0..cap). Returns
// the directory's length without the NUL when it fit; when it did not fit
// (or cap is 0) returns the buffer size needed including the NUL and leaves
// buf unspecified. Returns 0 when the directory cannot be had.
size_t PlatCurrentDirectory(char* buf, size_t cap);

// The platform's path separator ('/' or '\\').
char PlatPathSeparator();

// True when `path` names an existing directory (following links). Only
// looks; never creates anything.
bool PlatDirectoryExists(const char* path);

// Reads a text value of key `key` in section `section` of the INI file at
// `path` into buf (cap bytes, always NUL-terminated when cap > 0; a longer
// value is cut to cap - 1 bytes). A missing file, section or key yields
// `def`. Returns the number of bytes copied without the NUL.
size_t PlatProfileString(const char* section, const char* key, const char* def,
                         char* buf, size_t cap, const char* path);

// Reads an integer value the same way; `def` when the file, section or key
// is missing or the value is empty.
int32_t PlatProfileInt(const char* section, const char* key, int32_t def, const char* path);

// --- UDP endpoint ---------------------------------------------------------

// An open datagram socket, or kPlatNoSocket.
typedef intptr_t PlatSocket;
const PlatSocket kPlatNoSocket = -1;

// Starts the socket layer. False on failure. Call once before any socket.
bool PlatNetStart();

// Shuts the socket layer down after a failed start of the endpoint.
void PlatNetStop();

// The receive buffer the endpoint asks for, in bytes: datagrams wait while
// a call-out plays.
const int kPlatReceiveBuffer = 1 << 20;

// Creates an IPv4 datagram socket bound to `port` on the loopback address
// 127.0.0.1 when `loopbackOnly`, else on every address (0.0.0.0), and sets
// it up so that sends and readiness checks never block. Returns
// kPlatNoSocket on any failure, having closed whatever it created.
PlatSocket PlatUdpOpen(uint16_t port, bool loopbackOnly = false);

// Sends `len` bytes as one datagram to the dotted IPv4 `address` and
// `port`, without waiting. An address that is not an IPv4 text, or a dead
// socket, makes the send fail silently. Returns true when the platform took
// the datagram.
bool PlatUdpSend(PlatSocket s, const char* address, uint16_t port, const uint8_t* data, size_t len);

// True when at least one datagram is waiting on `s`. Never waits.
bool PlatUdpWaiting(PlatSocket s);

// Blocks the caller until a datagram is waiting on `s` or about `ms`
// milliseconds have passed, whichever comes first; receives nothing. True
// when it woke because the socket became readable, at once when a datagram
// already waits; now and then there is nothing to receive after all, and a
// caller that needs the rest of its time waits again. False only when the
// whole `ms` has passed: a signal does not end the wait. A dead socket
// (kPlatNoSocket, a closed one, or one that fails) sleeps the whole `ms`
// and returns false.
bool PlatUdpWait(PlatSocket s, uint32_t ms);

// Receives one waiting datagram into buf (cap bytes); a longer datagram is
// cut to cap bytes and its rest is lost. When `from` is not null it gets
// the sender's IPv4 address (a.b.c.d as a<<24 | b<<16 | c<<8 | d). Returns
// the number of bytes put into buf, or -1 when the receive failed and
// filled nothing (*from is then unspecified).
int32_t PlatUdpReceive(PlatSocket s, uint8_t* buf, size_t cap, uint32_t* from = nullptr);

// Reads an IPv4 address text the way PlatUdpSend does, into *address (as
// PlatUdpReceive gives a sender). False, *address untouched, when the text
// is no IPv4 address. Never looks up a host name.
bool PlatIPv4(const char* text, uint32_t* address);

// --- Sound ----------------------------------------------------------------

// Why the sound device did not play: which device (as a racer would name
// it, for example `ALSA device "default"`) and the platform's reason, both
// NUL-terminated and cut to their buffers.
struct PlatSoundFault {
    char device[128];
    char reason[128];
};

// Plays a whole WAV file image held in memory and returns when it has
// ended. Never reads outside image[0..len). Returns false when the sound
// device could not be opened, failed while playing, or refused the image
// (then *fault, when not null, says why); true otherwise, also for an image
// it cannot decode. A failing device plays nothing and returns at once.
bool PlatPlayWave(const uint8_t* image, size_t len, PlatSoundFault* fault = nullptr);

// --- Simulator process and window -------------------------------------------

// Starts the program named by the command line `cmdline` detached from this
// one (no console, new process group, own environment and directory).
// Returns 0 on success, otherwise the platform's error code.
uint32_t PlatLaunch(const char* cmdline);

// True while a top-level window titled exactly `title` exists.
bool PlatWindowExists(const char* title);

// What an error code of PlatLaunch means, where it is one of the common
// causes a racer can mend.
enum PlatLaunchFault : int32_t {
    kLaunchFaultOther = 0,
    kLaunchFaultNotFound = 1,  // no such file or folder
    kLaunchFaultDenied = 2,    // the file may not be run
};
PlatLaunchFault PlatLaunchFaultOf(uint32_t err);

// --- Console ----------------------------------------------------------------

// How many processes share this program's console window: 1 when the
// window was opened for this program alone (started by a double-click)
// and closes with it; 0 where the platform cannot tell or the program has
// no console window of its own (a terminal, a pipe).
uint32_t PlatConsoleProcessCount();

// Waits until a key is pressed in the console window. Returns at once
// when there is no console input to wait on.
void PlatWaitForKey();
