#include "data/ConnectionImpl.h"

#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"

#include <algorithm>

// The edit transaction's journal and the writes of both kinds (at once, or tried and kept): how a
// change is written, replayed, found stale and reported.

namespace data {
namespace {

std::string joinColumns(const std::vector<std::string>& columns, const char* suffix) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i)
            out += ", ";
        out += quoteIdentifier(columns[i]);
        out += suffix;
    }
    return out;
}

} // namespace

// --- Impl ------------------------------------------------------------------------------------

sqlite3_stmt* Connection::Impl::statement(const std::string& sql) {
    auto it = statements.find(sql);
    if (it == statements.end())
        it = statements.emplace(sql, prepare(db.get(), sql)).first;
    return it->second.get();
}

std::int64_t Connection::Impl::resolve(const RowRef& ref, const TagRowids& tags) const {
    if (ref.tag == 0)
        return ref.rowid;
    const auto it = tags.find(ref.tag);
    if (it == tags.end())
        throw Error("The row was inserted in a transaction that is no longer open");
    return it->second;
}

namespace {

// An update or delete of a row from the file also names the values it was read with: NULL-safe,
// and by the bytes (a column's own collation could take a changed text for the same).
std::string rowCondition(const JournalEntry& entry) {
    std::string sql = " WHERE rowid = ?";
    for (const std::string& column : entry.readColumns)
        sql += " AND " + quoteIdentifier(column) + " IS ? COLLATE BINARY";
    return sql;
}

std::string statementText(const JournalEntry& entry) {
    const std::string table = quoteIdentifier(entry.table);
    switch (entry.kind) {
    case JournalEntry::Kind::Insert: {
        if (entry.columns.empty())
            return "INSERT INTO " + table + " DEFAULT VALUES";
        std::string sql =
            "INSERT INTO " + table + " (" + joinColumns(entry.columns, "") + ") VALUES (?";
        for (std::size_t i = 1; i < entry.columns.size(); ++i)
            sql += ", ?";
        return sql + ")";
    }
    case JournalEntry::Kind::Update:
        return "UPDATE " + table + " SET " + joinColumns(entry.columns, " = ?") +
               rowCondition(entry);
    case JournalEntry::Kind::Delete:
        break;
    }
    return "DELETE FROM " + table + rowCondition(entry);
}

std::vector<const JournalEntry*> entriesAt(const std::vector<JournalEntry>& journal,
                                           const std::vector<std::size_t>& places) {
    std::vector<const JournalEntry*> out;
    out.reserve(places.size());
    for (const std::size_t i : places)
        out.push_back(&journal[i]);
    return out;
}

} // namespace

bool Connection::Impl::apply(const JournalEntry& entry, TagRowids& tags) {
    sqlite3* h = db.get();
    if (entry.kind == JournalEntry::Kind::Update && entry.columns.empty())
        return true;
    if (!entry.statement)
        entry.statement = statement(statementText(entry));
    Statement s(h, entry.statement);
    int index = 1;
    for (const Value& v : entry.values)
        s.bind(index++, v);
    if (entry.kind != JournalEntry::Kind::Insert) {
        s.bind(index++, resolve(entry.row, tags));
        for (const StoredValue& v : entry.asRead)
            s.bind(index++, v);
    }
    s.step();

    if (entry.kind == JournalEntry::Kind::Insert) {
        tags[entry.row.tag] = sqlite3_last_insert_rowid(h);
        return true;
    }
    if (sqlite3_changes(h) > 0)
        return true;
    // A row from the file that no longer holds what was read: another program's doing.
    if (entry.row.tag == 0)
        return false;
    // A row inserted in this transaction is no other program's: only the file's own triggers
    // can have taken it away.
    throw Error(std::string("The row to be ") +
                (entry.kind == JournalEntry::Kind::Update ? "updated" : "deleted") +
                " is no longer in the table " + entry.table);
}

TagRowids Connection::Impl::replay(std::vector<std::size_t>* stale) {
    TagRowids tags;
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (!apply(journal[i], tags) && stale)
            stale->push_back(i);
    return tags;
}

