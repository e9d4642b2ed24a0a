#include "basic_list.hpp"
#include "basic_program.hpp"

#include <algorithm>
#include <mutex>

namespace m65::basic {

namespace {

std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A name as Atari BASIC makes one: a letter, then letters and digits, a
// string's ending in '$' and an array's in '(', the last byte with bit 7.
bool isName(std::span<const std::uint8_t> entry) {
    if (entry.empty()) return false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const bool last = i + 1 == entry.size();
        if (((entry[i] & 0x80) != 0) != last) return false;
        const std::uint8_t c = entry[i] & 0x7F;
        // Turbo-BASIC XL's names may hold '_' too.
        const bool letter = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9', underscore = c == '_';
        if (!(letter || digit || underscore || (last && i > 0 && (c == '$' || c == '('))))
            return false;
    }
    return true;
}

// Variables 0 to 255: Atari BASIC's tokens name 128 of them, Turbo-BASIC
// XL's all.
constexpr std::size_t NameCount = 256;

// An entry that ends with bit 7 as LIST prints it: a 0x9B as it stands,
// other bytes without bit 7, and those that are then 0 left out.
VariableName nameOf(std::span<const std::uint8_t> entry) {
    VariableName name;
    for (const std::uint8_t byte : entry) {
        if (byte == 0x9B) name.bytes += static_cast<char>(0x9B);
        else if ((byte & 0x7F) != 0) name.bytes += static_cast<char>(byte & 0x7F);
    }
    name.skipsNext = entry.back() == ('(' | 0x80);
    return name;
}

} // namespace

std::optional<Header> readHeader(std::span<const std::uint8_t> bytes) { return readHeader(bytes, bytes.size()); }

std::optional<Header> readHeader(std::span<const std::uint8_t> bytes, std::uint64_t size) {
    if (bytes.size() < HeaderSize || size < bytes.size()) return std::nullopt;
    Header h{word(bytes, 0), word(bytes, 2), word(bytes, 4), word(bytes, 6), word(bytes, 8), word(bytes, 10),
             word(bytes, 12)};
    if (h.lomem != 0 || h.vntp < 0x100 || h.vntp > h.vntd || h.vntd > h.vvtp || h.vvtp > h.stmtab ||
        h.stmtab > h.stmcur || h.stmcur > h.starp || (h.stmtab - h.vvtp) % 8 != 0)
        return std::nullopt;
    // What LOAD reads: STARP - 256 bytes after the header.
    if (size < HeaderSize + (h.starp - 0x100u)) return std::nullopt;
    return h;
}

std::optional<SavedProgram> SavedProgram::read(std::span<const std::uint8_t> bytes) {
    const auto header = readHeader(bytes);
    if (!header) return std::nullopt;
    return SavedProgram(bytes, *header);
}

SavedProgram::SavedProgram(std::span<const std::uint8_t> bytes, const Header& header)
    : bytes_(bytes), header_(header), memoryEnd_(header.vntp + (header.starp - 0x100u)) {
    readNames();
    findDialect();
}

namespace {

// Turbo-BASIC XL's functions that take no argument (a value by themselves:
// INKEY$, TIME$, TIME, RND, %0 to %3, ERR, ERL), and those that take one in
// parentheses.
bool isTurboValue(std::uint8_t t) {
    return t == 0x59 || t == 0x5F || t == 0x60 || t == 0x63 || (t >= 0x66 && t <= 0x69) || t == 0x6C || t == 0x6D;
}
bool isTurboFunction(std::uint8_t t) {
    return t == 0x55 || t == 0x58 || t == 0x5B || t == 0x5C || t == 0x5E || t == 0x64 || t == 0x65 || t == 0x6B;
}

} // namespace

std::optional<std::uint32_t> hexValue(const std::uint8_t* bcd) {
    // A whole number from 0 to 65535: at most three bytes of mantissa
    // before the point, none after it.
    if (std::all_of(bcd, bcd + 6, [](std::uint8_t b) { return b == 0; })) return 0;
    if (bcd[0] & 0x80) return std::nullopt;
    const int before = (bcd[0] & 0x7F) - 0x3F; // mantissa bytes before the point
    if (before < 1 || before > 3 || bcd[1] == 0) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        const unsigned high = bcd[1 + i] >> 4, low = bcd[1 + i] & 0xF;
        if (high > 9 || low > 9) return std::nullopt;
        if (i < before) value = value * 100 + high * 10 + low;
        else if (bcd[1 + i] != 0) return std::nullopt;
    }
    if (value > 0xFFFF) return std::nullopt;
    return value;
}

