// The corpus file index/commute/10/slt_good_0.test: conditions written both ways round (col < 5 and 5 > col) give the same rows.
#include "support/zrsqlCorpusParts.h"

TEST(SqlCorpus, IndexCommute) { slt::RunCorpusShare("index/commute/10/slt_good_0.test", 0, 1); }
