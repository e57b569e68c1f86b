#pragma once

#include "data/Query.h"
#include "serial/SerialPort.h"
#include "stream/UploadStream.h"

#include <chrono>

// What the upload command needs around the stream: rows from the queries, the serial port as
// the sink, and a pause that keeps the window painting while the user's input waits.
namespace app {

// A query walked as the stream's rows: text as Windows-1254, integers as 32-bit values, the
// position as the query's record number.
class QueryRows final : public stream::Rows {
public:
    explicit QueryRows(data::Query& query) : query_(query) {}
    void first() override { query_.first(); }
    bool atEnd() const override { return query_.eof(); }
    void next() override { query_.next(); }
    std::string text(std::string_view field) const override;
    std::int32_t integer(std::string_view field) const override;
    int position() const override { return query_.recNo(); }

private:
    data::Query& query_;
};

// The serial port as the stream's sink. A block the port could not send whole within its write
// time-out fails as the port's other write failures do: the device did not get the stream, and
// the upload must not end as if it had.
class PortSink final : public stream::ByteSink {
public:
    explicit PortSink(serial::SerialPort& port) : port_(port) {}
    void write(const stream::Block& block) override; // throws serial::SerialError

private:
    serial::SerialPort& port_;
};

// The wait after every block. It runs the event loop without user input for its whole time, so
// the window repaints and the progress bar is seen to move; mouse, keys and close requests from
// the window system stay queued for later. Never shorter than its interval.
class EventLoopPause final : public stream::BlockPause {
public:
    explicit EventLoopPause(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : interval_(interval) {}
    void pause() override;

private:
    std::chrono::milliseconds interval_;
};

} // namespace app
