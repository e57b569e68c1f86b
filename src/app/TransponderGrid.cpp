/*
 * Builds the transponder grid's layout and binds it to a grid: rows grouped on SatID, each group
 * caption looked up by ID in the satellite query, plus five columns listed in order, each with its
 * width and edit limits.
 */
#include "app/TransponderGrid.h"

#include "app/DataGrid.h"
#include "app/GridModel.h"

#include "data/Query.h"

namespace app {

GridLayout transponderGridLayout(const data::Query& satalites) {
    GridLayout layout;
    // The lambda holds `satalites` by reference, so that query must outlive the layout, and group
    // captions follow its rows whenever they are drawn.
    layout.grouping =
        GridGrouping{"SatID", QStringLiteral("Satellite"), [&satalites](const data::Value& key) {
                         // The satellite's name as the satellite query holds it now; empty when
                         // none.
                         return displayValue(satalites.lookup("ID", key, "Name"));
                     }};

    GridColumn id;
    id.field = "ID";
    id.caption = QStringLiteral("ID");
    id.width = 21;
    // Unlike the satellite dialog's hidden ID column, this one stays visible by default and is
    // only barred from editing.
    id.readOnly = true;

    GridColumn name;
    name.field = "Name";
    name.caption = QStringLiteral("Name");
    name.width = 110;
    name.editor = ColumnEditor::text(10);

    GridColumn frequency;
    frequency.field = "Frequency";
    frequency.caption = QStringLiteral("Frequency");
    frequency.width = 77;
    frequency.editor = ColumnEditor::spin(10000, 13000);

    GridColumn polarisation;
    polarisation.field = "Polarisation";
    polarisation.caption = QStringLiteral("Pol.");
    polarisation.width = 54;
    polarisation.editor =
        ColumnEditor::fixedList({QStringLiteral("Ver"), QStringLiteral("Hor")}, 2);

    GridColumn symbolrate;
    symbolrate.field = "Symbolrate";
    symbolrate.caption = QStringLiteral("Symbolrate");
    symbolrate.width = 82;
    symbolrate.editor = ColumnEditor::spin(1000, 45000);

    layout.columns = {id, name, frequency, polarisation, symbolrate};
    return layout;
}

void setupTransponderGrid(DataGrid& grid, data::Query& transponders, const data::Query& satalites) {
    grid.bind(&transponders, transponderGridLayout(satalites));
}

} // namespace app
