#pragma once
// Starting a program of the build as a child process, with its two output streams caught in
// files, for the tests that look at whole runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vc::test {

class Child {
public:
    // Starts `program` with `args` in the folder `cwd`, its standard output and standard error
    // going to the files `out` and `err`; the environment is the test's own.
    Child(std::filesystem::path const& program, std::vector<std::string> const& args, std::filesystem::path const& cwd,
          std::filesystem::path const& out, std::filesystem::path const& err) {
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
            int in = ::open("/dev/null", O_RDONLY);
            if (in >= 0) ::dup2(in, 0);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !status_) kill();
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code, or 128 + the signal for a child that a signal ended.
    int wait() {
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return *status_;
    }
    // True when the child has ended (and then wait() returns at once).
    bool ended() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    int kill() {
        if (!status_) ::kill(pid_, SIGKILL);
        return wait();
    }
    // Waits until the child stops (true: it raised SIGSTOP, say) or ends (false).
    bool wait_stopped() {
        if (status_) return false;
        int status = 0;
        while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (WIFSTOPPED(status)) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // Lets a stopped child go on.
    void resume() {
        if (!status_) ::kill(pid_, SIGCONT);
    }
    // Waits for the end, but kills the child first when it has not ended by `limit`: a run
    // that hangs then fails its test instead of holding up the suite.
    int wait_at_most(std::chrono::seconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= until) return kill();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return *status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `program` to its end in `cwd`; the output files live in `scratch`.
inline RunResult run_program(std::filesystem::path const& program, std::vector<std::string> const& args,
                             std::filesystem::path const& cwd, std::filesystem::path const& scratch) {
    auto out = scratch / "stdout.txt";
    auto err = scratch / "stderr.txt";
    Child child(program, args, cwd, out, err);
    RunResult result;
    result.code = child.wait();
    result.out = read_file(out).value_or("");
    result.err = read_file(err).value_or("");
    return result;
}

}  // namespace vc::test
