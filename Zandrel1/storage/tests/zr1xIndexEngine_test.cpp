// The B+-tree index engine and the indices engine against ordered models:
// random inserts and deletes down to an empty index with unique, duplicate,
// descending and partial keys; page counts of ascending keys; the key upkeep
// of records with its undo; paths and bookmarks.

#include <map>
#include <random>
#include <set>

#include "support/zrTableKit.h"

namespace {

// Fields A (Int32), B (Int32), C (ShortString 20). Indexes: 0 the
// sequential access index, 1 unique on A, 2 duplicates on B descending,
// 3 duplicates on C.
std::unique_ptr<TzrServerDataDict> IndexedDefinition() {
  auto d = MakeDefinition({{"A", zrtInt32, 0}, {"B", zrtInt32, 0}, {"C", zrtShortString, 20}});
  d->AddIndex("UA", 0, false, "")->CompKey()->AddKeyField(0);
  d->AddIndex("DB", 0, true, "")->CompKey()->AddKeyField(1)->ascending = false;
  d->AddIndex("DC", 0, true, "")->CompKey()->AddKeyField(2);
  return d;
}

class IndexTest : public TableTest {
 protected:
  TestTable* Make(const std::string& name = "i.zr1") {
    TestTable* t = nullptr;
    TzrStatus s = CreateTable(name, IndexedDefinition(), t);
    EXPECT_TRUE(s.ok()) << s.Text();
    return t;
  }
  std::vector<uint8_t> Record(TestTable* t, int32_t a, int32_t b, const std::string& c = "") {
    std::vector<uint8_t> r(t->dict->GetRecordLength());
    t->dict->InitRecord(r.data());
    t->dict->SetRecordField(0, r.data(), &a);
    t->dict->SetRecordField(1, r.data(), &b);
    char s[22] = {};
    s[0] = char(std::min<size_t>(c.size(), 20));
    std::memcpy(s + 1, c.data(), uint8_t(s[0]));
    t->dict->SetRecordField(2, r.data(), s);
    return r;
  }
  std::vector<uint8_t> Key(TestTable* t, uint32_t index, const std::vector<uint8_t>& record, uint64_t ref = 0) {
    Tzr1xIndexEngine& e = t->indices->GetIndexEngine(index);
    std::vector<uint8_t> key(e.KeyEngine().KeyLength());
    EXPECT_TRUE(e.KeyEngine().BuildKey(record.data(), key.data(), int64_t(ref), 0, 0).ok());
    return key;
  }
  // Every reference of an index in index order, stepping forward.
  std::vector<uint64_t> Walk(TestTable* t, TzrBaseTransaction* tx, uint32_t index) {
    Tzr1xIndexEngine& e = t->indices->GetIndexEngine(index);
    auto path = e.CreatePath();
    std::vector<uint64_t> refs;
    for (bool found = true;;) {
      EXPECT_TRUE(e.NextKey(tx, *path, found).ok());
      if (!found) break;
      refs.push_back(path->m_ref);
    }
    return refs;
  }
  std::string Tree(TestTable* t, TzrBaseTransaction* tx, uint32_t index, uint32_t* pages = nullptr) {
    std::vector<std::string> problems;
    uint32_t n = 0;
    TzrStatus s = t->indices->GetIndexEngine(index).CheckTree(tx, problems, n);
    if (pages) *pages = n;
    std::string all = s.ok() ? "" : s.Text() + "\n";
    for (auto& p : problems) all += p + "\n";
    return all;
  }
};

TEST(IndexGeometry, FollowsThePageRules) {
  struct Case {
    uint32_t usable, key;
    bool duplicates, refKey;
    uint32_t k, ci, cl;
  } cases[] = {
      {4096, 20, true, false, 20, 126, 144},   // Ki 28, Ei 32, El 28
      {4096, 33, false, false, 36, 101, 92},   // 33 is stored in 36 bytes
      {4096, 32, false, false, 32, 112, 101},
      {4096, 8, false, true, 8, 337, 507},     // a reference key carries no reference
  };
  for (const Case& c : cases) {
    uint32_t k, ci, cl;
    Tzr1xIndexEngine::Geometry(c.usable, c.key, c.duplicates, c.refKey, k, ci, cl);
    EXPECT_EQ(k, c.k) << c.key;
    EXPECT_EQ(ci, c.ci) << c.key;
    EXPECT_EQ(cl, c.cl) << c.key;
  }
}

TEST_F(IndexTest, FreshTableHasOneIndexHeaderAndEmptyIndexes) {
  TestTable* t = Make();
  EXPECT_EQ(Report(t).indexBlocks, 1u);
  auto path = t->indices->GetIndexEngine(1).CreatePath();
  const auto key = Key(t, 1, Record(t, 5, 5));
  struct Case {
    uint8_t action;
    bool found;
    uint8_t state;
  } cases[] = {{zrkaFirstEqual, false, zrpsNone},        {zrkaLastEqual, false, zrpsNone},
               {zrkaFirstGreaterOrEqual, true, zrpsEnd}, {zrkaFirstGreater, true, zrpsEnd},
               {zrkaLastLessOrEqual, true, zrpsBegin},   {zrkaLastLess, true, zrpsBegin}};
  for (const Case& c : cases) {
    bool found = !c.found;
    ASSERT_TRUE(t->indices->GetIndexEngine(1).FindKey(nullptr, key.data(), 0, 0, 0, *path, c.action, found).ok());
    EXPECT_EQ(found, c.found) << int(c.action);
    EXPECT_EQ(path->m_state, c.state) << int(c.action);
  }
}

// Random inserts and deletes of records' keys in all four indexes, checked
// against ordered models, down to empty indexes.
TEST_F(IndexTest, RandomInsertsAndDeletesAgreeWithTheModels) {
  const uint32_t ops = 1000000;
  TestTable* t = Make();
  std::mt19937 rng(11);
  std::map<int32_t, uint64_t> unique;                   // A -> ref
  std::set<std::pair<int64_t, int64_t>> byB;            // (-B, ref): B descending, then ref
  std::set<std::pair<std::string, int64_t>> byC;        // (C, ref)
  std::map<uint64_t, std::pair<int32_t, int32_t>> rows;  // ref -> (A, B)
  auto cText = [](int32_t b) { return "K" + std::to_string(b % 37); };
  uint64_t nextRef = 1;
  auto check = [&](TzrBaseTransaction* tx) {
    std::vector<uint64_t> expected;
    for (auto& [a, ref] : unique) expected.push_back(ref);
    ASSERT_EQ(Walk(t, tx, 1), expected);
    expected.clear();
    for (auto& [b, ref] : byB) expected.push_back(uint64_t(ref));
    ASSERT_EQ(Walk(t, tx, 2), expected);
    expected.clear();
    for (auto& [c, ref] : byC) expected.push_back(uint64_t(ref));
    ASSERT_EQ(Walk(t, tx, 3), expected);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(Tree(t, tx, i), "") << "index " << i;
    uint32_t count = 0;
    ASSERT_TRUE(t->indices->GetIndexEngine(2).GetKeyCount(tx, count).ok());
    ASSERT_EQ(count, rows.size());
  };
  auto tx = std::make_unique<TzrBaseTransaction>(m_mgr.get(), false, false);
  for (uint32_t op = 1; op <= ops; ++op) {
    // Grow for the first half, shrink in the second, emptying at the end.
    const bool grow = op <= ops / 2 ? rng() % 10 < 7 : rng() % 10 < 2 && op < ops - ops / 10;
    if (grow || rows.empty()) {
      const int32_t a = int32_t(rng() % 200000), b = int32_t(rng() % 64) - 32;
      const uint64_t ref = (uint64_t(1 + nextRef / 500) << 32) | (nextRef % 500 + 1);
      ++nextRef;
      const auto record = Record(t, a, b, cText(b));
      TzrStatus s = t->indices->InsertRecordKeys(tx.get(), record.data(), ref, nullptr);
      if (unique.count(a)) {
        ASSERT_EQ(s.Code(), zrecKeyViolation) << "op " << op;
        continue;
      }
      ASSERT_TRUE(s.ok()) << "op " << op << ": " << s.Text();
      unique[a] = ref;
      byB.insert({-int64_t(b), int64_t(ref)});
      byC.insert({cText(b), int64_t(ref)});
      rows[ref] = {a, b};
    } else {
      auto it = rows.lower_bound(rng() % nextRef + 1);
      if (it == rows.end()) it = rows.begin();
      const auto [ref, ab] = *it;
      const auto record = Record(t, ab.first, ab.second, cText(ab.second));
      TzrStatus s = t->indices->DeleteRecordKeys(tx.get(), record.data(), ref, nullptr);
      ASSERT_TRUE(s.ok()) << "op " << op << ": " << s.Text();
      unique.erase(ab.first);
      byB.erase({-int64_t(ab.second), int64_t(ref)});
      byC.erase({cText(ab.second), int64_t(ref)});
      rows.erase(it);
    }
    if (op % 5000 == 0) {
      ASSERT_TRUE(DurableCommit(tx.get()).ok());
      tx = std::make_unique<TzrBaseTransaction>(m_mgr.get(), false, false);
    }
    if (op % (ops / 10) == 0) check(tx.get());
  }
  while (!rows.empty()) {
    const auto [ref, ab] = *rows.begin();
    ASSERT_TRUE(t->indices->DeleteRecordKeys(tx.get(), Record(t, ab.first, ab.second, cText(ab.second)).data(), ref,
                                             nullptr).ok());
    unique.erase(ab.first);
    byB.erase({-int64_t(ab.second), int64_t(ref)});
    byC.erase({cText(ab.second), int64_t(ref)});
    rows.erase(rows.begin());
  }
  check(tx.get());
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t pages = 1;
    ASSERT_TRUE(t->indices->GetIndexEngine(i).GetPageCount(tx.get(), pages).ok());
    EXPECT_EQ(pages, 0u) << i;
  }
  ASSERT_TRUE(DurableCommit(tx.get()).ok());
  EXPECT_EQ(Check(t), "");  // every page went back to the file
}

