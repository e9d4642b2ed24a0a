// m65 new, put and rm: writing Atari DOS 2 disks. Each command reads the
// image under a lock, plans the whole change in memory and replaces the
// image whole, or changes nothing.

#include "containers.hpp"
#include "dos2_writer.hpp"
#include "host.hpp"
#include "m65.hpp"
#include "support.hpp"
#include "tokenize.hpp"

#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* NewHelp = R"(Usage: m65 new IMAGE [--density single|double] [--force]
Make an empty, formatted Atari DOS 2 disk: an ATR image (XFD when IMAGE ends
in .xfd) of 720 sectors of 128 bytes (single density) or 256 (double, the
first three sectors 128 bytes). Its boot sectors hold DOS 2's boot record
and no DOS: booted, it ends in the machine's boot error.

      --density=D  single (the default) or double
      --force      replace an IMAGE that exists already
  -h, --help       display this help and exit

Exit status: 0 when the image was made, 1 when it was not, 2 for a usage
error.
)";

constexpr const char* PutHelp = R"(Usage: m65 put IMAGE FILE... [--as NAME] [--locked] [--tokenize] [--force] [-v]
Copy files onto an Atari DOS 2 disk (single or double density) or a MyDOS
disk of 720 sectors, in an ATR or XFD image or a gzip file of one, each
under its DOS name: the file's name in capitals, up to 8 letters and digits
(the first a letter), a dot and up to 3 more. All of them are written, or
none.

      --as NAME   the DOS name of the one FILE
      --locked    write the files locked
      --tokenize  turn each text into a tokenized MAC/65 source first, as
                  m65 tokenize does, named as it names it
      --force     replace files of the same names (never a locked one)
  -v, --verbose   say each file written, and each deleted file whose slot
                  a new file takes
  -h, --help      display this help and exit

A new file takes a slot never used first, and a deleted file's slot only
when there is none, so that deleted files stay recoverable while there is
room. The files' sectors are found from their chains, never taken on the
VTOC's word; the VTOC written is the one the chains make true, and a VTOC
that said otherwise is reported. The image is replaced whole: a failure
leaves it as it was, and a write-protected image is never changed.

Exit status: 0 when the files were put, 1 when nothing was changed because
of a failure, 2 for a usage error.
)";

constexpr const char* RmHelp = R"(Usage: m65 rm IMAGE NAME... [--force] [-v]
Delete files of an Atari DOS 2 or MyDOS disk of 720 sectors (in an ATR or
XFD image or a gzip file of one) as DOS deletes them: their entries are
marked deleted and their sectors freed, the sectors themselves left as they
are, so that m65 extract --deleted brings a file back until a later file
takes one of its sectors. All of them are deleted, or none.

      --force      delete locked files too
  -v, --verbose    say each file deleted
  -h, --help       display this help and exit

Exit status: 0 when the files were deleted, 1 when nothing was changed
because of a failure, 2 for a usage error.
)";

// The largest file a DOS 2 disk holds: 707 sectors of 253 bytes.
constexpr std::size_t LargestFile = 707 * 253;

// Reads IMAGE under its lock, makes the change and writes it; the messages
// and the status of put and rm.
template <class Change> int changeImage(const std::string& path, bool verbose, Change change) {
    host::HeldImage held;
    if (int error = host::holdImage(path, disk::LargestImage, held)) {
        report(path + ": " + host::errorText(error));
        return Failure;
    }
    const auto refuse = [&](const std::string& why) {
        host::releaseImage(held);
        report(path + ": " + why);
        return Failure;
    };
    // A gzip file is changed inside: the image it holds, gzipped again.
    const bool gzipped = disk::looksLikeGzip(held.bytes);
    if (disk::looksLikeZip(held.bytes))
        return refuse("a zip archive: m65 writes only ATR and XFD images and gzip files; extract the image first");
    disk::Bytes image;
    if (gzipped) {
        auto inside = disk::gunzip(held.bytes);
        if (auto* why = std::get_if<std::string>(&inside)) return refuse(*why);
        image = std::get<disk::Bytes>(std::move(inside));
    }
    const disk::DiskChange planned = change(gzipped ? image : held.bytes);
    if (!planned.ok()) return refuse(planned.error);
    disk::Bytes written = planned.image;
    if (gzipped) {
        auto packed = disk::gzip(planned.image);
        if (auto* why = std::get_if<std::string>(&packed)) return refuse(*why);
        written = std::get<disk::Bytes>(std::move(packed));
        const auto again = disk::gunzip(written);
        if (!std::holds_alternative<disk::Bytes>(again) || std::get<disk::Bytes>(again) != planned.image)
            return refuse("the gzipped image did not read back: nothing was written");
    }
    if (int error = host::replaceHeldImage(path, held, written)) {
        report(path + ": " + host::errorText(error));
        return Failure;
    }
    if (!planned.vtocCorrection.empty()) report(path + ": corrected the VTOC: " + planned.vtocCorrection);
    if (verbose)
        for (const std::string& line : planned.done)
            print(line + "\n");
    return Success;
}

} // namespace

