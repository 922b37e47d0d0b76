// Schemas.h - the fields of the five record tables and the built-in defaults
// of a new Property record.

#ifndef KELVO_SCHEMAS_H
#define KELVO_SCHEMAS_H

#include "RecordTable.h"

// Each builder adds the kind's fields to the table in schema order (the order
// of field loads and stores), every field at its stored offset.
void BuildPropertySchema(PRecordTable& table);
void BuildTenantSchema(PRecordTable& table);
void BuildCaptypeSchema(PRecordTable& table);
void BuildLeaseSchema(PRecordTable& table);
void BuildCostSchema(PRecordTable& table);

// Sets the built-in defaults on a zeroed Property record.
void SetPropertyDefaults(PDataRecord& property);

#endif  // KELVO_SCHEMAS_H
