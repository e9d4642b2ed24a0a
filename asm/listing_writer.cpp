// The listing: the lines that .OPT LIST lists, with their addresses and
// bytes, as the assembly makes them; then its text, each line as m65 list
// writes it after its address and first three bytes, and the labels.

#include "assembly.hpp"

#include "atascii_sink.hpp"
#include "block_sink.hpp"
#include "line_decoder.hpp"
#include "token_vocabulary.hpp"

namespace m65::assembly {

// Records the listed lines while final_ is set and turns them into text afterwards. listLine
// appends an entry to result_.listed and leaves its index in listedIndex_, or NotListed, and emit
// adds bytes to the entry through that index. listingOf then walks the entries, finds each source
// record by file and record index, and joins the address, bytes, line number and text into rows.
std::size_t Assembler::listLine(bool withAddress) {
    if (!final_ || !options_.listing || !list_ || (expansion_ && !macroList_)) return listedIndex_ = NotListed;
    ListedLine listed;
    listed.where = line_;
    const Parts parts = partsOf(*body_);
    if (withAddress && active() && (parts.statement || parts.label)) listed.address = pc_;
    result_.listed.push_back(std::move(listed));
    return listedIndex_ = result_.listed.size() - 1;
}

std::string lineText(const SourceFile::Record& record) {
    static const LineDecoder decoder({false, 0xFF, ListerVocabulary, UnknownTokenPolicy::Diagnose, ""});
    StringBlocks text;
    AtasciiSink<BlockSink> glyphs(text, false);
    decoder.decodeBody(record.body, glyphs);
    text.flush();
    return text.text;
}

// Works from the highest digit down and drops what does not fit: 0x1A2B gives "1A2B" with 4 digits
// and "2B" with 2.
std::string hexText(unsigned value, int digits) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += Digits[(value >> shift) & 0xF];
    return text;
}

std::string listingOf(const Result& result) {
    std::string out;
    for (const ListedLine& line : result.listed) {
        // Looked up before the heading test, so a Page entry needs valid indices too.
        const SourceFile::Record& record = result.files[line.where.file].records[line.where.record];
        if (line.heading == ListedLine::Heading::Page) {
            out += "\f" + result.title + "\n\n";
            continue;
        }
        std::string text = lineText(record);
        if (!result.tabs.empty()) {
            // .TAB's columns for the label, the statement, the operand ...
            std::string spaced;
            std::size_t tab = 0;
            for (char c : text) {
                if (c != '\t') {
                    spaced += c;
                    continue;
                }
                // With a first tab of 8, "LOOP" gets 4 blanks and a label of 10 characters gets 1.
                // Once the tabs are used up, each further tab character becomes one blank.
                const std::size_t column = tab < result.tabs.size() ? result.tabs[tab++] : spaced.size() + 1;
                spaced.append(column > spaced.size() ? column - spaced.size() : 1, ' ');
            }
            text = spaced;
        }
        // The test for 0 gives a line without bytes its one row; 7 bytes make rows at 0, 3 and 6.
        for (std::size_t at = 0; at == 0 || at < line.bytes.size(); at += 3) {
            // An equate shows its value unchanged, while other rows step on: 2000, then 2003.
            std::string row = line.address ? (line.equate ? "=" : " ") + hexText(static_cast<std::uint16_t>(*line.address + (line.equate ? 0 : at)), 4)
                                           : "     ";
            std::string bytes;
            for (std::size_t i = at; i < at + 3 && i < line.bytes.size(); ++i)
                bytes += " " + hexText(line.bytes[i], 2);
            // Three bytes take 9 characters, so padding to 10 keeps the line numbers in one
            // column.
            row += bytes + std::string(10 - bytes.size(), ' ');
            if (at == 0) {
                const std::string number = std::to_string(record.lineNumber);
                // The min keeps the unsigned subtraction from wrapping when a number has more than
                // 5 digits.
                row += std::string(5 - std::min<std::size_t>(5, number.size()), ' ') + number + "\t" + text;
            }
            else
                while (!row.empty() && row.back() == ' ')
                    row.pop_back();
            out += row + "\n";
        }
    }
    if (!result.symbols.empty()) {
        out += "\n";
        for (const Symbol& symbol : result.symbols)
            out += hexText(symbol.value, 4) + " " + symbol.name + "\n";
    }
    return out;
}

} // namespace m65::assembly