int runNew(int argc, char** argv) {
    enum { Density = 256, Force };
    static const option options[] = {{"density", required_argument, nullptr, Density},
                                     {"force", no_argument, nullptr, Force},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool doubleDensity = false, force = false;
    OptionParser parser(argc, argv, "h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Density: {
            const std::string value = optarg;
            if (value != "single" && value != "double")
                return usageError("new", "--density takes single or double, not '" + value + "'");
            doubleDensity = value == "double";
            break;
        }
        case Force: force = true; break;
        case 'h': print(NewHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() != 1) return usageError("new", "expects one IMAGE");
    const std::string path = parser.operand(0);
    const disk::Bytes image = disk::newDos2Image(doubleDensity, endsWithIgnoringCase(path, ".xfd"));
    const host::PathKind there = host::kindOf(path, true);
    if (there != host::PathKind::Missing) {
        if (!force) {
            report(path + ": exists already (--force replaces it)");
            return Failure;
        }
        host::HeldImage held;
        int error = host::holdImage(path, disk::LargestImage, held);
        if (error == 0) error = host::replaceHeldImage(path, held, image);
        if (error != 0) {
            report(path + ": " + host::errorText(error));
            return Failure;
        }
        return Success;
    }
    if (int error = host::createWholeFile(path, image)) {
        report(path + ": " + (error == EEXIST ? std::string("exists already (--force replaces it)") : host::errorText(error)));
        return Failure;
    }
    return Success;
}

int runPut(int argc, char** argv) {
    enum { As = 256, Locked, Tokenize, Force };
    static const option options[] = {{"as", required_argument, nullptr, As},
                                     {"locked", no_argument, nullptr, Locked},
                                     {"tokenize", no_argument, nullptr, Tokenize},
                                     {"force", no_argument, nullptr, Force},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string as;
    bool locked = false, tokenize = false, force = false, verbose = false;
    OptionParser parser(argc, argv, "vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case As: as = optarg; break;
        case Locked: locked = true; break;
        case Tokenize: tokenize = true; break;
        case Force: force = true; break;
        case 'v': verbose = true; break;
        case 'h': print(PutHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 2) return usageError("put", "expects an IMAGE and a FILE");
    if (!as.empty() && parser.operandCount() > 2) return usageError("put", "--as names one FILE only");
    const std::string path = parser.operand(0);

    // Every FILE read and named before the image is touched.
    std::vector<disk::NewFile> files;
    std::vector<std::string> sources;
    bool failed = false;
    for (int n = 1; n < parser.operandCount(); ++n) {
        const std::string file = parser.operand(n);
        disk::NewFile made;
        made.locked = locked;
        std::string hostName = lastPart(file);
        if (tokenize) {
            const TokenizedText text = tokenizeFile(file, {});
            for (const std::string& problem : text.problems)
                report(problem);
            if (!text.problems.empty()) {
                failed = true;
                continue;
            }
            made.data = text.file;
            hostName = lastPart(tokenizedName(file));
        } else {
            std::uint64_t size = 0;
            if (int error = host::readFile(file, LargestFile + 1, made.data, size)) {
                report(file + ": " + host::errorText(error));
                failed = true;
                continue;
            }
            if (size > LargestFile) {
                report(file + ": larger than a DOS 2 disk holds (" + std::to_string(LargestFile) + " bytes)");
                failed = true;
                continue;
            }
        }
        const std::string wanted = as.empty() ? hostName : as;
        const std::optional<disk::DosName> name = disk::dosNameOf(wanted);
        if (!name) {
            report(file + ": '" + wanted + "' cannot be a DOS name (up to 8 letters and digits, the first a letter, "
                                           "and an extension of up to 3)" + (as.empty() ? "; --as NAME names it" : ""));
            failed = true;
            continue;
        }
        made.name = *name;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].name == made.name) {
                report(sources[i] + " and " + file + " would both be " + made.name.text() +
                       " on the disk (--as names one FILE)");
                failed = true;
            }
        files.push_back(std::move(made));
        sources.push_back(file);
    }
    if (failed) return Failure;
    return changeImage(path, verbose,
                       [&](const disk::Bytes& image) { return disk::putFiles(image, files, force); });
}

int runRm(int argc, char** argv) {
    enum { Force = 256 };
    static const option options[] = {{"force", no_argument, nullptr, Force},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool force = false, verbose = false;
    OptionParser parser(argc, argv, "vh", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Force: force = true; break;
        case 'v': verbose = true; break;
        case 'h': print(RmHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 2) return usageError("rm", "expects an IMAGE and a NAME");
    const std::string path = parser.operand(0);
    std::vector<std::string> names;
    for (int n = 1; n < parser.operandCount(); ++n)
        names.push_back(parser.operand(n));
    return changeImage(path, verbose,
                       [&](const disk::Bytes& image) { return disk::removeFiles(image, names, force); });
}

} // namespace m65
