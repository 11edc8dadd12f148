// Folder colours of the library.
#include <string>

#include <SQLiteCpp/Statement.h>

#include "store/database.h"
#include "store/entities.h"

namespace database {

namespace {

namespace folder = entities::folder;

// Wraps a name in double quotes, SQLite's identifier quoting, so table and column names from the
// declarations are never read as keywords.
std::string quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// The statements on `folders`, built from its declaration.
const std::string& save_statement() {
  // Built once, on the first call, as a function-local static. On a duplicate name the statement
  // turns into an update of the colour instead of failing on the conflict.
  static const std::string sql = "INSERT INTO " + quoted(folder::kTable) + " (" +
                                 quoted(folder::kName) + ", " + quoted(folder::kColor) +
                                 ") VALUES (?, ?) ON CONFLICT (" + quoted(folder::kName) +
                                 ") DO UPDATE SET " + quoted(folder::kColor) + " = ?";
  return sql;
}

const std::string& delete_statement() {
  static const std::string sql =
      "DELETE FROM " + quoted(folder::kTable) + " WHERE (" + quoted(folder::kName) + " = ?)";
  return sql;
}

const std::string& select_statement() {
  static const std::string sql = "SELECT " + quoted(folder::kName) + ", " + quoted(folder::kColor) +
                                 " FROM " + quoted(folder::kTable);
  return sql;
}

}  // namespace

Status Database::save_folder(std::string_view name, std::string_view color) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    SQLite::Statement save(connection->sql(), save_statement());
    // Parameters 2 and 3 both take the colour. The first fills a new row and the second feeds the
    // conflict's update branch, so saving an existing name replaces its colour.
    save.bind(1, std::string(name));
    save.bind(2, std::string(color));
    save.bind(3, std::string(color));
    save.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// A name with no row is not an error: the delete changes nothing and the status is still success.
Status Database::delete_folder(std::string_view name) const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    SQLite::Statement remove(connection->sql(), delete_statement());
    remove.bind(1, std::string(name));
    remove.exec();
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Gives an empty map for an empty table. A later row with a name already seen would overwrite the
// earlier entry. Any exception from SQLite becomes an error result instead of escaping.
Result<std::map<std::string, std::string>> Database::folder_colors() const {
  Result<Connection> connection = this->connection();
  if (!connection) return fail(connection.error());
  try {
    std::map<std::string, std::string> colors;
    SQLite::Statement read(connection->sql(), select_statement());
    while (read.executeStep()) {
      folder::Folder row{read.getColumn(0).getString(), read.getColumn(1).getString()};
      colors[std::move(row.name)] = std::move(row.color);
    }
    return colors;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace database