void SavedProgram::findDialect() {
    const Header& h = header_;
    bool turbo = true;   // every token one of Turbo-BASIC's, used as it uses them
    unsigned evidence = 0; // Turbo-BASIC's own tokens met
    bool foreign = false;
    const LineBytes byteAt(*this);
    const auto met = [&](unsigned line, std::uint32_t at, std::uint8_t token, bool statement, unsigned weight) {
        evidence += weight;
        if (foreign) return;
        foreign = true;
        foreign_ = {line, fileOffset(at), token, statement};
    };
    for (std::uint32_t at = h.stmtab; at + 3 <= h.starp;) {
        const unsigned number = byteAt(at) | byteAt(at + 1) << 8, length = byteAt(at + 2);
        if ((number & 0x8000) || length == 0 || at + length > h.starp) break;
        for (unsigned offset = 3; offset + 2 <= length;) {
            const unsigned next = byteAt(at + offset);
            if (next < offset + 2 || next > length) break;
            const std::uint8_t token = byteAt(at + offset + 1);
            const std::uint32_t end = at + next;
            std::uint32_t p = at + offset + 2;
            offset = next;
            if (token == StatementRem || token == StatementData || token == StatementError) continue;
            if (token > LastStatement && token <= 0x80) {
                met(number, p - 1, token, true, 1);
                if (token > LastTurboStatement) turbo = false;
                if (token == 0x54) continue; // "--", and text after it
            } else if (token > 0x80) {
                turbo = false; // LIST of Atari BASIC makes it REM; Turbo-BASIC's is unknown
            }
            bool value = false; // the token before was a value
            while (p < end) {
                const std::uint8_t b = byteAt(p);
                bool isValue = true;
                std::uint32_t size = 1;
                if (b >= 0x80) {
                } else if (b == TokenVariablePrefix) {
                    met(number, p, b, false, 2);
                    if (p + 1 >= end || 128u + byteAt(p + 1) >= variableCount()) turbo = false;
                    size = 2;
                } else if (b == TokenHex) {
                    met(number, p, b, false, 2);
                    std::uint8_t bcd[6] = {};
                    for (unsigned i = 0; i < 6; ++i)
                        bcd[i] = byteAt(p + 1 + i);
                    if (p + 7 > end || !hexValue(bcd)) turbo = false;
                    size = 7;
                } else if (b < TokenNumber) {
                    turbo = false; // a number to Atari BASIC's LIST, nothing of Turbo-BASIC's
                    size = 7;
                } else if (b == TokenNumber) {
                    size = 7;
                } else if (b == TokenString) {
                    size = 2u + (p + 1 < end ? byteAt(p + 1) : 0u);
                } else if (b <= LastOperator) {
                    isValue = false;
                } else {
                    met(number, p, b, false, 1);
                    if (b > LastTurboOperator) turbo = false;
                    isValue = isTurboValue(b);
                    if (isTurboFunction(b) && (p + 1 >= end || byteAt(p + 1) != 0x3A)) turbo = false;
                }
                if (isValue && value) turbo = false; // a value straight after a value
                value = isValue;
                p += size;
            }
        }
        at += length;
    }
    dialect_ = !foreign ? Dialect::AtariBasic : turbo && evidence >= 2 ? Dialect::TurboBasic : Dialect::Other;
}

std::uint8_t SavedProgram::cleared(std::uint32_t address, std::uint8_t byte) const {
    // CLR, which LOAD ends with, clears bit 0 of each value's type byte and
    // its six bytes of value.
    const unsigned place = (address - header_.vvtp) % 8;
    if (place == 0) return byte & 0xFE;
    if (place >= 2) return 0;
    return byte;
}

// Memory past the name table, walked as LIST walks it for a variable whose
// entry is not in the table: through the value table as CLR leaves it, and
// on into the program.
struct SavedProgram::Beyond {
    std::size_t from = 0; // where the table's entries end, from VNTP
    std::once_flag read;
    std::vector<VariableName> names; // from the first past the table's on
};

