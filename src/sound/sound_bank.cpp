// The sound bank: the sixteen recordings are read whole at start-up so a
// call-out starts without touching the disk, then played from memory.
#include "sound/sound_bank.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "link/bytes.h"
#include "spotter/race.h"
#include "spotter/run_report.h"

SoundImage SoundBank[kSoundCount];
TickMs lastCueTime = 0;

namespace {

// The images of each sound panned to the left [0] and to the right [1];
// absent unless ApplyPan made them.
SoundImage panned[kSoundCount][2];

// Sounds ApplyVolume has reported as playing unscaled, so that ApplyPan
// does not say it again.
bool reportedUnscaled[kSoundCount];

void ReportUnscaled(int sound) {
    ConsoleLine("Sound %s is not 8-bit or 16-bit PCM: it plays at full volume.\n", kSoundPaths[sound]);
}

// The sound device's first failure has been named on the console.
bool deviceFaultTold = false;

}  // namespace

const char* const kSoundPaths[kSoundCount] = {
    "spotter/clear.wav",      "spotter/inside.wav",      "spotter/inside2.wav",
    "spotter/outside.wav",    "spotter/outside2.wav",    "spotter/middle.wav",
    "spotter/clearout.wav",   "spotter/clearin.wav",     "spotter/stillthere.wav",
    "spotter/stillthere2.wav", "spotter/left.wav",       "spotter/left2.wav",
    "spotter/right.wav",      "spotter/right2.wav",      "spotter/clearright.wav",
    "spotter/clearleft.wav",
};

