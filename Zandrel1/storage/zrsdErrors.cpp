/*
 * Turns numeric engine codes, caller texts and operating-system error numbers into the finished
 * messages that the engine exceptions carry. An exception constructor first settles the plain
 * text, either the caller's or the one found in the sorted table, and then runs Build, which joins
 * prefix, component, text and code into one stored string. For system failures the plain text is
 * formatted from the error number before the base exception is constructed, so it passes through
 * the same decoration as the rest.
 */
#include "zrsdErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A row of the lookup table. The text pointer refers to a string literal, so rows own nothing and
// stay valid for the life of the program.
struct TzrErrorEntry {
  int32_t code;
  const char* text;
};

// Sorted by code (checked by the tests), searched by bisection.
constexpr TzrErrorEntry kErrorTable[] = {
    {8455, "System has been illegally re-entered."},
    {8705, "At beginning of table."},
    {8706, "At end of table."},
    {8708, "Record/Key deleted."},
    {8709, "No current record."},
    {8710, "Could not find record."},
    {8711, "End of BLOB."},
    {8712, "Could not find object."},
    {8962, "Corrupt file - other than header."},
    {9217, "Read failure."},
    {9218, "Write failure."},
    {9221, "Cannot access file. File may be in use by another process."},
    {9473, "Insufficient memory for this operation."},
    {9479, "Table is full."},
    {9487, "Too many indexes on table."},
    {9729, "Key violation."},
    {9732, "Field value required."},
    {9734, "Master has detail records. Cannot delete or modify."},
    {9740, "Field is blank."},
    {9986, "Invalid parameter."},
    {9990, "Invalid handle to the function."},
    {9992, "Cannot open file."},
    {9997, "Index does not exist."},
    {9998, "Invalid offset into the BLOB."},
    {9999, "Invalid descriptor number."},
    {10000, "Invalid field type."},
    {10001, "Invalid field descriptor."},
    {10002, "Invalid field transformation."},
    {10003, "Invalid record structure."},
    {10004, "Invalid descriptor."},
    {10009, "Name not unique in this context."},
    {10014, "Unknown database."},
    {10018, "The alias references a directory that does not exist."},
    {10019, "Translate Error. Value out of bounds."},
    {10020, "Cannot set cursor of one table to another."},
    {10021, "Bookmarks do not match table."},
    {10023, "Invalid index descriptor."},
    {10024, "Table does not exist."},
    {10027, "Index already exists."},
    {10029, "Invalid BLOB length."},
    {10030, "Invalid BLOB handle in record buffer."},
    {10031, "Table is open."},
    {10036, "Unknown user name or password."},
    {10038, "Invalid field name."},
    {10039, "Invalid table name."},
    {10042, "Invalid file extension."},
    {10050, "Filter handle is invalid"},
    {10241, "Record locked by another user."},
    {10245, "File is locked."},
    {10249, "Lock time out."},
    {10253, "Object cannot be opened for exclusive use."},
    {10255, "A deadlock was detected. You need to rollback this transaction."},
    {10256, "A user transaction is already in progress."},
    {10257, "No user transaction is currently in progress."},
    {10258, "Record lock failed."},
    {10259, "Couldn't perform the edit because another user changed the record."},
    {10260, "Couldn't perform the edit because another user deleted or moved the record."},
    {10261, "Database folder is in use by another program."},
    {10498, "Insufficient table rights for operation. Password required."},
    {10501, "Database is read only."},
    {10502, "Trying to modify read-only field."},
    {10503, "Encrypted tables not supported."},
    {10753, "Field is not a BLOB."},
    {10756, "Operation not applicable."},
    {10760, "Objects are not owned by the same session."},
    {10763, "Table is read only."},
    {10764, "No associated index."},
    {11047, "Unknown internal operating system error."},
    {11114, "No ServerEngine is connected to the CommandHandler."},
    {11276, "Lost communication with network server."},
    {11278, "Cannot locate or connect to network server."},
    {11896, "General BLOB error."},
    {12039, "Server is incompatible version."},
    {12040, "Higher table level required"},
    {12289, "Capability not supported."},
    {13058, "BLOB has been modified."},
    {13060, "Table already exists."},
    {13062, "Update aborted."},
    {15360, "TzrBaseFile contains invalid data"},
    {15363, "File could not be closed"},
    {15392, "Error when copying a file"},
    {15393, "Error when deleting a file"},
    {15394, "Error when renaming a file"},
    {15409, "Block number is either < 0, or >= number of blocks in file"},
    {15412, "Record reference number is invalid"},
    {15413, "Block read from file is not a data block"},
    {15414, "A TzrServerEngine without file header access factories has been detected. Please add \"zr1xAllEngines\" to your program's USES clause, and recompile."},
    {15415, "The table cannot be opened because it was created with a newer version of Zandrel."},
    {15416, "Block read from file is not a heap block"},
    {15421, "Block read from file is not a stream block"},
    {15424, "Block read from file is not an index block"},
    {15425, "Index number passed to routine is out of range"},
    {15440, "An error occurred when opening the external file for a file BLOB"},
    {15441, "An error occurred when reading the external file for a file BLOB"},
    {15442, "An error occurred when closing the external file for a file BLOB"},
    {15443, "The transaction was corrupt due to an earlier failure. No commit took place. You need to rollback this transaction."},
    {15444, "The filter timed out."},
    {15461, "The operation could not be completed in the allotted time."},
    {15465, "The session is not connected to a server engine."},
    {15488, "The cursor dictionaries are incompatible. Verify the correct field types, lengths, units, and decimal places have been specified."},
    {15489, "The cursors may not reference the same table for this operation."},
    {15490, "BLOB size exceeds maximum size."},
    {15491, "Sub-Engine is incompatible with the selected file header structure."},
    {15492, "Invalid segment number"},
    {15493, "Segment has been deleted"},
    {15494, "Maximum key size has been exceeded"},
    {15495, "Maximum record size has been exceeded"},
    {15496, "Temporary Storage: Invalid block number"},
    {15497, "Temporary Storage: Full"},
    {15498, "Incompatible stream"},
    {15499, "Unsupported dictionary descriptor"},
    {15500, "The data dictionary is read only"},
    {15501, "Duplicated autoinc field"},
    {15502, "Object is currently in use"},
    {15503, "Specified sub-engine is not supported"},
    {15504, "Specified file header access is not supported"},
    {15505, "Servername of the transport is not set"},
    {15506, "Duplicated RecRev field"},
    {15521, "Unknown (unexpected exception object raised)"},
    {15522, "Message is unrecognized."},
};

