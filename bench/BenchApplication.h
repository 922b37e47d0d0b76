// The QApplication of a benchmark program, and its end.
//
// A QApplication that static storage destroys as the program exits goes
// after Qt's own statics that were first used once it ran (the exit
// handlers run last made, first gone), and the program then ends with a
// segmentation fault after printing its results. So the application is
// made at its first use and ended by the program's own main
// (KELVO_BENCH_MAIN) once the benchmarks have run: first what was handed
// to it to keep (fixtures holding connections, windows, timers), the last
// handed first, then the application itself. Such a program ends with
// status 0.
//
// Main thread only.

#ifndef KELVO_BENCH_BENCHAPPLICATION_H
#define KELVO_BENCH_BENCHAPPLICATION_H

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {

namespace detail {

struct ApplicationParts {
  std::unique_ptr<QApplication> app;
  std::vector<std::shared_ptr<void>> kept;  // until the application ends, in the order handed
};

inline ApplicationParts& Parts() {
  static ApplicationParts parts;
  return parts;
}

}  // namespace detail

// The program's application (offscreen), made at the first call; `name`
// is its program name.
inline QApplication& Application(const char* name) {
  detail::ApplicationParts& parts = detail::Parts();
  if (!parts.app) {
    // QApplication keeps these for its whole life.
    static int argc = 1;
    static char program[64] = {};
    static char* argv[] = {program, nullptr};
    std::strncpy(program, name, sizeof program - 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    parts.app = std::make_unique<QApplication>(argc, argv);
  }
  return *parts.app;
}

// Keeps `object` until the application ends (it goes before it); answers
// it.
template <class T>
T& KeptUntilEnd(std::unique_ptr<T> object) {
  T& kept = *object;
  detail::Parts().kept.push_back(std::shared_ptr<T>(std::move(object)));
  return kept;
}

// Ends what is kept (the last handed first), then the application.
inline void EndApplication() {
  detail::ApplicationParts& parts = detail::Parts();
  while (!parts.kept.empty()) parts.kept.pop_back();
  parts.app.reset();
}

}  // namespace bench

// The main of a benchmark program that makes the application: the
// benchmarks run, then the application ends before the program returns.
#define KELVO_BENCH_MAIN()                                            \
  int main(int argc, char** argv) {                                   \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    bench::EndApplication();                                          \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }

#endif  // KELVO_BENCH_BENCHAPPLICATION_H
