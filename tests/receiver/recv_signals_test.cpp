// SPDX-License-Identifier: MIT
// qrbeam-recv's stop signals against a file write held just before its flush
// to disk (the write hook), in a child process so the signals end only it:
// one signal lets the write finish; a second one ends the process by the
// signal and leaves no temporary file behind. The test waits on what the
// child reports through a pipe, never on time.
#include "common/temp_dir.h"
#include "receiver/recv_output.h"
#include "receiver/recv_signals.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrbeam::receiver {
namespace {

std::atomic<bool> stop{false};
int report_fd = -1; // the child's end of the pipe

void tell_parent(char c)
{
    ssize_t const n = write(report_fd, &c, 1);
    (void)n;
}

// Child, inside commit(): says it holds the write, waits for the first
// signal, says it came, then waits for `second` or goes on.
bool wait_for_second = false;
void hold_write()
{
    // The stop signals stay blocked between the check and the sleep, so the
    // first one cannot slip in unseen: sigsuspend lets it in and wakes.
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &before);
    tell_parent('h');
    while (!stop.load()) {
        sigsuspend(&before);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    tell_parent('s');
    while (wait_for_second) {
        pause();
    }
}

[[noreturn]] void run_child(std::string const& dir, int fd, bool second)
{
    report_fd = fd;
    wait_for_second = second;
    install_stop_handlers(stop);
    set_before_sync_hook(hold_write);
    Atomic_file_writer out;
    uint8_t const bytes[] = {1, 2, 3, 4};
    bool const ok =
        out.open(dir, "out.bin", false) && out.write(bytes, sizeof bytes) && out.commit();
    _exit(ok ? 0 : 1);
}

// Reads one report of the child; 0 when it ended without one.
char next_report(int fd)
{
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

std::vector<std::string> names_in(std::string const& dir)
{
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(Recv_stop_signals, SecondSignalRemovesTheFileBeingWritten)
{
    struct Case
    {
        int first;
        int second; // 0: none
        char const* what;
    } const cases[] = {
        {SIGINT, SIGINT, "two Ctrl-C"},
        {SIGTERM, SIGTERM, "two SIGTERM"},
        {SIGINT, SIGTERM, "Ctrl-C, then SIGTERM"},
        {SIGINT, 0, "one Ctrl-C"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        qrbeam::test::Temp_dir tmp;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            run_child(tmp.path, fds[1], c.second != 0);
        }
        close(fds[1]);
        ASSERT_EQ(next_report(fds[0]), 'h') << "the write was not held";
        ASSERT_EQ(names_in(tmp.path).size(), 1u) << "no temporary file while writing";
        kill(child, c.first);
        EXPECT_EQ(next_report(fds[0]), 's') << "the first signal did not ask for a stop";
        if (c.second != 0) {
            kill(child, c.second);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(fds[0]);
        if (c.second != 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), c.second);
            EXPECT_TRUE(names_in(tmp.path).empty()) << names_in(tmp.path)[0] << " left behind";
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"out.bin"});
        }
    }
}

} // namespace
} // namespace qrbeam::receiver
