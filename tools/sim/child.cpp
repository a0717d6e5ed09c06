// Starting, reading and ending child programs (fork/exec, pipes).
#include "sim/child.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace sim {

namespace {

// Appends everything the descriptor has ready until read reports end of file or would block, and
// retries on EINTR. It returns without waiting only because Start makes both read ends O_NONBLOCK.
// A negative descriptor is a no-op.
void ReadAll(int fd, std::string* into) {
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: nothing more for now; 0: the writer is gone
    }
}

// Takes the descriptor by reference and sets it to -1, so a second call from the destructor or the
// next Start closes nothing twice.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// errno must still hold the failing call's value here, giving e.g. "pipe: Too many open files". It
// always returns false, so callers can return it directly.
bool Fail(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + strerror(errno);
    return false;
}

// An entry without '=' is returned whole as its own name.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

// Kill waits for a running child, so none is left unreaped when the object goes.
Child::~Child() {
    Kill();
    CloseFd(outFd_);
    CloseFd(errFd_);
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& dir, std::string* error) {
    // Kills and reaps any previous child and drops its unread output. The Read offsets reset with
    // the buffers, so a reused Child starts again from zero.
    Kill();
    CloseFd(outFd_);
    CloseFd(errFd_);
    out_.clear();
    err_.clear();
    outRead_ = errRead_ = 0;
    pid_ = -1;
    if (argv.empty()) {
        errno = EINVAL;
        return Fail(error, "start");
    }
    int out[2], err[2];
    // Both pipes are close-on-exec. In the child, dup2 onto 1 and 2 makes copies without that
    // flag, so only those copies survive exec.
    if (pipe2(out, O_CLOEXEC) != 0) return Fail(error, "pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return Fail(error, "pipe");
    }
    std::vector<std::string> envText;
    // With extraEnv {"HOME=/tmp"}, the inherited HOME entry is skipped here and HOME=/tmp is
    // appended after the loop.
    for (char** e = environ; *e; ++e) {
        const std::string name = NameOf(*e);
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(),
                                          [&](const std::string& extra) { return NameOf(extra) == name; });
        const bool unset = std::find(unsetEnv.begin(), unsetEnv.end(), name) != unsetEnv.end();
        if (!replaced && !unset && name != "FLANKGUARD_TRACE") envText.push_back(*e);
    }
    for (const std::string& extra : extraEnv) envText.push_back(extra);
    std::vector<char*> env;
    // The pointers refer into envText and args, which stay alive in this frame up to execvp. args
    // is a copy because execvp takes non-const char*.
    for (std::string& s : envText) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // Read before fork, so the child can name its parent to TieChildToParent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return Fail(error, "fork");
    }
    if (pid == 0) {
        TieChildToParent(parent);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A failed chdir exits with 126 and a failed exec with 127. Start has already returned
        // true by then, so these show only in ExitStatus.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        // Every other descriptor of this process stays behind.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // execvp looks a bare name up on PATH, in the child's environment.
        environ = env.data();
        execvp(argp[0], argp.data());
        _exit(127);
    }
    // Without closing the parent's write ends, the read ends would never report end of file once
    // the child exits.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL, 0) | O_NONBLOCK);
    fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL, 0) | O_NONBLOCK);
    pid_ = pid;
    reaped_ = false;
    status_ = 0;
    return true;
}

void Child::Drain() const {
    ReadAll(outFd_, &out_);
    ReadAll(errFd_, &err_);
}

const std::string& Child::Stdout() const {
    Drain();
    return out_;
}

const std::string& Child::Stderr() const {
    Drain();
    return err_;
}

// With 10 bytes already handed out and 4 more arrived, the next call appends bytes 10 to 13 and
// moves the offset to 14. A null pointer skips that stream but still advances its offset.
void Child::Read(std::string* out, std::string* err) {
    Drain();
    if (out) out->append(out_, outRead_, std::string::npos);
    if (err) err->append(err_, errRead_, std::string::npos);
    outRead_ = out_.size();
    errRead_ = err_.size();
}

void Child::Reap(bool wait) {
    int status = 0;
    pid_t r;
    // Retried on EINTR. With WNOHANG, 0 means still running and leaves everything unchanged.
    while ((r = waitpid(pid_, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return;
    if (r == pid_) status_ = status;
    // Any other result, an error included, counts as reaped. The final Drain keeps what the child
    // wrote before it ended.
    reaped_ = true;
    Drain();
}

bool Child::Alive() {
    if (pid_ < 0 || reaped_) return false;
    Reap(false);
    return !reaped_;
}

void Child::Kill() {
    if (pid_ < 0 || reaped_) return;
    kill(pid_, SIGKILL);
    Reap(true);
}

void Child::Stop() {
    if (pid_ < 0 || reaped_) return;
    kill(pid_, SIGTERM);
    // 50 polls 10 ms apart give about half a second before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (!Alive()) return;
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    Kill();
}

// Binding port 0 on INADDR_ANY lets the kernel pick a free port, read back with getsockname. The
// socket is closed before returning, so another process may take the port afterwards.
unsigned short FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    unsigned short port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace sim
