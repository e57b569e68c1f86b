/*
 * Tests the upload stream by feeding it rows from in-memory vectors and recording every block
 * write, pause and progress call in order. The recorded events or raw blocks are then compared
 * with expected bytes. VectorRows stands in for query results: it converts UTF-8 to Windows-1254
 * and turns absent values into empty text or zero. Recorder acts as both the sink and the pause,
 * and can throw at a chosen block. The expected order is preamble, pause, one name block and pause
 * per satellite, then for each transponder a progress call, its record and a pause.
 */
#include "stream/UploadStream.h"

#include "text/Cp1254.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using stream::Block;

// Formats each byte as two uppercase hex digits separated by single spaces, so a mismatching block
// shows up readably in test output.
std::string hex(const Block& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i)
            out += ' ';
        // The high nibble comes first, so byte 0x2E gives "2E".
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// Copies exactly 16 characters, so `s` must hold at least 16; shorter expected blocks are written
// out with their trailing blanks.
Block bytes(std::string_view s) {
    Block b{};
    std::copy_n(s.begin(), 16, b.begin());
    return b;
}

// A row as a query gives it: NULL is an absent value.
struct Row {
    // An empty optional is a NULL column.
    std::optional<std::string> name;
    std::optional<std::string> polarisation;
    std::optional<std::int32_t> frequency;
    std::optional<std::int32_t> symbolrate;
};

// Rows over a vector; text given as UTF-8 and handed out as Windows-1254, NULL as empty / 0.
class VectorRows : public stream::Rows {
public:
    explicit VectorRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
    void first() override { pos_ = 0; }
    bool atEnd() const override { return pos_ >= rows_.size(); }
    void next() override { ++pos_; }
    // Any field other than "Name" reads the polarisation column. A NULL value gives empty text
    // rather than an error.
    std::string text(std::string_view field) const override {
        const Row& r = rows_.at(pos_);
        const auto& v = field == "Name" ? r.name : r.polarisation;
        return v ? text::utf8ToCp1254(*v) : std::string();
    }
    // Any field other than "Frequency" reads the symbol rate. A NULL value reads as 0.
    std::int32_t integer(std::string_view field) const override {
        const Row& r = rows_.at(pos_);
        const auto& v = field == "Frequency" ? r.frequency : r.symbolrate;
        return v.value_or(0);
    }
    // Rows are numbered from 1 here, which is the number the progress calls are expected to carry.
    int position() const override { return static_cast<int>(pos_) + 1; }

private:
    std::vector<Row> rows_;
    std::size_t pos_ = 0;
};

// A block the sink took only in part.
struct ShortBlock : std::runtime_error {
    // `taken` is how many bytes of the block the sink accepted before giving up.
    explicit ShortBlock(int n) : std::runtime_error("short block"), taken(n) {}
    int taken;
};

// Records writes, pauses and progress calls in one sequence; can fail, or give up on a block it
// took only in part, as the serial port's sink does when its time runs out.
class Recorder : public stream::ByteSink, public stream::BlockPause {
public:
    std::vector<std::string> events;
    std::vector<Block> blocks;
    // The check runs before the block is stored, so a failing write is never counted in `blocks`.
    int failAtBlock = -1;  // 0-based index of the write that throws
    // The block is stored before ShortBlock is thrown, so a short write still counts in `blocks`.
    int shortAtBlock = -1; // 0-based index of the write that takes only 7 bytes, and says so

    void write(const Block& block) override {
        const int index = static_cast<int>(blocks.size());
        if (index == failAtBlock) {
            events.push_back("fail");
            throw std::runtime_error("WriteFile function failed (win error code: 5)");
        }
        blocks.push_back(block);
        events.push_back("write " + hex(block));
        if (index == shortAtBlock)
            throw ShortBlock(7);
    }
    void pause() override { events.push_back("pause"); }
    // Progress calls go into the same event list as writes, so their position relative to writes
    // and pauses can be checked.
    stream::ProgressObserver progress() {
        return [this](int p) { events.push_back("progress " + std::to_string(p)); };
    }
};

TEST(UploadStream, WorkedExampleByteForByte) {
    VectorRows sats({{"Alpha", {}, {}, {}}});
    VectorRows tps({{"TP1", "Ver", 11778, 28000}, {"TP2", "Hor", 12015, 30000}});
    Recorder r;
    stream::writeUploadStream(sats, tps, r, r, r.progress());

    // Each transponder record holds the name in bytes 0-9, padded with spaces. Byte 10 is 1 for
    // "Hor". Frequency and symbol rate follow low byte first, and byte 15 is 0. For example, 11778
    // is 0x2E02, which gives 02 2E, and 28000 is 0x6D60, which gives 60 6D. Progress 1 comes
    // before the first record's write.
    const std::vector<std::string> expected = {
        "write 55 55 55 55 55 55 55 55 55 55 55 55 55 4B 56 51",
        "pause",
        "write 41 6C 70 68 61 20 20 20 20 20 20 20 20 20 20 20",
        "pause",
        "progress 1",
        "write 54 50 31 20 20 20 20 20 20 20 00 02 2E 60 6D 00",
        "pause",
        "progress 2",
        "write 54 50 32 20 20 20 20 20 20 20 01 EF 2E 30 75 00",
        "pause",
    };
    EXPECT_EQ(r.events, expected);
    // The preamble is thirteen 0x55 bytes followed by "KVQ".
    EXPECT_EQ(stream::syncPreamble(), bytes("UUUUUUUUUUUUUKVQ"));
}

