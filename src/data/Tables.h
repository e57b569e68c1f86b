#pragma once

namespace data {

class Query;

// The program's two tables as its queries read them.
inline constexpr const char* kSatelliteSql = "select * from Satalites";
inline constexpr const char* kTransponderSql = "select * from Transponders order by SatID, ID";

// A satellite row: ID, Name (16 characters).
void declareSatelliteFields(Query& satalites);
// A transponder row: SatID, ID, Name (12), Frequency, Polarisation (3), Symbolrate, and the
// lookup SatName, the Name of the satellite in `satalites` whose ID is SatID (16 bytes).
void declareTransponderFields(Query& transponders, Query& satalites);

} // namespace data
