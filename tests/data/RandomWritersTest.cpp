// Two copies of the program and a third writer (any other tool on the file; here plain SQLite)
// take turns at random on one file. After every step the file and both programs' transponder
// queries are compared with a model of what each program read and changed:
// - a query is a static cursor: it shows what it read, plus this program's own posted changes;
// - a change is made only over its row as it was first read, never over another program's write;
// - a change that went stale or that the file no longer takes is named, dropped, and its row read
//   again from the file: shown once, with the file's values, at its place in the order;
// - a commit saves every other pending change and nothing else, or (refused) nothing at all.
//
// Value domains are tiny, so that equal writes (the other tool writing what a program posted)
// and key collisions happen often. Every row has its own Symbolrate, never edited: that is how a
// query row is told from another, since queries show no rowids.
//
// KVQ_DIFF_SEEDS=n runs seeds 1..n instead of the fixed ones, KVQ_DIFF_STEPS=n that many steps
// each; KVQ_DIFF_SEED=s runs seed s alone and prints its whole trace.

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- Rows as the file stores them and as a query shows them --------------------------------

enum Column { SatID, ID, Name, Frequency, Polarisation, Symbolrate, kColumnCount };
constexpr const char* kColumnName[kColumnCount] = {"SatID",     "ID",           "Name",
                                                   "Frequency", "Polarisation", "Symbolrate"};
constexpr bool kIntegerColumn[kColumnCount] = {true, true, false, true, false, true};

// A cell as stored: its storage class matters (a change is made only over the very values read).
struct Cell {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    std::string bytes; // TEXT or BLOB
    bool operator==(const Cell&) const = default;
};
using Cells = std::array<Cell, kColumnCount>;
using Shown = std::array<data::Value, kColumnCount>;
using FileRows = std::map<std::int64_t, Cells>;    // by rowid
using Key = std::pair<std::int64_t, std::int64_t>; // (SatID, ID), unique in the file
using Change = std::map<int, data::Value>;         // posted values by column

data::Value shownOf(const Cell& c, int column) {
    if (c.type == SQLITE_NULL)
        return {};
    if (c.type == SQLITE_INTEGER)
        return kIntegerColumn[column] ? data::Value(c.integer)
                                      : data::Value(std::to_string(c.integer));
    return data::Value(c.bytes); // a blob shows as its bytes
}

Shown shownOf(const Cells& cells) {
    Shown out;
    for (int c = 0; c < kColumnCount; ++c)
        out[static_cast<std::size_t>(c)] = shownOf(cells[static_cast<std::size_t>(c)], c);
    return out;
}

// A posted value as the file stores it (the columns' affinities keep integers and texts).
Cell storedOf(const data::Value& v) {
    Cell c;
    if (v.isInteger()) {
        c.type = SQLITE_INTEGER;
        c.integer = v.integer();
    } else if (v.isText()) {
        c.type = SQLITE_TEXT;
        c.bytes = v.text();
    }
    return c;
}

std::int64_t identity(const Cells& cells) {
    return cells[Symbolrate].integer;
}

std::int64_t integerOf(const data::Value& v) {
    return v.isInteger() ? v.integer() : -1;
}

// Equal as shown; the ID of a row inserted in the open transaction is the file's to give.
bool sameShown(const Shown& a, const Shown& b, bool withId = true) {
    for (int c = 0; c < kColumnCount; ++c)
        if ((withId || c != ID) && a[static_cast<std::size_t>(c)] != b[static_cast<std::size_t>(c)])
            return false;
    return true;
}

std::string str(const data::Value& v) {
    if (v.isNull())
        return "NULL";
    if (v.isInteger())
        return std::to_string(v.integer());
    return "'" + v.text() + "'";
}

std::string str(const Shown& s) {
    return "{" + str(s[SatID]) + "/" + str(s[ID]) + " " + str(s[Name]) + " " + str(s[Frequency]) +
           " " + str(s[Polarisation]) + " #" + str(s[Symbolrate]) + "}";
}

std::string str(const Cells& cells) {
    std::string out = str(shownOf(cells));
    for (const Cell& c : cells)
        if (c.type == SQLITE_BLOB)
            return out + "(blob)";
    return out;
}

std::string str(const Change& change) {
    std::string out;
    for (const auto& [c, v] : change)
        out += std::string(out.empty() ? "" : ", ") + kColumnName[c] + "=" + str(v);
    return out;
}

std::string sqlOf(const data::Value& v) {
    return v.isText() ? "'" + v.text() + "'" : str(v);
}

// --- The third writer: plain SQLite on the file ---------------------------------------------

class RawFile {
public:
    explicit RawFile(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawFile() { sqlite3_close_v2(db_); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Runs the statements as one transaction; "" or SQLite's message (then nothing is kept).
    std::string exec(const std::string& sql) {
        char* error = nullptr;
        const std::string all = "BEGIN IMMEDIATE; " + sql + "; COMMIT";
        if (sqlite3_exec(db_, all.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
            return {};
        std::string message = error ? error : "?";
        sqlite3_free(error);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return message;
    }

    FileRows rows() const {
        FileRows out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_,
                           "SELECT rowid, SatID, ID, Name, Frequency, Polarisation, Symbolrate"
                           " FROM Transponders",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            Cells cells;
            for (int c = 0; c < kColumnCount; ++c) {
                Cell& cell = cells[static_cast<std::size_t>(c)];
                cell.type = sqlite3_column_type(s, c + 1);
                if (cell.type == SQLITE_INTEGER) {
                    cell.integer = sqlite3_column_int64(s, c + 1);
                } else if (cell.type != SQLITE_NULL) {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, c + 1));
                    cell.bytes.assign(bytes ? bytes : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(s, c + 1)));
                }
            }
            out[sqlite3_column_int64(s, 0)] = cells;
        }
        sqlite3_finalize(s);
        return out;
    }

