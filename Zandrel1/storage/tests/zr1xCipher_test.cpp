// Table encryption: the engines round-trip blocks, refuse damaged or foreign
// blocks, and agree byte for byte with a second implementation of the cipher
// written here from its description (tables derived from pi at run time).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "zr1xCipher.h"

namespace {

// ---- Independent cipher -----------------------------------------------------

// Fraction digits of pi as 32-bit words, by Machin's formula
// pi = 16 atan(1/5) - 4 atan(1/239) on fixed-point numbers of 32-bit limbs
// (limb 0 = integer part).
class Fixed {
 public:
  explicit Fixed(size_t limbs) : v(limbs, 0) {}
  std::vector<uint32_t> v;
  bool IsZero() const {
    for (uint32_t x : v)
      if (x) return false;
    return true;
  }
  // Long division from the most significant limb down. The remainder stays below d, so the
  // quotient of (rem << 32 | x) fits one limb. What is left after the last limb is dropped, so
  // results are truncated; d must not be 0.
  void Div(uint32_t d) {
    uint64_t rem = 0;
    for (auto& x : v) {
      const uint64_t cur = (rem << 32) | x;
      x = uint32_t(cur / d);
      rem = cur % d;
    }
  }
  // Works from the least significant limb up, the opposite way to Div, because the carry moves
  // towards limb 0. A carry out of limb 0 is lost, so the product's integer part must fit 32 bits.
  void Mul(uint32_t m) {
    uint64_t carry = 0;
    for (size_t k = v.size(); k-- > 0;) {
      const uint64_t cur = uint64_t(v[k]) * m + carry;
      v[k] = uint32_t(cur);
      carry = cur >> 32;
    }
  }
  void AddSub(const Fixed& o, bool sub) {
    int64_t carry = 0;
    for (size_t k = v.size(); k-- > 0;) {
      int64_t cur = int64_t(v[k]) + (sub ? -int64_t(o.v[k]) : int64_t(o.v[k])) + carry;
      // The carry is 0, 1 or -1 (a borrow). Subtracting 1 from a limb of 0 gives -1, which is
      // stored as 0xFFFFFFFF with a borrow of 1 from the next higher limb.
      carry = 0;
      if (cur < 0) cur += int64_t(1) << 32, carry = -1;
      if (cur >= (int64_t(1) << 32)) cur -= int64_t(1) << 32, carry = 1;
      v[k] = uint32_t(cur);
    }
  }
};

// Sums the series 1/x - 1/(3x^3) + 1/(5x^5) - ... until the power of 1/x has been truncated to
// zero. That needs x of at least 2: for x = 1 the power would stay 1 and the loop would not end.
Fixed ArctanInverse(uint32_t x, size_t limbs) {
  Fixed sum(limbs), power(limbs);
  power.v[0] = 1;
  power.Div(x);  // x^-1
  for (uint32_t n = 1; !power.IsZero(); n += 2) {
    // The division by n is done on a copy, since the next power must come from the undivided one.
    Fixed term = power;
    term.Div(n);
    // The sign alternates with n / 2: n = 1 gives 0 and adds, n = 3 gives 1 and subtracts, n = 5
    // gives 2 and adds.
    sum.AddSub(term, (n / 2) % 2 == 1);
    power.Div(x);
    power.Div(x);
  }
  return sum;
}

std::vector<uint32_t> PiFractionWords(size_t count) {
  // The truncation errors of the many divisions gather in the lowest limbs; four extra limbs keep
  // them out of the words returned.
  const size_t limbs = count + 4;
  Fixed pi = ArctanInverse(5, limbs);
  // The formula is computed as 4 * (4 * atan(1/5) - atan(1/239)), so the second Mul serves both
  // terms.
  pi.Mul(4);
  Fixed b = ArctanInverse(239, limbs);
  pi.AddSub(b, true);
  pi.Mul(4);
  // Limb 0 holds the 3 before the point and is left out.
  return std::vector<uint32_t>(pi.v.begin() + 1, pi.v.begin() + 1 + count);
}

// Key leaves the state for the key text in both s and keyed. Rekey goes back to keyed before
// mixing in a block's bytes, so a block's keystream does not depend on the blocks handled before
// it.
struct RefRC4 {
  uint8_t s[256], keyed[256];
  int i = 0, j = 0;
  void Key(const std::string& text) {
    for (int k = 0; k < 256; ++k) s[k] = uint8_t(k);
    // An empty text keeps the identity permutation; the test also avoids a modulo by zero below.
    if (!text.empty()) {
      int jj = 0;
      for (int k = 0; k < 256; ++k) {
        jj = (jj + s[k] + uint8_t(text[k % text.size()])) & 255;
        std::swap(s[k], s[jj]);
      }
    }
    std::memcpy(keyed, s, 256);
    i = j = 0;
  }
  void Rekey(const uint8_t* m) {
    std::memcpy(s, keyed, 256);
    int jj = 0;
    for (int k = 0; k < 256; ++k) {
      jj = (jj + s[k] + m[k]) & 255;
      std::swap(s[k], s[jj]);
    }
    i = j = 0;
  }
  uint32_t Word() {
    uint8_t b[4];
    for (auto& x : b) {
      i = (i + 1) & 255;
      j = (j + s[i]) & 255;
      std::swap(s[i], s[j]);
      x = s[(s[i] + s[j]) & 255];
    }
    // The first keystream byte becomes the lowest byte of the word.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
};

// Blowfish as described: 16 rounds, S-box 0 indexed by the lowest byte.
struct RefCipher {
  uint32_t P[18], S[4][256];
  RefRC4 rc4;
  // State of one block, reset by Start: the previous encrypted pair, the XOR of the plain pairs so
  // far, and the mask for the check words. P and S stay fixed after construction.
  uint32_t c0, c1, sum0, sum1, mask;

