// The directives: .BYTE and its kin, .WORD, .FLOAT, .OPT, .INCLUDE and the
// rest, each making its bytes or changing what the passes do.

#include "assembly.hpp"

#include "opcodes.hpp"
#include "token_vocabulary.hpp"

#include <algorithm>

namespace m65::assembly {

// line() has already split the operand into items_, listed the line and defined its label. Here
// `at` walks over the items, and each expression leaves it at the first item it did not use.
void Assembler::directive(std::uint8_t statement) {
    std::size_t at = 0;
    switch (statement) {
    case statement::Comment:
    case statement::WholeLine: return;
    case statement::Error: error(0, "the line holds MAC/65's mark of an error (ERROR -)"); return;
    case statement::Origin:
    case statement::Org:
        // The address must be known in the first pass, as the labels after this line are counted
        // from it.
        if (const std::optional<Value> v = knownValue(at, "*=")) {
            endOfOperand(at);
            pc_ = v->number;
            // The line was listed with the counter's old value; it is to show the new one.
            if (listedIndex_ != NotListed) result_.listed[listedIndex_].address = pc_;
        }
        return;
    case statement::Storage:
        if (const std::optional<Value> v = knownValue(at, ".DS")) {
            endOfOperand(at);
            // The space is skipped without making bytes. The counter has 16 bits and wraps: $FFF0
            // plus $20 is $0010.
            pc_ = static_cast<std::uint16_t>(pc_ + v->number);
        }
        return;
    case statement::Byte:
    case statement::ScreenByte:
    case statement::CharacterByte: bytes(statement); return;
    case statement::Word:
    case statement::DoubleByte:
        do {
            const std::optional<Value> v = expression(at);
            if (!v) return;
            // $1234 becomes 34 12 with .WORD and 12 34 with .DBYTE's order, high byte first. A
            // label not known yet still makes two bytes, so the lines after it keep their
            // addresses in the next pass.
            const std::uint8_t low = static_cast<std::uint8_t>(v->number & 0xFF), high = static_cast<std::uint8_t>(v->number >> 8);
            emit(statement == statement::Word ? low : high);
            emit(statement == statement::Word ? high : low);
        } while (comma(at));
        endOfOperand(at);
        return;
    case statement::Float: floats(); return;
    case statement::ErrorText: {
        std::string text = !items_.empty() && items_[0].kind == Item::String ? std::string(items_[0].text) : "";
        error(0, text.empty() ? ".ERROR" : text);
        return;
    }
    // The loops in lines() stop at this flag, those of the including files as well.
    case statement::End: ended_ = true; return;
    // From here on a ?NAME has a new key, so the same name can be defined again without clashing
    // with the region before.
    case statement::Local: ++region_; return;
    // Both numbers must be known in the first pass. Only number 6 has an effect, setting offset_;
    // the others are read in full and then answered with a warning.
    case statement::Set: {
        const std::optional<Value> which = knownValue(at, ".SET");
        if (!which || !comma(at)) {
            if (which) error(0, ".SET needs a number and a value");
            return;
        }
        const std::optional<Value> v = knownValue(at, ".SET");
        if (!v) return;
        endOfOperand(at);
        if (which->number == 6) offset_ = v->number;
        else warning(".SET " + std::to_string(which->number) + " changes nothing here");
        return;
    }
    case statement::Opt: options(); return;
    case statement::Title:
        if (!items_.empty() && items_[0].kind == Item::String) result_.title = items_[0].text;
        return;
    case statement::Page:
        if (listedIndex_ != NotListed) {
            result_.listed[listedIndex_].heading = ListedLine::Heading::Page;
            // A page heading stands at no address.
            result_.listed[listedIndex_].address.reset();
        }
        return;
    case statement::Tab: {
        // The list is built aside, so an operand that fails halfway leaves the former columns in
        // place. Values above 200 are cut to 200, which also keeps them within a byte: 300 is
        // stored as 200.
        std::vector<std::uint8_t> tabs;
        do {
            const std::optional<Value> v = expression(at);
            if (!v) return;
            tabs.push_back(static_cast<std::uint8_t>(std::min<unsigned>(v->number, 200)));
        } while (comma(at));
        if (final_) result_.tabs = tabs;
        return;
    }
    case statement::Include: include(); return;
    case statement::Call: call(); return;
    default: break;
    }
    // Reached by statements that have no case above: a name from the vocabulary is quoted, and a
    // number without one is given as it is.
    const std::optional<std::string_view> text = ListerVocabulary.statement(statement);
    error(0, text ? "'" + std::string(*text) + "' is not assembled" : "statement " + std::to_string(statement) +
                                                                            " is none of MAC/65's");
}

// The bytes are gathered first and emitted at the end. So a faulty operand emits nothing, and the
// last byte, which .CBYTE marks, is known when it is reached.
void Assembler::bytes(std::uint8_t statement) {
    std::size_t at = 0;
    std::uint8_t add = 0;
    // With +$80,"AB" the addend is $80 and the bytes come out as C1 C2. Without the sign in front,
    // the addend stays 0.
    if (at < items_.size() && items_[at].is(op::Plus)) {
        ++at;
        const std::optional<Value> v = expression(at);
        if (!v) return;
        add = static_cast<std::uint8_t>(v->number & 0xFF);
        if (!comma(at)) {
            error(0, "the leading +value needs a ',' and the items after it");
            return;
        }
    }
    Bytes made;
    do {
        const auto put = [&](std::uint8_t b, bool) { made.push_back(b); };
        // A string is taken as characters only when it is a whole item, up to a comma or the end;
        // otherwise it is left to expression().
        if (at < items_.size() && items_[at].kind == Item::String &&
            (at + 1 == items_.size() || items_[at + 1].is(op::Comma))) {
            for (char c : items_[at].text)
                put(static_cast<std::uint8_t>(c), true);
            ++at;
            // In a do loop this goes on to the test, so the comma after the string is still
            // consumed there.
            continue;
        }
        if (at < items_.size() && items_[at].is(op::ParamString)) {
            // %$N, %$(EXPR): the argument's string.
            std::size_t next = at + 1;
            std::optional<Value> n;
            if (next < items_.size() && items_[next].kind == Item::Number) {
                n = Value{items_[next++].value, true};
            } else if (next < items_.size() && items_[next].is(op::OpenParen)) {
                ++next;
                n = expression(next);
                if (!n) return;
                if (next >= items_.size() || !items_[next].is(op::CloseParen)) {
                    error(items_[at].at, "the '(' has no ')' to close it");
                    return;
                }
                ++next;
            }
            // Only a parameter that makes up the whole item is replaced by the argument's
            // characters, of which there may be any number.
            if (n && (next == items_.size() || items_[next].is(op::Comma))) {
                const std::optional<std::string> text = argumentString(n->number, items_[at]);
                if (!text) return;
                for (char c : *text)
                    put(static_cast<std::uint8_t>(c), true);
                at = next;
                continue;
            }
        }
        const std::optional<Value> v = expression(at);
        if (!v) return;
        put(static_cast<std::uint8_t>(v->number & 0xFF), false);
    } while (comma(at));
    // Checked before anything is emitted, so a stray item after the list leaves the line without
    // bytes.
    if (!endOfOperand(at)) return;
    for (std::size_t i = 0; i < made.size(); ++i) {
        std::uint8_t b = made[i];
        if (statement == statement::ScreenByte) {
            // ATASCII into the screen's codes, bit 7 kept: a number's
            // low byte as a character's.
            const std::uint8_t low = b & 0x7F;
            // The three ranges trade places: $00-$1F move up to $40, $20-$5F down to $00, and
            // $60-$7F stay. So $41 becomes $21, and $C1, with its bit 7 kept, becomes $A1.
            b = static_cast<std::uint8_t>((b & 0x80) | (low < 0x20 ? low + 0x40 : low < 0x60 ? low - 0x20 : low));
        }
        // The addend comes after the screen code conversion, and the sum wraps at 256.
        b = static_cast<std::uint8_t>(b + add);
        // Set after the addition, so that adding cannot carry it away. "AB" becomes 41 C2.
        if (statement == statement::CharacterByte && i + 1 == made.size()) b |= 0x80;
        emit(b);
    }
}

// A single number or name is handed to atariFloat as text, which keeps its decimals and exponent;
// anything longer goes through expression() and can give only a whole number.
void Assembler::floats() {
    std::size_t at = 0;
    do {
        bool negative = false;
        // Each minus turns the sign over and a plus leaves it, so two minus signs cancel out.
        while (at < items_.size() && (items_[at].is(op::Negate) || items_[at].is(op::Plus)))
            negative = negative != items_[at++].is(op::Negate);
        std::string text;
        if (at < items_.size() && (items_[at].kind == Item::Number || items_[at].kind == Item::Symbol) &&
            (at + 1 == items_.size() || items_[at + 1].is(op::Comma))) {
            text = items_[at].kind == Item::Number ? std::to_string(items_[at].value) : std::string(items_[at].text);
            // Text that reads as a number is taken as one, and only what does not is looked up as
            // a label.
            if (items_[at].kind == Item::Symbol && !atariFloat(text)) {
                // A label: its value.
                const std::optional<Value> v = symbol(items_[at]);
                // A label without a value yet counts as 0, which still makes six bytes and so
                // keeps the layout.
                text = std::to_string(v ? v->number : 0);
            }
            ++at;
        } else {
            const std::optional<Value> v = expression(at);
            if (!v) return;
            text = std::to_string(v->number);
        }
        // For 100 the digits gain a 0 in front, as the point stands after an odd number of them,
        // and the result is 41 01 00 00 00 00; -1.5 gives C0 01 50 00 00 00. A number out of the
        // format's range gives none.
        const std::optional<std::array<std::uint8_t, 6>> bytes = atariFloat((negative ? "-" : "") + text);
        if (!bytes) {
            error(0, "'" + text + "' is no number that .FLOAT can store");
            return;
        }
        for (std::uint8_t b : *bytes)
            emit(b);
    } while (comma(at));
    endOfOperand(at);
}

// NO holds for the next item alone: in NO LIST,OBJ the listing goes off and the object on, because
// any item other than NO clears the flag again.
void Assembler::options() {
    bool no = false;
    for (const Item& item : items_) {
        if (item.is(opt::No)) {
            no = true;
            continue;
        }
        if (item.is(opt::Obj)) object_ = !no;
        else if (item.is(opt::List)) list_ = !no;
        else if (item.is(opt::MacroList)) macroList_ = !no;
        no = false;
    }
    // The line that turns the listing off is not listed itself.
    if (!list_ && listedIndex_ != NotListed && listedIndex_ + 1 == result_.listed.size()) {
        // Only the newest entry can be taken out without moving others. The index is cleared too,
        // as it would point past the end.
        result_.listed.pop_back();
        listedIndex_ = NotListed;
    }
}

// The file's lines run at once, inside this call, and the caller's place is put back afterwards. A
// file that cannot be read stops the whole pass; one that would include itself, or go too deep, is
// reported and skipped.
void Assembler::include() {
    std::string name;
    if (!items_.empty() && items_[0].is(op::Immediate) && items_.size() > 1 && items_[1].kind == Item::Symbol)
        name = std::string(items_[1].text);
    else if (!items_.empty() && items_[0].kind == Item::String)
        name = std::string(items_[0].text);
    if (name.empty()) {
        error(0, ".INCLUDE needs a file's name: #D:NAME");
        return;
    }
    std::string device = "D1:";
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
        std::string given = name.substr(0, colon);
        // Only the device is made upper case; the name after the colon stays as it was written.
        std::transform(given.begin(), given.end(), given.begin(), [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        name = name.substr(colon + 1);
        if (given == "D" || given == "D1") device = "D1:";
        else if (given.size() == 2 && given[0] == 'D' && given[1] >= '2' && given[1] <= '8') device = given + ":";
        else if (given == "H" || given == "H1") device = "H1:";
        else {
            error(0, "m65 reads .INCLUDE's files from D1: to D8: and H1:, not " + given + ":");
            return;
        }
    }
    std::uint32_t file = 0;
    // The key uses the device as settled above, so D:LIB.M65, d1:LIB.M65 and LIB.M65 all lead to
    // one entry. The entry outlasts the pass: later passes use the records already read and the
    // same file number.
    const std::string key = device + name;
    if (const auto cached = opened_.find(key); cached != opened_.end()) {
        file = cached->second;
    } else {
        // A file that cannot be included ends the assembly there: one
        // error, not those of all that would have used what it defines.
        Sources::Found found = sources_.open(device, name);
        if (!found.why.empty()) {
            error(0, found.why);
            // stopped_ also holds back the complaints about an open macro or .IF and about
            // undefined labels, which the file might have settled.
            stopped_ = ended_ = true;
            return;
        }
        std::vector<std::string> problems;
        std::optional<SourceFile> source = readSource(found.bytes, found.name, problems);
        if (!source) {
            error(0, found.name + ": " + (problems.empty() ? "not a source" : problems[0]));
            stopped_ = ended_ = true;
            return;
        }
        file = static_cast<std::uint32_t>(result_.files.size());
        source->identity = found.identity;
        result_.files.push_back(std::move(*source));
        opened_[key] = file;
    }
    // A copy, since files read by the lines below may make result_.files grow. The main file is
    // never in includes_ and is compared separately; a file included twice in a row is allowed, as
    // its entry is gone by then.
    const std::string identity = result_.files[file].identity;
    if (identity == result_.files[0].identity || std::find(includes_.begin(), includes_.end(), identity) != includes_.end()) {
        error(0, result_.files[file].name + " includes itself");
        return;
    }
    // With 32 files open, the next one is refused.
    if (includes_.size() >= DeepestIncludes) {
        error(0, "the files include each other more than " + std::to_string(DeepestIncludes) + " deep");
        return;
    }
    // (The include line's items are not used after its lines.)
    const LineRef at = line_;
    Expansion* expansion = expansion_;
    includes_.push_back(identity);
    // No expansion is passed on, so a file included from a macro's body is read as plain lines,
    // outside that macro's expansion.
    lines(file, 0, static_cast<std::uint32_t>(result_.files[file].records.size()), nullptr);
    includes_.pop_back();
    // A macro has to end in the file where it began. Left open, it would take in the lines after
    // the .INCLUDE as its body.
    if (defining_) {
        problem(defining_->macro.where, 0, "the macro " + defining_->macro.name + " has no .ENDM in its file");
        defining_.reset();
    }
    // (Files read meanwhile may have moved the records, not their bytes.)
    line_ = at, expansion_ = expansion;
    // lines() left this at a record of the included file; columns reported for the rest of this
    // line have to be measured in its own body.
    body_ = &result_.files[line_.file].records[line_.record].body;
    segmentOpen_ = false;
}

} // namespace m65::assembly
