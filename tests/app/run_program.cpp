// SPDX-License-Identifier: MIT
// Child processes for tests; see run_program.h. Output goes to temporary
// files rather than pipes, so a chatty child can never block on a full pipe.

#include "run_program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with a chosen argument list, environment and working directory, waits for it up
// to a time limit, and returns its exit status and output. The parent prepares the strings,
// pointer arrays and output files before the fork, so the child only redirects, changes directory
// and execs. The output files are read back and deleted after the wait.
extern char** environ;

static std::string slurp_and_remove(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

static std::string temp_file()
{
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp");
    pattern += "/qrbeam-run-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkstemp creates the file and fills in its name; the file stays after the close, which is why
    // the child can open it without O_CREAT.
    int fd = mkstemp(buf.data());
    if (fd >= 0) {
        close(fd);
    }
    return buf.data();
}

Program_run run_program(std::string const& path, std::string const& arg0,
                        std::vector<std::string> const& args, std::string const& cwd,
                        std::vector<std::string> const& unset, std::vector<std::string> const& set,
                        int limit_s)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (std::string const& u : unset) {
            drop = drop || name == u;
        }
        for (std::string const& s : set) {
            // An inherited variable that set also names is dropped, so the child doesn't get both
            // values.
            drop = drop || name == s.substr(0, s.find('='));
        }
        if (!drop) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), set.begin(), set.end());

    std::vector<std::string> argv_strings = {arg0};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers borrow from argv_strings, which must not grow or change before execve.
    for (std::string& a : argv_strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    std::string const out_path = temp_file();
    std::string const err_path = temp_file();
    Program_run run;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        // Runs before execve, so a relative path is looked up from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; the caller sees 127 as an ordinary exit status, and 126
        // for a failed set-up step.
        _exit(127);
    }
    if (pid > 0) {
        int wstatus = 0;
        // Polls every 10 ms: a limit of 30 s allows about 3000 sleeps before the kill.
        for (int waited_ms = 0;; waited_ms += 10) {
            pid_t done = waitpid(pid, &wstatus, WNOHANG);
            if (done == pid) {
                break;
            }
            if (waited_ms >= limit_s * 1000) {
                run.timed_out = true;
                kill(pid, SIGKILL);
                // Reaps the killed child; death by SIGKILL is no normal exit, so status becomes
                // -1.
                waitpid(pid, &wstatus, 0);
                break;
            }
            usleep(10000);
        }
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    run.out = slurp_and_remove(out_path);
    run.err = slurp_and_remove(err_path);
    return run;
}
