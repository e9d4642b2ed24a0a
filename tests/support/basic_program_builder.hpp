#pragma once

// Builds the bytes of a saved Atari BASIC program from a readable
// description: variables by name, lines of statements, each statement's
// body as tokens with helpers for numbers, strings and variables.
//
//   BasicProgramBuilder basic;
//   const auto a = basic.variable("A");
//   basic.line(10).statement(Let, {a, Op::AssignNumber, num("1"), Op::EndOfLine});

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace m65::fixtures {

using BasicBytes = std::vector<std::uint8_t>;

// Operator tokens by what they are.
namespace BasicOp {
inline constexpr std::uint8_t Comma = 0x12, Dollar = 0x13, Colon = 0x14, Semicolon = 0x15, EndOfLine = 0x16,
                              Goto = 0x17, Gosub = 0x18, To = 0x19, Step = 0x1A, Then = 0x1B, Hash = 0x1C,
                              LessEqual = 0x1D, NotEqual = 0x1E, GreaterEqual = 0x1F, Less = 0x20, Greater = 0x21,
                              Equal = 0x22, Power = 0x23, Times = 0x24, Plus = 0x25, Minus = 0x26, Divide = 0x27,
                              Not = 0x28, Or = 0x29, And = 0x2A, Open = 0x2B, Close = 0x2C, AssignNumber = 0x2D,
                              AssignString = 0x2E, StringLessEqual = 0x2F, StringEqual = 0x34, UnaryPlus = 0x35,
                              UnaryMinus = 0x36, StringSubscript = 0x37, ArraySubscript = 0x38, DimArray = 0x39,
                              FunctionOpen = 0x3A, DimString = 0x3B, SubscriptComma = 0x3C, Str = 0x3D, Usr = 0x3F,
                              Asc = 0x40, Peek = 0x46, Strig = 0x54;
}

// Statement tokens used by the tests.
namespace BasicStatement {
inline constexpr std::uint8_t Rem = 0, Data = 1, Let = 6, If = 7, For = 8, Next = 9, Goto = 10, Dim = 20, End = 21,
                              Save = 25, On = 30, Print = 32, Return = 36, Sound = 50, ImpliedLet = 54, Error = 55;
}

// A number as BASIC's tokenizer stores it: 0x0E and six bytes of BCD, from
// its decimal text ("10", "0.5", "1E-03", "-3.096E-13").
inline BasicBytes basicNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') negative = true, text.remove_prefix(1);
    const std::size_t e = text.find('E');
    const std::string_view mantissa = text.substr(0, e);
    std::string digits;
    int before = 0; // digits before the point
    bool point = false;
    for (const char c : mantissa) {
        if (c == '.') point = true;
        else digits += c, before += point ? 0 : 1;
    }
    while (!digits.empty() && digits[0] == '0')
        digits.erase(0, 1), --before;
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // The power of ten of the first digit.
    int exponent = before - 1 + (e == std::string_view::npos ? 0 : std::stoi(std::string(text.substr(e + 1))));
    BasicBytes bytes = {0x0E, 0, 0, 0, 0, 0, 0};
    if (digits.empty()) return bytes;
    // value = d.ddd x 10^exponent = mantissa x 100^power, mantissa 1 to 99.99
    int power = exponent >= 0 ? exponent / 2 : -((-exponent + 1) / 2);
    if (exponent - 2 * power == 0) digits.insert(digits.begin(), '0');
    digits.resize(10, '0');
    bytes[1] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | (power + 64));
    for (unsigned b = 0; b < 5; ++b)
        bytes[2 + b] = static_cast<std::uint8_t>((digits[2 * b] - '0') << 4 | (digits[2 * b + 1] - '0'));
    return bytes;
}

inline BasicBytes basicString(std::string_view text) {
    BasicBytes bytes(2 + text.size());
    bytes[0] = 0x0F;
    bytes[1] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 2);
    return bytes;
}

// A piece of a statement's body: a token, a variable or a run of bytes.
struct BasicPiece {
    BasicBytes bytes;
    BasicPiece(std::uint8_t token) : bytes{token} {}
    BasicPiece(BasicBytes run) : bytes(std::move(run)) {}
    BasicPiece(const char* raw) : bytes(raw, raw + std::char_traits<char>::length(raw)) {}
};

class BasicProgramBuilder {
public:
    // A variable's token (0x80 + its number). The name ends in '$' for a
    // string and in '(' for an array, as BASIC stores them.
    std::uint8_t variable(std::string name) {
        names_.push_back(std::move(name));
        return static_cast<std::uint8_t>(0x80 + names_.size() - 1);
    }

