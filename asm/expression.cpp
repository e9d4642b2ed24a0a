// Expressions as MAC/65 evaluates them, over 16-bit numbers that wrap:
//
//   < and > before an expression   the low or high byte of all of it
//   .AND .OR                       logical, loosest, left to right
//   .NOT                           logical, tighter than .AND and .OR
//   = <> < > <= >=                 1 or 0, looser than arithmetic
//   + - & ! ^                      left to right (& | ^ bitwise)
//   * /                            tighter than + and -
//   - .DEF .REF                    unary minus, defined, used before
//   [ ]                            grouping
//
// Items are numbers, characters, symbols, "*" (the location counter) and a
// macro's arguments (%1 its value, %0 their number).

#include "items.hpp"
#include "token_vocabulary.hpp"

namespace m65::assembly {

// Turns the tokenised bytes of an operand into items and computes the 16-bit value of an
// expression over them. The items are made first; evaluate() then descends from the loosest
// operators to single items, each level calling the next tighter one. All levels share one index
// into the items, which belongs to the caller and ends on the first item the expression did not
// use. An error is told to the scope and comes back as nothing, while an undefined symbol comes
// back as a value marked not known, so evaluation can go on.
void itemsOf(std::span<const std::uint8_t> body, std::size_t at, std::vector<Item>& items,
             std::deque<std::string>& joined) {
    // Both are emptied together, because the text of an old item may point into `joined`.
    items.clear();
    joined.clear();
    // Reading past the end gives 0, so a number cut off by the end of the body still yields an
    // item.
    const auto byteAt = [&body](std::size_t i) -> std::uint16_t { return i < body.size() ? body[i] : 0; };
    const auto view = [&body](std::size_t from, std::size_t to) {
        // A view copies nothing, so the body must outlive the items made from it.
        return std::string_view(reinterpret_cast<const char*>(body.data()) + from, to - from);
    };
    // Counted runs from `at` on, as one text.
    const auto runs = [&](std::size_t& end) {
        const std::size_t first = end;
        std::size_t count = 0;
        // A count byte is 0x80 plus the length: 0x83 is followed by three characters and moves
        // `end` by 4. A length that reaches beyond the body is cut to its end.
        for (; end < body.size() && body[end] >= 0x80; ++count)
            end = std::min(body.size(), end + 1 + (body[end] - 0x80));
        // One run can be viewed in place, just past its count byte. Several cannot, since count
        // bytes lie between their characters.
        if (count <= 1) return count == 0 ? std::string_view() : view(first + 1, end);
        // A deque does not move its elements when one is added at the back, so views into earlier
        // joined strings stay valid. A vector could break them.
        std::string& text = joined.emplace_back();
        for (std::size_t run = first; run < end;) {
            const std::size_t next = std::min(body.size(), run + 1 + (body[run] - 0x80));
            text.append(view(run + 1, next));
            run = next;
        }
        return std::string_view(text);
    };
    while (at < body.size()) {
        const std::uint8_t t = body[at];
        // Operator is the default kind, and `at` is stored before it moves, so that messages can
        // point to where the item begins.
        Item item{Item::Operator, t, 0, {}, at};
        if (t == 59) break; // the comment
        if (t == 5 || t == 7) {
            item.kind = Item::Number;
            // The low byte comes first: 5, 0x34, 0x12 gives 0x1234.
            item.value = static_cast<std::uint16_t>(byteAt(at + 1) | byteAt(at + 2) << 8);
            at += 3;
        } else if (t == 6 || t == 8) {
            item.kind = Item::Number;
            item.value = byteAt(at + 1);
            at += 2;
        } else if (t == 10) {
            item.kind = Item::Character;
            item.value = byteAt(at + 1);
            at += 2;
        } else if (t >= 0x80) {
            // A name longer than a counted run is stored as two.
            item.kind = Item::Symbol;
            item.text = runs(at);
        } else if (t == 65) {
            // A quoted string: the counted runs up to the closing quote.
            item.kind = Item::String;
            // Steps over the opening quote so that runs() starts on a count byte; with no run
            // there, the text is empty.
            ++at;
            item.text = runs(at);
            if (at < body.size() && body[at] == 65) ++at;
        } else {
            ++at;
        }
        items.push_back(item);
    }
}

std::string itemText(const Item& item) {
    switch (item.kind) {
    case Item::Number: return std::to_string(item.value);
    case Item::Character: return "'" + std::string(1, static_cast<char>(item.value));
    case Item::Symbol: return std::string(item.text);
    case Item::String: return "\"" + std::string(item.text) + "\"";
    case Item::Operator: {
        // A token that the vocabulary has no text for is shown by its number.
        const std::optional<std::string_view> text = ListerVocabulary.operand(item.token);
        return text ? std::string(*text) : "token " + std::to_string(item.token);
    }
    }
    return {};
}

namespace {

// Recursive descent with one method for each level of precedence. Every method returns nothing
// only after an error was reported, so callers pass it on without a second message.
class Evaluator {
public:
    Evaluator(const std::vector<Item>& items, std::size_t& at, Scope& scope) : items_(items), at_(at), scope_(scope) {}

