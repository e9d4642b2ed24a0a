// Writes a tokenized file for measuring whole programs:
//
//   make_bench_input realistic|dense|largest|real|image|mydos PATH
//   make_bench_input collection FOLDER COUNT
//
// dense, largest and real are files of the largest valid size, 65,539 bytes:
// dense of short records that hold every kind of item, largest of realistic
// records, real of records shaped like those of real sources;
// image a full double-density DOS 2 disk (ATR) of realistic sources; mydos a
// full MyDOS disk of 65,535 sectors of 256 bytes (16 MiB) in 60 folders;
// collection COUNT such disks, each of its own files, in folders of 100;
// small-disks COUNT double-density disks of a few sources each (2 to 5), the
// shape of real collections, with two saved BASIC programs and two Atari
// texts of 2 to 6 KB each beside them, in folders of 100;
// basic PATH a saved Atari BASIC program of 32 KB, as large as the largest
// real one, and PATH.m65 a real-shaped MAC/65 source of the same size.

#include "basic_program_builder.hpp"
#include "bench_inputs.hpp"
#include "source_encoder.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace m65::bench;

// A saved Atari BASIC program of about `size` bytes, of lines of the
// statements that programs are made of.
Bytes basicProgram(std::size_t size) {
    using namespace m65::fixtures;
    namespace Op = BasicOp;
    namespace St = BasicStatement;
    BasicProgramBuilder basic;
    const std::uint8_t score = basic.variable("SCORE"), i = basic.variable("I"), name = basic.variable("NAME$"),
                       table = basic.variable("TABLE(");
    for (unsigned number = 10, made = 200; made < size; number += 10) {
        BasicProgramBuilder::Line& line = basic.line(number);
        switch (number / 10 % 6) {
        case 0: line.statement(St::Rem, {" THE GAME LOOP, WHERE EVERY MOVE IS READ\x9B"}); made += 48; break;
        case 1:
            line.statement(St::Print, {basicString("YOUR SCORE IS "), Op::Semicolon, score, Op::Semicolon,
                                       basicString(" POINTS"), Op::EndOfLine});
            made += 33;
            break;
        case 2:
            line.statement(St::For, {i, Op::AssignNumber, basicNumber("1"), Op::To, basicNumber("10"), Op::Colon})
                .statement(St::ImpliedLet, {table, Op::ArraySubscript, i, Op::Close, Op::AssignNumber, i, Op::Times,
                                            basicNumber("0.5"), Op::Plus, score, Op::Colon})
                .statement(St::Next, {i, Op::EndOfLine});
            made += 48;
            break;
        case 3:
            line.statement(St::If, {score, Op::Greater, basicNumber("1000"), Op::And, name, Op::StringEqual,
                                    basicString("ACE"), Op::Then, basicNumber("500"), Op::EndOfLine});
            made += 33;
            break;
        case 4: line.statement(St::Data, {"12,34,56,78,90,123,456,789\x9B"}); made += 34; break;
        default:
            line.statement(St::Sound, {basicNumber("0"), Op::Comma, basicNumber("121"), Op::Comma, basicNumber("10"),
                                       Op::Comma, basicNumber("8"), Op::Colon})
                .statement(St::Goto, {basicNumber("100"), Op::EndOfLine});
            made += 47;
        }
    }
    return basic.bytes();
}

// Atari text of about `size` bytes: lines of words, each ended by 0x9B.
Bytes atariText(std::size_t size, Random& random) {
    Bytes text;
    while (text.size() < size) {
        std::string line = random.word(2, 9);
        for (unsigned words = random.below(8); words > 0; --words)
            line += ' ' + random.word(1, 9);
        text.insert(text.end(), line.begin(), line.end());
        text.push_back(0x9B);
    }
    return text;
}