TEST_F(IndexTest, AscendingKeysFillPagesByTheCapacities) {
  TestTable* t = Make();
  Tzr1xIndexEngine& e = t->indices->GetIndexEngine(1);
  const uint32_t n = 1000000;
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (uint32_t a = 0; a < n; ++a) {
    const auto key = Key(t, 1, Record(t, int32_t(a), 0));
    bool inserted = false;
    ASSERT_TRUE(e.InsertKey(&tx, key.data(), a + 1, nullptr, inserted).ok());
    ASSERT_TRUE(inserted);
  }
  // By the split rules: a full leaf keeps Cl / 2 and the new key goes right;
  // a full inner page keeps Ci / 2, sends one up and gives Ci - Ci / 2 away.
  struct Level {
    uint64_t pages;
    uint32_t last;  // entries of the rightmost page
  };
  std::vector<Level> levels = {{1, 0}};
  const uint32_t cl = e.Cl(), ci = e.Ci();
  for (uint32_t a = 0; a < n; ++a) {
    if (levels[0].last < cl) {
      ++levels[0].last;
      continue;
    }
    ++levels[0].pages;
    levels[0].last = cl - cl / 2 + 1;
    for (size_t l = 1;; ++l) {
      if (l == levels.size()) {
        levels.push_back({1, 1});
        break;
      }
      if (levels[l].last < ci) {
        ++levels[l].last;
        break;
      }
      ++levels[l].pages;
      levels[l].last = ci - ci / 2;
    }
  }
  uint64_t expected = 0;
  for (const Level& l : levels) expected += l.pages;
  uint32_t pages = 0;
  ASSERT_TRUE(e.GetPageCount(&tx, pages).ok());
  EXPECT_EQ(pages, expected);
  uint32_t walked = 0;
  EXPECT_EQ(Tree(t, &tx, 1, &walked), "");
  EXPECT_EQ(walked, expected);
  ASSERT_TRUE(DurableCommit(&tx).ok());
}

