// Lines of text into a SAVE file, as Atari BASIC's ENTER and SAVE make it.

#include "basic_encoder.hpp"

#include "basic_list.hpp"
#include "basic_program.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace m65::basic {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Operator and function tokens by name.
namespace tok {
// One character can have several tokens, chosen by where it stands. '(' has six, from Open in a
// plain expression to DimStringParen in DIM A$(, though Close ends all of them; ',' is
// SubscriptComma inside subscripts and function arguments and Comma elsewhere.
constexpr std::uint8_t Comma = 0x12, Colon = 0x14, Semicolon = 0x15, EndOfLine = 0x16, Goto = 0x17, Gosub = 0x18,
                       To = 0x19, Step = 0x1A, Then = 0x1B, Hash = 0x1C, Not = 0x28, Open = 0x2B, Close = 0x2C,
                       AssignNumber = 0x2D, AssignString = 0x2E, UnaryPlus = 0x35, UnaryMinus = 0x36,
                       StringParen = 0x37, ArrayParen = 0x38, DimArrayParen = 0x39, FunctionParen = 0x3A,
                       DimStringParen = 0x3B, SubscriptComma = 0x3C;
} // namespace tok

// Statement tokens.
namespace st {
// A statement's place in this list is its token, so the order is fixed by the file format: Rem is
// 0, Let 6 and ImpliedLet 54. keyword() also walks the table in this order, which decides what an
// abbreviation means.
enum : std::uint8_t {
    Rem, Data, Input, Color, List, Enter, Let, If, For, Next, Goto, GoTo, Gosub, Trap, Bye, Cont, Com, Close, Clr, Deg,
    Dim, End, New, Open, Load, Save, Status, Note, Point, Xio, On, Poke, Print, Rad, Read, Restore, Return, Run, Stop,
    Pop, Question, Get, Put, Graphics, Plot, Position, Dos, Drawto, Setcolor, Locate, Sound, Lprint, Csave, Cload,
    ImpliedLet
};
} // namespace st

enum class Type { Number, String };

// A binary operator: its text and its tokens between numbers and between
// strings (0 where strings take none), in the operator table's order.
struct Binary {
    std::string_view text;
    std::uint8_t number, string;
};
// The first text that matches is taken, so "<=" and "<>" have to stand before "<", and ">=" before
// ">". Otherwise A<=B would give the token of "<" and leave '=' where a value should start.
constexpr Binary Binaries[] = {
    {"<=", 0x1D, 0x2F}, {"<>", 0x1E, 0x30}, {">=", 0x1F, 0x31}, {"<", 0x20, 0x32}, {">", 0x21, 0x33},
    {"=", 0x22, 0x34},  {"^", 0x23, 0},     {"*", 0x24, 0},     {"+", 0x25, 0},    {"-", 0x26, 0},
    {"/", 0x27, 0},     {"OR", 0x29, 0},    {"AND", 0x2A, 0},
};

// A function: its token, what it takes and what it gives.
struct Function {
    std::string_view name;
    std::uint8_t token;
    Type takes, gives;
    bool many = false; // USR: a number and any more after commas
};
// A name counts as a function only with '(' after it, blanks allowed between. SINE(1) therefore
// misses SIN and becomes an element of the array SINE.
constexpr Function Functions[] = {
    {"STR$", 0x3D, Type::Number, Type::String}, {"CHR$", 0x3E, Type::Number, Type::String},
    {"USR", 0x3F, Type::Number, Type::Number, true}, {"ASC", 0x40, Type::String, Type::Number},
    {"VAL", 0x41, Type::String, Type::Number},  {"LEN", 0x42, Type::String, Type::Number},
    {"ADR", 0x43, Type::String, Type::Number},  {"ATN", 0x44, Type::Number, Type::Number},
    {"COS", 0x45, Type::Number, Type::Number},  {"PEEK", 0x46, Type::Number, Type::Number},
    {"SIN", 0x47, Type::Number, Type::Number},  {"RND", 0x48, Type::Number, Type::Number},
    {"FRE", 0x49, Type::Number, Type::Number},  {"EXP", 0x4A, Type::Number, Type::Number},
    {"LOG", 0x4B, Type::Number, Type::Number},  {"CLOG", 0x4C, Type::Number, Type::Number},
    {"SQR", 0x4D, Type::Number, Type::Number},  {"SGN", 0x4E, Type::Number, Type::Number},
    {"ABS", 0x4F, Type::Number, Type::Number},  {"INT", 0x50, Type::Number, Type::Number},
    {"PADDLE", 0x51, Type::Number, Type::Number}, {"STICK", 0x52, Type::Number, Type::Number},
    {"PTRIG", 0x53, Type::Number, Type::Number}, {"STRIG", 0x54, Type::Number, Type::Number},
};

