#pragma once

#include "data/Field.h"
#include "data/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data {

class Connection;
class Query;

enum class DatasetState { Inactive, Browse, Edit, Insert };

// A field that names a row to the user, behind its label; where it is empty, the field
// `besideEmpty` follows behind its own label, so that rows without a name are told apart:
// {"transponder", "Name", {"ID", "ID"}} gives transponder "" (ID 4).
struct RowNamingPart {
    struct Labelled {
        std::string label;
        std::string field;
    };
    std::string label;
    std::string field;
    Labelled besideEmpty = {};
};

// What a bound view (the grid) is told. Nothing is told while the query's controls are
// disabled; when enableControls() brings the counter back to zero, rowsReset() and
// currentChanged() are told once.
class QueryObserver {
public:
    virtual ~QueryObserver() = default;
    // Opened, closed or reloaded, or several rows deleted at once: read everything again.
    virtual void rowsReset(Query&) {}
    virtual void rowInserted(Query&, int /*row*/) {} // a row now stands at this 0-based index
    virtual void rowRemoved(Query&, int /*row*/) {}  // the row at this index is gone
    virtual void rowChanged(Query&, int /*row*/) {}  // values of this row changed
    virtual void currentChanged(Query&) {}           // another row is current
    virtual void stateChanged(Query&) {}             // browse / edit / insert / inactive
    virtual void queryDestroyed(Query&) {}           // the query is going: stop using it
};

// A query with fixed SQL text over a connection, holding all its rows in a static client-side
// cursor. Failures are data::Error whose message starts with the query's name and ": " where
// the query raises them ("Transponders: Field 'Symbolrate' not found").
class Query {
public:
    Query(Connection& connection, std::string name, std::string sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const;
    const std::string& sql() const;
    Connection& connection() const;

    // Field objects, declared before the first open.
    Field& addField(std::string name, FieldType type, int size = 0);
    // A lookup field: the resultField of the row of `lookup` whose lookupKeyField equals this
    // query's keyField, as Windows-1254 text cut to `size` bytes; empty when there is none.
    Field& addLookupField(std::string name, std::string keyField, Query& lookup,
                          std::string lookupKeyField, std::string resultField, int size);
    Field& fieldByName(std::string_view name); // throws "<query>: Field 'x' not found"
    Field* findField(std::string_view name);
    const std::vector<std::unique_ptr<Field>>& fields() const;

    // The fields that name a row to the user, each behind its label: {{"satellite", "Name"}}
    // gives satellite "Türksat 4A". Used where another program changed a row (ConflictError).
    void setRowNaming(std::vector<RowNamingPart> parts);

    // Runs after every successful open.
    std::function<void(Query&)> afterOpen;

    // Nothing when open. Connects first if needed, reads all rows, binds the fields by name and
    // checks their kinds, opens a lookup's query if closed, then afterOpen. A failure before
    // afterOpen leaves the query closed. The first row is current.
    void open();
    // Drops an unposted edit or insert without writing it. Nothing when closed.
    void close();
    bool isOpen() const;
    DatasetState state() const;
    bool isEditing() const; // in edit or insert state

    // The cursor. All of these throw "<query>: Cannot perform this operation on a closed dataset"
    // when closed. Moving ends an edit or insert first: posted when modified, cancelled otherwise.
    int recordCount() const;
    int recNo() const; // 1-based position of the current row; 0 when there is none
    void first();
    void last();
    void next(); // past the last row sets eof()
    void prior();
    void moveTo(int recNo);
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;

    // Editing the current row. insert() puts a new empty row before the current one (at the end
    // when empty) and makes it current. post() writes the row (to the journal inside the
    // connection's edit transaction, otherwise to the database at once); on failure the row
    // keeps its state and values. cancel() drops the changes; remove() deletes the current row
    // (cancels when inserting). edit() on an empty dataset inserts; post() and cancel() do
    // nothing in browse state. After a post the row shows what the database holds (an ID given
    // by a trigger included); inside the edit transaction, what it would hold after the journal.
    //
    // Another program may change the file meanwhile: an update or delete is made only while its
    // row still holds every value this query read of it. Otherwise it throws ConflictError, and
    // the change is dropped (a post's edit too) and the row read again from the file (gone, it
    // leaves the query; a dropped delete brings it back), at the place the query's order gives
    // it; the current row stays current. A post or delete inside the edit transaction that meets
    // earlier posted changes of rows changed since, or that the file no longer takes (a key
    // taken meanwhile), does the same for them, makes its own change, and then throws. Inside
    // the transaction a row keeps one pending change: posting it again replaces it.
    // A row keeps its place when its values change; a commit puts the rows it wrote where the
    // query's order puts them.
    void edit();
    void insert();
    void post();
    void cancel();
    void remove();
    // Deletes the rows at these 0-based indexes (in any order; repeats count once) as one step:
    // inside the edit transaction one trial of them all, then all kept in the journal; outside
    // it, all in one database transaction. A refusal of any of them throws and deletes none,
    // but for a row another program changed meanwhile: that one stays, read again, the others
    // are deleted, and ConflictError names it.
    // The current row, when among them, is cancelled first as remove() cancels it (a new row is
    // only dropped); any other row being edited or inserted is posted or cancelled first, as a
    // move away from it would (a refused post throws and deletes nothing). Afterwards the row
    // that followed the current one is current when the current one went (else the last row).
    // A view is told rowRemoved() for one row, rowsReset() for several, then currentChanged().
    void removeRows(std::vector<int> rows);
    bool modified() const; // a field was written since edit() or insert()

    // Read access to any row for a bound view, without moving the cursor; 0-based row index.
    // The current row gives its edit buffer while editing. Lookup fields are worked out.
    Value valueAt(int row, std::string_view field) const;
    // The value of resultField in the first row whose keyField equals key; NULL when none
    // (or closed). Does not move the cursor.
    Value lookup(std::string_view keyField, const Value& key, std::string_view resultField) const;

    // The display-suspend counter of bound views.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const;

    void addObserver(QueryObserver* observer);
    void removeObserver(QueryObserver* observer);

private:
    friend class Field;
    friend class Connection;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace data
