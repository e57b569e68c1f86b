/*
 * Computes lookup fields: a field whose value is found in another query's row by key, then
 * converted and cut to the field's size. addLookupField records a LookupSpec and registers this
 * query as a dependent of the target. fieldValue sends a lookup field to lookupValue, which asks
 * the target's lookup and caches the answer by integer key until the target's version changes. The
 * target's lookup uses its own index of integer keys, and scans the rows for any other key.
 */
#include "data/Query.h"

#include "data/QueryImpl.h"
#include "text/Cp1254.h"

// Lookup fields: a value of another query's row found by key, with a cache of converted results
// and an index of integer keys.

namespace data {

Value Query::Impl::lookupValue(const std::vector<Value>& values, const LookupSpec& spec) const {
    if (!spec.target || !spec.target->isOpen())
        return Value();
    const Value& key = values[spec.keyIndex];
    if (key.isNull())
        return Value();
    // Many rows share a satellite: keep each key's converted text until the target changes.
    const std::uint64_t targetVersion = spec.target->d->version;
    // A changed target version drops every cached key, so a target that was reopened or closed is
    // asked again.
    if (spec.cacheVersion != targetVersion) {
        spec.cache.clear();
        spec.cacheVersion = targetVersion;
    }
    if (key.isInteger()) {
        const auto hit = spec.cache.find(key.integer());
        if (hit != spec.cache.end())
            return hit->second;
    }
    const Value result = spec.target->lookup(spec.targetKeyField, key, spec.resultField);
    Value converted;
    if (!result.isNull()) {
        // Integer results become text, since the field is a String field. The text is cut in bytes
        // of the single-byte code page, so a size counts characters and never splits a UTF-8
        // sequence: with size 3, a five-letter name keeps its first three letters.
        std::string bytes =
            text::utf8ToCp1254(result.isText() ? result.text() : std::to_string(result.integer()));
        const int size = fields[spec.field]->size();
        if (size > 0 && bytes.size() > static_cast<std::size_t>(size))
            bytes.resize(static_cast<std::size_t>(size));
        converted = Value(text::cp1254ToUtf8(bytes));
    }
    // Null answers are cached too, so a missing key is not looked up again. Keys that are not
    // integers are never cached.
    if (key.isInteger())
        spec.cache.emplace(key.integer(), converted);
    return converted;
}

// Lookup fields hold no stored value. The spec is found by a linear search over lookups, and a
// lookup field with no spec reads as null.
Value Query::Impl::fieldValue(const std::vector<Value>& values, std::size_t field) const {
    if (!fields[field]->isLookup())
        return values[field];
    for (const LookupSpec& spec : lookups)
        if (spec.field == field)
            return lookupValue(values, spec);
    return Value();
}

// Like addField, this works only before open and only with a name not already used ignoring ASCII
// case. The key field is kept by name and resolved to keyIndex at open.
Field& Query::addLookupField(std::string name, std::string keyField, Query& lookup,
                             std::string lookupKeyField, std::string resultField, int size) {
    if (d->open)
        d->fail("Cannot add field '" + name + "' to an open dataset");
    if (d->fieldIndex(name) >= 0)
        d->fail("Duplicate field name '" + name + "'");
    d->fields.push_back(
        std::unique_ptr<Field>(new Field(*this, std::move(name), FieldType::String, size, true)));
    d->fields.back()->index_ = d->fields.size() - 1;
    LookupSpec spec;
    spec.field = d->fields.size() - 1;
    spec.keyField = std::move(keyField);
    spec.target = &lookup;
    spec.targetKeyField = std::move(lookupKeyField);
    spec.resultField = std::move(resultField);
    d->lookups.push_back(std::move(spec));
    lookup.d->dependents.push_back(this);
    return *d->fields.back();
}

// Field names are checked before the open state, so an unknown name throws even on a closed query.
// The result goes through fieldValue, so the result field may itself be a lookup.
Value Query::lookup(std::string_view keyField, const Value& key,
                    std::string_view resultField) const {
    const int kf = d->fieldIndex(keyField);
    if (kf < 0)
        d->failNotFound(keyField);
    const int rf = d->fieldIndex(resultField);
    if (rf < 0)
        d->failNotFound(resultField);
    if (!d->open || key.isNull())
        return Value();
    const auto keyField_ = static_cast<std::size_t>(kf);
    const auto resultField_ = static_cast<std::size_t>(rf);

    auto resultOf = [&](std::size_t row) {
        return d->fieldValue(d->rows[row].values, resultField_);
    };

    // Integer keys go through an index that lives until the rows change: the grid asks for
    // every row's lookup, and a scan each time would make that quadratic.
    if (key.isInteger() && !d->fields[keyField_]->isLookup()) {
        Impl::KeyIndex& index = d->keyIndex;
        // Only one key field is indexed at a time: lookups that alternate between two key fields
        // rebuild the index on every call.
        if (!index.valid || index.version != d->version || index.field != keyField_) {
            index.rowOf.clear();
            for (std::size_t i = 0; i < d->rows.size(); ++i) {
                const Value& v = d->rows[i].values[keyField_];
                if (v.isInteger())
                    index.rowOf.emplace(v.integer(), i); // the first row with a key wins
            }
            index.valid = true;
            index.version = d->version;
            index.field = keyField_;
        }
        const auto it = index.rowOf.find(key.integer());
        return it == index.rowOf.end() ? Value() : resultOf(it->second);
    }
    // Other keys, and keys held in a lookup field, are compared by Value equality row by row; as
    // with the index, the first match wins.
    for (std::size_t i = 0; i < d->rows.size(); ++i)
        if (d->rows[i].values[keyField_] == key)
            return resultOf(i);
    return Value();
}

} // namespace data