bool Connection::Impl::readRow(const std::string& table, std::int64_t rowid,
                               const std::vector<std::string>& columns,
                               const std::vector<bool>& integers, std::vector<Value>& out,
                               std::vector<StoredCell>* stored) {
    if (columns.empty())
        return false;
    Statement s(db.get(), statement("SELECT " + joinColumns(columns, "") + " FROM " +
                                    quoteIdentifier(table) + " WHERE rowid = ?"));
    s.bind(1, rowid);
    if (!s.step())
        return false;
    out.clear();
    std::vector<StoredCell> cells;
    for (std::size_t i = 0; i < columns.size(); ++i)
        out.push_back(columnValue(s.get(), static_cast<int>(i), integers[i], i, cells));
    if (stored)
        *stored = std::move(cells);
    return true;
}

void Connection::Impl::reread(const std::vector<const JournalEntry*>& entries,
                              Conflicts& conflicts) {
    for (const JournalEntry* entry : entries) {
        const std::int64_t rowid = entry->row.rowid;
        const bool known =
            std::any_of(conflicts.rows.begin(), conflicts.rows.end(), [&](const StaleRow& r) {
                return r.rowid == rowid && sameName(r.table, entry->table);
            });
        if (known)
            continue;
        // Named only now: most changes never need it.
        conflicts.rows.push_back({entry->table, rowid,
                                  entry->origin ? entry->origin->d->caption(*entry)
                                                : "the row with rowid " + std::to_string(rowid)});
        for (Query* q : queries) {
            const Query::Impl& qd = *q->d;
            if (!qd.open || !qd.hasRowid || !sameName(qd.table, entry->table))
                continue;
            Reread r;
            r.query = q;
            r.rowid = rowid;
            // A row the query no longer shows: its delete is the stale change.
            r.restore = qd.rowOfRowid(rowid) < 0;
            if (r.restore && entry->kind != JournalEntry::Kind::Delete)
                continue;
            r.found =
                readRow(qd.table, rowid, qd.boundColumns, qd.boundIntegers, r.values, &r.stored);
            if (r.restore && r.found)
                r.after = qd.rowBefore(db.get(), rowid);
            conflicts.rereads.push_back(std::move(r));
        }
    }
}

void Connection::Impl::raiseConflicts(const Conflicts& conflicts, bool atCommit) {
    for (const Reread& reread : conflicts.rereads)
        reread.query->d->applyReread(reread);
    throw ConflictError(conflictMessage(conflicts, atCommit));
}

void Connection::Impl::dropFromJournal(const std::vector<std::size_t>& places) {
    if (places.empty())
        return;
    std::size_t kept = 0;
    auto next = places.begin();
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (next != places.end() && *next == i) {
            ++next;
            continue;
        }
        if (kept != i)
            journal[kept] = std::move(journal[i]);
        ++kept;
    }
    journal.erase(journal.begin() + static_cast<std::ptrdiff_t>(kept), journal.end());
}

WrittenRow Connection::Impl::write(JournalEntry entry, const std::vector<std::string>& readColumns,
                                   const std::vector<bool>& readIntegers) {
    if (entry.kind == JournalEntry::Kind::Insert)
        entry.row = RowRef{0, nextTag++};
    WrittenRow result;

    if (level == 0) {
        TagRowids tags;
        if (!apply(entry, tags)) {
            result.done = false;
            reread({&entry}, result.conflicts);
            return result;
        }
        result.ref = RowRef{resolve(entry.row, tags), 0};
        if (entry.kind != JournalEntry::Kind::Delete)
            result.found = readRow(entry.table, result.ref.rowid, readColumns, readIntegers,
                                   result.values, &result.stored);
        return result;
    }

    // Inside the edit transaction: try it on top of what is posted already, so that the
    // database refuses it now rather than at the commit, and keep nothing of the trial.
    std::vector<std::size_t> stale;
    {
        Trial trial = beginTrial(&stale);
        // The rows of stale earlier changes, as the rest of the journal leaves them.
        reread(entriesAt(journal, stale), result.conflicts);
        if (apply(entry, trial.tags)) {
            if (entry.kind != JournalEntry::Kind::Delete)
                result.found = readRow(entry.table, resolve(entry.row, trial.tags), readColumns,
                                       readIntegers, result.values, &result.stored);
        } else {
            result.done = false;
            reread({&entry}, result.conflicts);
        }
        trial.guard.rollback();
    }
    dropFromJournal(stale);
    if (result.done) {
        result.ref = entry.row;
        journal.push_back(std::move(entry));
    }
    result.conflicts.keptOthers = !journal.empty();
    return result;
}