TEST_F(IndexTest, FindActionsOnDuplicatesAndPartialKeys) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  // B values 10, 20 x3, 30 (descending index: 30, 20, 20, 20, 10);
  // C texts "Apple", "Apricot", "Banana".
  const struct {
    int32_t a, b;
    const char* c;
    uint64_t ref;
  } rows[] = {{1, 10, "Banana", 11}, {2, 20, "Apple", 12}, {3, 20, "Apricot", 13}, {4, 20, "Apple", 14}, {5, 30, "Cherry", 15}};
  for (auto& r : rows) ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, r.a, r.b, r.c).data(), r.ref, nullptr).ok());
  Tzr1xIndexEngine& byB = t->indices->GetIndexEngine(2);
  auto path = byB.CreatePath();
  const auto k20 = Key(t, 2, Record(t, 0, 20));
  struct Case {
    uint8_t action;
    bool found;
    uint8_t state;
    uint64_t ref;
  } cases[] = {
      {zrkaFirstEqual, true, zrpsOnEntry, 12},  {zrkaLastEqual, true, zrpsOnEntry, 14},
      {zrkaFirstGreater, true, zrpsOnEntry, 11}, {zrkaLastLess, true, zrpsOnEntry, 15},
      {zrkaFirstGreaterOrEqual, true, zrpsOnEntry, 12}, {zrkaLastLessOrEqual, true, zrpsOnEntry, 14},
  };
  for (const Case& c : cases) {
    bool found = false;
    ASSERT_TRUE(byB.FindKey(&tx, k20.data(), 0, 0, 0, *path, c.action, found).ok());
    EXPECT_EQ(found, c.found) << int(c.action);
    EXPECT_EQ(path->m_state, c.state) << int(c.action);
    EXPECT_EQ(path->m_ref, c.ref) << int(c.action);
  }
  const auto k25 = Key(t, 2, Record(t, 0, 25));
  bool found = true;
  ASSERT_TRUE(byB.FindKey(&tx, k25.data(), 0, 0, 0, *path, zrkaFirstEqual, found).ok());
  EXPECT_FALSE(found);
  EXPECT_TRUE(path->IsOnCrack());
  // Partial key: the first two characters of C ("Ap").
  Tzr1xIndexEngine& byC = t->indices->GetIndexEngine(3);
  auto cpath = byC.CreatePath();
  const auto ap = Key(t, 3, Record(t, 0, 0, "Ap"));
  ASSERT_TRUE(byC.FindKey(&tx, ap.data(), 0, 2, 0, *cpath, zrkaFirstEqual, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(cpath->m_ref, 12u);
  ASSERT_TRUE(byC.FindKey(&tx, ap.data(), 0, 2, 0, *cpath, zrkaLastEqual, found).ok());
  EXPECT_EQ(cpath->m_ref, 13u);
  // Range: C from "Ap" to "Ap" (partial, inclusive) visits the three A-texts.
  std::vector<uint8_t> record(t->dict->GetRecordLength());
  TzrRangeBound bound;
  bound.key = ap.data();
  bound.partialLength = 2;
  bound.present = true;
  std::vector<int32_t> seen;
  // The records are not stored: the range is checked on the index alone by
  // stepping under the same bounds.
  ASSERT_TRUE(byC.FindKey(&tx, ap.data(), 0, 2, 0, *cpath, zrkaFirstGreaterOrEqual, found).ok());
  std::vector<uint64_t> refs;
  while (found && cpath->IsOnRecord() && byC.KeyEngine().CompareKeys(cpath->m_key.get(), ap.data(), 0, 2) == 0) {
    refs.push_back(cpath->m_ref);
    ASSERT_TRUE(byC.NextKey(&tx, *cpath, found).ok());
  }
  EXPECT_EQ(refs, (std::vector<uint64_t>{12, 14, 13}));
}

// Runs of equal keys of every length from 1 to 40 over a dozen leaves, so
// that runs start and end inside a leaf, at its edges and across leaves:
// each action on each value lands where the index order (read by walking
// the whole index) says.
TEST_F(IndexTest, FindActionsOnRunsOfDuplicatesAcrossLeaves) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  Tzr1xIndexEngine& byB = t->indices->GetIndexEngine(2);
  std::vector<std::pair<int32_t, uint64_t>> entries;  // B value, reference
  for (int32_t run = 0, length = 1; entries.size() < 12u * byB.Cl(); ++run, length = length % 40 + 1)
    for (int32_t k = 0; k < length; ++k) entries.push_back({run * 10, entries.size() + 1});
  std::shuffle(entries.begin(), entries.end(), std::mt19937(47));
  std::map<uint64_t, int32_t> valueOf;
  for (auto& [b, ref] : entries) {
    ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, int32_t(ref), b).data(), ref, nullptr).ok());
    valueOf[ref] = b;
  }
  const std::vector<uint64_t> order = Walk(t, &tx, 2);
  ASSERT_EQ(order.size(), entries.size());
  auto path = byB.CreatePath();
  for (size_t first = 0; first < order.size();) {
    const int32_t v = valueOf[order[first]];
    size_t last = first;
    while (last + 1 < order.size() && valueOf[order[last + 1]] == v) ++last;
    // The position each action lands on; -1 before the first key, size past the last.
    const struct {
      uint8_t action;
      int64_t at;
    } cases[] = {{zrkaFirstEqual, int64_t(first)},          {zrkaLastEqual, int64_t(last)},
                 {zrkaFirstGreaterOrEqual, int64_t(first)}, {zrkaLastLessOrEqual, int64_t(last)},
                 {zrkaFirstGreater, int64_t(last) + 1},     {zrkaLastLess, int64_t(first) - 1}};
    const auto key = Key(t, 2, Record(t, 0, v));
    for (const auto& c : cases) {
      bool found = false;
      ASSERT_TRUE(byB.FindKey(&tx, key.data(), 0, 0, 0, *path, c.action, found).ok());
      EXPECT_TRUE(found) << v << " " << int(c.action);
      if (c.at < 0) {
        EXPECT_TRUE(path->IsAtBegin()) << v << " " << int(c.action);
      } else if (c.at >= int64_t(order.size())) {
        EXPECT_TRUE(path->IsAtEnd()) << v << " " << int(c.action);
      } else {
        EXPECT_EQ(path->m_state, zrpsOnEntry) << v << " " << int(c.action);
        EXPECT_EQ(path->m_ref, order[size_t(c.at)]) << v << " " << int(c.action);
      }
    }
    first = last + 1;
  }
}

