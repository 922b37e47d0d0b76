// Running a measured step in a child process of its own, so that the peak
// memory it reports is its own and not what the benchmark held before.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <type_traits>

namespace bench {

// The process's peak resident size so far, in kilobytes.
inline long PeakKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `fn` in a child process and hands back what it returned, copied
// through a pipe; T{} when the child could not be started or ended without
// answering.
template <class T>
T InChild(const std::function<T()>& fn) {
  static_assert(std::is_trivially_copyable_v<T>, "the answer is copied as bytes");
  int fds[2];
  if (::pipe(fds) != 0) return T{};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return T{};
  }
  if (pid == 0) {
    ::close(fds[0]);
    const T answer = fn();
    (void)!::write(fds[1], &answer, sizeof answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  T answer{};
  if (::read(fds[0], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) answer = T{};
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

}  // namespace bench
