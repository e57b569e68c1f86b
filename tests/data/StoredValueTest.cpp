// A cell as the fields show it: the value a field reads from the file and the value by which a
// message names the row afterwards are one and the same, for an integer and for a text field,
// whatever the locale.

#include "TestDatabase.h"

#include "data/Sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using data::Value;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::string describe(const Value& v) {
    if (v.isInteger())
        return "integer " + std::to_string(v.integer());
    if (v.isText())
        return "text \"" + v.text() + "\"";
    return "NULL";
}

// The one cell of "select <literal>", read as a field of the kind reads it, and as a message
// names it from what was kept of it.
struct Read {
    Value field;
    Value named;
};
Read readCell(sqlite3* db, const std::string& literal, bool integer) {
    const data::StatementPtr s = data::prepare(db, "select " + literal);
    Read out;
    {
        data::Statement use(db, s.get());
        EXPECT_TRUE(use.step());
        std::vector<data::StoredCell> kept;
        out.field = data::columnValue(s.get(), 0, integer, 0, kept);
    }
    data::Statement use(db, s.get());
    EXPECT_TRUE(use.step());
    out.named = data::StoredValue::fromColumn(s.get(), 0).shown(integer);
    return out;
}

TEST(StoredValue, AFieldShowsACellAsReadAndAsNamed) {
    struct Case {
        const char* literal;
        Value asInteger; // by an integer field
        Value asText;    // by a text field
    };
    const Case cases[] = {
        {"11054.5", 11054, "11054.5"},
        {"-11054.5", -11054, "-11054.5"},
        {"0.25", 0, "0.25"},
        // Beyond the 64-bit range: the nearest 64-bit integer.
        {"1e19", kMax, "1.0e+19"},
        {"-1e19", kMin, "-1.0e+19"},
        {"9e999", kMax, "Inf"},
        {"-9e999", kMin, "-Inf"},
        {"9223372036854775807.0", kMax, "9.22337203685478e+18"},   // 2^63, one past the largest
        {"-9223372036854775808.0", kMin, "-9.22337203685478e+18"}, // -2^63 itself
        {"9223372036854774784.0", std::int64_t{9223372036854774784}, "9.22337203685477e+18"},
        {"12", 12, "12"},
        {"-9223372036854775808", kMin, "-9223372036854775808"},
        {"'yok'", "yok", "yok"},
        {"x'414243'", "ABC", "ABC"},
        {"NULL", Value(), Value()},
    };
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const data::DatabasePtr db(raw);
    const int ran = testdb::inEachLocale({"C", "tr_TR.UTF-8"}, [&](const char* locale) {
        for (const Case& k : cases) {
            for (const bool integer : {true, false}) {
                SCOPED_TRACE(std::string(locale) + ", " + k.literal +
                             (integer ? " by an integer field" : " by a text field"));
                const Read r = readCell(db.get(), k.literal, integer);
                const Value& expected = integer ? k.asInteger : k.asText;
                EXPECT_EQ(describe(r.field), describe(expected));
                EXPECT_EQ(describe(r.named), describe(expected));
            }
        }
    });
    if (ran < 2)
        GTEST_SKIP() << "no Turkish locale here (the setup script generates tr_TR.UTF-8)";
}

} // namespace