TEST_F(IndexTest, RecordKeysAreKeptWithTheRecordsAndUndoneOnAViolation) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  auto insert = [&](int32_t a, int32_t b, const char* c, uint64_t& ref) {
    const auto r = Record(t, a, b, c);
    TzrStatus s = t->records->InsertRecord(&tx, ref, r.data());
    if (s.ok()) s = t->indices->InsertRecordKeys(&tx, r.data(), ref, nullptr);
    return s;
  };
  uint64_t r1, r2, r3;
  ASSERT_TRUE(insert(1, 5, "x", r1).ok());
  ASSERT_TRUE(insert(2, 5, "y", r2).ok());
  // A = 1 again: index 1 refuses; the keys of index 0 go out again.
  EXPECT_EQ(insert(1, 7, "z", r3).Code(), zrecKeyViolation);
  EXPECT_EQ(Walk(t, &tx, 0), (std::vector<uint64_t>{r1, r2}));
  EXPECT_EQ(Walk(t, &tx, 2), (std::vector<uint64_t>{r1, r2}));
  // An update that changes only B touches only index 2.
  uint32_t before = 0;
  std::vector<uint8_t> stampBefore;
  ASSERT_TRUE(t->indices->UpdateRecordKeys(&tx, Record(t, 2, 5, "y").data(), r2, r2, Record(t, 2, 9, "y").data(),
                                           nullptr).ok());
  EXPECT_EQ(Walk(t, &tx, 2), (std::vector<uint64_t>{r2, r1}));  // 9 before 5, descending
  (void)before;
  // An update to A = 1 collides in index 1: everything is as before.
  EXPECT_EQ(t->indices->UpdateRecordKeys(&tx, Record(t, 2, 9, "y").data(), r2, r2, Record(t, 1, 3, "w").data(),
                                         nullptr).Code(),
            zrecKeyViolation);
  EXPECT_EQ(Walk(t, &tx, 1), (std::vector<uint64_t>{r1, r2}));
  EXPECT_EQ(Walk(t, &tx, 2), (std::vector<uint64_t>{r2, r1}));
  EXPECT_EQ(Walk(t, &tx, 3), (std::vector<uint64_t>{r1, r2}));
  EXPECT_EQ(tx.GetFailureCode(), 0);
  ASSERT_TRUE(DurableCommit(&tx).ok());
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Tree(t, nullptr, i), "") << i;
}