bool isLetter(int c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The variables of the program, numbered in the order they first appear;
// a name holds its '$' or '('.
class Variables {
public:
    // The token of the variable, added where it is new; nothing past 128.
    std::optional<std::uint8_t> token(const std::string& name) {
        const auto found = std::find(names_.begin(), names_.end(), name);
        // Tokens run from 0x80 for the first name to 0xFF for the 128th, so a 129th would not fit
        // a byte. A, A$ and A( are different names and take three tokens.
        if (found != names_.end()) return static_cast<std::uint8_t>(0x80 + (found - names_.begin()));
        if (names_.size() == 128) return std::nullopt;
        // A name stays once it is added, even where its line is later replaced by another of the
        // same number. The order here is also that of the name and value tables in
        // encodeProgram().
        names_.push_back(name);
        return static_cast<std::uint8_t>(0x80 + names_.size() - 1);
    }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};

// Six bytes of BCD from a number's text as AFP reads it: the digits that
// the mantissa holds (ten, or nine where the exponent is odd), the rest cut
// off; nothing where the number is too large.
std::optional<std::array<std::uint8_t, 6>> bcdOf(std::string digits, int pointAfter, int exponent) {
    std::array<std::uint8_t, 6> bcd{};
    // The digits hold no point; pointAfter says how many of them stand before it. For 123.45 that
    // is "12345" and 3, so the first digit's power of ten comes to 3 - 1 - 0 = 2.
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return bcd; // zero
    // The power of ten of the first significant digit.
    int power10 = pointAfter - 1 - static_cast<int>(first) + exponent;
    digits.erase(0, first);
    // Rounds down, also below zero, as the remainder has to be 0 or 1: a power of -1 gives -1 and
    // remainder 1, where plain division would give 0 and remainder -1.
    const int power = power10 >= 0 ? power10 / 2 : -((-power10 + 1) / 2); // of 100
    // Each byte holds two digits, so an even power leaves one digit alone in the first byte.
    // 123.45 (power 2) becomes 0123450000 and the bytes 41 01 23 45 00 00; 12.5 (power 1) needs no
    // zero and gives 40 12 50 00 00 00.
    if (power10 - 2 * power == 0) digits.insert(digits.begin(), '0');
    digits.resize(10, '0');
    if (power + 64 > 0x7F - 14) return std::nullopt; // past 9.99E+97
    if (power + 64 < 64 - 49) return bcd;          // below 1E-98: zero
    bcd[0] = static_cast<std::uint8_t>(power + 64);
    for (unsigned b = 0; b < 5; ++b)
        bcd[1 + b] = static_cast<std::uint8_t>((digits[2 * b] - '0') << 4 | (digits[2 * b + 1] - '0'));
    return bcd;
}

// One line of text as ENTER tokenizes it.
class LineEncoder {
public:
    // Both the text and the variables are only referred to, so they have to outlive the encoder.
    // It encodes one line: the cursor, output and problem are not reset.
    LineEncoder(std::span<const std::uint8_t> text, Variables& variables) : in_(text), variables_(variables) {}

    // The line's number and its statements, or the problem.
    bool encode(unsigned& number, Bytes& line) {
        skipBlanks();
        if (!isDigit(peek())) return fail("no line number: ENTER would run the line at once");
        std::uint32_t value = 0;
        const std::size_t start = at_;
        while (isDigit(peek())) {
            // The cap keeps a long run of digits from overflowing, and 100000 is still far enough
            // past 32767 to be refused below.
            value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(in_[at_] - '0'), 100000);
            ++at_;
        }
        if (value >= 32768) {
            at_ = start;
            return fail("the line number is 32768 or more: ENTER would run the line at once");
        }
        number = value;
        skipBlanks();
        if (atEnd()) return fail("a line number alone: ENTER would delete the line");
        // The line starts with its number, low byte first, and a place for its length, which is
        // known only after the last statement.
        out_ = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8), 0};
        for (;;) {
            // Each statement starts with a byte that gives the offset, from the line's start, of
            // what follows the statement. 10 END comes to 0A 00 06 06 15 16: length 6, and offset
            // 6 for its one statement.
            const std::size_t offsetAt = out_.size();
            out_.push_back(0);
            bool endsLine = false;
            if (!statement(endsLine)) return false;
            out_[offsetAt] = static_cast<std::uint8_t>(std::min<std::size_t>(out_.size(), 255));
            if (out_.size() > 255) return fail("the line is longer than the 255 bytes that a line holds", 0);
            if (endsLine) break;
        }
        out_[2] = static_cast<std::uint8_t>(out_.size());
        line = std::move(out_);
        return true;
    }

    std::size_t column() const { return column_; }
    const std::string& problem() const { return problem_; }