void SavedProgram::readNames() {
    // Memory from VNTP on, as the file holds it; the name table lies below
    // the value table, so its bytes are the file's as they stand.
    const std::span<const std::uint8_t> memory = bytes_.subspan(HeaderSize, memoryEnd_ - header_.vntp);
    const std::span<const std::uint8_t> table = memory.first(header_.vntd - header_.vntp);
    // The name table's entries, and whether each is a name.
    std::size_t entries = 0;
    bool allNames = true;
    std::size_t from = 0;
    for (std::size_t end = 0; end < table.size(); ++end) {
        if ((table[end] & 0x80) == 0) continue;
        allNames = allNames && isName(table.subspan(from, end + 1 - from));
        ++entries;
        from = end + 1;
    }
    // Bytes after the last entry are one cut off.
    if (from != table.size()) allNames = false;
    scrambled_ = !allNames || entries < variableCount();
    if (scrambled_) {
        names_.resize(NameCount);
        for (std::size_t n = 0; n < names_.size(); ++n) {
            VariableName& name = names_[n];
            name.bytes = "V" + std::to_string(n);
            if (n < variableCount()) {
                const std::uint8_t type = at(static_cast<std::uint32_t>(header_.vvtp + 8 * n));
                if (type & 0x80) {
                    name.bytes += '$';
                } else if (type & 0x40) {
                    name.bytes += '(';
                    name.skipsNext = true;
                }
            }
        }
        return;
    }
    // As LIST finds variable N: the N-th entry that ends with bit 7, counted
    // from VNTP through memory. The table's own entries are read now; those
    // past it (beyond_) when one is asked for.
    names_.resize(std::min(entries, NameCount));
    from = 0;
    for (std::size_t n = 0; n < names_.size(); ++n) {
        const std::size_t end = from + static_cast<std::size_t>(
            std::find_if(table.begin() + static_cast<std::ptrdiff_t>(from), table.end(),
                         [](std::uint8_t b) { return (b & 0x80) != 0; }) -
            (table.begin() + static_cast<std::ptrdiff_t>(from)));
        names_[n] = nameOf(table.subspan(from, end + 1 - from));
        from = end + 1;
    }
    if (names_.size() < NameCount) {
        beyond_ = std::make_shared<Beyond>();
        beyond_->from = from;
    }
}

const VariableName& SavedProgram::nameBeyond(std::size_t number) const {
    Beyond& beyond = *beyond_;
    std::call_once(beyond.read, [&] {
        const std::span<const std::uint8_t> memory = bytes_.subspan(HeaderSize, memoryEnd_ - header_.vntp);
        const std::size_t values = header_.vvtp - header_.vntp, statements = header_.stmtab - header_.vntp;
        std::vector<std::uint8_t> entry;
        std::size_t next = beyond.from;
        beyond.names.resize(NameCount - names_.size());
        for (VariableName& name : beyond.names) {
            entry.clear();
            while (next < memory.size()) {
                const std::size_t i = next++;
                entry.push_back(i >= values && i < statements
                                    ? cleared(static_cast<std::uint32_t>(header_.vntp + i), memory[i])
                                    : memory[i]);
                if (entry.back() & 0x80) break;
            }
            if (!entry.empty() && (entry.back() & 0x80) != 0) name = nameOf(entry);
            else name.found = false;
        }
    });
    return beyond.names[number - names_.size()];
}

LineSpan lineSpan(const SavedProgram& program) {
    const Header& h = program.header();
    LineSpan span;
    for (std::uint32_t at = h.stmtab; at + 3 <= h.starp;) {
        const unsigned number = program.wordAt(at), length = program.at(at + 2);
        if ((number & 0x8000) || length == 0 || at + length > h.starp) break;
        if (span.lines++ == 0) span.first = number;
        span.last = number;
        at += length;
    }
    return span;
}

