// Macros: a definition's lines collected, a call's arguments bound (or
// passed on from the call around it) and its body assembled in place.

#include "assembly.hpp"

#include "source_encoder.hpp"
#include "source_reading.hpp"

#include <algorithm>

namespace m65::assembly {

// Handles one record of the open definition and needs defining_ to be set. No text is copied: the
// definition keeps only its span of records, which call() later hands to lines().
void Assembler::collect(std::uint32_t record) {
    const Parts parts = partsOf(*body_);
    listLine(false);
    // An inner definition's end must not close the outer one. With one inner macro the count goes
    // to 1, its own end brings it back to 0, and the next end is the outer definition's.
    if (parts.statement == statement::Macro) ++defining_->nested;
    if (parts.statement != statement::EndMacro) return;
    if (defining_->nested > 0) {
        --defining_->nested;
        return;
    }
    defining_->macro.last = record;
    macros_[defining_->macro.name] = defining_->macro;
    defining_.reset();
}

// Counts arguments from 1 and gives their number for n = 0. The values were worked out once, in
// call(), and are only looked up here.
std::optional<Value> Assembler::argument(std::uint16_t n, const Item& at) {
    if (!expansion_) {
        error(at.at, "a macro's argument outside a macro");
        return std::nullopt;
    }
    if (n == 0) return Value{static_cast<std::uint16_t>(expansion_->arguments.size()), true};
    if (n > expansion_->arguments.size()) {
        error(at.at, "the macro has no argument " + std::to_string(n));
        return std::nullopt;
    }
    return expansion_->arguments[n - 1].value;
}

std::optional<std::string> Assembler::argumentString(std::uint16_t n, const Item& at) {
    if (!expansion_) {
        error(at.at, "a macro's argument outside a macro");
        return std::nullopt;
    }
    if (n == 0 || n > expansion_->arguments.size()) {
        error(at.at, "the macro has no argument " + std::to_string(n));
        return std::nullopt;
    }
    const Argument& argument = expansion_->arguments[n - 1];
    // A quoted string, or an argument whose record was made only for the call, carries its own
    // text. Any other is cut from the record of the line it was written on, which for an argument
    // passed down through several calls is still the first call's line.
    if (argument.string || argument.textMade) return argument.text;
    return textBetween(result_.files[argument.line.file].records[argument.line.record].body, argument.from,
                       argument.to);
}

std::string Assembler::textBetween(const Bytes& body, std::size_t from, std::size_t to) {
    // Stored bytes and listed characters do not line up, so offsets into the body cannot index the
    // text. Both prefixes are listed instead, and the shorter one's length is where the wanted
    // text starts.
    const std::string all = listedText(std::span(body).subspan(0, std::min(to, body.size())));
    std::string text = all.substr(std::min(all.size(), listedText(std::span(body).subspan(0, std::min(from, body.size()))).size()));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::optional<std::size_t> Assembler::passedOn(std::size_t at, std::size_t end) {
    // The range is items [at, end). A result means that the argument is nothing but a reference to
    // an outer argument; anything longer, such as %1+2, gives nothing and is evaluated by call()
    // as an expression.
    if (at >= end || !(items_[at].is(op::Param) || items_[at].is(op::ParamString))) return std::nullopt;
    std::size_t next = at + 1;
    if (next + 1 == end && items_[next].kind == Item::Number) return items_[next].value;
    if (!items_[at].is(op::ParamString) || next >= end || !items_[next].is(op::OpenParen) ||
        !items_[end - 1].is(op::CloseParen) || !expansion_)
        return std::nullopt;
    ++next;
    // The expression has to stop exactly at the last bracket. %$(1)+(2) also ends in ')', but
    // reading stops at the first one, so it is not taken as a passed argument.
    const std::optional<Value> n = expression(next);
    if (!n || next != end - 1) return std::nullopt;
    return n->number;
}

void Assembler::call() {
    if (items_.empty() || items_[0].kind != Item::Symbol) {
        error(0, "a macro's call needs the macro's name");
        return;
    }
    // A call whose arguments stand as text (in the name's counted run
    // after a blank, or in one run after it) is read as tokenize reads
    // that text.
    std::string_view name = items_[0].text;
    std::string text;
    // The name's own counted run, and the runs stored right after it (which
    // the items join into one name).
    const std::size_t nameAt = items_[0].at;
    // The byte at nameAt holds 0x80 plus the run's length, so 0x84 means four characters. Without
    // such a byte the whole name counts as one run; the minimum keeps the split inside the name.
    const std::size_t own = body_ != nullptr && nameAt < body_->size() && (*body_)[nameAt] >= 0x80
                                ? std::min<std::size_t>((*body_)[nameAt] - 0x80, name.size())
                                : name.size();
    if (const std::size_t blank = name.substr(0, own).find_first_of(" \t"); blank != std::string_view::npos) {
        const std::string_view rest = name.substr(blank, own - blank), after = name.substr(own);
        if (rest.find_first_not_of(" \t") == std::string_view::npos && !after.empty()) {
            // MAC/65's own form: the name's run ends at its blank, and a run
            // after it is the first argument, a label, whatever follows it.
            const std::string_view label = after;
            items_[0].text = name.substr(0, blank);
            // With nameAt = 5 and a run of 4 ("FOO "), the label's position is 5 + 1 + 4 = 10:
            // past the count byte and the run's characters. From here the label is read like any
            // other argument.
            items_.insert(items_.begin() + 1, Item{Item::Symbol, 0, 0, label, nameAt + 1 + own});
        } else {
            text = name.substr(blank);
        }
        name = name.substr(0, blank);
    } else if (const std::size_t later = name.find_first_of(" \t"); later != std::string_view::npos) {
        // The arguments as text in a run after the name's.
        text = name.substr(later);
        name = name.substr(0, later);
    }
    const auto spelled = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return reading::inSymbol(static_cast<std::uint8_t>(c)); });
    };
    if (items_.size() == 2 && items_[1].kind == Item::Symbol && !spelled(items_[1].text)) text += items_[1].text;
    Bytes reread; // the arguments' record, which the items then point into
    if (text.find_first_not_of(" \t") != std::string::npos) {
        // Blanks and commas alone are no arguments.
        const std::size_t first = text.find_first_not_of(" \t,");
        if (first == std::string::npos) {
            // At the first ',' of the name's run, as the line is listed.
            const std::size_t comma = std::string_view(items_[0].text).find(',');
            const std::size_t at = comma != std::string_view::npos ? items_[0].at + 1 + comma
                                   : items_.size() > 1         ? items_[1].at
                                                               : items_[0].at;
            error(at, "an expression is missing before ','");
            return;
        }
        // Dressed up as a .BYTE line, the text is split and tokenized by the encoder as a list of
        // expressions: " 1,LABEL" becomes ".BYTE 1,LABEL". Blanks and commas before the first
        // argument are dropped.
        const std::string line = "\t.BYTE " + text.substr(first);
        EncodedBody body = encodeBody({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
        if (!body.ok()) {
            error(0, "the macro's arguments '" + text + "' cannot be read: " + body.problem.reason);
            return;
        }
        reread = std::move(body.body);
        // The name is a view that may point into storage itemsOf refills, so it is copied first.
        // The item put in front then views the copy in joined_, since the local string ends with
        // this block.
        const std::string called(name);
        itemsOf(reread, 1, items_, joined_);
        joined_.push_back(called);
        items_.insert(items_.begin(), Item{Item::Symbol, 0, 0, joined_.back(), 0});
        name = items_[0].text;
    }
    const auto found = macros_.find(name);
    if (found == macros_.end()) {
        error(0, "undefined macro " + std::string(name));
        return;
    }
    Expansion expansion;
    expansion.depth = expansion_ ? expansion_->depth + 1 : 1;
    // A call that is not listed itself inherits the listed line of the call around it, so inner
    // expansions still lead back to a line that is in the listing.
    expansion.listedCall = listedIndex_ != NotListed ? std::optional<std::size_t>(listedIndex_)
                           : expansion_                ? expansion_->listedCall
                                                       : std::nullopt;
    if (expansion.depth > DeepestMacros) {
        error(0, "macros call each other more than " + std::to_string(DeepestMacros) + " deep");
        return;
    }
    std::size_t at = 1;
    if (at < items_.size() && items_[at].is(op::Comma)) ++at;
    while (at < items_.size()) {
        // An argument runs to a ',' outside brackets.
        std::size_t end = at;
        // Commas inside brackets belong to the argument: in A,(B,C) the second comma is met at
        // depth 1, so two arguments result, not three.
        for (int depth = 0; end < items_.size(); ++end) {
            if (items_[end].is(op::Open) || items_[end].is(op::OpenParen)) ++depth;
            if (items_[end].is(op::Close) || items_[end].is(op::CloseParen)) --depth;
            if (depth == 0 && items_[end].is(op::Comma)) break;
        }
        Argument argument;
        const std::optional<std::size_t> outer = passedOn(at, end);
        if (outer && !expansion_) {
            error(items_[at].at, "a macro's argument outside a macro");
            return;
        }
        if (outer) {
            // %N, %$N or %$(EXPR) alone: the enclosing call's argument
            // itself, its text and its value.
            if (*outer == 0 || *outer > expansion_->arguments.size()) {
                error(items_[at].at, "the macro has no argument " + std::to_string(*outer));
                return;
            }
            argument = expansion_->arguments[*outer - 1];
        } else if (end == at + 1 && items_[at].kind == Item::String) {
            argument.text = std::string(items_[at].text);
            argument.value = {static_cast<std::uint16_t>(argument.text.size()), true};
            argument.string = true;
        } else {
            argument.line = line_;
            argument.from = items_[at].at;
            argument.to = end < items_.size() ? items_[end].at : (reread.empty() ? body_->size() : reread.size());
            if (!reread.empty()) {
                argument.text = textBetween(reread, argument.from, argument.to);
                argument.textMade = true;
            }
            // (An expression ends at the argument's ','.)
            if (end == at) {
                error(0, "an expression is missing here");
                return;
            }
            std::size_t within = at;
            const std::optional<Value> v = evaluate(items_, within, *this);
            if (!v) return;
            if (within < end) {
                error(items_[within].at, "'" + itemText(items_[within]) + "' cannot stand here");
                return;
            }
            argument.value = *v;
        }
        expansion.arguments.push_back(std::move(argument));
        at = end < items_.size() ? end + 1 : end;
    }
    // A copy, because the body about to be assembled can define macros and so change macros_, even
    // this very entry.
    const Macro macro = found->second;
    const LineRef callLine = line_;
    Expansion* outer = expansion_;
    lines(macro.file, macro.first, macro.last, &expansion);
    // Assembling the body moves the place in the source and the current call. Both are put back,
    // and body_ is then found again from the restored line_, so that what follows works on the
    // calling line.
    line_ = callLine, expansion_ = outer;
    body_ = &result_.files[line_.file].records[line_.record].body;
}

} // namespace m65::assembly
