#pragma once

// The inside of Query, shared by its files (Query.cpp, QueryEdit.cpp, QueryReread.cpp,
// Lookup.cpp), Field.cpp and those of Connection.

#include "data/ConnectionImpl.h"
#include "data/Query.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace data {

struct QueryRow {
    RowRef ref;
    std::vector<Value> values; // one per field, in field order; lookup fields stay NULL
    // The cells that `values` does not show as the file stores them; usually none.
    std::vector<StoredCell> stored;
    // Posted by this query since it was last put where the query's order puts it: a row keeps
    // its place when its values change (a static cursor), until a commit or a re-read places it.
    bool unplaced = false;
};

// A term of a plain ORDER BY, as the query's rows are compared by it.
struct OrderKey {
    enum class Collation { Binary, Nocase, Rtrim };
    std::size_t field = 0;
    bool descending = false;
    int nulls = 0; // 0: NULLs first ascending, last descending; 1: first; 2: last
    Collation collation = Collation::Binary;
};

struct LookupSpec {
    std::size_t field = 0; // the lookup field
    std::string keyField;
    Query* target = nullptr; // cleared when the target is destroyed
    std::string targetKeyField;
    std::string resultField;
    std::size_t keyIndex = 0; // of keyField, found when opening
    // Converted results by integer key, valid while the target's version stays the same.
    mutable std::uint64_t cacheVersion = 0;
    mutable std::unordered_map<std::int64_t, Value> cache;
};

struct Query::Impl {
    Query& self;
    Connection* connection; // cleared when the connection is destroyed
    std::string name;
    std::string sql;
    std::string table;    // the table written to; empty when the SQL names none
    std::string rowidSql; // the SQL that reads each row's rowid in front

    std::vector<std::unique_ptr<Field>> fields;
    std::vector<LookupSpec> lookups;
    std::vector<Query*> dependents; // queries whose lookup fields read this one

    // Filled when opening: the result columns behind the fields (and rowids, where known).
    std::vector<std::size_t> bound;        // indexes of the non-lookup fields
    std::vector<std::string> boundColumns; // their column names in the result
    std::vector<bool> boundIntegers;
    std::vector<int> boundResult; // their places in the result of rowidSql
    std::string rowidAlias;       // the bound column that is the table's INTEGER PRIMARY KEY
    // The query's ORDER BY as terms over its fields, when it is plain (see OrderBy); else empty,
    // and rows are placed by the file's order.
    std::vector<OrderKey> orderKeys;
    bool hasRowid = false;

    bool open = false;
    DatasetState state = DatasetState::Inactive;
    std::vector<QueryRow> rows;
    // Rows were placed while others stood where this query's own posts left them, which could
    // not show the way: the next commit places every row it wrote.
    bool placedPastUnplaced = false;
    int current = -1;
    bool bof = true;
    bool eof = true;
    std::vector<Value> buffer; // the edit buffer while editing or inserting
    std::vector<bool> dirty;

    // The fields that name a row to the user, each behind its label (the message of a conflict).
    std::vector<RowNamingPart> rowNaming;

    int controlsDisabled = 0;
    std::vector<QueryObserver*> observers;

    // Bumped whenever rows change place or value, so the key index below knows it is stale.
    std::uint64_t version = 0;
    struct KeyIndex {
        bool valid = false;
        std::uint64_t version = 0;
        std::size_t field = 0;
        std::unordered_map<std::int64_t, std::size_t> rowOf;
    };
    mutable KeyIndex keyIndex;

    Impl(Query& q, Connection& c, std::string n, std::string s)
        : self(q), connection(&c), name(std::move(n)), sql(std::move(s)) {}

    [[noreturn]] void fail(const std::string& text) const;
    [[noreturn]] void failNotFound(std::string_view field) const;
    void requireOpen() const;
    Connection::Impl& conn() const;
    int fieldIndex(std::string_view field) const; // -1 when none

    Value rowValue(int row, std::size_t field) const;
    // A field's value among a row's values; a lookup field's worked out.
    Value fieldValue(const std::vector<Value>& values, std::size_t field) const;
    Value lookupValue(const std::vector<Value>& values, const LookupSpec& spec) const;
    Value currentValue(std::size_t field) const;
    void setFieldValue(std::size_t field, const Value& v);

    bool editing() const { return state == DatasetState::Edit || state == DatasetState::Insert; }
    bool anyDirty() const;
    int rowOfRowid(std::int64_t rowid) const; // -1 when no row of the file has it
    int rowOfRef(const RowRef& ref) const;    // by rowid, or by tag while inserted; -1: none
    // The values of the row's read columns as the file held them when read.
    std::vector<StoredValue> asRead(const QueryRow& row) const;
    std::string caption(const QueryRow& row) const;
    // The row of a change this query made, named from the values it was read with (an insert's
    // from the values it inserts).
    std::string caption(const JournalEntry& entry) const;
    // An update or delete of the row at `index`, addressed by what was read of it.
    JournalEntry changeOf(std::size_t index, JournalEntry::Kind kind) const;
    // Shows rows of dropped changes as read again: their new values, the row gone, or back
    // again; each at the place that the query's order gives it.
    void applyRereads(const std::vector<const Reread*>& rereads);
    // Moves these rows (indexes) and adds `added` where the query's order puts them in the file
    // now, among the rows that show what the file holds; every other row keeps its place
    // relative to the others, and the current row stays current. Views are told once.
    void place(std::vector<std::size_t> rows, std::vector<QueryRow> added);
    void removeRowAt(int at); // tells views; the current row follows as after a delete
    // Takes out the rows shown under this rowid but the one at `except` (-1: none): the file
    // gave it to a new row of ours, so another program deleted them meanwhile.
    void dropRowsShownAs(std::int64_t rowid, int except);
    // <0, 0, >0 as the values of row `a` come before, with or after those of `b` by orderKeys.
    int compareByOrder(const std::vector<Value>& a, const std::vector<Value>& b) const;
    void settle(); // posts a modified edit or insert, cancels an unmodified one
    void readRows(std::vector<QueryRow>& out);
    // Learnt when the rows are read: which bound column is the INTEGER PRIMARY KEY (rowidAlias),
    // and the plain ORDER BY as terms over the fields (orderKeys).
    void readRowidAlias(sqlite3* db);
    void readOrderKeys(sqlite3* db);

    // After a commit of these changes: rows inserted in the transaction learn their rowids and
    // are read again, and the rows written go where the query's order puts them.
    void settleCommitted(const std::vector<JournalEntry>& committed, const Landed& landed);
    // Closing of the connection: closes without touching the database.
    void closeForConnection();

    template <typename F> void notify(F&& tell) {
        if (controlsDisabled > 0 || observers.empty())
            return;
        const std::vector<QueryObserver*> snapshot = observers;
        for (QueryObserver* o : snapshot)
            if (std::find(observers.begin(), observers.end(), o) != observers.end())
                tell(*o);
    }
};

} // namespace data
