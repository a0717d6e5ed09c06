// LoadSettings on the fake platform: the console line, the defaults, every
// key in its own section, ports, flags, text buffer limits and the path
// built from a long current directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "fake/fake_platform.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class LoadSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "flankguard-settings-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(templ.data()));
        dir = templ;
        fake::Reset();
        fake::SetCurrentDirectory(dir.string());
        // Stale values that LoadSettings must overwrite.
        memset(&Settings, 0x5a, sizeof Settings);
    }
    void TearDown() override {
        std::error_code ignored;  // very long paths may defeat the removal on some systems
        fs::remove_all(dir, ignored);
    }

    void WriteConfig(const std::string& content) {
        fs::create_directories(dir / "spotter");
        std::ofstream out(dir / "spotter" / "config.cfg", std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    // Runs LoadSettings and returns what it printed.
    std::string Load() {
        testing::internal::CaptureStdout();
        LoadSettings();
        return testing::internal::GetCapturedStdout();
    }

    fs::path dir;
};

void ExpectDefaults(const SettingsRecord& s) {
    EXPECT_STREQ("127.0.0.1", s.address);
    EXPECT_EQ(29999, s.destPort);
    EXPECT_EQ(30000, s.srcPort);
    EXPECT_STREQ("", s.adminPass);
    EXPECT_EQ(1, s.autoReconnectOnRestart);
    EXPECT_EQ(1, s.autorunLFS);
    EXPECT_STREQ("./LFS.exe", s.LFSpath);
    EXPECT_EQ(23, s.maxXDistance);
    EXPECT_EQ(25, s.minSpeed);
    EXPECT_EQ(75, s.maxSpeedDiffFaster);
    EXPECT_EQ(75, s.maxSpeedDiffSlower);
    EXPECT_EQ(30, s.maxAngleDiff);
    EXPECT_EQ(2500, s.stillThereInterval);
    EXPECT_EQ(400, s.prediction);
    EXPECT_EQ(0, s.ovalOnly);
    EXPECT_EQ(100, s.volume);
    EXPECT_EQ(0, s.pan);
    EXPECT_EQ(0, s.sideLights);
    EXPECT_EQ(230, s.leftLightId);
    EXPECT_EQ(231, s.rightLightId);
    EXPECT_EQ(0, s.insimVersion);
}

// The one record of defaults that the program, its tests and tools share.
TEST_F(LoadSettingsTest, DefaultSettingsHoldTheDefaults) {
    ExpectDefaults(DefaultSettings());
}

const char kNoFile[] = "There is no settings file: every value takes its default.\n";

TEST_F(LoadSettingsTest, NoFilePrintsPathAndUsesDefaults) {
    EXPECT_EQ("Loading config " + dir.string() + "/spotter/config.cfg...\n\n" + kNoFile, Load());
    ExpectDefaults(Settings);
}

// A file that is there, even empty, is no missing file.
TEST_F(LoadSettingsTest, FileThereSaysNothingMore) {
    WriteConfig("");
    EXPECT_EQ("Loading config " + dir.string() + "/spotter/config.cfg...\n\n", Load());
    WriteConfig("[main]\ndestPort=1\n");
    EXPECT_EQ("Loading config " + dir.string() + "/spotter/config.cfg...\n\n", Load());
}

// A byte-order mark before the first section: the section still reads.
TEST_F(LoadSettingsTest, ByteOrderMarkBeforeTheFirstSection) {
    WriteConfig("\xEF\xBB\xBF[main]\r\ndestPort=1234\r\naddress=10.0.0.2\r\n[spotting]\r\nminSpeed=61\r\n");
    Load();
    EXPECT_EQ(1234, Settings.destPort);
    EXPECT_STREQ("10.0.0.2", Settings.address);
    EXPECT_EQ(61, Settings.minSpeed);
}

TEST_F(LoadSettingsTest, EmptyFileAndSpotterDirectoryAsFile) {
    WriteConfig("");
    Load();
    ExpectDefaults(Settings);

    // config.cfg is a directory: no file.
    fs::remove(dir / "spotter" / "config.cfg");
    fs::create_directories(dir / "spotter" / "config.cfg");
    Load();
    ExpectDefaults(Settings);
}

TEST_F(LoadSettingsTest, EveryKeyReadFromItsSection) {
    WriteConfig(
        "[main]\r\n"
        "address=10.1.2.3\r\n"
        "destPort=1000\r\n"
        "srcPort=2000\r\n"
        "adminPass=secret\r\n"
        "autoReconnectOnRestart=0\r\n"
        "autorunLFS=0\r\n"
        "LFSpath=/opt/lfs/LFS.exe\r\n"
        "[spotting]\r\n"
        "maxXDistance=5\r\n"
        "minSpeed=6\r\n"
        "maxSpeedDiffFaster=7\r\n"
        "maxSpeedDiffSlower=8\r\n"
        "maxAngleDiff=9\r\n"
        "stillThereInterval=10\r\n"
        "prediction=0\r\n"
        "ovalOnly=1\r\n");
    EXPECT_EQ("Loading config " + dir.string() + "/spotter/config.cfg...\n\n", Load());
    const SettingsRecord& s = Settings;
    EXPECT_STREQ("10.1.2.3", s.address);
    EXPECT_EQ(1000, s.destPort);
    EXPECT_EQ(2000, s.srcPort);
    EXPECT_STREQ("secret", s.adminPass);
    EXPECT_EQ(0, s.autoReconnectOnRestart);
    EXPECT_EQ(0, s.autorunLFS);
    EXPECT_STREQ("/opt/lfs/LFS.exe", s.LFSpath);
    EXPECT_EQ(5, s.maxXDistance);
    EXPECT_EQ(6, s.minSpeed);
    EXPECT_EQ(7, s.maxSpeedDiffFaster);
    EXPECT_EQ(8, s.maxSpeedDiffSlower);
    EXPECT_EQ(9, s.maxAngleDiff);
    EXPECT_EQ(10, s.stillThereInterval);
    EXPECT_EQ(0, s.prediction);
    EXPECT_EQ(1, s.ovalOnly);
}

// Each key is read from its own section only: the same keys under the
// other section name change nothing.
TEST_F(LoadSettingsTest, KeysInTheWrongSectionAreIgnored) {
    WriteConfig(
        "[spotting]\naddress=10.1.2.3\ndestPort=1000\nsrcPort=2000\nadminPass=x\n"
        "autoReconnectOnRestart=0\nautorunLFS=0\nLFSpath=y\n"
        "[main]\nmaxXDistance=5\nminSpeed=6\nmaxSpeedDiffFaster=7\nmaxSpeedDiffSlower=8\n"
        "maxAngleDiff=9\nstillThereInterval=10\nprediction=0\novalOnly=1\n");
    Load();
    ExpectDefaults(Settings);
}

TEST_F(LoadSettingsTest, SomeKeysKeepTheOthersDefault) {
    WriteConfig("[MAIN]\nAddress = \"192.168.0.20\"\n[spotting]\nminSpeed=40\nprediction=\n");
    Load();
    SettingsRecord expected = Settings;
    EXPECT_STREQ("192.168.0.20", Settings.address);
    EXPECT_EQ(40, Settings.minSpeed);
    // Everything else as without a file.
    strcpy(expected.address, "127.0.0.1");
    expected.minSpeed = 25;
    ExpectDefaults(expected);
}

struct NumberCase {
    const char* value;
    uint16_t destPort;  // also srcPort
    uint8_t flag;       // autorunLFS, autoReconnectOnRestart, ovalOnly
    int32_t integer;    // maxXDistance
};

TEST_F(LoadSettingsTest, PortsFlagsAndIntegers) {
    const NumberCase cases[] = {
        {"0", 0, 0, 0},
        {"1", 1, 1, 1},
        {"2", 2, 1, 2},
        {"-1", 65535, 1, -1},
        {"65535", 65535, 1, 65535},
        {"65536", 0, 1, 65536},
        {"95535", 29999, 1, 95535},
        {"4294967296", 0, 0, 0},  // wraps to 0 before the flag test
        {"0x10000", 0, 1, 65536},
        {"abc", 0, 0, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string v = c.value;
        WriteConfig("[main]\ndestPort=" + v + "\nsrcPort=" + v + "\nautorunLFS=" + v +
                    "\nautoReconnectOnRestart=" + v + "\n[spotting]\novalOnly=" + v + "\nmaxXDistance=" + v +
                    "\n");
        Load();
        EXPECT_EQ(c.destPort, Settings.destPort);
        EXPECT_EQ(c.destPort, Settings.srcPort);
        EXPECT_EQ(c.flag, Settings.autorunLFS);
        EXPECT_EQ(c.flag, Settings.autoReconnectOnRestart);
        EXPECT_EQ(c.flag, Settings.ovalOnly);
        EXPECT_EQ(c.integer, Settings.maxXDistance);
    }
}

TEST_F(LoadSettingsTest, TextsCutToTheirBuffers) {
    const std::string longText(600, 'q');
    WriteConfig("[main]\naddress=" + longText + "\nadminPass=\"" + longText + "\"\nLFSpath=" + longText + "\n");
    Load();
    EXPECT_EQ(longText.substr(0, 127), Settings.address);
    EXPECT_EQ(longText.substr(0, 127), Settings.adminPass);
    EXPECT_EQ(longText.substr(0, 255), Settings.LFSpath);
    // The next field after each buffer is read as its own value, not overrun.
    EXPECT_EQ(29999, Settings.destPort);
    EXPECT_EQ(1, Settings.autoReconnectOnRestart);
    EXPECT_EQ(23, Settings.maxXDistance);
}

TEST_F(LoadSettingsTest, TextsThatJustFit) {
    WriteConfig("[main]\naddress=" + std::string(127, 'a') + "\nLFSpath=" + std::string(255, 'l') + "\n");
    Load();
    EXPECT_EQ(std::string(127, 'a'), Settings.address);
    EXPECT_EQ(std::string(255, 'l'), Settings.LFSpath);
}

// A directory far longer than the Windows path buffer still gives the
// whole path, and the file below it is read.
TEST_F(LoadSettingsTest, LongCurrentDirectory) {
    const std::string longDir = "/" + std::string(5000, 'd') + "/x";
    fake::SetCurrentDirectory(longDir);
    EXPECT_EQ("Loading config " + longDir + "/spotter/config.cfg...\n\n" + kNoFile, Load());
    ExpectDefaults(Settings);

    // A real deep directory: the path must reach the file to read it.
    fs::path deep = dir;
    for (int i = 0; i < 15; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep / "spotter");
    {
        std::ofstream out(deep / "spotter" / "config.cfg", std::ios::binary);
        out << "[spotting]\nminSpeed=61\n";
    }
    fake::SetCurrentDirectory(deep.string());
    EXPECT_EQ("Loading config " + deep.string() + "/spotter/config.cfg...\n\n", Load());
    EXPECT_EQ(61, Settings.minSpeed);
}

// No current directory to be had: the path relative to it names the same
// file.
TEST_F(LoadSettingsTest, NoCurrentDirectory) {
    const fs::path processDir = fs::current_path();
    fs::current_path(dir);
    fake::SetCurrentDirectory("");
    EXPECT_EQ(std::string("Loading config spotter/config.cfg...\n\n") + kNoFile, Load());
    ExpectDefaults(Settings);

    WriteConfig("[spotting]\nminSpeed=61\n");
    EXPECT_EQ("Loading config spotter/config.cfg...\n\n", Load());
    EXPECT_EQ(61, Settings.minSpeed);
    fs::current_path(processDir);
}

// The spotter folder below the current directory: one line when it is not
// there, naming the folder looked for.
TEST(CheckDataFolderTest, NamesTheMissingFolder) {
    support::FreshDefaults();
    fake::SetCurrentDirectory("/games/lfs");
    testing::internal::CaptureStdout();
    CheckDataFolder();
    EXPECT_EQ("There is no folder /games/lfs/spotter: Flankguard reads its settings and sounds from the spotter "
              "folder below the folder it is started in. Start Flankguard from the folder that holds spotter/.\n",
              testing::internal::GetCapturedStdout());

    fake::AddDirectory("/games/lfs/spotter");
    testing::internal::CaptureStdout();
    CheckDataFolder();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(SettingsFileTextTest, UsesThePlatformSeparator) {
    EXPECT_STREQ("spotter/config.cfg", SettingsFileText());
}

}  // namespace

// insimVersion picks the wire protocol: 0 (or missing) the original, 9 or
// 10 today's; anything else is reported once and read as 0.
TEST_F(LoadSettingsTest, InsimVersionTakesOnlyTheProtocolsSpoken) {
    struct Case {
        const char* line;  // nullptr: no key
        int32_t version;
        bool reported;
    };
    const Case cases[] = {
        {nullptr, 0, false},          {"insimVersion=0", 0, false}, {"insimVersion=9", 9, false},
        {"insimVersion=10", 10, false}, {"insimVersion=8", 0, true},  {"insimVersion=11", 0, true},
        {"insimVersion=-9", 0, true},  {"insimVersion=1", 0, true},
    };
    const std::string loading = "Loading config " + dir.string() + "/spotter/config.cfg...\n\n";
    for (const Case& c : cases) {
        WriteConfig(std::string("[main]\n") + (c.line ? c.line : "") + "\n[spotting]\ninsimVersion=9\n");
        const std::string out = Load();
        EXPECT_EQ(c.version, Settings.insimVersion) << (c.line ? c.line : "no key");
        if (!c.reported) {
            EXPECT_EQ(loading, out) << c.line;
            continue;
        }
        const std::string said = std::string(c.line) +
                                 " is not a protocol Flankguard speaks (0: the original InSim, 9 or 10: today's, "
                                 "Live for Speed 0.7A and newer); using the original InSim.\n";
        EXPECT_EQ(loading + said, out);
    }
}

// volume and pan: 0 to 100 (defaults 100 and 0); anything else is clamped
// with a line naming the key. sideLights: a flag, 0 by default.
TEST_F(LoadSettingsTest, PercentagesAreClampedToZeroToHundred) {
    struct Case {
        const char* line;  // nullptr: no key
        int32_t volume;
        int32_t pan;
        const char* said;
    };
    const Case cases[] = {
        {nullptr, 100, 0, ""},
        {"volume=100", 100, 0, ""},
        {"volume=0", 0, 0, ""},
        {"volume=55", 55, 0, ""},
        {"volume=101", 100, 0, "volume=101 is outside 0 to 100; using 100.\n"},
        {"volume=-1", 0, 0, "volume=-1 is outside 0 to 100; using 0.\n"},
        {"volume=2147483647", 100, 0, "volume=2147483647 is outside 0 to 100; using 100.\n"},
        {"pan=0", 100, 0, ""},
        {"pan=70", 100, 70, ""},
        {"pan=100", 100, 100, ""},
        {"pan=101", 100, 100, "pan=101 is outside 0 to 100; using 100.\n"},
        {"pan=-1", 100, 0, "pan=-1 is outside 0 to 100; using 0.\n"},
        {"volume=-5\npan=300", 0, 100,
         "volume=-5 is outside 0 to 100; using 0.\npan=300 is outside 0 to 100; using 100.\n"},
    };
    const std::string loading = "Loading config " + dir.string() + "/spotter/config.cfg...\n\n";
    for (const Case& c : cases) {
        WriteConfig(std::string("[main]\nvolume=7\npan=7\n[spotting]\n") + (c.line ? c.line : "") + "\n");
        EXPECT_EQ(loading + c.said, Load()) << (c.line ? c.line : "no key");
        EXPECT_EQ(c.volume, Settings.volume) << (c.line ? c.line : "no key");
        EXPECT_EQ(c.pan, Settings.pan) << (c.line ? c.line : "no key");
    }
}

TEST_F(LoadSettingsTest, SideLightsIsAFlagOfSpotting) {
    const struct {
        const char* text;
        uint8_t sideLights;
    } cases[] = {
        {"[spotting]\n", 0},
        {"[spotting]\nsideLights=1\n", 1},
        {"[spotting]\nsideLights=5\n", 1},
        {"[spotting]\nsideLights=0\n", 0},
        {"[main]\nsideLights=1\n", 0},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        Load();
        EXPECT_EQ(c.sideLights, Settings.sideLights) << c.text;
    }
}


// The lights' button ids: 0 to 239 (defaults 230 and 231), clamped with a
// line; the two never the same, the right one moved on with a line.
TEST_F(LoadSettingsTest, LightIdsAreButtonIdsAndNeverTheSame) {
    struct Case {
        const char* lines;
        int32_t left, right;
        const char* said;
    };
    const Case cases[] = {
        {"", 230, 231, ""},
        {"leftLightId=0\nrightLightId=239", 0, 239, ""},
        {"leftLightId=240", 239, 231, "leftLightId=240 is outside 0 to 239; using 239.\n"},
        {"leftLightId=-1", 0, 231, "leftLightId=-1 is outside 0 to 239; using 0.\n"},
        {"rightLightId=1000", 230, 239, "rightLightId=1000 is outside 0 to 239; using 239.\n"},
        {"leftLightId=12\nrightLightId=12", 12, 13, "leftLightId and rightLightId are both 12; using 13 for rightLightId.\n"},
        {"leftLightId=239\nrightLightId=400", 239, 238,
         "rightLightId=400 is outside 0 to 239; using 239.\n"
         "leftLightId and rightLightId are both 239; using 238 for rightLightId.\n"},
        {"rightLightId=230", 230, 231, "leftLightId and rightLightId are both 230; using 231 for rightLightId.\n"},
    };
    const std::string loading = "Loading config " + dir.string() + "/spotter/config.cfg...\n\n";
    for (const Case& c : cases) {
        WriteConfig(std::string("[main]\nleftLightId=3\n[spotting]\n") + c.lines + "\n");
        EXPECT_EQ(loading + c.said, Load()) << c.lines;
        EXPECT_EQ(c.left, Settings.leftLightId) << c.lines;
        EXPECT_EQ(c.right, Settings.rightLightId) << c.lines;
    }
}