TEST_F(IndexTest, PathsSurviveDeletionsAndBookmarksAreChecked) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (int32_t a = 1; a <= 2000; ++a)
    ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, a, a % 7).data(), uint64_t(a), nullptr).ok());
  Tzr1xIndexEngine& e = t->indices->GetIndexEngine(1);
  auto path = e.CreatePath();
  bool found = false;
  const auto k500 = Key(t, 1, Record(t, 500, 0));
  ASSERT_TRUE(e.FindKey(&tx, k500.data(), 0, 0, 0, *path, zrkaFirstEqual, found).ok());
  ASSERT_TRUE(found);
  // Another operation deletes the key under the path (and its neighbours'
  // pages change): the path comes back on the crack with the deleted flag.
  for (int32_t a = 480; a <= 500; ++a) {
    bool deleted = false;
    ASSERT_TRUE(e.DeleteKey(&tx, Key(t, 1, Record(t, a, 0)).data(), uint64_t(a), nullptr, deleted).ok());
    ASSERT_TRUE(deleted);
  }
  ASSERT_TRUE(e.RepositionPath(&tx, *path).ok());
  EXPECT_TRUE(path->IsDeleted());
  EXPECT_EQ(path->GetStatus(), zrecRecordDeleted);
  ASSERT_TRUE(e.NextKey(&tx, *path, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(path->m_ref, 501u);
  ASSERT_TRUE(e.PriorKey(&tx, *path, found).ok());
  EXPECT_EQ(path->m_ref, 479u);

  // Bookmarks.
  std::vector<uint8_t> mark(path->BookmarkSize()), begin(path->BookmarkSize()), end(path->BookmarkSize());
  EXPECT_EQ(path->GetBookmark(mark.data(), uint32_t(mark.size() - 1)).Code(), zrecInvalidParameter);
  ASSERT_TRUE(path->GetBookmark(mark.data(), uint32_t(mark.size())).ok());
  auto other = e.CreatePath();
  other->SetToBegin();
  ASSERT_TRUE(other->GetBookmark(begin.data(), uint32_t(begin.size())).ok());
  other->SetToEnd();
  ASSERT_TRUE(other->GetBookmark(end.data(), uint32_t(end.size())).ok());
  int order = 9;
  ASSERT_TRUE(path->CompareBookmarks(begin.data(), mark.data(), uint32_t(mark.size()), order).ok());
  EXPECT_EQ(order, -1);
  ASSERT_TRUE(path->CompareBookmarks(end.data(), mark.data(), uint32_t(mark.size()), order).ok());
  EXPECT_EQ(order, 1);
  ASSERT_TRUE(path->CompareBookmarks(begin.data(), begin.data(), uint32_t(mark.size()), order).ok());
  EXPECT_EQ(order, 0);
  ASSERT_TRUE(other->SetToBookmark(mark.data(), uint32_t(mark.size())).ok());
  EXPECT_EQ(other->m_ref, 479u);
  auto changed = mark;
  changed[15] ^= 1;
  EXPECT_EQ(other->SetToBookmark(changed.data(), uint32_t(changed.size())).Code(), zrecBookmarksMismatch);
  auto foreign = t->indices->GetIndexEngine(2).CreatePath();
  EXPECT_EQ(foreign->CheckBookmark(mark.data(), uint32_t(mark.size())).Code(), zrecBookmarksMismatch);
  // The same place on the crack before it (where a remote cursor goes back
  // when the record's lock is refused): a sound bookmark, and the next key
  // is that record again. Bytes that cannot be a bookmark are left alone.
  auto crack = mark;
  ASSERT_TRUE(zrSetBookmarkState(crack.data(), uint32_t(crack.size()), zrpsCrackBefore));
  ASSERT_TRUE(other->SetToBookmark(crack.data(), uint32_t(crack.size())).ok());
  EXPECT_TRUE(other->IsOnCrack());
  ASSERT_TRUE(e.NextKey(&tx, *other, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(other->m_ref, 479u);
  auto shorter = mark;
  EXPECT_FALSE(zrSetBookmarkState(shorter.data(), uint32_t(shorter.size() - 1), zrpsCrackBefore));
  EXPECT_EQ(shorter, mark);
  other->SetToBegin();
  other->SetCrackBefore();
  EXPECT_TRUE(other->IsAtBegin());
}

TEST_F(IndexTest, RangeScansVisitTheRecordsBetweenTheirBounds) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (int32_t a = 1; a <= 9; ++a) {  // B: 10, 20, 20, 20, 30, ...
    const auto r = Record(t, a, a == 1 ? 10 : a <= 4 ? 20 : 30);
    uint64_t ref = 0;
    ASSERT_TRUE(t->records->InsertRecord(&tx, ref, r.data()).ok());
    ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, r.data(), ref, nullptr).ok());
  }
  Tzr1xIndexEngine& byB = t->indices->GetIndexEngine(2);
  const auto k20 = Key(t, 2, Record(t, 0, 20));
  struct Case {
    bool lowExclusive, highExclusive;
    std::vector<int32_t> as;
  } cases[] = {{false, false, {2, 3, 4}}, {false, true, {}}, {true, false, {}}};
  std::vector<uint8_t> buffer(t->dict->GetRecordLength());
  for (const Case& c : cases) {
    TzrRangeBound low, high;
    low.key = high.key = k20.data();
    low.present = high.present = true;
    low.exclusive = c.lowExclusive;
    high.exclusive = c.highExclusive;
    auto path = byB.CreatePath();
    for (void* into : {static_cast<void*>(buffer.data()), static_cast<void*>(nullptr)}) {
      std::vector<int32_t> seen;
      ASSERT_TRUE(byB.ScanRange(&tx, *path, into, [&](const void* r) {
        int32_t a;
        std::memcpy(&a, r, 4);
        seen.push_back(a);
        return true;
      }, low, high, nullptr).ok());
      EXPECT_EQ(seen, c.as) << c.lowExclusive << c.highExclusive;
      EXPECT_TRUE(path->IsAtEnd());
    }
  }
  // Without bounds: every record, B descending (30s first).
  std::vector<int32_t> all;
  auto path = byB.CreatePath();
  ASSERT_TRUE(byB.ScanRange(&tx, *path, buffer.data(), [&](const void* r) {
    int32_t a;
    std::memcpy(&a, r, 4);
    all.push_back(a);
    return all.size() < 6;  // the callback stops the scan
  }, TzrRangeBound(), TzrRangeBound(), nullptr).ok());
  EXPECT_EQ(all, (std::vector<int32_t>{5, 6, 7, 8, 9, 2}));
}

