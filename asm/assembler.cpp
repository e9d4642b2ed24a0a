// The passes over the lines, and the labels: two passes over the records
// in order, includes and macro expansions in place. The first finds every
// label's value and each instruction's size: an operand known when its line
// is reached and below 256 takes the zero page; the second makes the bytes
// with those sizes and says what is wrong.

#include "assembly.hpp"

#include "block_sink.hpp"
#include "buffer_source.hpp"
#include "line_decoder.hpp"
#include "opcodes.hpp"
#include "source_encoder.hpp"
#include "token_vocabulary.hpp"
#include "tokenized_file.hpp"

#include <algorithm>

namespace m65::assembly {

// Drives the assembly from the first record to the finished Result. run() calls pass() again until
// no label used before its definition changes value; startPass() resets the counters, conditions,
// macros and segments, but symbols_ stays, so a later pass can read the values of the one before.
// lines() feeds each record to line(), which splits it, follows conditions, defines its label and
// hands the rest to instruction() or directive(). Problems are gathered with the running line
// count order_ and sorted by it at the end. readSource() makes the records and assemble() ties the
// parts together.
std::string listedText(std::span<const std::uint8_t> body) {
    static const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""});
    StringBlocks sink;
    decoder.decodeBody(body, sink);
    sink.flush();
    return sink.text;
}

