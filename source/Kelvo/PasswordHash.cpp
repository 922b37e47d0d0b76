#include "PasswordHash.h"

#include <sodium.h>

#include <cstring>

namespace kelvo {

namespace {

// sodium_init is idempotent and thread-safe; it fails only when the system
// has no source of randomness.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

QString HashPassword(const QString& password) {
  if (!SodiumReady()) return QString();
  const QByteArray utf8 = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  // The interactive cost: a login takes a fraction of a second.
  if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return QString();
  return QString::fromLatin1(out);
}

bool IsPasswordHash(const QString& stored) { return stored.startsWith(QLatin1String("$argon2")); }

bool VerifyPassword(const QString& stored, const QString& password) {
  if (!SodiumReady() || !IsPasswordHash(stored)) return false;
  const QByteArray hash = stored.toLatin1();
  // libsodium reads the hash as a NUL-terminated string of bounded length.
  if (hash.size() >= static_cast<qsizetype>(crypto_pwhash_STRBYTES) || std::memchr(hash.constData(), 0, hash.size()))
    return false;
  const QByteArray utf8 = password.toUtf8();
  return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) ==
         0;
}

}  // namespace kelvo