TEST_F(IndexTest, RemovingAnIndexShiftsTheHeaderEntriesOfTheLaterOnes) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (int32_t a = 1; a <= 300; ++a)
    ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, a, a % 5, "n").data(), uint64_t(a), nullptr).ok());
  uint32_t keys3 = 0, pages3 = 0;
  ASSERT_TRUE(t->indices->GetIndexEngine(3).GetKeyCount(&tx, keys3).ok());
  ASSERT_TRUE(t->indices->GetIndexEngine(3).GetPageCount(&tx, pages3).ok());
  const auto walk3 = Walk(t, &tx, 3);
  t->dict->Unlock();
  t->dict->RemoveIndex(1);
  EXPECT_EQ(t->indices->RemoveIndex(&tx, 4).Code(), zrecIndexNumberOutOfRange);
  ASSERT_TRUE(t->indices->RemoveIndex(&tx, 1).ok());
  ASSERT_EQ(t->indices->IndexEngineCount(), 3u);
  uint32_t keys = 0, pages = 0;
  ASSERT_TRUE(t->indices->GetIndexEngine(2).GetKeyCount(&tx, keys).ok());
  ASSERT_TRUE(t->indices->GetIndexEngine(2).GetPageCount(&tx, pages).ok());
  EXPECT_EQ(keys, keys3);
  EXPECT_EQ(pages, pages3);
  EXPECT_EQ(Walk(t, &tx, 2), walk3);
  // The entry that became free is empty.
  uint32_t block = 0;
  ASSERT_TRUE(t->indices->IndexHeaderBlock(t->file, &tx, block).ok());
  TzrBlockRef header;
  ASSERT_TRUE(m_bm->GetBlock(t->file, &tx, header, false, block).ok());
  EXPECT_EQ(Get32(header.Data() + 1576 + 4 * 3), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(header.Data() + 552 + 4 * 3), 0u);
  EXPECT_EQ(Get32(header.Data() + 2600 + 4 * 3), 0u);
  header.Release();
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Check(t), "");  // the dropped index's pages went back to the file
}

}  // namespace

