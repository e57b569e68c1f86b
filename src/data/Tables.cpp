/*
 * Declares the fields of the satellite and transponder queries, with text widths, and how their
 * rows are named. A transponder row's SatName is looked up in the satellite query, Name by ID
 * matching SatID.
 */
#include "data/Tables.h"

#include "data/Query.h"

namespace data {

void declareSatelliteFields(Query& satalites) {
    satalites.addField("ID", FieldType::SmallInt);
    satalites.addField("Name", FieldType::WideString, 16);
    satalites.setRowNaming({{"satellite", "Name", {"ID", "ID"}}});
}

void declareTransponderFields(Query& transponders, Query& satalites) {
    transponders.addField("SatID", FieldType::SmallInt);
    transponders.addField("ID", FieldType::SmallInt);
    transponders.addField("Name", FieldType::WideString, 12);
    transponders.addField("Frequency", FieldType::Integer);
    transponders.addField("Polarisation", FieldType::WideString, 3);
    transponders.addField("Symbolrate", FieldType::Integer);
    transponders.addLookupField("SatName", "SatID", satalites, "ID", "Name", 16);
    transponders.setRowNaming(
        {{"satellite", "SatName", {"ID", "SatID"}}, {"transponder", "Name", {"ID", "ID"}}});
}

} // namespace data
