#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <string>

// A database file "Valdorune.mdb" in a temporary folder, made from db/schema.sql and, unless
// told otherwise, db/sample.sql. While it lives, the current directory is that folder, since the
// windows open the file by its relative name.
class TestDatabase {
public:
    enum Content { Sample, SchemaOnly, NoFile };
    explicit TestDatabase(Content content = Sample);
    ~TestDatabase();

    QString dir() const { return dir_.path(); }
    QString path() const { return dir_.filePath(QStringLiteral("Valdorune.mdb")); }

    // Straight to the file, past the program's layers.
    void exec(const std::string& sql) const;
    // The first column of the first row (invalid when there is none).
    QVariant scalar(const std::string& sql) const;

private:
    QTemporaryDir dir_;
    QString previousDir_;
};