namespace {

// A path standing on 1000 among the even keys 2..4000 of the unique index,
// then one change by another operation, then one step each way.
TEST_F(IndexTest, StepsSeeChangesMadeSinceTheLastStep) {
  struct Case {
    const char* what;
    std::vector<int32_t> insert, remove;
    uint64_t next, prior;
  } cases[] = {
      {"nothing", {}, {}, 1002, 998},
      {"a key just after", {1001}, {}, 1001, 998},
      {"a key just before", {999}, {}, 1002, 999},
      {"the next key deleted", {}, {1002}, 1004, 998},
      {"the path's own key deleted", {}, {1000}, 1002, 998},
      {"the neighbours deleted", {}, {996, 998, 1002, 1004}, 1006, 994},
      {"a page split by many keys after", {1001, 1003, 1005, 1007, 1009, 1011, 1013, 1015, 1017, 1019, 1021, 1023,
                                            1025, 1027, 1029, 1031, 1033, 1035, 1037, 1039, 1041, 1043, 1045, 1047,
                                            1049, 1051, 1053, 1055, 1057, 1059, 1061, 1063, 1065, 1067, 1069, 1071,
                                            1073, 1075, 1077, 1079, 1081, 1083, 1085, 1087, 1089, 1091, 1093, 1095,
                                            1097, 1099},
       {}, 1001, 998},
  };
  for (const Case& c : cases) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (forward ? " (next)" : " (prior)"));
      TestTable* t = Make(std::string("s") + std::to_string(&c - cases) + (forward ? "n" : "p") + ".zr1");
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int32_t a = 2; a <= 4000; a += 2)
        ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, a, 0).data(), uint64_t(a), nullptr).ok());
      Tzr1xIndexEngine& e = t->indices->GetIndexEngine(1);
      auto path = e.CreatePath();
      bool found = false;
      // Reach 1000 by a step, as a scan does.
      ASSERT_TRUE(e.FindKey(&tx, Key(t, 1, Record(t, 998, 0)).data(), 0, 0, 0, *path, zrkaFirstEqual, found).ok());
      ASSERT_TRUE(e.NextKey(&tx, *path, found).ok());
      ASSERT_EQ(path->m_ref, 1000u);
      for (int32_t a : c.insert)
        ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, a, 0).data(), uint64_t(a), nullptr).ok());
      for (int32_t a : c.remove) {
        bool deleted = false;
        ASSERT_TRUE(e.DeleteKey(&tx, Key(t, 1, Record(t, a, 0)).data(), uint64_t(a), nullptr, deleted).ok());
        ASSERT_TRUE(deleted);
      }
      ASSERT_TRUE((forward ? e.NextKey(&tx, *path, found) : e.PriorKey(&tx, *path, found)).ok());
      EXPECT_TRUE(found);
      EXPECT_EQ(path->m_ref, forward ? c.next : c.prior);
    }
  }
}

