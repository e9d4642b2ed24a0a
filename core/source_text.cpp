// A whole text into a tokenized file: its encoding (UTF-8, or ATASCII bytes
// as they stand), its line ends (LF, CR LF, or the Atari's 0x9B) and its line
// numbers; each line is read by source_line.cpp.

#include "atascii.hpp"
#include "source_reading.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace m65 {

namespace {

using reading::Bytes;
using reading::isBlank;
using reading::isDigit;
using reading::Text;

bool startsWithText(Text text, std::size_t at, std::string_view s) {
    return text.size() - std::min(at, text.size()) >= s.size() && std::memcmp(text.data() + at, s.data(), s.size()) == 0;
}

// The ATASCII byte of each glyph beyond ASCII.
std::optional<std::uint8_t> atasciiOf(char32_t c) {
    if (c == 0x23CE) return AtasciiEndOfLine;
    for (unsigned byte = 0; byte < 0x80; ++byte)
        if (atasciiCharacter(static_cast<std::uint8_t>(byte)) == c) return static_cast<std::uint8_t>(byte);
    return std::nullopt;
}

// One UTF-8 character at `at`: its code point and length, or nothing when
// the bytes are no UTF-8.
std::optional<std::pair<char32_t, std::size_t>> utf8At(Text text, std::size_t at) {
    const std::uint8_t b = text[at];
    if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
    std::size_t length = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t c = b & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[at + i] & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (text[at + i] & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    return std::pair<char32_t, std::size_t>{c, length};
}

// UTF-8 whose every character beyond ASCII is an ATASCII glyph; ASCII alone
// when it holds the marks of inverse video.
bool readsAsUtf8(Text text) {
    std::uint8_t any = 0;
    for (std::uint8_t b : text)
        any |= b;
    if (any < 0x80) {
        for (const std::uint8_t *at = text.data(), *end = at + text.size();
             at != end && (at = static_cast<const std::uint8_t*>(std::memchr(at, 0x1B, static_cast<std::size_t>(end - at))));
             ++at)
            if (startsWithText(text, static_cast<std::size_t>(at - text.data()), "\x1B[7m")) return true;
        return false;
    }
    // A byte of 0x80 or more is here: every character it begins must be a glyph.
    for (std::size_t at = 0; at < text.size();) {
        const auto c = utf8At(text, at);
        if (!c || (c->first >= 0x80 && !atasciiOf(c->first))) return false;
        at += c->second;
    }
    return true;
}

struct LineBytes {
    Bytes bytes;
    std::vector<std::size_t> columns;
    LineProblem problem;
};

std::string codePoint(char32_t c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "U+";
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        text += digits[(c >> shift) & 0xF];
    return text;
}

// A line of UTF-8 as its ATASCII bytes, each with its column.
LineBytes fromUtf8(Text line) {
    LineBytes out;
    bool inverse = false;
    std::size_t column = 0;
    for (std::size_t at = 0; at < line.size();) {
        ++column;
        if (startsWithText(line, at, "\x1B[7m")) {
            inverse = true;
            at += 4;
            continue;
        }
        if (startsWithText(line, at, "\x1B[27m")) {
            inverse = false;
            at += 5;
            continue;
        }
        const auto c = utf8At(line, at);
        at += c ? c->second : 1;
        std::optional<std::uint8_t> byte;
        if (c && c->first == '\t') byte = '\t'; // the listing's own TAB
        else if (c && c->first >= 0x20 && c->first < 0x7F && atasciiCharacter(static_cast<std::uint8_t>(c->first)) == c->first)
            byte = static_cast<std::uint8_t>(c->first | (inverse ? 0x80 : 0));
        else if (c && c->first >= 0x80 && (byte = atasciiOf(c->first)) && *byte != AtasciiEndOfLine && inverse)
            *byte |= 0x80;
        if (!byte) {
            out.problem = {column, c ? "the character " + codePoint(c->first) + " has no ATASCII byte"
                                     : "the bytes are no UTF-8"};
            return out;
        }
        out.bytes.push_back(*byte);
        out.columns.push_back(column);
    }
    return out;
}

// "%5u\t": the line-number field of m65list's numbered listing.
bool hasListingField(Text line) {
    if (line.size() < 6 || line[5] != '\t' || !isDigit(line[4])) return false;
    std::size_t at = 0;
    while (at < 4 && line[at] == ' ')
        ++at;
    return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + 5, isDigit);
}

} // namespace