std::size_t formatNumber(const std::uint8_t* bytes, char* out) {
    // The numbers most programs hold most, whole ones from 1 to 9999: one
    // byte of digits, or two, and zeros after them.
    if ((bytes[0] == 0x40 || bytes[0] == 0x41) && bytes[1] != 0 && (bytes[3] | bytes[4] | bytes[5]) == 0 &&
        (bytes[0] == 0x41 || bytes[2] == 0)) {
        const unsigned places = bytes[0] == 0x41 ? 2 : 1;
        char* o = out;
        for (unsigned i = 1; i <= places; ++i) {
            const unsigned high = bytes[i] >> 4, low = bytes[i] & 0xF;
            if (high > 9 || low > 9) return 0;
            if (high != 0 || i > 1) *o++ = static_cast<char>('0' + high);
            *o++ = static_cast<char>('0' + low);
        }
        return static_cast<std::size_t>(o - out);
    }
    if (std::all_of(bytes, bytes + 6, [](std::uint8_t b) { return b == 0; })) {
        out[0] = '0';
        return 1;
    }
    char digits[10];
    for (unsigned i = 0; i < 5; ++i) {
        const unsigned high = bytes[1 + i] >> 4, low = bytes[1 + i] & 0xF;
        if (high > 9 || low > 9) return 0;
        digits[2 * i] = static_cast<char>('0' + high);
        digits[2 * i + 1] = static_cast<char>('0' + low);
    }
    // A mantissa whose first byte is 0 is not normalized (or is a zero with
    // an exponent, or the zero that is never negative).
    if (bytes[1] == 0) return 0;
    char* o = out;
    if (bytes[0] & 0x80) *o++ = '-';
    const int exponent = bytes[0] & 0x7F; // a power of 100, excess 64
    int last = 9;
    while (last > 0 && digits[last] == '0')
        --last;
    if (exponent >= 0x3F && exponent <= 0x44) {
        // 0.01 to 1E10: the point after the first (exponent - 0x3F) bytes.
        const int point = 2 * (exponent - 0x3F);
        int first = digits[0] == '0' ? 1 : 0;
        if (point <= first) *o++ = '0';
        else
            for (int i = first; i < point; ++i)
                *o++ = digits[i];
        if (last >= point) {
            *o++ = '.';
            for (int i = point; i <= last; ++i)
                *o++ = digits[i];
        }
    } else {
        const int first = digits[0] == '0' ? 1 : 0;
        const int power = 2 * (exponent - 64) + (first == 0 ? 1 : 0);
        if (power <= -100 || power >= 100) return 0;
        *o++ = digits[first];
        if (last > first) {
            *o++ = '.';
            for (int i = first + 1; i <= last; ++i)
                *o++ = digits[i];
        }
        *o++ = 'E';
        *o++ = power < 0 ? '-' : '+';
        const int magnitude = power < 0 ? -power : power;
        *o++ = static_cast<char>('0' + magnitude / 10);
        *o++ = static_cast<char>('0' + magnitude % 10);
    }
    return static_cast<std::size_t>(o - out);
}

std::optional<std::string> formatNumber(std::span<const std::uint8_t, 6> bytes) {
    char out[24];
    const std::size_t size = formatNumber(bytes.data(), out);
    if (size == 0) return std::nullopt;
    return std::string(out, size);
}

