#include "data/SqlText.h"

#include "data/Names.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace data {

ColumnKind columnKind(const char* declared) {
    const std::string t = asciiUpper(declared ? declared : "");
    auto has = [&](const char* part) { return t.find(part) != std::string::npos; };
    if (t.empty())
        return {"Variant", false, false};
    if (has("INT")) {
        if (has("BIGINT") || has("INT8") || has("BIG INT"))
            return {"Largeint", false, false};
        if (has("SMALLINT") || has("INT2") || has("TINYINT"))
            return {"Smallint", true, false};
        return {"Integer", true, false};
    }
    // Long text: SQLite stores every text unbounded, so "memo" is a matter of the declared
    // type: CLOB, MEMO, NTEXT and the LONG... and MEDIUM.../TINY... text types of other engines.
    if (has("CLOB") || has("MEMO") || has("LONG") || has("NTEXT") || has("MEDIUMTEXT"))
        return {"WideMemo", false, false};
    if (has("CHAR") || has("TEXT"))
        return {"WideString", false, true};
    if (has("BLOB"))
        return {"Blob", false, false};
    if (has("REAL") || has("FLOA") || has("DOUB"))
        return {"Float", false, false};
    if (has("BOOL"))
        return {"Boolean", false, false};
    if (has("DATE") || has("TIME"))
        return {"DateTime", false, false};
    return {"BCD", false, false};
}

bool suits(FieldType field, const ColumnKind& column) {
    return isIntegerType(field) ? column.integer : column.text;
}

namespace {

// SQLite's rule: ASCII letters, digits, '_' and every byte of a UTF-8 character make up a word.
bool isWordChar(char c) {
    return isAsciiAlnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

std::vector<Word> words(const std::string& sql) {
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        if (c == '-' && next == '-') {
            i = std::min(sql.find('\n', i), sql.size());
        } else if (c == '/' && next == '*') {
            // The star of "/*" cannot be that of the closing "*/"; unclosed, it runs to the end.
            const std::size_t close = sql.find("*/", i + 2);
            i = close == std::string::npos ? sql.size() : close + 2;
        } else if (c == '"' || c == '\'' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t stop = sql.size();
            for (std::size_t j = i + 1; j < sql.size(); ++j) {
                if (sql[j] != close)
                    continue;
                // Doubled, the quote stands for itself (there is no such escape in [...]).
                if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                    ++j;
                    continue;
                }
                stop = j + 1;
                break;
            }
            out.push_back({sql.substr(i, stop - i), i});
            i = stop;
        } else if (isWordChar(c)) {
            std::size_t j = i;
            while (j < sql.size() && (isWordChar(sql[j]) || sql[j] == '$'))
                ++j;
            out.push_back({sql.substr(i, j - i), i});
            i = j;
        } else {
            if (!isAsciiSpace(c))
                out.push_back({std::string(1, c), i});
            ++i;
        }
    }
    return out;
}

std::string unquote(const std::string& identifier) {
    if (identifier.size() >= 2 &&
        (identifier.front() == '"' || identifier.front() == '`' || identifier.front() == '[')) {
        const char quote = identifier.front();
        std::string inner = identifier.substr(1, identifier.size() - 2);
        if (quote == '[')
            return inner;
        std::string out;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            out += inner[i];
            if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote)
                ++i;
        }
        return out;
    }
    return identifier;
}

namespace {

// SQLite's built-in aggregate functions.
// clang-format off
constexpr std::string_view kAggregates[] = {
    "count", "sum", "total", "avg", "min", "max", "group_concat", "string_agg",
    "json_group_array", "json_group_object", "jsonb_group_array", "jsonb_group_object"};
// clang-format on

// The words that open a select.
constexpr std::string_view kSelects[] = {"select", "with", "values"};

// Keywords by which the result rows stop being rows of the table named after FROM: groups, or the
// rows of a second select.
constexpr std::string_view kNotRowsOfTheTable[] = {"group", "having", "union", "intersect",
                                                   "except"};

template <std::size_t N> bool isOneOf(std::string_view word, const std::string_view (&list)[N]) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](std::string_view name) { return sameName(word, name); });
}

// The word that closes the parenthesis opened at w[open]; w.size() when none does.
std::size_t closing(const std::vector<Word>& w, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < w.size(); ++i) {
        if (w[i].text == "(")
            ++depth;
        else if (w[i].text == ")" && --depth == 0)
            return i;
    }
    return w.size();
}

// Whether the call of `name` whose argument list opens at w[open] makes the query an aggregate
// one. Over a window, each result row stays one row of the table; min and max of several
// arguments are plain functions.
bool aggregates(const std::vector<Word>& w, std::string_view name, std::size_t open) {
    std::size_t close = closing(w, open);
    if (sameName(name, "min") || sameName(name, "max")) {
        int depth = 0;
        for (std::size_t i = open; i < close; ++i) {
            if (w[i].text == "(")
                ++depth;
            else if (w[i].text == ")")
                --depth;
            else if (depth == 1 && w[i].text == ",")
                return false;
        }
    }
    if (close + 2 < w.size() && sameName(w[close + 1].text, "filter") && w[close + 2].text == "(")
        close = closing(w, close + 2);
    return !(close + 1 < w.size() && sameName(w[close + 1].text, "over"));
}

} // namespace