namespace {

// MAC/65's editor puts each line typed where its number belongs, and a
// number typed again replaces the line that had it. The lines said to be
// moved are the fewest that explain the order: those off the longest run of
// lines already in order.
template <typename Line>
void putInOrder(std::vector<Line>& lines, std::vector<TokenizeProblem>& notes,
                std::vector<std::vector<ColumnMark>>* columns) {
    const auto numberOf = [&lines](std::size_t i) { return *lines[i].lineNumber; };
    // The longest strictly rising run, the earliest lines where runs tie: a
    // line typed later with a lower number is the one moved. `from[i]` is
    // the length of the longest run that starts at line i; `tails[k]` the
    // highest number that starts a run of k + 1 lines further on.
    std::vector<std::size_t> from(lines.size());
    std::vector<std::uint32_t> tails;
    for (std::size_t i = lines.size(); i-- > 0;) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), numberOf(i), std::greater<>());
        from[i] = static_cast<std::size_t>(at - tails.begin()) + 1;
        if (at == tails.end()) tails.push_back(numberOf(i));
        else *at = numberOf(i);
    }
    std::vector<bool> inRun(lines.size(), false);
    std::size_t need = tails.size();
    std::optional<std::uint32_t> last;
    for (std::size_t i = 0; i < lines.size() && need > 0; ++i)
        if (from[i] == need && (!last || numberOf(i) > *last)) {
            inRun[i] = true;
            last = numberOf(i);
            --need;
        }
    if (std::all_of(inRun.begin(), inRun.end(), [](bool b) { return b; })) return;

    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return numberOf(a) < numberOf(b); });
    std::vector<std::size_t> kept;
    std::vector<bool> replaces(lines.size(), false); // a line that takes the place of one before it
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + 1 < order.size() && numberOf(order[k + 1]) == numberOf(order[k])) {
            replaces[order[k + 1]] = true;
            notes.push_back({lines[order[k + 1]].number,
                             {0, "line number " + std::to_string(numberOf(order[k])) + " again: this line replaces line " +
                                     std::to_string(lines[order[k]].number)}});
            continue;
        }
        kept.push_back(order[k]);
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t i = kept[k];
        if (inRun[i] || replaces[i]) continue;
        std::string where = "line number " + std::to_string(numberOf(i)) + " put ";
        if (k > 0 && k + 1 < kept.size())
            where += "between " + std::to_string(numberOf(kept[k - 1])) + " and " + std::to_string(numberOf(kept[k + 1]));
        else if (k > 0)
            where += "after " + std::to_string(numberOf(kept[k - 1]));
        else if (k + 1 < kept.size())
            where += "before " + std::to_string(numberOf(kept[k + 1]));
        notes.push_back({lines[i].number, {0, where + ", where its number belongs"}});
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const TokenizeProblem& a, const TokenizeProblem& b) { return a.line < b.line; });
    std::vector<Line> sorted;
    std::vector<std::vector<ColumnMark>> sortedColumns;
    sorted.reserve(kept.size());
    for (std::size_t i : kept) {
        sorted.push_back(lines[i]);
        if (columns && i < columns->size()) sortedColumns.push_back(std::move((*columns)[i]));
    }
    lines = std::move(sorted);
    if (columns) *columns = std::move(sortedColumns);
}

} // namespace


