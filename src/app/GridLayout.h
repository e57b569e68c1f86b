#pragma once

#include "data/Value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// How a cell of a column is edited in place.
struct ColumnEditor {
    enum class Kind {
        Default,   // by the field's kind: text up to the field's declared size, or a whole number
        Text,      // text of at most maxLength characters
        Spin,      // a whole number; outside minValue..maxValue it is refused, empty gives minValue
        FixedList, // one of `items`, nothing else
    };
    Kind kind = Kind::Default;
    int maxLength = 0;
    int minValue = 0;
    int maxValue = 0;
    QStringList items;
    int dropDownRows = 0;

    static ColumnEditor text(int maxLength) {
        ColumnEditor e;
        e.kind = Kind::Text;
        e.maxLength = maxLength;
        return e;
    }
    static ColumnEditor spin(int minValue, int maxValue) {
        ColumnEditor e;
        e.kind = Kind::Spin;
        e.minValue = minValue;
        e.maxValue = maxValue;
        return e;
    }
    static ColumnEditor fixedList(QStringList items, int dropDownRows) {
        ColumnEditor e;
        e.kind = Kind::FixedList;
        e.items = std::move(items);
        e.dropDownRows = dropDownRows;
        return e;
    }
};

// One column of a grid, bound to a field of the query by name.
struct GridColumn {
    std::string field;
    QString caption; // empty: the header shows the field's name
    int width = 0;   // pixels; 0 keeps the header's default
    bool visible = true;
    bool readOnly = false;
    ColumnEditor editor;

    QString headerText() const {
        return caption.isEmpty() ? QString::fromStdString(field) : caption;
    }
};

// Rows grouped by the value of one field, groups in ascending key order (numbers compared as
// numbers), rows inside a group in the query's order. The group row reads "<caption> : <text>",
// the text being what displayText makes of the key (for instance a name looked up by it).
struct GridGrouping {
    std::string field;
    QString caption;
    std::function<QString(const data::Value&)> displayText;
};

struct GridLayout {
    std::vector<GridColumn> columns;
    std::optional<GridGrouping> grouping;
};

} // namespace app
