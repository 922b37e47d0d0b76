// The corpus file index/between/1000/slt_good_0.test: BETWEEN against its two comparisons, with and without indexes, over 1000 rows.
#include "support/zrsqlCorpusParts.h"

TEST(SqlCorpus, IndexBetween) { slt::RunCorpusShare("index/between/1000/slt_good_0.test", 0, 1); }
