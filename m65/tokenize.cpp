// m65 tokenize: source text back into tokenized MAC/65 files.

#include "disk_image.hpp"
#include "host.hpp"
#include "m65.hpp"
#include "source_encoder.hpp"
#include "command_line.hpp"
#include "output_files.hpp"
#include "tokenize.hpp"

#include "basic_encoder.hpp"
#include "basic_list.hpp"
#include "disk_changes.hpp"

#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace m65 {

namespace {

// Turns each text named on the command line into one tokenized file and writes it. runTokenize
// parses the options once, then takes each operand through tokenizeFile, which reads the text,
// settles which language it is in and hands it to tokenizeText or tokenizeBasic. Nothing is
// printed on that path: problems, notes and bytes come back in a TokenizedText, and its problems
// must be looked at first, since the file is filled in only when there are none. The caller then
// reports, writes and says the notes, in that order. File names are worked out from the text's
// name alone, by tokenizedName or basicName, without looking at the disk.
constexpr const char* TokenizeHelp = R"(Usage: m65 tokenize TEXT... [-o FILE | -C DIR] [--basic | --mac65]
                    [--renumber] [--strict] [--utf8 | --raw] [--force]
Turn source text into tokenized MAC/65 files, which MAC/65 loads, and the
text of Atari BASIC programs into the SAVE files that Atari BASIC LOADs: the
text that m65 list and m65 export write (UTF-8, inverse video between the
escapes of --color), that m65list, m65src and tarlume write (ATASCII bytes),
LIST's own (0x9B line ends), or that a person types. Each TEXT gives one
file, beside it, named as TEXT without a final ".txt", its ".asm", ".src" or
".s" made ".M65", and ".M65" after a name without an extension: DEMO.M65.txt,
DEMO.asm and DEMO all give DEMO.M65 (any other name gets ".M65" after it); a
BASIC program's GAME.BAS.txt, GAME.LST and GAME give GAME.BAS.

A text is a BASIC program's with --basic, by its name (.BAS.txt, .LST), or
by its lines (a statement's name after the line number, such as PRINT or
GOTO); a MAC/65 source's with --mac65, by its name (.M65.txt, .ASM), or
where no line is a BASIC program's. Where lines of both stand in one text,
it is refused: --basic or --mac65 says which. A BASIC text is read as Atari
BASIC's ENTER reads it: keywords in capitals, abbreviated with '.' (PR., G.,
L.), blanks anywhere or none; a line goes where its number belongs and a
number given twice keeps the later line, each said as a note; a line that
Atari BASIC's syntax refuses is reported with its column, and nothing is
written. The program's immediate line is SAVE "D:NAME" with the name of the
file written.

  -o, --output=FILE    write FILE (one TEXT only)
  -C, --directory=DIR  write into DIR, made when missing
      --basic, --mac65 read the text as a BASIC program's, or as a MAC/65
                       source's (by default, by its name or its lines)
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

// Bounds what is read into memory; tokenizeFile asks for one byte more, so that a text over the
// limit can be told from one that just fits.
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
    // With 23 problems the first 20 are listed and this adds "and 3 more"; with exactly 20 nothing
    // is added. An empty list gives no lines, which the callers rely on to see that a text is
    // good.
    if (problems.size() > MostProblems)
        lines.push_back(path + ": and " + std::to_string(problems.size() - MostProblems) + " more");
    return lines;
}

} // namespace

// Goes through note, so -q silences it. runTokenize calls it only once the file is written, so
// that a text whose file could not be written gets its error and no notes.
void noteTokenized(const std::string& path, const TokenizedText& text) {
    for (const std::string& line : text.notes)
        note(line);
    if (text.blankLines > 0)
        note(path + ": " + std::to_string(text.blankLines) +
             (text.blankLines == 1 ? " blank line left out" : " blank lines left out"));
}

namespace {

// Whether `name` ends in `extension` (any letter case) with a name before
// it in its last part.
bool endsInExtension(const std::string& name, std::string_view extension) {
    // The length test must come before the two look-backs, which would otherwise index before the
    // start of the name. A name that is nothing but the extension does not count: ".txt" and
    // "dir/.txt" are both refused, so that cutting the extension off never leaves an empty last
    // part.
    const std::size_t size = extension.size();
    return endsWithIgnoringCase(name, extension) && name.size() > size && name[name.size() - size - 1] != '/' &&
           name[name.size() - size - 1] != '\\';
}

} // namespace