private:
    int peek() const { return at_ < in_.size() ? in_[at_] : -1; }
    bool atEnd() const { return at_ >= in_.size(); }
    void skipBlanks() {
        while (at_ < in_.size() && in_[at_] == ' ')
            ++at_;
    }
    bool fail(std::string why) { return fail(std::move(why), at_ + 1); }
    bool fail(std::string why, std::size_t column) {
        // The first problem is the one kept, so a later failure on the way out cannot hide the
        // real place. The result is false so that a parser can return the call itself.
        if (problem_.empty()) {
            problem_ = std::move(why);
            column_ = column;
        }
        return false;
    }
    bool expected(const std::string& what) {
        const int c = peek();
        if (c >= 'a' && c <= 'z') return fail("a lowercase letter, where Atari BASIC takes capitals only");
        return fail(what + " expected" + (atEnd() ? " before the line's end" : ""));
    }
    void emit(std::uint8_t byte) { out_.push_back(byte); }

    // Text at the cursor (after blanks): taken where it is there.
    bool take(std::string_view text) {
        // Blanks are passed even where the text is not found. What follows the word is not looked
        // at, so THEN is also taken from THENB=1.
        skipBlanks();
        if (!startsWith(text)) return false;
        at_ += text.size();
        return true;
    }
    bool takeToken(std::string_view text, std::uint8_t token) {
        if (!take(text)) return false;
        emit(token);
        return true;
    }

    // The statement's name, as SEARCH finds it: the first entry of the
    // table that the text begins with, or that the letters before a '.'
    // begin; none is the implied LET.
    std::uint8_t keyword() {
        skipBlanks();
        // Order decides between names with the same start: a '.' takes the first entry that has
        // agreed so far. P. gives Point (28), ahead of Poke (31) and Print (32), and a lone '.'
        // agrees with entry 0, Rem.
        for (std::uint8_t token = 0; token < st::ImpliedLet; ++token) {
            std::string_view name = detail::statementText(token);
            name.remove_suffix(1); // its blank
            for (std::size_t i = 0;; ++i) {
                if (i == name.size()) {
                    at_ += i;
                    return token;
                }
                if (at_ + i >= in_.size()) break;
                const int c = in_[at_ + i];
                if (c == '.') {
                    at_ += i + 1;
                    return token;
                }
                if (c != name[i]) break;
            }
        }
        return st::ImpliedLet;
    }

    // A statement of Turbo-BASIC XL's where Atari BASIC would take a
    // variable's name: refused, not made a LET.
    bool turboStatement() {
        skipBlanks();
        for (std::uint8_t token = LastStatement + 1; token <= LastTurboStatement; ++token) {
            std::string_view name = detail::turboStatementText(token);
            name.remove_suffix(1);
            if (!startsWith(name)) continue;
            std::size_t after = at_ + name.size();
            if (isLetter(name.back()) && after < in_.size() && (isLetter(in_[after]) || isDigit(in_[after]))) continue;
            while (after < in_.size() && in_[after] == ' ')
                ++after;
            // One of these after the name shows a variable being set, so the name followed by =1
            // remains an implied LET, while the name alone or with an operand is refused.
            if (after < in_.size() && (in_[after] == '=' || in_[after] == '(' || in_[after] == '$')) continue;
            return fail(std::string(name) + " is a statement of Turbo-BASIC XL, which tokenize does not write");
        }
        return true;
    }

    // One statement and what ends it; `endsLine` where it is the last.
    bool statement(bool& endsLine) {
        const std::uint8_t token = keyword();
        if (token == st::ImpliedLet && !turboStatement()) return false;
        emit(token);
        // Both take the rest of the line byte for byte, ':' and lowercase included, so nothing can
        // follow them. Their text ends with 0x9B, the ATASCII end of line, in place of the
        // EndOfLine token.
        if (token == st::Rem || token == st::Data) {
            skipBlanks();
            out_.insert(out_.end(), in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.end());
            out_.push_back(0x9B);
            at_ = in_.size();
            endsLine = true;
            return true;
        }
        bool thenStatement = false;
        if (!body(token, thenStatement)) return false;
        // No ':' is written between THEN and its statement. With endsLine still false, encode()
        // opens a new statement, which gets its own offset byte.
        if (thenStatement) return true; // the statement after THEN follows as one of its own
        return endOfStatement(endsLine);
    }

    bool endOfStatement(bool& endsLine) {
        skipBlanks();
        if (atEnd()) {
            emit(tok::EndOfLine);
            endsLine = true;
            return true;
        }
        if (peek() == ':') {
            ++at_;
            emit(tok::Colon);
            skipBlanks();
            if (atEnd()) return expected("a statement after ':'");
            return true;
        }
        for (const std::string_view op : {"DIV", "MOD", "EXOR", "&", "!"})
            if (startsWith(op))
                return fail(std::string(op) + " is an operator of Turbo-BASIC XL, which tokenize does not write");
        return expected("':' or the line's end");
    }

    bool atStatementEnd() {
        skipBlanks();
        return atEnd() || peek() == ':';
    }

    // The body of each statement, as the syntax tables have it.
    bool body(std::uint8_t token, bool& thenStatement) {
        // Tokens are emitted while the text is read, so the order of calls in each case is both
        // the syntax and the order of the bytes. `&&` stops at the first part that fails, and
        // since a failed line is dropped whole, the bytes already emitted need no undoing.
        switch (token) {
        case st::Let:
        case st::ImpliedLet: return assignment();
        case st::Print:
        case st::Question:
        case st::Lprint: return printList(token != st::Lprint);
        case st::Input: return channelThen(true) && variableList();
        case st::Read: return variableList();
        case st::If: {
            if (!numeric()) return false;
            if (!takeToken("THEN", tok::Then)) return expected("THEN");
            skipBlanks();
            // Digits after THEN are a constant and not an expression, so in IF A THEN 100 the
            // statement ends here and only ':' or the line's end may follow.
            if (isDigit(peek()) || peek() == '.') return number();
            if (atEnd()) return expected("a line number or a statement after THEN");
            thenStatement = true;
            return true;
        }
        case st::For:
            return numericVariable() && assign(Type::Number) && numeric() &&
                   (takeToken("TO", tok::To) || expected("TO")) && numeric() &&
                   (!takeToken("STEP", tok::Step) || numeric());
        case st::Next: return numericVariable();
        case st::Goto:
        case st::GoTo:
        case st::Gosub:
        case st::Trap:
        case st::Graphics:
        case st::Color: return numeric();
        case st::Restore: return atStatementEnd() || numeric();
        case st::On:
            return numeric() && ((takeToken("GOTO", tok::Goto) || takeToken("GOSUB", tok::Gosub)) ||
                                 expected("GOTO or GOSUB")) &&
                   numericList();
        case st::Dim:
        case st::Com: return dimList();
        case st::Poke:
        case st::Plot:
        case st::Position:
        case st::Drawto: return numericList(2);
        case st::Setcolor: return numericList(3);
        case st::Sound: return numericList(4);
        case st::Locate: return numeric() && comma() && numeric() && comma() && numericVariable();
        case st::Open:
            return channel() && comma() && numeric() && comma() && numeric() && comma() && stringExpression();
        case st::Close: return channel();
        case st::Status: return channel() && comma() && numericVariable();
        case st::Note: return channel() && comma() && numericVariable() && comma() && numericVariable();
        case st::Point: return channel() && comma() && numeric() && comma() && numeric();
        case st::Get: return channel() && comma() && numericVariable();
        case st::Put: return channel() && comma() && numeric();
        case st::Xio:
            return numeric() && comma() && channel() && comma() && numeric() && comma() && numeric() && comma() &&
                   stringExpression();
        case st::Load:
        case st::Save:
        case st::Enter: return stringExpression();
        case st::Run: return atStatementEnd() || stringExpression();
        case st::List: {
            if (atStatementEnd()) return true;
            skipBlanks();
            // The file name is optional, so the start decides: LIST "D:X",10,20 has one, LIST
            // 10,20 has none. After the name and its ',' the range is read as without a name.
            if (peek() == '"' || startsStringVariable()) {
                if (!stringExpression()) return false;
                if (!atStatementEnd() && !comma()) return false;
                if (atStatementEnd()) return true;
            }
            return numeric() && (atStatementEnd() || (comma() && numeric()));
        }
        default: return true; // END, STOP, NEW, BYE, CONT, CLR, DEG, RAD, DOS, POP, RETURN, CSAVE, CLOAD
        }
    }

    bool comma() { return takeToken(",", tok::Comma) || expected("','"); }
    bool channel() { return (takeToken("#", tok::Hash) || expected("'#'")) && numeric(); }
    // INPUT's and PRINT's optional "#n" and the ',' or ';' after it.
    bool channelThen(bool required) {
        skipBlanks();
        if (peek() != '#') return true;
        if (!channel()) return false;
        if (takeToken(",", tok::Comma) || takeToken(";", tok::Semicolon)) return true;
        // INPUT needs a separator after its channel, while PRINT #1 may end there.
        return (!required && atStatementEnd()) || expected("',' or ';'");
    }
    bool numericList(std::size_t count = 0) {
        if (!numeric()) return false;
        // With count 0 the condition takes the ',' itself and the list runs as long as commas
        // follow, with at least one value. With count 3 it runs for n = 1 and 2, each needing ','
        // and a number, which makes exactly three.
        for (std::size_t n = 1; count == 0 ? takeToken(",", tok::Comma) : n < count; ++n)
            if ((count != 0 && !comma()) || !numeric()) return false;
        return true;
    }

    bool printList(bool channelAllowed) {
        if (channelAllowed && !channelThen(false)) return false;
        // Items, each after a ',' or ';' but the first.
        bool separated = true;
        while (!atStatementEnd()) {
            if (takeToken(",", tok::Comma) || takeToken(";", tok::Semicolon)) {
                separated = true;
                continue;
            }
            // Two values need a separator between them, but separators may repeat or end the list:
            // PRINT A;;B and PRINT A; pass, PRINT A "X" does not.
            if (!separated) return expected("',', ';', ':' or the line's end");
            Type type;
            if (!expression(type)) return false;
            separated = false;
        }
        return true;
    }

    bool variableList() {
        do {
            Type type;
            if (!variableReference(type, false)) return false;
        } while (takeToken(",", tok::Comma));
        return true;
    }

    bool dimList() {
        do {
            skipBlanks();
            std::string name;
            if (!identifier(name)) return expected("a variable to dimension");
            const bool string = take("$");
            if (string) name += '$';
            if (!take("(")) return expected("'('");
            // The array's name is stored with its '(' and the string's without, just as
            // variableReference() does it. That is how DIM A(5) and a later A(1) come to share a
            // token.
            if (!variableToken(string ? name : name + "(")) return false;
            emit(string ? tok::DimStringParen : tok::DimArrayParen);
            if (!numeric()) return false;
            // Arrays may have a second size, strings only a length. This ',' lies within the
            // brackets and has its own token; the one between variables is Comma.
            if (!string && takeToken(",", tok::SubscriptComma) && !numeric()) return false;
            if (!takeToken(")", tok::Close)) return expected("')'");
        } while (takeToken(",", tok::Comma));
        return true;
    }

    // LET's and the implied LET's: a variable, '=', a value of its type.
    bool assignment() {
        Type type;
        if (!variableReference(type, false)) return false;
        return assign(type) && (type == Type::Number ? numeric() : stringExpression());
    }
    bool assign(Type type) {
        return takeToken("=", type == Type::Number ? tok::AssignNumber : tok::AssignString) || expected("'='");
    }

    // An expression that must give a number, or a string.
    bool expressionOf(Type wanted) {
        const std::size_t column = at_;
        Type type;
        if (!expression(type)) return false;
        if (type == wanted) return true;
        return fail(wanted == Type::Number ? "a number expected, not a string" : "a string expected, not a number",
                    column + 1);
    }
    bool numeric() { return expressionOf(Type::Number); }
    bool stringExpression() { return expressionOf(Type::String); }

    // The binary operator at the cursor, if any (taken), in the table's order.
    const Binary* binary() {
        skipBlanks();
        for (const Binary& b : Binaries)
            if (startsWith(b.text)) {
                at_ += b.text.size();
                return &b;
            }
        return nullptr;
    }

    // Values joined by binary operators, of numbers; a value is a number, or
    // a comparison of two strings (which gives one), or a string alone.
    bool expression(Type& type) {
        // Operators go out in the order they are read, with no ranking among them: A+B*C becomes
        // A, +, B, *, C.
        if (!comparand(type)) return false;
        for (;;) {
            const std::size_t column = at_ + 1;
            const std::size_t before = at_;
            const Binary* op = binary();
            if (op == nullptr) {
                at_ = before;
                return true;
            }
            // The type is still String only where comparand() found no comparison. In A$+B$ it put
            // the '+' back, and the operator is met again and refused here.
            if (type == Type::String) return fail("'" + std::string(op->text) + "' cannot join strings", column);
            emit(op->number);
            Type right;
            if (!comparand(right)) return false;
            if (right != Type::Number) return fail("a number expected, not a string", column);
        }
    }

    // An operand, or two strings and the comparison between them.
    bool comparand(Type& type) {
        if (!operand(type)) return false;
        if (type != Type::String) return true;
        const std::size_t before = at_;
        const std::size_t column = at_ + 1;
        const Binary* op = binary();
        if (op == nullptr || op->string == 0) {
            at_ = before;
            return true;
        }
        emit(op->string);
        Type right;
        if (!operand(right)) return false;
        if (right != Type::String) return fail("a string expected after a comparison of strings", column);
        // A comparison of strings counts as a number from here on, so A$=B$ can be joined by AND.
        // In A$=B$=C$ the second '=' is a numeric one, and C$ is refused.
        type = Type::Number;
        return true;
    }

    bool operand(Type& type) {
        skipBlanks();
        // The sign is a token of its own and not part of the constant: -5 is 0x36 and then the
        // number 5. NOT is matched before names are read, so NOTE stands for NOT E.
        if (takeToken("+", tok::UnaryPlus) || takeToken("-", tok::UnaryMinus) || takeToken("NOT", tok::Not)) {
            const std::size_t column = at_ + 1;
            if (!operand(type)) return false;
            if (type != Type::Number) return fail("a number expected, not a string", column);
            return true;
        }
        const int c = peek();
        if (isDigit(c) || c == '.') {
            type = Type::Number;
            return number();
        }
        if (c == '"') {
            type = Type::String;
            return stringConstant();
        }
        if (c == '(') {
            ++at_;
            emit(tok::Open);
            if (!expression(type)) return false;
            return takeToken(")", tok::Close) || expected("')'");
        }
        // A function where its name and '(' stand; else a variable.
        for (const Function& f : Functions)
            if (startsWith(f.name)) {
                const std::size_t after = at_ + f.name.size();
                std::size_t paren = after;
                while (paren < in_.size() && in_[paren] == ' ')
                    ++paren;
                if (paren < in_.size() && in_[paren] == '(') {
                    at_ = paren + 1;
                    emit(f.token);
                    emit(tok::FunctionParen);
                    if (!expressionOf(f.takes)) return false;
                    while (f.many && takeToken(",", tok::SubscriptComma))
                        if (!numeric()) return false;
                    type = f.gives;
                    return takeToken(")", tok::Close) || expected("')'");
                }
            }
        if (!turboFunction()) return false;
        return variableReference(type, true);
    }

    // A function of Turbo-BASIC XL's, its name and '(' where Atari BASIC
    // would take an array: refused, not made one.
    bool turboFunction() {
        // Without the '(' such a name is an ordinary variable: X=DEC+1 is accepted, X=DEC(A$) is
        // not.
        static constexpr std::string_view Names[] = {"DPEEK", "INSTR", "HEX$", "DEC", "FRAC", "RAND", "TRUNC", "UINSTR"};
        for (const std::string_view name : Names) {
            if (!startsWith(name)) continue;
            std::size_t after = at_ + name.size();
            while (after < in_.size() && in_[after] == ' ')
                ++after;
            if (after < in_.size() && in_[after] == '(')
                return fail(std::string(name) + " is a function of Turbo-BASIC XL, which tokenize does not write");
        }
        return true;
    }

    bool startsWith(std::string_view text) const {
        // at_ never passes in_.size(), so the unsigned difference cannot wrap, and the length test
        // keeps memcmp() within the text.
        return in_.size() - at_ >= text.size() && std::memcmp(in_.data() + at_, text.data(), text.size()) == 0;
    }
    bool startsStringVariable() {
        // Looks ahead without moving the cursor, which has to stand past any blanks. CHR$( answers
        // true as well, which suits LIST, since it gives a string too.
        std::size_t i = at_;
        if (i >= in_.size() || !isLetter(in_[i])) return false;
        while (i < in_.size() && (isLetter(in_[i]) || isDigit(in_[i])))
            ++i;
        return i < in_.size() && in_[i] == '$';
    }

    bool identifier(std::string& name) {
        if (!isLetter(peek())) return false;
        // Takes letters and digits as long as they last, keywords included: in IF ATHEN 10 the
        // name is ATHEN. Something else, such as a blank, has to end a variable's name before
        // THEN, TO or AND.
        while (isLetter(peek()) || isDigit(peek()))
            name += static_cast<char>(in_[at_++]);
        return true;
    }
    bool variableToken(const std::string& name) {
        const std::optional<std::uint8_t> token = variables_.token(name);
        if (!token) return fail("a 129th variable: Atari BASIC holds 128");
        emit(*token);
        return true;
    }

    // A variable where one is read or set: a number, an array's element
    // (its subscripts), a string or a part of one.
    bool variableReference(Type& type, bool inExpression) {
        skipBlanks();
        std::string name;
        if (!identifier(name)) return expected(inExpression ? "a value" : "a variable");
        const bool string = take("$");
        skipBlanks();
        const bool subscript = peek() == '(';
        type = string ? Type::String : Type::Number;
        // '(' is part of an array's name but not of a string's, so A and A( are two variables
        // while A$ and A$(1) are one.
        if (!variableToken(string ? name + "$" : subscript ? name + "(" : name)) return false;
        if (!subscript) return true;
        ++at_;
        emit(string ? tok::StringParen : tok::ArrayParen);
        if (!numeric()) return false;
        if (takeToken(",", tok::SubscriptComma) && !numeric()) return false;
        return takeToken(")", tok::Close) || expected("')'");
    }
    bool numericVariable() {
        const std::size_t column = at_;
        Type type;
        if (!variableReference(type, false)) return false;
        if (type != Type::Number) return fail("a numeric variable expected, not a string", column + 1);
        return true;
    }

    bool stringConstant() {
        ++at_; // the opening '"'
        std::size_t end = at_;
        while (end < in_.size() && in_[end] != '"')
            ++end;
        // The length has to fit the one byte in front of the characters: "HI" is written as 0F 02
        // 48 49.
        if (end - at_ > 255) return fail("a string of more than 255 characters");
        emit(0x0F);
        emit(static_cast<std::uint8_t>(end - at_));
        out_.insert(out_.end(), in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(end));
        // A string left open at the line's end ends there.
        at_ = end < in_.size() ? end + 1 : end;
        return true;
    }

    // A number as AFP reads it: digits, a point and digits, an exponent.
    bool number() {
        skipBlanks();
        const std::size_t column = at_ + 1;
        std::string digits;
        int pointAfter = -1;
        // A second point ends the number, as pointAfter is already set. 1.5 gives the digits 15
        // and pointAfter 1.
        while (isDigit(peek()) || (peek() == '.' && pointAfter < 0)) {
            if (peek() == '.') pointAfter = static_cast<int>(digits.size());
            else digits += static_cast<char>(in_[at_]);
            ++at_;
        }
        if (digits.empty()) return fail("a number expected", column);
        if (pointAfter < 0) pointAfter = static_cast<int>(digits.size());
        int exponent = 0;
        if (peek() == 'E') {
            std::size_t e = at_ + 1;
            bool negative = false;
            if (e < in_.size() && (in_[e] == '+' || in_[e] == '-')) negative = in_[e++] == '-';
            // The 'E' is taken only with a digit behind it, after an optional sign. Otherwise the
            // cursor stays before it and the number ends there.
            if (e < in_.size() && isDigit(in_[e])) {
                while (e < in_.size() && isDigit(in_[e]))
                    exponent = std::min(exponent * 10 + (in_[e++] - '0'), 1000);
                if (negative) exponent = -exponent;
                at_ = e;
            }
        }
        const auto bcd = bcdOf(digits, pointAfter, exponent);
        if (!bcd) return fail("a number past 9.99999999E+97", column);
        // A constant takes seven bytes however short its text: 5 is written as 0E 40 05 00 00 00
        // 00.
        emit(0x0E);
        out_.insert(out_.end(), bcd->begin(), bcd->end());
        return true;
    }

    std::span<const std::uint8_t> in_;
    Variables& variables_;
    std::size_t at_ = 0;
    Bytes out_;
    std::string problem_;
    std::size_t column_ = 0;
};

