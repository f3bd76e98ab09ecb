// Whether anyone reads the process's output. The program is also started
// with nothing attached (from the desktop, at log-on): its messages then go
// to message boxes and its log to files.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cmd/server/commands.hpp"

namespace qv::cmd::server {

bool isRedirected(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool attachParentConsole() {
    if (::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO)) return true;
    // Output sent to a file or a pipe counts as a console too.
    return isRedirected(STDOUT_FILENO);
}

void redirectOutput(int fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
}

}  // namespace qv::cmd::server