// Cuts at most one ".txt", then decides by what is left: "DEMO.asm.txt" becomes "DEMO.asm" and
// then "DEMO.M65". Folders in the name are kept, so the result stands beside the text.
std::string tokenizedName(const std::string& textName) {
    // The name without a final .txt; the last part's extension then says
    // whether it is a source's name already, or an assembler text's.
    std::string name = textName;
    if (endsInExtension(name, ".txt")) name.resize(name.size() - 4);
    // The name comes back in the letter case it has, "demo.m65" included; a text that is itself
    // called DEMO.M65 therefore gives its own name as the target.
    if (endsInExtension(name, ".m65")) return name;
    for (const std::string_view text : {".asm", ".src", ".s"})
        if (endsInExtension(name, text)) return name.substr(0, name.size() - text.size()) + ".M65";
    // A difference here means that a ".txt" was cut off. Only then is another extension kept:
    // "NOTES.DOC.txt" gives "NOTES.DOC", while plain "NOTES.DOC" falls through to "NOTES.DOC.M65"
    // and so cannot name the text itself.
    if (name != textName) {
        // DEMO.txt and NOTES.DOC.txt: the name inside, and .M65 where it has
        // no extension of its own.
        const std::size_t slash = name.find_last_of("/\\");
        const std::size_t dot = name.rfind('.');
        // A dot before the last slash belongs to a folder: "a.b/DEMO" has its dot at 1 and its
        // slash at 3, so it has no extension and becomes "a.b/DEMO.M65".
        return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name + ".M65" : name;
    }
    return name + ".M65";
}

// The counterpart of tokenizedName for BASIC. "GAME.BAS.txt" gives "GAME.BAS", "GAME.LST" and
// "GAME" give "GAME.BAS", and "GAME.DOC", which had no ".txt" to lose, gives "GAME.DOC.BAS".
std::string basicName(const std::string& textName) {
    std::string name = textName;
    if (endsInExtension(name, ".txt")) name.resize(name.size() - 4);
    if (endsInExtension(name, ".lst")) return name.substr(0, name.size() - 4) + ".BAS";
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    // After a slash, a dot that opens the last part is no extension: "dir/.GAME.txt" is cut to
    // "dir/.GAME" and becomes "dir/.GAME.BAS".
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return name != textName && extension ? name : name + ".BAS";
}

