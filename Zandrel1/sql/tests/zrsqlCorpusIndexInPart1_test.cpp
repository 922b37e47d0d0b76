// The corpus file index/in/10/slt_good_5.test: IN lists against chains of OR, part 1 of 4 of its queries (after all of its statements).
#include "support/zrsqlCorpusParts.h"

TEST(SqlCorpus, IndexInPart1Of4) { slt::RunCorpusShare("index/in/10/slt_good_5.test", 0, 4); }
