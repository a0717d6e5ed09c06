// Support for the launcher tests (Linux): Xvfb, temporary directories,
// child processes, fake_lfs reports, a UDP sink and /proc look-ups.
#include "launch_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace launchtest {

int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    for (;;) {
        if (done()) return true;
        if (NowMs() >= end) return false;
        usleep(1000);
    }
}

std::string FakeLfsPath() {
    return FAKE_LFS_EXE;
}

// --- Files -------------------------------------------------------------------

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/flankguard-launch-XXXXXX";
    const char* made = mkdtemp(tmpl);
    // When mkdtemp fails, path_ stays empty, and the destructor then removes nothing. canonical
    // resolves any symbolic links in the /tmp path, so the stored path is the one the kernel would
    // report for a process working there.
    path_ = made ? std::filesystem::canonical(made).string() : std::string();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing out of a destructor, and any failure
    // is ignored.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    // The throwing directory_iterator constructor is used here, so an empty or vanished path_
    // raises std::filesystem::filesystem_error.
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    {
        // The inner block closes the stream, which flushes the text before chmod runs. trunc
        // overwrites any earlier content.
        std::ofstream out(path, std::ios::trunc | std::ios::binary);
        out << text;
    }
    // chmod is not reduced by the umask, so a mode such as 0755 really makes the file executable.
    chmod(path.c_str(), mode);
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// --- Xvfb --------------------------------------------------------------------

bool Xvfb::Start(int number, const std::string& authFile) {
    // An explicit number gets one attempt and no search.
    if (number >= 0) return StartOn(number, authFile);
    // Display numbers 50-89, starting at one of this process's own, so that
    // tests running side by side rarely meet; a taken number fails at once.
    const int first = static_cast<int>(getpid() % 40);
    for (int i = 0; i < 40; ++i) {
        // With pid 1234, first is 34, so the tries run 84 to 89 and then wrap to 50 through 83.
        if (StartOn(50 + (first + i) % 40, authFile)) return true;
    }
    return false;
}

