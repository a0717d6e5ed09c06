// The measuring helper of script/measure: starts the real program against
// the stand-in simulator on loopback and measures
//   latency  the time from the first MCI datagram of a set leaving the
//            simulator to the first byte of the call-out it causes reaching
//            the audio device: an ALSA "file" device (slave null) writing
//            into a FIFO that a reader thread time-stamps;
//   idle     the CPU time the connected program uses per minute without any
//            traffic, and its resident memory with the shipped voice pack;
//            beside it, the cost of a bare loop of the same 25 ms cycle;
//   backlog  whether datagrams are lost at the simulator's highest rate when
//            cues take their real playing time: the same "file" device, but
//            its FIFO is read at the recordings' byte rate (22050 Hz, 16-bit
//            mono) through a one-page pipe, so a cue blocks the program for
//            about as long as on a sound card.
//
//   flankguard_measure latency [--cues N] [--exe PATH] [--pack DIR] [--wine WINE]
//   flankguard_measure idle [--seconds S] [--exe PATH] [--pack DIR]
//   flankguard_measure backlog [--seconds S] [--exe PATH] [--pack DIR]
//
// With --wine, PATH is a Windows build, started as `WINE PATH` with the
// environment's WINEPREFIX; its sound goes through Wine to ALSA's default
// device, which the measurement points at the same FIFO.
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/soak/field32.h"
#include "../tests/soak/proc_stats.h"
#include "program.h"
#include "sim/peer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string mode;
    std::string exe = FLANKGUARD_EXE;
    std::string pack = FLANKGUARD_PACK;
    std::string wine;  // a Windows build under this Wine
    int cues = 300;
    int seconds = 0;  // 0: the mode's own default
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Fail(const std::string& why) {
    fprintf(stderr, "flankguard_measure: %s\n", why.c_str());
    exit(1);
}

// The program in a temporary directory with the voice pack, connected to
// the simulator with 32 players, all recognised.
struct Rig {
    std::string dir;
    sim::Peer sim;
    e2e::Program program;
    pid_t pid = -1;
    unsigned short srcPort = 0;

    ~Rig() {
        program.Kill();
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

    void Prepare(const Options& o) {
        std::string pattern = (std::filesystem::temp_directory_path() / "flankguard-measure-XXXXXX").string();
        if (!mkdtemp(pattern.data())) Fail("mkdtemp failed");
        dir = pattern;
        if (!sim.Open(0)) Fail(sim.Error());
        srcPort = e2e::FreeUdpPort();
        const int sounds = field32::PrepareRunDir(dir, o.pack, sim.Port(), srcPort);
        if (sounds != 16) Fail("expected 16 WAV files in " + o.pack + ", found " + std::to_string(sounds));
        field32::ConfigurePeer(sim);
    }

    void Start(const Options& o) {
        std::string error;
        std::vector<std::string> command{o.exe};
        if (!o.wine.empty()) command.insert(command.begin(), o.wine);
        if (!program.Start(command, dir, &error)) Fail(error);
        pid = procstats::ChildOf(getpid());
        if (pid < 0) Fail("cannot find the program's process");
        // Wine takes a while to start.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(o.wine.empty() ? 10 : 60);
        while (program.Stdout().find("Player 31: ") == std::string::npos) {
            if (Clock::now() > deadline || !program.Alive())
                Fail("the program did not connect; its output:\n" + program.Stdout());
            sim.Pump(5);
            program.Drain();
        }
    }

    void Service(int waitMs) {
        sim.Pump(waitMs);
        program.Drain();
    }
};

std::vector<sim::CarRecord> Scene(bool left, bool right = false) {
    return field32::Scene(left, right);
}

void SendSet(sim::Peer& sim, const std::vector<sim::CarRecord>& cars) {
    if (!field32::SendSet(sim, cars)) Fail("send failed");
}

// Time-stamps what the audio device writes into the FIFO.
struct FifoWatch {
    std::string path;
    std::mutex lock;
    bool armed = false;
    bool seen = false;
    Clock::time_point first;
    Clock::time_point last;
    size_t bytes = 0;
    std::atomic<bool> stop{false};
    std::thread reader;

    // With `bytesPerSecond`, the FIFO holds one page and is read no faster
    // than that, so the writer plays in real time.
    double bytesPerSecond = 0;

    void Open(const std::string& fifo, double paceBytesPerSecond = 0) {
        path = fifo;
        bytesPerSecond = paceBytesPerSecond;
        if (mkfifo(path.c_str(), 0600) != 0) Fail("mkfifo " + path + ": " + strerror(errno));
        // Open before the program plays, so its device's open for writing
        // does not wait for a reader.
        const int fd = OpenFifo();
        if (fd < 0) Fail("cannot open " + path + ": " + strerror(errno));
        reader = std::thread([this, fd] { Run(fd); });
    }

