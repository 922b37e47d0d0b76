// Another process holding something open for a test (a database folder, a
// table), as another copy of the program does: the child runs `open`, tells
// the parent whether it succeeded and then waits to be killed. The guard
// kills it (SIGKILL, so nothing of the child's is tidied) at End() or when
// the test gives up, and the child never outlives the test process.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testkit {

class ForkedHolder {
 public:
  explicit ForkedHolder(const std::function<bool()>& open) {
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(ready[0]);
      const char opened = open() ? 1 : 0;
      (void)!write(ready[1], &opened, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char opened = 0;
    if (m_pid > 0 && read(ready[0], &opened, 1) == 1) m_opened = opened == 1;
    close(ready[0]);
  }
  ForkedHolder(const ForkedHolder&) = delete;
  ForkedHolder& operator=(const ForkedHolder&) = delete;
  ~ForkedHolder() { End(); }

  // The child runs and said that what it opens is open.
  bool Holds() const { return m_pid > 0 && m_opened; }

  void End() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_opened = false;
};

}  // namespace testkit
