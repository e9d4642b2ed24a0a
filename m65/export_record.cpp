/*
 * Turns the records of an export run into one text and reads them back. The text is the output of
 * heading followed by that of appendRecord for each record; parse takes it only when the settings
 * in it equal the caller's. It walks the text once, checks each record and keeps its offset and a
 * hash of its key beside the bytes. find, record and text go back to the bytes through those
 * offsets, so a record becomes an object only when asked for. Both halves must agree on the order
 * of fields, blanks and line ends.
 */
#include "export_record.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>

namespace m65 {

namespace {

constexpr std::string_view Heading = "m65 export record 1\n";

// The record file: strings as LENGTH:BYTES (any bytes, a path's included),
// numbers in decimal, fields parted by one blank, records by line ends.
void putString(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}
void putNumber(std::string& out, std::uint64_t n) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars has room for any
    // n and cannot fail.
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A cursor over text that it does not own. A method made of several parts may fail after moving
// at_ past the first of them, so on false callers give up the whole read rather than try another
// form.
class Reader {
public:
    Reader(std::string_view text, std::size_t at) : text_(text), at_(at) {}
    bool atEnd() const { return at_ == text_.size(); }
    std::size_t at() const { return at_; }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
        return false;
    }
    // One or more decimal digits, of a number that 64 bits hold.
    bool number(std::uint64_t& n) {
        const char* from = text_.data() + at_;
        const auto [end, error] = std::from_chars(from, text_.data() + text_.size(), n);
        if (error != std::errc()) return false;
        at_ += static_cast<std::size_t>(end - from);
        return true;
    }
    bool string(std::string_view& text) {
        std::uint64_t length = 0;
        // take leaves at_ at most at the end, so the subtraction cannot wrap, while at_ + length
        // could for a huge length. In "3:a b 7" the length 3 takes "a b", blank included, and at_
        // stops on the blank before 7.
        if (!number(length) || !take(':') || length > text_.size() - at_) return false;
        text = text_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }
    bool flag(bool& value) {
        std::uint64_t n = 0;
        if (!number(n) || n > 1) return false;
        value = n == 1;
        return true;
    }
    bool stamp(host::FileStamp& stamp) {
        std::uint64_t size = 0, modified = 0;
        if (!number(size) || !take(' ') || !number(modified)) return false;
        // A time is written as its unsigned 64-bit pattern: -1 stands in the text as
        // 18446744073709551615, and the cast gives -1 again.
        stamp = {size, static_cast<std::int64_t>(modified)};
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_;
};


bool said(Reader& in, ExportRecord::Step::Said& said) {
    std::uint64_t n = 0;
    // VerboseNote, 2, is the highest value of Said; this bound must move when a value is added
    // after it.
    if (!in.number(n) || n > ExportRecord::Step::VerboseNote) return false;
    said = static_cast<ExportRecord::Step::Said>(n);
    return true;
}

// One record read: its key (path, output, image folder) always, and the
// rest into `record` where one is given (the index needs the key alone).
bool readRecord(Reader& in, std::string_view (&key)[3], ExportRecord* record) {
    host::FileStamp stamp;
    std::uint64_t hash = 0, counts[4] = {}, steps = 0;
    if (!(in.take('R') && in.take(' ') && in.string(key[0]) && in.take(' ') && in.string(key[1]) && in.take(' ') &&
          in.string(key[2]) && in.take(' ') && in.stamp(stamp) && in.take(' ') && in.number(hash)))
        return false;
    for (std::uint64_t& count : counts)
        if (!in.take(' ') || !in.number(count) || count > 0xFFFFFF) return false;
    if (!in.take(' ') || !in.number(steps) || !in.take('\n') || steps > 0x100000) return false;
    if (record != nullptr) {
        record->path = key[0], record->output = key[1], record->imageFolder = key[2];
        record->stamp = stamp, record->hash = hash;
        record->images = static_cast<unsigned>(counts[0]), record->files = static_cast<unsigned>(counts[1]);
        record->skipped = static_cast<unsigned>(counts[2]), record->unreadable = static_cast<unsigned>(counts[3]);
        // find may read several candidates into the same object; without this, the steps of one
        // would stay in front of the next one's.
        record->steps.clear();
    }
    for (std::uint64_t i = 0; i < steps; ++i) {
        ExportRecord::Step step;
        std::string_view text, relative;
        if (!(in.take('S') && in.take(' ') && in.flag(step.written) && in.take(' ') && said(in, step.said) &&
              in.take(' ') && in.string(text) && in.take(' ') && in.string(relative) && in.take(' ') &&
              in.stamp(step.stamp) && in.take('\n')))
            return false;
        if (record == nullptr) continue;
        step.text = text, step.relative = relative;
        record->steps.push_back(std::move(step));
    }
    return true;
}

} // namespace

namespace {

std::uint64_t keyHash(std::string_view path, std::string_view output, std::string_view imageFolder) {
    std::string key(path);
    // The zero byte keeps the parts apart: without it "ab" with "c" and "a" with "bc" would give
    // the same key text.
    key += '\0';
    key += output;
    key += '\0';
    key += imageFolder;
    return hashOf({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

} // namespace

ExportRecords ExportRecords::parse(std::string bytes, const std::string& settings) {
    ExportRecords none, records;
    records.bytes_ = std::move(bytes);
    const std::string_view text = records.bytes_;
    if (!text.starts_with(Heading)) return none;
    Reader in(text, Heading.size());
    std::string_view made;
    std::uint64_t madeAt = 0;
    if (!(in.string(made) && in.take(' ') && in.number(madeAt) && in.take('\n')) || made != settings) return none;
    records.madeAt_ = static_cast<std::int64_t>(madeAt);
    while (!in.atEnd()) {
        const std::size_t start = in.at();
        std::string_view key[3];
        if (!readRecord(in, key, nullptr)) return none;
        // starts_.size() is the record's number, taken before its offset is added, so the first is
        // 0. Offsets are kept rather than views because moving the object may move a short
        // string's bytes.
        records.byKey_.emplace_back(keyHash(key[0], key[1], key[2]), records.starts_.size());
        records.starts_.push_back(start);
    }
    // The end goes in as a last offset, so that text can subtract neighbours for the last record
    // too. With no records it is the lone entry, and size() is 0.
    records.starts_.push_back(in.at());
    std::sort(records.byKey_.begin(), records.byKey_.end());
    return records;
}

std::size_t ExportRecords::find(const std::string& path, const std::string& output, const std::string& imageFolder,
                                ExportRecord& record) const {
    const std::uint64_t hash = keyHash(path, output, imageFolder);
    // Pairs sort by hash, then by record number, so number 0 leads to the first pair with this
    // hash. Of two records with the same key, the earlier in the file is found.
    auto at = std::lower_bound(byKey_.begin(), byKey_.end(), std::pair<std::uint64_t, std::size_t>{hash, 0});
    for (; at != byKey_.end() && at->first == hash; ++at) {
        Reader in(bytes_, starts_[at->second]);
        std::string_view key[3];
        // Different keys may share a hash, so the key itself decides. Each candidate overwrites
        // `record`, which therefore counts only when the result is not None.
        if (readRecord(in, key, &record) && key[0] == path && key[1] == output && key[2] == imageFolder)
            return at->second;
    }
    return None;
}

std::string_view ExportRecords::all() const {
    return starts_.empty() ? std::string_view() : std::string_view(bytes_).substr(starts_.front());
}

ExportRecord ExportRecords::record(std::size_t n) const {
    ExportRecord record;
    Reader in(bytes_, starts_[n]);
    std::string_view key[3];
    // The result needs no check, since parse has read every record to its end. n must be below
    // size().
    readRecord(in, key, &record);
    return record;
}

std::string_view ExportRecords::text(std::size_t n) const {
    return std::string_view(bytes_).substr(starts_[n], starts_[n + 1] - starts_[n]);
}

// The order is that of readRecord. Path "a/b", output "x", an empty image folder, size 512, time
// 7, hash 0, one image, two files and nothing else give "R 3:a/b 1:x 0: 512 7 0 1 2 0 0 0".
void appendRecord(std::string& out, const ExportRecord& record) {
    const auto putStamp = [&out](const host::FileStamp& stamp) {
        putNumber(out, stamp.size);
        out += ' ';
        putNumber(out, static_cast<std::uint64_t>(stamp.modified));
    };
    out += "R ";
    putString(out, record.path);
    out += ' ';
    putString(out, record.output);
    out += ' ';
    putString(out, record.imageFolder);
    out += ' ';
    putStamp(record.stamp);
    out += ' ';
    putNumber(out, record.hash);
    for (const unsigned count : {record.images, record.files, record.skipped, record.unreadable}) {
        out += ' ';
        putNumber(out, count);
    }
    out += ' ';
    putNumber(out, record.steps.size());
    out += '\n';
    for (const ExportRecord::Step& step : record.steps) {
        out += step.written ? "S 1 " : "S 0 ";
        putNumber(out, step.said);
        out += ' ';
        putString(out, step.text);
        out += ' ';
        putString(out, step.relative);
        out += ' ';
        putStamp(step.stamp);
        out += '\n';
    }
}

std::string ExportRecords::heading(const std::string& settings, std::int64_t began) {
    std::string out(Heading);
    putString(out, settings);
    out += ' ';
    putNumber(out, static_cast<std::uint64_t>(began));
    out += '\n';
    return out;
}


std::uint64_t hashOf(std::span<const std::uint8_t> bytes) {
    // Four lanes of eight bytes each, so that the multiplies of one block
    // do not wait for one another; each word is mixed in by a multiply and
    // a rotation, and the lanes, the length and the last bytes are mixed
    // together at the end.
    constexpr std::uint64_t K1 = 0x9E3779B185EBCA87, K2 = 0xC2B2AE3D27D4EB4F, K3 = 0x165667B19E3779F9;
    const auto rotate = [](std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); };
    const auto round = [&](std::uint64_t lane, std::uint64_t word) { return rotate(lane + word * K2, 31) * K1; };
    const auto wordAt = [&](std::size_t at) {
        std::uint64_t word;
        // Copying allows any alignment of the bytes. The word takes the machine's byte order, so
        // the hash depends on it.
        std::memcpy(&word, bytes.data() + at, 8);
        return word;
    };
    std::uint64_t lanes[4] = {K1 + K2, K2, 0, 0 - K1};
    std::size_t i = 0;
    // The three loops share i and take ever smaller pieces: 77 bytes are two blocks of 32, one
    // word of 8 and five single bytes.
    for (; i + 32 <= bytes.size(); i += 32)
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = round(lanes[lane], wordAt(i + 8 * static_cast<std::size_t>(lane)));
    std::uint64_t h = rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) + rotate(lanes[3], 18);
    for (const std::uint64_t lane : lanes)
        h = (h ^ round(0, lane)) * K1 + K3;
    h += bytes.size();
    for (; i + 8 <= bytes.size(); i += 8)
        h = rotate(h ^ round(0, wordAt(i)), 27) * K1 + K3;
    for (; i < bytes.size(); ++i)
        h = rotate(h ^ (bytes[i] * K3), 11) * K1;
    h ^= h >> 33;
    h *= K2;
    h ^= h >> 29;
    h *= K3;
    h ^= h >> 32;
    return h == 0 ? 1 : h; // 0 stands for no hash
}

} // namespace m65
