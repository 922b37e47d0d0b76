// zrdbErrors: the exception through which every failure of the dataset
// components (session, database, datasets, BLOB streams) reaches the program,
// and the raising operations every component offers.
//
// Messages:
//   component, code            "Zandrel: <component>: <code text> [$<HEX>/<dec>]"
//   component, code, text      "Zandrel: <component>: <text> [$<HEX>/<dec>]"
//   component, text            "Zandrel: <component>: <text> [no error code]"
//   code                       "<code text> [$<HEX>/<dec>]"
//   code, text                 "<text> [$<HEX>/<dec>]"
// The component is described by its name (ErrorName: a table without a
// name of its own gives its table's), "<unnamed ClassName instance>" when
// that is empty, "<nil pointer>" when there is none.
//
// Thread safety: nothing here holds shared mutable state.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zrsdErrors.h"

// The dataset framework's own error class: handlers of the framework's error
// events receive every dataset failure through it.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TzrComponent;

class EzrDatabaseError : public EDatabaseError {
 public:
  // component, code: the table text of the code.
  EzrDatabaseError(const TzrComponent* component, int32_t code);
  // component, code, text (a format already filled with zrFormat).
  EzrDatabaseError(const TzrComponent* component, int32_t code, std::string text);
  // component, text: no code.
  EzrDatabaseError(const TzrComponent* component, std::string text);
  // code alone, and code with text: no component and no "Zandrel: " prefix.
  explicit EzrDatabaseError(int32_t code);
  EzrDatabaseError(int32_t code, std::string text);

  // 0 when the error carries no code.
  int32_t ErrorCode() const { return m_code; }
  // The undecorated text.
  const std::string& ErrorText() const { return m_text; }
  // True when the caller supplied the text.
  bool OwnText() const { return m_ownText; }

  static std::string GetErrorText(int32_t code) { return ::GetErrorText(code); }
  static std::string GetComponentDescription(const TzrComponent* component);

 private:
  EzrDatabaseError(std::string message, int32_t code, std::string text, bool ownText);
  int32_t m_code;
  std::string m_text;
  bool m_ownText;
};

// Raised by the cached BLOB streams.
class EzrCachedBlobStreamException : public EzrDatabaseError {
 public:
  using EzrDatabaseError::EzrDatabaseError;
};

// A named component of the dataset layer, in whose name its errors are
// raised. Components are used on one thread.
class TzrComponent {
 public:
  virtual ~TzrComponent() = default;
  virtual const char* ClassName() const = 0;
  virtual const std::string& Name() const = 0;
  // The name its errors give it: its Name by default (none: the
  // "<unnamed ClassName instance>" form).
  virtual std::string ErrorName() const { return Name(); }

  // Raises (component, code) when code is not 0.
  void CheckError(int32_t code) const {
    if (code != 0) RaiseError(code);
  }
  [[noreturn]] void RaiseError(int32_t code) const;
  [[noreturn]] void RaiseError(int32_t code, std::string text) const;
  [[noreturn]] void RaiseError(std::string text) const;
  // Format forms: the format filled with the arguments (printf conversions).
  [[noreturn]] void RaiseErrorFmt(int32_t code, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));
  [[noreturn]] void RaiseErrorFmt(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  std::string m_name;
};

// Raises (code) when code is not 0; for callers without a component.
inline void zrCheckDatabaseError(int32_t code) {
  if (code != 0) throw EzrDatabaseError(code);
}