// Two BASIC programs and two texts, from `slot` on.
void programsAndTexts(m65::fixtures::DiskImageBuilder& disk, unsigned slot, std::uint32_t seed) {
    Random random(seed);
    for (unsigned n = 0; n < 2; ++n) {
        disk.file(slot++, "PROG" + std::to_string(n), "BAS", basicProgram(2048 + random.below(4096)));
        disk.file(slot++, "TEXT" + std::to_string(n), "TXT", atariText(2048 + random.below(4096), random));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::string(argv[1]) == "collection" || std::string(argv[1]) == "small-disks")) {
        const Bytes source = realisticFile();
        const bool few = std::string(argv[1]) == "small-disks";
        const unsigned count = static_cast<unsigned>(std::stoul(argv[3]));
        for (unsigned n = 0; n < count; ++n) {
            const std::filesystem::path folder = std::filesystem::path(argv[2]) / ("box" + std::to_string(n / 100));
            std::filesystem::create_directories(folder);
            const auto more = [n](m65::fixtures::DiskImageBuilder& disk, unsigned slot) {
                programsAndTexts(disk, slot, n + 1);
            };
            TokenizedFileBuilder::writeFile((folder / ("disk" + std::to_string(n) + ".atr")).string(),
                                            few ? fullDisk(n + 1, source, 2 + n % 4, more) : fullDisk(n + 1, source));
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "program") {
        // A program of 11 sources that includes 10 of them: 6,753 lines, as
        // many as the largest real one.
        std::filesystem::create_directories(argv[2]);
        const auto write = [&](const std::string& name, const std::string& text) {
            const m65::TokenizeResult made = m65::tokenizeText(
                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {});
            if (!made.problems.empty()) {
                std::fprintf(stderr, "%s: line %zu: %s\n", name.c_str(), made.problems[0].line,
                             made.problems[0].problem.reason.c_str());
                std::exit(1);
            }
            TokenizedFileBuilder::writeFile((std::filesystem::path(argv[2]) / name).string(), made.file);
        };
        std::string main = "; THE PROGRAM\n; OF 11 FILES\n; AND 6753 LINES\n;\n .MACRO POKE\n LDA #%1\n STA %2\n .ENDM\n *= $2000\nSTART NOP\n";
        for (int part = 1; part <= 10; ++part) {
            main += " .INCLUDE #D:PART" + std::to_string(part) + ".M65\n";
            std::string text = "; PART " + std::to_string(part) + "\n";
            for (int block = 0; block < 42; ++block) {
                const std::string p = "P" + std::to_string(part) + "B" + std::to_string(block);
                text += "; BLOCK " + std::to_string(block) + " OF THE PART\n" + p + "A LDA #$" + std::to_string(10 + block % 80) +
                        "\n STA " + p + "V\n LDX #0\n" + p + "L LDA " + p + "T,X\n STA $0600,X\n INX\n CPX #16\n BNE " + p +
                        "L\n POKE 5,$D01A\n JSR " + p + "S\n JMP " + p + "N ; ON\n" + p + "T .BYTE \"TEXT OF THE BLOCK\",$9B,1,2,3\n" +
                        p + "V .WORD 0\n" + p + "S RTS\n" + p + "N NOP\n";
            }
            write("PART" + std::to_string(part) + ".M65", text);
        }
        main += " RTS\n *= $02E0\n .WORD START\n";
        write("MAIN.M65", main);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "basic") {
        // Lines of the statements that programs are made of, until 32 KB.
        const Bytes program = basicProgram(33'000);
        TokenizedFileBuilder::writeFile(argv[2], program);
        TokenizedFileBuilder::writeFile(std::string(argv[2]) + ".m65", makeFile(program.size(), realShapedLine, true));
        return 0;
    }
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "realistic" && kind != "dense" && kind != "largest" && kind != "real" && kind != "image" &&
        kind != "mydos") {
        std::fprintf(stderr,
                     "usage: %s realistic|dense|largest|real|image|mydos|basic PATH | collection|small-disks FOLDER COUNT | "
                     "program FOLDER\n",
                     argv[0]);
        return 2;
    }
    if (kind == "image" || kind == "mydos") {
        TokenizedFileBuilder::writeFile(argv[2], kind == "image" ? fullDisk() : largeMyDosDisk());
        return 0;
    }
    const Bytes file = kind == "realistic" ? realisticFile()
                       : kind == "dense"   ? denseFile()
                       : kind == "real"    ? realShapedFile()
                                           : largestFile();
    TokenizedFileBuilder::writeFile(argv[2], file);
    return 0;
}