namespace {

// Where a WAV image keeps its format and its samples.
struct WaveChunks {
    size_t format;     // offset of the fmt chunk's body
    size_t data;       // offset of the samples
    size_t dataBytes;
};

// Walks the chunks of a RIFF/WAVE image: true when a fmt chunk of at least
// 16 bytes comes before a data chunk, both wholly inside the image.
bool FindChunks(const uint8_t* image, size_t size, WaveChunks* out) {
    if (size < 12 || memcmp(image, "RIFF", 4) != 0 || memcmp(image + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (size - at >= 8) {
        const uint32_t chunkSize = GetU32(image + at + 4);
        const size_t body = at + 8;
        if (chunkSize > size - body) return false;
        if (memcmp(image + at, "fmt ", 4) == 0) {
            if (chunkSize < 16) return false;
            haveFormat = true;
            out->format = body;
        } else if (memcmp(image + at, "data", 4) == 0) {
            out->data = body;
            out->dataBytes = chunkSize;
            return haveFormat;
        }
        // Chunks are padded to an even size.
        at = body + chunkSize + (chunkSize & 1);
        if (at > size) return false;
    }
    return false;
}

const uint16_t kFormatPcm = 1;

// True for the formats volume and pan work on: 8-bit and 16-bit PCM.
bool IsPcm8Or16(const uint8_t* image, size_t size) {
    WaveChunks c;
    if (!FindChunks(image, size, &c) || GetU16(image + c.format) != kFormatPcm) return false;
    const uint16_t bits = GetU16(image + c.format + 14);
    return bits == 8 || bits == 16;
}

}  // namespace

CueSide SideOfCue(int32_t kind, uint8_t left, uint8_t right) {
    switch (kind) {
        case CarLeft:
        case ClearLeft:
            return kSideLeft;
        case CarRight:
        case ClearRight:
            return kSideRight;
        case StillThere:
            if (left && !right) return kSideLeft;
            if (right && !left) return kSideRight;
            return kSideNeither;
        default:
            return kSideNeither;
    }
}

bool IsWaveImage(const uint8_t* image, size_t size) {
    WaveChunks chunks;
    return FindChunks(image, size, &chunks);
}

bool ScaleWaveImage(uint8_t* image, size_t size, int32_t volume) {
    WaveChunks c;
    if (!FindChunks(image, size, &c) || GetU16(image + c.format) != kFormatPcm) return false;
    const uint16_t bits = GetU16(image + c.format + 14);
    uint8_t* samples = image + c.data;
    // Integer arithmetic, truncated toward zero: the same samples on every
    // platform.
    if (bits == 8) {
        for (size_t i = 0; i < c.dataBytes; ++i) {
            const int32_t centred = static_cast<int32_t>(samples[i]) - 128;
            samples[i] = static_cast<uint8_t>(128 + centred * volume / 100);
        }
        return true;
    }
    if (bits == 16) {
        for (size_t i = 0; i + 1 < c.dataBytes; i += 2) {
            const int32_t sample = GetS16(samples + i);
            PutU16(samples + i, static_cast<uint16_t>(static_cast<int16_t>(sample * volume / 100)));
        }
        return true;
    }
    return false;
}

void ApplyVolume(int32_t volume) {
    if (volume >= 100) return;
    for (int i = 0; i < kSoundCount; ++i) {
        SoundImage& image = SoundBank[i];
        if (!image.data || ScaleWaveImage(image.data, image.size, volume)) continue;
        ReportUnscaled(i);
        reportedUnscaled[i] = true;
    }
}

bool PanWaveImage(const uint8_t* image, size_t size, int32_t pan, CueSide side, SoundImage* out) {
    *out = SoundImage{nullptr, 0};
    WaveChunks c;
    if (side != kSideLeft && side != kSideRight) return false;
    if (!IsPcm8Or16(image, size) || !FindChunks(image, size, &c)) return false;
    const uint16_t channels = GetU16(image + c.format + 2);
    const uint16_t bits = GetU16(image + c.format + 14);
    if (channels != 1 && channels != 2) return false;
    if (pan < 0) pan = 0;
    if (pan > 100) pan = 100;

    const size_t width = bits / 8;
    const size_t frames = c.dataBytes / (width * channels);
    const size_t kHeader = 44;
    if (frames > (static_cast<size_t>(0xFFFFFFFFu) - kHeader) / (2 * width)) return true;  // too long for a WAV
    const size_t dataBytes = frames * 2 * width;
    uint8_t* made = static_cast<uint8_t*>(malloc(kHeader + dataBytes));
    if (!made) return true;

    const uint32_t rate = GetU32(image + c.format + 4);
    memcpy(made, "RIFF", 4);
    PutU32(made + 4, static_cast<uint32_t>(kHeader - 8 + dataBytes));
    memcpy(made + 8, "WAVEfmt ", 8);
    PutU32(made + 16, 16);
    PutU16(made + 20, kFormatPcm);
    PutU16(made + 22, 2);
    PutU32(made + 24, rate);
    PutU32(made + 28, static_cast<uint32_t>(rate * 2u * width));
    PutU16(made + 32, static_cast<uint16_t>(2 * width));
    PutU16(made + 34, bits);
    memcpy(made + 36, "data", 4);
    PutU32(made + 40, static_cast<uint32_t>(dataBytes));

    // Frame by frame: the near channel as it is, the far one scaled, in
    // integers truncated toward zero like the volume.
    const int32_t keep = 100 - pan;
    const size_t nearAt = side == kSideLeft ? 0 : 1;
    const uint8_t* from = image + c.data;
    uint8_t* to = made + kHeader;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = from + f * width * channels;
        const uint8_t* nearSample = frame + (channels == 2 ? nearAt * width : 0);
        const uint8_t* farSample = frame + (channels == 2 ? (1 - nearAt) * width : 0);
        uint8_t* nearOut = to + f * 2 * width + nearAt * width;
        uint8_t* farOut = to + f * 2 * width + (1 - nearAt) * width;
        if (width == 1) {
            *nearOut = *nearSample;
            *farOut = static_cast<uint8_t>(128 + (static_cast<int32_t>(*farSample) - 128) * keep / 100);
        } else {
            PutU16(nearOut, GetU16(nearSample));
            const int32_t sample = GetS16(farSample);
            PutU16(farOut, static_cast<uint16_t>(static_cast<int16_t>(sample * keep / 100)));
        }
    }
    out->data = made;
    out->size = kHeader + dataBytes;
    return true;
}

void ApplyPan(int32_t pan) {
    if (pan <= 0) return;
    if (pan > 100) pan = 100;
    for (int i = 0; i < kSoundCount; ++i) {
        const SoundImage& image = SoundBank[i];
        if (!image.data) continue;
        // Made anew, should the images be asked for again.
        for (SoundImage& side : panned[i]) free(side.data);
        const bool left = PanWaveImage(image.data, image.size, pan, kSideLeft, &panned[i][0]);
        const bool right = PanWaveImage(image.data, image.size, pan, kSideRight, &panned[i][1]);
        if (left && right) continue;
        if (IsPcm8Or16(image.data, image.size)) {
            ConsoleLine("Sound %s is neither mono nor stereo: it plays unpanned.\n", kSoundPaths[i]);
        } else if (!reportedUnscaled[i]) {
            ReportUnscaled(i);
            reportedUnscaled[i] = true;
        }
    }
}

SoundImage LoadSound(const char* path) {
    SoundImage image = {nullptr, 0};
    FILE* file = fopen(path, "rb");
    if (!file) {
        ConsoleLine("Warning! Can't load sound %s!\n", path);
        return image;
    }
    // A directory opens on some systems but cannot be read: try one byte
    // before trusting the length the stream reports.
    long length = -1;
    const bool readable = fgetc(file) != EOF || !ferror(file);
    if (readable && fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        ConsoleLine("Warning! Can't load sound %s!\n", path);
        return image;
    }
    ConsoleLine("Loading sound %s (%dKB)\n", path, static_cast<int>(length / 1024));

    const size_t size = static_cast<size_t>(length);
    uint8_t* data = static_cast<uint8_t*>(malloc(size ? size : 1));
    const bool read = data && fread(data, 1, size, file) == size;
    fclose(file);
    if (!read || !IsWaveImage(data, size)) {
        free(data);
        ConsoleLine("Warning! Can't load sound %s!\n", path);
        return image;
    }
    image.data = data;
    image.size = size;
    return image;
}

void LoadSoundBank() {
    for (int i = 0; i < kSoundCount; ++i) SoundBank[i] = LoadSound(kSoundPaths[i]);
}

void ResetSoundBank() {
    ReleaseSoundBank();
    lastCueTime = 0;
    deviceFaultTold = false;
}

void ReleaseSoundBank() {
    for (int i = 0; i < kSoundCount; ++i) {
        free(SoundBank[i].data);
        SoundBank[i] = SoundImage{nullptr, 0};
        for (SoundImage& side : panned[i]) {
            free(side.data);
            side = SoundImage{nullptr, 0};
        }
        reportedUnscaled[i] = false;
    }
}

namespace {

// Indices into SoundBank, in load order.
enum Sound {
    kClear, kInside, kInside2, kOutside, kOutside2, kMiddle, kClearOut, kClearIn,
    kStillThere, kStillThere2, kLeft, kLeft2, kRight, kRight2, kClearRight, kClearLeft,
    kNoSound = -1,
};

struct Cell {
    int first;
    int second;  // kNoSound: a single recording, no coin drawn
};

// Rows by CueKind, columns by TrackMode (KY1, KY1R, other tracks). On both
// ovals the clear cue of a side takes the opposite word from its car cue.
const Cell kCueTable[7][3] = {
    /* CarRight   */ {{kOutside, kOutside2}, {kInside, kInside2}, {kRight, kRight2}},
    /* CarLeft    */ {{kInside, kInside2}, {kOutside, kOutside2}, {kLeft, kLeft2}},
    /* Clear      */ {{kClear, kNoSound}, {kClear, kNoSound}, {kClear, kNoSound}},
    /* ClearRight */ {{kClearIn, kNoSound}, {kClearOut, kNoSound}, {kClearRight, kNoSound}},
    /* ClearLeft  */ {{kClearOut, kNoSound}, {kClearIn, kNoSound}, {kClearLeft, kNoSound}},
    /* Middle     */ {{kMiddle, kNoSound}, {kMiddle, kNoSound}, {kMiddle, kNoSound}},
    /* StillThere */ {{kStillThere, kStillThere2}, {kStillThere, kStillThere2}, {kStillThere, kStillThere2}},
};

const char* const kCueNames[7] = {"CarRight", "CarLeft", "Clear", "ClearRight", "ClearLeft", "Middle", "StillThere"};

// Clear, Middle and StillThere sound the same on every track, so they do
// not depend on TrackMode being valid.
bool IgnoresTrack(int32_t kind) {
    return kind == Clear || kind == Middle || kind == StillThere;
}

int ChooseSound(int32_t kind) {
    if (kind < 0 || kind > StillThere) return kNoSound;
    int mode = TrackMode;
    if (IgnoresTrack(kind)) mode = 0;
    else if (mode < 0 || mode > 2) return kNoSound;
    const Cell& cell = kCueTable[kind][mode];
    if (cell.second == kNoSound) return cell.first;
    return rand() % 100 < 50 ? cell.first : cell.second;
}

}  // namespace

const char* CueKindName(int32_t kind) {
    return kind >= 0 && kind <= StillThere ? kCueNames[kind] : nullptr;
}

void PlayCue(int32_t kind, CueSide side) {
    lastCueTime = PlatTickCount();
    const int sound = ChooseSound(kind);
    RunReport playing = MakeRunReport(kReportPlaying);
    playing.cue = kind;
    playing.side = side;
    playing.recording = sound;
    playing.present = sound != kNoSound && SoundBank[sound].data ? 1 : 0;
    ReportRun(playing);
    if (playing.present) {
        const SoundImage* image = &SoundBank[sound];
        if (side == kSideLeft && panned[sound][0].data) image = &panned[sound][0];
        if (side == kSideRight && panned[sound][1].data) image = &panned[sound][1];
        PlatSoundFault fault;
        // Named once a run: a device that stays broken would otherwise
        // fill the console at every call-out.
        if (!PlatPlayWave(image->data, image->size, &fault) && !deviceFaultTold) {
            deviceFaultTold = true;
            ConsoleLine("The call-outs cannot be heard: %s %s. Flankguard goes on spotting without sound.\n",
                        fault.device, fault.reason);
        }
    }
    RunReport played = MakeRunReport(kReportPlayed);
    played.cue = kind;
    played.side = side;
    played.recording = sound;
    played.present = playing.present;
    ReportRun(played);
}

void SoundHearsRun(const RunReport& report) {
    if (report.kind == kReportCall) PlayCue(report.cue, static_cast<CueSide>(report.side));
}
