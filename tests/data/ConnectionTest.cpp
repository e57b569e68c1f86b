// Connecting: the connection string, the file in the current directory, the before-connect hook.

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using testdb::TempDir;

// The Data Source is a bare file name, so it resolves against whatever directory is current when
// the connection opens.
constexpr const char* kLiteral =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=Valdorune.mdb;Persist Security Info=False";

// Runs a test body in another current directory and comes back.
class InDirectory {
public:
    // previous_ is set before the directory changes. The destructor goes back to it even when the
    // body returns early on a failed ASSERT.
    explicit InDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// Returns the error's message, or an empty string when the connection opened.
std::string failureOf(data::Connection& c) {
    try {
        c.open();
    } catch (const data::Error& e) {
        return e.what();
    }
    return {};
}

// One Connection with one string is opened in two directories. Each open resolves the name again,
// in the directory current at that moment.
TEST(Connection, OpensTheRelativeNameInTheDirectoryCurrentAtConnectAndNeverCreatesIt) {
    TempDir withFile;
    TempDir withoutFile;
    testdb::makeSample(withFile.file("Valdorune.mdb"));
    data::Connection c;
    c.setConnectionString(kLiteral);
    {
        InDirectory here(withFile.path());
        c.open();
        EXPECT_TRUE(c.connected());
        c.close();
        EXPECT_FALSE(c.connected());
    }
    {
        InDirectory here(withoutFile.path());
        EXPECT_EQ(failureOf(c), "unable to open database file");
        EXPECT_FALSE(c.connected());
    }
    // The failed open created no empty file.
    EXPECT_FALSE(std::filesystem::exists(withoutFile.file("Valdorune.mdb")));
}

TEST(Connection, FindsTheDataSourceInEveryWayOfWritingIt) {
    TempDir dir;
    const std::string plain = dir.file("plain.mdb");
    // Covers mixed case, spaces around the "=" and the value, double and single quotes, and keys
    // before and after Data Source. A quoted name may contain a space or a ';'.
    const std::string odd = dir.file("a b;c.mdb"); // a ';' in a name needs quotes
    testdb::makeSample(plain);
    testdb::makeSample(odd);
    const std::string strings[] = {
        "Data Source=" + plain,
        "Provider=X; data source = " + plain + " ;Persist Security Info=False",
        "Data Source=\"" + odd + "\"",
        "Provider=X;Data Source = '" + odd + "' ;Persist Security Info=False",
        "DATA SOURCE=\"" + odd + "\"",
    };
    for (const std::string& s : strings) {
        SCOPED_TRACE(s);
        data::Connection c;
        c.setConnectionString(s);
        EXPECT_EQ(failureOf(c), "");
        EXPECT_TRUE(c.connected());
    }
}

TEST(Connection, RefusesWhatIsNoDatabase) {
    TempDir dir;
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before any open.
        std::ofstream(dir.file("notes.mdb"))
            << "These are not the pages of a database, but some text "
               "long enough to fill a header.........................";
    }
    struct Case {
        const char* name;
        std::string connectionString;
        std::string message;
    };
    const Case cases[] = {
        {"no Data Source", "Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False",
         "The connection string names no Data Source"},
        {"empty Data Source", "Data Source=;Provider=X",
         "The connection string names no Data Source"},
        {"a text file", "Data Source=" + dir.file("notes.mdb"), "file is not a database"},
        {"a folder", "Data Source=" + dir.path(), "unable to open database file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        data::Connection c;
        c.setConnectionString(k.connectionString);
        EXPECT_EQ(failureOf(c), k.message);
        EXPECT_FALSE(c.connected());
    }
}

TEST(Connection, BeforeConnectRunsOnEveryConnectFromDisconnectedOnly) {
    TempDir dir;
    testdb::MainData m(dir.file("Valdorune.mdb"));
    testdb::makeSample(m.file);
    m.Connection.setConnectionString("Data Source=/nowhere/else.mdb");

    // The MainData hook counts its calls and sets the connection string to m.file, which
    // overwrites the "/nowhere" string.
    m.Connection.open(); // the hook replaces whatever the connection held
    EXPECT_EQ(m.connects, 1);
    EXPECT_EQ(m.Connection.connectionString(), testdb::connectionStringFor(m.file));
    // Neither opening an open connection nor opening a query over it runs the hook again.
    m.Connection.open();
    m.Satalites.open();
    EXPECT_EQ(m.connects, 1);

    m.Connection.close();
    m.Transponders.open(); // opening a query connects first
    EXPECT_EQ(m.connects, 2);
    EXPECT_TRUE(m.Connection.connected());
}

TEST(Connection, AFailingBeforeConnectLeavesItDisconnected) {
    TempDir dir;
    testdb::makeSample(dir.file("Valdorune.mdb"));
    data::Connection c;
    c.setConnectionString("Data Source=" + dir.file("Valdorune.mdb"));
    // The hook's error comes out of open() as it is, and the connection stays closed.
    c.beforeConnect = [] { throw data::Error("not now"); };
    EXPECT_EQ(failureOf(c), "not now");
    EXPECT_FALSE(c.connected());
}

TEST(Connection, CloseClosesEveryQueryOverItAndDropsAnUnpostedEdit) {
    testdb::Sample sample(false);
    testdb::MainData& m = sample.m;
    // The edit is left unposted when the connection closes.
    m.Transponders.edit();
    m.Transponders.fieldByName("Name").setText("Changed");

    m.Connection.close();
    EXPECT_FALSE(m.Connection.connected());
    EXPECT_FALSE(m.Satalites.isOpen());
    EXPECT_FALSE(m.Transponders.isOpen());
    EXPECT_EQ(m.Transponders.state(), data::DatasetState::Inactive);
    // The unposted name never reached the file.
    EXPECT_EQ(testdb::scalar(m.file, "select count(*) from Transponders where Name = 'Changed'"),
              "0");
    m.Connection.close(); // nothing when disconnected
}

TEST(Connection, TheConnectionMayGoFirst) {
    TempDir dir;
    testdb::makeSample(dir.file("Valdorune.mdb"));
    auto c = std::make_unique<data::Connection>();
    c->setConnectionString("Data Source=" + dir.file("Valdorune.mdb"));
    data::Query q(*c, "Satalites", "select * from Satalites");
    q.addField("ID", data::FieldType::SmallInt);
    q.open();
    // The connection is destroyed while the query still exists, and the query is closed by it.
    c.reset(); // closes the query; the query's own end must not reach for the connection
    EXPECT_FALSE(q.isOpen());
}

} // namespace
