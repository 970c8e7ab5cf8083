// The store's tables and their history: numbered migrations, each run once, in order, in
// a transaction of its own, the store keeping the number it has reached.
#pragma once
#include "hq/db.h"

namespace hq {

// The version this program writes and reads.
constexpr int kSchemaVersion = 5;

// The version the store holds (0 for a new one, or one of 1.0.0, which kept none).
int SchemaVersion(Conn& c, bool postgres);

// Brings the store to kSchemaVersion: servers starting together on one PostgreSQL database
// migrate it once. Throws DbError, saying why in one line, for a store newer than this
// program, one that holds only some of the tables, or one it cannot upgrade as it is.
void Migrate(Db& db);

}  // namespace hq
