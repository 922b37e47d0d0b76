/*
 * Composes the texts of database errors and throws them in a component's name. The public
 * constructors delegate to one private constructor, which takes the finished message for what()
 * and, apart from it, the code, the bare text and whether the caller supplied that text. A
 * component's raising methods pass the component itself for the description; the format forms fill
 * their text first.
 */
#include "zrdbErrors.h"

#include <cstdarg>

namespace {

// 9218 gives " [$2402/9218]"; the cast makes a negative code print as its 32-bit pattern.
std::string CodeSuffix(int32_t code) {
  return zrFormat(" [$%X/%d]", static_cast<unsigned>(code), code);
}

}  // namespace

std::string EzrDatabaseError::GetComponentDescription(const TzrComponent* component) {
  if (!component) return zrDescribeComponent(false, {}, {});
  return zrDescribeComponent(true, component->ErrorName(), component->ClassName());
}

EzrDatabaseError::EzrDatabaseError(std::string message, int32_t code, std::string text, bool ownText)
    : EDatabaseError(message), m_code(code), m_text(std::move(text)), m_ownText(ownText) {}

EzrDatabaseError::EzrDatabaseError(const TzrComponent* component, int32_t code)
    : EzrDatabaseError("Zandrel: " + GetComponentDescription(component) + ": " + GetErrorText(code) +
                           CodeSuffix(code),
                       code, GetErrorText(code), false) {}

// text is copied, not moved: the message argument reads it too, and arguments are evaluated in no
// fixed order.
EzrDatabaseError::EzrDatabaseError(const TzrComponent* component, int32_t code, std::string text)
    : EzrDatabaseError("Zandrel: " + GetComponentDescription(component) + ": " + text + CodeSuffix(code),
                       code, text, true) {}

// Without a code the stored value is 0, and the message says so in words instead of a suffix.
EzrDatabaseError::EzrDatabaseError(const TzrComponent* component, std::string text)
    : EzrDatabaseError("Zandrel: " + GetComponentDescription(component) + ": " + text +
                           " [no error code]",
                       0, text, true) {}

EzrDatabaseError::EzrDatabaseError(int32_t code)
    : EzrDatabaseError(GetErrorText(code) + CodeSuffix(code), code, GetErrorText(code), false) {}

EzrDatabaseError::EzrDatabaseError(int32_t code, std::string text)
    : EzrDatabaseError(text + CodeSuffix(code), code, text, true) {}

void TzrComponent::RaiseError(int32_t code) const { throw EzrDatabaseError(this, code); }

void TzrComponent::RaiseError(int32_t code, std::string text) const {
  throw EzrDatabaseError(this, code, std::move(text));
}

void TzrComponent::RaiseError(std::string text) const { throw EzrDatabaseError(this, std::move(text)); }

void TzrComponent::RaiseErrorFmt(int32_t code, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = zrFormatV(format, args);
  // The list is closed before the throw leaves the function.
  va_end(args);
  throw EzrDatabaseError(this, code, std::move(text));
}

void TzrComponent::RaiseErrorFmt(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = zrFormatV(format, args);
  va_end(args);
  throw EzrDatabaseError(this, std::move(text));
}
