// The corpus file index/orderby/10/slt_good_0.test: ORDER BY over indexed and unindexed columns.
#include "support/zrsqlCorpusParts.h"

TEST(SqlCorpus, IndexOrderby) { slt::RunCorpusShare("index/orderby/10/slt_good_0.test", 0, 1); }
