/*
 * Reads a tokenized file's header and those records that do not lie whole in the bytes the source
 * holds. Reads drain the held window first and then go to the source, while one position counts
 * the bytes taken by either route. The profile decides where the file size comes from and when the
 * records end.
 */
#include "tokenized_file.hpp"

#include <algorithm>
#include <cstring>

namespace m65 {

namespace {

std::uint16_t word(const std::uint8_t bytes[2]) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

} // namespace

// Replaces the window, so untaken bytes would be lost; nextRecord calls it only once the window is
// empty.
void TokenizedFile::takeHeld() {
    const std::span<const std::uint8_t> held = source_.takeHeld();
    next_ = held.data();
    end_ = held.data() + held.size();
}

std::size_t TokenizedFile::take(std::uint8_t* into, std::size_t count) {
    std::size_t got = std::min(count, static_cast<std::size_t>(end_ - next_));
    // Before the first takeHeld both pointers are null, and memcpy must not be given a null
    // pointer even for 0 bytes.
    if (got != 0) std::memcpy(into, next_, got);
    next_ += got;
    if (got < count) got += source_.read(into + got, count - got);
    position_ += got;
    return got;
}

bool TokenizedFile::atEnd() { return next_ == end_ && source_.atEnd(); }

std::optional<TokenizedFileError> TokenizedFile::checkHeader() {
    auto readFailed = [this] { return TokenizedFileError{TokenizedFileError::ReadFailed, source_.failure()}; };

    std::uint8_t magic[2] = {};
    std::size_t got = take(magic, 2);
    // Tested before the byte count, or a failed read would pass for a file that is not tokenized.
    if (source_.failure() != 0) return readFailed();
    if (got < 2 || word(magic) != TokenizedMagic) return TokenizedFileError{TokenizedFileError::NotTokenized};

    std::optional<std::uint64_t> size =
        profile_.sizeSource == SizeSource::OpenFile ? source_.sizeOfOpenFile() : source_.sizeByName();
    if (source_.failure() != 0) return readFailed();

    std::uint8_t length[2] = {};
    got = take(length, 2);
    if (source_.failure() != 0) return readFailed();
    // length + 4 is at most 65,539: formed without wrapping, it fails any larger file.
    if (got < 2 || !size || *size != std::uint64_t{word(length)} + HeaderSize)
        return TokenizedFileError{TokenizedFileError::InvalidLength};
    return std::nullopt;
}

RecordStatus TokenizedFile::readRecord(LineRecord& record) {
    // The source's end test can itself fail, so an end counts as one only without a failure.
    if (profile_.endCheck == EndCheck::BeforeRecord && atEnd())
        return source_.failure() != 0 ? RecordStatus::Failed : RecordStatus::EndOfRecords;

    // The line number and the length byte; with AfterLineNumber the records
    // end when the line number is not whole.
    std::uint8_t header[RecordHeaderSize] = {};
    // Missing header bytes stay 0. With one byte left, BeforeRecord delivers an empty record of
    // length 0, while AfterLineNumber ends; with two left, both deliver it.
    std::size_t got = take(header, RecordHeaderSize);
    if (source_.failure() != 0) return RecordStatus::Failed;
    if (profile_.endCheck == EndCheck::AfterLineNumber && got < 2) return RecordStatus::EndOfRecords;

    const std::uint8_t length = header[2];
    // A length byte below 4 announces no body; the next record starts right here.
    std::size_t bodyLength = length > RecordHeaderSize ? length - RecordHeaderSize : 0;
    got = take(record.body.data(), bodyLength);
    // The caller may reuse the record, so old bytes must go: length 10 with 4 body bytes read
    // clears body bytes 4 to 6.
    std::fill(record.body.begin() + static_cast<std::ptrdiff_t>(got),
              record.body.begin() + static_cast<std::ptrdiff_t>(bodyLength), std::uint8_t{0});
    if (source_.failure() != 0) return RecordStatus::Failed;

    record.lineNumber = word(header);
    record.length = length;
    record.bodyLength = bodyLength;
    record.endOffset = position_;
    // A record reused after a held one would otherwise still point bodyBytes at the old bytes.
    record.heldBody = nullptr;
    record.readable = BodyBufferSize;
    return RecordStatus::Delivered;
}

} // namespace m65
