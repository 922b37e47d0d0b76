// Password hashes of the file-mode users ("users.ini").
//
// A stored hash is libsodium's self-describing Argon2id string
// ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"): it carries its own random
// salt and cost, so entries made with other costs keep verifying. Passwords
// are hashed as UTF-8, exactly as typed (no case folding).
// Thread-safe.

#ifndef KELVO_PASSWORDHASH_H
#define KELVO_PASSWORDHASH_H

#include <QString>

namespace kelvo {

// A new salted hash of `password`; empty when hashing failed (out of memory).
QString HashPassword(const QString& password);

// True when `stored` looks like a hash made by HashPassword (whether or not it
// is well formed).
bool IsPasswordHash(const QString& stored);

// True when `password` matches the hash `stored`. A malformed or truncated
// hash never matches.
bool VerifyPassword(const QString& stored, const QString& password);

}  // namespace kelvo

#endif  // KELVO_PASSWORDHASH_H