  static const std::vector<uint32_t>& Pi() {
    static const std::vector<uint32_t> words = PiFractionWords(18 + 1024);
    return words;
  }
  uint32_t F(uint32_t x) const {
    uint8_t a = x & 255, b = (x >> 8) & 255, c = (x >> 16) & 255, d = x >> 24;
    return ((S[0][a] + S[1][b]) ^ S[2][c]) + S[3][d];
  }
  // The halves are not swapped between rounds; odd rounds change R and even rounds change L. The
  // crossed assignment at the end gives the order that Dec expects.
  void Enc(uint32_t& l, uint32_t& r) const {
    uint32_t L = l, R = r;
    L ^= P[0];
    for (int k = 1; k <= 16; ++k) {
      if (k % 2) R ^= F(L) ^ P[k];
      else L ^= F(R) ^ P[k];
    }
    l = R ^ P[17];
    r = L;
  }
  // The same network with P taken backwards: P[17] first, then P[16] down to P[1] in the rounds,
  // and P[0] last.
  void Dec(uint32_t& l, uint32_t& r) const {
    uint32_t L = l, R = r;
    L ^= P[17];
    for (int k = 1; k <= 16; ++k) {
      if (k % 2) R ^= F(L) ^ P[17 - k];
      else L ^= F(R) ^ P[17 - k];
    }
    l = R ^ P[0];
    r = L;
  }
  explicit RefCipher(const std::string& text) {
    rc4.Key(text);
    // Only the Blowfish key gets the blank; RC4 was keyed above with the text as given. The blank
    // also keeps k.size() from being zero.
    std::string k = text.empty() ? " " : text;
    for (int n = 0; n < 18; ++n) P[n] = Pi()[n];
    for (int n = 0; n < 1024; ++n) S[n / 256][n % 256] = Pi()[18 + n];
    for (int n = 0; n < 18; ++n) {
      uint32_t w = 0;
      // Key bytes are taken lowest first and the key repeats: for "abc" the first word covers a,
      // b, c, a and is 0x61636261, and the second starts at b.
      for (int b = 3; b >= 0; --b) w = (w << 8) | uint8_t(k[(4 * n + b) % k.size()]);
      P[n] ^= w;
    }
    uint32_t l = 0, r = 0;
    std::vector<uint32_t*> slots;
    for (auto& p : P) slots.push_back(&p);
    for (auto& box : S)
      for (auto& e : box) slots.push_back(&e);
    // Enc already uses the entries replaced so far, and l and r carry over from pair to pair, so
    // the order P then S matters. The 1042 slots take 521 encryptions.
    for (size_t n = 0; n < slots.size(); n += 2) {
      Enc(l, r);
      *slots[n] = l;
      *slots[n + 1] = r;
    }
  }
  // Must run before the data of a block. The 32 enciphered pairs (a, n), with b XORed into the
  // second word, fill the 256 bytes that rekey RC4, so the keystream depends on the key and the
  // vector.
  void Start(uint32_t a, uint32_t b) {
    uint8_t m[256];
    for (uint32_t n = 0; n < 32; ++n) {
      uint32_t x = a, y = n;
      Enc(x, y);
      y ^= b;
      for (int q = 0; q < 4; ++q) m[8 * n + q] = uint8_t(x >> (8 * q)), m[8 * n + 4 + q] = uint8_t(y >> (8 * q));
    }
    rc4.Rekey(m);
    sum0 = sum1 = 0;
    mask = rc4.Word();
    // This word is thrown away, but the draw must stay: without it the keystream for the data
    // would be shifted by one word.
    rc4.Word();
    c0 = a;
    c1 = b;
  }
  static uint32_t Get(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
  static void Put(uint8_t* p, uint32_t v) {
    for (int q = 0; q < 4; ++q) p[q] = uint8_t(v >> (8 * q));
  }
  // Chains each pair with the encrypted pair before it, enciphers it and XORs two keystream words
  // over the result. The length n must be a multiple of 8, as whole pairs are read and written.
  void EncryptData(uint8_t* buf, size_t n) {
    for (size_t off = 0; off < n; off += 8) {
      uint32_t p0 = Get(buf + off), p1 = Get(buf + off + 4);
      uint32_t x = p0 ^ c0, y = p1 ^ c1;
      Enc(x, y);
      x ^= rc4.Word();
      y ^= rc4.Word();
      Put(buf + off, x);
      Put(buf + off + 4, y);
      c0 = x, c1 = y, sum0 ^= p0, sum1 ^= p1;
    }
  }
  void DecryptData(uint8_t* buf, size_t n) {
    for (size_t off = 0; off < n; off += 8) {
      // The encrypted pair is kept because Put overwrites it in the buffer and it is needed as the
      // chain value for the next pair.
      uint32_t i0 = Get(buf + off), i1 = Get(buf + off + 4);
      uint32_t x = i0 ^ rc4.Word(), y = i1 ^ rc4.Word();
      Dec(x, y);
      x ^= c0, y ^= c1;
      Put(buf + off, x);
      Put(buf + off + 4, y);
      c0 = i0, c1 = i1, sum0 ^= x, sum1 ^= y;
    }
  }
  // Draws the two keystream words that follow the data, so it must be called once, after the whole
  // data part. Encryption and decryption both sum the plain pairs and so reach the same result.
  void Check(uint32_t& a, uint32_t& b) {
    a = sum0 ^ rc4.Word();
    b = sum1 ^ rc4.Word();
    Enc(a, b);
    a ^= mask;
    b ^= mask;
  }
  // A whole encrypted block of size n with the vector (a, b).
  void EncryptBlock(uint8_t* block, size_t n, uint32_t a, uint32_t b) {
    // The last 16 bytes of the block are overwritten: with n = 4096 the data is bytes 0 to 4079,
    // the vector 4080 to 4087 and the check words 4088 to 4095.
    Start(a, b);
    EncryptData(block, n - 16);
    Put(block + n - 16, a);
    Put(block + n - 12, b);
    uint32_t x, y;
    Check(x, y);
    Put(block + n - 8, x);
    Put(block + n - 4, y);
  }
  // Decrypts in place, and the data is overwritten even when the check fails and false is
  // returned.
  bool DecryptBlock(uint8_t* block, size_t n) {
    const uint32_t wantA = Get(block + n - 8), wantB = Get(block + n - 4);
    Start(Get(block + n - 16), Get(block + n - 12));
    DecryptData(block, n - 16);
    uint32_t x, y;
    Check(x, y);
    return x == wantA && y == wantB;
  }
};

std::vector<uint8_t> RandomBlock(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override { InitEncryptionEngines(); }
  void TearDown() override {
    // One test sets its own user key; putting the default back keeps it from reaching the tests
    // that follow.
    SetEncryptionKeyText(zrEncryptionUserList, DefaultEncryptionKeyText(zrEncryptionUserList));
    DoneEncryptionEngines();
  }
  std::unique_ptr<TzrBaseEncryptionEngine> Engine(int list) {
    std::unique_ptr<TzrBaseEncryptionEngine> e;
    EXPECT_TRUE(CreateEncryptionEngine("zr1xDefault", list, e).ok());
    return e;
  }
};

TEST_F(CipherTest, PiTablesOfTheReferenceStartWithThePublishedWords) {
  // The published Blowfish initial values: P[0], P[1], S0[0], S3[255].
  const auto& w = RefCipher::Pi();
  EXPECT_EQ(w[0], 0x243F6A88u);
  EXPECT_EQ(w[1], 0x85A308D3u);
  EXPECT_EQ(w[18], 0xD1310BA6u);
  // This is the last of the 1042 words, where a loss of precision in the pi computation would show
  // first.
  EXPECT_EQ(w[18 + 1023], 0x3AC372E6u);
}

TEST_F(CipherTest, DefaultKeysAreTheBuiltInTexts) {
  EXPECT_EQ(DefaultEncryptionKeyText(0).size(), 64u);
  EXPECT_EQ(DefaultEncryptionKeyText(1).size(), 64u);
  // The hex escape ends before the q, which is no hex digit, so this compares two bytes.
  EXPECT_EQ(DefaultEncryptionKeyText(0).substr(52, 2), "\xA7q");
  EXPECT_EQ(DefaultEncryptionKeyText(0).back(), 'r');
  EXPECT_EQ(DefaultEncryptionKeyText(1).back(), 'k');
  EXPECT_EQ(GetEncryptionKeyText(0), DefaultEncryptionKeyText(0));
}

TEST_F(CipherTest, PairCipherMatchesTheReferenceForTheseKeys) {
  for (const std::string& key : {std::string(), std::string(" "), std::string("abc"),
                                DefaultEncryptionKeyText(0), DefaultEncryptionKeyText(1)}) {
    TzrBlowFishRC4 ours(key);
    RefCipher ref(key);
    for (uint32_t n = 0; n < 20; ++n) {
      uint32_t l = n * 0x9E3779B9u, r = ~n, rl = l, rr = r;
      ours.EncipherPair(l, r);
      ref.Enc(rl, rr);
      ASSERT_EQ(l, rl) << "key '" << key << "' pair " << n;
      ASSERT_EQ(r, rr);
      ours.DecipherPair(l, r);
      EXPECT_EQ(l, n * 0x9E3779B9u);
      EXPECT_EQ(r, ~n);
    }
  }
}

TEST_F(CipherTest, EmptyKeyIsABlankForBlowfishAndLeavesRc4Unpermuted) {
  TzrBlowFishRC4 empty(""), blank(" ");
  uint32_t a = 1, b = 2, c = 1, d = 2;
  empty.EncipherPair(a, b);
  blank.EncipherPair(c, d);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, d);
  TzrRC4 rc4;
  rc4.KeyFromText("");
  // Identity state: i=1, j=1, out S[2] = 2; i=2, j=3, swap(2,3) -> out S[5]=5; ...
  EXPECT_EQ(rc4.NextWord() & 0xFFFF, 0x0502u);
}

TEST_F(CipherTest, BlockFromTheReferenceDecryptsInTheEngine) {
  for (int list : {zrEncryptionUserList, zrEncryptionServerList}) {
    const size_t n = 4096;
    auto plain = RandomBlock(n, 7 + list);
    auto block = plain;
    RefCipher(DefaultEncryptionKeyText(list)).EncryptBlock(block.data(), n, 0x12345678u, 0x9ABCDEF0u);
    auto engine = Engine(list);
    ASSERT_TRUE(engine->DecryptBlock(block.data(), n, 4096).ok()) << "list " << list;
    EXPECT_EQ(0, std::memcmp(block.data(), plain.data(), n - 16));
  }
}

TEST_F(CipherTest, BlockFromTheEngineDecryptsInTheReference) {
  const size_t n = 8192;
  auto plain = RandomBlock(n, 3);
  std::vector<uint8_t> block(n);
  ASSERT_TRUE(Engine(0)->EncryptBlock(plain.data(), block.data(), n, 8192).ok());
  // Without this, an engine that fails to encrypt would be noticed only through the reference's
  // check.
  EXPECT_NE(0, std::memcmp(block.data(), plain.data(), n - 16));
  ASSERT_TRUE(RefCipher(DefaultEncryptionKeyText(0)).DecryptBlock(block.data(), n));
  EXPECT_EQ(0, std::memcmp(block.data(), plain.data(), n - 16));
}

TEST_F(CipherTest, SameBlockTwiceGivesDifferentBytesThatBothDecrypt) {
  const size_t n = 4096;
  auto plain = RandomBlock(n, 5);
  auto engine = Engine(0);
  std::vector<uint8_t> a(n), b(n);
  ASSERT_TRUE(engine->EncryptBlock(plain.data(), a.data(), n, 0).ok());
  ASSERT_TRUE(engine->EncryptBlock(plain.data(), b.data(), n, 0).ok());
  EXPECT_NE(a, b);
  ASSERT_TRUE(engine->DecryptBlock(a.data(), n, 0).ok());
  ASSERT_TRUE(engine->DecryptBlock(b.data(), n, 0).ok());
  EXPECT_EQ(0, std::memcmp(a.data(), plain.data(), n - 16));
  EXPECT_EQ(0, std::memcmp(b.data(), plain.data(), n - 16));
}

TEST_F(CipherTest, AnyChangedByteFailsTheCheckWithCorruptFile) {
  const size_t n = 4096;
  auto plain = RandomBlock(n, 11);
  auto engine = Engine(0);
  std::vector<uint8_t> good(n);
  ASSERT_TRUE(engine->EncryptBlock(plain.data(), good.data(), n, 0).ok());
  // First data byte, middle, last data byte, each vector word, each check word.
  for (size_t at : {size_t(0), n / 2, n - 17, n - 16, n - 12, n - 8, n - 1}) {
    // DecryptBlock works in place, so each position starts from a fresh copy with a single flipped
    // bit.
    auto bad = good;
    bad[at] ^= 0x01;
    TzrStatus s = engine->DecryptBlock(bad.data(), n, 0);
    EXPECT_EQ(s.Code(), zrecCorruptFile) << "byte " << at;
  }
}

TEST_F(CipherTest, UserBlockDoesNotDecryptWithServerEngineOrAnotherKey) {
  const size_t n = 4096;
  auto plain = RandomBlock(n, 13);
  std::vector<uint8_t> block(n);
  ASSERT_TRUE(Engine(0)->EncryptBlock(plain.data(), block.data(), n, 0).ok());
  auto copy = block;
  EXPECT_EQ(Engine(1)->DecryptBlock(copy.data(), n, 0).Code(), zrecCorruptFile);

  // Engines created from here on use the new text, so the block written under the default key must
  // now be refused.
  SetEncryptionKeyText(zrEncryptionUserList, "a key of the user's own");
  copy = block;
  EXPECT_EQ(Engine(0)->DecryptBlock(copy.data(), n, 0).Code(), zrecCorruptFile);
  // A block written under the user's key round-trips under it, and the
  // reference agrees that this key was used.
  ASSERT_TRUE(Engine(0)->EncryptBlock(plain.data(), block.data(), n, 0).ok());
  copy = block;
  EXPECT_TRUE(RefCipher("a key of the user's own").DecryptBlock(copy.data(), n));
}

TEST_F(CipherTest, RegistryKnowsTheDefaultEngineInBothLists) {
  uint32_t overhead = 0;
  ASSERT_TRUE(GetEncryptionBlockOverhead("zr1xDefault", 0, 1, overhead).ok());
  EXPECT_EQ(overhead, 16u);  // so an 8192-byte block has 8176 usable bytes
  std::unique_ptr<TzrBaseEncryptionEngine> e;
  TzrStatus s = CreateEncryptionEngine("zr2xOther", 0, e);
  EXPECT_EQ(s.Code(), zrecSubEngineNotSupported);
  EXPECT_EQ(s.Text(), "Unknown encryption engine: \"zr2xOther\"");
  EXPECT_FALSE(RegisterEncryptionEngine(&zr1xUserEncryptionEngineClass, "zr1xDefault", 0).ok());
  // TearDown calls this again, so a second call has to be harmless.
  DoneEncryptionEngines();
  EXPECT_EQ(GetEncryptionBlockOverhead("zr1xDefault", 1, 0, overhead).Code(), zrecSubEngineNotSupported);
}

}  // namespace
