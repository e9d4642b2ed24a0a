#pragma once

// Tokenized files for the benchmarks, made by the fixture builder from a
// fixed seed, so that every run measures the same bytes.

#include "disk_image_builder.hpp"
#include "tokenized_file_builder.hpp"

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace m65::bench {

using fixtures::Bytes;
using fixtures::Line;
using fixtures::TokenizedFileBuilder;

class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // 0 to n - 1; the engine is the same everywhere, and so is this.
    unsigned below(unsigned n) { return static_cast<unsigned>(engine_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    std::string word(unsigned shortest, unsigned longest) {
        std::string text;
        for (unsigned n = shortest + below(longest - shortest + 1); n > 0; --n)
            text += static_cast<char>('A' + below(26));
        return text;
    }
    std::string sentence(unsigned length) {
        std::string text = "; ";
        while (text.size() < length)
            text += word(2, 7) + ' ';
        return text;
    }

private:
    std::mt19937 engine_;
};

// One line of a plausible program: labels, mnemonics and their operands,
// data directives, comments and strings, roughly as often as in real sources.
inline void realisticLine(Line& line, Random& random) {
    static const char* const withOperand[] = {"LDA", "STA", "LDX", "LDY", "STX", "STY", "JSR", "JMP",
                                              "BNE", "BEQ", "CMP", "ADC", "SBC", "AND", "ORA"};
    static const char* const implied[] = {"RTS", "CLC", "SEC", "INX", "DEY", "PHA", "PLA"};
    if (random.chance(8)) {
        line.text(random.sentence(20 + random.below(40)));
        return;
    }
    if (random.chance(30)) line.label(random.word(3, 8));
    if (random.chance(10)) {
        line.statement(".BYTE");
        for (unsigned n = 1 + random.below(8); n > 0; --n) {
            line.hexByte(static_cast<std::uint8_t>(random.below(256)));
            if (n > 1) line.op(",");
        }
    } else if (random.chance(5)) {
        line.statement(".BYTE").op("\"").chars(random.word(5, 20)).op("\"");
    } else if (random.chance(15)) {
        line.statement(implied[random.below(std::size(implied))]);
    } else {
        line.statement(withOperand[random.below(std::size(withOperand))]);
        switch (random.below(6)) {
        case 0: line.op("#").hexByte(static_cast<std::uint8_t>(random.below(256))); break;
        case 1: line.op("#").decimalByte(static_cast<std::uint8_t>(random.below(256))); break;
        case 2: line.chars(random.word(3, 8)); break;
        case 3: line.chars(random.word(3, 8)).op(",X"); break;
        case 4: line.op("(").chars(random.word(2, 6)).op("),Y"); break;
        default: line.hexWord(static_cast<std::uint16_t>(random.below(65536))); break;
        }
    }
    if (random.chance(25)) line.comment(random.sentence(10 + random.below(25)));
}

// One line shaped like the lines of real sources: records of 12.9 bytes on
// average (median 11); 16 % of the lines start with a label of 3 to 8
// characters, 9 % are whole-line text, the rest a statement with mostly one
// to three items (a number, a symbol in an inline string, an operand text
// such as ",X"); a comment on some lines.
inline void realShapedLine(Line& line, Random& random) {
    static const char* const withOperand[] = {"LDA", "STA", "LDX", "LDY", "STX", "STY", "JSR", "JMP",
                                              "BNE", "BEQ", "CMP", "ADC", "INC", "DEC", "CPX"};
    static const char* const implied[] = {"RTS", "CLC", "SEC", "INX", "DEY", "PHA", "PLA", "TAX"};
    static const char* const indexes[] = {",X", ",Y"};
    const unsigned form = random.below(100);
    if (form < 9) {
        line.text(random.chance(60) ? random.sentence(10 + random.below(30)) : std::string(1, ';'));
        return;
    }
    if (form < 25) {
        line.label(random.word(3, 8));
        if (random.chance(30)) return;
    }
    const unsigned kind = random.below(100);
    if (kind < 14) {
        line.statement(implied[random.below(std::size(implied))]);
    } else if (kind < 22) {
        line.statement(".BYTE");
        for (unsigned n = 1 + random.below(3); n > 0; --n) {
            line.decimalByte(static_cast<std::uint8_t>(random.below(256)));
            if (n > 1) line.op(",");
        }
    } else if (kind < 28) {
        line.statement("=").hexWord(static_cast<std::uint16_t>(random.below(65536)));
    } else {
        line.statement(withOperand[random.below(std::size(withOperand))]);
        switch (random.below(8)) {
        case 0: line.op("#").hexByte(static_cast<std::uint8_t>(random.below(256))); break;
        case 1: line.op("#").decimalByte(static_cast<std::uint8_t>(random.below(100))); break;
        case 2: line.op("#").op("<").chars(random.word(4, 8)); break;
        case 3: line.chars(random.word(4, 8)).op(indexes[random.below(2)]); break;
        case 4: line.op("(").chars(random.word(3, 6)).op("),Y"); break;
        case 5: line.chars(random.word(4, 8)).op("+").decimalByte(1); break;
        default: line.chars(random.word(4, 8)); break;
        }
    }
    if (random.chance(12)) line.comment(random.sentence(6 + random.below(14)));
}

// Short records that hold every kind of item.
inline void denseLine(Line& line, Random& random) {
    line.label(random.word(1, 2))
        .statement("LDA")
        .hexWord(static_cast<std::uint16_t>(random.below(65536)))
        .hexByte(static_cast<std::uint8_t>(random.below(256)))
        .decimalWord(static_cast<std::uint16_t>(random.below(65536)))
        .decimalByte(static_cast<std::uint8_t>(random.below(256)))
        .character(static_cast<std::uint8_t>('A' + random.below(26)))
        .chars(random.word(1, 2))
        .op("#")
        .op(",X")
        .op("[")
        .op("]")
        .comment(";");
}

// Records made by `makeLine` until the file is about `size` bytes; with
// `exact`, a last whole-line text record makes it exactly `size` bytes.
template <class MakeLine> Bytes makeFile(std::size_t size, MakeLine makeLine, bool exact = false) {
    Random random(6502);
    TokenizedFileBuilder builder;
    std::size_t used = 4;
    // A line is at most about 130 bytes, so that 70 to 200 bytes are left.
    for (std::uint16_t number = 10; used + 200 < size; number = static_cast<std::uint16_t>(number + 10)) {
        Line& line = builder.line(number);
        makeLine(line, random);
        used += line.recordSize();
    }
    if (exact) builder.line(65000).text(std::string(size - used - 4, '*'));
    return builder.bytes();
}

inline Bytes realisticFile() { return makeFile(65536, realisticLine); }
// The largest valid file (65,539 bytes) of each kind of record.
inline Bytes denseFile() { return makeFile(65539, denseLine, true); }
inline Bytes largestFile() { return makeFile(65539, realisticLine, true); }
inline Bytes realShapedFile() { return makeFile(65539, realShapedLine, true); }

// A double-density disk filled with sources of 2 to 8 KiB (or `files` of
// them at most), each taken from the realistic file: the disk that a
// collection of images is made of.
// `more`, where given, puts files of its own after the sources, from the
// slot it is given on.
inline Bytes fullDisk(std::uint32_t seed = 1, const Bytes& source = realisticFile(), unsigned files = 64,
                      const std::function<void(fixtures::DiskImageBuilder&, unsigned)>& more = {}) {
    fixtures::DiskImageBuilder disk(fixtures::Density::Double);
    unsigned written = 0;
    Random random(seed);
    std::size_t free = 707 * 253;
    for (unsigned slot = 0; slot < files; ++slot) {
        std::size_t size = 2048 + random.below(6 * 1024);
        if (size + 253 > free) break;
        free -= (size + 252) / 253 * 253;
        TokenizedFileBuilder file;
        std::size_t at = 4;
        // Whole records of the realistic file, up to the size wanted.
        Bytes body;
        while (at < source.size() && body.size() + source[at + 2] <= size) {
            body.insert(body.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                        source.begin() + static_cast<std::ptrdiff_t>(at + source[at + 2]));
            at += source[at + 2];
        }
        file.trailing(body);
        disk.file(slot, "SRC" + std::to_string(slot), "M65", file.bytes());
        written = slot + 1;
    }
    if (more) more(disk, written);
    return disk.bytes();
}

// A MyDOS disk of 65,535 sectors of 256 bytes (16 MiB): 60 folders, each
// filled with sources of 2 to 8 KiB with 16-bit links, until the disk is full.
inline Bytes largeMyDosDisk() {
    fixtures::DiskImageBuilder disk(256, 65'535);
    disk.vtoc(3, 65'535 - 13, 65'535 - 13);
    const Bytes source = realisticFile();
    Random random(7);
    try {
        for (unsigned f = 0; f < 60; ++f) {
            const std::uint32_t folder = disk.folder(f, "DIR" + std::to_string(f));
            for (unsigned slot = 0; slot < 64; ++slot) {
                const std::size_t size = 2048 + random.below(6 * 1024);
                TokenizedFileBuilder file;
                Bytes body;
                for (std::size_t at = 4; at < source.size() && body.size() + source[at + 2] <= size;
                     at += source[at + 2])
                    body.insert(body.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                                source.begin() + static_cast<std::ptrdiff_t>(at + source[at + 2]));
                file.trailing(body);
                disk.file(slot, "SRC" + std::to_string(slot), "M65", file.bytes(), fixtures::Flags::WideFile, {},
                          folder);
            }
        }
    } catch (const std::length_error&) {
        // The disk is full.
    }
    return disk.bytes();
}

} // namespace m65::bench
