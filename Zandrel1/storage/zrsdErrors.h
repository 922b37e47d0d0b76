// zrsdErrors: the engine's error codes, their texts, the engine exceptions
// and the result-code type used inside the engine.
//
// Every failure in the database engine (storage, server, transports, client
// datasets) is one integer code from the closed table below. The code travels
// with the exception or result that reports it, crosses the remote protocol as
// a bare number and becomes an English text only where a message is shown.
//
//   category   = (code >> 8) & 0xFF         computed, so unknown codes have one
//   message    = "Zandrel: <text> [$<HEX>/<decimal>]"
//                "Zandrel: <text> [no error code]"          (no code)
//                "Zandrel: <component>: <text> [$<HEX>/<decimal>]"
//
// Inside the engine operations answer a TzrStatus (0 = success); the
// exception classes carry the same code where the engine meets its callers.
//
// Thread safety: everything here is free of shared mutable state.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

// --- Error codes ----------------------------------------------------------
// The complete table; GetErrorText knows a text for each of these and answers
// the fallback text for any other number.
inline constexpr int32_t zrecSystemReentered = 8455;  // $2107
inline constexpr int32_t zrecAtBeginningOfTable = 8705;  // $2201
inline constexpr int32_t zrecAtEndOfTable = 8706;  // $2202
inline constexpr int32_t zrecRecordDeleted = 8708;  // $2204
inline constexpr int32_t zrecNoCurrentRecord = 8709;  // $2205
inline constexpr int32_t zrecRecordNotFound = 8710;  // $2206
inline constexpr int32_t zrecEndOfBlob = 8711;  // $2207
inline constexpr int32_t zrecObjectNotFound = 8712;  // $2208
inline constexpr int32_t zrecCorruptFile = 8962;  // $2302
inline constexpr int32_t zrecReadFailure = 9217;  // $2401
inline constexpr int32_t zrecWriteFailure = 9218;  // $2402
inline constexpr int32_t zrecCannotAccessFile = 9221;  // $2405
inline constexpr int32_t zrecInsufficientMemory = 9473;  // $2501
inline constexpr int32_t zrecTableFull = 9479;  // $2507
inline constexpr int32_t zrecTooManyIndexes = 9487;  // $250F
inline constexpr int32_t zrecKeyViolation = 9729;  // $2601
inline constexpr int32_t zrecFieldValueRequired = 9732;  // $2604
inline constexpr int32_t zrecMasterHasDetails = 9734;  // $2606
inline constexpr int32_t zrecFieldIsBlank = 9740;  // $260C
inline constexpr int32_t zrecInvalidParameter = 9986;  // $2702
inline constexpr int32_t zrecInvalidHandle = 9990;  // $2706
inline constexpr int32_t zrecCannotOpenFile = 9992;  // $2708
inline constexpr int32_t zrecIndexDoesNotExist = 9997;  // $270D
inline constexpr int32_t zrecInvalidBlobOffset = 9998;  // $270E
inline constexpr int32_t zrecInvalidDescriptorNumber = 9999;  // $270F
inline constexpr int32_t zrecInvalidFieldType = 10000;  // $2710
inline constexpr int32_t zrecInvalidFieldDescriptor = 10001;  // $2711
inline constexpr int32_t zrecInvalidFieldTransformation = 10002;  // $2712
inline constexpr int32_t zrecInvalidRecordStructure = 10003;  // $2713
inline constexpr int32_t zrecInvalidDescriptor = 10004;  // $2714
inline constexpr int32_t zrecNameNotUnique = 10009;  // $2719
inline constexpr int32_t zrecUnknownDatabase = 10014;  // $271E
inline constexpr int32_t zrecAliasDirectoryMissing = 10018;  // $2722
inline constexpr int32_t zrecTranslateOutOfBounds = 10019;  // $2723
inline constexpr int32_t zrecCursorOfOtherTable = 10020;  // $2724
inline constexpr int32_t zrecBookmarksMismatch = 10021;  // $2725
inline constexpr int32_t zrecInvalidIndexDescriptor = 10023;  // $2727
inline constexpr int32_t zrecTableDoesNotExist = 10024;  // $2728
inline constexpr int32_t zrecIndexAlreadyExists = 10027;  // $272B
inline constexpr int32_t zrecInvalidBlobLength = 10029;  // $272D
inline constexpr int32_t zrecInvalidBlobHandle = 10030;  // $272E
inline constexpr int32_t zrecTableIsOpen = 10031;  // $272F
inline constexpr int32_t zrecUnknownUserOrPassword = 10036;  // $2734
inline constexpr int32_t zrecInvalidFieldName = 10038;  // $2736
inline constexpr int32_t zrecInvalidTableName = 10039;  // $2737
inline constexpr int32_t zrecInvalidFileExtension = 10042;  // $273A
inline constexpr int32_t zrecInvalidFilterHandle = 10050;  // $2742
inline constexpr int32_t zrecRecordLockedByOther = 10241;  // $2801
inline constexpr int32_t zrecFileLocked = 10245;  // $2805
inline constexpr int32_t zrecLockTimeout = 10249;  // $2809
inline constexpr int32_t zrecCannotOpenExclusive = 10253;  // $280D
inline constexpr int32_t zrecDeadlock = 10255;  // $280F
inline constexpr int32_t zrecTransactionInProgress = 10256;  // $2810
inline constexpr int32_t zrecNoTransactionInProgress = 10257;  // $2811
inline constexpr int32_t zrecRecordLockFailed = 10258;  // $2812
inline constexpr int32_t zrecRecordChangedByOther = 10259;  // $2813
inline constexpr int32_t zrecRecordDeletedByOther = 10260;  // $2814
// A database folder that an engine of another process (or another engine of
// this one) has open for writing: its counter file is held there.
inline constexpr int32_t zrecFolderInUse = 10261;  // $2815
inline constexpr int32_t zrecInsufficientRights = 10498;  // $2902
inline constexpr int32_t zrecDatabaseReadOnly = 10501;  // $2905
inline constexpr int32_t zrecReadOnlyField = 10502;  // $2906
inline constexpr int32_t zrecEncryptedTablesNotSupported = 10503;  // $2907
inline constexpr int32_t zrecFieldNotBlob = 10753;  // $2A01
inline constexpr int32_t zrecNotApplicable = 10756;  // $2A04
inline constexpr int32_t zrecDifferentSessions = 10760;  // $2A08
inline constexpr int32_t zrecTableReadOnly = 10763;  // $2A0B
inline constexpr int32_t zrecNoAssociatedIndex = 10764;  // $2A0C
inline constexpr int32_t zrecUnknownOSError = 11047;  // $2B27
inline constexpr int32_t zrecNoServerEngineConnected = 11114;  // $2B6A
inline constexpr int32_t zrecLostCommunication = 11276;  // $2C0C
inline constexpr int32_t zrecCannotConnectToServer = 11278;  // $2C0E
inline constexpr int32_t zrecGeneralBlobError = 11896;  // $2E78
inline constexpr int32_t zrecIncompatibleServerVersion = 12039;  // $2F07
inline constexpr int32_t zrecHigherTableLevelRequired = 12040;  // $2F08
inline constexpr int32_t zrecCapabilityNotSupported = 12289;  // $3001
inline constexpr int32_t zrecBlobModified = 13058;  // $3302
inline constexpr int32_t zrecTableAlreadyExists = 13060;  // $3304
inline constexpr int32_t zrecUpdateAborted = 13062;  // $3306
inline constexpr int32_t zrecInvalidFileData = 15360;  // $3C00
inline constexpr int32_t zrecFileCloseFailed = 15363;  // $3C03
inline constexpr int32_t zrecFileCopyFailed = 15392;  // $3C20
inline constexpr int32_t zrecFileDeleteFailed = 15393;  // $3C21
inline constexpr int32_t zrecFileRenameFailed = 15394;  // $3C22
inline constexpr int32_t zrecBlockNumberOutOfRange = 15409;  // $3C31
inline constexpr int32_t zrecInvalidRecordReference = 15412;  // $3C34
inline constexpr int32_t zrecNotDataBlock = 15413;  // $3C35
inline constexpr int32_t zrecNoHeaderFactories = 15414;  // $3C36
inline constexpr int32_t zrecNewerTableVersion = 15415;  // $3C37
inline constexpr int32_t zrecNotHeapBlock = 15416;  // $3C38
inline constexpr int32_t zrecNotStreamBlock = 15421;  // $3C3D
inline constexpr int32_t zrecNotIndexBlock = 15424;  // $3C40
inline constexpr int32_t zrecIndexNumberOutOfRange = 15425;  // $3C41
inline constexpr int32_t zrecFileBlobOpenFailed = 15440;  // $3C50
inline constexpr int32_t zrecFileBlobReadFailed = 15441;  // $3C51
inline constexpr int32_t zrecFileBlobCloseFailed = 15442;  // $3C52
inline constexpr int32_t zrecTransactionCorrupt = 15443;  // $3C53
inline constexpr int32_t zrecFilterTimedOut = 15444;  // $3C54
inline constexpr int32_t zrecOperationTimedOut = 15461;  // $3C65
inline constexpr int32_t zrecSessionNotConnected = 15465;  // $3C69
inline constexpr int32_t zrecIncompatibleCursorDictionaries = 15488;  // $3C80
inline constexpr int32_t zrecSameTableCursors = 15489;  // $3C81
inline constexpr int32_t zrecBlobTooLarge = 15490;  // $3C82
inline constexpr int32_t zrecSubEngineIncompatibleHeader = 15491;  // $3C83
inline constexpr int32_t zrecInvalidSegmentNumber = 15492;  // $3C84
inline constexpr int32_t zrecSegmentDeleted = 15493;  // $3C85
inline constexpr int32_t zrecMaxKeySizeExceeded = 15494;  // $3C86
inline constexpr int32_t zrecMaxRecordSizeExceeded = 15495;  // $3C87
inline constexpr int32_t zrecTempStorageInvalidBlock = 15496;  // $3C88
inline constexpr int32_t zrecTempStorageFull = 15497;  // $3C89
inline constexpr int32_t zrecIncompatibleStream = 15498;  // $3C8A
inline constexpr int32_t zrecUnsupportedDescriptor = 15499;  // $3C8B
inline constexpr int32_t zrecDictionaryReadOnly = 15500;  // $3C8C
inline constexpr int32_t zrecDuplicatedAutoInc = 15501;  // $3C8D
inline constexpr int32_t zrecObjectInUse = 15502;  // $3C8E
inline constexpr int32_t zrecSubEngineNotSupported = 15503;  // $3C8F
inline constexpr int32_t zrecHeaderAccessNotSupported = 15504;  // $3C90
inline constexpr int32_t zrecTransportServerNameNotSet = 15505;  // $3C91
inline constexpr int32_t zrecDuplicatedRecRev = 15506;  // $3C92
inline constexpr int32_t zrecUnexpectedException = 15521;  // $3CA1
inline constexpr int32_t zrecMessageUnrecognized = 15522;  // $3CA2

