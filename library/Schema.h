#pragma once
// The shape of the library's database, by version (`PRAGMA user_version`):
// an ordered list of steps, each taking the database one version up in one
// transaction of its own. A step once released never changes; a new shape is
// a new step at the end.
#include "library/Sqlite.h"

namespace library {

// The version this program writes.
int LatestSchemaVersion();

// The database's version; -1 when it cannot be read (`*code` says why).
int SchemaVersion(const sql::Connection& db, int* code);

// Applies the steps from the database's version up to `target`, each in a
// transaction of its own. SQLITE_OK, or the failure of the step that stopped
// (the versions below it stay applied).
int UpgradeSchema(const sql::Connection& db, int target);

}  // namespace library
