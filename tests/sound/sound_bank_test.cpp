// The sound bank: loading the sixteen recordings, refusing what is not a
// WAV image, the cue table with its coin, and the cue trace.
#include "sound/sound_bank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "link/dispatch.h"
#include "support/test_support.h"
#include "support/wave_images.h"

using support::Bytes;

namespace {

// A minimal PCM WAV whose single data byte tells the recordings apart.
Bytes Wave(uint8_t tag, size_t dataBytes = 1) {
    Bytes w(44 + dataBytes, 0);
    memcpy(w.data(), "RIFF", 4);
    PutU32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
    memcpy(w.data() + 8, "WAVEfmt ", 8);
    PutU32(w.data() + 16, 16);
    PutU16(w.data() + 20, 1);      // PCM
    PutU16(w.data() + 22, 1);      // mono
    PutU32(w.data() + 24, 22050);  // rate
    PutU32(w.data() + 28, 22050);  // bytes per second
    PutU16(w.data() + 32, 1);      // block align
    PutU16(w.data() + 34, 8);      // bits
    memcpy(w.data() + 36, "data", 4);
    PutU32(w.data() + 40, static_cast<uint32_t>(dataBytes));
    w[44] = tag;
    return w;
}

class SoundBankTest : public testing::Test {
protected:
    void SetUp() override {
        support::FreshDefaults();
        dir = std::filesystem::temp_directory_path() /
              ("flankguard-sound-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir / "spotter");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        unsetenv("FLANKGUARD_TRACE");
    }
    void TearDown() override {
        ReleaseSoundBank();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }

    void Write(const char* path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // Writes all sixteen recordings, tagged by their index in load order.
    void WriteAll() {
        for (int i = 0; i < kSoundCount; ++i) Write(kSoundPaths[i], Wave(static_cast<uint8_t>(i)));
    }

    std::string Load() {
        testing::internal::CaptureStdout();
        LoadSoundBank();
        return testing::internal::GetCapturedStdout();
    }

    // Plays one cue; returns the path played ("" for nothing).
    std::string Cue(int32_t kind) {
        const size_t before = fake::Plays().size();
        PlayCue(kind, kSideNeither);
        if (fake::Plays().size() == before) return "";
        EXPECT_EQ(before + 1, fake::Plays().size());
        return kSoundPaths[fake::Plays().back().image[44]];
    }

    std::filesystem::path dir;
    std::filesystem::path previous;
};

TEST_F(SoundBankTest, SixteenLoadingLinesInTableOrderWithSizeInKB) {
    WriteAll();
    // The size figure is the length in bytes divided by 1024, rounded down.
    Write("spotter/inside.wav", Wave(1, 1023 - 44));
    Write("spotter/inside2.wav", Wave(2, 1024 - 44));
    Write("spotter/outside.wav", Wave(3, 3 * 1024 + 1023 - 44));
    const std::string out = Load();
    std::string expected;
    for (int i = 0; i < kSoundCount; ++i) {
        const int kb = i == 1 ? 0 : i == 2 ? 1 : i == 3 ? 3 : 0;
        expected += std::string("Loading sound ") + kSoundPaths[i] + " (" + std::to_string(kb) + "KB)\n";
    }
    EXPECT_EQ(expected, out);
    for (const SoundImage& image : SoundBank) EXPECT_NE(nullptr, image.data);
    EXPECT_EQ(1023u, SoundBank[1].size);
}

TEST_F(SoundBankTest, MissingFileIsWarnedAboutAndPlaysNothing) {
    WriteAll();
    std::filesystem::remove("spotter/middle.wav");
    const std::string out = Load();
    EXPECT_NE(std::string::npos, out.find("Warning! Can't load sound spotter/middle.wav!\n"));
    EXPECT_EQ(std::string::npos, out.find("Loading sound spotter/middle.wav"));
    EXPECT_EQ(15, std::count(out.begin(), out.end(), '\n') - 1);
    fake::SetTick(4321);
    EXPECT_EQ("", Cue(Middle));
    EXPECT_EQ(4321u, lastCueTime);
}

TEST_F(SoundBankTest, FilesThatAreNoWaveImageAreRefused) {
    Bytes fmtBeyondEnd = Wave(0);
    PutU32(fmtBeyondEnd.data() + 16, 400);
    Bytes dataBeyondEnd = Wave(0);
    PutU32(dataBeyondEnd.data() + 40, 2);
    Bytes shortFmt = Wave(0);
    PutU32(shortFmt.data() + 16, 14);
    Bytes noFmt = Wave(0);
    memcpy(noFmt.data() + 12, "junk", 4);
    Bytes rifx = Wave(0);
    memcpy(rifx.data(), "RIFX", 4);
    Bytes truncatedHeader = Wave(0);
    truncatedHeader.resize(40);
    const Bytes cases[] = {Bytes{}, Bytes(11, 'R'), rifx, fmtBeyondEnd, dataBeyondEnd, shortFmt, noFmt, truncatedHeader};
    for (const Bytes& bytes : cases) {
        Write("spotter/clear.wav", bytes);
        testing::internal::CaptureStdout();
        SoundImage image = LoadSound("spotter/clear.wav");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, image.data) << bytes.size() << " bytes";
        EXPECT_NE(std::string::npos, out.find("Warning! Can't load sound spotter/clear.wav!\n")) << out;
    }
    // An odd-sized chunk is padded; a directory is no sound.
    const Bytes plain = Wave(0);
    const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    Bytes withList(plain.size() + sizeof list);
    memcpy(withList.data(), plain.data(), 12);
    memcpy(withList.data() + 12, list, sizeof list);
    memcpy(withList.data() + 12 + sizeof list, plain.data() + 12, plain.size() - 12);
    EXPECT_TRUE(IsWaveImage(withList.data(), withList.size()));
    std::filesystem::create_directory("spotter/dir.wav");
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, LoadSound("spotter/dir.wav").data);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Warning!"));
}

using support::NextCoin;

TEST_F(SoundBankTest, CueTableByTrackClass) {
    WriteAll();
    Load();
    struct Case {
        int32_t kind;
        const char* heads[3];  // coin below 50, by TrackMode 0, 1, 2
        const char* tails[3];  // coin 50 or more
    };
    const Case cases[] = {
        {CarRight, {"outside", "inside", "right"}, {"outside2", "inside2", "right2"}},
        {CarLeft, {"inside", "outside", "left"}, {"inside2", "outside2", "left2"}},
        {Clear, {"clear", "clear", "clear"}, {"clear", "clear", "clear"}},
        {ClearRight, {"clearin", "clearout", "clearright"}, {"clearin", "clearout", "clearright"}},
        {ClearLeft, {"clearout", "clearin", "clearleft"}, {"clearout", "clearin", "clearleft"}},
        {Middle, {"middle", "middle", "middle"}, {"middle", "middle", "middle"}},
        {StillThere, {"stillthere", "stillthere", "stillthere"}, {"stillthere2", "stillthere2", "stillthere2"}},
    };
    auto path = [](const char* name) { return std::string("spotter/") + name + ".wav"; };
    for (const Case& c : cases) {
        for (int mode = 0; mode < 3; ++mode) {
            TrackMode = mode;
            NextCoin(49);
            EXPECT_EQ(path(c.heads[mode]), Cue(c.kind)) << "kind " << c.kind << " mode " << mode;
            NextCoin(50);
            EXPECT_EQ(path(c.tails[mode]), Cue(c.kind)) << "kind " << c.kind << " mode " << mode;
        }
    }
}

TEST_F(SoundBankTest, OnlyTwoRecordingCellsDrawFromTheGenerator) {
    WriteAll();
    Load();
    TrackMode = 2;
    for (int32_t kind : std::initializer_list<int32_t>{Clear, ClearRight, ClearLeft, Middle, 7, -1}) {
        srand(99);
        const int expected = rand();
        srand(99);
        Cue(kind);
        EXPECT_EQ(expected, rand()) << "kind " << kind;
    }
}

TEST_F(SoundBankTest, UnknownKindOrTrackClassPlaysNothingButStampsTheTime) {
    WriteAll();
    Load();
    struct Case {
        int32_t kind;
        int32_t mode;
        bool plays;
    };
    const Case cases[] = {{7, 2, false},        {-1, 2, false},      {CarRight, 3, false}, {ClearLeft, -1, false},
                          {Clear, 3, true},      {Middle, 99, true},  {StillThere, -5, true}};
    TickMs now = 100;
    for (const Case& c : cases) {
        TrackMode = c.mode;
        fake::SetTick(now += 10);
        EXPECT_EQ(c.plays, !Cue(c.kind).empty()) << "kind " << c.kind << " mode " << c.mode;
        EXPECT_EQ(now, lastCueTime);
    }
}

// A device that cannot play: named once, with the platform's reason; every
// call still goes to it (it may come back), stamped as ever.
TEST_F(SoundBankTest, FailingDeviceIsNamedOnce) {
    WriteAll();
    Load();
    fake::FailSound("ALSA device \"hw:9\"", "cannot be opened: No such file or directory");
    fake::SetTick(500);
    testing::internal::CaptureStdout();
    PlayCue(Clear, kSideNeither);
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ("The call-outs cannot be heard: ALSA device \"hw:9\" cannot be opened: No such file or directory. "
              "Flankguard goes on spotting without sound.\n",
              first);
    EXPECT_EQ(500u, lastCueTime);
    fake::SetTick(900);
    testing::internal::CaptureStdout();
    PlayCue(Middle, kSideNeither);
    PlayCue(Clear, kSideNeither);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(900u, lastCueTime);
    EXPECT_EQ(3u, fake::Plays().size());

    // An absent recording asks nothing of the device and says nothing.
    ResetSoundBank();
    testing::internal::CaptureStdout();
    PlayCue(Clear, kSideNeither);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(SoundBankTest, PlaybackIsSynchronousAndStampedAtItsStart) {
    WriteAll();
    Load();
    fake::SetPlayMs(700);
    fake::SetTick(1000);
    PlayCue(Clear, kSideNeither);
    PlayCue(Middle, kSideNeither);
    ASSERT_EQ(2u, fake::Plays().size());
    EXPECT_EQ(1000u, fake::Plays()[0].start);
    EXPECT_EQ(1700u, fake::Plays()[1].start);
    EXPECT_EQ(1700u, lastCueTime) << "the start of the second cue, not its end";
    EXPECT_EQ(2400u, fake::Tick());
}

TEST_F(SoundBankTest, TraceLines) {
    WriteAll();
    std::filesystem::remove("spotter/left2.wav");
    Load();
    TrackMode = 2;
    struct Case {
        int32_t kind;
        int coin;
        const char* line;
    };
    const Case cases[] = {
        {CarLeft, 10, "cue CarLeft spotter/left.wav\n"},
        {CarLeft, 90, "cue CarLeft spotter/left2.wav absent\n"},
        {ClearRight, 0, "cue ClearRight spotter/clearright.wav\n"},
        {StillThere, 50, "cue StillThere spotter/stillthere2.wav\n"},
        {9, 0, "cue 9 -\n"},
        {-3, 0, "cue -3 -\n"},
    };
    for (const char* value : {"", "1"}) {
        if (*value) setenv("FLANKGUARD_TRACE", value, 1);
        else unsetenv("FLANKGUARD_TRACE");
        for (const Case& c : cases) {
            NextCoin(c.coin);
            testing::internal::CaptureStderr();
            PlayCue(c.kind, SideOfCue(c.kind, 1, 1));  // the side leaves the line alone
            EXPECT_EQ(*value ? c.line : "", testing::internal::GetCapturedStderr());
        }
    }
    setenv("FLANKGUARD_TRACE", "", 1);
    testing::internal::CaptureStderr();
    PlayCue(Clear, kSideNeither);
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "an empty variable is off";
    TrackMode = 7;
    setenv("FLANKGUARD_TRACE", "yes", 1);
    testing::internal::CaptureStderr();
    PlayCue(CarRight, kSideNeither);
    EXPECT_EQ("cue CarRight -\n", testing::internal::GetCapturedStderr());
}

}  // namespace

namespace {

// A WAV image whose fmt chunk has `fmtSize` bytes (padded to even) and
// whose data chunk says it holds `dataSays` bytes of the `dataHas` present.
Bytes WaveWithChunks(uint32_t fmtSize, uint32_t dataSays, size_t dataHas) {
    Bytes w(12, 0);
    memcpy(w.data(), "RIFFxxxxWAVE", 12);
    const size_t fmtAt = w.size();
    w.resize(fmtAt + 8 + fmtSize + (fmtSize & 1), 0);
    memcpy(w.data() + fmtAt, "fmt ", 4);
    PutU32(w.data() + fmtAt + 4, fmtSize);
    PutU16(w.data() + fmtAt + 8, 1);
    const size_t dataAt = w.size();
    w.resize(dataAt + 8 + dataHas, 0x55);
    memcpy(w.data() + dataAt, "data", 4);
    PutU32(w.data() + dataAt + 4, dataSays);
    PutU32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
    return w;
}

// The limits of what counts as a WAV image, each on both sides.
TEST(WaveImage, LimitsOfTheChunks) {
    struct Case {
        const char* what;
        Bytes image;
        bool wave;
    };
    Bytes riffWave8{'R', 'I', 'F', 'F', 'W', 'A', 'V', 'E'};
    Bytes riffWave11{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'};
    Bytes riffWave12{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    Bytes header19 = WaveWithChunks(16, 0, 0);
    header19.resize(19);
    Bytes fmtCut = WaveWithChunks(16, 0, 0);
    fmtCut.resize(12 + 8 + 10);  // 10 of the fmt chunk's 16 bytes
    const Case cases[] = {
        {"fmt of 15 bytes", WaveWithChunks(15, 4, 4), false},
        {"fmt of 16 bytes", WaveWithChunks(16, 4, 4), true},
        {"fmt of 17 bytes, padded", WaveWithChunks(17, 4, 4), true},
        {"data ends at the end of the file", WaveWithChunks(16, 4, 4), true},
        {"data runs one byte past the end", WaveWithChunks(16, 5, 4), false},
        {"data runs far past the end", WaveWithChunks(16, 0xFFFFFFFFu, 4), false},
        {"fmt runs past the end", fmtCut, false},
        {"8 bytes RIFF WAVE", riffWave8, false},
        {"11 bytes", riffWave11, false},
        {"12 bytes and no chunk", riffWave12, false},
        {"a chunk header cut short", header19, false},
        {"empty data", WaveWithChunks(16, 0, 0), true},
    };
    for (const Case& c : cases) {
        // A copy of exactly its size, so that a read past the end is seen
        // by the sanitizers.
        std::vector<uint8_t> exact(c.image.begin(), c.image.end());
        EXPECT_EQ(c.wave, IsWaveImage(exact.data(), exact.size())) << c.what;
    }
}

}  // namespace

namespace {

// A PCM WAV of the given bits per sample holding `samples` (one byte each
// for 8 bits, two for 16), or of another format tag.
Bytes WaveOf(uint16_t formatTag, uint16_t bits, const std::vector<int32_t>& samples) {
    return support::WaveImage(formatTag, bits, 1, 22050, samples);
}

// Samples are scaled in integers truncated toward zero, 8-bit ones around
// their middle value 128.
TEST(Volume, SamplesScaledBitForBit) {
    struct Case {
        uint16_t bits;
        int32_t volume;
        std::vector<int32_t> in;
        std::vector<int32_t> out;
    };
    const Case cases[] = {
        {8, 50, {0, 1, 127, 128, 129, 255}, {64, 65, 128, 128, 128, 191}},
        {8, 0, {0, 77, 128, 255}, {128, 128, 128, 128}},
        {8, 99, {0, 255, 200}, {2, 253, 199}},
        {8, 100, {0, 1, 255}, {0, 1, 255}},
        {16, 50, {-32768, -3, -1, 0, 1, 3, 32767}, {-16384, -1, 0, 0, 0, 1, 16383}},
        {16, 1, {-32768, 32767, 99, 100, -100}, {-327, 327, 0, 1, -1}},
        {16, 0, {-32768, 32767}, {0, 0}},
        {16, 100, {-32768, 32767, -1}, {-32768, 32767, -1}},
    };
    for (const Case& c : cases) {
        Bytes image = WaveOf(1, c.bits, c.in);
        EXPECT_TRUE(ScaleWaveImage(image.data(), image.size(), c.volume));
        EXPECT_EQ(WaveOf(1, c.bits, c.out), image) << c.bits << " bits at " << c.volume;
    }
}

TEST(Volume, OtherFormatsStayAsTheyAre) {
    struct Case {
        const char* what;
        Bytes image;
    };
    Bytes noWave = WaveOf(1, 16, {1000});
    memcpy(noWave.data(), "RIFX", 4);
    const Case cases[] = {
        {"float", WaveOf(3, 32, {0x3F800000})},
        {"24-bit PCM", [] {
             Bytes w = WaveOf(1, 16, {1000, 2000, 3000});
             PutU16(w.data() + 34, 24);
             return w;
         }()},
        {"extensible", WaveOf(0xFFFE, 16, {1000})},
        {"no WAV image", noWave},
    };
    for (const Case& c : cases) {
        Bytes image = c.image;
        EXPECT_FALSE(ScaleWaveImage(image.data(), image.size(), 50)) << c.what;
        EXPECT_EQ(c.image, image) << c.what;
    }
}

// Once at load time, for the whole bank: every cue then plays the scaled
// samples, and a sound in another format says once that it stays loud.
TEST(Volume, TheDeviceGetsTheScaledSamples) {
    support::FreshDefaults();
    const Bytes loud16 = WaveOf(1, 16, {-20000, 20000, 7});
    const Bytes loud8 = WaveOf(1, 8, {0, 255});
    const Bytes floating = WaveOf(3, 32, {0x3F800000});
    for (int i = 0; i < kSoundCount; ++i) {
        const Bytes& source = i == 0 ? loud16 : i == 5 ? floating : loud8;
        SoundBank[i].size = source.size();
        SoundBank[i].data = static_cast<uint8_t*>(malloc(source.size()));
        memcpy(SoundBank[i].data, source.data(), source.size());
    }
    testing::internal::CaptureStdout();
    ApplyVolume(25);
    EXPECT_EQ("Sound spotter/middle.wav is not 8-bit or 16-bit PCM: it plays at full volume.\n",
              testing::internal::GetCapturedStdout());
    PlayCue(Clear, kSideNeither);   // clear.wav, 16 bits
    PlayCue(Middle, kSideNeither);  // middle.wav, float
    PlayCue(Clear, kSideNeither);   // not scaled twice
    ASSERT_EQ(3u, fake::Plays().size());
    EXPECT_EQ(WaveOf(1, 16, {-5000, 5000, 1}), fake::Plays()[0].image);
    EXPECT_EQ(floating, fake::Plays()[1].image);
    EXPECT_EQ(fake::Plays()[0].image, fake::Plays()[2].image);
    EXPECT_EQ(WaveOf(1, 8, {96, 159}), Bytes(SoundBank[10].data, SoundBank[10].data + SoundBank[10].size));

    // At 100 nothing is touched, not even looked at.
    testing::internal::CaptureStdout();
    ApplyVolume(100);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    ReleaseSoundBank();
}

}  // namespace

namespace {

// The side of each call: fixed for the side calls, from the run's flags for
// "still there", neither for the calls about both sides or none.
TEST(CueSide, EachCallHasTheSideItConcerns) {
    const struct {
        int32_t kind;
        uint8_t left, right;
        CueSide side;
    } cases[] = {
        {CarLeft, 1, 0, kSideLeft},          {ClearLeft, 0, 1, kSideLeft},
        {CarRight, 0, 1, kSideRight},        {ClearRight, 1, 0, kSideRight},
        {Middle, 1, 1, kSideNeither},        {Clear, 0, 0, kSideNeither},
        {StillThere, 1, 0, kSideLeft},       {StillThere, 0, 1, kSideRight},
        {StillThere, 1, 1, kSideNeither},    {StillThere, 0, 0, kSideNeither},
        {CarLeft, 0, 1, kSideLeft},          {7, 1, 0, kSideNeither},
        {-1, 0, 1, kSideNeither},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.side, SideOfCue(c.kind, c.left, c.right))
            << "kind " << c.kind << " left " << int(c.left) << " right " << int(c.right);
    }
}

}  // namespace

namespace {

// A plain PCM WAV (44-byte header) of `channels` interleaved channels,
// one byte a sample for 8 bits, two for 16.
Bytes Pcm(uint16_t bits, uint16_t channels, const std::vector<int32_t>& samples) {
    return support::WaveImage(1, bits, channels, 11025, samples);
}

Bytes Made(const SoundImage& image) {
    return image.data ? Bytes(image.data, image.data + image.size) : Bytes{};
}

// The near channel keeps its samples, the far one plays at (100 - pan) %,
// truncated toward zero (8-bit around 128); a mono recording becomes
// stereo. Expected samples worked out by hand, left channel first.
TEST(Pan, ImagesBitForBit) {
    struct Case {
        const char* what;
        uint16_t bits, channels;
        std::vector<int32_t> in;
        int32_t pan;
        CueSide side;
        std::vector<int32_t> out;  // stereo frames
    };
    const Case cases[] = {
        {"8-bit mono to the left at 70", 8, 1, {0, 1, 127, 128, 129, 255}, 70, kSideLeft,
         {0, 90, 1, 90, 127, 128, 128, 128, 129, 128, 255, 166}},
        {"8-bit mono to the right at 70", 8, 1, {0, 1, 127, 128, 129, 255}, 70, kSideRight,
         {90, 0, 90, 1, 128, 127, 128, 128, 128, 129, 166, 255}},
        {"8-bit mono to the left at 100", 8, 1, {0, 200}, 100, kSideLeft, {0, 128, 200, 128}},
        {"8-bit stereo to the right at 100", 8, 2, {10, 250, 200, 60}, 100, kSideRight, {128, 250, 128, 60}},
        {"8-bit stereo to the left at 1", 8, 2, {0, 0, 255, 255}, 1, kSideLeft, {0, 2, 255, 253}},
        {"8-bit stereo to the left at 0", 8, 2, {3, 250}, 0, kSideLeft, {3, 250}},
        {"16-bit mono to the right at 70", 16, 1, {-32768, -101, -3, 3, 101, 32767}, 70, kSideRight,
         {-9830, -32768, -30, -101, 0, -3, 0, 3, 30, 101, 9830, 32767}},
        {"16-bit mono to the left at 100", 16, 1, {-32768, 32767}, 100, kSideLeft, {-32768, 0, 32767, 0}},
        {"16-bit mono to the left at 0", 16, 1, {5, -5}, 0, kSideLeft, {5, 5, -5, -5}},
        {"16-bit stereo to the left at 100", 16, 2, {1000, -2000, -32768, 32767}, 100, kSideLeft,
         {1000, 0, -32768, 0}},
        {"16-bit stereo to the right at 70", 16, 2, {1000, -2000, -5, 7}, 70, kSideRight, {300, -2000, -1, 7}},
        {"16-bit stereo to the left at 70", 16, 2, {1000, -2000, -5, 7}, 70, kSideLeft, {1000, -600, -5, 2}},
    };
    for (const Case& c : cases) {
        const Bytes in = Pcm(c.bits, c.channels, c.in);
        const std::vector<uint8_t> exact(in.begin(), in.end());
        SoundImage made;
        ASSERT_TRUE(PanWaveImage(exact.data(), exact.size(), c.pan, c.side, &made)) << c.what;
        EXPECT_EQ(Pcm(c.bits, 2, c.out), Made(made)) << c.what;
        free(made.data);
    }
}

// Whatever the recording's header holds besides, the panned image has the
// plain header and whole frames only.
TEST(Pan, PlainHeaderAndWholeFrames) {
    // fmt of 18 bytes, a LIST chunk before the data, and half a frame at
    // the end of 16-bit stereo data.
    Bytes in = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,
                1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 0, 0,
                'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0,
                'd', 'a', 't', 'a', 6, 0, 0, 0, 0xE8, 0x03, 0x18, 0xFC, 0x64, 0x00};
    PutU32(in.data() + 4, static_cast<uint32_t>(in.size() - 8));
    SoundImage made;
    ASSERT_TRUE(PanWaveImage(in.data(), in.size(), 50, kSideRight, &made));
    // 22050 Hz, frame (1000, -1000): the left at half.
    Bytes expected = Pcm(16, 2, {500, -1000});
    PutU32(expected.data() + 24, 22050);
    PutU32(expected.data() + 28, 22050 * 4);
    EXPECT_EQ(expected, Made(made));
    free(made.data);
}

TEST(Pan, OtherFormatsAndSidesMakeNoImage) {
    Bytes noWave = Pcm(16, 1, {1000});
    memcpy(noWave.data() + 8, "WAVX", 4);
    Bytes fourChannels = Pcm(16, 4, {1, 2, 3, 4});
    Bytes noChannel = Pcm(16, 1, {1});
    PutU16(noChannel.data() + 22, 0);
    Bytes floating = Pcm(16, 1, {0, 0});
    PutU16(floating.data() + 20, 3);
    PutU16(floating.data() + 34, 32);
    Bytes pcm24 = Pcm(16, 1, {1, 2, 3});
    PutU16(pcm24.data() + 34, 24);
    struct Case {
        const char* what;
        Bytes image;
        CueSide side;
    };
    const Case cases[] = {
        {"float", floating, kSideLeft},
        {"24-bit PCM", pcm24, kSideRight},
        {"four channels", fourChannels, kSideLeft},
        {"no channel", noChannel, kSideRight},
        {"no WAV image", noWave, kSideLeft},
        {"side neither", Pcm(16, 1, {1000}), kSideNeither},
        {"no side at all", Pcm(8, 1, {1}), static_cast<CueSide>(3)},
    };
    for (const Case& c : cases) {
        SoundImage made = {reinterpret_cast<uint8_t*>(1), 1};
        EXPECT_FALSE(PanWaveImage(c.image.data(), c.image.size(), 70, c.side, &made)) << c.what;
        EXPECT_EQ(nullptr, made.data) << c.what;
    }
}

// Loads `image` into every slot of the bank, as LoadSoundBank leaves it.
void FillBank(const Bytes& image) {
    for (SoundImage& s : SoundBank) {
        s.size = image.size();
        s.data = static_cast<uint8_t*>(malloc(image.size()));
        memcpy(s.data, image.data(), image.size());
    }
}

// What the device gets for a call of each side, at start-up's volume and
// pan: the volume first, then the pan, once; a call about neither side and
// every call at pan 0 get the recording as scaled.
TEST(Pan, TheDeviceGetsTheImageOfTheCallsSide) {
    struct Case {
        const char* what;
        uint16_t bits, channels;
        std::vector<int32_t> in;
        int32_t volume, pan;
        std::vector<int32_t> neither;   // as recorded, after the volume
        std::vector<int32_t> left;      // stereo frames; empty: as neither
        std::vector<int32_t> right;
    };
    const Case cases[] = {
        {"16-bit mono, pan 0", 16, 1, {-7, 20000}, 100, 0, {-7, 20000}, {}, {}},
        {"16-bit mono, pan 70", 16, 1, {-7, 20000}, 100, 70, {-7, 20000},
         {-7, -2, 20000, 6000}, {-2, -7, 6000, 20000}},
        // -7 at half is -3, of which 30 % is 0: the pan works on the scaled
        // samples (-7 at 15 % at once would give -1).
        {"16-bit mono, volume 50, pan 70", 16, 1, {-7, 20000}, 50, 70, {-3, 10000},
         {-3, 0, 10000, 3000}, {0, -3, 3000, 10000}},
        {"16-bit mono, volume 50, pan 0", 16, 1, {-7, 20000}, 50, 0, {-3, 10000}, {}, {}},
        {"16-bit stereo, pan 100", 16, 2, {1000, -2000}, 100, 100, {1000, -2000}, {1000, 0}, {0, -2000}},
        {"16-bit stereo, volume 50, pan 70", 16, 2, {1001, -2001}, 50, 70, {500, -1000},
         {500, -300}, {150, -1000}},
        {"16-bit stereo, pan 0", 16, 2, {1000, -2000}, 100, 0, {1000, -2000}, {}, {}},
        {"8-bit mono, pan 70", 8, 1, {0, 255}, 100, 70, {0, 255}, {0, 90, 255, 166}, {90, 0, 166, 255}},
        // 0 at half is 64; its far side 128 + (-64 * 0) / 100.
        {"8-bit mono, volume 50, pan 100", 8, 1, {0, 255}, 50, 100, {64, 191}, {64, 128, 191, 128},
         {128, 64, 128, 191}},
        {"8-bit mono, pan 0", 8, 1, {0, 255}, 100, 0, {0, 255}, {}, {}},
        {"8-bit stereo, pan 70", 8, 2, {0, 255}, 100, 70, {0, 255}, {0, 166}, {90, 255}},
        {"8-bit stereo, volume 50, pan 70", 8, 2, {0, 255}, 50, 70, {64, 191}, {64, 146}, {109, 191}},
    };
    for (const Case& c : cases) {
        support::FreshDefaults();
        FillBank(Pcm(c.bits, c.channels, c.in));
        testing::internal::CaptureStdout();
        ApplyVolume(c.volume);
        ApplyPan(c.pan);
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << c.what;
        TrackMode = 2;
        PlayCue(Clear, kSideNeither);
        PlayCue(Clear, kSideLeft);
        PlayCue(Clear, kSideRight);
        PlayCue(Clear, kSideLeft);  // made once, not again per cue
        ASSERT_EQ(4u, fake::Plays().size()) << c.what;
        const Bytes neither = Pcm(c.bits, c.channels, c.neither);
        EXPECT_EQ(neither, fake::Plays()[0].image) << c.what;
        EXPECT_EQ(c.left.empty() ? neither : Pcm(c.bits, 2, c.left), fake::Plays()[1].image) << c.what;
        EXPECT_EQ(c.right.empty() ? neither : Pcm(c.bits, 2, c.right), fake::Plays()[2].image) << c.what;
        EXPECT_EQ(fake::Plays()[1].image, fake::Plays()[3].image) << c.what;
        ReleaseSoundBank();
    }
}

// The side comes from the call, the recording from the track: on KY1 a car
// on the right says "outside" from the right, on KY1R "inside".
TEST(Pan, OvalWordsComeFromTheSideOfTheCar) {
    support::FreshDefaults();
    for (int i = 0; i < kSoundCount; ++i) {
        const Bytes image = Pcm(8, 1, {i});
        SoundBank[i].size = image.size();
        SoundBank[i].data = static_cast<uint8_t*>(malloc(image.size()));
        memcpy(SoundBank[i].data, image.data(), image.size());
    }
    ApplyPan(100);
    struct Case {
        int32_t mode;
        int32_t kind;
        int coin;
        std::vector<int32_t> frame;  // the recording's index, 128 on the silent side
    };
    const Case cases[] = {
        {0, CarRight, 10, {128, 3}},   // outside.wav from the right
        {0, CarRight, 90, {128, 4}},   // outside2.wav
        {0, CarLeft, 10, {1, 128}},    // inside.wav from the left
        {1, CarRight, 10, {128, 1}},   // inside.wav from the right
        {1, CarLeft, 90, {4, 128}},    // outside2.wav from the left
        {0, ClearRight, 0, {128, 7}},  // clearin.wav from the right
        {0, ClearLeft, 0, {6, 128}},   // clearout.wav from the left
        {1, ClearLeft, 0, {7, 128}},   // clearin.wav from the left
        {2, CarRight, 10, {128, 12}},  // right.wav
    };
    for (const Case& c : cases) {
        TrackMode = c.mode;
        NextCoin(c.coin);
        PlayCue(c.kind, SideOfCue(c.kind, c.kind == CarLeft || c.kind == ClearRight,
                                  c.kind == CarRight || c.kind == ClearLeft));
        EXPECT_EQ(Pcm(8, 2, c.frame), fake::Plays().back().image) << "kind " << c.kind << " mode " << c.mode;
    }
    ReleaseSoundBank();
}

// A recording pan cannot place plays as recorded from both sides, with one
// line: the one the volume prints, not a second time.
TEST(Pan, OtherFormatsPlayAsRecordedWithOneLine) {
    Bytes floating = Pcm(16, 1, {0, 0});
    PutU16(floating.data() + 20, 3);
    PutU16(floating.data() + 34, 32);
    const Bytes fourChannels = Pcm(16, 4, {400, 800, -400, -800});
    const std::string floatLine = "Sound spotter/clear.wav is not 8-bit or 16-bit PCM: it plays at full volume.\n";
    const std::string channelsLine = "Sound spotter/clear.wav is neither mono nor stereo: it plays unpanned.\n";
    struct Case {
        const char* what;
        Bytes image;
        int32_t volume, pan;
        std::string lines;
        Bytes played;
    };
    const Case cases[] = {
        {"float at volume 50, pan 70", floating, 50, 70, floatLine, floating},
        {"float at volume 100, pan 70", floating, 100, 70, floatLine, floating},
        {"float at volume 50, pan 0", floating, 50, 0, floatLine, floating},
        {"float at volume 100, pan 0", floating, 100, 0, "", floating},
        {"four channels at volume 50, pan 70", fourChannels, 50, 70, channelsLine, Pcm(16, 4, {200, 400, -200, -400})},
        {"four channels at volume 100, pan 100", fourChannels, 100, 100, channelsLine, fourChannels},
    };
    for (const Case& c : cases) {
        support::FreshDefaults();
        SoundBank[0].size = c.image.size();
        SoundBank[0].data = static_cast<uint8_t*>(malloc(c.image.size()));
        memcpy(SoundBank[0].data, c.image.data(), c.image.size());
        testing::internal::CaptureStdout();
        ApplyVolume(c.volume);
        ApplyPan(c.pan);
        EXPECT_EQ(c.lines, testing::internal::GetCapturedStdout()) << c.what;
        for (CueSide side : {kSideLeft, kSideRight, kSideNeither}) PlayCue(Clear, side);
        ASSERT_EQ(3u, fake::Plays().size()) << c.what;
        for (const fake::Played& p : fake::Plays()) EXPECT_EQ(c.played, p.image) << c.what;
        ReleaseSoundBank();
    }
}

// The panned images go with the bank: once it is released (or reset), a
// new bank without pan plays its own recordings from every side.
TEST(Pan, ReleasingTheBankFreesThePannedImages) {
    for (void (*release)() : {ReleaseSoundBank, ResetSoundBank}) {
        support::FreshDefaults();
        FillBank(Pcm(16, 1, {1000}));
        ApplyPan(100);
        ApplyPan(50);  // made anew from the recording, the first ones freed
        PlayCue(Clear, kSideLeft);
        ASSERT_EQ(Pcm(16, 2, {1000, 500}), fake::Plays().back().image);
        release();
        PlayCue(Clear, kSideLeft);
        EXPECT_EQ(1u, fake::Plays().size()) << "nothing left to play";
        FillBank(Pcm(16, 1, {2000}));
        PlayCue(Clear, kSideLeft);
        PlayCue(Clear, kSideRight);
        ASSERT_EQ(3u, fake::Plays().size());
        EXPECT_EQ(Pcm(16, 1, {2000}), fake::Plays()[1].image);
        EXPECT_EQ(Pcm(16, 1, {2000}), fake::Plays()[2].image);
        ReleaseSoundBank();
    }
}

}  // namespace