TEST(UploadStream, EmptyListsAndOrder) {
    struct Case {
        const char* name;
        std::vector<Row> sats;
        std::vector<Row> tps;
        std::vector<std::string>
            kinds; // "P"reamble, "S"atellite, "T"ransponder, "p"ause, "#" progress
    };
    const Case cases[] = {
        {"nothing: preamble and one pause", {}, {}, {"P", "p"}},
        {"no satellites: records follow the preamble",
         {},
         {{"A", "Ver", 1, 1}},
         {"P", "p", "#", "T", "p"}},
        {"no transponders: ends after the last name",
         {{"S1"}, {"S2"}},
         {},
         {"P", "p", "S", "p", "S", "p"}},
    };
    for (const Case& c : cases) {
        VectorRows sats(c.sats), tps(c.tps);
        Recorder r;
        stream::writeUploadStream(sats, tps, r, r, r.progress());
        std::vector<std::string> kinds;
        int writes = 0;
        // Writes are classified by count. The first is the preamble, writes 2 through 1 plus the
        // satellite count are names, and the rest are records.
        for (const std::string& e : r.events) {
            if (e == "pause")
                kinds.push_back("p");
            else if (e.rfind("progress", 0) == 0)
                kinds.push_back("#");
            else
                kinds.push_back(
                    writes++ == 0
                        ? "P"
                        : (static_cast<std::size_t>(writes) <= 1 + c.sats.size() ? "S" : "T"));
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
}

TEST(UploadStream, SatelliteNameBlocks) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string block;
    };
    const Case cases[] = {
        {"null", {}, "                "},
        {"empty", "", "                "},
        {"5 bytes", "Astra", "Astra           "},
        {"10 bytes", "0123456789", "0123456789      "},
        {"12 bytes", "0123456789AB", "0123456789AB    "},
        {"16 bytes fill the block", "0123456789ABCDEF", "0123456789ABCDEF"},
        {"20 bytes cut to 16", "0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
        {"turkish letters", "çğıİöşü", "\xE7\xF0\xFD\xDD\xF6\xFE\xFC         "},
        {"outside the code page", "Спутник", "???????         "},
    };
    for (const Case& c : cases) {
        // With no transponders, blocks[1] is the name block, since blocks[0] is the preamble.
        // Names pad with spaces to 16 bytes and are cut at 16.
        VectorRows sats({{c.value, {}, {}, {}}});
        VectorRows tps({});
        Recorder r;
        stream::writeUploadStream(sats, tps, r, r, {});
        ASSERT_EQ(r.blocks.size(), 2u) << c.name;
        EXPECT_EQ(r.blocks[1], bytes(c.block)) << c.name;
    }
}

TEST(UploadStream, TransponderRecords) {
    struct Case {
        const char* name;
        Row row;
        std::string expectedHex;
    };
    // Record names stop at byte 9 whatever their length, so bytes 10-15 always hold the flag,
    // values and the zero byte. Only exactly "Hor" sets byte 10. For frequency 70000, which is
    // 0x11170, the low 16 bits give 70 11. For -1, both values give FF FF.
    const Case cases[] = {
        {"null name and values",
         {{}, {}, {}, {}},
         "20 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00"},
        {"empty name", {"", "Ver", 10000, 1000}, "20 20 20 20 20 20 20 20 20 20 00 10 27 E8 03 00"},
        {"5 bytes", {"ABCDE", "Ver", 0, 0}, "41 42 43 44 45 20 20 20 20 20 00 00 00 00 00 00"},
        {"10 bytes fill 0-9",
         {"ABCDEFGHIJ", "Ver", 0, 0},
         "41 42 43 44 45 46 47 48 49 4A 00 00 00 00 00 00"},
        {"12 bytes: nothing past byte 9",
         {"ABCDEFGHIJKL", "Ver", 0, 0},
         "41 42 43 44 45 46 47 48 49 4A 00 00 00 00 00 00"},
        {"16 bytes: byte 15 stays 0",
         {"ABCDEFGHIJKLMNOP", "Ver", 0, 0},
         "41 42 43 44 45 46 47 48 49 4A 00 00 00 00 00 00"},
        {"20 bytes: nothing outside",
         {"ABCDEFGHIJKLMNOPQRST", "Hor", 0, 0},
         "41 42 43 44 45 46 47 48 49 4A 01 00 00 00 00 00"},
        {"turkish letters",
         {"ÇĞİÖŞÜçğıö", "Ver", 0, 0},
         "C7 D0 DD D6 DE DC E7 F0 FD F6 00 00 00 00 00 00"},
        {"outside the code page",
         {"TV Ж", "Ver", 0, 0},
         "54 56 20 3F 20 20 20 20 20 20 00 00 00 00 00 00"},
        {"Hor", {"A", "Hor", 0, 0}, "41 20 20 20 20 20 20 20 20 20 01 00 00 00 00 00"},
        {"hor", {"A", "hor", 0, 0}, "41 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00"},
        {"HOR", {"A", "HOR", 0, 0}, "41 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00"},
        {"Hor with a blank",
         {"A", "Hor ", 0, 0},
         "41 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00"},
        {"null polarisation", {"A", {}, 0, 0}, "41 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00"},
        {"frequency 70000 keeps its low 16 bits",
         {"A", "Ver", 70000, 45000},
         "41 20 20 20 20 20 20 20 20 20 00 70 11 C8 AF 00"},
        {"minus one", {"A", "Ver", -1, -1}, "41 20 20 20 20 20 20 20 20 20 00 FF FF FF FF 00"},
        {"range limits",
         {"A", "Hor", 13000, 1000},
         "41 20 20 20 20 20 20 20 20 20 01 C8 32 E8 03 00"},
    };
    for (const Case& c : cases) {
        VectorRows sats({});
        VectorRows tps({c.row});
        Recorder r;
        stream::writeUploadStream(sats, tps, r, r, {});
        ASSERT_EQ(r.blocks.size(), 2u) << c.name;
        EXPECT_EQ(hex(r.blocks[1]), c.expectedHex) << c.name;
    }
}

TEST(UploadStream, IdenticalTranspondersGiveIdenticalRecords) {
    VectorRows sats({{"S1"}, {"S2"}});
    VectorRows tps({{"Same", "Hor", 11000, 27500}, {"Same", "Hor", 11000, 27500}});
    Recorder r;
    stream::writeUploadStream(sats, tps, r, r, {});
    // There are five blocks: the preamble, two names and two records, so indices 3 and 4 are the
    // two transponders.
    ASSERT_EQ(r.blocks.size(), 5u);
    EXPECT_EQ(r.blocks[3], r.blocks[4]);
}

TEST(UploadStream, AFailureEndsTheStreamAtThatBlock) {
    // Blocks: 0 preamble, 1-2 satellites, 3-5 transponders.
    struct Case {
        const char* name;
        int failAt;
        int shortAt;
        std::size_t blocksTaken;
        std::vector<std::string> tail; // the last events
    };
    // The failing write itself is never recorded, so `blocksTaken` equals the failing index. A
    // short write at index 3 is recorded, which gives 4 blocks, and no pause follows it.
    const Case cases[] = {
        {"preamble fails", 0, -1, 0, {"fail"}},
        {"a satellite block fails",
         2,
         -1,
         2,
         {"write 53 31 20 20 20 20 20 20 20 20 20 20 20 20 20 20", "pause", "fail"}},
        {"a record fails after its progress call", 4, -1, 4, {"pause", "progress 2", "fail"}},
        {"a short write ends it without the pause",
         -1,
         3,
         4,
         {"progress 1", "write 54 31 20 20 20 20 20 20 20 20 00 00 00 00 00 00"}},
    };
    for (const Case& c : cases) {
        VectorRows sats({{"S1"}, {"S2"}});
        VectorRows tps({{"T1", "Ver", 0, 0}, {"T2", "Ver", 0, 0}, {"T3", "Ver", 0, 0}});
        Recorder r;
        r.failAtBlock = c.failAt;
        r.shortAtBlock = c.shortAt;
        // ShortBlock is caught by its own type so that the accepted count can be checked as well.
        if (c.shortAt >= 0) {
            try {
                stream::writeUploadStream(sats, tps, r, r, r.progress());
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const ShortBlock& e) {
                EXPECT_EQ(e.taken, 7) << c.name;
            }
        } else {
            EXPECT_THROW(stream::writeUploadStream(sats, tps, r, r, r.progress()),
                         std::runtime_error)
                << c.name;
        }
        EXPECT_EQ(r.blocks.size(), c.blocksTaken) << c.name;
        ASSERT_GE(r.events.size(), c.tail.size()) << c.name;
        // Only the last events are compared, from the end, so the cases do not have to list every
        // earlier write.
        const std::vector<std::string> tail(r.events.end() - c.tail.size(), r.events.end());
        EXPECT_EQ(tail, c.tail) << c.name;
    }
}

TEST(UploadStream, ARowThatFailsEndsTheStream) {
    class FailingRows : public VectorRows {
    public:
        using VectorRows::VectorRows;
        std::int32_t integer(std::string_view) const override { throw std::runtime_error("read"); }
    };
    VectorRows sats({{"S1"}});
    FailingRows tps({{"T1", "Ver", 1, 1}});
    Recorder r;
    EXPECT_THROW(stream::writeUploadStream(sats, tps, r, r, r.progress()), std::runtime_error);
    // Only the preamble and S1 are written. The final event is progress 1, so the progress call
    // happens before the row's integers are read, and nothing of that row reaches the sink.
    EXPECT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.events.back(), "progress 1");
}

} // namespace
