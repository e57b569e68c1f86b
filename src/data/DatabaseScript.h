#pragma once

#include <string>
#include <vector>

namespace data {

// Makes a new database file at `path` and runs the SQL files in order, each in a transaction
// of its own. Throws data::Error when the file exists already (it is left alone), or when a
// file cannot be read or its SQL fails; the half-made database is then removed.
void createDatabase(const std::string& path, const std::vector<std::string>& sqlFiles);

} // namespace data