    std::string integrity() const {
        std::string out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// --- Steps -----------------------------------------------------------------------------------

enum class Actor { First, Second, Other };
enum class Op {
    // a program
    Edit,
    Insert,
    Remove,
    RemoveRows,
    Commit,
    Reload,
    // the third writer
    Update,
    Move,
    SameAsPosted, // writes exactly what a program posted
    Touch,        // writes what is there
    Blob,         // the same name, stored as a blob
    Delete,
    TakeLast, // deletes the row with the largest rowid and inserts one, which takes it again
    Replace,  // another row under the same rowid
    Add,
    Collide, // a row at the key a program's pending move goes to
};

// Its numbers are read when it runs (modulo what there is then), so any step list replays.
struct Step {
    Actor actor = Actor::Other;
    Op op = Op::Touch;
    std::array<std::uint32_t, 6> r{};
};

struct Weighted {
    Op op;
    int weight;
};

Op pick(const std::vector<Weighted>& table, std::uint32_t r) {
    int total = 0;
    for (const Weighted& w : table)
        total += w.weight;
    int at = static_cast<int>(r % static_cast<std::uint32_t>(total));
    for (const Weighted& w : table) {
        if (at < w.weight)
            return w.op;
        at -= w.weight;
    }
    return table.back().op;
}

std::vector<Step> stepsFor(std::uint32_t seed, int count, bool secondInTransaction) {
    std::mt19937 rng(seed);
    const std::vector<Weighted> inTransaction = {{Op::Edit, 45},   {Op::Insert, 10},
                                                 {Op::Remove, 10}, {Op::RemoveRows, 7},
                                                 {Op::Commit, 20}, {Op::Reload, 3}};
    const std::vector<Weighted> atOnce = {
        {Op::Edit, 50}, {Op::Insert, 12}, {Op::Remove, 12}, {Op::RemoveRows, 10}, {Op::Reload, 6}};
    const std::vector<Weighted> other = {
        {Op::Update, 18}, {Op::Move, 14},   {Op::SameAsPosted, 16}, {Op::Touch, 5},
        {Op::Blob, 4},    {Op::Delete, 8},  {Op::TakeLast, 6},      {Op::Replace, 6},
        {Op::Add, 10},    {Op::Collide, 13}};
    std::vector<Step> steps(static_cast<std::size_t>(count));
    for (Step& s : steps) {
        const std::uint32_t who = rng() % 10;
        s.actor = who < 4 ? Actor::First : who < 6 ? Actor::Second : Actor::Other;
        const std::uint32_t what = rng();
        s.op = s.actor == Actor::Other                            ? pick(other, what)
               : s.actor == Actor::Second && !secondInTransaction ? pick(atOnce, what)
                                                                  : pick(inTransaction, what);
        for (std::uint32_t& r : s.r)
            r = rng();
    }
    return steps;
}

bool secondInTransactionFor(std::uint32_t seed) {
    return seed % 2 == 1;
}

data::Value valueFor(int column, std::uint32_t r) {
    static const char* const names[] = {"A", "B", "C"};
    static const char* const polarisations[] = {"Ver", "Hor"};
    switch (column) {
    case Name:
        return names[r % 3];
    case Frequency:
        return 10000 + static_cast<int>(r % 2);
    case Polarisation:
        return polarisations[r % 2];
    default:
        return 1 + static_cast<int>(r % 3); // SatID
    }
}

// One or two of the editable columns, and for a row of the file now and then a move to another
// satellite (the ID stays as the file's trigger gave it).
Change drawChange(const Step& s, bool mayMove) {
    static const int editable[] = {Name, Frequency, Polarisation};
    Change change;
    change[editable[s.r[1] % 3]] = valueFor(editable[s.r[1] % 3], s.r[2]);
    if (s.r[1] / 3 % 2)
        change[editable[s.r[1] / 6 % 3]] = valueFor(editable[s.r[1] / 6 % 3], s.r[2] / 7);
    if (mayMove && s.r[3] % 3 == 0)
        change[SatID] = valueFor(SatID, s.r[3] / 3);
    return change;
}

// --- The model of one program ----------------------------------------------------------------

struct ModelRow {
    std::int64_t rowid = 0; // 0: inserted in the open edit transaction, not in the file yet
    Cells base;             // the file's row when first read (or last read again)
    Shown shown;            // what the query shows
    bool idKnown = true;    // false while the file's trigger has not given the ID
    bool hidden = false;    // deleted in the open edit transaction
    bool maybeGone = false; // its rowid went to another row: the query may show it or not
    bool placed = true;     // stands at its place in the order, and not posted since
    int placedAt = 0;       // the step that placed it
    const char* placedBy = "opened";
};

enum class Kind { Update, Delete, Insert };
struct Pending {
    Kind kind = Kind::Update;
    Change posted; // merged: a later post's columns win
};

struct Program {
    Program(std::string name, const std::string& file, bool transaction)
        : label(std::move(name)), inTransaction(transaction), m(file) {
        if (!inTransaction)
            m.Transponders.afterOpen = nullptr; // writes every change at once
    }
    data::Query& t() { return m.Transponders; }

    std::string label;
    bool inTransaction;
    testdb::MainData m;
    std::map<std::int64_t, ModelRow> rows; // by identity: shown, or deleted and pending
    std::map<std::int64_t, Pending> pending;
    std::vector<std::int64_t> order; // identities in query order at the last check
};

struct Mismatch {
    std::string what; // a short name of the broken rule
    std::string detail;
};

[[noreturn]] void mismatch(std::string what, std::string detail = {}) {
    throw Mismatch{std::move(what), std::move(detail)};
}

struct Outcome {
    enum Kind { None, Conflict, Failed } kind = None;
    std::string message;
};

std::string str(const Outcome& out) {
    switch (out.kind) {
    case Outcome::None:
        return "ok";
    case Outcome::Conflict:
        return "ConflictError: " + out.message;
    case Outcome::Failed:
        return "Error: " + out.message;
    }
    return {};
}

Outcome attempt(const std::function<void()>& step) {
    try {
        step();
    } catch (const data::ConflictError& e) {
        return {Outcome::Conflict, e.what()};
    } catch (const data::Error& e) {
        return {Outcome::Failed, e.what()};
    }
    return {};
}

// What a journal operation did with the pending changes other than its own.
struct Drops {
    std::set<std::int64_t> stale;   // their rows changed or went
    std::set<std::int64_t> refused; // the file no longer takes them
    std::set<std::int64_t> kept;
};

// --- One run ---------------------------------------------------------------------------------

class Run {
public:
    Run(std::vector<Step> steps, bool secondInTransaction)
        : steps_(std::move(steps)), secondInTransaction_(secondInTransaction) {}

    // The first rule broken, if any; `trace` tells every step done.
    std::optional<Mismatch> go() {
        try {
            start();
            for (std::size_t i = 0; i < steps_.size(); ++i) {
                step_ = static_cast<int>(i) + 1;
                run(steps_[i]);
                trace.push_back(line_);
                line_.clear();
                checkAll();
            }
        } catch (const Mismatch& m) {
            failed(m.what);
            return m;
        } catch (const std::exception& e) {
            failed("unexpected exception");
            return Mismatch{"unexpected exception", e.what()};
        }
        return std::nullopt;
    }

    std::vector<std::string> trace;
    int failedAt = 0;

private:
    void failed(const std::string& what) {
        failedAt = step_;
        if (line_.empty() && !trace.empty()) // the check after the step
            trace.back() += "\n     <-- " + what;
        else
            trace.push_back(line_ + "\n     <-- " + what);
    }

    void start() {
        file_ = dir_.file("Valdorune.mdb");
        testdb::makeSample(file_);
        raw_ = std::make_unique<RawFile>(file_);
        // Few rows and few free keys: moves meet rows often. Values from the small domains, and
        // every row its own Symbolrate.
        const std::string prepared = raw_->exec(
            "DELETE FROM Transponders WHERE rowid NOT IN (1, 2, 3, 11, 12, 19);"
            "UPDATE Transponders SET Symbolrate = 1000 + rowid, Name = char(65 + rowid % 3),"
            " Frequency = 10000 + rowid % 2,"
            " Polarisation = CASE rowid % 2 WHEN 0 THEN 'Ver' ELSE 'Hor' END");
        if (!prepared.empty())
            mismatch("preparing the file", prepared);
        programs_[0] = std::make_unique<Program>("first", file_, true);
        programs_[1] = std::make_unique<Program>("second", file_, secondInTransaction_);
        line_ = "#0 both open; the second " +
                std::string(secondInTransaction_ ? "in the edit transaction" : "writes at once");
        for (auto& p : programs_)
            open(*p);
        trace.push_back(line_);
        line_.clear();
        checkAll();
    }

    void run(const Step& s) {
        line_ = "#" + std::to_string(step_) + " ";
        if (s.actor == Actor::Other) {
            line_ += "other: ";
            other(s);
            return;
        }
        Program& p = *programs_[s.actor == Actor::First ? 0 : 1];
        line_ += p.label + ": ";
        switch (s.op) {
        case Op::Edit:
            edit(p, s, false);
            break;
        case Op::Insert:
            edit(p, s, true);
            break;
        case Op::Remove:
            remove(p, s);
            break;
        case Op::RemoveRows:
            removeRows(p, s);
            break;
        case Op::Commit:
            commit(p);
            break;
        case Op::Reload:
            reload(p);
            break;
        default:
            break;
        }
    }

    // --- the model's bookkeeping

    void place(Program& p, std::int64_t rowid, const Cells& cells, const char* by) {
        const bool placed = by != nullptr;
        ModelRow row;
        row.placedBy = by ? by : "";
        row.rowid = rowid;
        row.base = cells;
        row.shown = shownOf(cells);
        row.placed = placed;
        row.placedAt = placed ? step_ : 0;
        p.rows[identity(cells)] = row;
    }

    void open(Program& p) {
        const std::string failure = p.m.formCreate();
        if (!failure.empty())
            mismatch("the reload failed", failure);
        p.rows.clear();
        p.pending.clear();
        p.order.clear();
        for (const auto& [rowid, cells] : raw_->rows())
            place(p, rowid, cells, "opened");
    }

    // A change to the row was refused: the row is read again from the file by its rowid. Gone,
    // it leaves the query; a row that the query shows already is not shown twice.
    void reread(Program& p, std::int64_t id, const FileRows& file) {
        const ModelRow old = p.rows.at(id);
        p.rows.erase(id);
        p.pending.erase(id);
        if (old.rowid == 0)
            return;
        const auto f = file.find(old.rowid);
        if (f == file.end())
            return;
        const std::int64_t now = identity(f->second);
        if (now != id && p.rows.count(now)) {
            // The query shows that row already (under the same rowid): it stays the one row for
            // it and shows the file's values, unless it holds a change of this program.
            if (!p.pending.count(now))
                place(p, old.rowid, f->second, "read again");
            return;
        }
        place(p, old.rowid, f->second, old.hidden ? "brought back" : "read again");
        // A delete's row whose rowid another row took since: that row may come back or not.
        if (now != id && old.hidden)
            p.rows[now].maybeGone = true;
    }

    // Another row of the query that had the rowid the file just gave to a new row: it is no
    // row of the file any more, and the query may keep showing it or drop it.
    static void rowidTaken(Program& p, std::int64_t rowid, std::int64_t newcomer) {
        for (auto& [id, row] : p.rows)
            if (id != newcomer && row.rowid == rowid)
                row.maybeGone = true;
    }

    bool isStale(const Program& p, std::int64_t id, const FileRows& file) const {
        const ModelRow& row = p.rows.at(id);
        if (row.rowid == 0)
            return false;
        const auto f = file.find(row.rowid);
        return f == file.end() || f->second != row.base;
    }

    std::vector<std::pair<std::int64_t, Shown>> read(Program& p) const {
        data::Query& t = p.t();
        std::vector<std::pair<std::int64_t, Shown>> out;
        const int n = t.recordCount();
        for (int r = 0; r < n; ++r) {
            Shown s;
            for (int c = 0; c < kColumnCount; ++c)
                s[static_cast<std::size_t>(c)] = t.valueAt(r, kColumnName[c]);
            if (!s[Symbolrate].isInteger())
                mismatch(p.label + ": a row without its Symbolrate", str(s));
            out.emplace_back(s[Symbolrate].integer(), s);
        }
        return out;
    }

    std::map<std::int64_t, Shown> shownById(Program& p) const {
        std::map<std::int64_t, Shown> out;
        for (auto& [id, s] : read(p))
            out[id] = s;
        return out;
    }

    std::string rowText(const Program& p, std::int64_t id) const {
        const auto it = p.rows.find(id);
        return it == p.rows.end() ? "#" + std::to_string(id) : str(it->second.shown);
    }

    std::string listText(const Program& p, const std::set<std::int64_t>& ids) const {
        std::string out;
        for (const std::int64_t id : ids)
            out += (out.empty() ? "" : ", ") + rowText(p, id);
        return out;
    }

    // --- rules over the pending changes of a program in the edit transaction

    // Which pending changes (not the operation's own) the operation dropped, seen from the query.
    // Not tried: the operation did not look at the journal, so all are kept.
    Drops observe(Program& p, const FileRows& before, const std::set<std::int64_t>& own,
                  bool tried) {
        Drops d;
        const auto shown = shownById(p);
        for (const auto& [id, change] : p.pending) {
            if (own.count(id))
                continue;
            if (!tried) {
                d.kept.insert(id);
                continue;
            }
            if (isStale(p, id, before)) {
                d.stale.insert(id);
                continue;
            }
            const ModelRow& row = p.rows.at(id);
            const auto s = shown.find(id);
            bool kept = true;
            if (change.kind == Kind::Update)
                kept = s != shown.end() && sameShown(s->second, row.shown);
            else if (change.kind == Kind::Delete)
                kept = s == shown.end();
            (kept ? d.kept : d.refused).insert(id);
        }
        return d;
    }

    static std::map<std::int64_t, Key> keysOf(const FileRows& file) {
        std::map<std::int64_t, Key> keys;
        for (const auto& [rowid, cells] : file)
            keys[rowid] = {cells[SatID].integer, cells[ID].integer};
        return keys;
    }

    // Inserts are left out: the file's trigger numbers them, so they never collide.
    static void applyKey(std::map<std::int64_t, Key>& keys, std::int64_t rowid,
                         const Pending& change) {
        if (rowid == 0)
            return;
        const auto it = keys.find(rowid);
        if (it == keys.end())
            return;
        if (change.kind == Kind::Delete) {
            keys.erase(it);
            return;
        }
        if (const auto v = change.posted.find(SatID); v != change.posted.end())
            it->second.first = integerOf(v->second);
        if (const auto v = change.posted.find(ID); v != change.posted.end())
            it->second.second = integerOf(v->second);
    }

    static bool collides(const std::map<std::int64_t, Key>& keys, std::int64_t rowid) {
        const auto mine = keys.find(rowid);
        if (mine == keys.end())
            return false;
        for (const auto& [other, key] : keys)
            if (other != rowid && key == mine->second)
                return true;
        return false;
    }

    struct Own {
        std::int64_t rowid = 0;
        Pending change;
    };

    // A dropped change that was not stale must be one the file no longer takes: the key it
    // gives its row is another row's, in the file or once the kept changes are made (which of
    // the two depends on the order the changes are tried in). The kept ones, with the
    // operation's own, must all be taken: no two rows end with one key.
    void justify(Program& p, const FileRows& before, const Drops& d,
                 const std::vector<Own>& accepted, const std::optional<Own>& refusedOwn) {
        const auto fileKeys = keysOf(before);
        auto keys = fileKeys;
        for (const std::int64_t id : d.kept)
            applyKey(keys, p.rows.at(id).rowid, p.pending.at(id));
        const auto taken = [&](std::int64_t rowid, const Pending& change) {
            auto alone = fileKeys;
            applyKey(alone, rowid, change);
            const auto target = alone.find(rowid);
            if (change.kind != Kind::Update || target == alone.end())
                return false;
            for (const std::map<std::int64_t, Key>* within : {&fileKeys, &std::as_const(keys)})
                for (const auto& [other, key] : *within)
                    if (other != rowid && key == target->second)
                        return true;
            return false;
        };
        for (const std::int64_t id : d.refused)
            if (!taken(p.rows.at(id).rowid, p.pending.at(id)))
                mismatch(p.label + ": a pending change that is neither stale nor refused by the "
                                   "file was dropped",
                         rowText(p, id) + " " + str(p.pending.at(id).posted));
        if (refusedOwn && !taken(refusedOwn->rowid, refusedOwn->change))
            mismatch(p.label + ": a change that the file takes was refused",
                     str(refusedOwn->change.posted));
        for (const Own& own : accepted)
            applyKey(keys, own.rowid, own.change);
        for (const auto& [rowid, key] : keys)
            if (collides(keys, rowid))
                mismatch(p.label + ": pending changes that the file no longer takes were kept",
                         "rowid " + std::to_string(rowid) + " at " + std::to_string(key.first) +
                             "/" + std::to_string(key.second));
    }

    // The exception the operation threw, against the changes it dropped or refused.
    static void checkOutcome(const Program& p, const Outcome& out, bool atCommit, std::size_t stale,
                             std::size_t refused, bool ownRefused) {
        const std::string who = p.label + ": ";
        if (stale + refused == 0 && !ownRefused) {
            if (out.kind != Outcome::None)
                mismatch(who + "refused with nothing stale or refused", str(out));
            return;
        }
        if (stale + refused > 0 && out.kind != Outcome::Conflict)
            mismatch(who + "changes were dropped without a ConflictError", str(out));
        if (stale + refused == 0 && out.kind != Outcome::Failed)
            mismatch(who + "a post the file refuses must throw data::Error, not ConflictError",
                     str(out));
        const std::string prefix = atCommit ? "Nothing was saved. " : "";
        const std::string& m = out.message;
        if (m.rfind(prefix, 0) != 0)
            mismatch(who + "the message should start \"" + prefix + "\"", m);
        if (stale > 0 && m.find("Another program changed or deleted") == std::string::npos)
            mismatch(who + "the message does not name a stale row", m);
        if (stale > 0 && refused == 0 && !ownRefused) {
            const std::string counted =
                prefix + "Another program changed or deleted " +
                (stale == 1 ? std::string("a row") : std::to_string(stale) + " rows") +
                " of the table Transponders";
            if (m.rfind(counted, 0) != 0)
                mismatch(who + "the message names another number of rows than went stale",
                         "expected \"" + counted + "...\", got " + m);
        }
        if ((refused > 0 || ownRefused) && m.find("UNIQUE constraint failed") == std::string::npos)
            mismatch(who + "the message does not give the file's reason", m);
    }

    // The file after writes: `before` with exactly these changes, each made over its row.
    static void checkWrites(const FileRows& before, const FileRows& after,
                            const std::vector<std::pair<std::int64_t, Pending>>& changes,
                            const std::string& who) {
        FileRows expected = before;
        std::map<std::int64_t, const Change*> inserts; // by identity
        for (const auto& [rowid, change] : changes) {
            if (change.kind == Kind::Insert) {
                inserts[integerOf(change.posted.at(Symbolrate))] = &change.posted;
                continue;
            }
            const auto row = expected.find(rowid);
            if (row == expected.end())
                mismatch(who + "a change was made to a row that is gone",
                         "rowid " + std::to_string(rowid));
            if (change.kind == Kind::Delete) {
                expected.erase(row);
                continue;
            }
            for (const auto& [c, v] : change.posted)
                row->second[static_cast<std::size_t>(c)] = storedOf(v);
        }
        std::map<std::int64_t, int> seen;
        for (const auto& [rowid, cells] : after) {
            const auto insert = inserts.find(identity(cells));
            if (insert != inserts.end()) {
                ++seen[insert->first];
                for (const auto& [c, v] : *insert->second)
                    if (cells[static_cast<std::size_t>(c)] != storedOf(v))
                        mismatch(who + "an inserted row was written otherwise", str(cells));
                if (cells[ID].type != SQLITE_INTEGER)
                    mismatch(who + "an inserted row has no ID", str(cells));
                continue;
            }
            const auto e = expected.find(rowid);
            if (e == expected.end())
                mismatch(who + "a row appeared in the file that nobody inserted", str(cells));
            if (e->second != cells)
                mismatch(who + "the file's row differs from what was written",
                         "rowid " + std::to_string(rowid) + ": expected " + str(e->second) +
                             ", file " + str(cells));
            expected.erase(e);
        }
        if (!expected.empty())
            mismatch(who + "a row went from the file that nobody deleted",
                     str(expected.begin()->second));
        for (const auto& [id, change] : inserts)
            if (seen[id] != 1)
                mismatch(who + "an inserted row is in the file " + std::to_string(seen[id]) +
                             " times",
                         str(*change));
    }

    void unchanged(const Program& p, const FileRows& before, const char* when) {
        if (raw_->rows() != before)
            mismatch(p.label + ": the file changed " + when);
    }

    // --- a program's operations

    void edit(Program& p, const Step& s, bool insert) {
        const auto q = read(p);
        if (q.empty() && !insert) {
            line_ += "nothing to edit";
            return;
        }
        data::Query& t = p.t();
        const int n = static_cast<int>(q.size());
        int at = n ? static_cast<int>(s.r[0] % static_cast<std::uint32_t>(n)) : 0;
        if (!insert && s.r[5] % 3 == 0) {
            // Often a row with a change pending: a second change of one row.
            std::vector<int> changed;
            for (int i = 0; i < n; ++i)
                if (p.pending.count(q[static_cast<std::size_t>(i)].first))
                    changed.push_back(i);
            if (!changed.empty())
                at = changed[s.r[0] % changed.size()];
        }
        std::int64_t id = 0;
        Change change;
        if (insert) {
            change = drawChange(s, false);
            change[SatID] = 4; // no move goes there: numbered by the trigger, a new row is free
            for (const int c : {Name, Frequency, Polarisation})
                if (!change.count(c))
                    change[c] = valueFor(c, s.r[5] >> (3 * c));
            change[Symbolrate] = nextRate_++;
            id = integerOf(change[Symbolrate]);
            line_ += "insert before row " + std::to_string(at) + ": " + str(change);
        } else {
            id = q[static_cast<std::size_t>(at)].first;
            if (!p.rows.count(id))
                mismatch(p.label + ": the query shows a row the model lacks", str(q[at].second));
            // A row inserted in the open transaction has its ID only at the commit: it stays.
            change = drawChange(s, p.rows.at(id).rowid != 0);
            line_ += "edit " + str(q[static_cast<std::size_t>(at)].second) + ": " + str(change);
        }
        const bool moveOff = s.r[4] % 3 == 0 && n > 1;
        line_ += moveOff ? "; move off" : "; post";

        const FileRows before = raw_->rows();
        if (n)
            t.moveTo(at + 1);
        if (insert)
            t.insert();
        else
            t.edit();
        for (const auto& [c, v] : change)
            t.fieldByName(kColumnName[c]).setValue(v);
        const Outcome out = attempt([&] {
            if (moveOff)
                t.moveTo((insert ? at + 1 : (at + 1) % n) + 1);
            else
                t.post();
        });
        line_ += " -> " + str(out);
        const bool refused = t.isEditing();
        if (refused) {
            line_ += " (still editing: cancel)";
            t.cancel();
        }
        if (p.inTransaction)
            postedPending(p, id, change, insert, before, out, refused);
        else
            postedAtOnce(p, id, change, insert, before, out, refused);
    }

    void postedPending(Program& p, std::int64_t id, const Change& change, bool insert,
                       const FileRows& before, const Outcome& out, bool refused) {
        const bool ownStale = !insert && isStale(p, id, before);
        if (ownStale && refused)
            mismatch(p.label + ": the edit of a stale row was kept in the row");
        // The own change: merged into the row's earlier pending change.
        Pending own;
        own.kind = insert ? Kind::Insert : Kind::Update;
        if (!insert && p.pending.count(id))
            own = p.pending.at(id);
        for (const auto& [c, v] : change)
            own.posted[c] = v;
        const std::int64_t rowid = insert ? 0 : p.rows.at(id).rowid;

        // Refused, the post leaves the row's earlier change to be judged as any other.
        const std::set<std::int64_t> ownIds =
            refused || insert ? std::set<std::int64_t>{} : std::set<std::int64_t>{id};
        const Drops d = observe(p, before, ownIds, true);
        std::vector<Own> accepted;
        if (!ownStale && !refused)
            accepted.push_back({rowid, own});
        justify(p, before, d, accepted,
                refused ? std::optional<Own>(Own{rowid, own}) : std::nullopt);
        checkOutcome(p, out, false, d.stale.size() + (ownStale ? 1 : 0), d.refused.size(), refused);
        unchanged(p, before, "before a commit");

        for (const std::int64_t dropped : d.stale)
            reread(p, dropped, before);
        for (const std::int64_t dropped : d.refused)
            reread(p, dropped, before);
        if (ownStale) {
            reread(p, id, before);
        } else if (!refused) {
            ModelRow& row = p.rows[id];
            if (insert) {
                row.idKnown = false;
                row.shown[Symbolrate] = id;
            }
            for (const auto& [c, v] : change)
                row.shown[static_cast<std::size_t>(c)] = v;
            row.placed = false;
            p.pending[id] = own;
        }
    }

    void postedAtOnce(Program& p, std::int64_t id, const Change& change, bool insert,
                      const FileRows& before, const Outcome& out, bool refused) {
        const FileRows after = raw_->rows();
        Pending own;
        own.kind = insert ? Kind::Insert : Kind::Update;
        own.posted = change;
        const std::int64_t rowid = insert ? 0 : p.rows.at(id).rowid;
        if (!insert && isStale(p, id, before)) {
            if (refused)
                mismatch(p.label + ": the edit of a stale row was kept in the row");
            checkOutcome(p, out, false, 1, 0, false);
            unchanged(p, before, "by a stale change");
            reread(p, id, before);
            return;
        }
        if (refused) {
            justify(p, before, {}, {}, Own{rowid, own});
            checkOutcome(p, out, false, 0, 0, true);
            unchanged(p, before, "by a refused change");
            return;
        }
        checkOutcome(p, out, false, 0, 0, false);
        checkWrites(before, after, {{rowid, own}}, p.label + ": ");
        std::int64_t written = rowid;
        if (insert)
            for (const auto& [r, cells] : after)
                if (identity(cells) == id)
                    written = r;
        // Written at once: the row shows what the file holds, where it stood.
        place(p, written, after.at(written), nullptr);
        if (insert)
            rowidTaken(p, written, id);
    }

    void remove(Program& p, const Step& s) {
        const auto q = read(p);
        if (q.empty()) {
            line_ += "nothing to delete";
            return;
        }
        const auto at = s.r[0] % static_cast<std::uint32_t>(q.size());
        const std::int64_t id = q[at].first;
        if (!p.rows.count(id))
            mismatch(p.label + ": the query shows a row the model lacks", str(q[at].second));
        line_ += "delete " + str(q[at].second);
        const FileRows before = raw_->rows();
        p.t().moveTo(static_cast<int>(at) + 1);
        const Outcome out = attempt([&] { p.t().remove(); });
        line_ += " -> " + str(out);
        deleted(p, {id}, before, out);
    }

    void removeRows(Program& p, const Step& s) {
        const auto q = read(p);
        if (q.empty()) {
            line_ += "nothing to delete";
            return;
        }
        const auto n = static_cast<std::uint32_t>(q.size());
        std::set<int> indexes;
        for (std::uint32_t k = 0; k <= s.r[0] % 3; ++k)
            indexes.insert(static_cast<int>(s.r[1 + k] % n));
        std::set<std::int64_t> ids;
        line_ += "delete rows";
        for (const int i : indexes) {
            ids.insert(q[static_cast<std::size_t>(i)].first);
            if (!p.rows.count(q[static_cast<std::size_t>(i)].first))
                mismatch(p.label + ": the query shows a row the model lacks",
                         str(q[static_cast<std::size_t>(i)].second));
            line_ += " " + str(q[static_cast<std::size_t>(i)].second);
        }
        const FileRows before = raw_->rows();
        const Outcome out =
            attempt([&] { p.t().removeRows(std::vector<int>(indexes.begin(), indexes.end())); });
        line_ += " -> " + str(out);
        deleted(p, ids, before, out);
    }

    void deleted(Program& p, const std::set<std::int64_t>& ids, const FileRows& before,
                 const Outcome& out) {
        std::set<std::int64_t> stale, fresh, inserted;
        for (const std::int64_t id : ids)
            (p.rows.at(id).rowid == 0 ? inserted
             : isStale(p, id, before) ? stale
                                      : fresh)
                .insert(id);

        if (!p.inTransaction) {
            // Each row alone: the stale ones are refused and read again, the others go.
            checkOutcome(p, out, false, stale.size(), 0, false);
            const FileRows after = raw_->rows();
            for (const std::int64_t id : fresh)
                if (after.count(p.rows.at(id).rowid))
                    mismatch(p.label + ": a row that could be deleted was kept", rowText(p, id));
            std::vector<std::pair<std::int64_t, Pending>> writes;
            for (const std::int64_t id : fresh)
                writes.push_back({p.rows.at(id).rowid, Pending{Kind::Delete, {}}});
            checkWrites(before, after, writes, p.label + ": ");
            for (const std::int64_t id : stale)
                reread(p, id, before);
            for (const std::int64_t id : fresh)
                p.rows.erase(id);
            return;
        }

        unchanged(p, before, "before a commit");
        // Deleting only rows inserted in the transaction just takes the inserts back; it may
        // or may not look at the rest of the journal.
        const bool tried = !stale.empty() || !fresh.empty() || out.kind == Outcome::Conflict;
        // The deletes that could be made are all kept, or (the operation refused) none.
        const auto shown = shownById(p);
        std::size_t gone = 0;
        for (const std::int64_t id : fresh)
            gone += !shown.count(id);
        for (const std::int64_t id : inserted)
            gone += !shown.count(id);
        const std::size_t candidates = fresh.size() + inserted.size();
        const bool made = gone == candidates;
        if (gone != 0 && !made)
            mismatch(p.label + ": only some of the rows that could be deleted were deleted");
        if (!made && out.kind != Outcome::Conflict)
            mismatch(p.label + ": rows that could be deleted were not", str(out));

        const Drops d = observe(p, before, ids, tried);
        std::vector<Own> accepted;
        if (made)
            for (const std::int64_t id : fresh)
                accepted.push_back({p.rows.at(id).rowid, Pending{Kind::Delete, {}}});
        if (tried)
            justify(p, before, d, accepted, std::nullopt);
        checkOutcome(p, out, false, d.stale.size() + stale.size(), d.refused.size(), false);

        for (const std::int64_t dropped : d.stale)
            reread(p, dropped, before);
        for (const std::int64_t dropped : d.refused)
            reread(p, dropped, before);
        for (const std::int64_t id : stale)
            reread(p, id, before);
        if (made) {
            for (const std::int64_t id : inserted) {
                p.rows.erase(id);
                p.pending.erase(id);
            }
            for (const std::int64_t id : fresh) {
                p.pending[id] = Pending{Kind::Delete, {}}; // in place of a pending update
                p.rows.at(id).hidden = true;
            }
        }
    }

    void commit(Program& p) {
        if (!p.inTransaction) {
            line_ += "(writes at once: nothing to save)";
            return;
        }
        line_ += "Kaydet";
        const FileRows before = raw_->rows();
        const Outcome out = attempt([&] { p.m.Connection.commitTrans(); });
        line_ += " -> " + str(out);
        const FileRows after = raw_->rows();
        if (out.kind == Outcome::Failed)
            mismatch(p.label + ": the commit failed", out.message);

        if (out.kind == Outcome::Conflict) {
            if (after != before)
                mismatch(p.label + ": a refused commit changed the file");
            if (p.m.Connection.transactionLevel() != 1)
                mismatch(p.label + ": a refused commit changed the transaction level");
            const Drops d = observe(p, before, {}, true);
            if (d.stale.empty() && d.refused.empty())
                mismatch(p.label + ": the commit was refused though every change was fine",
                         out.message);
            justify(p, before, d, {}, std::nullopt);
            checkOutcome(p, out, true, d.stale.size(), d.refused.size(), false);
            for (const std::int64_t dropped : d.stale)
                reread(p, dropped, before);
            for (const std::int64_t dropped : d.refused)
                reread(p, dropped, before);
            return;
        }

        std::set<std::int64_t> stale;
        for (const auto& [id, change] : p.pending)
            if (isStale(p, id, before))
                stale.insert(id);
        if (!stale.empty())
            mismatch(p.label + ": a commit went through over rows another program changed",
                     listText(p, stale));
        std::vector<std::pair<std::int64_t, Pending>> writes;
        for (const auto& [id, change] : p.pending)
            writes.push_back({p.rows.at(id).rowid, change});
        checkWrites(before, after, writes, p.label + ": the commit: ");

        // Every row written stands at its place now, as the file holds it.
        std::map<std::int64_t, std::int64_t> rowidOf; // by identity
        for (const auto& [rowid, cells] : after)
            rowidOf[identity(cells)] = rowid;
        const auto pending = std::move(p.pending);
        p.pending.clear();
        for (const auto& [id, change] : pending) {
            if (change.kind == Kind::Delete) {
                p.rows.erase(id);
                continue;
            }
            const std::int64_t rowid = rowidOf.at(id);
            place(p, rowid, after.at(rowid), "written by a commit");
            if (change.kind == Kind::Insert)
                rowidTaken(p, rowid, id);
        }
        const Outcome begin = attempt([&] { p.m.Connection.beginTrans(); });
        if (begin.kind != Outcome::None)
            mismatch(p.label + ": no transaction begins after the commit", str(begin));
    }

    void reload(Program& p) {
        line_ += p.inTransaction ? "close without saving, open again" : "open again";
        const FileRows before = raw_->rows();
        p.m.Connection.close();
        unchanged(p, before, "by closing");
        open(p);
    }

    // --- the third writer

    std::vector<std::pair<std::int64_t, const Pending*>> pendingUpdates() const {
        std::vector<std::pair<std::int64_t, const Pending*>> out;
        for (const auto& p : programs_)
            for (const auto& [id, change] : p->pending)
                if (change.kind == Kind::Update && p->rows.at(id).rowid != 0)
                    out.emplace_back(p->rows.at(id).rowid, &change);
        return out;
    }

    // The keys that pending moves go to.
    std::vector<Key> movesPending() const {
        std::vector<Key> out;
        for (const auto& p : programs_)
            for (const auto& [id, change] : p->pending)
                if (change.kind == Kind::Update && change.posted.count(SatID))
                    out.emplace_back(integerOf(change.posted.at(SatID)),
                                     integerOf(p->rows.at(id).shown[ID]));
        return out;
    }

    std::string newRow(const Step& s, const std::string& satId, const std::string& id,
                       const std::string& rowid = {}) {
        return "INSERT INTO Transponders (" + std::string(rowid.empty() ? "" : "rowid, ") +
               "SatID, ID, Name, Frequency, Polarisation, Symbolrate) VALUES (" +
               (rowid.empty() ? "" : rowid + ", ") + satId + ", " + id + ", " +
               sqlOf(valueFor(Name, s.r[4])) + ", " + sqlOf(valueFor(Frequency, s.r[4] / 3)) +
               ", " + sqlOf(valueFor(Polarisation, s.r[4] / 6)) + ", " +
               std::to_string(nextRate_++) + ")";
    }

    void other(const Step& s) {
        const FileRows file = raw_->rows();
        std::vector<std::int64_t> rowids;
        for (const auto& [rowid, cells] : file)
            rowids.push_back(rowid);
        // Often a row that a program has a change pending for.
        std::vector<std::int64_t> pendingRows;
        for (const auto& p : programs_)
            for (const auto& [id, change] : p->pending)
                if (const std::int64_t rowid = p->rows.at(id).rowid; file.count(rowid))
                    pendingRows.push_back(rowid);
        const std::vector<std::int64_t>& from =
            s.r[5] % 2 == 0 && !pendingRows.empty() ? pendingRows : rowids;
        const std::string row = from.empty() ? "0" : std::to_string(from[s.r[0] % from.size()]);
        const std::string where = " WHERE rowid = " + row;
        std::string sql;
        Op op = s.op;
        if (op == Op::SameAsPosted && pendingUpdates().empty())
            op = Op::Update;
        if (op == Op::Collide && movesPending().empty())
            op = Op::Add;
        if (rowids.empty() && op != Op::TakeLast && op != Op::SameAsPosted && op != Op::Collide)
            op = Op::Add;
        switch (op) {
        case Op::Update: {
            std::string set;
            for (const auto& [c, v] : drawChange(s, false))
                set += std::string(set.empty() ? "" : ", ") + kColumnName[c] + " = " + sqlOf(v);
            sql = "UPDATE Transponders SET " + set + where;
            break;
        }
        case Op::Move:
            sql = "UPDATE Transponders SET SatID = " + std::to_string(1 + s.r[1] % 3) +
                  ", ID = " + std::to_string(1 + s.r[2] % 4) + where;
            break;
        case Op::SameAsPosted: {
            const auto updates = pendingUpdates();
            const auto& [rowid, change] = updates[s.r[1] % updates.size()];
            std::string set;
            for (const auto& [c, v] : change->posted)
                set += std::string(set.empty() ? "" : ", ") + kColumnName[c] + " = " + sqlOf(v);
            sql = "UPDATE Transponders SET " + set + " WHERE rowid = " + std::to_string(rowid);
            break;
        }
        case Op::Touch:
            sql = "UPDATE Transponders SET Name = Name, Frequency = Frequency" + where;
            break;
        case Op::Blob:
            sql = "UPDATE Transponders SET Name = CAST(Name AS BLOB)" + where;
            break;
        case Op::Delete:
            // Now and then the row with the largest rowid, which the next insert takes.
            sql =
                "DELETE FROM Transponders" +
                (s.r[1] % 3 == 0 ? " WHERE rowid = (SELECT max(rowid) FROM Transponders)" : where);
            break;
        case Op::TakeLast:
            sql = "DELETE FROM Transponders WHERE rowid = (SELECT max(rowid) FROM Transponders);" +
                  newRow(s, std::to_string(1 + s.r[1] % 3), "NULL");
            break;
        case Op::Replace: {
            const auto f = file.find(std::atoll(row.c_str()));
            const std::string satId =
                f == file.end() ? "1" : std::to_string(f->second[SatID].integer);
            const std::string id = f == file.end() ? "NULL" : std::to_string(f->second[ID].integer);
            sql = "DELETE FROM Transponders" + where + ";" + newRow(s, satId, id, row);
            break;
        }
        case Op::Add:
            sql = newRow(s, std::to_string(1 + s.r[1] % 3),
                         s.r[2] % 2 ? "NULL" : std::to_string(1 + s.r[3] % 4));
            break;
        case Op::Collide: {
            const auto keys = movesPending();
            const Key& key = keys[s.r[1] % keys.size()];
            sql = newRow(s, std::to_string(key.first), std::to_string(key.second));
            break;
        }
        default:
            break;
        }
        line_ += sql;
        const std::string error = raw_->exec(sql);
        if (!error.empty())
            line_ += " -> " + error;
    }

    // --- after every step

    void checkAll() {
        const std::string integrity = raw_->integrity();
        if (integrity != "ok")
            mismatch("integrity_check", integrity);
        const FileRows file = raw_->rows();
        for (auto& p : programs_)
            check(*p, file);
    }

    void check(Program& p, const FileRows& file) {
        data::Query& t = p.t();
        const std::string who = p.label + ": ";
        if (!t.isOpen())
            mismatch(who + "the query is closed");
        if (t.state() != data::DatasetState::Browse)
            mismatch(who + "the query is not in browse state");
        const auto q = read(p);
        if (std::getenv("KVQ_DIFF_SHOW")) {
            std::string line = who;
            for (const auto& entry : q)
                line += str(entry.second) + " ";
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::map<std::int64_t, std::size_t> at;
        for (std::size_t i = 0; i < q.size(); ++i)
            if (!at.emplace(q[i].first, i).second)
                mismatch(who + "a row is shown twice", str(q[i].second));
        for (auto it = p.rows.begin(); it != p.rows.end();) {
            if (it->second.maybeGone) {
                it->second.maybeGone = false;
                if (!at.count(it->first)) {
                    it = p.rows.erase(it);
                    continue;
                }
            }
            ++it;
        }
        for (const auto& [id, row] : p.rows)
            if (!row.hidden && !at.count(id))
                mismatch(who + "a row is missing from the query", str(row.shown));
        for (const auto& [id, shown] : q) {
            const auto row = p.rows.find(id);
            if (row == p.rows.end() || row->second.hidden)
                mismatch(who + "the query shows a row it should not", str(shown));
            if (!sameShown(shown, row->second.shown, row->second.idKnown))
                mismatch(who + "a row shows other values",
                         "expected " + str(row->second.shown) + ", shown " + str(shown));
        }
        if (p.inTransaction && p.m.Connection.hasUncommittedChanges() != !p.pending.empty())
            mismatch(who + "hasUncommittedChanges() disagrees with the changes pending",
                     std::to_string(p.pending.size()) + " pending");

        // The rows placed and not posted since that show what the file holds keep the file's
        // order.
        std::map<std::int64_t, const Cells*> fileRow;
        for (const auto& [rowid, cells] : file)
            fileRow[identity(cells)] = &cells;
        const std::pair<std::int64_t, Shown>* previous = nullptr;
        for (const auto& entry : q) {
            const ModelRow& row = p.rows.at(entry.first);
            const auto f = fileRow.find(entry.first);
            if (!row.placed || f == fileRow.end() || !sameShown(shownOf(*f->second), entry.second))
                continue;
            const auto keyOf = [](const Shown& s) {
                return Key{integerOf(s[SatID]), integerOf(s[ID])};
            };
            if (previous && keyOf(previous->second) >= keyOf(entry.second)) {
                // Named by the row placed last of the two.
                const ModelRow& before = p.rows.at(previous->first);
                const ModelRow& last = before.placedAt > row.placedAt ? before : row;
                mismatch(who + "a row " + last.placedBy + " stands out of the order SatID, ID",
                         str(previous->second) + " before " + str(entry.second));
            }
            previous = &entry;
        }
        // The rows not placed by this step kept their order among themselves.
        std::vector<std::int64_t> was, is;
        const std::set<std::int64_t> known(p.order.begin(), p.order.end());
        for (const std::int64_t id : p.order)
            if (at.count(id) && p.rows.at(id).placedAt != step_)
                was.push_back(id);
        for (const auto& [id, shown] : q)
            if (known.count(id) && p.rows.at(id).placedAt != step_)
                is.push_back(id);
        if (was != is)
            mismatch(who + "rows moved that this step did not place");
        p.order.clear();
        for (const auto& [id, shown] : q)
            p.order.push_back(id);
    }

    testdb::TempDir dir_;
    std::string file_;
    std::vector<Step> steps_;
    bool secondInTransaction_;
    std::unique_ptr<RawFile> raw_;
    std::array<std::unique_ptr<Program>, 2> programs_;
    int step_ = 0;
    std::int64_t nextRate_ = 5000;
    std::string line_;
};

// --- Running seeds ---------------------------------------------------------------------------

struct Failure {
    std::uint32_t seed = 0;
    Mismatch mismatch;
    std::vector<std::string> trace;
    bool shrunk = false;
};

std::optional<Mismatch> runSteps(const std::vector<Step>& steps, bool secondInTransaction,
                                 std::vector<std::string>* trace = nullptr,
                                 int* failedAt = nullptr) {
    Run run(steps, secondInTransaction);
    auto m = run.go();
    if (trace)
        *trace = run.trace;
    if (failedAt)
        *failedAt = run.failedAt;
    return m;
}

// The fewest steps that still break the same rule: chunks of steps are left out while it does.
std::vector<Step> shrink(std::vector<Step> steps, bool secondInTransaction,
                         const std::string& rule) {
    const auto stillFails = [&](const std::vector<Step>& candidate) {
        const auto m = runSteps(candidate, secondInTransaction);
        return m && m->what == rule;
    };
    for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1);; chunk /= 2) {
        for (std::size_t i = 0; i < steps.size();) {
            std::vector<Step> candidate = steps;
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(i),
                            candidate.begin() +
                                static_cast<std::ptrdiff_t>(std::min(i + chunk, steps.size())));
            if (stillFails(candidate))
                steps = std::move(candidate);
            else
                i += chunk;
        }
        if (chunk == 1)
            break;
    }
    return steps;
}

