/*
 * Starts a child process with its output and error streams on two pipes, then drains the pipes and
 * reaps it. Start hands out the read ends in a Child, ReadLine may take lines while the child
 * runs, and Wait collects what is left. Wait comes last and once per Child, because it closes both
 * descriptors and reaps the process.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

extern char** environ;

Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& added : env) {
            const size_t eq = added.find('=');
            // The name is compared together with its '=', so an added "PATH=/x" replaces an
            // inherited "PATH=/bin" but leaves "PATHS=/y" alone.
            if (entry.compare(0, eq + 1, added, 0, eq + 1) == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec applies to these originals; the dup2 copies made for the child's own streams
    // stay open across the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    Child child;
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, reading would never reach the end of the output.
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

bool ReadLine(const Child& child, std::string* line, int millis) {
    line->clear();
    for (;;) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, millis) <= 0) {
            return false;
        }
        char c;
        // Reading single bytes leaves whatever follows the newline in the pipe for the next
        // ReadLine or for Wait.
        if (read(child.out, &c, 1) != 1) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        *line += c;
    }
}

Finished Wait(Child child) {
    Finished result;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // Both pipes are watched together, so a child that fills one cannot block while the other
        // is being read.
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    open--;
                } else {
                    into[i]->append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    if (child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid) {
        // A child killed by signal 9 gives 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
}

Finished RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    return Wait(Start(argv, env));
}
