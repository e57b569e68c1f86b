#pragma once

#include "app/GridLayout.h"

namespace data {
class Query;
}

namespace app {

class DataGrid;

// The transponder grid's columns and grouping: rows grouped by SatID, each group row naming
// its satellite as `satalites` gives it; ID shown but never edited, Name up to 10 characters,
// Frequency 10000..13000, Pol. either "Ver" or "Hor", Symbolrate 1000..45000.
GridLayout transponderGridLayout(const data::Query& satalites);

// Sets up `grid` over `transponders`, with satellite names from `satalites`. Both queries
// must outlive the binding (DataGrid::unbind).
void setupTransponderGrid(DataGrid& grid, data::Query& transponders, const data::Query& satalites);

} // namespace app
