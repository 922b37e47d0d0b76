#include "DBCheckDat.h"

TCheckData::TCheckData(TzrDatabase& database) : m_database(database) {}

void TCheckData::CheckRevisions() {}

void TCheckData::ResetActiveRevisions() {}
