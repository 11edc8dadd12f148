#pragma once
// One unit of work on the connection: committed whole or not at all.
#include <functional>

#include <SQLiteCpp/Database.h>

#include "store/base/result.h"

namespace database {

// Runs `body` between BEGIN and COMMIT. When the body throws, the work is
// rolled back and the body's error returned, unless the rollback fails with
// another error, which then takes its place. A failed begin or commit is the
// result as well.
Status in_transaction(SQLite::Database& db, const std::function<void()>& body);

}  // namespace database