int fromEnvironment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string report(const Failure& f) {
    std::string text =
        "seed " + std::to_string(f.seed) + " (KVQ_DIFF_SEED=" + std::to_string(f.seed) +
        "), the second program " +
        (secondInTransactionFor(f.seed) ? "in the edit transaction" : "writing at once") + ": " +
        f.mismatch.what + "\n  " + f.mismatch.detail + "\n" +
        (f.shrunk ? "The fewest steps that show it:\n" : "The last steps:\n");
    const std::size_t from = f.shrunk || f.trace.size() < 12 ? 0 : f.trace.size() - 12;
    for (std::size_t i = from; i < f.trace.size(); ++i)
        text += "  " + f.trace[i] + "\n";
    return text;
}

TEST(RandomWriters, TheFileAndBothQueriesFollowWhatEachProgramReadAndChanged) {
    const int steps = fromEnvironment("KVQ_DIFF_STEPS", 200);
    std::vector<std::uint32_t> seeds;
    if (const int one = fromEnvironment("KVQ_DIFF_SEED", 0); one > 0) {
        seeds.push_back(static_cast<std::uint32_t>(one));
    } else {
        const int count = fromEnvironment("KVQ_DIFF_SEEDS", 40);
        for (int s = 1; s <= count; ++s)
            seeds.push_back(static_cast<std::uint32_t>(s));
    }
    const bool single = seeds.size() == 1;
    constexpr std::size_t kShrunkReports = 3; // shrinking takes a while: only the first ones

    std::vector<Failure> failures;
    for (const std::uint32_t seed : seeds) {
        const bool second = secondInTransactionFor(seed);
        const std::vector<Step> all = stepsFor(seed, steps, second);
        Failure f;
        f.seed = seed;
        int failedAt = 0;
        const auto m = runSteps(all, second, &f.trace, &failedAt);
        if (single)
            for (const std::string& line : f.trace)
                std::printf("%s\n", line.c_str());
        if (!m)
            continue;
        f.mismatch = *m;
        if (failures.size() < kShrunkReports || single) {
            const std::vector<Step> upTo(
                all.begin(), all.begin() + std::min<std::ptrdiff_t>(failedAt, std::ssize(all)));
            const auto fewest = shrink(upTo, second, m->what);
            f.mismatch = *runSteps(fewest, second, &f.trace);
            f.shrunk = true;
        }
        failures.push_back(std::move(f));
    }
    std::map<std::string, std::vector<std::uint32_t>> byRule;
    for (const Failure& f : failures)
        byRule[f.mismatch.what].push_back(f.seed);
    std::string summary;
    for (const auto& [rule, which] : byRule) {
        summary += "  " + rule + ": seeds";
        for (const std::uint32_t s : which)
            summary += " " + std::to_string(s);
        summary += "\n";
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << seeds.size()
                                  << " seeds broke a rule:\n"
                                  << summary;
    for (const Failure& f : failures)
        ADD_FAILURE() << report(f);
}

} // namespace
