// Every example of the README, run as written: each block of "$ " lines in a
// folder of its own that holds the files the examples name, one command
// after the other through bash, as a reader would type them. What the
// README shows after a command is what the command writes (both streams),
// but for the few whose output depends on the reader's files.

#include "basic_program_builder.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace m65 {
namespace {

using fixtures::RunOptions;
using fixtures::ScratchDirectory;

struct Command {
    std::string line;     // what follows "$ "
    std::string shown;    // the lines the README shows after it
};
using Example = std::vector<Command>;

// The blocks of ``` (no language named) that hold "$ " lines.
std::vector<Example> readmeExamples(const std::string& readme) {
    std::vector<Example> examples;
    std::istringstream in(readme);
    bool fenced = false, inside = false; // in a block; in one without a language
    Example example;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            if (inside && !example.empty()) examples.push_back(example);
            fenced = !fenced;
            inside = fenced && line == "```";
            example.clear();
            continue;
        }
        if (!inside) continue;
        if (line.starts_with("$ "))
            example.push_back({line.substr(2), ""});
        else if (!example.empty())
            example.back().shown += line + "\n";
    }
    return examples;
}

// Commands whose output is the reader's files' (a collection, a disk with
// DOS on it) or a terminal's (ls in columns): only their status is checked.
const std::set<std::string> Illustrative = {
    "m65 dir work.atr --deleted",
    "ls -R work",
    "m65 export collection -C text",
    "m65 asm GAME.M65 --drive 2=libs -l - | less              # the listing and the labels",
};

class Readme : public testing::Test {
protected:
    fixtures::Run bash(const std::string& folder, const std::string& command) {
        RunOptions options;
        options.workingDirectory = folder;
        options.mergeErrIntoOut = true;
        const std::string bin = std::filesystem::path(fixtures::m65()).parent_path().string();
        // The editor of the example makes an edit; the pager shows.
        const std::string prelude = "set -o pipefail; PATH='" + bin + "':$PATH; "
                                    "vi() { sed -i 's/NEW COLOUR/NEXT COLOUR/' \"$1\"; }; less() { cat; }; ";
        return fixtures::runProgram("/bin/bash", {"-c", prelude + command}, options);
    }

    // The files that the examples name.
    void makeFiles(const std::string& folder, const std::vector<Example>& examples) {
        namespace fs = std::filesystem;
        const std::string examplesFolder = M65_EXAMPLES;
        fs::create_directories(folder + "/examples");
        fs::copy_file(examplesFolder + "/demo.m65", folder + "/examples/demo.m65");
        fs::copy_file(examplesFolder + "/demo.m65", folder + "/DEMO.M65");
        fixtures::writeFile(folder + "/GAME.BAS", fixtures::textOf(fixtures::basicGame()));
        fs::create_directories(folder + "/libs");
        fixtures::writeFile(folder + "/LIB.txt", "10 COLBK = $D01A\n");
        fixtures::writeFile(folder + "/GAME.txt", "10 .INCLUDE #D2:LIB.M65\n20  *= $0600\n30 START LDA #0\n"
                                                  "40  STA COLBK\n50  RTS\n");
        // The listing that the README shows of title.m65, tokenized.
        std::string title;
        for (const Example& example : examples)
            for (const Command& command : example)
                if (command.line == "m65 list title.m65") title = command.shown;
        ASSERT_FALSE(title.empty());
        fixtures::writeFile(folder + "/title.txt", title);
        const fixtures::Run made = bash(
            folder, "m65 tokenize title.txt -o title.m65 && m65 tokenize LIB.txt -o libs/LIB.M65 && "
                    "m65 tokenize GAME.txt -o GAME.M65 && m65 asm GAME.M65 --drive 2=libs -o made.com && "
                    "m65 list DEMO.M65 > DEMO.M65.txt && "
                    "m65 new work.atr && m65 put work.atr DEMO.M65 && m65 put work.atr DEMO.M65 --as OLD.M65 && "
                    "m65 rm work.atr OLD.M65 && mkdir collection && cp work.atr collection/ && "
                    "m65 new disk.atr && m65 put disk.atr GAME.BAS GAME.M65 libs/LIB.M65 && "
                    "m65 put disk.atr made.com --as GAME.COM && rm title.txt LIB.txt GAME.txt made.com");
        ASSERT_EQ(made.status, 0) << made.out;
    }

    ScratchDirectory dir;
};

TEST_F(Readme, EveryExampleRunsAsWritten) {
    if (fixtures::testingWindowsPrograms() || !fixtures::fromEnvironment("M65_RUNNER", "").empty())
        GTEST_SKIP() << "the README's examples are a POSIX shell's";
    const std::vector<Example> examples =
        readmeExamples(fixtures::readFile(std::string(M65_EXAMPLES) + "/../README.md"));
    ASSERT_GE(examples.size(), 8u);
    const std::string files = dir / "files";
    makeFiles(files, examples);
    for (std::size_t n = 0; n < examples.size(); ++n) {
        const std::string folder = dir / ("example" + std::to_string(n));
        std::filesystem::copy(files, folder, std::filesystem::copy_options::recursive);
        for (const Command& command : examples[n]) {
            SCOPED_TRACE(command.line);
            const fixtures::Run run = bash(folder, command.line);
            EXPECT_EQ(run.status, 0) << run.out;
            if (Illustrative.count(command.line) == 0) {
                EXPECT_EQ(run.out, command.shown);
            }
        }
    }
}

} // namespace
} // namespace m65
