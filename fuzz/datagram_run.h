// The part of an input that the datagram fuzz targets (packets, insim9)
// read alike: the 8-byte header's common bits, the program's state they
// set up before the datagrams, and the records after the header.
//
//   h[0] bits 0-1  ConnectState before: Idle, Connecting, Connected, Reconnect
//        bit 2     autoReconnectOnRestart
//        bit 3     prediction off (else 400 ms)
//        bit 4     announced already
//        bit 5     ovalOnly
//   h[1] bits 2-3  sounds: all sixteen, none, even slots, odd slots
//        bit 4     cue and run trace on (FLANKGUARD_TRACE)
//        bit 5     clock starts just before the 32-bit wrap
//        bits 6-7  time a cue plays: 0, 50, 400, 3000 ms
//   h[5]           seed of rand()
//   h[7] bit 0     each datagram handled by its own call instead of
//                  PollLink draining the queue
// Records: 0xFFFF queues a receive that fails; a word with bit 15 set
// drains what is queued, then advances the clock by its low 15 bits in ms;
// any other word w queues a datagram of the next w bytes (fewer at the end
// of the input). Whatever is queued at the end is drained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

const size_t kHeaderSize = 8;

// Copies the input's header into `h` (zero past a shorter input) and
// returns where the records begin.
size_t ReadHeader(const uint8_t* data, size_t size, uint8_t h[kHeaderSize]);

// A clean fake backend, rand() seeded, and the shipped settings with the
// simulator on this machine and h[0]'s setting bits.
void StartRun(const uint8_t* h);

// The connection loop's state of h[0]: ConnectState and announced; no
// packet, no cue and nothing alongside yet.
void SetLoopState(const uint8_t* h);

// The sound bank, the trace switch, the clock and a cue's playing time of
// h[1]. The bank holds images of its own length per slot, so a played
// image tells which slot it came from.
void SetSoundsAndClock(const uint8_t* h);

// Whether `image` is one of those SetSoundsAndClock put in the bank.
bool IsLoadedSound(const std::vector<uint8_t>& image);

// What a target does with the records.
struct RecordSteps {
    void (*queue)(const uint8_t* bytes, size_t n);
    void (*queueError)();
    void (*drain)(bool direct);
    // After each clock step, or nullptr.
    void (*afterClockStep)(const uint8_t* h);
};

// Plays the records from `at` on through `steps`, then drains the rest.
void PlayRecords(const uint8_t* data, size_t size, size_t at, const uint8_t* h, const RecordSteps& steps);

}  // namespace fuzz
