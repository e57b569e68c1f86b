/*
 * Makes a new database file and fills it by running SQL scripts in order, each in a transaction of
 * its own. The empty file is made first with O_EXCL, and RemoveOnFailure deletes it if anything
 * throws before release. The database handle lives in an inner scope, so it is closed before that
 * removal runs.
 */
#include "data/DatabaseScript.h"

#include "data/Error.h"
#include "data/Sqlite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace data {
namespace {

// Read in binary, so the script reaches SQLite byte for byte.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes the file it was given unless released; the database must be closed first.
class RemoveOnFailure {
public:
    explicit RemoveOnFailure(std::string path) : path_(std::move(path)) {}
    ~RemoveOnFailure() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
    void release() { path_.clear(); }

private:
    std::string path_;
};

} // namespace

void createDatabase(const std::string& path, const std::vector<std::string>& sqlFiles) {
    // O_EXCL: never overwrite a database that is there, not even one made a moment ago.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        throw Error(path + ": " + std::strerror(errno));
    ::close(fd);
    // Armed only once this call has made the file, so a file that was already there is never
    // removed.
    RemoveOnFailure removal(path);
    {
        DatabasePtr db;
        try {
            db = openDatabase(path);
        } catch (const Error& e) {
            throw Error(path + ": " + e.what(), e.sqliteCode());
        }
        for (const std::string& file : sqlFiles) {
            const std::string sql = readFile(file);
            try {
                // When a later script fails, the earlier ones are already committed, but the whole
                // file is removed anyway.
                TransactionGuard transaction(db.get());
                exec(db.get(), sql.c_str());
                transaction.commit();
            } catch (const Error& e) {
                throw Error(file + ": " + e.what(), e.sqliteCode());
            }
        }
    }
    // Reached only after the inner scope has closed the database.
    removal.release();
}

} // namespace data
