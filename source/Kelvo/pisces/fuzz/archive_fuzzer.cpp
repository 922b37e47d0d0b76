// The archive layer of zipped PISCES files (".cpi") under libFuzzer: any
// bytes are opened as an archive and its first entry unpacked, the password
// prompt answered with a wrong password, then "pw" (the ZipCrypto and AES
// seeds' password), then given up. A refusal must carry its reason; nothing
// may crash, leak or read outside the bytes given.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "PiscesArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  int asked = 0;
  const pisces::PasswordPrompt ask = [&asked](const QString&) -> std::optional<QString> {
    ++asked;
    if (asked == 1) return QStringLiteral("wrong");
    if (asked == 2) return QStringLiteral("pw");
    return std::nullopt;
  };
  QString reason;
  const std::optional<QByteArray> entry = pisces::ReadFirstEntry(bytes, ask, &reason);
  if (!entry && reason.isEmpty()) __builtin_trap();  // a refusal without a reason
  if (entry && entry->size() > pisces::kMaxFileBytes) __builtin_trap();
  return 0;
}
