// WAV images and the cue coin, for the sound tests and the sound dump that
// the Windows build is compared by (no test framework here).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/bytes.h"

namespace support {

// A WAV with a plain 44-byte header, format tag `formatTag`, `channels`
// interleaved channels at `rate` frames a second: one byte a sample for 8
// bits, two for 16, four for 32.
inline std::vector<uint8_t> WaveImage(uint16_t formatTag, uint16_t bits, uint16_t channels, uint32_t rate,
                                      const std::vector<int32_t>& samples) {
    const uint32_t width = bits / 8u;
    std::vector<uint8_t> w(44 + samples.size() * width, 0);
    memcpy(w.data(), "RIFF", 4);
    PutU32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
    memcpy(w.data() + 8, "WAVEfmt ", 8);
    PutU32(w.data() + 16, 16);
    PutU16(w.data() + 20, formatTag);
    PutU16(w.data() + 22, channels);
    PutU32(w.data() + 24, rate);
    PutU32(w.data() + 28, rate * channels * width);
    PutU16(w.data() + 32, static_cast<uint16_t>(channels * width));
    PutU16(w.data() + 34, bits);
    memcpy(w.data() + 36, "data", 4);
    PutU32(w.data() + 40, static_cast<uint32_t>(samples.size() * width));
    for (size_t i = 0; i < samples.size(); ++i) {
        uint8_t* p = w.data() + 44 + i * width;
        if (width == 1) *p = static_cast<uint8_t>(samples[i]);
        else if (width == 2) PutU16(p, static_cast<uint16_t>(static_cast<int16_t>(samples[i])));
        else PutU32(p, static_cast<uint32_t>(samples[i]));
    }
    return w;
}

// Seeds the C library's generator so that its next value v has
// v % 100 == want: the same recording on every platform, whose generators
// differ.
inline void NextCoin(int want) {
    for (unsigned seed = 1;; ++seed) {
        srand(seed);
        if (rand() % 100 == want) {
            srand(seed);
            return;
        }
    }
}

}  // namespace support
