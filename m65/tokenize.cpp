// m65 tokenize: source text back into tokenized MAC/65 files.

#include "disk_image.hpp"
#include "host.hpp"
#include "m65.hpp"
#include "source_encoder.hpp"
#include "command_line.hpp"
#include "output_files.hpp"
#include "tokenize.hpp"

#include <cerrno>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* TokenizeHelp = R"(Usage: m65 tokenize TEXT... [-o FILE | -C DIR] [--renumber] [--strict]
                    [--utf8 | --raw] [--force]
Turn source text into tokenized MAC/65 files, which MAC/65 loads: the text
that m65 list and m65 export write (UTF-8, inverse video between the escapes
of --color), that m65list, m65src and tarlume write (ATASCII bytes), or that
a person types. Each TEXT gives one file, beside it, named as TEXT without a
final ".txt", its ".asm", ".lst", ".src" or ".s" made ".M65", and ".M65"
after a name without an extension: DEMO.M65.txt, DEMO.asm and DEMO all give
DEMO.M65 (any other name gets ".M65" after it).

  -o, --output=FILE    write FILE (one TEXT only)
  -C, --directory=DIR  write into DIR, made when missing
      --renumber       number the lines 10, 20, 30 ..., whatever numbers
                       they have
      --strict         refuse lines out of order and a number given twice
                       (by default, as MAC/65's editor takes them)
      --utf8, --raw    read the text as UTF-8, or as ATASCII bytes (by
                       default, as what it looks like)
      --force          replace a file that exists already
  -q, --quiet          say only errors on standard error
  -h, --help           display this help and exit

Each line is read as MAC/65 reads a line typed at its editor: an optional
line number and one blank ("10 START LDA #1", "10  LDA #1", or m65list's
five columns and a TAB); a label where the line starts without a blank; a
statement in any letter case (any other name there calls a macro); its
operand; and after the operand's end and its blanks the comment, with or
without ";". The operand ends at a blank, but where a "," or an operator
follows a number and one blank. A line that starts with ";", or with a "*"
that does not begin "*=", is a comment. Lines end with LF; in a text with CR
LF line ends only with CR LF; in a text with 0x9B and no LF (MAC/65's LIST)
with 0x9B. A text without line numbers is numbered 10, 20, 30 ...; blank
lines are left out. As MAC/65's editor does, a line is put where its number
belongs, and a number given twice keeps the later line; each is said as a
note. Every problem of a text is reported with its line and
column, and nothing is written for it.

Exit status: 0 when every file was written, 1 when a text failed (the others
are still written), 2 for a usage error.
)";

constexpr std::size_t LargestText = disk::LargestImage;
constexpr std::size_t MostProblems = 20;

// "TEXT: line N: column C: why", at most 20 of them and a count of the rest.
std::vector<std::string> said(const std::string& path, const std::vector<TokenizeProblem>& problems) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < problems.size() && i < MostProblems; ++i) {
        const TokenizeProblem& p = problems[i];
        lines.push_back(path + ": line " + std::to_string(p.line) + ": " +
                        (p.problem.column ? "column " + std::to_string(p.problem.column) + ": " : "") +
                        p.problem.reason);
    }
    if (problems.size() > MostProblems)
        lines.push_back(path + ": and " + std::to_string(problems.size() - MostProblems) + " more");
    return lines;
}

} // namespace

void noteTokenized(const std::string& path, const TokenizedText& text) {
    for (const std::string& line : text.notes)
        note(line);
    if (text.blankLines > 0)
        note(path + ": " + std::to_string(text.blankLines) +
             (text.blankLines == 1 ? " blank line left out" : " blank lines left out"));
}

