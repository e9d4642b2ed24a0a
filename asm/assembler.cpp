// Two passes over the records in order, includes and macro expansions in
// place. The first finds every label's value and each instruction's size:
// an operand known when its line is reached and below 256 takes the zero
// page; the second makes the bytes with those sizes and says what is wrong.

#include "assembler.hpp"

#include "block_sink.hpp"
#include "buffer_source.hpp"
#include "items.hpp"
#include "line_decoder.hpp"
#include "opcodes.hpp"
#include "source_encoder.hpp"
#include "source_reading.hpp"
#include "tokenized_file.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace m65::assembly {

namespace {

namespace statement {
constexpr std::uint8_t Error = 0, If = 1, Else = 2, EndIf = 3, Macro = 4, EndMacro = 5, Title = 6, Call = 7, Page = 8,
                       Word = 9, ErrorText = 10, Byte = 11, ScreenByte = 12, DoubleByte = 13, End = 14, Opt = 15,
                       Tab = 16, Include = 17, Storage = 18, Org = 19, Equ = 20, Float = 24, CharacterByte = 25,
                       Comment = 26, Local = 27, Set = 28, Origin = 29, Equate = 30, Redefine = 31, WholeLine = 88;
}
namespace opt {
constexpr std::uint8_t No = 69, Obj = 70, List = 73, MacroList = 75;
}

constexpr std::size_t LargestSegment = 252;
constexpr std::size_t DeepestMacros = 256;
constexpr std::size_t DeepestIncludes = 32;

// The text of a body (or of its first bytes), as the listing writes it.
std::string listedText(std::span<const std::uint8_t> body) {
    static const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""});
    StringBlocks sink;
    decoder.decodeBody(body, sink);
    sink.flush();
    return sink.text;
}

// A line's parts: label, statement and where its operand begins.
struct Parts {
    std::optional<std::string_view> label;
    std::optional<std::uint8_t> statement; // none for a label alone or a line of text
    std::size_t operand = 0;
};

Parts partsOf(std::span<const std::uint8_t> body) {
    Parts parts;
    if (body.empty()) return parts;
    std::size_t at = 0;
    const std::uint8_t first = body[0];
    if (first >= 0x80) {
        const std::size_t end = std::min(body.size(), std::size_t{1} + (first - 0x80));
        parts.label.emplace(reinterpret_cast<const char*>(body.data()) + 1, end - 1);
        at = end;
        if (at >= body.size()) return parts;
    } else if (first == 0 || first == statement::WholeLine) {
        return parts;
    }
    parts.statement = body[at];
    parts.operand = at + 1;
    return parts;
}

class Assembler final : public Scope {
public:
    Assembler(Sources& sources, const Options& options, Result& result)
        : sources_(sources), options_(options), result_(result) {}