// `out` already has to reach to at + 1, as nothing is added. The low byte goes first, and the
// value may be at most 0xFFFF.
void putWord(Bytes& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

// Works in two passes. Each text line is encoded by itself, all problems being gathered, and only
// if there are none are the lines sorted by number and the tables, lines and header put together.
// With a problem, no file is set.
EncodedProgram encodeProgram(std::span<const TextLine> text, const EncodeSettings& settings) {
    EncodedProgram result;
    Variables variables;
    struct Line {
        unsigned number;
        Bytes bytes;
        std::size_t textLine;
    };
    std::vector<Line> lines;
    for (const TextLine& line : text) {
        if (std::all_of(line.bytes.begin(), line.bytes.end(), [](std::uint8_t b) { return b == ' '; })) continue;
        LineEncoder encoder(line.bytes, variables);
        unsigned number = 0;
        Bytes bytes;
        if (!encoder.encode(number, bytes)) {
            result.problems.push_back({line.number, encoder.column(), encoder.problem()});
            continue;
        }
        lines.push_back({number, std::move(bytes), line.number});
    }
    if (!result.problems.empty()) return result;

    // As ENTER puts them: each where its number belongs, a number given
    // again replacing the line that had it.
    std::map<unsigned, std::size_t> byNumber; // to its place in `lines`
    unsigned highest = 0;
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (const auto found = byNumber.find(line.number); found != byNumber.end()) {
            result.notes.push_back({line.textLine, 0,
                                    "line number " + std::to_string(line.number) + " again: this line replaces line " +
                                        std::to_string(lines[found->second].textLine)});
            found->second = i;
            continue;
        }
        // The comparison is with the largest number so far, not the last one: for 10, 30, 20, 25
        // both 20 and 25 get a note. The map does the sorting in any case.
        if (any && line.number < highest)
            result.notes.push_back(
                {line.textLine, 0, "line number " + std::to_string(line.number) + " put where its number belongs"});
        byNumber[line.number] = i;
        highest = std::max(highest, line.number);
        any = true;
    }

    // The tables as SAVE writes them: VNTP 0x100, the names, their zero,
    // the values as NEW leaves them, the lines, the immediate line.
    Bytes body;
    for (const std::string& name : variables.names()) {
        // The last character of a name has its high bit set, which marks the end: AB$ becomes 41
        // 42 A4.
        for (std::size_t i = 0; i < name.size(); ++i)
            body.push_back(static_cast<std::uint8_t>(name[i]) | (i + 1 == name.size() ? 0x80 : 0));
    }
    body.push_back(0);
    // Addresses count from 0x100, where the names start. For the names A and B$ the table is C1 42
    // A4 00, so the values start at 0x104, and the header's vvtp - 1 is the zero byte at 0x103.
    const std::size_t vvtp = 0x100 + body.size();
    for (std::size_t n = 0; n < variables.names().size(); ++n) {
        const std::string& name = variables.names()[n];
        // Every entry is eight bytes: the kind, the variable's number and six zero bytes. The
        // number is the token less 0x80, so this loop has to keep the order of names().
        body.push_back(name.back() == '$' ? 0x80 : name.back() == '(' ? 0x40 : 0x00);
        body.push_back(static_cast<std::uint8_t>(n));
        body.insert(body.end(), 6, 0);
    }
    const std::size_t stmtab = 0x100 + body.size();
    // The map goes through its keys in rising order, so the lines come out sorted, and a replaced
    // line is not reached.
    for (const auto& [number, index] : byNumber)
        body.insert(body.end(), lines[index].bytes.begin(), lines[index].bytes.end());
    const std::size_t stmcur = 0x100 + body.size();
    // The line number is 32768 (00 80), which encode() refuses for lines of the text. Bytes 2 and
    // 3, the length and the offset of its one statement, are filled in once the name is added.
    Bytes save = {0x00, 0x80, 0, 0, st::Save, 0x0F, 0};
    // The cut at 120 keeps the length in its byte and the whole line at no more than 7 + 120 + 1 =
    // 128 bytes.
    save[6] = static_cast<std::uint8_t>(std::min<std::size_t>(settings.saveName.size(), 120));
    save.insert(save.end(), settings.saveName.begin(), settings.saveName.begin() + save[6]);
    save.push_back(tok::EndOfLine);
    save[2] = save[3] = static_cast<std::uint8_t>(save.size());
    body.insert(body.end(), save.begin(), save.end());
    const std::size_t starp = 0x100 + body.size();
    // Has to come before the header is filled: starp is the highest address, so if it fits two
    // bytes, all the others do.
    if (starp > 0xFFFF) {
        result.problems.push_back({0, 0, "the program comes to more than the 64 KB that Atari BASIC's memory holds"});
        return result;
    }
    Bytes file(HeaderSize);
    putWord(file, 0, 0);
    putWord(file, 2, 0x100);
    putWord(file, 4, vvtp - 1);
    putWord(file, 6, vvtp);
    putWord(file, 8, stmtab);
    putWord(file, 10, stmcur);
    putWord(file, 12, starp);
    file.insert(file.end(), body.begin(), body.end());
    result.file = std::move(file);
    result.lines = byNumber.size();
    return result;
}

} // namespace m65::basic
