// The sixteen call-out recordings, held in memory, and cue playback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum CueKind : int32_t {
    CarRight = 0,
    CarLeft = 1,
    Clear = 2,
    ClearRight = 3,
    ClearLeft = 4,
    Middle = 5,
    StillThere = 6,
};

// The side a call concerns, where the ear should place it.
enum CueSide : int32_t {
    kSideNeither = 0,
    kSideLeft = 1,
    kSideRight = 2,
};

// The side of a call of `kind` made in a run that found cars alongside on
// the left and right as given: CarLeft and ClearLeft the left, CarRight
// and ClearRight the right (on the ovals too, whichever word the recording
// says), Middle and Clear neither; StillThere the side where cars are,
// neither when both sides (or none) have one. Any other kind: neither.
CueSide SideOfCue(int32_t kind, uint8_t left, uint8_t right);

const int kSoundCount = 16;

// One whole WAV file in memory; data is null when the sound is absent.
struct SoundImage {
    uint8_t* data;
    size_t size;
};

extern SoundImage SoundBank[kSoundCount];
// The paths, in load order; SoundBank[i] holds the file kSoundPaths[i].
extern const char* const kSoundPaths[kSoundCount];

// Tick count at the start of the latest PlayCue; 0 before the first.
extern TickMs lastCueTime;

// Reads one WAV file whole. Returns an absent image, after the warning
// line, when the file cannot be opened or is not a WAV image.
SoundImage LoadSound(const char* path);

// True when image[0..size) is a RIFF/WAVE file whose format and data chunks
// lie wholly inside it.
bool IsWaveImage(const uint8_t* image, size_t size);

// Scales the samples of a WAV image in place by volume / 100 (0 to 100):
// 8-bit PCM around its middle value 128, 16-bit PCM around 0, truncated
// toward zero. Returns false, leaving the image as it is, for any other
// format or an image that IsWaveImage refuses.
bool ScaleWaveImage(uint8_t* image, size_t size, int32_t volume);

// Scales every loaded sound once to `volume` (0 to 100), so that nothing is
// done per cue; at 100 the images stay exactly as loaded. A sound in
// another format plays unchanged, with one line saying so.
void ApplyVolume(int32_t volume);

// A new stereo WAV image of a call about `side` (left or right) from an
// 8-bit or 16-bit PCM image, mono or stereo: the channel of that side keeps
// the samples, the other plays at (100 - pan) % of them (its own samples
// for a stereo image, the one channel's for a mono one), in integers
// truncated toward zero, 8-bit around 128. Only whole frames are taken.
// The image is a plain 44-byte header and the samples, malloc'ed; the
// caller frees it. Returns false, *out absent, for any other format or
// channel count, or side neither; true with *out absent when memory
// cannot be had.
bool PanWaveImage(const uint8_t* image, size_t size, int32_t pan, CueSide side, SoundImage* out);

// Makes, once, the left and the right image of every loaded sound for
// `pan` (0 to 100), from the sound as ApplyVolume left it: a call then
// plays without any work per cue. At 0 none are made and every call plays
// as recorded. A sound in another format plays as recorded on both sides,
// with the line ApplyVolume prints (once: not when ApplyVolume printed it).
void ApplyPan(int32_t pan);

void LoadSoundBank();
// Frees every image, the panned ones included.
void ReleaseSoundBank();
// The images released and lastCueTime 0, as at program start.
void ResetSoundBank();

// Plays the recording for `kind` on the current track class, synchronously:
// its image panned toward `side` when ApplyPan made one, otherwise the
// image as loaded (and scaled to the volume). Reports it (kReportPlaying
// with the recording chosen, then kReportPlayed once it has ended).
void PlayCue(int32_t kind, CueSide side);

// "CarRight" ... "StillThere"; null for a kind outside 0 to 6.
const char* CueKindName(int32_t kind);

struct RunReport;
// The sound's listener of the spotter runs: plays each call asked for,
// from its side.
void SoundHearsRun(const RunReport& report);
