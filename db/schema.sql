-- The database file "Valdorune.mdb" (an SQLite database).
-- The program never assigns ID: the triggers below give a new row the next free number.

CREATE TABLE Satalites (
    ID   SMALLINT,
    Name VARCHAR(16)
);

CREATE TABLE Transponders (
    SatID        SMALLINT,
    ID           SMALLINT,
    Name         VARCHAR(12),
    Frequency    INTEGER,
    Polarisation VARCHAR(3),
    Symbolrate   INTEGER
);

CREATE UNIQUE INDEX SatalitesByID ON Satalites (ID);
CREATE UNIQUE INDEX TranspondersBySatID ON Transponders (SatID, ID);

-- A new satellite without ID gets the largest ID + 1.
CREATE TRIGGER SatalitesNewID AFTER INSERT ON Satalites
WHEN NEW.ID IS NULL
BEGIN
    UPDATE Satalites
       SET ID = (SELECT coalesce(max(ID), 0) + 1 FROM Satalites)
     WHERE rowid = NEW.rowid;
END;

-- A new transponder without ID gets the largest ID of its satellite + 1.
CREATE TRIGGER TranspondersNewID AFTER INSERT ON Transponders
WHEN NEW.ID IS NULL
BEGIN
    UPDATE Transponders
       SET ID = (SELECT coalesce(max(ID), 0) + 1 FROM Transponders WHERE SatID IS NEW.SatID)
     WHERE rowid = NEW.rowid;
END;