    int OpenFifo() {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0 && bytesPerSecond > 0) fcntl(fd, F_SETPIPE_SZ, 4096);
        return fd;
    }

    // Reads until stopped; the FIFO is reopened when its writer closes.
    void Run(int fd) {
        static char buf[1 << 16];
        double tokens = 0;
        Clock::time_point refilled = Clock::now();
        while (!stop) {
            size_t want = sizeof buf;
            if (bytesPerSecond > 0) {
                const Clock::time_point now = Clock::now();
                tokens = std::min(4096.0, tokens + std::chrono::duration<double>(now - refilled).count() * bytesPerSecond);
                refilled = now;
                if (tokens < 64) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                want = static_cast<size_t>(tokens);
            }
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, bytesPerSecond > 0 ? 2 : 50) <= 0) continue;
            const ssize_t n = read(fd, buf, want);
            const Clock::time_point now = Clock::now();
            if (n > 0 && bytesPerSecond > 0) tokens -= static_cast<double>(n);
            if (n > 0) {
                std::lock_guard<std::mutex> g(lock);
                if (armed && !seen) {
                    seen = true;
                    first = now;
                }
                last = now;
                bytes += static_cast<size_t>(n);
            } else if (n == 0 || (p.revents & POLLHUP)) {
                close(fd);
                fd = OpenFifo();
            }
        }
        close(fd);
    }

    void Arm() {
        std::lock_guard<std::mutex> g(lock);
        armed = true;
        seen = false;
        bytes = 0;
    }

    ~FifoWatch() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
};

// The program's audio device: an ALSA "file" device over the null device,
// writing the raw samples into the FIFO of the run directory.
void UseFifoDevice(Rig& rig) {
    std::ofstream alsa(rig.dir + "/asound.conf");
    // The same device under its own name and as the default, which is
    // where Wine's sound goes.
    for (const char* name : {"measure", "default"})
        alsa << "pcm." << name << " {\n  type file\n  slave.pcm { type null }\n  file \"" << rig.dir
             << "/cue.fifo\"\n  format \"raw\"\n}\n";
    rig.program.extraEnv = {"AUDIODEV=measure", "ALSA_CONFIG_PATH=" + rig.dir + "/asound.conf"};
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    if (rank < 1) rank = 1;
    return v[rank - 1];
}

int Latency(const Options& o) {
    Rig rig;
    rig.Prepare(o);
    FifoWatch watch;
    watch.Open(rig.dir + "/cue.fifo");
    UseFifoDevice(rig);
    rig.Start(o);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapUs(30000, 80000);
    const int warmUp = 2;  // the first cue opens the device
    std::vector<double> latencies, spans;
    std::vector<size_t> sizes;
    int missed = 0;
    for (int trial = 0; trial < o.cues + warmUp; ++trial) {
        // A random gap, so the sets land at every phase of the 25 ms cycle.
        const Clock::time_point sendAt = Clock::now() + std::chrono::microseconds(gapUs(random));
        while (Clock::now() < sendAt) {
            const int left = static_cast<int>(Ms(sendAt - Clock::now()));
            rig.Service(left > 2 ? left - 2 : 0);
        }
        std::this_thread::sleep_until(sendAt);
        watch.Arm();
        const Clock::time_point sent = Clock::now();
        SendSet(rig.sim, Scene(trial % 2 == 0));
        // Until the cue's bytes have stopped for 30 ms, at most 2 s.
        const Clock::time_point deadline = sent + std::chrono::seconds(2);
        bool seen = false;
        Clock::time_point first, last;
        size_t bytes = 0;
        for (;;) {
            rig.Service(2);
            {
                std::lock_guard<std::mutex> g(watch.lock);
                seen = watch.seen;
                first = watch.first;
                last = watch.last;
                bytes = watch.bytes;
            }
            const Clock::time_point now = Clock::now();
            if (seen && now - last > std::chrono::milliseconds(30)) break;
            if (now > deadline) break;
        }
        if (!rig.program.Alive()) Fail("the program ended; its output:\n" + rig.program.Stdout());
        if (!seen) {
            ++missed;
            continue;
        }
        if (trial < warmUp) continue;
        latencies.push_back(Ms(first - sent));
        spans.push_back(Ms(last - first));
        sizes.push_back(bytes);
    }
    if (latencies.empty()) Fail("no cue reached the device");
    double sum = 0;
    for (double l : latencies) sum += l;
    const double median = Percentile(latencies, 50), p99 = Percentile(latencies, 99);
    printf("call-out latency, MCI sent -> first sample at the device, %zu cues (%d warm-up not counted, %d missed):\n",
           latencies.size(), warmUp, missed);
    printf("  min %.2f ms  median %.2f ms  mean %.2f ms  p90 %.2f ms  p99 %.2f ms  max %.2f ms\n",
           Percentile(latencies, 0), median, sum / static_cast<double>(latencies.size()), Percentile(latencies, 90),
           p99, Percentile(latencies, 100));
    printf("  a cue's samples reach the device within %.2f ms of its first byte (median), %.2f ms (max);"
           " %zu to %zu bytes a cue\n",
           Percentile(spans, 50), Percentile(spans, 100), *std::min_element(sizes.begin(), sizes.end()),
           *std::max_element(sizes.begin(), sizes.end()));
    if (!o.wine.empty()) return 0;  // no target under Wine
    const bool ok = median <= 2.0 && p99 <= 5.0 && missed == 0;
    printf("  targets median <= 2 ms, p99 <= 5 ms: %s\n", ok ? "met" : "NOT met");
    return ok ? 0 : 2;
}