namespace {

// What a text's lines look like: counts of lines that only a BASIC
// program's listing has (a statement's name after the number, a variable
// set with '=' straight after its name) and of lines that only a MAC/65
// source's has (m65list's TAB, two blanks, a mnemonic or a directive, no
// number).
TextKind kindByLines(const AtasciiLines& text) {
    // Compared with the whole first word in capitals, so "10 lda #1" counts and "10 LDAX" does
    // not.
    static constexpr std::string_view Mnemonics[] = {
        "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS", "CLC",
        "CLD", "CLI", "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP",
        "JSR", "LDA", "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL", "ROR", "RTI",
        "RTS", "SBC", "SEC", "SED", "SEI", "STA", "STX", "STY", "TAX", "TAY", "TSX", "TXA", "TXS", "TYA"};
    // Each line adds to one count at most, and a line that fits neither language adds to none. How
    // large the counts grow does not matter, only whether each is zero.
    std::size_t basic = 0, mac65 = 0;
    for (const std::vector<std::uint8_t>& line : text.lines) {
        std::size_t at = 0;
        while (at < line.size() && line[at] == ' ')
            ++at;
        // Blank lines have no say, whichever language the text is in.
        if (at == line.size()) continue;
        const std::size_t digits = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            ++at;
        // No number at all ("START LDA #1"), a number alone on its line, or a number with a TAB
        // after it.
        if (at == digits || at == line.size() || line[at] == '\t') {
            ++mac65;
            continue;
        }
        // Text that touches its number, as in "10PRINT", is left undecided.
        if (line[at] != ' ') continue;
        ++at;
        if (at < line.size() && line[at] == ' ') {
            ++mac65;
            continue;
        }
        // The first word in capitals: a keyword typed in lowercase still
        // says BASIC, whose ENTER then refuses it with its column.
        std::size_t end = at;
        // Letters alone make the word, so it stops at a digit, a quote or a sign: "10 GOTO20"
        // gives GOTO, and "10 PRINT" with a quote straight after it gives PRINT.
        std::string word;
        while (end < line.size() && std::isalpha(line[end]) != 0)
            word += static_cast<char>(std::toupper(line[end++]));
        // The order of these tests matters: the MAC/65 signs and mnemonics go first, so "10 DEC=5"
        // counts as MAC/65 although a '=' follows the word.
        if (at < line.size() && (line[at] == '.' || line[at] == '*' || line[at] == ';')) ++mac65;
        else if (std::find(std::begin(Mnemonics), std::end(Mnemonics), word) != std::end(Mnemonics)) ++mac65;
        else if (at < line.size() && line[at] == '?') ++basic;
        else if (end < line.size() && end > at && (line[end] == '=' || line[end] == '$' || line[end] == '(')) ++basic;
        else
            for (std::uint8_t token = 0; token < basic::StatementLet + 1; ++token) {
                // The table's texts carry one character after the name, which has to go before the
                // comparison. The match is on the whole word, so an abbreviation such as "PR." is
                // not recognised and adds to neither count. The loop's range includes StatementLet
                // itself.
                std::string_view name = basic::detail::statementText(token);
                name.remove_suffix(1);
                if (!name.empty() && word == name) {
                    ++basic;
                    break;
                }
            }
    }
    // A text with no line of a BASIC program is a MAC/65 source's, as
    // tokenize has always read it.
    return basic == 0 ? TextKind::Mac65 : mac65 == 0 ? TextKind::Basic : TextKind::Detect;
}

// A BASIC program's text made its SAVE file, the SAVE line naming it.
void tokenizeBasic(const std::string& path, AtasciiLines lines, const std::string& madeName, TokenizedText& out) {
    // Problems met while the text was split into lines end the work here, before the encoder sees
    // it.
    out.problems = said(path, lines.problems);
    if (!out.problems.empty()) return;
    std::vector<basic::TextLine> typed;
    // Each line carries its place in the text, counted from 1, because messages name that and not
    // the program's own line number. The lines are moved out, so `lines` must not be read after
    // this loop.
    for (std::size_t i = 0; i < lines.lines.size(); ++i)
        typed.push_back({std::move(lines.lines[i]), i + 1});
    basic::EncodeSettings encoding;
    // Only the last part counts, so the folder never reaches the SAVE line. Without a given name
    // the one basicName makes is used; where no DOS name can be made of it, saveName keeps its
    // default.
    const std::optional<disk::DosName> saved = disk::dosNameMadeOf(lastPart(madeName.empty() ? basicName(path) : madeName));
    if (saved) encoding.saveName = "D:" + saved->text();
    const basic::EncodedProgram made = basic::encodeProgram(typed, encoding);
    std::vector<TokenizeProblem> problems, notes;
    for (const basic::EncodeProblem& p : made.problems) problems.push_back({p.line, {p.column, p.reason}});
    // The encoder's notes go without a column; the 0 makes said leave it out.
    for (const basic::EncodeProblem& n : made.notes) notes.push_back({n.line, {0, n.reason}});
    out.problems = said(path, problems);
    if (!out.problems.empty()) return;
    // Reached only without problems, so a caller never finds bytes beside an error.
    out.file = made.file;
    out.notes = said(path, notes);
}

} // namespace

// Every failure is returned as lines in `problems`, each starting with the path, and no exception
// or exit is used for it here. `madeName` matters for a BASIC program alone, and may be empty.
TokenizedText tokenizeFile(const std::string& path, const TokenizeSettings& settings, TextKind kind,
                           const std::string& madeName) {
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
    // Which language: as asked, else by the name (as export names
    // listings), else by the lines (read once, for BASIC's encoder too).
    std::optional<AtasciiLines> lines;
    if (kind == TextKind::Detect) {
        // The name is asked first and settles the matter without a look at the lines: GAME.LST is
        // BASIC's whatever it holds. A name such as DEMO.txt says nothing and goes on to
        // kindByLines.
        if (endsWithIgnoringCase(path, ".bas.txt") || endsWithIgnoringCase(path, ".lst")) kind = TextKind::Basic;
        else if (endsWithIgnoringCase(path, ".m65.txt") || endsWithIgnoringCase(path, ".asm")) kind = TextKind::Mac65;
        else kind = kindByLines(*(lines = atasciiLinesOf(text, settings.encoding)));
    }
    // Still Detect after kindByLines means that lines of both languages were found; guessing could
    // tokenize the text as the wrong one.
    if (kind == TextKind::Detect) {
        out.problems.push_back(path + ": its lines could be a BASIC program's or a MAC/65 source's: --basic or --mac65 "
                                      "says which");
        return out;
    }
    if (kind == TextKind::Basic) {
        out.basic = true;
        // This can only be refused here, once the text's language is known, and it fails this text
        // alone: MAC/65 sources named in the same run still get the two options.
        if (settings.renumber || settings.strict) {
            out.problems.push_back(path + ": a BASIC program's lines keep their numbers, in order: --renumber and "
                                          "--strict are for MAC/65 sources");
            return out;
        }
        // `lines` is filled only where the language was found from the lines; where the option or
        // the name decided, the text is split now.
        tokenizeBasic(path, lines ? std::move(*lines) : atasciiLinesOf(text, settings.encoding), madeName, out);
        return out;
    }
    // tokenizeText takes the raw bytes and splits them itself, so lines already split for the
    // detection are not used here.
    TokenizeResult result = tokenizeText(text, settings);
    out.problems = said(path, result.problems);
    if (result.problems.empty()) {
        out.file = std::move(result.file);
        out.notes = said(path, result.notes);
    }
    out.blankLines = result.blankLines;
    return out;
}