    std::optional<Value> expression() {
        // < and > take the whole expression after them.
        if (next(op::Low) || next(op::High)) {
            // next() has already moved on, so the operator just taken is at at_ - 1. For example,
            // <$1234+1 is the low byte of $1235, which is $35.
            const bool low = items_[at_ - 1].token == op::Low;
            const std::optional<Value> v = expression();
            if (!v) return v;
            return Value{static_cast<std::uint16_t>(low ? v->number & 0xFF : v->number >> 8), v->known};
        }
        return logical();
    }

private:
    bool next(std::uint8_t token) {
        if (at_ < items_.size() && items_[at_].is(token)) {
            ++at_;
            return true;
        }
        return false;
    }
    std::optional<std::uint8_t> nextOf(std::initializer_list<std::uint8_t> tokens) {
        for (std::uint8_t t : tokens)
            if (next(t)) return t;
        return std::nullopt;
    }
    // A result is known only when both operands are, so one undefined symbol marks everything
    // computed from it.
    static Value join(Value a, Value b, std::uint16_t number) { return {number, a.known && b.known}; }

    // Both operators share one loop and hence one rank: 1 .OR 1 .AND 0 is (1 .OR 1) .AND 0, which
    // gives 0. The right side is evaluated even when the left decides the result, as its items
    // must be consumed.
    std::optional<Value> logical() {
        std::optional<Value> left = negation();
        while (left) {
            const std::optional<std::uint8_t> t = nextOf({op::LogicalAnd, op::LogicalOr});
            if (!t) break;
            const std::optional<Value> right = negation();
            if (!right) return right;
            const bool a = left->number != 0, b = right->number != 0;
            left = join(*left, *right, *t == op::LogicalAnd ? (a && b) : (a || b));
        }
        return left;
    }
    // Calls itself for a repeated .NOT and relation() otherwise, so .NOT A=B negates the
    // comparison and not A.
    std::optional<Value> negation() {
        if (next(op::Not)) {
            const std::optional<Value> v = negation();
            if (!v) return v;
            return Value{static_cast<std::uint16_t>(v->number == 0), v->known};
        }
        return relation();
    }
    // Comparisons are unsigned, so -1 counts as 65535 and is greater than 1. A chain compares the
    // earlier result: 5>3>2 becomes 1>2, which is 0.
    std::optional<Value> relation() {
        std::optional<Value> left = sum();
        while (left) {
            const std::optional<std::uint8_t> t =
                nextOf({op::Equal, op::NotEqual, op::Less, op::Greater, op::LessEqual, op::GreaterEqual});
            if (!t) break;
            const std::optional<Value> right = sum();
            if (!right) return right;
            const std::uint16_t a = left->number, b = right->number;
            const bool holds = *t == op::Equal ? a == b : *t == op::NotEqual ? a != b : *t == op::Less ? a < b
                               : *t == op::Greater ? a > b : *t == op::LessEqual ? a <= b : a >= b;
            left = join(*left, *right, holds);
        }
        return left;
    }
    // The bitwise operators rank with + and -, so 6+3&1 is 9&1, which is 1. The cast wraps the
    // result: 3-5 gives 65534.
    std::optional<Value> sum() {
        std::optional<Value> left = term();
        while (left) {
            const std::optional<std::uint8_t> t = nextOf({op::Plus, op::Minus, op::And, op::Or, op::Eor});
            if (!t) break;
            const std::optional<Value> right = term();
            if (!right) return right;
            const std::uint16_t a = left->number, b = right->number;
            left = join(*left, *right,
                        static_cast<std::uint16_t>(*t == op::Plus    ? a + b
                                                   : *t == op::Minus ? a - b
                                                   : *t == op::And   ? a & b
                                                   : *t == op::Or    ? a | b
                                                                     : a ^ b));
        }
        return left;
    }
    std::optional<Value> term() {
        std::optional<Value> left = unary();
        while (left) {
            const std::optional<std::uint8_t> t = nextOf({op::Times, op::Divide});
            if (!t) break;
            // The operator's index is kept because unary() moves at_, and a division by zero is
            // reported at the operator.
            const std::size_t where = at_ - 1;
            const std::optional<Value> right = unary();
            if (!right) return right;
            std::uint16_t number = 0;
            if (*t == op::Times) {
                number = static_cast<std::uint16_t>(left->number * right->number);
            } else if (right->number != 0) {
                // A divisor of 0 that is not known passes through with the result 0, still not
                // known. It may be a symbol defined later, so only a known zero is an error.
                number = static_cast<std::uint16_t>(left->number / right->number);
            } else if (right->known) {
                scope_.error(items_[where].at, "division by zero");
                return std::nullopt;
            }
            left = join(*left, *right, number);
        }
        return left;
    }
    std::optional<Value> unary() {
        if (next(op::Negate)) {
            const std::optional<Value> v = unary();
            if (!v) return v;
            // The negative wraps to 16 bits: -11 becomes 65525.
            return Value{static_cast<std::uint16_t>(-v->number), v->known};
        }
        if (next(op::Plus)) return unary();
        if (next(op::Low) || next(op::High)) {
            // Steps back so that expression() meets the < or > again and applies it to all that
            // follows: 1+<$1234+1 is 1+$35, which is $36.
            --at_;
            return expression();
        }
        if (next(op::Def) || next(op::Ref)) {
            const bool def = items_[at_ - 1].token == op::Def;
            if (at_ >= items_.size() || items_[at_].kind != Item::Symbol) {
                scope_.error(end(), std::string(def ? ".DEF" : ".REF") + " needs a label's name after it");
                return std::nullopt;
            }
            const Item& name = items_[at_++];
            // The name is consumed without asking for its value, and the answer is known even for
            // an undefined label.
            return Value{static_cast<std::uint16_t>(def ? scope_.defined(name) : scope_.referenced(name)), true};
        }
        return primary();
    }
    std::optional<Value> primary() {
        if (at_ >= items_.size()) {
            scope_.error(end(), "an expression is missing here");
            return std::nullopt;
        }
        const Item& item = items_[at_++];
        switch (item.kind) {
        case Item::Number:
        case Item::Character: return Value{item.value, true};
        case Item::Symbol: {
            const std::optional<Value> v = scope_.symbol(item);
            // An undefined symbol is no error here: it counts as 0 and the caller sees that it is
            // not known.
            return v ? *v : Value{0, false};
        }
        // The cast to an unsigned byte keeps codes above 127 from being sign extended where char
        // is signed: $9B stays 155.
        case Item::String:
            // A string of one character is that character, as 'A is.
            if (item.text.size() == 1) return Value{static_cast<std::uint8_t>(item.text[0]), true};
            scope_.error(item.at, "a string of " + std::to_string(item.text.size()) +
                                      " characters cannot stand in an expression");
            return std::nullopt;
        case Item::Operator: break;
        }
        switch (item.token) {
        case op::LocationCounter: return Value{scope_.locationCounter(), true};
        case op::Open: {
            // Brackets start again at the loosest level, so any operator may stand inside them.
            const std::optional<Value> v = expression();
            if (!v) return v;
            if (!next(op::Close)) {
                scope_.error(end(), "the '[' has no ']' to close it");
                return std::nullopt;
            }
            return v;
        }
        case op::Param:
        case op::ParamString: {
            // %N: argument N's value (of a string: its length); %$N: its string's length here.
            std::optional<Value> n;
            if (at_ < items_.size() && items_[at_].kind == Item::Number) n = Value{items_[at_++].value, true};
            else if (next(op::OpenParen)) {
                // The argument's number may itself be computed: %(1+1) is argument 2.
                n = expression();
                if (n && !next(op::CloseParen)) {
                    scope_.error(end(), "the '(' has no ')' to close it");
                    return std::nullopt;
                }
            } else {
                scope_.error(end(), "a macro's argument needs its number");
                return std::nullopt;
            }
            if (!n) return n;
            if (item.token == op::ParamString) {
                const std::optional<std::string> text = scope_.argumentString(n->number, item);
                if (!text) return std::nullopt;
                return Value{static_cast<std::uint16_t>(text->size()), true};
            }
            return scope_.argument(n->number, item);
        }
        default: break;
        }
        // Operators that begin no operand end here, such as a closing bracket with nothing before
        // it.
        scope_.error(item.at, "'" + itemText(item) + "' cannot stand here");
        return std::nullopt;
    }
    // The place for a message about something absent: the next item if there is one, else just
    // past the start of the last, or 0 without items.
    std::size_t end() const { return at_ < items_.size() ? items_[at_].at : items_.empty() ? 0 : items_.back().at + 1; }

    const std::vector<Item>& items_;
    // A reference, so every step moves the caller's own index.
    std::size_t& at_;
    Scope& scope_;
};

} // namespace

// Items left after the expression are no error here; the caller has to check them.
std::optional<Value> evaluate(const std::vector<Item>& items, std::size_t& at, Scope& scope) {
    return Evaluator(items, at, scope).expression();
}

} // namespace m65::assembly
