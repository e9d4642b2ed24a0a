// m65 list: a tokenized source as readable UTF-8 text, from a file or from a
// disk image.

#include "host.hpp"
#include "host_names.hpp"
#include "listing.hpp"
#include "m65.hpp"
#include "basic_program.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "loading.hpp"
#include "output_files.hpp"

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace m65 {

namespace {

constexpr const char* ListHelp = R"(Usage: m65 list FILE [OPTION]...
  or:  m65 list IMAGE NAME [OPTION]...
List a tokenized MAC/65 source as text, from a file (also in a gzip file or
a zip archive, as ARCHIVE/MEMBER) or from file NAME of an Atari disk image
(ATR, XFD, DCM or ATX, of any DOS that m65 reads; NAME as m65 extract writes
it, letter case aside). Lines are numbered like m65list's. The characters
that the file holds (labels, strings, comments, text lines) are ATASCII and
are written as UTF-8; inverse video is shown in reverse on a terminal. Atari
text (ATASCII with 0x9B line ends) is written the same way, one line for
each 0x9B, without numbers; a source padded after its records (at most 255
bytes of 0x00, 0x1A or 0x9B) is listed without the padding.

A saved Atari BASIC program is listed exactly as Atari BASIC's LIST lists
it, with its line numbers (--plain keeps them: they are part of each line as
LIST prints it), each 0x9B that LIST prints a line end (--raw: its
characters as ATASCII bytes, each line ended by LF). A Turbo-BASIC XL
program (tokens that Atari BASIC lacks, each of them Turbo-BASIC's and used
as it uses them, at least two) is listed as Turbo-BASIC XL's LIST lists it,
indented. Where LIST would loop for ever (a line of length 0, a statement
whose offset does not move forward: protections), or meets a number that is
no valid BCD or a line past the program's end, the listing stops there, says
why and exits with 1; a program of another BASIC is listed up to the line of
its first token that Atari BASIC lacks, not that line. Where the variable
names are scrambled, they are listed as V0, V1, ... (with $ and ( as the
variables' types say) with a note; the status stays 0.

      --plain          leave out a source's line numbers, like m65src
      --raw            write the bytes as stored: exactly what m65list (with
                       --plain, m65src) writes
      --color[=WHEN]   show inverse video in reverse: auto (the default: when
                       standard output is a terminal, TERM is not dumb and
                       NO_COLOR is not set), always or never; without it,
                       inverse characters are written plain, and said once
                       on standard error
      --ignore-length  list a file whose length field does not match its
                       size, from the bytes that the field counts (or that
                       there are), with a warning
      --deleted        NAME may be a recoverable deleted file, named as
                       dir --deleted shows it or as deleted/NN-NAME.EXT
      --partial        of a file of the image whose chain breaks (a link to a
                       sector that the image lacks or that is blank, or past
                       the disk's end), list what the chain proves before it,
                       with a warning; the status is still 1
  -q, --quiet          say only errors on standard error
  -h, --help           display this help and exit

Exit status: 0 when the whole listing was written, 1 when the file cannot be
read, is not a tokenized source, a BASIC program or text, or holds an unknown
token (the listing stops there, as m65list's does), 2 for a usage error.
)";

enum class When { Auto, Always, Never };

// An explicit always or never settles it without a look at the surroundings. For auto all three
// tests must pass: a terminal, a TERM that isn't "dumb" (an unset TERM passes), and no NO_COLOR,
// which counts as set even when its value is empty.
bool colourWanted(When when) {
    if (when != When::Auto) return when == When::Always;
    const char* term = std::getenv("TERM");
    return host::isTerminal(stdout) && (term == nullptr || std::strcmp(term, "dumb") != 0) &&
           std::getenv("NO_COLOR") == nullptr;
}

} // namespace

// Said once where the listing went without colour (to a file or a pipe,
// or with --color=never) and held inverse video.
constexpr const char* PlainInverseNote = ": inverse video written plain: --color=always keeps it";

namespace {

// What list reads: the file's first bytes (as much as any source holds),
// the whole file, and what to call it.
struct ListInput {
    // Owns the bytes that whole views for a host file, so it has to stay as long as the input is
    // used.
    disk::ImageBuffer read;            // a file of the host
    disk::Bytes bytes;                 // what a source may be
    // Cut to LargestSourceRead for a host file, and shortened again by runList when a wrong length
    // or padding leaves fewer bytes to list.
    std::uint64_t size = 0;
    // A view, not a copy: of read.bytes for a host file, of bytes for a file of an image.
    std::span<const std::uint8_t> whole; // for a text longer than any source
    // The start of every message about the file: the path alone, or the path and the name on the
    // image.
    std::string shown;
    bool inPart = false; // only what a broken chain proves
};

// Fills the input from a host file. in.size stays the size of the whole file even where fewer
// bytes are kept, which lets later checks see that something is missing.
bool readHostFile(const std::string& path, ListInput& in) {
    std::string why;
    bool readFailed;
    if (!readNamed(path, in.read, in.size, why, readFailed)) {
        report(path + ": " + why);
        return false;
    }
    // The min keeps the end iterator inside a file shorter than the limit.
    in.bytes.assign(in.read.bytes.begin(),
                    in.read.bytes.begin() +
                        static_cast<std::ptrdiff_t>(std::min<std::size_t>(in.read.bytes.size(), LargestSourceRead)));
    in.whole = in.read.bytes;
    return true;
}

// Fills the input from one file of an image; false means that there is nothing to list. With
// partial, a file whose chain breaks still counts as read, but is marked so that the status ends
// as a failure.
bool readImageFile(const std::string& path, const std::string& name, bool deleted, bool partial, ListInput& in) {
    const auto disk = loadDisk(path);
    if (!disk) return false;
    const auto& entries = disk->fileSystem->entries();
    // Only one file can be listed, so this asks for one entry, where info takes all that a pattern
    // matches.
    const FoundEntries found = findOneEntry(entries, disk::hostPaths(entries), name, deleted);
    if (found.indexes.empty()) {
        report(path + ": " + found.problem);
        return false;
    }
    in.shown = path + ": " + disk::messagePath(entries, found.indexes.front());
    disk::FileContent content = disk->fileSystem->read(entries[found.indexes.front()]);
    // Only a broken chain can be listed in part; any other read error falls through to the report
    // below, with or without partial.
    if (!content.ok() && partial && content.broken) {
        // What the chain proves: a source's records that there are.
        note(in.shown + ": warning: " + content.error + "; listing the " +
             disk::counted(content.partial.size(), "byte", "bytes") + " before it");
        // The warning above needs the error and the partial bytes, so they are moved and cleared
        // only after it. With the error gone, the test below lets the file through.
        content.bytes = std::move(content.partial);
        content.error.clear();
        in.inPart = true;
    }
    if (!content.ok()) {
        report(in.shown + ": " + content.error + partialHint(content, "lists"));
        return false;
    }
    // The bytes are moved first and the size and the view taken from in.bytes afterwards, because
    // content.bytes no longer holds them.
    in.bytes = std::move(content.bytes);
    in.size = in.bytes.size();
    in.whole = in.bytes;
    return true;
}

// A listing written to standard output: the status, with the note of
// inverse video written plain and `after` (a note of the listing's own).
template <typename Write>
int listed(const ListInput& in, Write write, const std::string& after = "") {
    // Runs write on the output and turns what happened into messages and a status. write returns
    // an empty string for a complete listing or the reason it stopped, and sets plain if inverse
    // video was written without colour.
    StdoutBlocks out;
    bool plain = false;
    const std::string problem = write(out, plain);
    // The flush has to come before the error test, or a failure to write the last block would go
    // unseen.
    out.flush();
    // If the output itself failed, that is the only thing said: notes on a listing that didn't
    // arrive would be of no use.
    if (out.error() != 0) return out.failed();
    if (plain) note(in.shown + PlainInverseNote);
    if (!after.empty()) note(in.shown + ": " + after);
    // The problem comes after the notes, and the text listed before it has already been written.
    if (!problem.empty()) {
        report(in.shown + ": " + problem);
        return Failure;
    }
    // A listing that ran through without a problem still fails if its bytes came from a broken
    // chain.
    return in.inPart ? Failure : Success;
}

// What is no tokenized source: a BASIC program or Atari text, listed;
// nothing where it is neither.
std::optional<int> listOther(const ListInput& in, const ListingStyle& style) {
    // Fewer bytes than the file's size means that it wasn't read whole, and a program or a text
    // can't be judged from a part.
    if (in.whole.size() != in.size) return std::nullopt;
    // BASIC is tried before text; whichever fits first also decides the status, so the text test
    // is reached only when no program could be read.
    if (const auto program = basic::SavedProgram::read(in.whole))
        return listed(
            in,
            [&](StdoutBlocks& out, bool& plain) {
                // Where the listing stops early, the outcome's reason becomes the problem that
                // listed reports with status 1.
                const basic::ListOutcome outcome = writeBasicListing(*program, style, out, &plain);
                return outcome.complete() ? std::string() : basic::problemText(outcome);
            },
            program->scrambled() ? basic::scrambledText(*program) : "");
    if (isAtariText(in.whole))
        return listed(in, [&](StdoutBlocks& out, bool& plain) {
            writeAtariText(in.whole, style, out, &plain);
            // Text has no place where its listing can stop, so there is never a problem to hand
            // back.
            return std::string();
        });
    return std::nullopt;
}

} // namespace

int runList(int argc, char** argv) {
    enum { Plain = 256, Raw, Color, IgnoreLength, Deleted, Partial };
    // Both spellings of color give the same value, so one case handles them; the argument is
    // optional for each.
    static const option options[] = {{"plain", no_argument, nullptr, Plain},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"color", optional_argument, nullptr, Color},
                                     {"colour", optional_argument, nullptr, Color},
                                     {"ignore-length", no_argument, nullptr, IgnoreLength},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"partial", no_argument, nullptr, Partial},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    ListingStyle style;
    When when = When::Auto;
    bool ignoreLength = false, deleted = false, partial = false;
    OptionParser parser(argc, argv, "h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Plain: style.numbered = false; break;
        case Raw: style.raw = true; break;
        case Color: {
            // A bare --color means always, which differs from leaving the option out: that keeps
            // auto. optarg is null when no WHEN was given.
            const std::string value = optarg ? optarg : "always";
            if (value == "auto") when = When::Auto;
            else if (value == "always") when = When::Always;
            else if (value == "never") when = When::Never;
            else return usageError("list", "--color takes auto, always or never, not '" + value + "'");
            break;
        }
        case IgnoreLength: ignoreLength = true; break;
        case Deleted: deleted = true; break;
        case Partial: partial = true; break;
        case 'h': print(ListHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1 || parser.operandCount() > 2)
        return usageError("list", "expects a FILE, or an IMAGE and a NAME");
    // Raw output must hold the stored bytes only, so it turns colour off even with --color=always.
    style.colour = !style.raw && colourWanted(when);

    // The file's bytes, from the host or from the image.
    const std::string path = parser.operand(0);
    ListInput in;
    // Set before the read, since readHostFile leaves it alone; readImageFile replaces it once the
    // entry is found.
    in.shown = path;
    if (!(parser.operandCount() == 1 ? readHostFile(path, in)
                                     : readImageFile(path, parser.operand(1), deleted, partial, in)))
        return Failure;
    // A source cut off by a broken chain has fewer bytes than its length field counts, so without
    // this it would be refused below for the very damage that --partial accepts.
    ignoreLength = ignoreLength || in.inPart;

    // What it is: a source, a BASIC program, Atari text, or none.
    const SourceCheck check = checkSource(in.bytes, in.size);
    if (check.kind == SourceCheck::NotTokenized) {
        // Asked only once the file is known to be no source, and only for a host file: the user is
        // told to name a file on the disk instead of getting a message about its format.
        if (parser.operandCount() == 1 && disk::looksLikeImage(in.bytes, in.size)) {
            report(path + " is a disk image: name a file on it (m65 dir " + path + " lists them)");
            return Failure;
        }
        // A status means that the file was listed, well or not; nothing means that it is neither
        // BASIC nor text.
        if (const std::optional<int> status = listOther(in, style)) return *status;
        report(in.shown + ": not a tokenized MAC/65 file");
        return Failure;
    }
    if (check.kind == SourceCheck::WrongLength) {
        if (!ignoreLength) {
            report(in.shown + ": " + lengthProblem(check) + "; --ignore-length lists it anyway");
            return Failure;
        }
        // The smaller count keeps to bytes that are both there and counted. If the field says 1000
        // and 600 are held, 600 are listed; if it says 600 and 1000 are held, again 600.
        const std::uint64_t records = std::min(check.held, check.lengthField);
        note(in.shown + ": warning: " + lengthProblem(check) + "; listing " + std::to_string(records) +
             " bytes of records");
        // The 4 keeps the bytes in front of the records, so 600 bytes of records leave 604. Only
        // in.bytes shrinks: in.whole still has the old length and must not be used from here on.
        in.bytes.resize(static_cast<std::size_t>(records + 4));
    }
    // The length field is right here and the extra bytes lie behind the records, so they are cut
    // off: a field of 1000 with 20 bytes of padding leaves 1004 bytes.
    if (check.kind == SourceCheck::Source && check.padding > 0) {
        note(in.shown + ": " + paddingNote(check));
        in.bytes.resize(static_cast<std::size_t>(check.lengthField + 4));
    }
    // Lists from in.bytes, which by now ends with the last record to be listed. An unknown token
    // stops the listing, and its description becomes the problem that makes the status 1.
    return listed(in, [&](StdoutBlocks& out, bool& plain) {
        const ListingOutcome outcome = writeListing(in.bytes, style, out, &plain);
        return outcome.complete ? std::string() : unknownTokenProblem(outcome);
    });
}

} // namespace m65
