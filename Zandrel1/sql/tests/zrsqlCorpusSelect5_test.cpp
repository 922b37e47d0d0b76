// The corpus file select5.test: joins of 4 to 64 tables over equalities of
// their columns, each written in three orders, every result by hand in the
// file.
#include "support/zrsqlCorpusParts.h"

TEST(SqlCorpus, Select5) { slt::RunCorpusShare("select5.test", 0, 1); }
