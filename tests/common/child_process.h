// SPDX-License-Identifier: MIT
// Other programs started by tests: the real executables, tools that make or
// read test pictures, an X server. A child is spawned with its output in
// files rather than pipes, so a chatty child never blocks on a full pipe,
// with stdin at /dev/null and SIGINT and SIGTERM at their default
// disposition, as a user's shell leaves them. No shell is involved: the
// arguments reach the program as given. Every wait has a deadline.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qrbeam::test {

// Polls pred every poll_ms until it holds or timeout_s has passed; returns
// whether it held.
bool wait_until(std::function<bool()> const& pred, double timeout_s, int poll_ms = 20);

// How a child is started; all but argv may be left out: {{"zbarimg", "--version"}}.
struct Launch
{
    std::vector<std::string> argv; // argv[0] is what the program is told it is
    std::string program = {};      // the file started; argv[0] (PATH searched) if empty
    std::map<std::string, std::string> env = {}; // changes to this process's environment; "" unsets
    std::string cwd = {};                        // its working directory; this process's if empty
};

// A child process, killed and reaped on destruction if still running.
class Child_process {
  public:
    // stdout and stderr go to the given files, made or truncated (/dev/null
    // when empty). When the spawn fails, pid() is -1 and spawn_error() says why.
    explicit Child_process(Launch const& launch, std::string const& stdout_path = {},
                           std::string const& stderr_path = {});
    // Takes over a child spawned elsewhere.
    explicit Child_process(pid_t adopted) : pid_(adopted) {}
    ~Child_process();
    Child_process(Child_process const&) = delete;
    Child_process& operator=(Child_process const&) = delete;

    pid_t pid() const { return pid_; }
    std::string const& spawn_error() const { return spawn_error_; }
    bool running();
    void send_signal(int sig);
    // The wait status once the process has ended within timeout_s, else none.
    std::optional<int> wait_for_exit(double timeout_s);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string spawn_error_;
};

struct Program_run
{
    int status = -1;        // exit status; -1 when it did not exit normally or did not start
    bool timed_out = false; // killed after the time limit
    std::string out;        // standard output
    std::string err;        // standard error; why it did not start, when it did not
};

// Runs the child to its end and returns what it printed. It is killed when it
// is still running after limit_s seconds.
Program_run run_program(Launch const& launch, double limit_s = 30);

} // namespace qrbeam::test
