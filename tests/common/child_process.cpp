// SPDX-License-Identifier: MIT
// Child processes for tests; see child_process.h. posix_spawn rather than
// fork: the test process may have threads (a sanitizer's, a worker left by
// the code under test), and nothing runs between the fork and the exec.
#include "child_process.h"

#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Starts a program with posix_spawnp, follows it by its pid and collects its wait status. The
// constructor turns a Launch into argument and environment arrays, redirections and signal
// settings, then spawns. From then on running() is where an exit is noticed: it reaps the child
// without blocking and keeps the status, which wait_for_exit polls for, while send_signal and the
// destructor ask it before they signal the pid. run_program joins these steps, with the output
// files in a temporary directory.
extern char** environ;

namespace qrbeam::test {

// pred is tested before the clock, so it runs at least once even with a timeout of zero, and once
// more after the last sleep. The return can therefore come up to about one poll_ms, plus the time
// pred takes, after the deadline.
bool wait_until(std::function<bool()> const& pred, double timeout_s, int poll_ms)
{
    auto const deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

// This process's environment with the changes applied, as NAME=value entries.
static std::vector<std::string> child_environment(std::map<std::string, std::string> const& env)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string const entry = *e;
        // The split is at the first '=', so a value may hold more of them: "A=b=c" gives the name
        // A and the value "b=c".
        auto const eq = entry.find('=');
        if (eq != std::string::npos) {
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (auto const& [key, value] : env) {
        if (value.empty()) {
            merged.erase(key);
        } else {
            merged[key] = value;
        }
    }
    std::vector<std::string> out;
    for (auto const& [key, value] : merged) {
        out.push_back(key + "=" + value);
    }
    return out;
}

// Pointers into strings for an exec call, ended by a null pointer.
static std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    // The pointers borrow the strings' own buffers, so the vector passed in must stay alive and
    // unchanged until the exec call has used them.
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

Child_process::Child_process(Launch const& launch, std::string const& stdout_path,
                             std::string const& stderr_path)
{
    if (launch.argv.empty()) {
        spawn_error_ = "no argv[0]";
        return;
    }
    // These copies own the text behind envp and argp: launch is const, and the spawn call takes
    // pointers to non-const char.
    std::vector<std::string> env_strings = child_environment(launch.env);
    std::vector<std::string> args = launch.argv;
    std::vector<char*> envp = c_strings(env_strings);
    std::vector<char*> argp = c_strings(args);
    std::string const program = launch.program.empty() ? launch.argv[0] : launch.program;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string const out = stdout_path.empty() ? "/dev/null" : stdout_path;
    std::string const err = stderr_path.empty() ? "/dev/null" : stderr_path;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative output paths are opened from this
    // process's directory, before the child changes to its own.
    if (!launch.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    }

    // The program under test must see SIGINT and SIGTERM as a shell user's
    // program does, whatever this process inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets above would be ignored. The empty mask leaves no
    // signal blocked in the child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The error number is the return value, not errno, hence strerror(rc) below.
    int const rc = posix_spawnp(&pid_, program.c_str(), &actions, &attr, argp.data(), envp.data());
    if (rc != 0) {
        // After a failed spawn the pid has no defined value; running() relies on it not being
        // positive.
        pid_ = -1;
        spawn_error_ = "cannot start '" + program + "': " + std::strerror(rc);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

Child_process::~Child_process()
{
    // An exited child is reaped by this call and skips the kill. Otherwise the blocking waitpid
    // collects the killed child, so no zombie stays behind.
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool Child_process::running()
{
    // Once reaped, the pid may be given to another process, so a stored status ends all further
    // waiting and signalling.
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    pid_t const r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        return false;
    }
    // Zero means the child has not ended. An error from waitpid also counts as not running, but
    // leaves status_ empty.
    return r == 0;
}

void Child_process::send_signal(int sig)
{
    if (running()) {
        kill(pid_, sig);
    }
}

std::optional<int> Child_process::wait_for_exit(double timeout_s)
{
    // The result can be dropped, because running() has stored the status if the child ended.
    wait_until([this] { return !running(); }, timeout_s, 10);
    return status_;
}

Program_run run_program(Launch const& launch, double limit_s)
{
    Temp_dir files;
    std::string const out = files.path + "/out";
    std::string const err = files.path + "/err";
    Program_run run;
    // Declared after files, so it is destroyed first: the child is gone before its output
    // directory is removed.
    Child_process child(launch, out, err);
    if (child.pid() <= 0) {
        run.err = child.spawn_error();
        return run;
    }
    std::optional<int> status = child.wait_for_exit(limit_s);
    if (!status) {
        run.timed_out = true;
        child.send_signal(SIGKILL);
        // SIGKILL takes effect asynchronously, so a second wait collects the status. A death by
        // signal fails WIFEXITED below and leaves run.status at -1.
        status = child.wait_for_exit(10);
    }
    if (status && WIFEXITED(*status)) {
        run.status = WEXITSTATUS(*status);
    }
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

} // namespace qrbeam::test
