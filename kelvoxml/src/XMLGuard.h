// Keeps exceptions inside the library: every interface operation runs its
// body through Guarded, which turns any exception (in practice only
// std::bad_alloc) into the operation's failure result.
#pragma once

#include <type_traits>
#include <utility>

namespace xml {

template <class Result, class Body>
Result Guarded(Result onFailure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return onFailure;
  }
}

template <class Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

// A caller's text, with null read as an empty text.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace xml
