// zrsdStateComponent: the base of the engine's long-lived components (server
// engines, transports, the client's session, database and cursor components,
// the backup controller).
//
// A component walks its states one step at a time, calling one virtual step
// per transition:
//
//                 Prepare()              Start()
//     Inactive  ------------>  Stopped  --------->  Started
//               <------------           <---------
//                 Unprepare()            Stop()
//
//   SetState(Started) = Activate(), SetState(Inactive) = Deactivate().
//
// Dependencies: before a component steps up, every component it depends on is
// first brought up to the same state; before it steps down, every component
// depending on it is first brought down to the same state.
//
// Failures: a step that throws while activating is written to the event log
// ("Error while changing state (%s -> %s): %s: %s"), the component is then
// deactivated completely (failures of that ignored) and the exception raised
// again. A step that throws while deactivating is ignored; the walk goes on.
//
// Thread safety: none. A component changes state on one thread at a time (its
// owner's); the class registry has its own lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdErrors.h"

enum class TzrComponentState : int { Inactive = 1, Stopped = 2, Started = 3 };

// "Inactive", "Stopped", "Started".
const char* zrComponentStateName(TzrComponentState state);

// Where components write what went wrong. Thread safety: up to the log.
class TzrEventLog {
 public:
  virtual ~TzrEventLog() = default;
  virtual void Write(std::string_view text) = 0;
};

class TzrStateComponent {
 public:
  TzrStateComponent() = default;
  // Tells every component that refers to this one that it is gone. The
  // derived class must have brought itself to Inactive already (its steps
  // are no longer callable here).
  virtual ~TzrStateComponent();
  TzrStateComponent(const TzrStateComponent&) = delete;
  TzrStateComponent& operator=(const TzrStateComponent&) = delete;

  TzrComponentState State() const { return m_state; }
  bool IsStarted() const { return m_state == TzrComponentState::Started; }

  // Walks to the state; see the diagram.
  void SetState(TzrComponentState target);
  void Activate() { SetState(TzrComponentState::Started); }
  void Deactivate() { SetState(TzrComponentState::Inactive); }

  // Raise "This component must be inactive (started) when performing this
  // operation." (an engine exception without a code) otherwise.
  void CheckInactive() const;
  void CheckActive() const;

  const std::string& Name() const { return m_name; }
  void SetName(std::string name) { m_name = std::move(name); }
  virtual const char* ClassName() const = 0;

  TzrEventLog* EventLog() const { return m_eventLog; }
  void SetEventLog(TzrEventLog* log) { m_eventLog = log; }  // not owned

  // This component depends on other (which then must be up first and down
  // last). Both components must outlive the link or tell each other (the
  // destructor does).
  void AddDependency(TzrStateComponent& other);
  void RemoveDependency(TzrStateComponent& other);
  virtual bool DependsOn(const TzrStateComponent& other) const;

  // Statistics: names and values line up; each class appends after its base.
  virtual void GetStatisticNames(std::vector<std::string>& names) const;
  virtual void GetStatisticValues(std::vector<std::string>& values) const;

 protected:
  // The four steps (defaults do nothing).
  virtual void Prepare() {}
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Unprepare() {}
  // A component this one depends on is being destroyed (the link is already
  // gone when this is called).
  virtual void DependencyDestroyed(TzrStateComponent& /*other*/) {}

 private:
  void StepUp();
  void StepDown();  // ignores failures of the step

  TzrComponentState m_state = TzrComponentState::Inactive;
  std::string m_name;
  TzrEventLog* m_eventLog = nullptr;             // not owned; none = no log
  std::vector<TzrStateComponent*> m_dependsOn;   // not owned
  std::vector<TzrStateComponent*> m_dependents;  // not owned
  bool m_walking = false;                        // guards against a dependency cycle
};

// --- Registry of component classes by class name --------------------------

struct TzrComponentClass {
  const char* className;
  std::unique_ptr<TzrStateComponent> (*create)();
};

// Names compare without regard to case; a second class under a name present
// raises 10009.
void RegisterComponentClass(const TzrComponentClass& cls);
void UnregisterComponentClass(const TzrComponentClass& cls);
const TzrComponentClass* FindComponentClass(std::string_view className);
