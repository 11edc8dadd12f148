/*
 * Runs a caller's statements inside one SQLite transaction and turns a failed begin, body or
 * commit into an error status. A throwing body is rolled back, and its message is kept unless the
 * rollback fails with a different one. A failed commit is rolled back only while SQLite still
 * reports an open transaction.
 */
#include "store/database_transaction.h"

#include <exception>
#include <string>

#include <sqlite3.h>

namespace database {

Status in_transaction(SQLite::Database& db, const std::function<void()>& body) {
  try {
    db.exec("BEGIN");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  try {
    body();
  } catch (const std::exception& body_error) {
    std::string message = body_error.what();
    try {
      db.exec("ROLLBACK");
    } catch (const std::exception& rollback_error) {
      if (message != rollback_error.what()) message = rollback_error.what();
    }
    return fail(std::move(message));
  }
  try {
    db.exec("COMMIT");
    return {};
  } catch (const std::exception& e) {
    std::string message = e.what();
    // A failed commit can leave the transaction open; undo it so the
    // connection stays usable.
    if (sqlite3_get_autocommit(db.getHandle()) == 0) db.tryExec("ROLLBACK");
    return fail(std::move(message));
  }
}

}  // namespace database
