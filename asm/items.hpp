#pragma once

// The items of an operand as the assembler reads them from a body, and the
// evaluation of expressions over them.

#include "assembler.hpp"

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <optional>

namespace m65::assembly {

namespace op {
constexpr std::uint8_t ParamString = 11, Param = 12, LocationCounter = 13, Plus = 18, Minus = 19, Times = 20,
                       Divide = 21, And = 22, Equal = 24, LessEqual = 25, GreaterEqual = 26, NotEqual = 27,
                       Greater = 28, Less = 29, Negate = 30, Open = 31, Close = 32, Or = 36, Eor = 37,
                       Backslash = 39, Ref = 47, Def = 48, Not = 49, LogicalAnd = 50, LogicalOr = 51, Low = 52,
                       High = 53, IndexedIndirect = 54, IndirectIndexed = 55, IndexY = 56, IndexX = 57,
                       CloseParen = 58, Comma = 61, Immediate = 62, Accumulator = 63, OpenParen = 64;
}

struct Item {
    enum Kind : std::uint8_t { Number, Character, Symbol, String, Operator } kind;
    std::uint8_t token = 0;    // of an operator
    std::uint16_t value = 0;   // of a number or a character
    std::string_view text;     // of a symbol or a string, in the body (or in `joined`)
    std::size_t at = 0;        // where it begins in the body
    bool is(std::uint8_t t) const { return kind == Operator && token == t; }
};

// The operand's items from `from` of `body` to its comment or end, into
// `items`; a name or a string stored in several counted runs is joined in
// `joined`, which must live as long as the items.
void itemsOf(std::span<const std::uint8_t> body, std::size_t from, std::vector<Item>& items,
             std::deque<std::string>& joined);

struct Value {
    std::uint16_t number = 0;
    bool known = true;
};

// What an expression needs of the assembly around it.
class Scope {
public:
    virtual ~Scope() = default;
    virtual std::optional<Value> symbol(const Item& name) = 0; // nothing when undefined
    virtual bool defined(const Item& name) = 0;                // .DEF
    virtual bool referenced(const Item& name) = 0;             // .REF
    virtual std::uint16_t locationCounter() = 0;
    // A macro's argument N (0: their number), its value; its string.
    virtual std::optional<Value> argument(std::uint16_t n, const Item& at) = 0;
    virtual std::optional<std::string> argumentString(std::uint16_t n, const Item& at) = 0;
    virtual void error(std::size_t at, std::string message) = 0;
};

// Reads one expression from items[at] on; `at` is moved past it. Nothing
// after an error, which the scope was told.
std::optional<Value> evaluate(const std::vector<Item>& items, std::size_t& at, Scope& scope);

// The text of an operator item, for messages.
std::string itemText(const Item& item);

// The 6 bytes of a number in the Atari's floating point: nothing when the
// text is no number.
std::optional<std::array<std::uint8_t, 6>> atariFloat(std::string_view text);

} // namespace m65::assembly
