// An engine of this process with a session bound to it, for tests and
// benchmarks of the client components, and the component in whose name
// their table definitions are built.
#pragma once

#include <string>

#include "zrdbErrors.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrsrServerEngine.h"

namespace zrtest {

class Owner final : public TzrComponent {
 public:
  const char* ClassName() const override { return "Fixture"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name = "Fixture";
};

// Active from construction to destruction, with no temporary storage.
struct LocalEngine {
  explicit LocalEngine(int32_t maxRAM) {
    engine.SetMaxRAM(maxRAM);
    engine.SetTempStoreSize(0);
    engine.Activate();
    session.SetName("Session");
    session.SetServerEngine(&binding);
  }
  ~LocalEngine() {
    session.Close();
    engine.Deactivate();
  }
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
};

}  // namespace zrtest
