// A program started as a child process, with its standard output and error
// read through pipes without blocking: Flankguard started by the stand-in
// simulator, and every program the tests start. One implementation for all.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The child's environment is this process's, with the "NAME=value"
    // entries of extraEnv replacing or adding to it and the names in
    // unsetEnv left out. An inherited FLANKGUARD_TRACE is always left out,
    // so that the child's standard error is its own unless extraEnv asks
    // for the cue trace.
    std::vector<std::string> extraEnv;
    std::vector<std::string> unsetEnv;

    // Starts argv (argv[0] a path, or a bare name looked up on PATH) in
    // `dir` ("" for this one), standard input from /dev/null, no other
    // descriptor of this process inherited, and tied to this process where
    // the system allows (it ends with it). A running child is killed first.
    // False, with the reason in *error when given, on failure.
    bool Start(const std::vector<std::string>& argv, const std::string& dir, std::string* error = nullptr);
    bool Start(const std::string& exe, const std::string& dir, std::string* error = nullptr) {
        return Start(std::vector<std::string>{exe}, dir, error);
    }
    bool Start(const std::string& exe, const std::string& dir, const std::vector<std::string>& env,
               std::string* error) {
        extraEnv = env;
        return Start(exe, dir, error);
    }

    // Reads whatever the child has written so far. Never blocks.
    void Drain() const;
    // All it has written since the start, read up to now.
    const std::string& Stdout() const;
    const std::string& Stderr() const;
    // Appends what it has written since the last Read.
    void Read(std::string* out, std::string* err);

    // True while it runs; reaps it once it has ended.
    bool Alive();
    // How it ended, as waitpid's status; meaningful once Alive() is false.
    int ExitStatus() const { return status_; }
    pid_t Pid() const { return pid_; }

    // SIGKILL and reap; nothing when it is not running.
    void Kill();
    // SIGTERM, then SIGKILL when it has not ended within half a second.
    void Stop();

private:
    void Reap(bool wait);

    pid_t pid_ = -1;
    bool reaped_ = true;
    int status_ = 0;
    mutable int outFd_ = -1;
    mutable int errFd_ = -1;
    mutable std::string out_;
    mutable std::string err_;
    size_t outRead_ = 0;
    size_t errRead_ = 0;
};

// A UDP port that was free on every address a moment ago, 0 when none
// could be had.
unsigned short FreeUdpPort();

// In the child, between fork and exec: end the child with its parent where
// the system allows it.
void TieChildToParent(pid_t parent);

}  // namespace sim