constexpr const char* kUnknownCodeText = "Unknown (server exception object has unknown error code)";
constexpr std::string_view kMessagePrefix = "Zandrel: ";

// Upper-case hexadecimal without padding or prefix; 15498 gives 3C8A. A 32-bit value needs at most
// eight digits, so the buffer has room to spare.
std::string HexUpper(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

std::string SystemMessage(int osError) {
  char buf[256];
  // Emptied first so that the fallback below yields an empty string rather than uninitialised
  // bytes.
  buf[0] = '\0';
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(osError, buf, sizeof buf);
  // The result is copied into a string because the returned pointer may point into buf, which ends
  // with this function.
  return msg ? std::string(msg) : std::string(buf);
}

}  // namespace

std::string GetErrorText(int32_t code) {
  const auto* end = std::end(kErrorTable);
  // Bisection finds the first row whose code is not less than the one wanted, which is why the
  // table must stay in ascending order: a row out of place could make existing codes unfindable.
  const auto* it = std::lower_bound(std::begin(kErrorTable), end, code,
                                    [](const TzrErrorEntry& e, int32_t c) { return e.code < c; });
  // A hit needs an exact match, since bisection also stops at the next higher row: 8707 lands on
  // 8708 and must get the fallback text. The end test comes first because a code above 15522
  // leaves nothing to dereference.
  if (it != end && it->code == code) return it->text;
  return kUnknownCodeText;
}