// Answered by the engine interface for an engine exception that carries no
// code. Deliberately not in the table: its text is the fallback text.
inline constexpr int32_t zrecNoErrorCode = 15520;

// The category of a code: its second byte (8455 = $2107 has category $21).
// Computed, never looked up, so any number has one.
constexpr uint8_t GetErrorCategory(int32_t code) {
  return static_cast<uint8_t>((static_cast<uint32_t>(code) >> 8) & 0xFF);
}

// The text of a code from the table; any other code (0 included) gives
// "Unknown (server exception object has unknown error code)". Never fails.
std::string GetErrorText(int32_t code);

// printf-style formatting of an error text ("%s", "%d", "%x" and the like;
// never used with floating-point conversions, so the process locale plays no
// part).
std::string zrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same from an argument list already begun (va_list is left for the
// caller to end).
std::string zrFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The decorated message as the exceptions build it. component empty = none.
std::string zrDecorateMessage(std::string_view component, bool hasCode, int32_t code,
                              std::string_view text);

// Description of the engine component on whose behalf an exception is raised:
// its name; "<unnamed ClassName instance>" when the name is empty;
// "<nil pointer>" when there is no component at all.
std::string zrDescribeComponent(bool present, std::string_view name, std::string_view className);

// --- Result codes inside the engine ---------------------------------------

// The result of an engine operation: 0 = success, else an error code with an
// optional text of its own (empty = the table text of the code).
class [[nodiscard]] TzrStatus {
 public:
  TzrStatus() = default;
  static TzrStatus Ok() { return TzrStatus(); }
  static TzrStatus Error(int32_t code) { return TzrStatus(code, std::string()); }
  static TzrStatus Error(int32_t code, std::string text) { return TzrStatus(code, std::move(text)); }

  bool ok() const { return code_ == 0; }
  int32_t Code() const { return code_; }
  // The caller's own text, or the table text of the code when it gave none.
  std::string Text() const { return text_.empty() && code_ != 0 ? GetErrorText(code_) : text_; }
  // The caller's own text exactly as given (empty when none).
  const std::string& OwnText() const { return text_; }

 private:
  TzrStatus(int32_t code, std::string text) : code_(code), text_(std::move(text)) {}
  int32_t code_ = 0;
  std::string text_;
};

// Returns from the enclosing function when the status expression fails.
#define ZR_RETURN_IF_ERROR(expr)                 \
  do {                                           \
    ::TzrStatus zr_status_ = (expr);             \
    if (!zr_status_.ok()) return zr_status_;     \
  } while (0)

// --- Exceptions -----------------------------------------------------------

// Names the engine component in whose name an exception is raised; its
// description goes between "Zandrel: " and the text.
struct TzrComponentRef {
  std::string description;  // see zrDescribeComponent
};

// Base of every engine exception. what() is the decorated message.
class EzrBaseException : public std::exception {
 public:
  // From a code: the text is the table text of the code.
  explicit EzrBaseException(int32_t code);
  // From a code and a text (a format already filled: see zrFormat). An empty
  // text stands for the table text of the code.
  EzrBaseException(int32_t code, std::string text);
  // From a failed result (its code and text). A status of 0 gives an
  // exception without a code.
  explicit EzrBaseException(const TzrStatus& status);
  // Without a code: the text only.
  explicit EzrBaseException(std::string text);
  explicit EzrBaseException(const char* text) : EzrBaseException(std::string(text)) {}
  // On behalf of a named engine component, with and without a code.
  EzrBaseException(const TzrComponentRef& component, int32_t code, std::string text);
  EzrBaseException(const TzrComponentRef& component, std::string text);

  const char* what() const noexcept override { return message_.c_str(); }

  bool HasErrorCode() const { return hasCode_; }
  // The code; 0 when the exception carries none.
  int32_t ErrorCode() const { return hasCode_ ? code_ : 0; }
  // The undecorated text (table text or the caller's text).
  const std::string& ErrorText() const { return text_; }
  // The decorated message ("Zandrel: ...").
  const std::string& Message() const { return message_; }
  // The same failure as a result code (15520 when the exception has no code).
  TzrStatus ToStatus() const {
    return TzrStatus::Error(hasCode_ ? code_ : zrecNoErrorCode, text_);
  }

  // The text of an error code (the table above).
  static std::string GetErrorText(int32_t code) { return ::GetErrorText(code); }

 private:
  void Build(std::string_view component);
  bool hasCode_ = false;
  int32_t code_ = 0;
  std::string text_;
  std::string message_;
};

#define ZR_DECLARE_EXCEPTION(Name, Parent)      \
  class Name : public Parent {                  \
   public:                                      \
    using Parent::Parent;                       \
  }

ZR_DECLARE_EXCEPTION(EzrServerException, EzrBaseException);

// A failed operating-system call. The text is built from the system's error
// number (errno, read at creation unless given) and an optional action phrase
// such as "opening the table file":
//   "Operating system error while <action>: <system message> ($<hex>/<dec>)"
//   "Operating system error: <system message> ($<hex>/<dec>)"
//   "A call to an OS function failed while <action>"
//   "A call to an OS function failed."
class EzrServerOSException : public EzrServerException {
 public:
  explicit EzrServerOSException(int32_t code, std::string_view action = {});
  EzrServerOSException(int32_t code, int osError, std::string_view action);
  int OSError() const { return osError_; }
  static std::string OSErrorText(int osError, std::string_view action);

 private:
  int osError_ = 0;
};

ZR_DECLARE_EXCEPTION(EzrBaseFileException, EzrServerOSException);
ZR_DECLARE_EXCEPTION(EzrBaseWin32FileException, EzrBaseFileException);
ZR_DECLARE_EXCEPTION(EzrDualWin32FileException, EzrBaseWin32FileException);
ZR_DECLARE_EXCEPTION(EzrFileManagementException, EzrServerOSException);

ZR_DECLARE_EXCEPTION(EzrBaseDictionaryException, EzrBaseException);
ZR_DECLARE_EXCEPTION(EzrDataDictionaryException, EzrBaseDictionaryException);
ZR_DECLARE_EXCEPTION(EzrServerDataDictException, EzrDataDictionaryException);
ZR_DECLARE_EXCEPTION(EzrDictionaryItemException, EzrBaseDictionaryException);
ZR_DECLARE_EXCEPTION(EzrFileDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrBaseDefaultValueDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrConstDefaultValueDescriptorException, EzrBaseDefaultValueDescriptorException);
ZR_DECLARE_EXCEPTION(EzrFieldDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrBaseKeyDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrRefKeyDescriptorException, EzrBaseKeyDescriptorException);
ZR_DECLARE_EXCEPTION(EzrCompKeyDescriptorException, EzrBaseKeyDescriptorException);
ZR_DECLARE_EXCEPTION(EzrKeyFieldDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrTextKeyFieldDescriptorException, EzrKeyFieldDescriptorException);
ZR_DECLARE_EXCEPTION(EzrExtTextKeyFieldDescriptorException, EzrTextKeyFieldDescriptorException);
ZR_DECLARE_EXCEPTION(EzrIndexDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrBaseBlockHeapDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrBaseHeapDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrBaseRecordDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrHeapRecordDescriptorException, EzrBaseRecordDescriptorException);
ZR_DECLARE_EXCEPTION(EzrBaseBlobDescriptorException, EzrDictionaryItemException);
ZR_DECLARE_EXCEPTION(EzrHeapBlobDescriptorException, EzrBaseBlobDescriptorException);

ZR_DECLARE_EXCEPTION(EzrBaseSubEngineException, EzrServerException);
ZR_DECLARE_EXCEPTION(EzrBaseKeyEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(EzrCompositeKeyEngineException, EzrBaseKeyEngineException);
ZR_DECLARE_EXCEPTION(EzrRefKeyEngineException, EzrBaseKeyEngineException);
ZR_DECLARE_EXCEPTION(EzrCompositeKeyFieldEngineException, EzrServerException);
ZR_DECLARE_EXCEPTION(EzrBaseEncryptionEngineException, EzrBaseException);

// Raises the failure of a status as an exception of class E; does nothing on
// success.
template <class E = EzrBaseException>
void zrCheck(const TzrStatus& status) {
  if (!status.ok()) throw E(status.Code(), status.OwnText());
}
