#include "data/ConnectionImpl.h"

#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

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

std::int64_t Connection::Impl::landedAt(const JournalEntry& entry, const Landed& landed) const {
    const std::int64_t rowid = resolve(entry.row, landed.tags);
    const auto it = landed.moved.find(rowid);
    return it == landed.moved.end() ? rowid : it->second;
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
               rowCondition(entry) + (entry.movesRowid ? " RETURNING rowid" : "");
    case JournalEntry::Kind::Delete:
        break;
    }
    return "DELETE FROM " + table + rowCondition(entry);
}

// A change the file refuses as it is now (a key taken, a check, a trigger's abort): that change
// can no longer be made, which is no fault of the others.
bool refusedByFile(const Error& e) {
    return e.sqliteCode() == SQLITE_CONSTRAINT || e.sqliteCode() == SQLITE_MISMATCH;
}

bool sameRow(const RowRef& a, const RowRef& b) {
    return a.rowid == b.rowid && a.tag == b.tag;
}

// `later`, a change of the row of `pending`, as the one change of that row: its values on top
// of the earlier ones, the row still named by the values first read. Nothing when it deletes a
// row that only this transaction inserted.
std::optional<JournalEntry> merged(const JournalEntry& pending, JournalEntry later) {
    if (later.kind == JournalEntry::Kind::Delete) {
        if (pending.kind == JournalEntry::Kind::Insert)
            return std::nullopt;
        later.readColumns = pending.readColumns;
        later.asRead = pending.asRead;
        later.statement = nullptr;
        return later;
    }
    JournalEntry out = pending;
    out.statement = nullptr; // other columns: another statement
    out.movesRowid = pending.movesRowid || later.movesRowid;
    for (std::size_t k = 0; k < later.columns.size(); ++k) {
        const auto it =
            std::find_if(out.columns.begin(), out.columns.end(),
                         [&](const std::string& c) { return sameName(c, later.columns[k]); });
        if (it == out.columns.end()) {
            out.columns.push_back(std::move(later.columns[k]));
            out.values.push_back(std::move(later.values[k]));
        } else {
            out.values[static_cast<std::size_t>(it - out.columns.begin())] =
                std::move(later.values[k]);
        }
    }
    return out;
}

using Dropped = std::vector<std::pair<const JournalEntry*, std::string>>;

} // namespace

bool Connection::Impl::apply(const JournalEntry& entry, Landed& landed) {
    sqlite3* h = db.get();
    if (entry.kind == JournalEntry::Kind::Update && entry.columns.empty())
        return true;
    if (!entry.statement)
        entry.statement = statement(statementText(entry));
    Statement s(h, entry.statement);
    int index = 1;
    for (const Value& v : entry.values)
        s.bind(index++, v);
    const std::int64_t rowid =
        entry.kind == JournalEntry::Kind::Insert ? 0 : resolve(entry.row, landed.tags);
    if (entry.kind != JournalEntry::Kind::Insert) {
        s.bind(index++, rowid);
        for (const StoredValue& v : entry.asRead)
            s.bind(index++, v);
    }
    // An update that moves its row returns the new rowid; it is done once stepped to its end.
    const bool returned = s.step();
    const std::int64_t movedTo = returned ? sqlite3_column_int64(s.get(), 0) : 0;
    if (returned)
        while (s.step()) {
        }

    if (entry.kind == JournalEntry::Kind::Insert) {
        landed.tags[entry.row.tag] = sqlite3_last_insert_rowid(h);
        return true;
    }
    if (sqlite3_changes(h) > 0) {
        if (entry.movesRowid && returned)
            landed.moved[rowid] = movedTo;
        return true;
    }
    // A row from the file that no longer holds what was read: another program's doing.
    if (entry.row.tag == 0)
        return false;
    // A row inserted in this transaction is no other program's: only the file's own triggers
    // can have taken it away.
    throw Error(std::string("The row to be ") +
                (entry.kind == JournalEntry::Kind::Update ? "updated" : "deleted") +
                " is no longer in the table " + entry.table);
}