    void run() {
        // The first pass lays the program out; a later one makes it, and is
        // made again while a label that a line used before its definition
        // (X = Y+1 before Y's) came out with another value.
        pass();
        const auto firstErrors = errors_;
        const auto firstReported = reported_;
        for (std::size_t later = 0; later < MostLaterPasses; ++later) {
            final_ = true;
            changed_ = false;
            errors_ = firstErrors;
            reported_ = firstReported;
            undefined_.clear();
            result_.warnings.clear();
            ++pass_;
            pass();
            if (!changed_) break;
        }
        // A file that could not be included may define any label: what
        // was read before it is not judged by what it lacks.
        for (const auto& [name, uses] : undefined_) {
            if (stopped_) break;
            std::string also;
            const std::size_t named = std::min<std::size_t>(uses.size(), 1 + MostOtherUses);
            for (std::size_t i = 1; i < named; ++i)
                also += (i == 1 ? " (also used in " : ", ") + placeOf(uses[i].where, uses[0].where);
            if (uses.size() > named) also += " and " + std::to_string(uses.size() - named) + " more";
            if (uses.size() > 1) also += ")";
            errors_.push_back({uses[0].order, {uses[0].where, uses[0].column, "undefined label " + name + also}});
        }
        std::stable_sort(errors_.begin(), errors_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [order, p] : errors_)
            result_.errors.push_back(std::move(p));
        for (const auto& [key, entry] : symbols_)
            if (entry.definedPass == pass_) result_.symbols.push_back({entry.name, entry.value.number});
        std::stable_sort(result_.symbols.begin(), result_.symbols.end(),
                         [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
        if (result_.errors.empty()) writeObject();
    }

private:
    static constexpr std::size_t MostLaterPasses = 8;
    static constexpr std::size_t MostOtherUses = 5; // named in an undefined label's message

    void pass() {
        startPass();
        lines(0, 0, static_cast<std::uint32_t>(result_.files[0].records.size()), nullptr);
        if (defining_ && !stopped_)
            problem(defining_->macro.where, 0, "the macro " + defining_->macro.name + " has no .ENDM");
        defining_.reset();
        if (!conditions_.empty() && !stopped_) problem(conditions_.back().where, 0, "this .IF has no .ENDIF");
    }

    // --- the assembly's state -------------------------------------------

    struct Argument {
        Value value;
        std::string text;                   // of a string
        LineRef line;                       // of an expression: made its text when it is asked for
        std::size_t from = 0, to = 0;       // in that line's body
        bool string = false;
        bool textMade = false; // `text` holds an expression's text already
    };
    struct Expansion {
        std::vector<Argument> arguments;
        std::size_t depth = 0;
        std::optional<std::size_t> listedCall; // the listed line of the call, which its bytes go to
    };
    struct Macro {
        std::string name;
        std::uint32_t file = 0, first = 0, last = 0; // its body: records first .. last - 1
        LineRef where;
    };
    struct Defining {
        Macro macro;            // its name, and its .MACRO line as `where`
        std::size_t nested = 0; // .MACRO lines inside it
    };
    struct Entry {
        std::string name;
        Value value;
        int definedPass = 0; // the last pass that defined it
        int referencedPass = 0;
        bool redefinable = false;
        LineRef where;
    };
    struct Condition {
        bool active;    // its lines are assembled
        bool outer;     // the lines around it are
        bool taken;     // a branch was taken
        LineRef where;
    };
    struct Use {
        std::size_t order;
        LineRef where;
        std::size_t column;
    };
    struct Segment {
        std::uint16_t start;
        Bytes bytes;
        std::vector<LineRef> origins;
    };

    void startPass() {
        pc_ = 0;
        offset_ = 0;
        object_ = true;
        list_ = true;
        macroList_ = false;
        region_ = 0;
        instruction_ = 0;
        order_ = 0;
        ended_ = stopped_ = false;
        conditions_.clear();
        macros_.clear();
        includes_.clear();
        segments_.clear();
        segmentOpen_ = false;
        result_.listed.clear();
        for (const Define& define : options_.defines) {
            Entry& entry = symbols_[define.name];
            entry.name = define.name;
            entry.value = {define.value, true};
            entry.definedPass = pass_;
            entry.redefinable = true;
        }
    }

    // --- lines ------------------------------------------------------------

    void lines(std::uint32_t file, std::uint32_t first, std::uint32_t last, Expansion* expansion) {
        for (std::uint32_t record = first; record < last && !ended_; ++record) {
            line_ = {file, record};
            body_ = &result_.files[file].records[record].body;
            expansion_ = expansion;
            if (++order_ > options_.mostLines) {
                error(0, "the source expands to more than " + std::to_string(options_.mostLines) +
                             " lines: macros or includes that go on without end?");
                ended_ = true;
                break;
            }
            if (defining_) {
                collect(record);
                continue;
            }
            line();
        }
    }

    // A line of a macro's body while it is being defined.
    void collect(std::uint32_t record) {
        const Parts parts = partsOf(*body_);
        listLine(false);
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

    bool active() const { return conditions_.empty() || conditions_.back().active; }

    void line() {
        const Parts parts = partsOf(*body_);
        const std::uint8_t statement = parts.statement.value_or(0xFF);
        // Conditions are followed in lines that are not assembled too.
        if (statement == statement::If || statement == statement::Else || statement == statement::EndIf) {
            itemsOf(*body_, parts.operand, items_, joined_);
            if (parts.label && active()) defineLabel(*parts.label, {pc_, true});
            listLine();
            condition(statement);
            return;
        }
        if (!active()) {
            listLine();
            return;
        }
        itemsOf(*body_, parts.operand, items_, joined_);
        const std::size_t listed = listLine();
        if (!parts.statement) {
            if (parts.label) defineLabel(*parts.label, {pc_, true});
            return;
        }
        switch (statement) {
        case statement::Equate:
        case statement::Equ:
        case statement::Redefine: {
            std::size_t at = 0;
            const std::optional<Value> v = expression(at);
            if (!parts.label) {
                error(0, "'=' needs a label to define");
                return;
            }
            if (!v) return;
            endOfOperand(at);
            defineLabel(*parts.label, *v, statement == statement::Redefine);
            if (listed != NotListed) {
                result_.listed[listed].address = v->number;
                result_.listed[listed].equate = true;
            }
            return;
        }
        case statement::Macro: {
            if (items_.empty() || items_[0].kind != Item::Symbol) {
                error(0, ".MACRO needs the macro's name");
                return;
            }
            // MAC/65 stores the name with a blank after it, which ends it.
            std::string_view name = items_[0].text;
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.remove_suffix(1);
            Defining d;
            d.macro = {std::string(name), line_.file, line_.record + 1, 0, line_};
            if (expansion_) {
                error(0, "a macro cannot be defined inside a macro");
                return;
            }
            defining_ = d;
            if (listed != NotListed) result_.listed[listed].address.reset();
            return;
        }
        case statement::EndMacro: error(0, ".ENDM without .MACRO"); return;
        default: break;
        }
        if (parts.label) defineLabel(*parts.label, {pc_, true});
        if (isInstruction(statement)) {
            instruction(statement);
            return;
        }
        directive(statement);
    }

    static constexpr std::size_t NotListed = static_cast<std::size_t>(-1);

    // The line in the listing, where .OPT LIST lists it; its index there.
    std::size_t listLine(bool withAddress = true) {
        if (!final_ || !options_.listing || !list_ || (expansion_ && !macroList_)) return listedIndex_ = NotListed;
        ListedLine listed;
        listed.where = line_;
        const Parts parts = partsOf(*body_);
        if (withAddress && active() && (parts.statement || parts.label)) listed.address = pc_;
        result_.listed.push_back(std::move(listed));
        return listedIndex_ = result_.listed.size() - 1;
    }

    void condition(std::uint8_t statement) {
        if (statement == statement::If) {
            const bool outer = active();
            bool holds = false;
            if (outer) {
                std::size_t at = 0;
                const std::optional<Value> v = expression(at);
                if (v) {
                    endOfOperand(at);
                    if (!v->known && pass_ == 1) sayNow(0, "the .IF's value must be known when its line is reached");
                    holds = v->number != 0;
                }
            }
            conditions_.push_back({outer && holds, outer, holds, line_});
            return;
        }
        if (conditions_.empty()) {
            error(0, statement == statement::Else ? ".ELSE without .IF" : ".ENDIF without .IF");
            return;
        }
        Condition& c = conditions_.back();
        if (statement == statement::EndIf) {
            conditions_.pop_back();
            return;
        }
        c.active = c.outer && !c.taken;
        c.taken = true;
    }

    // --- labels -----------------------------------------------------------

    // ?NAME after a .LOCAL belongs to the region that it began.
    bool regional(std::string_view name) const { return region_ != 0 && !name.empty() && name[0] == '?'; }
    std::string regionKey(std::string_view name) const {
        return std::string(name) + "\x01" + std::to_string(region_);
    }
    Entry* findEntry(std::string_view name) {
        const auto found = regional(name) ? symbols_.find(regionKey(name)) : symbols_.find(name);
        return found == symbols_.end() ? nullptr : &found->second;
    }
    Entry& entryFor(std::string_view name) {
        if (Entry* entry = findEntry(name)) return *entry;
        return symbols_[regional(name) ? regionKey(name) : std::string(name)];
    }

    void defineLabel(std::string_view name, Value value, bool redefinable = false) {
        // A macro's labels are defined again at each expansion.
        redefinable = redefinable || expansion_ != nullptr;
        Entry& entry = entryFor(name);
        // A label that a line of this pass used with another value.
        if (pass_ > 1 && !entry.redefinable && !redefinable && entry.referencedPass == pass_ &&
            entry.definedPass != pass_ && (entry.value.number != value.number || entry.value.known != value.known))
            changed_ = true;
        if (entry.definedPass == pass_ && !entry.redefinable && !redefinable)
            error(0, "label " + std::string(name) + " is defined twice (first in " + placeOf(entry.where) + ")");
        if (entry.name.empty()) entry.name = name;
        entry.value = value;
        entry.definedPass = pass_;
        entry.redefinable = entry.redefinable || redefinable;
        entry.where = line_;
    }

    std::optional<Value> symbol(const Item& name) override {
        Entry* entry = findEntry(name.text);
        if (entry && entry->definedPass > 0) {
            entry->referencedPass = pass_;
            // In the first pass a label defined further on is not known yet.
            if (pass_ == 1 && entry->definedPass != 1) return Value{0, false};
            return entry->value;
        }
        if (final_) {
            auto& uses = undefined_[std::string(name.text)];
            if (uses.empty() || uses.back().where.file != line_.file || uses.back().where.record != line_.record)
                uses.push_back({order_, line_, columnAt(name.at)});
        }
        entryFor(name.text).referencedPass = pass_;
        return Value{0, false};
    }
    bool defined(const Item& name) override {
        const Entry* entry = findEntry(name.text);
        return entry && entry->definedPass == pass_;
    }
    bool referenced(const Item& name) override {
        const Entry* entry = findEntry(name.text);
        return entry && entry->referencedPass == pass_;
    }
    std::uint16_t locationCounter() override { return pc_; }
    std::optional<Value> argument(std::uint16_t n, const Item& at) override {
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
    std::optional<std::string> argumentString(std::uint16_t n, const Item& at) override {
        if (!expansion_) {
            error(at.at, "a macro's argument outside a macro");
            return std::nullopt;
        }
        if (n == 0 || n > expansion_->arguments.size()) {
            error(at.at, "the macro has no argument " + std::to_string(n));
            return std::nullopt;
        }
        const Argument& argument = expansion_->arguments[n - 1];
        if (argument.string || argument.textMade) return argument.text;
        return textBetween(result_.files[argument.line.file].records[argument.line.record].body, argument.from,
                           argument.to);
    }
    // An expression's string is its text, as the listing writes it.
    static std::string textBetween(const Bytes& body, std::size_t from, std::size_t to) {
        const std::string all = listedText(std::span(body).subspan(0, std::min(to, body.size())));
        std::string text = all.substr(std::min(all.size(), listedText(std::span(body).subspan(0, std::min(from, body.size()))).size()));
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    // --- problems -----------------------------------------------------------

    // A column of the current line: of a text source, in the line as it was
    // typed; of a tokenized one, in the line as m65 list writes it.
    std::size_t columnAt(std::size_t bodyOffset) const {
        const std::vector<ColumnMark>& typed = result_.files[line_.file].records[line_.record].typed;
        if (!typed.empty()) {
            std::size_t column = typed.front().column;
            for (const ColumnMark& mark : typed)
                if (mark.bodyOffset <= bodyOffset) column = mark.column;
            return column;
        }
        return listedText(std::span(*body_).subspan(0, std::min(bodyOffset, body_->size()))).size() + 1;
    }
    // "line 120", or "LIB.M65 line 120" in another file than `from`'s.
    std::string placeOf(LineRef where, std::optional<LineRef> from = std::nullopt) const {
        const SourceFile& file = result_.files[where.file];
        const std::string line = "line " + std::to_string(file.records[where.record].lineNumber);
        return where.file == (from ? from->file : line_.file) ? line : file.name + " " + line;
    }
    void problem(LineRef where, std::size_t column, std::string message) {
        if (!reported_.insert({where.file, where.record, message}).second) return;
        errors_.push_back({order_, {where, column, std::move(message)}});
    }
    // Errors are said in a later pass, where every label is known; what the
    // first pass must know, it says itself (sayNow, in any pass).
    void error(std::size_t bodyOffset, std::string message) override {
        if (final_) sayNow(bodyOffset, std::move(message));
    }
    void sayNow(std::size_t bodyOffset, std::string message) {
        problem(line_, bodyOffset == 0 ? 0 : columnAt(bodyOffset), std::move(message));
    }
    void warning(std::string message) {
        if (final_) result_.warnings.push_back({line_, 0, std::move(message)});
    }

    // --- operands -----------------------------------------------------------

    std::optional<Value> expression(std::size_t& at) { return evaluate(items_, at, *this); }

    // Nothing may follow the operand's last expression.
    bool endOfOperand(std::size_t at) {
        if (at >= items_.size()) return true;
        error(items_[at].at, "'" + itemText(items_[at]) + "' cannot stand here");
        return false;
    }
    // A value that the first pass must know when the line is reached.
    std::optional<Value> knownValue(std::size_t& at, const char* what) {
        const std::size_t start = at < items_.size() ? items_[at].at : 0;
        const std::optional<Value> v = expression(at);
        if (v && !v->known) {
            sayNow(start, std::string("the value of ") + what + " must be known when its line is reached");
            return std::nullopt;
        }
        return v;
    }
    // Comma-separated lists.
    bool comma(std::size_t& at) {
        if (at < items_.size() && items_[at].is(op::Comma)) {
            ++at;
            return true;
        }
        return false;
    }

    // --- instructions -------------------------------------------------------

    void instruction(std::uint8_t statement) {
        const std::string mnemonic(*ListerVocabulary.statement(statement));
        std::size_t at = 0;
        enum class Form { None, Accumulator, Immediate, Direct, X, Y, Indirect, IndirectX, IndirectY } form = Form::None;
        std::optional<Value> value;
        bool negated = false;
        if (items_.empty()) {
            form = opcodeOf(statement, Mode::Accumulator) ? Form::Accumulator : Form::None;
        } else if (items_[0].is(op::Accumulator)) {
            form = Form::Accumulator;
            at = 1;
        } else if (items_[0].is(op::Immediate)) {
            form = Form::Immediate;
            at = 1;
            negated = at < items_.size() && items_[at].is(op::Negate);
            value = expression(at);
            if (!value) return;
        } else if (items_[0].is(op::OpenParen)) {
            at = 1;
            value = expression(at);
            if (!value) return;
            if (at < items_.size() && items_[at].is(op::IndexedIndirect)) form = Form::IndirectX, ++at;
            else if (at < items_.size() && items_[at].is(op::IndirectIndexed)) form = Form::IndirectY, ++at;
            else if (at < items_.size() && items_[at].is(op::CloseParen)) form = Form::Indirect, ++at;
            else {
                error(at < items_.size() ? items_[at].at : 0, "the '(' has no ')', ',X)' or '),Y' to close it");
                return;
            }
        } else {
            value = expression(at);
            if (!value) return;
            form = Form::Direct;
            if (at < items_.size() && items_[at].is(op::IndexX)) form = Form::X, ++at;
            else if (at < items_.size() && items_[at].is(op::IndexY)) form = Form::Y, ++at;
        }
        if (!endOfOperand(at)) return;
        const std::size_t operandAt = items_.empty() ? 0 : items_[0].at; // where errors point

        // The zero page where the first pass knew the value below 256.
        bool zeroPage = false;
        if (pass_ == 1) {
            zeroPage = value && value->known && value->number < 256;
            zeroPages_.resize(std::max(zeroPages_.size(), instruction_ + 1));
            zeroPages_[instruction_] = zeroPage;
        } else {
            zeroPage = instruction_ < zeroPages_.size() ? zeroPages_[instruction_] != 0 : value && value->number < 256;
        }
        ++instruction_;

        const auto has = [statement](Mode m) { return opcodeOf(statement, m).has_value(); };
        std::optional<Mode> mode;
        switch (form) {
        case Form::None: mode = Mode::Implied; break;
        case Form::Accumulator: mode = Mode::Accumulator; break;
        case Form::Immediate: mode = Mode::Immediate; break;
        case Form::Direct:
            mode = has(Mode::Relative)                     ? Mode::Relative
                   : zeroPage && has(Mode::ZeroPage)       ? Mode::ZeroPage
                   : has(Mode::Absolute)                   ? Mode::Absolute
                                                           : Mode::ZeroPage;
            break;
        case Form::X: mode = zeroPage && has(Mode::ZeroPageX) ? Mode::ZeroPageX : has(Mode::AbsoluteX) ? Mode::AbsoluteX : Mode::ZeroPageX; break;
        case Form::Y: mode = zeroPage && has(Mode::ZeroPageY) ? Mode::ZeroPageY : has(Mode::AbsoluteY) ? Mode::AbsoluteY : Mode::ZeroPageY; break;
        case Form::Indirect: mode = has(Mode::Indirect) ? Mode::Indirect : Mode::ZeroPageIndirect; break;
        case Form::IndirectX: mode = Mode::IndexedIndirect; break;
        case Form::IndirectY: mode = Mode::IndirectIndexed; break;
        }
        const std::optional<std::uint8_t> opcode = opcodeOf(statement, *mode);
        if (!opcode) {
            static constexpr const char* Names[] = {"an operand",  "the accumulator", "#",       "a zero-page operand",
                                                    "zero page,X", "zero page,Y",     "an operand", "an operand,X",
                                                    "an operand,Y", "(operand)",      "(operand,X)", "(operand),Y",
                                                    "(operand)",   "an operand"};
            error(operandAt, form == Form::None ? mnemonic + " needs an operand"
                                                : mnemonic + " takes no " + Names[static_cast<std::size_t>(*mode)]);
            advance(instructionSize(*mode));
            return;
        }
        const std::size_t size = instructionSize(*mode);
        if (pass_ == 1) {
            advance(size);
            return;
        }
        const std::uint16_t number = value ? value->number : 0;
        std::uint16_t operand = number;
        if (*mode == Mode::Relative) {
            const int offset = static_cast<int>(number) - static_cast<int>(static_cast<std::uint16_t>(pc_ + 2));
            int wrapped = offset;
            if (wrapped > 32767) wrapped -= 65536;
            if (wrapped < -32768) wrapped += 65536;
            if (value->known && (wrapped > 127 || wrapped < -128))
                error(operandAt, "branch out of range by " + std::to_string(wrapped > 127 ? wrapped - 127 : -128 - wrapped) +
                             " bytes");
            operand = static_cast<std::uint16_t>(wrapped & 0xFF);
        } else if (size == 2 && number > 255) {
            // The low byte of a negative number, as MAC/65 takes #-11.
            if (!(*mode == Mode::Immediate && negated && number >= 0xFF00)) {
                if (value->known)
                    error(operandAt, "value " + std::to_string(number) + " is more than a byte");
            }
            operand = number & 0xFF;
        }
        emit(*opcode);
        if (size >= 2) emit(static_cast<std::uint8_t>(operand & 0xFF));
        if (size == 3) emit(static_cast<std::uint8_t>(operand >> 8));
    }

    // --- directives ---------------------------------------------------------

    void directive(std::uint8_t statement) {
        std::size_t at = 0;
        switch (statement) {
        case statement::Comment:
        case statement::WholeLine: return;
        case statement::Error: error(0, "the line holds MAC/65's mark of an error (ERROR -)"); return;
        case statement::Origin:
        case statement::Org:
            if (const std::optional<Value> v = knownValue(at, "*=")) {
                endOfOperand(at);
                pc_ = v->number;
                if (listedIndex_ != NotListed) result_.listed[listedIndex_].address = pc_;
            }
            return;
        case statement::Storage:
            if (const std::optional<Value> v = knownValue(at, ".DS")) {
                endOfOperand(at);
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
        case statement::End: ended_ = true; return;
        case statement::Local: ++region_; return;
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
                result_.listed[listedIndex_].address.reset();
            }
            return;
        case statement::Tab: {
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
        const std::optional<std::string_view> text = ListerVocabulary.statement(statement);
        error(0, text ? "'" + std::string(*text) + "' is not assembled" : "statement " + std::to_string(statement) +
                                                                                " is none of MAC/65's");
    }

    // .BYTE, .SBYTE and .CBYTE: numbers as their low byte, strings as their
    // characters (with .SBYTE, every byte so made as its screen code); a
    // leading +EXPR is added to every item after it.
    void bytes(std::uint8_t statement) {
        std::size_t at = 0;
        std::uint8_t add = 0;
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
            if (at < items_.size() && items_[at].kind == Item::String &&
                (at + 1 == items_.size() || items_[at + 1].is(op::Comma))) {
                for (char c : items_[at].text)
                    put(static_cast<std::uint8_t>(c), true);
                ++at;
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
        if (!endOfOperand(at)) return;
        for (std::size_t i = 0; i < made.size(); ++i) {
            std::uint8_t b = made[i];
            if (statement == statement::ScreenByte) {
                // ATASCII into the screen's codes, bit 7 kept: a number's
                // low byte as a character's.
                const std::uint8_t low = b & 0x7F;
                b = static_cast<std::uint8_t>((b & 0x80) | (low < 0x20 ? low + 0x40 : low < 0x60 ? low - 0x20 : low));
            }
            b = static_cast<std::uint8_t>(b + add);
            if (statement == statement::CharacterByte && i + 1 == made.size()) b |= 0x80;
            emit(b);
        }
    }

    // .FLOAT: each number in the six bytes of the Atari's floating point.
    void floats() {
        std::size_t at = 0;
        do {
            bool negative = false;
            while (at < items_.size() && (items_[at].is(op::Negate) || items_[at].is(op::Plus)))
                negative = negative != items_[at++].is(op::Negate);
            std::string text;
            if (at < items_.size() && (items_[at].kind == Item::Number || items_[at].kind == Item::Symbol) &&
                (at + 1 == items_.size() || items_[at + 1].is(op::Comma))) {
                text = items_[at].kind == Item::Number ? std::to_string(items_[at].value) : std::string(items_[at].text);
                if (items_[at].kind == Item::Symbol && !atariFloat(text)) {
                    // A label: its value.
                    const std::optional<Value> v = symbol(items_[at]);
                    text = std::to_string(v ? v->number : 0);
                }
                ++at;
            } else {
                const std::optional<Value> v = expression(at);
                if (!v) return;
                text = std::to_string(v->number);
            }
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

    void options() {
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
            result_.listed.pop_back();
            listedIndex_ = NotListed;
        }
    }

    // .INCLUDE #Dn:NAME: the file's lines in place, and a new segment after them.
    void include() {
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
        const std::string key = device + name;
        if (const auto cached = opened_.find(key); cached != opened_.end()) {
            file = cached->second;
        } else {
            // A file that cannot be included ends the assembly there: one
            // error, not those of all that would have used what it defines.
            Sources::Found found = sources_.open(device, name);
            if (!found.why.empty()) {
                error(0, found.why);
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
        const std::string identity = result_.files[file].identity;
        if (identity == result_.files[0].identity || std::find(includes_.begin(), includes_.end(), identity) != includes_.end()) {
            error(0, result_.files[file].name + " includes itself");
            return;
        }
        if (includes_.size() >= DeepestIncludes) {
            error(0, "the files include each other more than " + std::to_string(DeepestIncludes) + " deep");
            return;
        }
        // (The include line's items are not used after its lines.)
        const LineRef at = line_;
        Expansion* expansion = expansion_;
        includes_.push_back(identity);
        lines(file, 0, static_cast<std::uint32_t>(result_.files[file].records.size()), nullptr);
        includes_.pop_back();
        if (defining_) {
            problem(defining_->macro.where, 0, "the macro " + defining_->macro.name + " has no .ENDM in its file");
            defining_.reset();
        }
        // (Files read meanwhile may have moved the records, not their bytes.)
        line_ = at, expansion_ = expansion;
        body_ = &result_.files[line_.file].records[line_.record].body;
        segmentOpen_ = false;
    }

    // The number N of an argument that is %N, %$N or %$(EXPR) and nothing
    // more, from `at` to `end`: one of the enclosing call's arguments,
    // passed on whole. (An error in EXPR is said, and gives none.)
    std::optional<std::size_t> passedOn(std::size_t at, std::size_t end) {
        if (at >= end || !(items_[at].is(op::Param) || items_[at].is(op::ParamString))) return std::nullopt;
        std::size_t next = at + 1;
        if (next + 1 == end && items_[next].kind == Item::Number) return items_[next].value;
        if (!items_[at].is(op::ParamString) || next >= end || !items_[next].is(op::OpenParen) ||
            !items_[end - 1].is(op::CloseParen) || !expansion_)
            return std::nullopt;
        ++next;
        const std::optional<Value> n = expression(next);
        if (!n || next != end - 1) return std::nullopt;
        return n->number;
    }

    // A macro's call: its arguments, then its body in place.
    void call() {
        if (items_.empty() || items_[0].kind != Item::Symbol) {
            error(0, "a macro's call needs the macro's name");
            return;
        }
        // A call whose arguments stand as text (in the name's counted run
        // after a blank, or in one run after it) is read as tokenize reads
        // that text.
        std::string_view name = items_[0].text;
        std::string text;
        if (const std::size_t blank = name.find_first_of(" \t"); blank != std::string_view::npos) {
            text = name.substr(blank);
            name = name.substr(0, blank);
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
            const std::string line = "\t.BYTE " + text.substr(first);
            EncodedBody body = encodeBody({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
            if (!body.ok()) {
                error(0, "the macro's arguments '" + text + "' cannot be read: " + body.problem.reason);
                return;
            }
            reread = std::move(body.body);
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
        const Macro macro = found->second;
        const LineRef callLine = line_;
        Expansion* outer = expansion_;
        lines(macro.file, macro.first, macro.last, &expansion);
        line_ = callLine, expansion_ = outer;
        body_ = &result_.files[line_.file].records[line_.record].body;
    }

    // --- object -------------------------------------------------------------

    void advance(std::size_t count) { pc_ = static_cast<std::uint16_t>(pc_ + count); }

    void emit(std::uint8_t byte) {
        if (final_) {
            if (listedIndex_ != NotListed && (!expansion_ || macroList_)) result_.listed[listedIndex_].bytes.push_back(byte);
            else if (expansion_ && expansion_->listedCall) result_.listed[*expansion_->listedCall].bytes.push_back(byte);
            if (object_) {
                const std::uint16_t address = static_cast<std::uint16_t>(pc_ + offset_);
                // A new segment where the location counter jumps, and past 252 bytes.
                if (!segmentOpen_ || segments_.back().bytes.size() >= LargestSegment ||
                    static_cast<std::uint16_t>(segments_.back().start + segments_.back().bytes.size()) != address ||
                    segments_.back().start + segments_.back().bytes.size() > 0xFFFF) {
                    segments_.push_back({address, {}, {}});
                    segmentOpen_ = true;
                }
                segments_.back().bytes.push_back(byte);
                segments_.back().origins.push_back(line_);
            }
        }
        advance(1);
    }

    void writeObject() {
        Bytes& object = result_.object;
        std::vector<LineRef>& origins = result_.origins;
        object = {0xFF, 0xFF};
        origins.assign(2, segments_.empty() ? LineRef{} : segments_[0].origins[0]);
        for (const Segment& segment : segments_) {
            const std::uint16_t last = static_cast<std::uint16_t>(segment.start + segment.bytes.size() - 1);
            for (std::uint8_t b : {static_cast<std::uint8_t>(segment.start & 0xFF), static_cast<std::uint8_t>(segment.start >> 8),
                                   static_cast<std::uint8_t>(last & 0xFF), static_cast<std::uint8_t>(last >> 8)}) {
                object.push_back(b);
                origins.push_back(segment.origins[0]);
            }
            object.insert(object.end(), segment.bytes.begin(), segment.bytes.end());
            origins.insert(origins.end(), segment.origins.begin(), segment.origins.end());
        }
        if (segments_.empty()) object.clear(), origins.clear();
    }

    Sources& sources_;
    const Options& options_;
    Result& result_;

    int pass_ = 1;
    bool final_ = false;   // the bytes, the listing and the errors are made
    bool changed_ = false; // a label used before its definition changed its value
    std::uint16_t pc_ = 0, offset_ = 0;
    bool object_ = true, list_ = true, macroList_ = false, ended_ = false;
    bool stopped_ = false; // by a file that could not be included
    std::size_t region_ = 0, instruction_ = 0, order_ = 0;
    std::size_t listedIndex_ = NotListed;
    std::vector<std::uint8_t> zeroPages_;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> symbols_;
    std::map<std::string, Macro, std::less<>> macros_;
    std::optional<Defining> defining_;
    std::vector<Condition> conditions_;
    std::map<std::string, std::uint32_t> opened_; // by device and name
    std::vector<std::string> includes_;           // the files being included, outermost first
    std::vector<Segment> segments_;
    bool segmentOpen_ = false;
    std::map<std::string, std::vector<Use>> undefined_;
    std::vector<std::pair<std::size_t, Problem>> errors_;
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> reported_;

    LineRef line_;
    const std::vector<std::uint8_t>* body_ = nullptr;
    Expansion* expansion_ = nullptr;
    std::vector<Item> items_;
    std::deque<std::string> joined_; // of items_
};

} // namespace

std::optional<SourceFile> readSource(std::span<const std::uint8_t> bytes, const std::string& name,
                                     std::vector<std::string>& problems) {
    Bytes tokenized;
    std::vector<std::vector<ColumnMark>> typed; // of a text: where each record's items were typed
    std::span<const std::uint8_t> file = bytes;
    if (!(bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFE)) {
        // Text, read as tokenize reads it.
        TokenizeSettings settings;
        settings.keepColumns = true;
        TokenizeResult result = tokenizeText(bytes, settings);
        typed = std::move(result.columns);
        for (const TokenizeProblem& p : result.problems)
            problems.push_back("line " + std::to_string(p.line) + ": " +
                               (p.problem.column ? "column " + std::to_string(p.problem.column) + ": " : "") +
                               p.problem.reason);
        if (!problems.empty()) return std::nullopt;
        tokenized = std::move(result.file);
        file = tokenized;
    }
    BufferSource source(file);
    TokenizedFile reader(source, ListerReading);
    if (const std::optional<TokenizedFileError> error = reader.checkHeader()) {
        problems.push_back(error->kind == TokenizedFileError::InvalidLength
                               ? "the length field does not match the file's size"
                               : "not a tokenized MAC/65 file");
        return std::nullopt;
    }
    SourceFile source_{name, name, {}};
    LineRecord record;
    while (reader.nextRecord(record) == RecordStatus::Delivered) {
        const std::span<const std::uint8_t> body = record.bodyBytes();
        std::vector<ColumnMark> marks;
        if (source_.records.size() < typed.size()) marks = std::move(typed[source_.records.size()]);
        source_.records.push_back({record.lineNumber, Bytes(body.begin(), body.end()), std::move(marks)});
    }
    return source_;
}

Result assemble(SourceFile source, Sources& sources, const Options& options) {
    Result result;
    result.files.push_back(std::move(source));
    Assembler(sources, options, result).run();
    return result;
}

} // namespace m65::assembly