std::string tokenizedName(const std::string& textName) {
    // The name without a final .txt; the last part's extension then says
    // whether it is a source's name already, or an assembler text's.
    std::string name = textName;
    const auto hasStem = [&name](std::size_t suffix) {
        return name.size() > suffix && name[name.size() - suffix - 1] != '/' && name[name.size() - suffix - 1] != '\\';
    };
    if (endsWithIgnoringCase(name, ".txt") && hasStem(4)) name.resize(name.size() - 4);
    if (endsWithIgnoringCase(name, ".m65") && hasStem(4)) return name;
    for (const std::string_view text : {".asm", ".lst", ".src", ".s"})
        if (endsWithIgnoringCase(name, text) && hasStem(text.size())) return name.substr(0, name.size() - text.size()) + ".M65";
    if (name != textName) {
        // DEMO.txt and NOTES.DOC.txt: the name inside, and .M65 where it has
        // no extension of its own.
        const std::size_t slash = name.find_last_of("/\\");
        const std::size_t dot = name.rfind('.');
        return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name + ".M65" : name;
    }
    return name + ".M65";
}

TokenizedText tokenizeFile(const std::string& path, const TokenizeSettings& settings) {
    TokenizedText out;
    disk::Bytes text;
    std::uint64_t size = 0;
    if (int error = host::readFile(path, LargestText + 1, text, size)) {
        out.problems.push_back(path + ": " + host::errorText(error));
        return out;
    }
    if (size > LargestText) {
        out.problems.push_back(path + ": the text is larger than any tokenized file's listing");
        return out;
    }
    TokenizeResult result = tokenizeText(text, settings);
    out.problems = said(path, result.problems);
    if (result.problems.empty()) {
        out.file = std::move(result.file);
        out.notes = said(path, result.notes);
    }
    out.blankLines = result.blankLines;
    return out;
}

int runTokenize(int argc, char** argv) {
    enum { Renumber = 256, Utf8, Raw, Force, Strict };
    static const option options[] = {{"output", required_argument, nullptr, 'o'},
                                     {"directory", required_argument, nullptr, 'C'},
                                     {"renumber", no_argument, nullptr, Renumber},
                                     {"utf8", no_argument, nullptr, Utf8},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"force", no_argument, nullptr, Force},
                                     {"strict", no_argument, nullptr, Strict},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    TokenizeSettings settings;
    std::string output, folder;
    bool force = false, utf8 = false, raw = false;
    OptionParser parser(argc, argv, "o:C:h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'C': folder = optarg; break;
        case Renumber: settings.renumber = true; break;
        case Utf8: utf8 = true; break;
        case Raw: raw = true; break;
        case Force: force = true; break;
        case Strict: settings.strict = true; break;
        case 'h': print(TokenizeHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("tokenize", "expects a TEXT");
    if (utf8 && raw) return usageError("tokenize", "--utf8 and --raw exclude each other");
    if (!output.empty() && !folder.empty()) return usageError("tokenize", "-o and -C exclude each other");
    if (!output.empty() && parser.operandCount() > 1) return usageError("tokenize", "-o names the file of one TEXT only");
    settings.encoding = utf8 ? TextEncoding::Utf8 : raw ? TextEncoding::Raw : TextEncoding::Detect;
    if (!folder.empty() && !makeRoot(folder)) return Failure;

    int status = Success;
    for (int n = 0; n < parser.operandCount(); ++n) {
        const std::string path = parser.operand(n);
        const TokenizedText text = tokenizeFile(path, settings);
        for (const std::string& problem : text.problems)
            report(problem);
        if (!text.problems.empty()) {
            status = Failure;
            continue;
        }
        const std::string target =
            !output.empty() ? output : !folder.empty() ? folder + "/" + lastPart(tokenizedName(path)) : tokenizedName(path);
        // -o names a file of the user's; the others are names made here.
        std::string problem;
        if (!(output.empty() ? writeMade(target, text.file, force, problem)
                             : writeNamed(target, text.file, force, true, problem))) {
            if (!problem.empty()) report(problem);
            status = Failure;
            continue;
        }
        noteTokenized(path, text);
    }
    removeEmptyMadeFolders();
    return status;
}

} // namespace m65
