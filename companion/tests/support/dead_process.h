#pragma once
// The id of a process that has ended and been waited for, so that it names no running process
// (until the system hands the id out again, which it does only after going round all ids).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vc::test {

inline pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace vc::test