namespace detail {

std::string_view statementText(std::uint8_t token) {
    // The statement name table, each name with the blank LIST prints after
    // it. 54, the implied LET, has none; 55's name is "ERROR-" and two
    // blanks, the last 0xA0.
    static constexpr std::string_view Names[LastStatement + 1] = {
        "REM ",      "DATA ",    "INPUT ",  "COLOR ",  "LIST ",     "ENTER ",   "LET ",      "IF ",
        "FOR ",      "NEXT ",    "GOTO ",   "GO TO ",  "GOSUB ",    "TRAP ",    "BYE ",      "CONT ",
        "COM ",      "CLOSE ",   "CLR ",    "DEG ",    "DIM ",      "END ",     "NEW ",      "OPEN ",
        "LOAD ",     "SAVE ",    "STATUS ", "NOTE ",   "POINT ",    "XIO ",     "ON ",       "POKE ",
        "PRINT ",    "RAD ",     "READ ",   "RESTORE ", "RETURN ",  "RUN ",     "STOP ",     "POP ",
        "? ",        "GET ",     "PUT ",    "GRAPHICS ", "PLOT ",   "POSITION ", "DOS ",     "DRAWTO ",
        "SETCOLOR ", "LOCATE ",  "SOUND ",  "LPRINT ", "CSAVE ",    "CLOAD ",   "",          "ERROR-   ",
    };
    return Names[token];
}

const OperatorText& operatorText(std::uint8_t token) {
    // 0x10 to 0x54, as LIST prints them: names that begin with a letter,
    // below the functions (0x3D), stand between blanks.
    static const OperatorText Operators[LastOperator - 0x10 + 1] = {
        {"\x02", true},  {""},        {","},       {"$"},      {":"},       {";"},       {"", false, true},
        {" GOTO "},      {" GOSUB "}, {" TO "},    {" STEP "}, {" THEN "},  {"#"},       {"<="},
        {"<>"},          {">="},      {"<"},       {">"},      {"="},       {"^"},       {"*"},
        {"+"},           {"-"},       {"/"},       {" NOT "},  {" OR "},    {" AND "},   {"("},
        {")"},           {"="},       {"="},       {"<="},     {"<>"},      {">="},      {"<"},
        {">"},           {"="},       {"+"},       {"-"},      {"("},       {""},        {""},
        {"("},           {"("},       {","},       {"STR$"},   {"CHR$"},    {"USR"},     {"ASC"},
        {"VAL"},         {"LEN"},     {"ADR"},     {"ATN"},    {"COS"},     {"PEEK"},    {"SIN"},
        {"RND"},         {"FRE"},     {"EXP"},     {"LOG"},    {"CLOG"},    {"SQR"},     {"SGN"},
        {"ABS"},         {"INT"},     {"PADDLE"},  {"STICK"},  {"PTRIG"},   {"STRIG"},
    };
    return Operators[token - 0x10];
}

std::string_view turboStatementText(std::uint8_t token) {
    static constexpr std::string_view Names[LastTurboStatement - LastStatement] = {
        "DPOKE ", "MOVE ",    "-MOVE ",  "*F ",   "REPEAT ", "UNTIL ",  "WHILE ",  "WEND ",   "ELSE ",
        "ENDIF ", "BPUT ",    "BGET ",   "FILLTO ", "DO ",   "LOOP ",   "EXIT ",   "DIR ",    "LOCK ",
        "UNLOCK ", "RENAME ", "DELETE ", "PAUSE ", "TIME$= ", "PROC ",  "EXEC ",   "ENDPROC ", "FCOLOR ",
        "*L ",    "-- ",      "RENUM ",  "DEL ",  "DUMP ",   "TRACE ",  "TEXT ",   "BLOAD ",  "BRUN ",
        "GO# ",   "# ",       "*B ",     "PAINT ", "CLS ",   "DSOUND ", "CIRCLE ", "%PUT ",   "%GET ",
    };
    return Names[token - LastStatement - 1];
}

std::string_view turboOperatorText(std::uint8_t token) {
    static constexpr std::string_view Names[LastTurboOperator - LastOperator] = {
        "DPEEK", "&",   "!",     "INSTR", "INKEY$", "EXOR",  "HEX$", "DEC", "DIV",
        "FRAC",  "TIME$", "TIME", "MOD",  "EXEC",   "RND",   "RAND", "TRUNC", "%0",
        "%1",    "%2",  "%3",    "GO#",   "UINSTR", "ERR",   "ERL",
    };
    return Names[token - LastOperator - 1];
}

bool isWordOperator(std::uint8_t t) {
    return (t >= 0x17 && t <= 0x1B) || (t >= 0x28 && t <= 0x2A) || t == 0x5A || t == 0x5D || t == 0x61 || t == 0x62 ||
           t == 0x6A;
}

Nesting nestingOf(std::uint8_t statement) {
    switch (statement) {
    case 7: case 8: case 0x3C: case 0x3E: case 0x45: case 0x4F: return Nesting::Opens;
    case 9: case 0x3D: case 0x3F: case 0x41: case 0x46: case 0x51: return Nesting::Closes;
    case 0x40: return Nesting::Else;
    default: return Nesting::None;
    }
}

} // namespace detail

namespace {

std::string hex(unsigned value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    return std::string("0x") + Digits[value >> 4 & 0xF] + Digits[value & 0xF];
}

} // namespace

std::string problemText(const ListOutcome& o) {
    const std::string line = "line " + std::to_string(o.line);
    const std::string where = line + ", at offset " + std::to_string(o.offset) + " of the file, ";
    switch (o.kind) {
    case ListOutcome::Complete: break;
    case ListOutcome::LengthZero:
        return line + ": its length is 0, where Atari BASIC's LIST would loop for ever (a protection)";
    case ListOutcome::OffsetBackwards:
        return line + ": a statement's offset (at offset " + std::to_string(o.offset) +
               " of the file) does not move forward, where Atari BASIC's LIST would loop for ever (a protection)";
    case ListOutcome::OtherBasic:
        return line + " uses " + (o.statementToken ? "statement" : "operator") + " token " + hex(o.token) +
               ", which Atari BASIC lacks: a program of another BASIC";
    case ListOutcome::BadNumber: return where + "holds a number that is no valid BCD";
    case ListOutcome::PastProgramEnd: return where + "runs past the program's end";
    case ListOutcome::PastLineEnd: return where + "has a statement that runs past the line's end";
    case ListOutcome::PastStatementEnd: return where + "has a number that runs past its statement's end";
    case ListOutcome::Nameless:
        return where + "uses variable " + std::to_string(o.token) + ", of which the program holds no name";
    }
    return {};
}

std::string scrambledText(const SavedProgram& program) {
    const std::size_t count = std::max<std::size_t>(program.variableCount(), 1);
    return "the variable names are scrambled: listed as V0 to V" + std::to_string(count - 1);
}

} // namespace m65::basic
