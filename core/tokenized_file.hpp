#pragma once

#include "byte_source.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace m65 {

// A tokenized MAC/65 file: the magic word FE FE, a 16-bit length field that
// counts the bytes after the 4-byte header, then one record per source line:
// line number (16 bits), record length (8 bits, the 3 header bytes
// included) and the tokenized body. Every number is little-endian.

inline constexpr std::uint16_t TokenizedMagic = 0xFEFE;
inline constexpr std::size_t HeaderSize = 4;
inline constexpr std::size_t RecordHeaderSize = 3;
inline constexpr std::size_t BodyBufferSize = 256; // a body never exceeds 252 bytes

// Where the size that the length field is checked against comes from.
enum class SizeSource {
    OpenFile, // measured on the open file
    FileName, // what the file system reports for the name
};

// When the end of the records is noticed.
enum class EndCheck {
    AfterLineNumber, // when the line number's two bytes cannot both be read
    BeforeRecord,    // when no byte is left before a record begins
};

struct ReaderProfile {
    SizeSource sizeSource;
    EndCheck endCheck;
};

inline constexpr ReaderProfile ListerReading{SizeSource::OpenFile, EndCheck::AfterLineNumber};
inline constexpr ReaderProfile ConverterReading{SizeSource::FileName, EndCheck::BeforeRecord};

struct TokenizedFileError {
    enum Kind {
        OpenFailed,    // the file cannot be opened for reading
        NotTokenized,  // the first word is not FE FE, or the file is shorter than 2 bytes
        InvalidLength, // the file size is not the length field + 4
        ReadFailed,    // a read or a positioning failed (not the end of the file)
    };
    Kind kind;
    int systemError = 0; // for OpenFailed and ReadFailed
};

struct LineRecord {
    std::uint16_t lineNumber = 0;
    std::uint8_t length = 0;     // the record length byte as stored
    std::size_t bodyLength = 0;  // length - 3; 0 for a length byte below 4
    std::uint64_t endOffset = 0; // just past the last byte taken from the file
    // Where the body lies when the whole record was among the bytes that the
    // source holds; nullptr when the body was read into `body`. Either way it
    // stays valid until the next record is read.
    const std::uint8_t* heldBody = nullptr;
    // How many bytes from the body's start may be read, bodyLength or more:
    // a decoder may read past the body, never using what it finds there, to
    // copy in moves of a fixed size. Whoever sets heldBody sets this too.
    std::size_t readable = BodyBufferSize;
    std::array<std::uint8_t, BodyBufferSize> body{};

    std::span<const std::uint8_t> bodyBytes() const {
        return {heldBody != nullptr ? heldBody : body.data(), bodyLength};
    }
};

enum class RecordStatus { Delivered, EndOfRecords, Failed };

// Reads one tokenized file from front to back over an open byte source.
// Call checkHeader once, then nextRecord until it stops delivering.
class TokenizedFile {
public:
    TokenizedFile(ByteSource& source, ReaderProfile profile) : source_(source), profile_(profile) {}

    // Validates the header; afterwards the read position is the first record.
    std::optional<TokenizedFileError> checkHeader();

    // Fills `record` with the next record. Bytes that the file does not hold
    // read as 0; Failed carries its cause in error().
    RecordStatus nextRecord(LineRecord& record) {
        if (next_ == end_) takeHeld();
        // Nearly every record lies whole among the bytes that the source
        // holds: it is taken from there, and no end test can stop it.
        const std::size_t left = static_cast<std::size_t>(end_ - next_);
        if (left >= RecordHeaderSize) {
            const std::uint8_t length = next_[2];
            const std::size_t bodyLength = length > RecordHeaderSize ? length - RecordHeaderSize : 0;
            if (left - RecordHeaderSize >= bodyLength) {
                record.lineNumber = static_cast<std::uint16_t>(next_[0] | next_[1] << 8);
                record.length = length;
                record.bodyLength = bodyLength;
                record.heldBody = next_ + RecordHeaderSize;
                record.readable = left - RecordHeaderSize;
                next_ += RecordHeaderSize + bodyLength;
                position_ += RecordHeaderSize + bodyLength;
                record.endOffset = position_;
                return RecordStatus::Delivered;
            }
        }
        return readRecord(record);
    }

    // Why nextRecord reported Failed.
    TokenizedFileError error() const { return {TokenizedFileError::ReadFailed, source_.failure()}; }

private:
    void takeHeld();
    // A record read piece by piece: from what is left of the held bytes, then
    // from the source, with the end tests of the profile.
    RecordStatus readRecord(LineRecord& record);
    std::size_t take(std::uint8_t* into, std::size_t count);
    bool atEnd();

    ByteSource& source_;
    ReaderProfile profile_;
    std::uint64_t position_ = 0;
    // The held bytes not yet taken.
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
};

} // namespace m65
