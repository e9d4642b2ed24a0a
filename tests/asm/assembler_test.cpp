// The assembler: expressions, every instruction in every addressing mode,
// the directives, macros, includes, the object file's segments and the
// errors, each from a small source typed as text.

#include "assembler.hpp"
#include "tokenized_file_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

namespace m65::assembly {
namespace {

using fixtures::bytesOf;
using fixtures::hexOf;

// Files that .INCLUDE finds, by device and name.
class FakeSources final : public Sources {
public:
    std::map<std::string, std::string> files;
    Found open(std::string_view device, std::string_view name) override {
        Found found;
        const std::string key = std::string(device) + std::string(name);
        const auto file = files.find(key);
        if (file == files.end()) {
            found.why = key + ": no such file";
            return found;
        }
        found.bytes = bytesOf(file->second);
        found.name = key;
        found.identity = key;
        return found;
    }
};

Result assembled(const std::string& text, FakeSources* sources = nullptr, Options options = {}) {
    std::vector<std::string> problems;
    std::optional<SourceFile> source = readSource(bytesOf(text), "SRC", problems);
    EXPECT_TRUE(source.has_value()) << (problems.empty() ? "" : problems[0]);
    if (!source) return {};
    source->identity = "SRC";
    FakeSources none;
    return assemble(std::move(*source), sources ? *sources : none, options);
}

std::string errorsOf(const Result& result) {
    std::string out;
    for (const Problem& p : result.errors)
        out += std::to_string(result.files[p.where.file].records[p.where.record].lineNumber) + ":" +
               std::to_string(p.column) + " " + p.message + "\n";
    return out;
}

// The bytes of the executable after FF FF, the segments' headers included.
std::string objectOf(const std::string& text, FakeSources* sources = nullptr) {
    const Result result = assembled(text, sources);
    EXPECT_EQ(errorsOf(result), "");
    return hexOf(result.object);
}

// The bytes that one line makes at $2000 (the header of its one segment left out).
std::string bytesOfLine(const std::string& line, const std::string& before = "") {
    const Result result = assembled(before + " *= $2000\n" + line + "\n");
    EXPECT_EQ(errorsOf(result), "") << line;
    if (result.object.size() < 6) return "";
    return hexOf(Bytes(result.object.begin() + 6, result.object.end()));
}

struct ExpressionCase {
    const char* expression;
    unsigned value;
};

class Expressions : public testing::TestWithParam<ExpressionCase> {};

TEST_P(Expressions, HaveMac65sValues) {
    const Result result = assembled(" *= $2000\nA = 3\nB = 2\nLOW = $1280\nX = " + std::string(GetParam().expression) +
                                    "\n .WORD X\n");
    ASSERT_EQ(errorsOf(result), "") << GetParam().expression;
    ASSERT_EQ(result.object.size(), 8u);
    EXPECT_EQ(result.object[6] | result.object[7] << 8, GetParam().value) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Expressions,
    testing::Values(ExpressionCase{"1+2*3", 7}, ExpressionCase{"[1+2]*3", 9}, ExpressionCase{"10-4-3", 3},
                    ExpressionCase{"100/7*7", 98}, ExpressionCase{"$FFFF+2", 1}, ExpressionCase{"0-1", 0xFFFF},
                    ExpressionCase{"-1", 0xFFFF}, ExpressionCase{"-A+B", 0xFFFF}, ExpressionCase{"300*300", 0x5F90},
                    ExpressionCase{"<LOW+$90", 0x10}, ExpressionCase{">LOW+$90", 0x13}, ExpressionCase{"<LOW", 0x80},
                    ExpressionCase{"A=3", 1}, ExpressionCase{"A<>3", 0}, ExpressionCase{"A<B", 0},
                    ExpressionCase{"A>B", 1}, ExpressionCase{"A<=3", 1}, ExpressionCase{"A>=4", 0},
                    ExpressionCase{"A+1=B+2", 1}, ExpressionCase{"A<2 .OR A>2", 1}, ExpressionCase{"A<2 .AND A>2", 0},
                    ExpressionCase{".NOT A=3 .OR B=2", 1}, ExpressionCase{".NOT A", 0}, ExpressionCase{"$F0&$3C", 0x30},
                    ExpressionCase{"$F0!$0F", 0xFF}, ExpressionCase{"$FF^$0F", 0xF0}, ExpressionCase{"'A+1", 0x42},
                    ExpressionCase{".DEF A", 1}, ExpressionCase{".DEF NOWHERE", 0}, ExpressionCase{"B+.REF B", 3},
                    ExpressionCase{".REF LOW", 0}, ExpressionCase{"*+2", 0x2002}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

// Every documented instruction of the 6502, in every mode, and the 65C02's
// that MAC/65 names.
TEST(Instructions, AssembleInEveryMode) {
    // mnemonic, then the bytes of: implied or accumulator, #$12, $12, $12,X, $12,Y,
    // $1234, $1234,X, $1234,Y, ($1234), ($12,X), ($12),Y, ($12) ("-" where it has none)
    const char* table = R"(
ADC - 69 65 75 - 6D 7D 79 - 61 71 72
AND - 29 25 35 - 2D 3D 39 - 21 31 32
ASL 0A - 06 16 - 0E 1E - - - - -
BIT - - 24 - - 2C - - - - - -
BRK 00 - - - - - - - - - - -
CLC 18 - - - - - - - - - - -
CLD D8 - - - - - - - - - - -
CLI 58 - - - - - - - - - - -
CLV B8 - - - - - - - - - - -
CMP - C9 C5 D5 - CD DD D9 - C1 D1 D2
CPX - E0 E4 - - EC - - - - - -
CPY - C0 C4 - - CC - - - - - -
DEC - - C6 D6 - CE DE - - - - -
DEX CA - - - - - - - - - - -
DEY 88 - - - - - - - - - - -
EOR - 49 45 55 - 4D 5D 59 - 41 51 52
INC - - E6 F6 - EE FE - - - - -
INX E8 - - - - - - - - - - -
INY C8 - - - - - - - - - - -
JMP - - - - - 4C - - 6C - - -
JSR - - - - - 20 - - - - - -
LDA - A9 A5 B5 - AD BD B9 - A1 B1 B2
LDX - A2 A6 - B6 AE - BE - - - -
LDY - A0 A4 B4 - AC BC - - - - -
LSR 4A - 46 56 - 4E 5E - - - - -
NOP EA - - - - - - - - - - -
ORA - 09 05 15 - 0D 1D 19 - 01 11 12
PHA 48 - - - - - - - - - - -
PHP 08 - - - - - - - - - - -
PLA 68 - - - - - - - - - - -
PLP 28 - - - - - - - - - - -
ROL 2A - 26 36 - 2E 3E - - - - -
ROR 6A - 66 76 - 6E 7E - - - - -
RTI 40 - - - - - - - - - - -
RTS 60 - - - - - - - - - - -
SBC - E9 E5 F5 - ED FD F9 - E1 F1 F2
SEC 38 - - - - - - - - - - -
SED F8 - - - - - - - - - - -
SEI 78 - - - - - - - - - - -
STA - - 85 95 - 8D 9D 99 - 81 91 92
STX - - 86 - 96 8E - - - - - -
STY - - 84 94 - 8C - - - - - -
TAX AA - - - - - - - - - - -
TAY A8 - - - - - - - - - - -
TSX BA - - - - - - - - - - -
TXA 8A - - - - - - - - - - -
TXS 9A - - - - - - - - - - -
TYA 98 - - - - - - - - - - -
STZ - - 64 74 - 9C 9E - - - - -
TRB - - 14 - - 1C - - - - - -
TSB - - 04 - - 0C - - - - - -
DEA 3A - - - - - - - - - - -
INA 1A - - - - - - - - - - -
PHX DA - - - - - - - - - - -
PHY 5A - - - - - - - - - - -
PLX FA - - - - - - - - - - -
PLY 7A - - - - - - - - - - -
)";
    const char* operands[] = {"", "#$12", "$12", "$12,X", "$12,Y", "$1234", "$1234,X", "$1234,Y", "($1234)", "($12,X)",
                              "($12),Y", "($12)"};
    const char* operandBytes[] = {"", " 12", " 12", " 12", " 12", " 34 12", " 34 12", " 34 12", " 34 12", " 12", " 12", " 12"};
    std::istringstream rows(table);
    std::size_t opcodes = 0;
    for (std::string row; std::getline(rows, row);) {
        if (row.empty()) continue;
        std::istringstream fields(row);
        std::string mnemonic;
        fields >> mnemonic;
        for (std::size_t mode = 0; mode < std::size(operands); ++mode) {
            std::string opcode;
            fields >> opcode;
            const std::string line = " " + mnemonic + " " + operands[mode];
            const Result result = assembled(" *= $2000\n" + line + "\n");
            // (Where there is no such mode, an operand after an implied
            // instruction is a comment, and $12,Y is absolute,Y.)
            if (opcode == "-") continue;
            ++opcodes;
            ASSERT_EQ(errorsOf(result), "") << line;
            EXPECT_EQ(hexOf(Bytes(result.object.begin() + 6, result.object.end())), opcode + operandBytes[mode]) << line;
        }
    }
    // Relative branches.
    for (const auto& [mnemonic, opcode] : std::vector<std::pair<std::string, std::string>>{
             {"BCC", "90"}, {"BCS", "B0"}, {"BEQ", "F0"}, {"BMI", "30"}, {"BNE", "D0"}, {"BPL", "10"},
             {"BVC", "50"}, {"BVS", "70"}, {"BRA", "80"}}) {
        EXPECT_EQ(bytesOfLine("L " + mnemonic + " L+4"), opcode + " 02");
        EXPECT_EQ(bytesOfLine(" " + mnemonic + " *-126"), opcode + " 80");
        ++opcodes;
    }
    EXPECT_EQ(opcodes, 151u + 23u); // the 6502's and the 65C02's
    EXPECT_EQ(bytesOfLine(" ASL"), "0A");
    EXPECT_EQ(bytesOfLine(" LDY #-11"), "A0 F5");
}

// An equate of a label further on is known by the time its bytes are made.
TEST(Labels, EquatesOfLabelsFurtherOnAreResolved) {
    EXPECT_EQ(objectOf(" *= $2000\n .WORD A,B\nA = B+1\nB = C+1\nC = D+1\nD = $1234\n"), "FF FF 00 20 03 20 37 12 36 12");
}

TEST(Instructions, TakeTheZeroPageWhereTheFirstPassKnowsTheValue) {
    EXPECT_EQ(objectOf("ZP = $80\n *= $2000\n LDA ZP\n LDA FWD\n LDA FWD,X\n LDX ZP,Y\n STA $0012\nFWD = $90\n"),
              "FF FF 00 20 0B 20 A5 80 AD 90 00 BD 90 00 B6 80 85 12");
}

TEST(Directives, MakeTheirBytes) {
    EXPECT_EQ(bytesOfLine(" .BYTE 1,\"AB\",$1FF,-1"), "01 41 42 FF FF");
    EXPECT_EQ(bytesOfLine(" .BYTE +$80,\"TI\",1"), "D4 C9 81");
    EXPECT_EQ(bytesOfLine(" .SBYTE \"A a\",+0"), "21 00 61 40");
    // Numbers too become screen codes: 34 (a quote) is 2, bit 7 kept.
    EXPECT_EQ(bytesOfLine(" .SBYTE \"A\",34,\"AS\",34,$A2,$7B"), "21 02 21 33 02 82 7B");
    EXPECT_EQ(bytesOfLine(" .SBYTE +$80,\"HI\"", ""), "A8 A9");
    EXPECT_EQ(bytesOfLine(" .CBYTE \"AB\""), "41 C2");
    EXPECT_EQ(bytesOfLine(" .WORD $1234,L\nL"), "34 12 04 20");
    EXPECT_EQ(bytesOfLine(" .DBYTE $1234"), "12 34");
    EXPECT_EQ(bytesOfLine(" .FLOAT 1,100,0.5,-2.5,12.3456789012,0,1E-3"),
              "40 01 00 00 00 00 41 01 00 00 00 00 3F 50 00 00 00 00 C0 02 50 00 00 00 40 12 34 56 78 90 "
              "00 00 00 00 00 00 3E 10 00 00 00 00");
    // Labels, equates, the location counter.
    EXPECT_EQ(objectOf(" *= $2000\nBUF *= *+3\n .WORD BUF,*\n .DS 2\n .BYTE 9\nN = 5\nN .= N+1\n .BYTE N\n"),
              "FF FF 03 20 06 20 00 20 05 20 09 20 0A 20 09 06");
    // .IF, .ELSE and .ENDIF, nested; .END.
    EXPECT_EQ(objectOf(" *= $2000\nT = 1\n .IF T\n .IF 0\n .BYTE 1\n .ELSE\n .BYTE 2\n .ENDIF\n .ELSE\n .BYTE 3\n"
                       " .ENDIF\n .END\n .BYTE 4\n"),
              "FF FF 00 20 00 20 02");
    // .LOCAL: a region of its own for ?labels.
    EXPECT_EQ(objectOf(" *= $2000\n?L .BYTE 1\n .WORD ?L\n .LOCAL\n?L .BYTE 2\n .WORD ?L\n"),
              "FF FF 00 20 05 20 01 00 20 02 03 20");
    // .SET 6: the bytes of code for $D800 are stored at $4800; .OPT NO OBJ writes none.
    EXPECT_EQ(objectOf(" *= $D800\n .SET 6,$4800-$D800\nL JMP L\n .SET 6,0\n .OPT NO OBJ\n .BYTE 1\n .OPT OBJ\n .BYTE 2\n"),
              "FF FF 00 48 02 48 4C 00 D8 04 D8 04 D8 02");
    // -D defines a label before the first line.
    Options options;
    options.defines.push_back({"SWITCH", 2});
    const Result defined = assembled(" *= $2000\n .IF SWITCH=2\n .BYTE 7\n .ENDIF\n", nullptr, options);
    EXPECT_EQ(hexOf(defined.object), "FF FF 00 20 00 20 07");
}

TEST(Macros, ExpandWithTheirArguments) {
    const std::string macros = " .MACRO PUSH\n .BYTE %0,%1\n .ENDM\n"
                               " .MACRO TEXT\n .BYTE %1,%$1,%$(%0)\n .ENDM\n"
                               " .MACRO TWICE\n PUSH %1\n PUSH %1+1\n .ENDM\n"
                               " .MACRO LOOP\nL DEX\n BNE L\n .ENDM\n";
    EXPECT_EQ(objectOf(macros + " *= $2000\n PUSH 7\n TEXT \"AB\",\"C\"\n TWICE 4\n LOOP\n LOOP\n"),
              "FF FF 00 20 0F 20 01 07 02 41 42 43 01 04 01 05 CA D0 FD CA D0 FD");
    // The lister's spelling: %%1.
    EXPECT_EQ(objectOf(" .MACRO ONE\n .BYTE %%1\n .ENDM\n *= $2000\n ONE 9\n"), "FF FF 00 20 00 20 09");
    const Result endless = assembled(" .MACRO A\n B\n .ENDM\n .MACRO B\n A\n .ENDM\n *= $2000\n A\n");
    EXPECT_EQ(errorsOf(endless), "50:0 macros call each other more than 256 deep\n");
    EXPECT_EQ(errorsOf(assembled(" NONE 1\n")), "10:0 undefined macro NONE\n");
}

// A call stored with its arguments as text, in the name's run or in a run
// after it, is read as tokenize reads that text.
TEST(Macros, TakeArgumentsStoredAsText) {
    SourceFile source{"SRC", "SRC", {}};
    const auto line = [&source](const std::function<void(fixtures::Line&)>& describe) {
        fixtures::Line l(static_cast<std::uint16_t>(10 * (source.records.size() + 1)));
        describe(l);
        source.records.push_back({static_cast<std::uint16_t>(10 * (source.records.size() + 1)), l.body()});
    };
    for (const char* text : {" .MACRO PUSH", " .BYTE %0,%1,%$2", " .ENDM", " *= $2000"}) {
        std::vector<std::string> problems;
        const std::optional<SourceFile> one = readSource(bytesOf(std::string(text) + "\n"), "LINE", problems);
        ASSERT_TRUE(one && one->records.size() == 1);
        source.records.push_back({static_cast<std::uint16_t>(10 * (source.records.size() + 1)), one->records[0].body});
    }
    line([](fixtures::Line& l) { l.token(7).chars("PUSH 1,\"AB\""); });
    line([](fixtures::Line& l) { l.token(7).chars("PUSH").chars(" 2+1,\"ZZ\""); });
    FakeSources none;
    const Result result = assemble(source, none, {});
    EXPECT_EQ(errorsOf(result), "");
    EXPECT_EQ(hexOf(result.object), "FF FF 00 20 07 20 02 01 41 42 02 03 5A 5A");
}

// Macros as MAC/65 stores them: the name and a blank in one run, in .MACRO
// and in a call, the arguments at once after it; and as m65 stored calls
// before, with a ',' after the name.
TEST(Macros, ReadTheFormsThatMac65Stores) {
    SourceFile source{"SRC", "SRC", {}};
    const auto line = [&source](const std::function<void(fixtures::Line&)>& describe) {
        fixtures::Line l(static_cast<std::uint16_t>(10 * (source.records.size() + 1)));
        describe(l);
        source.records.push_back({static_cast<std::uint16_t>(10 * (source.records.size() + 1)), l.body()});
    };
    line([](fixtures::Line& l) { l.statement(".MACRO").chars("OPEN "); });
    line([](fixtures::Line& l) { l.statement(".BYTE").token(12).decimalByte(0).op(",").token(12).decimalByte(1).op(",").token(11).decimalByte(4); });
    line([](fixtures::Line& l) { l.statement(".ENDM"); });
    line([](fixtures::Line& l) { l.statement(".MACRO").chars("@CH "); });
    line([](fixtures::Line& l) { l.statement(".BYTE").token(12).decimalByte(1); });
    line([](fixtures::Line& l) { l.statement(".ENDM"); });
    line([](fixtures::Line& l) { l.statement("*=").hexWord(0x2000); });
    line([](fixtures::Line& l) {
        l.token(7).chars("OPEN ").decimalByte(3).op(",").decimalByte(8).op(",").decimalByte(0).op(",").op("\"").chars("P:").op("\"");
    });
    line([](fixtures::Line& l) { l.token(7).chars("@CH").op(",").decimalByte(9); });
    FakeSources none;
    const Result result = assemble(source, none, {});
    EXPECT_EQ(errorsOf(result), "");
    EXPECT_EQ(hexOf(result.object), "FF FF 00 20 04 20 04 03 50 3A 09");
    // A call without arguments is the name's run alone.
    line([](fixtures::Line& l) { l.token(7).chars("@CH "); });
    EXPECT_EQ(errorsOf(assemble(source, none, {})), "50:8 the macro has no argument 1\n");
}

// A call takes every argument whatever its first one is: a label (stored as
// a run of its own after the name's run), a number, a string, an argument
// passed on, or none; and the library's pattern of OPEN calling XIO with a
// label first.
TEST(Macros, CallsTakeEveryArgumentWhateverComesFirst) {
    const std::string macros = " .MACRO XIO\n .BYTE %0,%1,%2\n .ENDM\n"
                               " .MACRO NONE\n .BYTE %0\n .ENDM\n"
                               " .MACRO PASS\n XIO %1,%2\n XIO %$1,%2\n .ENDM\nCOPN = 3\n *= $2000\n";
    struct Row {
        const char* call;
        const char* object;
    };
    for (const Row& row : {Row{" XIO COPN,8,0,0,\"P:\"", "FF FF 00 20 02 20 05 03 08"},
                           Row{" XIO COPN,COPN+1", "FF FF 00 20 02 20 02 03 04"},
                           Row{" XIO 5,COPN,2", "FF FF 00 20 02 20 03 05 03"},
                           Row{" XIO \"AB\",COPN", "FF FF 00 20 02 20 02 02 03"},
                           Row{" PASS COPN,7", "FF FF 00 20 05 20 02 03 07 02 03 07"},
                           Row{" NONE", "FF FF 00 20 00 20 00"}}) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(objectOf(macros + row.call + "\n"), row.object);
    }
    const std::string library = "COPN = 3\n .MACRO XIO\n .BYTE %0,%1,%2,%3,%4\n .BYTE %$5\n .ENDM\n"
                                " .MACRO OPEN\n XIO COPN,%1,%2,%3,%$4\n .ENDM\n *= $2000\n OPEN 3,8,0,\"P:\"\n";
    EXPECT_EQ(objectOf(library), "FF FF 00 20 06 20 05 03 03 08 00 50 3A");
}

// Inside a macro, %N, %$N and %$(EXPR) as a call's argument are the
// enclosing call's argument, passed on whole.
TEST(Macros, PassTheirArgumentsOn) {
    const std::string macros = " .MACRO INNER\n .BYTE %$1,%1\n .ENDM\n"
                               " .MACRO OUTER\n INNER %$1\n INNER %$(%0)\n INNER %2\n .ENDM\n";
    EXPECT_EQ(objectOf(macros + " *= $2000\n OUTER \"P:\",7\n"), "FF FF 00 20 06 20 50 3A 02 37 07 37 07");
    EXPECT_EQ(errorsOf(assembled(macros + " *= $2000\n OUTER\n")),
              "50:8 the macro has no argument 1\n60:8 the macro has no argument 0\n70:8 the macro has no argument 2\n");
}

TEST(Includes, AssembleInPlaceWithASegmentAfterEach) {
    FakeSources sources;
    sources.files["D1:LIB.M65"] = " .BYTE 2\n";
    sources.files["D2:OTHER"] = " .BYTE 3\n";
    sources.files["H1:HOST"] = " .BYTE 4\n";
    sources.files["D1:SELF"] = " .INCLUDE #D:SELF\n";
    EXPECT_EQ(objectOf(" *= $2000\n .BYTE 1\n .INCLUDE #D:LIB.M65\n .BYTE 5\n .INCLUDE #D2:OTHER\n .INCLUDE #H:HOST\n",
                       &sources),
              "FF FF 00 20 01 20 01 02 02 20 03 20 05 03 04 20 04 20 04");
    EXPECT_EQ(errorsOf(assembled(" .INCLUDE #D:MISSING\n", &sources)), "10:0 D1:MISSING: no such file\n");
    EXPECT_EQ(errorsOf(assembled(" .INCLUDE #D:SELF\n", &sources)), "10:0 D1:SELF includes itself\n");
    // A library's own test of what was included ahead of it.
    sources.files["D1:EQU"] = "IOCB = $0340\n";
    sources.files["D1:IOLIB"] = " .IF .NOT .DEF IOCB\nIOCB = $0350\n .ENDIF\n .MACRO GET\n LDA IOCB\n .ENDM\n";
    EXPECT_EQ(objectOf(" .INCLUDE #D:EQU\n .INCLUDE #D:IOLIB\n *= $2000\n GET\n", &sources), "FF FF 00 20 02 20 AD 40 03");
    EXPECT_EQ(objectOf(" .INCLUDE #D:IOLIB\n *= $2000\n GET\n", &sources), "FF FF 00 20 02 20 AD 50 03");
    // A file that cannot be included is its one error: nothing after it is judged.
    EXPECT_EQ(errorsOf(assembled(" JMP START\n .INCLUDE #D:MISSING\nSTART RTS\n .IF 1\n", &sources)),
              "20:0 D1:MISSING: no such file\n");
}

TEST(Object, SegmentsOfAtMost252BytesInTheOrderOfTheSource) {
    std::string source = " *= $2000\nSTART LDA #1\n";
    for (int i = 0; i < 30; ++i)
        source += " .BYTE 0,1,2,3,4,5,6,7,8,9\n";
    source += " *= $02E2\n .WORD START\n *= $4000\n RTS\n *= $02E0\n .WORD START\n";
    const Result framed = assembled(source);
    ASSERT_EQ(errorsOf(framed), "");
    const Bytes& o = framed.object;
    // FF FF, then $2000-$20FB (252 bytes), $20FC-$212D (50), INIT, $4000, RUN.
    ASSERT_EQ(o.size(), 2u + 4 + 252 + 4 + 50 + 4 + 2 + 4 + 1 + 4 + 2);
    EXPECT_EQ(hexOf(Bytes(o.begin(), o.begin() + 6)), "FF FF 00 20 FB 20");
    EXPECT_EQ(hexOf(Bytes(o.begin() + 258, o.begin() + 262)), "FC 20 2D 21");
    EXPECT_EQ(hexOf(Bytes(o.begin() + 312, o.end())), "E2 02 E3 02 00 20 00 40 00 40 60 E0 02 E1 02 00 20");
}

TEST(Errors, NameTheLineAndTheColumn) {
    EXPECT_EQ(errorsOf(assembled(" *= $2000\n LDA BUFFR\n STA BUFFR+1\n JMP OTHER\n LDA BUFFR,X\n")),
              "20:6 undefined label BUFFR (also used in line 30, line 50)\n40:6 undefined label OTHER\n");
    EXPECT_EQ(errorsOf(assembled(" *= $2000\nL NOP\n .DS 200\n BNE L\n")), "40:6 branch out of range by 75 bytes\n");
    EXPECT_EQ(errorsOf(assembled(" LDA #300\n LDX ($12),Y\n LDA\n STA #1\n LDA ($1234,X)\n")),
              "10:6 value 300 is more than a byte\n20:6 LDX takes no (operand),Y\n30:0 LDA needs an operand\n"
              "40:6 STA takes no #\n50:6 value 4660 is more than a byte\n");
    EXPECT_EQ(errorsOf(assembled("L NOP\nL NOP\n")), "20:0 label L is defined twice (first in line 10)\n");
    EXPECT_EQ(errorsOf(assembled(" .IF 1\n")), "10:0 this .IF has no .ENDIF\n");
    EXPECT_EQ(errorsOf(assembled(" .ERROR \"NOT YET\"\n")), "10:0 NOT YET\n");
    EXPECT_EQ(errorsOf(assembled(" *= FWD\nFWD = 1\n")), "10:5 the value of *= must be known when its line is reached\n");
    // Columns count the line as typed (" LDA 1 /0" as the listing writes it).
    EXPECT_EQ(errorsOf(assembled(" LDA 1/0\n")), "10:7 division by zero\n");
}

} // namespace
} // namespace m65::assembly