// A path stands on a key whose inserting level was rolled back; the steps
// from it must find the neighbours the tree holds, also when a later change
// has touched the same leaf again (the leaf's stamp must not come back to the
// undone contents' value).
TEST_F(IndexTest, StepsAfterARollbackLeaveTheUndoneKey) {
  for (int32_t later : {0, 1003, 1005, 999}) {
    SCOPED_TRACE(later);
    TestTable* t = Make("r" + std::to_string(later) + ".zr1");
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int32_t a = 2; a <= 4000; a += 2)
        ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, a, 0).data(), uint64_t(a), nullptr).ok());
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    Tzr1xIndexEngine& e = t->indices->GetIndexEngine(1);
    auto path = e.CreatePath();
    auto back = e.CreatePath();
    bool found = false;
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, 1001, 0).data(), 1001, nullptr).ok());
      ASSERT_TRUE(e.FindKey(&tx, Key(t, 1, Record(t, 1000, 0)).data(), 0, 0, 0, *path, zrkaFirstEqual, found).ok());
      ASSERT_TRUE(e.NextKey(&tx, *path, found).ok());
      ASSERT_EQ(path->m_ref, 1001u);
      ASSERT_TRUE(back->Assign(*path).ok());
      tx.RollbackCurrentLevel();
    }
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    if (later) {
      ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, later, 0).data(), uint64_t(later), nullptr).ok());
    }
    ASSERT_TRUE(e.NextKey(&tx, *path, found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(path->m_ref, 1002u);
    ASSERT_TRUE(e.PriorKey(&tx, *back, found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(back->m_ref, 1000u);
    EXPECT_EQ(Walk(t, &tx, 1).size(), later ? 2001u : 2000u);
  }
}

}  // namespace

namespace {

// Keys that go after the last one are put straight into the last leaf; the
// tree must come out the same as by the descent whatever happened to that
// leaf in between.
TEST_F(IndexTest, AppendedKeysKeepTheTreeSound) {
  TestTable* t = Make();
  Tzr1xIndexEngine& e = t->indices->GetIndexEngine(1);
  std::set<int32_t> model;
  auto insert = [&](TzrBaseTransaction& tx, int32_t a) {
    TzrStatus s = t->indices->InsertRecordKeys(&tx, Record(t, a, 0).data(), uint64_t(a), nullptr);
    ASSERT_TRUE(s.ok()) << a << ": " << s.Text();
    model.insert(a);
  };
  auto remove = [&](TzrBaseTransaction& tx, int32_t a) {
    ASSERT_TRUE(t->indices->DeleteRecordKeys(&tx, Record(t, a, 0).data(), uint64_t(a), nullptr).ok());
    model.erase(a);
  };
  auto check = [&](TzrBaseTransaction& tx, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(Tree(t, &tx, 1), "");
    std::vector<uint64_t> want(model.begin(), model.end());
    EXPECT_EQ(Walk(t, &tx, 1), want);
  };
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int32_t a = 1; a <= 3000; ++a) insert(tx, a);  // several splits of the last leaf
    check(tx, "ascending");
    // A key that is not the last, then more at the end.
    insert(tx, -5);
    insert(tx, 3001);
    // The last keys deleted down past the last leaf, then appends again.
    for (int32_t a = 3001; a > 2500; --a) remove(tx, a);
    for (int32_t a = 2600; a < 2700; ++a) insert(tx, a);
    check(tx, "after deleting the last keys");
    // A key equal to the last one is a violation, not a second entry.
    EXPECT_EQ(t->indices->InsertRecordKeys(&tx, Record(t, 2699, 0).data(), 99999, nullptr).Code(), zrecKeyViolation);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  {
    // Appends in a level rolled back: the last leaf split there is gone.
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int32_t a = 5000; a < 6000; ++a)
      ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, a, 0).data(), uint64_t(a), nullptr).ok());
    tx.RollbackCurrentLevel();
  }
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  check(tx, "after the rollback");
  for (int32_t a = 2700; a < 3500; ++a) insert(tx, a);
  check(tx, "appending after the rollback");
  // Everything deleted, then an empty index filled again.
  for (int32_t a : std::vector<int32_t>(model.begin(), model.end())) remove(tx, a);
  for (int32_t a = 1; a <= 600; ++a) insert(tx, a);
  check(tx, "refilled");
  // A path given to the insertion stands on the appended key.
  auto path = e.CreatePath();
  ASSERT_TRUE(t->indices->InsertRecordKeys(&tx, Record(t, 601, 0).data(), 601, path.get()).ok());
  EXPECT_TRUE(path->IsOnRecord());
  EXPECT_EQ(path->m_ref, 601u);
  bool found = false;
  ASSERT_TRUE(e.PriorKey(&tx, *path, found).ok());
  EXPECT_EQ(path->m_ref, 600u);
  uint32_t keys = 0;
  ASSERT_TRUE(e.GetKeyCount(&tx, keys).ok());
  EXPECT_EQ(keys, 601u);
}

}  // namespace