// CPU seconds per minute of a bare 25 ms loop (sleep 25 ms, poll an idle
// UDP socket without waiting, read the clock) on a thread of this process,
// for `seconds`: what a wake-up every 25 ms costs on this machine whatever
// the program does.
double FloorPerMinute(int seconds) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    auto ranNs = [] {
        std::ifstream f("/proc/thread-self/schedstat");
        uint64_t ns = 0;
        f >> ns;
        return ns;
    };
    const uint64_t before = ranNs();
    const Clock::time_point from = Clock::now();
    for (int i = 0; i < seconds * 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 0);
        (void)Clock::now();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const uint64_t after = ranNs();
    close(fd);
    return static_cast<double>(after - before) / 1e9 * 60 / wall;
}

int Idle(const Options& o) {
    const int seconds = o.seconds ? o.seconds : 50;
    Rig rig;
    rig.Prepare(o);
    rig.program.extraEnv = {"AUDIODEV=null"};
    rig.Start(o);
    // Let the handshake's answers settle.
    for (int i = 0; i < 20; ++i) rig.Service(100);
    const size_t outputBefore = rig.program.Stdout().size();
    const procstats::Sample a = procstats::Read(rig.pid);
    const Clock::time_point from = Clock::now();
    const Clock::time_point until = from + std::chrono::seconds(seconds);
    // A connected simulator sends at least one datagram a minute; a window
    // longer than 55 s gets one LAP every 50 s so the silence rule does not
    // reconnect.
    Clock::time_point nextKeepalive = from + std::chrono::seconds(50);
    int keepalives = 0;
    double floorPerMin = 0;
    std::thread floor([&] { floorPerMin = FloorPerMinute(seconds); });
    while (Clock::now() < until) {
        rig.Service(200);
        if (seconds > 55 && Clock::now() >= nextKeepalive) {
            rig.sim.SendAcked("LAP", static_cast<uint16_t>(++keepalives));
            nextKeepalive += std::chrono::seconds(50);
        }
    }
    const procstats::Sample b = procstats::Read(rig.pid);
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    floor.join();
    if (!a.ok || !b.ok || !rig.program.Alive()) Fail("the program ended during the measurement");
    if (rig.program.Stdout().find("Connecting", outputBefore) != std::string::npos)
        Fail("the program reconnected during the measurement");
    const double cpu = b.cpuSeconds - a.cpuSeconds;
    const double runS = static_cast<double>(b.runNs - a.runNs) / 1e9;
    printf("idle cost, connected, %d datagram(s) in %.1f s:\n", keepalives, wall);
    printf("  CPU utime+stime %.2f s in %.1f s = %.4f s/min (10 ms ticks); schedstat %.4f s = %.4f s/min\n", cpu,
           wall, cpu * 60 / wall, runS, runS * 60 / wall);
    printf("  wake-ups %.1f /s (voluntary context switches)\n",
           static_cast<double>(b.voluntarySwitches - a.voluntarySwitches) / wall);
    const double perMin = (runS > 0 ? runS : cpu) * 60 / wall;
    printf("  a bare 25 ms loop (sleep 25 ms, poll, clock) beside it: %.4f s/min; the program %.2f times that\n",
           floorPerMin, floorPerMin > 0 ? perMin / floorPerMin : 0.0);
    printf("  VmRSS %ld KiB (%.2f MiB), VmHWM %ld KiB, with the shipped voice pack\n", b.rssKiB, b.rssKiB / 1024.0,
           b.hwmKiB);
    const bool absolute = perMin <= 0.05, relative = perMin <= 1.5 * floorPerMin, memory = b.rssKiB <= 8 * 1024;
    const bool ok = absolute && relative && memory;
    printf("  targets <= 0.05 s/min: %s; <= 1.5 times the bare loop: %s; VmRSS <= 8 MiB: %s\n",
           absolute ? "met" : "NOT met", relative ? "met" : "NOT met", memory ? "met" : "NOT met");
    return ok ? 0 : 2;
}

