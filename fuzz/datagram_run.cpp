// The header bits, the state before the datagrams and the record walk the
// datagram fuzz targets share.
#include "datagram_run.h"

#include <cstdlib>
#include <cstring>

#include "app/connect_loop.h"
#include "config/settings.h"
#include "fake/fake_platform.h"
#include "link/bytes.h"
#include "link/endpoint.h"
#include "scratch.h"
#include "sound/sound_bank.h"
#include "spotter/spotter.h"

namespace fuzz {

namespace {

// Built once per process and kept across runs, so the bank's pointers stay valid; slot i holds
// MakeWave(i + 1), a length of its own.
std::vector<uint8_t> waves[kSoundCount];
bool soundPresent[kSoundCount];

}  // namespace

size_t ReadHeader(const uint8_t* data, size_t size, uint8_t h[kHeaderSize]) {
    memset(h, 0, kHeaderSize);
    // n = min(size, 8): a 5-byte input fills h[0..4], leaves h[5..7] zero and returns 5, so no
    // records follow.
    const size_t n = size < kHeaderSize ? size : kHeaderSize;
    memcpy(h, data, n);
    return n;
}

void StartRun(const uint8_t* h) {
    fake::Reset();
    srand(h[5]);
    Settings = DefaultSettings();
    Settings.autorunLFS = 0;
    Settings.autoReconnectOnRestart = (h[0] >> 2) & 1;
    if (h[0] & 0x08) Settings.prediction = 0;
    Settings.ovalOnly = (h[0] >> 5) & 1;
}

void SetLoopState(const uint8_t* h) {
    ConnectState = static_cast<ConnectStateValue>(h[0] & 3);
    announced = (h[0] & 0x10) != 0;
    lastPacketTime = 0;
    carLeft = carRight = wasLeft = wasRight = 0;
    lastCueTime = 0;
}

void SetSoundsAndClock(const uint8_t* h) {
    if (waves[0].empty())
        for (int i = 0; i < kSoundCount; ++i) waves[i] = MakeWave(static_cast<size_t>(i) + 1);
    // Value 1 matches no case below, so it leaves every slot empty.
    const int sounds = (h[1] >> 2) & 3;
    for (int i = 0; i < kSoundCount; ++i) {
        soundPresent[i] = sounds == 0 || (sounds == 2 && i % 2 == 0) || (sounds == 3 && i % 2 == 1);
        SoundBank[i] = soundPresent[i] ? SoundImage{waves[i].data(), waves[i].size()} : SoundImage{nullptr, 0};
    }
    if (h[1] & 0x10) setenv("FLANKGUARD_TRACE", "1", 1);
    else unsetenv("FLANKGUARD_TRACE");
    // Leaves 4096 ms before the 32-bit tick wraps.
    if (h[1] & 0x20) fake::SetTick(0xFFFFF000u);
    const uint32_t playMs[4] = {0, 50, 400, 3000};
    fake::SetPlayMs(playMs[h[1] >> 6]);
}

bool IsLoadedSound(const std::vector<uint8_t>& image) {
    for (int i = 0; i < kSoundCount; ++i)
        if (soundPresent[i] && waves[i] == image) return true;
    return false;
}

void PlayRecords(const uint8_t* data, size_t size, size_t at, const uint8_t* h, const RecordSteps& steps) {
    const bool direct = h[7] & 1;
    while (size - at >= 2) {
        const uint16_t word = GetU16(data + at);
        at += 2;
        // Tested before bit 15, so 0xFFFF is never a clock step of 0x7FFF ms.
        if (word == 0xFFFF) {
            steps.queueError();
        } else if (word & 0x8000) {
            steps.drain(direct);
            // Word 0x8064 drains the queue, then advances the clock 100 ms.
            fake::SetTick(fake::Tick() + (word & 0x7FFFu));
            if (steps.afterClockStep) steps.afterClockStep(h);
        } else {
            // Clamped to the bytes left: word 10 with 4 bytes remaining queues 4 bytes; word 0
            // queues an empty datagram.
            const size_t n = size - at < word ? size - at : word;
            steps.queue(data + at, n);
            at += n;
        }
    }
    // Datagrams queued after the last clock step are drained here.
    steps.drain(direct);
}

}  // namespace fuzz