    class Line {
    public:
        Line& statement(std::uint8_t token, std::initializer_list<BasicPiece> body = {}) {
            BasicBytes bytes = {token};
            for (const BasicPiece& piece : body)
                bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
            statements.push_back(std::move(bytes));
            return *this;
        }
        unsigned number;
        std::vector<BasicBytes> statements;
    };
    Line& line(unsigned number) {
        lines_.push_back(Line{number, {}});
        return lines_.back();
    }

    // The name table written as these bytes instead of from the names.
    BasicProgramBuilder& nameTable(BasicBytes bytes) {
        rawNames_ = std::move(bytes);
        hasRawNames_ = true;
        return *this;
    }
    // VNTP above 0x100, as programs loaded and saved again have it: SAVE
    // then writes VNTP - 0x100 bytes more than the tables.
    BasicProgramBuilder& nameTableAt(std::uint16_t vntp) {
        vntp_ = vntp;
        return *this;
    }

    // The file, with the direct line (32768: SAVE "D:X") at its end.
    BasicBytes bytes() const {
        BasicBytes names;
        if (hasRawNames_) {
            names = rawNames_;
        } else {
            for (const std::string& name : names_) {
                names.insert(names.end(), name.begin(), name.end());
                names.back() |= 0x80;
            }
        }
        names.push_back(0); // the byte at VNTD
        BasicBytes values;
        for (std::size_t n = 0; n < names_.size(); ++n) {
            const char last = names_[n].back();
            values.push_back(last == '$' ? 0x80 : last == '(' ? 0x40 : 0x00);
            values.push_back(static_cast<std::uint8_t>(n));
            values.insert(values.end(), 6, 0);
        }
        BasicBytes table;
        std::size_t directLine = 0;
        std::vector<Line> all = lines_;
        all.push_back(Line{0x8000, {{BasicStatement::Save, 0x0F, 3, 'D', ':', 'X', BasicOp::EndOfLine}}});
        for (const Line& l : all) {
            if (l.number == 0x8000) directLine = table.size();
            BasicBytes bytes = {static_cast<std::uint8_t>(l.number), static_cast<std::uint8_t>(l.number >> 8), 0};
            for (const BasicBytes& s : l.statements) {
                const std::size_t next = bytes.size() + 1 + s.size();
                if (next > 255) throw std::length_error("a BASIC line of more than 255 bytes");
                bytes.push_back(static_cast<std::uint8_t>(next));
                bytes.insert(bytes.end(), s.begin(), s.end());
            }
            bytes[2] = static_cast<std::uint8_t>(bytes.size());
            table.insert(table.end(), bytes.begin(), bytes.end());
        }
        const unsigned vntp = vntp_, vntd = vntp + static_cast<unsigned>(names.size()) - 1, vvtp = vntd + 1;
        const unsigned stmtab = vvtp + static_cast<unsigned>(values.size());
        const unsigned stmcur = stmtab + static_cast<unsigned>(directLine);
        const unsigned starp = stmtab + static_cast<unsigned>(table.size());
        BasicBytes file;
        for (const unsigned w : {0u, vntp, vntd, vvtp, stmtab, stmcur, starp}) {
            file.push_back(static_cast<std::uint8_t>(w));
            file.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        file.insert(file.end(), names.begin(), names.end());
        file.insert(file.end(), values.begin(), values.end());
        file.insert(file.end(), table.begin(), table.end());
        // What SAVE writes beyond STARP where VNTP is above 0x100.
        file.insert(file.end(), vntp - 0x100, 0x00);
        return file;
    }

private:
    std::vector<std::string> names_;
    BasicBytes rawNames_;
    bool hasRawNames_ = false;
    std::uint16_t vntp_ = 0x100;
    std::vector<Line> lines_;
};

// A program with a string of graphics and inverse characters, and what
// LIST lists of it.
inline BasicBytes basicGame() {
    BasicProgramBuilder basic;
    const std::uint8_t score = basic.variable("SCORE"), name = basic.variable("N$");
    basic.line(10).statement(BasicStatement::Rem, {" \xD4\xCF\xD0 \x11\x12\x05\x9B"});
    basic.line(20)
        .statement(BasicStatement::Dim, {name, BasicOp::DimString, basicNumber("8"), BasicOp::Close, BasicOp::Colon})
        .statement(BasicStatement::ImpliedLet, {score, BasicOp::AssignNumber, basicNumber("0.5"), BasicOp::EndOfLine});
    basic.line(30).statement(BasicStatement::Print, {basicString(std::string_view("\x00\xC8I\x7B", 4)),
                                                     BasicOp::Semicolon, score, BasicOp::EndOfLine});
    basic.line(40).statement(BasicStatement::End, {BasicOp::EndOfLine});
    return basic.bytes();
}
inline const char* const BasicGameListed = "10 REM  TOP ┏━┓\n"
                                           "20 DIM N$(8):SCORE=0.5\n"
                                           "30 PRINT \"♥HI♠\";SCORE\n"
                                           "40 END \n";

} // namespace m65::fixtures