// Formats in two passes: the first only measures, the second writes into a string of the right
// size, so no length limit applies.
std::string zrFormatV(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up the list it is given, so it works on a copy and leaves args unread
  // for the writing pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A negative n means the formatting failed and zero means an empty result; both return an empty
  // string.
  if (n > 0) {
    // vsnprintf also writes a terminating zero, so one extra byte is reserved and then cut off.
    // "$%X" with 13 measures 2, writes 3 bytes and leaves "$D".
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

std::string zrFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = zrFormatV(format, args);
  va_end(args);
  return out;
}

// Component "Orders" with code 9729 and its table text gives "Zandrel: Orders: Key violation.
// [$2601/9729]". The flag hasCode alone decides on the bracket's form; code is ignored when it is
// false.
std::string zrDecorateMessage(std::string_view component, bool hasCode, int32_t code,
                              std::string_view text) {
  std::string m(kMessagePrefix);
  if (!component.empty()) {
    m += component;
    m += ": ";
  }
  m += text;
  if (hasCode) {
    m += " [$";
    // The cast shows a negative code as its 32-bit pattern, so -1 appears as FFFFFFFF in the
    // hexadecimal part and as -1 in the decimal part.
    m += HexUpper(static_cast<uint32_t>(code));
    m += '/';
    m += std::to_string(code);
    m += ']';
  } else {
    m += " [no error code]";
  }
  return m;
}

std::string zrDescribeComponent(bool present, std::string_view name, std::string_view className) {
  // Tested before the name, so name and className play no part when there is no component.
  if (!present) return "<nil pointer>";
  if (name.empty()) return "<unnamed " + std::string(className) + " instance>";
  return std::string(name);
}

EzrBaseException::EzrBaseException(int32_t code)
    : hasCode_(true), code_(code), text_(GetErrorText(code)) {
  Build({});
}

EzrBaseException::EzrBaseException(int32_t code, std::string text)
    : hasCode_(true), code_(code), text_(std::move(text)) {
  // The replacement has to happen before Build, which copies text_ into the message.
  if (text_.empty()) text_ = GetErrorText(code);
  Build({});
}

// Text() already falls back to the table text for a failed status, so no check for an empty text
// is needed here.
EzrBaseException::EzrBaseException(const TzrStatus& status)
    : hasCode_(!status.ok()), code_(status.Code()), text_(status.Text()) {
  Build({});
}

// With no code there is no table text to fall back on, so an empty text stays empty.
EzrBaseException::EzrBaseException(std::string text) : text_(std::move(text)) { Build({}); }

EzrBaseException::EzrBaseException(const TzrComponentRef& component, int32_t code, std::string text)
    : hasCode_(true), code_(code), text_(std::move(text)) {
  if (text_.empty()) text_ = GetErrorText(code);
  Build(component.description);
}

EzrBaseException::EzrBaseException(const TzrComponentRef& component, std::string text)
    : text_(std::move(text)) {
  Build(component.description);
}

// Must run last in each constructor, as it reads the other members. The component is not kept
// separately: it survives only inside message_, so ErrorText() and ToStatus() do not carry it.
void EzrBaseException::Build(std::string_view component) {
  message_ = zrDecorateMessage(component, hasCode_, code_, text_);
}

// errno is read when this constructor runs, so any call made after the failing one may already
// have changed it. Where something must run in between, save the number and use the constructor
// that takes it.
EzrServerOSException::EzrServerOSException(int32_t code, std::string_view action)
    : EzrServerOSException(code, errno, action) {}

// The static OSErrorText can be called here although the object is not yet constructed. The result
// holds both numbers: the system's inside the text and the engine code in the closing bracket.
// Should formatting fail and return nothing, the base class puts in the table text of the code.
EzrServerOSException::EzrServerOSException(int32_t code, int osError, std::string_view action)
    : EzrServerException(code, OSErrorText(osError, action)), osError_(osError) {}

std::string EzrServerOSException::OSErrorText(int osError, std::string_view action) {
  // The %s conversion needs a terminated string, which a string_view does not guarantee, hence the
  // copy.
  const std::string act(action);
  // Zero means no system error is known, so the number and system message are left out. On Linux,
  // 13 with the action "opening the table file" gives "Operating system error while opening the
  // table file: Permission denied ($D/13)".
  if (osError != 0) {
    const std::string msg = SystemMessage(osError);
    const auto hex = static_cast<unsigned>(osError);
    if (!act.empty())
      return zrFormat("Operating system error while %s: %s ($%X/%d)", act.c_str(), msg.c_str(), hex,
                      osError);
    return zrFormat("Operating system error: %s ($%X/%d)", msg.c_str(), hex, osError);
  }
  if (!act.empty()) return zrFormat("A call to an OS function failed while %s", act.c_str());
  return "A call to an OS function failed.";
}
