// Writes examples/demo.m65, the bundled example: a small program that cycles
// the background colour through a table and prints a message.
//
//   make_example PATH

#include "tokenized_file_builder.hpp"

#include <cstdio>
#include <exception>

using m65::fixtures::TokenizedFileBuilder;

namespace {

TokenizedFileBuilder demoProgram() {
    TokenizedFileBuilder file;
    // clang-format off
    file.line(10).text("; DEMO.M65 - COLOUR CYCLER");
    // Each byte is the ASCII letter with bit 7 set, 0x53 for S becoming 0xD3. The blank after the
    // last one also ends its hex escape, which would run on into any hex digit.
    file.line(20).text("; PRESS \xD3\xD4\xC1\xD2\xD4 TO LEAVE"); // START in inverse video
    file.line(30).statement(".OPT").op("NO").op("LIST");
    file.line(40).statement(".TITLE").op("\"").chars("DEMO").op("\"");
    file.line(50).label("COLBK").statement("=").hexWord(0xD01A);
    file.line(60).label("CONSOL").statement("=").hexWord(0xD01F);
    file.line(70).label("RTCLOK").statement("=").decimalByte(20);
    file.line(80).label("DELAY").statement("=").decimalWord(1000);
    file.line(90).label("PTR").statement("=").hexByte(0xCB);
    file.line(100).statement("*=").hexWord(0x0600);
    file.line(110).label("START").statement("LDX").op("#").decimalByte(0);
    file.line(120).label("LOOP").statement("LDA").chars("TABLE").op(",X");
    file.line(130).statement("STA").chars("COLBK").comment("; NEW COLOUR");
    // The table has 4 bytes, so Y is loaded with 4 / 2 = 2.
    file.line(140).statement("LDY").op("#").op("[").chars("TABEND").op("-").chars("TABLE").op("]").op("/").decimalByte(2);
    file.line(150).statement("LDA").chars("RTCLOK");
    file.line(160).label("WAIT").statement("CMP").chars("RTCLOK");
    file.line(170).statement("BEQ").chars("WAIT");
    file.line(180).statement("INX");
    // X runs from 0 to 3 and the loop ends when it reaches 4, the table's length.
    file.line(190).statement("CPX").op("#").chars("TABEND").op("-").chars("TABLE");
    file.line(200).statement("BNE").chars("LOOP");
    file.line(210).statement("LDA").op("(").chars("PTR").op("),Y");
    file.line(220).statement("STA").op("(").chars("PTR").op(",X)");
    file.line(230).statement("LDA").op("#").character('A');
    // "<" and ">" before an operand are its low and high byte, tokens 52 and 53.
    file.line(240).statement("LDY").op("#").token(52).chars("MSG");
    file.line(250).statement("LDX").op("#").token(53).chars("MSG");
    file.line(260).statement("ASL").op("A");
    file.line(270).statement("LDA").chars("CONSOL");
    // Bit 0 of CONSOL reads 0 while the START key is held, so the BNE starts over until then and
    // RTS follows.
    file.line(280).statement("AND").op("#").hexByte(0x01);
    file.line(290).statement("BNE").chars("START");
    file.line(300).statement("RTS");
    // The code takes the length from TABEND - TABLE, so TABEND has to stay the label right after
    // the last colour.
    file.line(310).label("TABLE").statement(".BYTE").hexByte(0x00).op(",").hexByte(0x34).op(",").hexByte(0x86).op(",").hexByte(0xC8);
    file.line(320).label("TABEND").statement(".WORD").chars("START").op(",").hexWord(0x1234);
    // The high-bit bytes spell ATARI in inverse video; 0x9B is the ATASCII end of line.
    file.line(330).label("MSG").statement(".BYTE").op("\"").chars("HELLO, \xC1\xD4\xC1\xD2\xC9").op("\"").op(",").hexByte(0x9B);
    file.line(340).statement(".END");
    // clang-format on
    return file;
}

} // namespace

// Exits with 2 for wrong usage, 1 when building or writing throws, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    try {
        demoProgram().write(argv[1]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return 0;
}
