// The 6502 and 65C02 instructions: each addressing mode from its operand,
// the zero page where the first pass knows the value, branches in range.

#include "assembly.hpp"

#include "opcodes.hpp"
#include "token_vocabulary.hpp"

#include <algorithm>

namespace m65::assembly {

// Assembles one instruction from the items of its operand, in both passes. The written form of the
// operand is recognised first, then narrowed to an addressing mode that the mnemonic has. The
// first pass records whether each operand fits the zero page and only advances the location
// counter; the later pass reads that choice back and emits the bytes. The choices are matched by
// the running count instruction_, so both passes must meet the instructions in the same order.
void Assembler::instruction(std::uint8_t statement) {
    const std::string mnemonic(*ListerVocabulary.statement(statement));
    std::size_t at = 0;
    enum class Form { None, Accumulator, Immediate, Direct, X, Y, Indirect, IndirectX, IndirectY } form = Form::None;
    std::optional<Value> value;
    bool negated = false;
    if (items_.empty()) {
        // Without an operand, a mnemonic that has an accumulator mode uses it: ASL alone is ASL A.
        form = opcodeOf(statement, Mode::Accumulator) ? Form::Accumulator : Form::None;
    } else if (items_[0].is(op::Accumulator)) {
        form = Form::Accumulator;
        at = 1;
    } else if (items_[0].is(op::Immediate)) {
        form = Form::Immediate;
        at = 1;
        // Remembers a leading minus, since the value alone cannot tell -11 from 65525 when its
        // size is checked below.
        negated = at < items_.size() && items_[at].is(op::Negate);
        value = expression(at);
        if (!value) return;
    } else if (items_[0].is(op::OpenParen)) {
        // Expressions group with brackets only, so the '(' is skipped here and its closing token
        // then decides the form.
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
        // A symbol not yet defined has the number 0, so testing the number alone would take it for
        // zero page. A label defined further on as $80 thus gets the absolute mode where there is
        // one.
        zeroPage = value && value->known && value->number < 256;
        zeroPages_.resize(std::max(zeroPages_.size(), instruction_ + 1));
        zeroPages_[instruction_] = zeroPage;
    } else {
        // The recorded choice holds even if the value is now known to be small; choosing again
        // could change the instruction's size and shift the addresses after it.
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
        // A branch is written like a plain address, so the relative mode is tried first. The last
        // choice, zero page, serves mnemonics without an absolute mode; a value too large for it
        // is caught by the byte check below.
        mode = has(Mode::Relative)                     ? Mode::Relative
               : zeroPage && has(Mode::ZeroPage)       ? Mode::ZeroPage
               : has(Mode::Absolute)                   ? Mode::Absolute
                                                       : Mode::ZeroPage;
        break;
    case Form::X: mode = zeroPage && has(Mode::ZeroPageX) ? Mode::ZeroPageX : has(Mode::AbsoluteX) ? Mode::AbsoluteX : Mode::ZeroPageX; break;
    // A small value alone is not enough: LDA $10,Y has no zero-page form and becomes absolute,Y.
    case Form::Y: mode = zeroPage && has(Mode::ZeroPageY) ? Mode::ZeroPageY : has(Mode::AbsoluteY) ? Mode::AbsoluteY : Mode::ZeroPageY; break;
    case Form::Indirect: mode = has(Mode::Indirect) ? Mode::Indirect : Mode::ZeroPageIndirect; break;
    case Form::IndirectX: mode = Mode::IndexedIndirect; break;
    case Form::IndirectY: mode = Mode::IndirectIndexed; break;
    }
    const std::optional<std::uint8_t> opcode = opcodeOf(statement, *mode);
    if (!opcode) {
        // Indexed by the numeric value of Mode, so the entries must stay in the order of that
        // enum.
        static constexpr const char* Names[] = {"an operand",  "the accumulator", "#",       "a zero-page operand",
                                                "zero page,X", "zero page,Y",     "an operand", "an operand,X",
                                                "an operand,Y", "(operand)",      "(operand,X)", "(operand),Y",
                                                "(operand)",   "an operand"};
        error(operandAt, form == Form::None ? mnemonic + " needs an operand"
                                            : mnemonic + " takes no " + Names[static_cast<std::size_t>(*mode)]);
        // The counter moves by the mode's size even after the error, as it would for a valid
        // instruction.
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
        // The distance counts from the byte after the two-byte branch: at $0600, a target of $0610
        // gives 14.
        const int offset = static_cast<int>(number) - static_cast<int>(static_cast<std::uint16_t>(pc_ + 2));
        int wrapped = offset;
        // Addresses wrap at 64K, so the shorter way round is taken: from $FFF0 to $0005 the
        // difference -65517 becomes 19.
        if (wrapped > 32767) wrapped -= 65536;
        if (wrapped < -32768) wrapped += 65536;
        // A value that is not known gets no range message, since its number means nothing.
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
    // The high byte follows the low one, as the 6502 stores addresses.
    if (size == 3) emit(static_cast<std::uint8_t>(operand >> 8));
}

} // namespace m65::assembly