TokenizeResult tokenizeText(Text text, const TokenizeSettings& settings) {
    TokenizeResult result;
    // CR LF line ends (tarlume's) end a line only at CR LF, so that a byte
    // 0x0A inside a string stays in its line.
    std::size_t crlf = 0, lf = 0;
    for (const std::uint8_t *at = text.data(), *end = at + text.size(); at != end &&
         (at = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))); ++at)
        ++(at > text.data() && at[-1] == '\r' ? crlf : lf);
    result.crlf = settings.lineEnds == LineEnds::Detect ? crlf > lf : settings.lineEnds == LineEnds::CrLf;
    // Text in the Atari's own form, as MAC/65's LIST writes it and its ENTER
    // reads it: ATASCII bytes, each line ended by 0x9B, and no LF at all.
    const bool atari = settings.lineEnds == LineEnds::Detect && crlf + lf == 0 && !text.empty() &&
                       std::memchr(text.data(), AtasciiEndOfLine, text.size()) != nullptr;
    const std::uint8_t lineEnd = atari ? AtasciiEndOfLine : '\n';
    if (atari) result.crlf = false;
    result.utf8 = !atari && (settings.encoding == TextEncoding::Utf8 ||
                             (settings.encoding == TextEncoding::Detect && readsAsUtf8(text)));

    struct Line {
        std::size_t number = 0; // in the text, from 1
        std::optional<std::uint32_t> lineNumber;
        std::size_t body = 0, size = 0; // where its body lies in `bodies`
        bool failed = false;            // its reading found a problem, in `failures`
        bool afterOpenString = false;   // the line before ends inside a string
    };
    Bytes bodies, body;
    std::vector<std::size_t> blankLines;
    std::vector<LineProblem> failures; // of the lines that failed, in their order
    std::vector<Line> lines;
    LineBytes utf8Line; // the line read last, as ATASCII bytes
    // Room for every line at once: no growing, and no copying on the way.
    lines.reserve(atari ? 16 : crlf + lf + 1);
    bodies.reserve(text.size());
    bool openString = false; // the line read last ends inside a string

    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        for (;;) {
            const void* found = std::memchr(text.data() + end, lineEnd, text.size() - end);
            end = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - text.data()) : text.size();
            if (end == text.size() || !result.crlf || (end > start && text[end - 1] == '\r')) break;
            ++end; // a byte 0x0A inside a line of a CR LF text
        }
        const std::size_t next = end + 1;
        // The CR of a CR LF line end goes, but in m65list's numbered listing
        // of raw bytes, where it is a byte 0x0D of the line.
        if (!atari && end < text.size() && end > start && text[end - 1] == '\r' &&
            (result.crlf || result.utf8 || settings.renumber || !hasListingField(text.subspan(start, end - start))))
            --end;
        ++lineNumber;
        const Text raw = text.subspan(start, end - start);
        start = next;

        Line entry;
        entry.number = lineNumber;
        entry.afterOpenString = openString;
        openString = false;
        // UTF-8 becomes ATASCII bytes, each with its column; raw text is
        // its own bytes, each a column.
        if (result.utf8) {
            utf8Line = fromUtf8(raw);
            if (!utf8Line.problem.reason.empty()) {
                entry.failed = true;
                failures.push_back(utf8Line.problem);
                lines.push_back(entry);
                continue;
            }
        }
        const Text bytes = result.utf8 ? Text(utf8Line.bytes) : raw;
        if (std::all_of(bytes.begin(), bytes.end(), isBlank)) {
            blankLines.push_back(lineNumber);
            continue;
        }
        // The line number: digits, with spaces before them where a listing
        // puts the number in columns, and one blank (a space or a TAB) after
        // them: "   10\t\tLDA", "10 START LDA", "10  LDA".
        std::size_t at = 0;
        while (at < bytes.size() && bytes[at] == ' ')
            ++at;
        std::size_t digits = at;
        std::uint32_t value = 0;
        while (digits < bytes.size() && isDigit(bytes[digits]))
            value = std::min<std::uint32_t>(value * 10 + (bytes[digits++] - '0'), 1'000'000);
        if (digits > at && (digits == bytes.size() || isBlank(bytes[digits]))) {
            if (value > 65535) {
                entry.failed = true;
                failures.push_back({utf8Line.columns.empty() || !result.utf8 ? at + 1 : utf8Line.columns[at], "the line number is larger than 65535"});
                lines.push_back(entry);
                continue;
            }
            if (!settings.renumber) entry.lineNumber = value;
            at = digits == bytes.size() ? digits : digits + 1;
        } else {
            at = 0;
        }
        const std::span<const std::size_t> columns =
            !result.utf8 ? std::span<const std::size_t>() : std::span(utf8Line.columns).subspan(at);
        reading::LineReader reader(bytes.subspan(at), columns, at, body);
        std::vector<ColumnMark> marks;
        if (settings.keepColumns) reader.keepColumns(marks);
        if (!reader.read()) {
            entry.failed = true;
            failures.push_back(std::move(reader.problem));
        } else {
            entry.body = bodies.size();
            entry.size = body.size();
            bodies.insert(bodies.end(), body.begin(), body.end());
        }
        openString = reader.openString;
        lines.push_back(entry);
        if (settings.keepColumns) result.columns.push_back(std::move(marks));
    }

    result.blankLines = blankLines.size();
    const bool numbered =
        std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.lineNumber.has_value(); });
    auto problem = [&result](std::size_t line, LineProblem p) { result.problems.push_back({line, std::move(p)}); };
    // In a numbered listing of raw bytes with LF line ends, a blank line is
    // the rest of a line that a byte 0x0A split: the byte would be lost.
    if (numbered && !result.utf8 && !result.crlf && !atari)
        for (std::size_t blank : blankLines)
            problem(blank, {0, "a blank line in a numbered listing: a byte 0x0A inside the line before split it "
                               "(the UTF-8 and the CR LF listings keep such a byte)"});

    // Numbers: kept and in order, or 10, 20, 30 ... for a text without them.
    std::optional<std::uint32_t> previous;
    std::uint32_t counted = 0;
    bool past = false;
    std::size_t failure = 0;
    for (Line& line : lines) {
        LineProblem* failed = line.failed ? &failures[failure++] : nullptr;
        if (numbered && !line.lineNumber) {
            // In a numbered text a line without a number is the rest of a
            // line that a byte 0x0A split, or a line typed without one.
            std::string reason = "the line has no number, where the lines around it have one (--renumber numbers "
                                 "every line anew)";
            if (line.afterOpenString)
                reason += "; the line before ends inside a string: a byte 0x0A inside the string may have split "
                          "the line";
            problem(line.number, {0, std::move(reason)});
            continue;
        }
        if (failed) {
            problem(line.number, std::move(*failed));
            continue;
        }
        if (!numbered) {
            counted += 10;
            if (counted > 65535 && !past) {
                problem(line.number, {0, "numbered 10, 20, 30 ..., the lines need numbers past 65535"});
                past = true;
            }
            line.lineNumber = counted;
            continue;
        }
        if (settings.strict && previous && *line.lineNumber <= *previous)
            problem(line.number, {0, "line number " + std::to_string(*line.lineNumber) + " does not follow " +
                                         std::to_string(*previous)});
        previous = line.lineNumber;
    }
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const TokenizeProblem& a, const TokenizeProblem& b) { return a.line < b.line; });
    if (!result.problems.empty()) return result;
    if (numbered && !settings.strict) {
        putInOrder(lines, result.notes, settings.keepColumns ? &result.columns : nullptr);
    }

    Bytes file = {0xFE, 0xFE, 0, 0};
    file.reserve(4 + bodies.size() + 3 * lines.size());
    for (const Line& line : lines) {
        file.push_back(static_cast<std::uint8_t>(*line.lineNumber & 0xFF));
        file.push_back(static_cast<std::uint8_t>(*line.lineNumber >> 8));
        file.push_back(static_cast<std::uint8_t>(line.size + 3));
        file.insert(file.end(), bodies.begin() + static_cast<std::ptrdiff_t>(line.body),
                    bodies.begin() + static_cast<std::ptrdiff_t>(line.body + line.size));
        if (file.size() - 4 > 65535) {
            problem(line.number, {0, "the records come to more than the 65,535 bytes that a file holds"});
            return result;
        }
    }
    file[2] = static_cast<std::uint8_t>((file.size() - 4) & 0xFF);
    file[3] = static_cast<std::uint8_t>((file.size() - 4) >> 8);
    result.file = std::move(file);
    result.records = lines.size();
    return result;
}

AtasciiLines atasciiLinesOf(Text text, TextEncoding encoding) {
    AtasciiLines out;
    const bool utf8 = encoding == TextEncoding::Utf8 || (encoding == TextEncoding::Detect && readsAsUtf8(text));
    const bool atari = std::memchr(text.data(), '\n', text.size()) == nullptr &&
                       std::memchr(text.data(), AtasciiEndOfLine, text.size()) != nullptr && !utf8;
    const std::uint8_t end = atari ? AtasciiEndOfLine : '\n';
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(text.data() + start, end, text.size() - start));
        std::size_t stop = found ? static_cast<std::size_t>(found - text.data()) : text.size();
        const std::size_t next = stop + 1;
        if (!atari && stop > start && text[stop - 1] == '\r') --stop;
        ++number;
        const Text raw = text.subspan(start, stop - start);
        start = next;
        if (!utf8) {
            out.lines.emplace_back(raw.begin(), raw.end());
            continue;
        }
        LineBytes line = fromUtf8(raw);
        if (!line.problem.reason.empty()) out.problems.push_back({number, line.problem});
        out.lines.push_back(std::move(line.bytes));
    }
    return out;
}

} // namespace m65
