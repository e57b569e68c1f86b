/*
 * Builds the device's 16-byte blocks and writes them in order: the sync preamble, one name block
 * per satellite row, then one record per transponder row. Each block goes to the ByteSink and then
 * gets one BlockPause, so a block whose write throws gets no pause.
 */
#include "stream/UploadStream.h"

#include <algorithm>

namespace stream {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::size_t kRecordNameBytes = 10;

// Copies at most maxBytes from byte 0 and leaves the rest as the caller filled it, so longer text
// is cut, not refused.
void layText(Block& block, std::string_view bytes, std::size_t maxBytes) {
    const std::size_t n = std::min(bytes.size(), maxBytes);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), n, block.begin());
}

// Lays the low 16 bits, least significant byte first: 11000 (0x2AF8) puts 0xF8 at `at` and 0x2A
// after it, and 70000 wraps to 4464.
void layLow16(Block& block, std::size_t at, std::int32_t value) {
    const auto low = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
    block[at] = static_cast<std::uint8_t>(low & 0xFF);
    block[at + 1] = static_cast<std::uint8_t>(low >> 8);
}

void writeBlock(ByteSink& sink, BlockPause& pause, const Block& block) {
    sink.write(block);
    pause.pause();
}

} // namespace

Block syncPreamble() {
    Block block;
    block.fill('U');
    block[13] = 'K';
    block[14] = 'V';
    block[15] = 'Q';
    return block;
}

Block satelliteNameBlock(std::string_view name8) {
    Block block;
    block.fill(kSpace);
    layText(block, name8, kBlockSize);
    return block;
}

Block transponderRecord(std::string_view name8, std::string_view polarisation8,
                        std::int32_t frequency, std::int32_t symbolrate) {
    Block block{};
    std::fill_n(block.begin(), kRecordNameBytes, kSpace);
    // Longer names are cut at 10 bytes so that byte 15 stays 0 for the device.
    layText(block, name8, kRecordNameBytes);
    // Only the exact bytes "Hor" give 1, so "hor" or "Hor " give 0.
    block[10] = polarisation8 == "Hor" ? 1 : 0;
    layLow16(block, 11, frequency);
    layLow16(block, 13, symbolrate);
    return block;
}

void writeUploadStream(Rows& satellites, Rows& transponders, ByteSink& sink, BlockPause& pause,
                       const ProgressObserver& progress) {
    writeBlock(sink, pause, syncPreamble());

    for (satellites.first(); !satellites.atEnd(); satellites.next())
        writeBlock(sink, pause, satelliteNameBlock(satellites.text("Name")));

    for (transponders.first(); !transponders.atEnd(); transponders.next()) {
        // Progress is reported before the row's fields are read.
        if (progress)
            progress(transponders.position());
        writeBlock(sink, pause,
                   transponderRecord(transponders.text("Name"), transponders.text("Polarisation"),
                                     transponders.integer("Frequency"),
                                     transponders.integer("Symbolrate")));
    }
}

} // namespace stream
