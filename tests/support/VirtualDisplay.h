// A virtual X server of the test's own: Xvfb on a display it picks itself (-displayfd), stopped
// with the object, which also gives DISPLAY and QT_QPA_PLATFORM back as exportForQt found them.
#pragma once

#include "tests/support/ScopedEnv.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelktest {

class VirtualDisplay
{
public:
    // The Xvfb program on PATH, or empty.
    static std::string program()
    {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= folders.size()) {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const std::string candidate = folders.substr(start, end - start) + "/Xvfb";
            if (end > start && access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return std::string();
    }

    VirtualDisplay()
    {
        const std::string xvfb = program();
        if (xvfb.empty()) {
            m_error = "Xvfb is not installed";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            m_error = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&m_pid, xvfb.c_str(), &actions, nullptr,
                                        const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(fds[0]);
            m_error = std::string("Xvfb did not start: ") + std::strerror(spawned);
            return;
        }
        // Xvfb writes the display number and a newline once it accepts clients.
        std::string number;
        pollfd reader{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&reader, 1, 20000) > 0) {
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, size_t(n));
        }
        close(fds[0]);
        const size_t newline = number.find('\n');
        if (newline == std::string::npos || newline == 0) {
            m_error = "Xvfb gave no display number";
            return;
        }
        m_name = ":" + number.substr(0, newline);
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Points Qt's xcb platform, and every X client that reads DISPLAY, at this server; false
    // when it does not run.
    bool exportForQt()
    {
        if (m_name.empty())
            return false;
        if (!m_display) {
            m_display = std::make_unique<ScopedEnv>("DISPLAY");
            m_platform = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM");
        }
        m_display->set(m_name.c_str());
        m_platform->set("xcb");
        return true;
    }

    // ":N" once the server runs, else empty (error() says why).
    const std::string& name() const { return m_name; }
    const std::string& error() const { return m_error; }

private:
    pid_t m_pid = -1;
    std::string m_name;
    std::string m_error;
    std::unique_ptr<ScopedEnv> m_display;
    std::unique_ptr<ScopedEnv> m_platform;
};

} // namespace zelktest
