-- Sample rows for a fresh "Valdorune.mdb". Transponder IDs come from the trigger.

INSERT INTO Satalites (ID, Name) VALUES
    (1, 'Türksat 4A'),
    (2, 'Türksat 3A'),
    (3, 'Eutelsat 7°E'),
    (4, 'Hotbird 13°E'),
    (5, 'Astra 19.2°E'),
    (6, 'İletişim Uydusu');

-- One row at a time, so that the trigger numbers each satellite's transponders 1, 2, 3, ...
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'TRT 1', 11054, 'Ver', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'TRT Haber', 11054, 'Ver', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'TRT Çocuk', 11096, 'Hor', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'ATV', 11794, 'Ver', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'Show TV', 11958, 'Ver', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'Kanal D', 12015, 'Hor', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'Habertürk', 12073, 'Hor', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'Beyaz TV', 12130, 'Ver', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'Ülke TV', 12245, 'Hor', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (1, 'Şok TV', 12605, 'Ver', 2222);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (2, 'Star TV', 10962, 'Ver', 16666);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (2, 'Fox', 11012, 'Ver', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (2, 'NTV', 11472, 'Hor', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (2, 'CNN Türk', 11596, 'Ver', 4444);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (2, 'TV8', 12578, 'Hor', 2200);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (2, 'Dağ FM', 12690, 'Hor', 1000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (3, 'Euronews', 10721, 'Hor', 22000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (3, 'Rudaw', 10804, 'Hor', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (3, 'Kurdistan', 11177, 'Hor', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (3, 'ERT World', 11492, 'Ver', 30000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (3, 'Arirang', 12563, 'Hor', 5000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (4, 'Rai 1', 10992, 'Ver', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (4, 'BBC World', 11034, 'Ver', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (4, 'TV5Monde', 11137, 'Hor', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (4, 'Deutsche W', 11727, 'Ver', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (4, 'France 24', 12476, 'Hor', 29900);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (4, 'Al Jazeera', 12577, 'Hor', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (5, 'Das Erste', 11494, 'Hor', 22000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (5, 'ZDF', 11954, 'Hor', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (5, 'RTL', 12188, 'Hor', 27500);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (5, 'Sat.1', 12544, 'Hor', 22000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (5, 'ORF 2', 12692, 'Hor', 22000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (6, 'Test Yayın', 10750, 'Ver', 45000);
INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate) VALUES (6, 'Işık', 12750, 'Hor', 1000);
