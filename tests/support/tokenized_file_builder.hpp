#pragma once

// Builds tokenized MAC/65 files from a readable description of their lines,
// so that every fixture can be made again instead of being edited as hex.

#include "token_vocabulary.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace m65::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bytes as hexadecimal pairs, for test names and failure messages.
inline std::string hexOf(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// The body of one line record, item by item.
class Line {
public:
    explicit Line(std::uint16_t number) : number_(number) {}

    // A label: its length + 128, then its characters.
    Line& label(std::string_view name) { return counted(name); }
    // A statement token, found by its text (the first slot that has it).
    Line& statement(std::string_view text) { return token(find(ListerVocabulary.statements.texts, text)); }
    // An operand token, found by its text (the first slot that has it).
    Line& op(std::string_view text) { return token(find(ListerVocabulary.operands.texts, text)); }
    // Symbols, strings and other source characters stored as they are.
    Line& chars(std::string_view text) { return counted(text); }
    Line& hexWord(std::uint16_t value) { return bytes({5, low(value), high(value)}); }
    Line& hexByte(std::uint8_t value) { return bytes({6, value}); }
    Line& decimalWord(std::uint16_t value) { return bytes({7, low(value), high(value)}); }
    Line& decimalByte(std::uint8_t value) { return bytes({8, value}); }
    Line& character(std::uint8_t c) { return bytes({10, c}); }
    // A comment after the statement: token 59 and the rest of the line.
    Line& comment(std::string_view text) { return token(59).raw(bytesOf(text)); }
    // A line that is only text (first byte 88), such as a whole-line comment.
    Line& text(std::string_view line) { return token(88).raw(bytesOf(line)); }
    Line& token(std::uint8_t value) { return bytes({value}); }
    Line& bytes(std::initializer_list<std::uint8_t> values) { return raw(Bytes(values)); }
    Line& raw(const Bytes& values) {
        body_.insert(body_.end(), values.begin(), values.end());
        return *this;
    }
    // Stores this record length byte instead of the body's length + 3.
    Line& lengthByte(std::uint8_t value) {
        lengthByte_ = value;
        return *this;
    }

    std::size_t recordSize() const { return body_.size() + 3; }
    const Bytes& body() const { return body_; }

    void appendTo(Bytes& out) const {
        if (body_.size() > 252) throw std::length_error("a record body holds at most 252 bytes");
        out.push_back(low(number_));
        out.push_back(high(number_));
        out.push_back(lengthByte_.value_or(static_cast<std::uint8_t>(body_.size() + 3)));
        out.insert(out.end(), body_.begin(), body_.end());
    }

private:
    static std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
    static std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

    static std::uint8_t find(const TokenTexts& texts, std::string_view text) {
        for (std::size_t token = 0; token < texts.size(); ++token)
            if (texts[token].data() != nullptr && text == texts[token]) return static_cast<std::uint8_t>(token);
        throw std::invalid_argument("no token has the text " + std::string(text));
    }

    Line& counted(std::string_view text) {
        if (text.size() > 127) throw std::length_error("a counted item holds at most 127 bytes");
        token(static_cast<std::uint8_t>(0x80 + text.size()));
        return raw(bytesOf(text));
    }

    std::uint16_t number_;
    Bytes body_;
    std::optional<std::uint8_t> lengthByte_;
};

class TokenizedFileBuilder {
public:
    Line& line(std::uint16_t number) { return lines_.emplace_back(number); }

    // Bytes after the last record, counted by the length field.
    TokenizedFileBuilder& trailing(const Bytes& bytes) {
        trailing_.insert(trailing_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Stores this length field instead of the true one.
    TokenizedFileBuilder& lengthField(std::uint16_t value) {
        lengthField_ = value;
        return *this;
    }

    Bytes bytes() const {
        Bytes out{0xFE, 0xFE, 0, 0};
        for (const Line& line : lines_)
            line.appendTo(out);
        out.insert(out.end(), trailing_.begin(), trailing_.end());
        if (out.size() - 4 > 0xFFFF) throw std::length_error("a tokenized file holds at most 65,535 bytes of records");
        const std::size_t length = lengthField_.value_or(static_cast<std::uint16_t>(out.size() - 4));
        out[2] = static_cast<std::uint8_t>(length & 0xFF);
        out[3] = static_cast<std::uint8_t>(length >> 8);
        return out;
    }

    void write(const std::string& path) const { writeFile(path, bytes()); }

    static void writeFile(const std::string& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    }

private:
    std::deque<Line> lines_;
    Bytes trailing_;
    std::optional<std::uint16_t> lengthField_;
};

} // namespace m65::fixtures
