/*
 * Moves components through Inactive, Stopped and Started one step at a time, keeping linked
 * components in order. SetState drives the walk: StepUp raises dependencies before running this
 * component's own step, and StepDown lowers dependents first. Both recurse through SetState on the
 * neighbours, using two lists of raw pointers that mirror each other, so each link change must
 * touch both sides. The class registry at the end is separate from this and is built on first use.
 */
#include "zrsdStateComponent.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "zrsdNamedRegistry.h"

namespace {

TzrNamedRegistry<TzrComponentClass>& ComponentClasses() {
  static TzrNamedRegistry<TzrComponentClass> registry;
  return registry;
}

std::string ExceptionClassName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(e).name();
  // The demangled name is allocated with malloc, so it is released with free, which accepts null
  // if demangling failed.
  std::free(name);
  return result;
}

void Erase(std::vector<TzrStateComponent*>& list, TzrStateComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

const char* zrComponentStateName(TzrComponentState state) {
  switch (state) {
    case TzrComponentState::Inactive:
      return "Inactive";
    case TzrComponentState::Stopped:
      return "Stopped";
    case TzrComponentState::Started:
      return "Started";
  }
  return "Inactive";
}

TzrStateComponent::~TzrStateComponent() {
  for (TzrStateComponent* other : m_dependsOn) Erase(other->m_dependents, this);
  std::vector<TzrStateComponent*> dependents;
  // Emptying the member first lets DependencyDestroyed change links without disturbing the list
  // being looped over.
  dependents.swap(m_dependents);
  for (TzrStateComponent* other : dependents) {
    Erase(other->m_dependsOn, this);
    other->DependencyDestroyed(*this);
  }
}

void TzrStateComponent::AddDependency(TzrStateComponent& other) {
  // A self link or a repeated one is ignored, so a pair is linked at most once.
  if (&other == this ||
      std::find(m_dependsOn.begin(), m_dependsOn.end(), &other) != m_dependsOn.end())
    return;
  m_dependsOn.push_back(&other);
  other.m_dependents.push_back(this);
}

void TzrStateComponent::RemoveDependency(TzrStateComponent& other) {
  Erase(m_dependsOn, &other);
  Erase(other.m_dependents, this);
}

bool TzrStateComponent::DependsOn(const TzrStateComponent& other) const {
  return std::find(m_dependsOn.begin(), m_dependsOn.end(), &other) != m_dependsOn.end();
}

void TzrStateComponent::GetStatisticNames(std::vector<std::string>&) const {}
void TzrStateComponent::GetStatisticValues(std::vector<std::string>&) const {}

void TzrStateComponent::CheckInactive() const {
  if (m_state != TzrComponentState::Inactive)
    throw EzrBaseException("This component must be inactive when performing this operation.");
}

void TzrStateComponent::CheckActive() const {
  if (m_state != TzrComponentState::Started)
    throw EzrBaseException("This component must be started when performing this operation.");
}

void TzrStateComponent::SetState(TzrComponentState target) {
  if (m_walking) return;  // a dependency cycle came back here
  m_walking = true;
  struct Reset {
    bool& flag;
    // Clears the flag on every exit, including when StepUp rethrows; otherwise later SetState
    // calls would return at once.
    ~Reset() { flag = false; }
  } reset{m_walking};
  while (m_state < target) StepUp();
  while (m_state > target) StepDown();
}

void TzrStateComponent::StepUp() {
  TzrComponentState from = m_state;
  // Relies on the states being consecutive: Inactive (1) gives Stopped (2), which gives Started
  // (3).
  TzrComponentState to = static_cast<TzrComponentState>(static_cast<int>(from) + 1);
  try {
    // Loops over a copy because steps run inside SetState may add or remove links.
    for (TzrStateComponent* other : std::vector<TzrStateComponent*>(m_dependsOn))
      if (other->m_state < to) other->SetState(to);
    if (from == TzrComponentState::Inactive)
      Prepare();
    else
      Start();
    // Set only after the step succeeds. If Start throws, the state is still Stopped, so the
    // rollback runs Unprepare but not Stop; if Prepare throws, neither runs.
    m_state = to;
  } catch (const std::exception& e) {
    if (m_eventLog)
      m_eventLog->Write(zrFormat("Error while changing state (%s -> %s): %s: %s",
                                 zrComponentStateName(from), zrComponentStateName(to),
                                 ExceptionClassName(e).c_str(), e.what()));
    while (m_state > TzrComponentState::Inactive) StepDown();
    throw;
  }
}

void TzrStateComponent::StepDown() {
  TzrComponentState from = m_state;
  TzrComponentState to = static_cast<TzrComponentState>(static_cast<int>(from) - 1);
  for (TzrStateComponent* other : std::vector<TzrStateComponent*>(m_dependents)) {
    // Going from Started to Stopped (2) lowers only Started dependents; those already at 2 or
    // below are left alone.
    if (other->m_state > to) {
      try {
        other->SetState(to);
      } catch (...) {
      }
    }
  }
  try {
    if (from == TzrComponentState::Started)
      Stop();
    else
      Unprepare();
  } catch (...) {
    // a failing step while deactivating is ignored: the walk goes on
  }
  // Lowered even when the step threw, so the loops calling StepDown come to an end.
  m_state = to;
}

void RegisterComponentClass(const TzrComponentClass& cls) {
  ComponentClasses().Add(cls, cls.className);
}

void UnregisterComponentClass(const TzrComponentClass& cls) {
  std::string name = cls.className;
  ComponentClasses().RemoveIf(
      [&](const TzrComponentClass& c) { return strcasecmp(c.className, name.c_str()) == 0; });
}

const TzrComponentClass* FindComponentClass(std::string_view className) {
  return ComponentClasses().Find(className);
}