RowidSql withRowid(const std::string& sql) {
    const std::vector<Word> w = words(sql);
    if (w.size() < 4 || !sameName(w[0].text, "select") || sameName(w[1].text, "distinct") ||
        sameName(w[1].text, "all"))
        return {};
    // Only the query's own words count: those of a sub-select (a parenthesis that opens a
    // select) belong to a query whose rows are not the ones read.
    std::size_t from = 0;
    std::vector<bool> subSelect; // one for each open parenthesis
    for (std::size_t i = 1; i < w.size(); ++i) {
        const std::string& word = w[i].text;
        if (word == "(") {
            subSelect.push_back(i + 1 < w.size() && isOneOf(w[i + 1].text, kSelects));
            continue;
        }
        if (word == ")") {
            if (!subSelect.empty())
                subSelect.pop_back();
            continue;
        }
        if (std::find(subSelect.begin(), subSelect.end(), true) != subSelect.end())
            continue;
        if (isOneOf(word, kNotRowsOfTheTable))
            return {};
        if (i + 1 < w.size() && w[i + 1].text == "(" && isOneOf(unquote(word), kAggregates) &&
            aggregates(w, unquote(word), i + 1))
            return {};
        // The query's own FROM stands outside every parenthesis, and is not that of
        // "a IS [NOT] DISTINCT FROM b".
        if (from == 0 && subSelect.empty() && sameName(word, "from") &&
            !sameName(w[i - 1].text, "distinct"))
            from = i;
    }
    const std::size_t t = from + 1;
    if (from == 0 || t >= w.size())
        return {};
    // One table of the main file only: a sub-select, a table-valued function, a second table, a
    // join or a table of another schema has no single rowid of the table named.
    if (w[t].text == "(" || (t + 1 < w.size() && (w[t + 1].text == "," || w[t + 1].text == "(" ||
                                                  w[t + 1].text == ".")))
        return {};
    for (std::size_t k = t + 1; k < w.size(); ++k)
        if (sameName(w[k].text, "join"))
            return {};
    const std::size_t after = w[0].at + w[0].text.size();
    return {unquote(w[t].text), sql.substr(0, after) + " rowid," + sql.substr(after)};
}

bool OrderBy::mayName(const std::string& column) const {
    return byNumber || std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return sameName(n, column); });
}

OrderBy orderBy(const std::string& sql) {
    const std::vector<Word> w = words(sql);
    // The query's own ORDER BY stands outside every parenthesis, after everything else.
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i].text == "(")
            ++depth;
        else if (w[i].text == ")")
            --depth;
        else if (depth == 0 && sameName(w[i].text, "order") && sameName(w[i + 1].text, "by"))
            start = i + 2;
    }
    OrderBy out;
    if (start == 0)
        return out;
    std::size_t end = start;
    for (; end < w.size() && !sameName(w[end].text, "limit"); ++end) {
        const std::string& t = w[end].text;
        if (t.size() == 1 && !isAsciiAlnum(t[0]) && t[0] != '_' &&
            static_cast<unsigned char>(t[0]) < 0x80 && t[0] != '"' && t[0] != '`' && t[0] != '[')
            continue; // punctuation
        if (t[0] >= '0' && t[0] <= '9')
            out.byNumber = true;
        else
            out.names.push_back(unquote(t));
    }

    // Plain terms: name [COLLATE c] [ASC | DESC] [NULLS FIRST | LAST], separated by commas.
    out.plain = true;
    for (std::size_t i = start; i < end && out.plain;) {
        const auto is = [&](std::size_t k, const char* word) {
            return k < end && sameName(w[k].text, word);
        };
        const std::string& name = w[i].text;
        const bool identifier = name[0] == '"' || name[0] == '`' || name[0] == '[' ||
                                ((isAsciiAlnum(name[0]) || name[0] == '_' ||
                                  static_cast<unsigned char>(name[0]) >= 0x80) &&
                                 !(name[0] >= '0' && name[0] <= '9'));
        if (!identifier || is(i + 1, "(") || is(i + 1, ".")) {
            out.plain = false;
            break;
        }
        OrderBy::Term term;
        term.column = unquote(name);
        ++i;
        if (is(i, "collate") && i + 1 < end) {
            term.collation = unquote(w[i + 1].text);
            i += 2;
        }
        if (is(i, "asc")) {
            ++i;
        } else if (is(i, "desc")) {
            term.descending = true;
            ++i;
        }
        if (is(i, "nulls") && (is(i + 1, "first") || is(i + 1, "last"))) {
            term.nulls = is(i + 1, "first") ? 1 : 2;
            i += 2;
        }
        out.terms.push_back(std::move(term));
        if (i < end && w[i].text != ",")
            out.plain = false;
        ++i;
    }
    if (!out.plain)
        out.terms.clear();
    return out;
}

} // namespace data
