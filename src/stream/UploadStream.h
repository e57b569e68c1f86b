#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The one wire format of the device: 16-byte blocks, one way. A sync preamble, then one name
// block per satellite, then one record per transponder, each block followed by a 100 ms pause.
// Nothing ties a record to its satellite but the order.
namespace stream {

inline constexpr std::size_t kBlockSize = 16;
using Block = std::array<std::uint8_t, kBlockSize>;

// "UUUUUUUUUUUUUKVQ"
Block syncPreamble();
// The name's bytes (Windows-1254) from byte 0, at most 16, spaces after.
Block satelliteNameBlock(std::string_view name8);
// Bytes 0-9 the name (at most 10 bytes, spaces after), 10 polarisation (1 for exactly "Hor"),
// 11-12 and 13-14 the low 16 bits of frequency and symbol rate, least significant byte first,
// 15 zero.
Block transponderRecord(std::string_view name8, std::string_view polarisation8,
                        std::int32_t frequency, std::int32_t symbolrate);

// Where the blocks go (the serial port). write() blocks until the sink has taken the whole
// block, or throws: a block taken only in part is a failure of the sink, which alone knows how
// to tell the user about it.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const Block& block) = 0;
};

// The wait after every block.
class BlockPause {
public:
    virtual ~BlockPause() = default;
    virtual void pause() = 0;
};

// Rows read in order, as a query walks them: first(), then atEnd() / next(). Text comes as
// Windows-1254 (NULL as empty), integers as 32-bit values (NULL as 0). May throw.
class Rows {
public:
    virtual ~Rows() = default;
    virtual void first() = 0;
    virtual bool atEnd() const = 0;
    virtual void next() = 0;
    virtual std::string text(std::string_view field) const = 0;
    virtual std::int32_t integer(std::string_view field) const = 0;
    // 1-based position of the current row.
    virtual int position() const = 0;
};

// Called before each transponder record with the row's 1-based position.
using ProgressObserver = std::function<void(int position)>;

// Writes the whole stream: preamble, the satellites' "Name", then the transponders' "Name",
// "Polarisation", "Frequency" and "Symbolrate". A failure of the sink or of a row ends the
// stream at that block (no pause after it) and passes to the caller.
void writeUploadStream(Rows& satellites, Rows& transponders, ByteSink& sink, BlockPause& pause,
                       const ProgressObserver& progress);

} // namespace stream
