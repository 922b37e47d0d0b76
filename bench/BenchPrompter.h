// What the program's benchmarks that drive a window share: a prompter that
// answers every message silently (keeping the last for the checks), every
// question No and every dialog through `exec` (none: Rejected, unshown),
// and the seconds since a moment.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>

#include "Prompter.h"

namespace bench {

class SilentPrompter final : public IPrompter {
 public:
  void Message(MsgKind, const QString&, const QString& text) override { last = text; }
  Answer Question(const QString&, bool, Ask) override { return Answer::No; }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&, const QString&, const QString&) override {
    return {};
  }
  int Exec(QDialog& d) override { return exec ? exec(d) : 0; }
  QString FolderName(const QString&, const QString&) override { return {}; }
  QString last;
  std::function<int(QDialog&)> exec;
};

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace bench
