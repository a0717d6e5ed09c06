// sound_dump: loads a set of small recordings from spotter/ below the
// current directory, scales and pans them as start-up does over a grid of
// volume and pan settings, plays every cue on every track class from every
// side on the fake backend, and writes every image handed to the player,
// byte for byte, so that the Linux build and the Windows build can be
// compared: both must play the same samples.
//
//   sound_dump OUT
//
// One line a cue: the settings, the track class, the kind, the side, the
// coin, and the image in hex ("-" when nothing played).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "link/bytes.h"
#include "link/dispatch.h"
#include "sound/sound_bank.h"
#include "support/wave_images.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A WAV image: `format` tag, `channels`, `bits`, the fmt chunk `fmtSize`
// bytes long, an optional LIST chunk before the data, and `data` as it is.
Bytes Wave(uint16_t format, uint16_t channels, uint16_t bits, const Bytes& data, uint32_t fmtSize = 16,
           bool list = false) {
    Bytes w(12, 0);
    memcpy(w.data(), "RIFF\0\0\0\0WAVE", 12);
    const size_t fmt = w.size();
    w.resize(fmt + 8 + fmtSize, 0);
    memcpy(w.data() + fmt, "fmt ", 4);
    PutU32(w.data() + fmt + 4, fmtSize);
    const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
    PutU16(w.data() + fmt + 8, format);
    PutU16(w.data() + fmt + 10, channels);
    PutU32(w.data() + fmt + 12, 22050);
    PutU32(w.data() + fmt + 16, 22050 * align);
    PutU16(w.data() + fmt + 20, static_cast<uint16_t>(align));
    PutU16(w.data() + fmt + 22, bits);
    if (list) {
        const uint8_t chunk[] = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
        w.insert(w.end(), chunk, chunk + sizeof chunk);
    }
    const size_t at = w.size();
    w.resize(at + 8, 0);
    memcpy(w.data() + at, "data", 4);
    PutU32(w.data() + at + 4, static_cast<uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    PutU32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
    return w;
}

// `count` bytes of a fixed pseudo-random sequence, with the extremes of
// both sample widths at the start.
Bytes Samples(size_t count, uint32_t seed) {
    const uint8_t edges[] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF, 0x7F, 0x80};
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = i < sizeof edges ? edges[i] : static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

// The sixteen recordings: 8-bit and 16-bit PCM, mono and stereo, with the
// headers recorders write, cut frames, and formats pan leaves alone.
void WriteRecordings() {
    std::filesystem::create_directories("spotter");
    const Bytes images[kSoundCount] = {
        Wave(1, 1, 16, Samples(96, 1)),
        Wave(1, 1, 8, Samples(61, 2)),
        Wave(1, 2, 8, Samples(64, 3)),
        Wave(1, 2, 16, Samples(128, 4)),
        Wave(1, 2, 16, Samples(70, 5), 18),            // 17.5 frames, fmt of 18 bytes
        Wave(1, 1, 16, Samples(80, 6), 16, true),      // a LIST chunk
        Wave(3, 1, 32, Samples(40, 7)),                // float
        Wave(1, 1, 24, Samples(48, 8)),                // 24-bit
        Wave(1, 4, 16, Samples(64, 9)),                // four channels
        Wave(1, 1, 16, Bytes{}),                       // no samples
        Wave(1, 1, 16, Samples(33, 10)),               // half a sample at the end
        Wave(1, 2, 8, Samples(45, 11)),                // half a frame at the end
        Wave(1, 1, 8, Samples(200, 12)),
        Wave(1, 2, 16, Samples(200, 13)),
        Wave(0xFFFE, 2, 16, Samples(64, 14), 40),      // extensible
        Wave(1, 1, 16, Samples(150, 15)),
    };
    for (int i = 0; i < kSoundCount; ++i) {
        FILE* f = fopen(kSoundPaths[i], "wb");
        if (!f || fwrite(images[i].data(), 1, images[i].size(), f) != images[i].size() || fclose(f) != 0) {
            fprintf(stderr, "sound_dump: cannot write %s\n", kSoundPaths[i]);
            exit(1);
        }
    }
}

using support::NextCoin;

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sound_dump OUT\n");
        return 2;
    }
    WriteRecordings();
    std::string out;
    const int32_t volumes[] = {100, 73, 50, 1, 0};
    const int32_t pans[] = {0, 1, 70, 99, 100};
    const CueSide sides[] = {kSideNeither, kSideLeft, kSideRight};
    for (int32_t volume : volumes) {
        for (int32_t pan : pans) {
            fake::Reset();
            LoadSoundBank();
            ApplyVolume(volume);
            ApplyPan(pan);
            for (int32_t mode = 0; mode <= 2; ++mode) {
                TrackMode = mode;
                for (int32_t kind = CarRight; kind <= StillThere; ++kind) {
                    for (CueSide side : sides) {
                        for (int coin : {10, 90}) {
                            const size_t before = fake::Plays().size();
                            NextCoin(coin);
                            PlayCue(kind, side);
                            char head[96];
                            snprintf(head, sizeof head, "volume %d pan %d track %d kind %d side %d coin %d ",
                                     static_cast<int>(volume), static_cast<int>(pan), static_cast<int>(mode),
                                     static_cast<int>(kind), static_cast<int>(side), coin);
                            out += head;
                            out += fake::Plays().size() == before ? "-" : Hex(fake::Plays().back().image);
                            out += "\n";
                        }
                    }
                }
            }
            ReleaseSoundBank();
        }
    }
    // Binary, so that both platforms write the same line ends.
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
        fprintf(stderr, "sound_dump: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
