// A host program run in a process of its own, and the lines it prints.
#pragma once

#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace hosttest {

class HostProcess
{
public:
    using Clock = std::chrono::steady_clock;

    // argv[0] is the program's path; environ is the test's own.
    explicit HostProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~HostProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }

    bool started() const { return m_pid > 0; }

    // The value after "<key> " on the next line that starts so, within ms; empty when none came.
    std::string value(const std::string& key, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t newline;
            while ((newline = m_buffer.find('\n')) != std::string::npos) {
                const std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                if (line.compare(0, key.size() + 1, key + " ") == 0)
                    return line.substr(key.size() + 1);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd reader{m_out, POLLIN, 0};
            if (left <= 0 || poll(&reader, 1, int(left)) <= 0)
                return std::string();
            char chunk[256];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            m_buffer.append(chunk, size_t(n));
        }
    }

    // The value of the newest line so far that starts with "<key> ", reading for at most ms
    // while none came; empty when none did. Lines read here stay for later calls (value() does
    // not see them).
    std::string latest(const std::string& key, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (int wait = 0;;) {
            pollfd reader{m_out, POLLIN, 0};
            bool open = true;
            while (open && poll(&reader, 1, wait) > 0) {
                char chunk[256];
                const ssize_t n = read(m_out, chunk, sizeof chunk);
                open = n > 0;
                if (open)
                    m_buffer.append(chunk, size_t(n));
                wait = 0;
            }
            size_t newline;
            while ((newline = m_buffer.find('\n')) != std::string::npos) {
                m_lines.push_back(m_buffer.substr(0, newline));
                m_buffer.erase(0, newline + 1);
            }
            for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
                if (it->compare(0, key.size() + 1, key + " ") == 0)
                    return it->substr(key.size() + 1);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (!open || left <= 0)
                return std::string();
            wait = int(left);
        }
    }
    // Every line that latest() has read, oldest first.
    const std::vector<std::string>& lines() const { return m_lines; }

    // The exit status once the process ended by itself within ms; -1 while it runs, -2 when a
    // signal ended it.
    int waitExit(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < end);
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_exited = false;
    std::string m_buffer;
    std::vector<std::string> m_lines;
};

} // namespace hosttest