// A first byte of 0x80 or more is a label's length plus 0x80: 83 41 42 43 1E gives the label ABC,
// statement 1E (Equate) and an operand from offset 5. The label is a view into `body`, so it lives
// no longer than the body does.
Parts partsOf(std::span<const std::uint8_t> body) {
    Parts parts;
    if (body.empty()) return parts;
    std::size_t at = 0;
    const std::uint8_t first = body[0];
    if (first >= 0x80) {
        // The end is held to the body's size, so a length that runs past it gives a shorter label
        // and no statement.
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

void Assembler::run() {
    // The first pass lays the program out; a later one makes it, and is
    // made again while a label that a line used before its definition
    // (X = Y+1 before Y's) came out with another value.
    pass();
    // What the first pass said with sayNow() or problem() is kept and put back before each later
    // pass, so a repeated pass does not pile up its predecessor's errors. reported_ must go back
    // with errors_: otherwise a message dropped from the list would still count as said and be
    // lost.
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
        // The first use is the error's own place and up to five others are named. With 8 uses,
        // named is 6, so uses 1 to 5 are listed and "and 2 more" follows.
        const std::size_t named = std::min<std::size_t>(uses.size(), 1 + MostOtherUses);
        for (std::size_t i = 1; i < named; ++i)
            also += (i == 1 ? " (also used in " : ", ") + placeOf(uses[i].where, uses[0].where);
        if (uses.size() > named) also += " and " + std::to_string(uses.size() - named) + " more";
        if (uses.size() > 1) also += ")";
        errors_.push_back({uses[0].order, {uses[0].where, uses[0].column, "undefined label " + name + also}});
    }
    // Undefined labels were appended last, and sorting by order_ moves them among the other
    // errors. The sort is stable, so errors of one line stay in the order they were said.
    std::stable_sort(errors_.begin(), errors_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, p] : errors_)
        result_.errors.push_back(std::move(p));
    // An entry made only by a use, or last defined in an earlier pass, is left out. A ?NAME of
    // several regions is listed under its plain name, once for each region.
    for (const auto& [key, entry] : symbols_)
        if (entry.definedPass == pass_) result_.symbols.push_back({entry.name, entry.value.number});
    std::stable_sort(result_.symbols.begin(), result_.symbols.end(),
                     [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
    if (result_.errors.empty()) writeObject();
}

void Assembler::pass() {
    startPass();
    lines(0, 0, static_cast<std::uint32_t>(result_.files[0].records.size()), nullptr);
    // This goes through problem() and so is said in the first pass already; the restored reported_
    // keeps later passes from saying it again.
    if (defining_ && !stopped_)
        problem(defining_->macro.where, 0, "the macro " + defining_->macro.name + " has no .ENDM");
    defining_.reset();
    if (!conditions_.empty() && !stopped_) problem(conditions_.back().where, 0, "this .IF has no .ENDIF");
}

// symbols_ is deliberately not cleared here: a use before the definition reads the value left by
// the pass before.
void Assembler::startPass() {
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
    // Entered anew in each pass, since the source may have given the label another value. Being
    // redefinable, it can be defined by the source without a "defined twice" error.
    for (const Define& define : options_.defines) {
        Entry& entry = symbols_[define.name];
        entry.name = define.name;
        entry.value = {define.value, true};
        entry.definedPass = pass_;
        entry.redefinable = true;
    }
}

void Assembler::lines(std::uint32_t file, std::uint32_t first, std::uint32_t last, Expansion* expansion) {
    for (std::uint32_t record = first; record < last && !ended_; ++record) {
        // Set for each record, so nothing that the handling of one line leaves here reaches the
        // next.
        line_ = {file, record};
        body_ = &result_.files[file].records[record].body;
        expansion_ = expansion;
        // order_ counts every record met, skipped ones and macro bodies included, and is also the
        // key that errors are sorted by. ended_ stops the enclosing lines() loops too, not just
        // this one.
        if (++order_ > options_.mostLines) {
            error(0, "the source expands to more than " + std::to_string(options_.mostLines) +
                         " lines: macros or includes that go on without end?");
            ended_ = true;
            break;
        }
        // While a macro is being defined its lines are only collected: their labels and conditions
        // have no effect here.
        if (defining_) {
            collect(record);
            continue;
        }
        line();
    }
}

void Assembler::line() {
    const Parts parts = partsOf(*body_);
    // 0xFF stands for a line without a statement and equals none of the statement numbers.
    const std::uint8_t statement = parts.statement.value_or(0xFF);
    // Conditions are followed in lines that are not assembled too.
    if (statement == statement::If || statement == statement::Else || statement == statement::EndIf) {
        itemsOf(*body_, parts.operand, items_, joined_);
        // The label is defined before condition() changes the state, so on an .ELSE line it
        // belongs to the branch that ends there.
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
        // The expression's error has been told already; the label is not defined by this line.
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
        // The body begins at the record after the .MACRO line; its end is not known yet and stays
        // 0 here.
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
    // Defined before the statement is assembled, so the label holds the address where the line's
    // bytes begin.
    if (parts.label) defineLabel(*parts.label, {pc_, true});
    if (isInstruction(statement)) {
        instruction(statement);
        return;
    }
    directive(statement);
}

// The .IF of a skipped part is pushed too, so that its .ENDIF closes it and not the outer one. Its
// expression is not evaluated, so undefined labels in it raise no error.
void Assembler::condition(std::uint8_t statement) {
    if (statement == statement::If) {
        const bool outer = active();
        bool holds = false;
        if (outer) {
            std::size_t at = 0;
            const std::optional<Value> v = expression(at);
            if (v) {
                endOfOperand(at);
                // Asked only in the first pass, whose errors are kept for the end; later passes
                // have no need to repeat it.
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
    // After a false .IF in assembled lines, outer is true and taken false, so .ELSE turns the
    // lines on. Within skipped lines outer is false and both branches stay off. A second .ELSE
    // finds taken set and is skipped.
    c.active = c.outer && !c.taken;
    c.taken = true;
}

// The separator keeps names and region numbers apart: without it ?A1 in region 2 and ?A in region
// 12 would share the key ?A12.
std::string Assembler::regionKey(std::string_view name) const {
    return std::string(name) + "\x01" + std::to_string(region_);
}

Assembler::Entry* Assembler::findEntry(std::string_view name) {
    const auto found = regional(name) ? symbols_.find(regionKey(name)) : symbols_.find(name);
    return found == symbols_.end() ? nullptr : &found->second;
}

// An entry made here has definedPass 0, which symbol() takes as not defined. The reference stays
// good when more labels are added, as an unordered_map does not move its elements.
Assembler::Entry& Assembler::entryFor(std::string_view name) {
    if (Entry* entry = findEntry(name)) return *entry;
    return symbols_[regional(name) ? regionKey(name) : std::string(name)];
}

// A use earlier in this pass read the value of a former pass. If Y was read as 4 and is now
// defined as 5, the lines that used it are wrong and changed_ asks run() for another pass.
// Redefinable labels are exempt, as they may rightly have several values in one pass.
void Assembler::defineLabel(std::string_view name, Value value, bool redefinable) {
    // A macro's labels are defined again at each expansion.
    redefinable = redefinable || expansion_ != nullptr;
    Entry& entry = entryFor(name);
    // A label that a line of this pass used with another value.
    if (pass_ > 1 && !entry.redefinable && !redefinable && entry.referencedPass == pass_ &&
        entry.definedPass != pass_ && (entry.value.number != value.number || entry.value.known != value.known))
        changed_ = true;
    // Only a second definition within the same pass is an error; each pass defines every label
    // again.
    if (entry.definedPass == pass_ && !entry.redefinable && !redefinable)
        error(0, "label " + std::string(name) + " is defined twice (first in " + placeOf(entry.where) + ")");
    if (entry.name.empty()) entry.name = name;
    entry.value = value;
    entry.definedPass = pass_;
    // Once redefinable, a label stays so for the rest of this pass and for later ones.
    entry.redefinable = entry.redefinable || redefinable;
    entry.where = line_;
}

// An undefined label gives an unknown 0 and not nothing, so the rest of the line can still be
// worked through. run() reports it after the last pass, with all its uses in one message.
std::optional<Value> Assembler::symbol(const Item& name) {
    Entry* entry = findEntry(name.text);
    if (entry && entry->definedPass > 0) {
        entry->referencedPass = pass_;
        // In the first pass a label defined further on is not known yet.
        if (pass_ == 1 && entry->definedPass != 1) return Value{0, false};
        return entry->value;
    }
    if (final_) {
        auto& uses = undefined_[std::string(name.text)];
        // Two uses in a row from the same line count as one, so X+X adds a single place.
        if (uses.empty() || uses.back().where.file != line_.file || uses.back().where.record != line_.record)
            uses.push_back({order_, line_, columnAt(name.at)});
    }
    // The use is noted even without a definition: referenced() and the check in defineLabel()
    // depend on it.
    entryFor(name.text).referencedPass = pass_;
    return Value{0, false};
}

// True only from the definition on, in each pass. A value left by an earlier pass does not count,
// or .DEF could answer differently in a later pass than in the first.
bool Assembler::defined(const Item& name) {
    const Entry* entry = findEntry(name.text);
    return entry && entry->definedPass == pass_;
}

// Likewise, only uses met so far in this pass count.
bool Assembler::referenced(const Item& name) {
    const Entry* entry = findEntry(name.text);
    return entry && entry->referencedPass == pass_;
}

// With marks at offsets 0 and 4 for columns 1 and 8, offset 5 gives column 8: the last mark not
// beyond it wins. Without marks, the column is one past the listed text of the bytes before the
// offset. It reads body_, so it serves the current line only.
std::size_t Assembler::columnAt(std::size_t bodyOffset) const {
    const std::vector<ColumnMark>& typed = result_.files[line_.file].records[line_.record].typed;
    if (!typed.empty()) {
        std::size_t column = typed.front().column;
        for (const ColumnMark& mark : typed)
            if (mark.bodyOffset <= bodyOffset) column = mark.column;
        return column;
    }
    return listedText(std::span(*body_).subspan(0, std::min(bodyOffset, body_->size()))).size() + 1;
}

// Without `from`, the file is compared with the current line's. run() passes the first use
// instead, because by then line_ is just the last line read.
std::string Assembler::placeOf(LineRef where, std::optional<LineRef> from) const {
    const SourceFile& file = result_.files[where.file];
    const std::string line = "line " + std::to_string(file.records[where.record].lineNumber);
    return where.file == (from ? from->file : line_.file) ? line : file.name + " " + line;
}

// The column is not part of the key, so a message is said once for a line, even if it arises at
// two places in it or at each expansion of a macro.
void Assembler::problem(LineRef where, std::size_t column, std::string message) {
    if (!reported_.insert({where.file, where.record, message}).second) return;
    errors_.push_back({order_, {where, column, std::move(message)}});
}

void Assembler::error(std::size_t bodyOffset, std::string message) {
    if (final_) sayNow(bodyOffset, std::move(message));
}

void Assembler::sayNow(std::size_t bodyOffset, std::string message) {
    // Offset 0 means the line as a whole and becomes column 0.
    problem(line_, bodyOffset == 0 ? 0 : columnAt(bodyOffset), std::move(message));
}

// run() empties the warnings before each later pass, so those of the last one remain.
void Assembler::warning(std::string message) {
    if (final_) result_.warnings.push_back({line_, 0, std::move(message)});
}

// Only the first item left over is named. line() and condition() go on with the value regardless
// of the answer.
bool Assembler::endOfOperand(std::size_t at) {
    if (at >= items_.size()) return true;
    error(items_[at].at, "'" + itemText(items_[at]) + "' cannot stand here");
    return false;
}

// Uses sayNow(), so that the first pass speaks up too. The caller gets nothing both for a faulty
// expression and for an unknown value, and the message has been given in either case.
std::optional<Value> Assembler::knownValue(std::size_t& at, const char* what) {
    const std::size_t start = at < items_.size() ? items_[at].at : 0;
    const std::optional<Value> v = expression(at);
    if (v && !v->known) {
        sayNow(start, std::string("the value of ") + what + " must be known when its line is reached");
        return std::nullopt;
    }
    return v;
}

// `at` moves only when a comma is there, so the caller can test for something else at the same
// item.
bool Assembler::comma(std::size_t& at) {
    if (at < items_.size() && items_[at].is(op::Comma)) {
        ++at;
        return true;
    }
    return false;
}

// `problems` must come in empty: for a text, anything in it makes the result nothing. Text is
// first turned into a tokenized file, so both kinds are read by the same loop below.
std::optional<SourceFile> readSource(std::span<const std::uint8_t> bytes, const std::string& name,
                                     std::vector<std::string>& problems) {
    Bytes tokenized;
    std::vector<std::vector<ColumnMark>> typed; // of a text: where each record's items were typed
    // Refers either to the caller's bytes or to `tokenized`, which is declared out here so that it
    // outlives the reader.
    std::span<const std::uint8_t> file = bytes;
    if (!(bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFE)) {
        // Text, read as tokenize reads it.
        TokenizeSettings settings;
        settings.keepColumns = true;
        settings.strict = true; // the lines as the text has them: each error's line is the text's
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
        // The number of records so far is the index of the one being added, which pairs it with
        // its columns. A tokenized file has none, and columnAt() then measures the listed text.
        if (source_.records.size() < typed.size()) marks = std::move(typed[source_.records.size()]);
        // The body is copied, since `record` is filled again on the next turn.
        source_.records.push_back({record.lineNumber, Bytes(body.begin(), body.end()), std::move(marks)});
    }
    return source_;
}

// The source must be files[0], where pass() starts. An Assembler serves for one run: its labels,
// errors and pass number are not reset.
Result assemble(SourceFile source, Sources& sources, const Options& options) {
    Result result;
    result.files.push_back(std::move(source));
    Assembler(sources, options, result).run();
    return result;
}

} // namespace m65::assembly