bool Xvfb::StartOn(int number, const std::string& authFile) {
    int ready[2];
    // Both ends are close-on-exec so that no other child forked meanwhile inherits them. The child
    // below clears the flag on the write end only.
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    const std::string display = ":" + std::to_string(number);
    // Xvfb's -displayfd takes the write end's descriptor number, which the forked child inherits
    // unchanged.
    const std::string fd = std::to_string(ready[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        // The kernel kills Xvfb if the test process dies. The getppid check covers a parent that
        // died before prctl took effect: the child has then been reparented and exits with 125.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(125);
        // Clearing FD_CLOEXEC lets the write end survive execvp, so Xvfb can report on it.
        fcntl(ready[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<const char*> args = {"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp",
                                         "-noreset", "-screen", "0", "320x240x24"};
        if (!authFile.empty()) {
            args.push_back("-auth");
            args.push_back(authFile.c_str());
        }
        args.push_back(nullptr);
        // execvp searches PATH. If it fails, the child exits with 127, the parent reads EOF with
        // nothing received, and the start counts as failed.
        execvp("Xvfb", const_cast<char* const*>(args.data()));
        _exit(127);
    }
    // The parent drops its copy of the write end so that read returns 0 once the child exits,
    // instead of the loop waiting out the 10 s.
    close(ready[1]);
    // The server writes its number once it accepts clients.
    std::string got;
    pollfd p = {ready[0], POLLIN, 0};
    const int64_t end = NowMs() + 10000;
    // The loop reads until a newline, EOF, an error or the deadline. Polling in 100 ms steps keeps
    // the deadline checked.
    while (got.find('\n') == std::string::npos && NowMs() < end) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        const ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(ready[0]);
    // The reply must parse as the requested number, for example "57\n" for display 57. An empty
    // reply, as when the display is taken and Xvfb exits, fails; the child is then killed and
    // reaped so no zombie remains.
    if (got.empty() || atoi(got.c_str()) != number) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    pid_ = pid;
    number_ = number;
    return true;
}

void Xvfb::Stop(bool hard) {
    // pid_ of -1 means no server, so Stop after a failed Start or a second Stop does nothing.
    if (pid_ < 0) return;
    kill(pid_, hard ? SIGKILL : SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// --- Reports -----------------------------------------------------------------

long Report::Number(const std::string& key) const {
    auto it = facts.find(key);
    // atol turns text that is not a number into 0, so Number is -1 only for a missing key.
    return it == facts.end() ? -1 : atol(it->second.c_str());
}

std::string Report::Fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? "" : it->second;
}

bool ReadReport(const std::string& path, Report* report) {
    std::ifstream in(path);
    if (!in) return false;
    Report r;
    std::string line;
    // Each line is "key value", where the value is everything after the first space. A line
    // without a space becomes a key with an empty value, and a repeated key keeps its last value.
    // The result is true as soon as the file opens, even if it is empty.
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "arg") {
            r.args.push_back(value);
        } else if (key == "fd") {
            const size_t s = value.find(' ');
            // "fd 3 /dev/null" gives fds[3] = "/dev/null", and "fd 5" with nothing after it gives
            // an empty string.
            r.fds[atoi(value.c_str())] = s == std::string::npos ? "" : value.substr(s + 1);
        } else {
            r.facts[key] = value;
        }
    }
    *report = r;
    return true;
}

bool WaitForReport(const std::string& path, Report* report, int timeoutMs) {
    return WaitFor([&] { return ReadReport(path, report); }, timeoutMs);
}

bool ShowWindow(Child* child, const TempDir& dir, const std::string& display,
                const std::map<std::string, std::string>& env, Report* report) {
    std::map<std::string, std::string> all = env;
    // DISPLAY always comes from the argument. FAKE_LFS_REPORT defaults to window.txt in dir unless
    // the caller set it.
    all["DISPLAY"] = display;
    if (!all.count("FAKE_LFS_REPORT")) all["FAKE_LFS_REPORT"] = dir.File("window.txt");
    const std::string path = all["FAKE_LFS_REPORT"];
    // Removing an old report keeps WaitForReport from accepting a stale file from an earlier
    // start.
    unlink(path.c_str());
    // Clearing first stops settings from a previous start carrying over. The map yields the
    // variables in name order.
    child->extraEnv.clear();
    for (const auto& [name, value] : all) child->extraEnv.push_back(name + "=" + value);
    if (!child->Start(FakeLfsPath(), dir.Path())) return false;
    Report r;
    if (!WaitForReport(path, &r)) return false;
    if (report) *report = r;
    // The "window" fact must be a positive number. Otherwise its text is printed to help diagnose
    // the failure.
    if (r.Number("window") > 0) return true;
    fprintf(stderr, "fake_lfs on %s showed no window: %s\n", display.c_str(), r.Fact("window").c_str());
    return false;
}

bool SignalFake(pid_t pid, int sig, const std::string& reportPath, int ack) {
    const std::string ackPath = reportPath + ".ack";
    // If kill fails, for instance because there is no such process, false is returned without
    // waiting.
    if (kill(pid, sig) != 0) return false;
    return WaitFor(
        [&] {
            std::ifstream in(ackPath);
            int n = 0;
            // A missing or non-numeric ack file counts as not yet acknowledged. The wait succeeds
            // once the first integer in it reaches ack.
            return in >> n && n >= ack;
        },
        3000);
}

// --- UDP ---------------------------------------------------------------------


UdpSink::UdpSink() {
    // The socket is non-blocking so that Drain's recv fails at once when the queue is empty,
    // instead of waiting.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero from the value-initialisation, so the kernel picks a free port, and
    // getsockname reads it back.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

UdpSink::~UdpSink() {
    if (fd_ >= 0) close(fd_);
}

void UdpSink::Drain() {
    uint8_t buf[2048];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) >= 0) received_.emplace_back(buf, buf + n);
}

// The layout is three identifier bytes, a zero, and the value little-endian in bytes 4 to 7. For
// example, Small("ACK", 0x0205) is 41 43 4B 00 05 02 00 00, and -1 gives FF FF FF FF. id must
// point to at least three readable bytes.
std::vector<uint8_t> Small(const char* id, int32_t value) {
    std::vector<uint8_t> p(8, 0);
    memcpy(p.data(), id, 3);
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

std::string IdOf(const std::vector<uint8_t>& datagram) {
    if (datagram.size() < 3) return "";
    return std::string(reinterpret_cast<const char*>(datagram.data()), 3);
}

// --- /proc -------------------------------------------------------------------

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    DIR* d = opendir("/proc");
    if (!d) return children;
    while (dirent* e = readdir(d)) {
        // Only the numeric entries of /proc are processes.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        // A process that exits between readdir and the open fails getline here and is skipped.
        if (!std::getline(in, stat)) continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid) children.push_back(static_cast<pid_t>(atol(e->d_name)));
    }
    closedir(d);
    return children;
}

}  // namespace launchtest
