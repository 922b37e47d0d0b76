// zr1xCipher: the Blowfish/RC4 block cipher of encrypted table files and the
// registry of table encryption engines.
//
// A table file whose header names an encryption engine ("zr1xDefault") keeps
// every block other than block 0 enciphered on disk. The block files call
// EncryptBlock/DecryptBlock at the file boundary, so the cache and everything
// above it see plain blocks only.
//
// Encrypted block of size B (usable size B - 16), words little-endian:
//
//   OFFSET   SIZE     MEANING
//   0        B - 16   data, enciphered
//   B - 16   8        initialisation vector: two 32-bit words (first, second)
//   B - 8    8        check value: two 32-bit words
//
// The cipher (TzrBlowFishRC4) chains 8-byte blocks through a 16-round
// Blowfish whose first S-box is indexed by the LOWEST byte of the word, then
// XORs each half with a word of an RC4 stream re-keyed per message from the
// vector. The byte layout is fixed by the table files already written and
// must not change.
//
// Keys. The two engines ("user" list 0 and "server" list 1) are keyed with a
// key text that is a process setting (SetEncryptionKeyText). Its default is
// the engine's published built-in text, so that files written by earlier
// versions still open: with the default key the encryption is obfuscation
// only -- anybody holding this program can read the file. Set a key of your
// own before opening or creating tables to get real confidentiality; a file
// written under one key does not open under another (check value fails,
// code 8962).
//
// Thread safety: a TzrBlowFishRC4 object is used by one thread at a time.
// Engines are shared by all threads of a file: they hand out pooled ciphers
// under their own mutex. The nonce cipher is shared behind a mutex. The
// registry and the key settings are written at start-up/shutdown (or before
// tables open) and read afterwards; they are guarded by a mutex anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdErrors.h"

// The RC4 generator of the cipher.
class TzrRC4 {
 public:
  TzrRC4();
  ~TzrRC4() { Wipe(); }
  // Keys from a text repeated to 256 bytes and saves the keyed state; an
  // empty text leaves the identity permutation.
  void KeyFromText(std::string_view text);
  // Starts again from the saved keyed state and mixes in 256 bytes.
  void Rekey(const uint8_t material[256]);
  // Four output bytes, the first one the lowest byte of the word.
  uint32_t NextWord();
  void Wipe();

 private:
  uint8_t m_state[256];
  uint8_t m_saved[256];  // the state right after keying from the text
  uint8_t m_i = 0;
  uint8_t m_j = 0;
};

class TzrBlowFishRC4 {
 public:
  // An empty key text is replaced by one blank (for Blowfish; RC4 keeps the
  // identity permutation).
  explicit TzrBlowFishRC4(std::string_view keyText);
  virtual ~TzrBlowFishRC4();
  TzrBlowFishRC4(const TzrBlowFishRC4&) = delete;
  TzrBlowFishRC4& operator=(const TzrBlowFishRC4&) = delete;

  void SetKey(std::string_view keyText);
  // Draws a fresh vector (unique within the process) and starts a message.
  void StartNewIV(uint32_t iv[2]);
  // Starts a message made with vector (a, b), ready to decrypt.
  void StartWithIV(uint32_t a, uint32_t b);
  // In place; count must be a multiple of 8 and the message not finished.
  void Encrypt(uint8_t* buffer, size_t count);
  void Decrypt(uint8_t* buffer, size_t count);
  // Ends the message and answers its check value.
  void GetCheckValue(uint32_t out[2]);

  // The raw 16-round Blowfish of the cipher on one pair of words.
  void EncipherPair(uint32_t& l, uint32_t& r) const;
  void DecipherPair(uint32_t& l, uint32_t& r) const;

 private:
  uint32_t F(uint32_t x) const;
  void SetIV(uint32_t a, uint32_t b);
  void Wipe();

  std::string m_key;
  uint32_t m_p[18];
  uint32_t m_s[4][256];
  TzrRC4 m_rc4;
  uint32_t m_check[2] = {0, 0};
  uint32_t m_mask = 0;       // finishing mask of the current message
  bool m_finished = true;
  uint32_t m_chain[2] = {0, 0};
};

// --- Table encryption engines ----------------------------------------------