// The simulator's highest rate (a set of 32 cars in four MCI every 10 ms and
// an acknowledged packet every 10 ms) with cues that take their real time:
// car 1 on the left for 3 s, car 2 on the right for 1 s, both for 1 s,
// nobody for 1 s. Counts the acknowledgements that never come back.
int Backlog(const Options& o) {
    const int seconds = o.seconds ? o.seconds : 30;
    Rig rig;
    rig.Prepare(o);
    FifoWatch watch;
    watch.Open(rig.dir + "/cue.fifo", 44100.0);
    UseFifoDevice(rig);
    rig.Start(o);
    watch.Arm();

    const size_t from = rig.sim.Received().size();
    size_t acked = 0;
    unsigned long maxQueue = 0;
    const Clock::time_point start = Clock::now();
    const long sets = seconds * 100L;
    for (long set = 0; set < sets; ++set) {
        const Clock::time_point due = start + std::chrono::milliseconds(set * 10);
        for (;;) {
            rig.Service(0);
            const double left = Ms(due - Clock::now());
            if (left <= 1) break;
            rig.Service(static_cast<int>(left) - 1);
        }
        std::this_thread::sleep_until(due);
        const long at = set % 600;
        SendSet(rig.sim, Scene(at < 300 || (at >= 400 && at < 500), at >= 300 && at < 500));
        rig.sim.SendAcked(sim::kAckedKinds[acked % 11].id, static_cast<uint16_t>(acked % 65535 + 1));
        ++acked;
        if (set % 5 == 0) maxQueue = std::max(maxQueue, procstats::UdpByPort(rig.srcPort).rxQueueBytes);
    }
    // Whatever is still queued gets its answer once the cues are over.
    const Clock::time_point drainBy = Clock::now() + std::chrono::seconds(5);
    size_t answered = 0;
    while (Clock::now() < drainBy) {
        rig.Service(20);
        answered = 0;
        for (size_t i = from; i < rig.sim.Received().size(); ++i)
            if (sim::IsSmall(rig.sim.Received()[i].bytes, "ACK")) ++answered;
        if (answered >= acked) break;
    }
    if (!rig.program.Alive()) Fail("the program ended; its output:\n" + rig.program.Stdout());
    const procstats::UdpSocket udp = procstats::UdpByPort(rig.srcPort);
    size_t played = 0;
    {
        std::lock_guard<std::mutex> g(watch.lock);
        played = watch.bytes;
    }
    printf("backlog at 500 datagrams/s for %d s with cues paced in real time (%.1f s of sound played):\n", seconds,
           static_cast<double>(played) / 44100.0);
    printf("  %zu acknowledged packets sent, %zu answered, %zu lost; kernel drops at the program's socket %lu;"
           " receive queue up to %lu bytes (SO_RCVBUF default here %s bytes)\n",
           acked, answered, acked > answered ? acked - answered : 0, udp.drops, maxQueue,
           [] {
               static char text[32] = "?";
               std::ifstream f("/proc/sys/net/core/rmem_default");
               std::string v;
               if (f >> v) snprintf(text, sizeof text, "%s", v.c_str());
               return text;
           }());
    return answered >= acked && udp.drops == 0 ? 0 : 2;
}

Options Parse(int argc, char** argv) {
    Options o;
    if (argc < 2)
        Fail("usage: flankguard_measure latency|idle|backlog [--cues N] [--seconds S] [--exe PATH] [--pack DIR]"
             " [--wine WINE]");
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Fail("missing value after " + arg);
        const char* value = argv[++i];
        if (arg == "--cues") o.cues = atoi(value);
        else if (arg == "--seconds") o.seconds = atoi(value);
        else if (arg == "--exe") o.exe = value;
        else if (arg == "--pack") o.pack = value;
        else if (arg == "--wine") o.wine = value;
        else Fail("unknown option " + arg);
    }
    if (o.cues < 1 || o.seconds < 0) Fail("--cues and --seconds take a positive number");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    // The program's environment is this one plus Program::extraEnv, where
    // the first entry of a name wins: nothing of the audio set-up may be
    // inherited.
    unsetenv("AUDIODEV");
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("FLANKGUARD_TRACE");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.mode == "latency") return Latency(o);
    if (o.mode == "idle") return Idle(o);
    if (o.mode == "backlog") return Backlog(o);
    Fail("unknown mode " + o.mode);
}