// Returns UsageError for a bad command line before anything is read or written. After that one
// failing text sets Failure and the loop goes on with the next.
int runTokenize(int argc, char** argv) {
    // Starting at 256 keeps these values clear of the option characters, which getopt_long returns
    // through the same int.
    enum { Renumber = 256, Utf8, Raw, Force, Strict, Basic, Mac65 };
    static const option options[] = {{"output", required_argument, nullptr, 'o'},
                                     {"directory", required_argument, nullptr, 'C'},
                                     {"renumber", no_argument, nullptr, Renumber},
                                     {"utf8", no_argument, nullptr, Utf8},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"force", no_argument, nullptr, Force},
                                     {"strict", no_argument, nullptr, Strict},
                                     {"basic", no_argument, nullptr, Basic},
                                     {"mac65", no_argument, nullptr, Mac65},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    TokenizeSettings settings;
    std::string output, folder;
    bool force = false, utf8 = false, raw = false;
    TextKind kind = TextKind::Detect;
    // Counted because `kind` keeps only the last option given and could not show that both were.
    int kinds = 0;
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
        case Basic: kind = TextKind::Basic, kinds += 1; break;
        case Mac65: kind = TextKind::Mac65, kinds += 1; break;
        case 'h': print(TokenizeHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("tokenize", "expects a TEXT");
    if (utf8 && raw) return usageError("tokenize", "--utf8 and --raw exclude each other");
    if (kinds > 1) return usageError("tokenize", "--basic and --mac65 exclude each other");
    if (!output.empty() && !folder.empty()) return usageError("tokenize", "-o and -C exclude each other");
    if (!output.empty() && parser.operandCount() > 1) return usageError("tokenize", "-o names the file of one TEXT only");
    settings.encoding = utf8 ? TextEncoding::Utf8 : raw ? TextEncoding::Raw : TextEncoding::Detect;
    // The folder is made before the first text is read, so a DIR that cannot be made ends the run
    // at once.
    if (!folder.empty() && !makeRoot(folder)) return Failure;

    int status = Success;
    for (int n = 0; n < parser.operandCount(); ++n) {
        const std::string path = parser.operand(n);
        // The file's name: as -o gives it, or made of the text's, which
        // the SAVE line of a BASIC program names too.
        const auto madeFor = [&](bool basic) {
            // With -C only the last part is kept: "src/GAME.LST" and -C out give "out/GAME.BAS".
            // TEXTs from different folders with the same last part therefore get the same target.
            const std::string made = basic ? basicName(path) : tokenizedName(path);
            return !output.empty() ? output : !folder.empty() ? folder + "/" + lastPart(made) : made;
        };
        // The BASIC name is passed before the language is known; this does no harm, as a MAC/65
        // source's path through tokenizeFile never uses it.
        const TokenizedText text = tokenizeFile(path, settings, kind, madeFor(true));
        for (const std::string& problem : text.problems)
            report(problem);
        if (!text.problems.empty()) {
            status = Failure;
            continue;
        }
        // For a BASIC program this repeats the call made above, so the file and its SAVE line are
        // named from the same string.
        const std::string target = madeFor(text.basic);
        // -o names a file of the user's; the others are names made here.
        std::string problem;
        // The two differ over links: a name made here is not followed where it is a link, while a
        // name given with -o is, and may also be a stream. The `true` sends the bytes to standard
        // output as they are, which tokenized data needs.
        if (!(output.empty() ? writeMade(target, text.file, force, problem)
                             : writeNamed(target, text.file, force, true, problem))) {
            // An empty problem means that standard output failed, which is reported at the end of
            // the run; the status is still set.
            if (!problem.empty()) report(problem);
            status = Failure;
            continue;
        }
        noteTokenized(path, text);
    }
    // Has to wait until the last text is done, since any of them may still write into DIR; when
    // all of them failed, a DIR made by this run is taken away again.
    removeEmptyMadeFolders();
    return status;
}

} // namespace m65