Replayed Connection::Impl::replay(const std::vector<const JournalEntry*>& plan) {
    Replayed out;
    std::vector<bool> refused(plan.size(), false);
    for (bool again = true; again;) {
        again = false;
        out.landed = Landed();
        out.stale.clear();
        for (std::size_t i = 0; i < plan.size() && !again; ++i) {
            if (refused[i])
                continue;
            try {
                if (!apply(*plan[i], out.landed))
                    out.stale.push_back(i);
            } catch (const Error& e) {
                if (!refusedByFile(e))
                    throw;
                refused[i] = true;
                out.refused.emplace_back(i, e);
                // A refusal that rolled back the whole transaction (ON CONFLICT ROLLBACK, a
                // trigger's RAISE(ROLLBACK)) took the changes before it along: run them anew.
                if (sqlite3_get_autocommit(db.get())) {
                    exec(db.get(), "BEGIN IMMEDIATE");
                    again = true;
                }
            }
        }
    }
    std::sort(out.refused.begin(), out.refused.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::vector<const JournalEntry*> Connection::Impl::journalPlan() const {
    std::vector<const JournalEntry*> plan;
    plan.reserve(journal.size());
    for (const JournalEntry& entry : journal)
        plan.push_back(&entry);
    return plan;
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

bool Connection::Impl::hasRow(const std::string& table, std::int64_t rowid) {
    Statement s(db.get(),
                statement("SELECT 1 FROM " + quoteIdentifier(table) + " WHERE rowid = ?"));
    s.bind(1, rowid);
    return s.step();
}

void Connection::Impl::reread(const Dropped& entries, Conflicts& conflicts) {
    for (const auto& [entry, reason] : entries) {
        const bool known =
            std::any_of(conflicts.rows.begin(), conflicts.rows.end(), [&](const StaleRow& r) {
                return sameRow(r.ref, entry->row) && sameName(r.table, entry->table);
            });
        if (known)
            continue;
        // Named only now: most changes never need it.
        const std::size_t named = conflicts.rows.size();
        conflicts.rows.push_back(
            {entry->table, entry->row,
             entry->origin ? entry->origin->d->caption(*entry) : rowidCaption(entry->row),
             entry->kind, reason,
             entry->row.tag != 0 ? StaleRow::Fate::New : StaleRow::Fate::ReadAgain});
        // Whether a query has looked for the row in the file (a new row was never there).
        bool read = entry->row.tag != 0;
        for (Query* q : queries) {
            const Query::Impl& qd = *q->d;
            if (!qd.open || !qd.hasRowid || !sameName(qd.table, entry->table))
                continue;
            Reread r;
            r.query = q;
            r.ref = entry->row;
            const bool shown = qd.rowOfRef(entry->row) >= 0;
            if (entry->row.tag != 0) {
                // Inserted in this transaction, and so never in the file: the row goes.
                if (shown)
                    conflicts.rereads.push_back(std::move(r));
                continue;
            }
            // A row the query no longer shows: its delete is the change that goes.
            r.restore = !shown;
            if (r.restore && entry->kind != JournalEntry::Kind::Delete)
                continue;
            r.found = readRow(qd.table, entry->row.rowid, qd.boundColumns, qd.boundIntegers,
                              r.values, &r.stored);
            read = true;
            if (!r.found)
                conflicts.rows[named].fate = StaleRow::Fate::Gone;
            if (r.restore && !r.found)
                continue;
            conflicts.rereads.push_back(std::move(r));
        }
        // Read by no query: the user is still told whether it is there.
        if (!read && !hasRow(entry->table, entry->row.rowid))
            conflicts.rows[named].fate = StaleRow::Fate::Gone;
    }
}

void Connection::Impl::raiseConflicts(const Conflicts& conflicts, bool atCommit) {
    // Each query takes all of its rows at once, so that it places them together.
    std::vector<Query*> shown;
    for (const Reread& r : conflicts.rereads)
        if (std::find(shown.begin(), shown.end(), r.query) == shown.end())
            shown.push_back(r.query);
    for (Query* q : shown) {
        std::vector<const Reread*> rows;
        for (const Reread& r : conflicts.rereads)
            if (r.query == q)
                rows.push_back(&r);
        q->d->applyRereads(rows);
    }
    throw ConflictError(conflictMessage(conflicts, atCommit));
}

WrittenRow Connection::Impl::write(JournalEntry entry, const std::vector<std::string>& readColumns,
                                   const std::vector<bool>& readIntegers) {
    if (entry.kind == JournalEntry::Kind::Insert)
        entry.row = RowRef{0, nextTag++};
    WrittenRow result;
    result.ref = entry.row;

    if (level == 0) {
        Landed landed;
        if (!apply(entry, landed)) {
            result.done = false;
            reread({{&entry, std::string()}}, result.conflicts);
            return result;
        }
        result.ref = RowRef{landedAt(entry, landed), 0};
        if (entry.kind != JournalEntry::Kind::Delete)
            result.found = readRow(entry.table, result.ref.rowid, readColumns, readIntegers,
                                   result.values, &result.stored);
        return result;
    }

    // Inside the edit transaction: tried, then kept.
    const RowRef ref = entry.row;
    std::vector<JournalEntry> changes;
    changes.push_back(std::move(entry));
    result = keep(std::move(changes), readColumns, readIntegers);
    result.ref = ref;
    return result;
}

WrittenRow Connection::Impl::deleteRows(std::vector<JournalEntry> entries) {
    if (level > 0)
        return keep(std::move(entries), {}, {});
    WrittenRow result;
    Dropped stale;
    TransactionGuard transaction(db.get());
    Landed landed;
    for (const JournalEntry& entry : entries)
        if (!apply(entry, landed))
            stale.emplace_back(&entry, std::string());
    transaction.commit();
    reread(stale, result.conflicts);
    result.done = stale.empty();
    return result;
}

WrittenRow Connection::Impl::keep(std::vector<JournalEntry> changes,
                                  const std::vector<std::string>& readColumns,
                                  const std::vector<bool>& readIntegers) {
    WrittenRow result;
    // Each change takes the place of its row's pending change, merged with it (or takes it away,
    // for a new row deleted again); the others go after the journal.
    std::unordered_map<std::int64_t, std::size_t> pendingRowid, pendingTag;
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (sameName(journal[i].table, changes.front().table))
            (journal[i].row.tag ? pendingTag[journal[i].row.tag]
                                : pendingRowid[journal[i].row.rowid]) = i;
    std::vector<std::optional<JournalEntry>> own(changes.size());
    std::unordered_map<std::size_t, std::size_t> replacing; // journal place -> own change
    std::vector<bool> added(changes.size(), true);
    for (std::size_t j = 0; j < changes.size(); ++j) {
        const RowRef ref = changes[j].row;
        const auto& index = ref.tag ? pendingTag : pendingRowid;
        const auto it = index.find(ref.tag ? ref.tag : ref.rowid);
        if (it == index.end()) {
            own[j] = std::move(changes[j]);
        } else {
            own[j] = merged(journal[it->second], std::move(changes[j]));
            replacing[it->second] = j;
            added[j] = false;
        }
    }
    std::vector<const JournalEntry*> plan;
    std::vector<std::ptrdiff_t> placeOf; // each planned change's place in the journal, or -1 - own
    plan.reserve(journal.size() + own.size());
    placeOf.reserve(journal.size() + own.size());
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const auto r = replacing.find(i);
        if (r == replacing.end()) {
            plan.push_back(&journal[i]);
            placeOf.push_back(static_cast<std::ptrdiff_t>(i));
        } else if (own[r->second]) {
            plan.push_back(&*own[r->second]);
            placeOf.push_back(-1 - static_cast<std::ptrdiff_t>(r->second));
        }
    }
    for (std::size_t j = 0; j < own.size(); ++j)
        if (added[j]) {
            plan.push_back(&*own[j]);
            placeOf.push_back(-1 - static_cast<std::ptrdiff_t>(j));
        }
    const auto ownOf = [&](std::size_t i) { return static_cast<std::size_t>(-1 - placeOf[i]); };

    // Try them on the database, so that it refuses a change now rather than at the commit, and
    // keep nothing of the trial.
    Dropped dropped;
    std::vector<bool> drop(journal.size(), false);
    std::vector<bool> ownStale(own.size(), false);
    std::optional<Error> ownRefused;
    // Kept changes that the file refused with these changes among them: whether the file still
    // takes them without them tells which is to blame.
    std::vector<std::pair<std::size_t, Error>> refusedWithOwn;
    {
        Trial trial = beginTrial(plan);
        for (const std::size_t i : trial.replayed.stale) {
            if (placeOf[i] < 0) {
                ownStale[ownOf(i)] = true;
            } else {
                dropped.emplace_back(plan[i], std::string());
                drop[static_cast<std::size_t>(placeOf[i])] = true;
            }
        }
        for (const auto& [i, error] : trial.replayed.refused) {
            if (placeOf[i] >= 0)
                refusedWithOwn.emplace_back(static_cast<std::size_t>(placeOf[i]), error);
            else if (!ownRefused)
                ownRefused = error;
        }
        // One change: the row as the database holds it afterwards, triggers included.
        if (own.size() == 1 && own[0] && !ownStale[0] && !ownRefused && !readColumns.empty())
            result.found = readRow(own[0]->table, landedAt(*own[0], trial.replayed.landed),
                                   readColumns, readIntegers, result.values, &result.stored);
        trial.guard.rollback();
    }
    if (!refusedWithOwn.empty() || (ownRefused && !replacing.empty())) {
        // The journal as it stands: a kept change that the file refuses there too is one it no
        // longer takes (a key taken meanwhile), and goes; one that it takes there was refused
        // because of these changes (one took its key, say), and so they are refused. A row's
        // own pending change goes too when the file no longer takes it either, so that nothing
        // blocks.
        Trial trial = beginTrial(journalPlan());
        const auto refusedAlone = [&](std::size_t at) -> const Error* {
            for (const auto& [i, error] : trial.replayed.refused)
                if (i == at)
                    return &error;
            return nullptr;
        };
        for (const auto& [at, error] : refusedWithOwn) {
            if (const Error* alone = refusedAlone(at)) {
                dropped.emplace_back(&journal[at], alone->what());
                drop[at] = true;
            } else if (!ownRefused) {
                ownRefused = error;
            }
        }
        if (ownRefused)
            for (const auto& [at, j] : replacing) {
                const Error* alone = refusedAlone(at);
                const bool stale =
                    std::find(trial.replayed.stale.begin(), trial.replayed.stale.end(), at) !=
                    trial.replayed.stale.end();
                if ((alone || stale) && !drop[at]) {
                    dropped.emplace_back(&journal[at], alone ? alone->what() : std::string());
                    drop[at] = true;
                }
            }
        trial.guard.rollback();
    }
    // Refused on their own: the operation fails and the journal stays as it was.
    if (ownRefused && dropped.empty())
        throw *ownRefused;
    if (!ownRefused)
        for (std::size_t j = 0; j < own.size(); ++j)
            if (ownStale[j])
                dropped.emplace_back(&*own[j], std::string());
    // After the trial: the rows as every program sees them in the file.
    reread(dropped, result.conflicts);
    result.done =
        !ownRefused && std::find(ownStale.begin(), ownStale.end(), true) == ownStale.end();
    if (ownRefused)
        result.conflicts.ownRefusal = ownRefused->what();

    // The journal without the dropped changes, and with these where their rows' stood. A stale
    // change takes its row's earlier one along: the row is read again.
    std::vector<JournalEntry> next;
    next.reserve(journal.size() + own.size());
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (drop[i])
            continue;
        const auto r = replacing.find(i);
        if (r == replacing.end() || ownRefused)
            next.push_back(std::move(journal[i]));
        else if (own[r->second] && !ownStale[r->second])
            next.push_back(std::move(*own[r->second]));
    }
    if (!ownRefused)
        for (std::size_t j = 0; j < own.size(); ++j)
            if (added[j] && !ownStale[j])
                next.push_back(std::move(*own[j]));
    journal = std::move(next);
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

Trial Connection::Impl::beginTrial(const std::vector<const JournalEntry*>& plan) {
    keepJournalFile();
    TransactionGuard guard(db.get());
    Replayed replayed = replay(plan);
    return Trial{std::move(guard), std::move(replayed)};
}

Landed Connection::Impl::commitJournal() {
    if (journal.empty())
        return {};
    TransactionGuard transaction(db.get());
    Replayed replayed = replay(journalPlan());
    if (!replayed.clean()) {
        // Nothing is committed; the changes that can no longer be made leave the journal in one
        // pass and their rows are read again from the file, so that the next commit saves the
        // other changes.
        transaction.rollback();
        Dropped dropped;
        std::vector<bool> drop(journal.size(), false);
        for (const std::size_t i : replayed.stale) {
            dropped.emplace_back(&journal[i], std::string());
            drop[i] = true;
        }
        for (const auto& [i, error] : replayed.refused) {
            dropped.emplace_back(&journal[i], error.what());
            drop[i] = true;
        }
        Conflicts conflicts;
        reread(dropped, conflicts);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < journal.size(); ++i) {
            if (drop[i])
                continue;
            if (kept != i)
                journal[kept] = std::move(journal[i]);
            ++kept;
        }
        journal.resize(kept);
        conflicts.keptOthers = !journal.empty();
        raiseConflicts(conflicts, true);
    }
    transaction.commit();
    return std::move(replayed.landed);
}

std::string rowidCaption(const RowRef& ref) {
    return ref.tag != 0 ? "a new row" : "the row with rowid " + std::to_string(ref.rowid);
}

namespace {

// What became of a row, said beside it where the rows of one message fared differently.
const char* fateNote(StaleRow::Fate fate) {
    switch (fate) {
    case StaleRow::Fate::ReadAgain:
        return "read again from the file";
    case StaleRow::Fate::Gone:
        return "no longer in the file";
    case StaleRow::Fate::New:
        break;
    }
    return "new row, no longer shown";
}

// "ONE: CAPTION. " for one row, "SEVERAL:\nCAPTION\n..." for more, each caption with the
// file's reason where it refused the change and, where `noted`, what became of the row.
std::string listRows(const std::vector<const StaleRow*>& rows, const std::string& one,
                     const std::string& several, bool noted) {
    auto named = [&](const StaleRow& row) {
        std::string note = row.reason;
        if (noted)
            note += (note.empty() ? "" : "; ") + std::string(fateNote(row.fate));
        return note.empty() ? row.caption : row.caption + " (" + note + ")";
    };
    if (rows.size() == 1)
        return one + ": " + named(*rows.front()) + ". ";
    std::string text = several + ":\n";
    for (const StaleRow* row : rows)
        text += named(*row) + "\n";
    return text;
}

} // namespace

std::string conflictMessage(const Conflicts& conflicts, bool atCommit) {
    const auto all = [&](auto&& test) {
        return std::all_of(conflicts.rows.begin(), conflicts.rows.end(), test);
    };
    const StaleRow::Fate fate =
        conflicts.rows.empty() ? StaleRow::Fate::ReadAgain : conflicts.rows.front().fate;
    // Rows that fared alike are told of once, at the end; otherwise each row says it.
    const bool alike = all([&](const StaleRow& r) { return r.fate == fate; });
    std::string text = atCommit ? "Nothing was saved. " : "";
    std::vector<std::string> tables;
    for (const StaleRow& row : conflicts.rows)
        if (std::none_of(tables.begin(), tables.end(),
                         [&](const std::string& t) { return sameName(t, row.table); }))
            tables.push_back(row.table);
    for (const std::string& table : tables) {
        std::vector<const StaleRow*> stale, refused;
        for (const StaleRow& row : conflicts.rows)
            if (sameName(row.table, table))
                (row.reason.empty() ? stale : refused).push_back(&row);
        const bool newRows = std::all_of(refused.begin(), refused.end(), [](const StaleRow* r) {
            return r->kind == JournalEntry::Kind::Insert;
        });
        const std::string of = " of the table " + table;
        if (!stale.empty())
            text += listRows(stale,
                             "Another program changed or deleted a row" + of + " since it was read",
                             "Another program changed or deleted " + std::to_string(stale.size()) +
                                 " rows" + of + " since they were read",
                             !alike);
        const std::string count = std::to_string(refused.size());
        if (!refused.empty() && newRows)
            text += listRows(refused, "The file no longer takes a new row" + of,
                             "The file no longer takes " + count + " new rows" + of, !alike);
        else if (!refused.empty())
            text +=
                listRows(refused, "The file no longer takes the change of a row" + of,
                         "The file no longer takes the changes of " + count + " rows" + of, !alike);
    }
    const bool one = conflicts.rows.size() == 1;
    const bool deletes =
        all([](const StaleRow& r) { return r.kind == JournalEntry::Kind::Delete; });
    if (!alike)
        text += "The changes to these rows were not saved.";
    else if (deletes && fate == StaleRow::Fate::Gone)
        // What the user meant to do is done, by the other program.
        text += one ? "It is no longer in the file." : "They are no longer in the file.";
    else if (deletes)
        text += one ? "It was not deleted, and the row was read again from the file."
                    : "They were not deleted, and the rows were read again from the file.";
    else if (fate == StaleRow::Fate::New)
        text += one ? "The new row was not saved, and it is no longer shown."
                    : "The new rows were not saved, and they are no longer shown.";
    else if (fate == StaleRow::Fate::Gone)
        text += one ? "The change to it was not saved, and the row is no longer in the file."
                    : "The changes to them were not saved, and the rows are no longer in the file.";
    else
        text += one ? "The change to it was not saved, and the row was read again from the file."
                    : "The changes to them were not saved, and the rows were read again from the "
                      "file.";
    if (conflicts.deletedOthers == 1)
        text += " The other row was deleted.";
    else if (conflicts.deletedOthers > 1)
        text += " The other " + std::to_string(conflicts.deletedOthers) + " rows were deleted.";
    if (!conflicts.ownRefusal.empty())
        text += "\n" + conflicts.ownRefusal;
    if (atCommit && conflicts.keptOthers)
        text += " The other changes are kept: save again to store them.";
    return text;
}

} // namespace data