WrittenRow Connection::Impl::deleteRows(std::vector<JournalEntry> entries) {
    WrittenRow result;
    std::vector<const JournalEntry*> refused;
    if (level == 0) {
        TransactionGuard transaction(db.get());
        TagRowids tags;
        for (const JournalEntry& entry : entries)
            if (!apply(entry, tags))
                refused.push_back(&entry);
        if (!refused.empty()) {
            result.done = false;
            reread(refused, result.conflicts);
            transaction.rollback();
            return result;
        }
        transaction.commit();
        return result;
    }

    std::vector<std::size_t> stale;
    {
        Trial trial = beginTrial(&stale);
        reread(entriesAt(journal, stale), result.conflicts);
        for (const JournalEntry& entry : entries)
            if (!apply(entry, trial.tags))
                refused.push_back(&entry);
        if (!refused.empty()) {
            result.done = false;
            reread(refused, result.conflicts);
        }
        trial.guard.rollback();
    }
    dropFromJournal(stale);
    if (result.done) {
        // Room first, so that the journal takes either all of them or none.
        journal.reserve(journal.size() + entries.size());
        for (JournalEntry& entry : entries)
            journal.push_back(std::move(entry));
    }
    result.conflicts.keptOthers = !journal.empty();
    return result;
}

void Connection::Impl::keepJournalFile() {
    if (keptJournalFile)
        return;
    // Only from the default mode: a database file in WAL mode keeps that mode (it is stored in
    // the file, and switching back afterwards would leave the file in rollback mode for good).
    bool inDeleteMode = false;
    {
        Statement s(db.get(), statement("PRAGMA journal_mode"));
        if (s.step()) {
            const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            inDeleteMode = mode && sameName(mode, "delete");
        }
    }
    if (!inDeleteMode)
        return;
    // Only an optimisation: where the switch is refused, the file keeps its mode.
    keptJournalFile = sqlite3_exec(db.get(), "PRAGMA journal_mode = TRUNCATE", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
}

void Connection::Impl::removeJournalFile() noexcept {
    if (!keptJournalFile || !db)
        return;
    // Going back to DELETE removes the (empty) journal file that TRUNCATE left.
    sqlite3_exec(db.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    keptJournalFile = false;
}

Trial Connection::Impl::beginTrial(std::vector<std::size_t>* stale) {
    keepJournalFile();
    TransactionGuard guard(db.get());
    TagRowids tags = replay(stale);
    return Trial{std::move(guard), std::move(tags)};
}

TagRowids Connection::Impl::commitJournal() {
    if (journal.empty())
        return {};
    TransactionGuard transaction(db.get());
    std::vector<std::size_t> stale;
    TagRowids tags = replay(&stale);
    if (!stale.empty()) {
        // Nothing is committed; the stale changes leave the journal in one pass and their rows
        // are read again (as the rest of the journal leaves them), so that the next commit
        // saves the other changes.
        Conflicts conflicts;
        reread(entriesAt(journal, stale), conflicts);
        transaction.rollback();
        dropFromJournal(stale);
        conflicts.keptOthers = !journal.empty();
        raiseConflicts(conflicts, true);
    }
    transaction.commit();
    return tags;
}

std::string conflictMessage(const Conflicts& conflicts, bool atCommit) {
    std::string text = atCommit ? "Nothing was saved. " : "";
    std::vector<std::string> tables;
    for (const StaleRow& row : conflicts.rows)
        if (std::none_of(tables.begin(), tables.end(),
                         [&](const std::string& t) { return sameName(t, row.table); }))
            tables.push_back(row.table);
    for (const std::string& table : tables) {
        std::vector<std::string> captions;
        for (const StaleRow& row : conflicts.rows)
            if (sameName(row.table, table))
                captions.push_back(row.caption);
        if (captions.size() == 1) {
            text += "Another program changed or deleted a row of the table " + table +
                    " since it was read: " + captions.front() + ". ";
        } else {
            text += "Another program changed or deleted " + std::to_string(captions.size()) +
                    " rows of the table " + table + " since they were read:\n";
            for (const std::string& caption : captions)
                text += caption + "\n";
        }
    }
    text += conflicts.rows.size() == 1
                ? "The change to it was not saved, and the row was read again from the file."
                : "The changes to them were not saved, and the rows were read again from the file.";
    if (atCommit && conflicts.keptOthers)
        text += " The other changes are kept: save again to store them.";
    return text;
}

} // namespace data