inline constexpr int zrEncryptionUserList = 0;
inline constexpr int zrEncryptionServerList = 1;
inline constexpr const char* zrDefaultEncryptionName = "zr1xDefault";

// The key text an engine of a list uses (list 0 user, 1 server). Defaults to
// the built-in text (64 Windows-1252 characters); see the note at the top.
void SetEncryptionKeyText(int list, std::string keyText);
std::string GetEncryptionKeyText(int list);
std::string DefaultEncryptionKeyText(int list);

class TzrBaseEncryptionEngine {
 public:
  TzrBaseEncryptionEngine(std::string name, int list) : m_name(std::move(name)), m_list(list) {}
  virtual ~TzrBaseEncryptionEngine() = default;
  // Bytes at the end of each block that the engine keeps for itself.
  virtual uint32_t BlockOverhead(uint8_t blockSizeIndex) const { return 0; }
  // Enciphers count bytes of source into target (source unchanged).
  virtual TzrStatus EncryptBlock(const uint8_t* source, uint8_t* target, uint32_t count,
                                 uint32_t position) = 0;
  // Deciphers in place; 8962 when the block's check value does not match.
  virtual TzrStatus DecryptBlock(uint8_t* buffer, uint32_t count, uint32_t position) = 0;
  const std::string& Name() const { return m_name; }
  int List() const { return m_list; }

 private:
  std::string m_name;
  int m_list;
};

// The version-1 engines: 16 bytes of overhead (vector and check value), a
// pool of keyed ciphers reused across blocks. The position is not used.
class Tzr1xEncryptionEngine : public TzrBaseEncryptionEngine {
 public:
  Tzr1xEncryptionEngine(std::string name, int list, std::string keyText);
  uint32_t BlockOverhead(uint8_t) const override { return 16; }
  TzrStatus EncryptBlock(const uint8_t* source, uint8_t* target, uint32_t count,
                         uint32_t position) override;
  TzrStatus DecryptBlock(uint8_t* buffer, uint32_t count, uint32_t position) override;

 private:
  std::unique_ptr<TzrBlowFishRC4> TakeCipher();
  void GiveBack(std::unique_ptr<TzrBlowFishRC4> cipher);

  const std::string m_keyText;
  std::mutex m_poolLock;
  std::vector<std::unique_ptr<TzrBlowFishRC4>> m_pool;  // GUARDED_BY(m_poolLock)
};

class Tzr1xUserEncryptionEngine final : public Tzr1xEncryptionEngine {
 public:
  Tzr1xUserEncryptionEngine(std::string name, int list)
      : Tzr1xEncryptionEngine(std::move(name), list, GetEncryptionKeyText(zrEncryptionUserList)) {}
};
class Tzr1xServerEncryptionEngine final : public Tzr1xEncryptionEngine {
 public:
  Tzr1xServerEncryptionEngine(std::string name, int list)
      : Tzr1xEncryptionEngine(std::move(name), list, GetEncryptionKeyText(zrEncryptionServerList)) {}
};

// What the registry keeps per engine kind: how to make one and its overhead.
struct TzrEncryptionEngineClass {
  const char* className;
  std::unique_ptr<TzrBaseEncryptionEngine> (*create)(const std::string& name, int list);
  uint32_t (*blockOverhead)(uint8_t blockSizeIndex);
};
extern const TzrEncryptionEngineClass zr1xUserEncryptionEngineClass;
extern const TzrEncryptionEngineClass zr1xServerEncryptionEngineClass;

// Refuses a name already in the list (10009).
TzrStatus RegisterEncryptionEngine(const TzrEncryptionEngineClass* cls, const std::string& name,
                                   int list);
void UnregisterEncryptionEngine(const TzrEncryptionEngineClass* cls);
// 15503 "Unknown encryption engine: "<name>"" when the name is not listed.
TzrStatus CreateEncryptionEngine(const std::string& name, int list,
                                 std::unique_ptr<TzrBaseEncryptionEngine>& engine);
TzrStatus GetEncryptionBlockOverhead(const std::string& name, int list, uint8_t blockSizeIndex,
                                     uint32_t& overhead);

// Start-up and shutdown: register/unregister "zr1xDefault" in both lists.
void InitEncryptionEngines();
void DoneEncryptionEngines();
