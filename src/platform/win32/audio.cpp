// Win32 backend: WAV playback through the multimedia library, synchronous,
// from the image in memory.
#include "platform/win32/win32.h"

#include <mmsystem.h>

#include <cstdio>

#include "platform/platform.h"

bool PlatPlayWave(const uint8_t* image, size_t len, PlatSoundFault* fault) {
    // sndPlaySoundA takes no length: the player walks the RIFF chunks by
    // their sizes, which the sound bank has checked against the image.
    // Anything too short for a RIFF header is not handed over at all.
    if (!image || len < 12) return true;
    if (sndPlaySoundA(reinterpret_cast<const char*>(image), SND_MEMORY)) return true;
    if (fault) {
        snprintf(fault->device, sizeof fault->device, "the Windows sound device");
        snprintf(fault->reason, sizeof fault->reason, "%s",
                 waveOutGetNumDevs() == 0 ? "refuses to play (no sound output device is installed or enabled)"
                                          : "refuses to play");
    }
    return false;
}
