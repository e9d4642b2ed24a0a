// m65 convert: a disk image of any form that m65 reads written as an ATR
// image, an XFD image or a gzipped ATR image, sector for sector the same.

#include "command_line.hpp"
#include "containers.hpp"
#include "disk_image.hpp"
#include "host.hpp"
#include "loading.hpp"
#include "m65.hpp"
#include "output_files.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* ConvertHelp = R"(Usage: m65 convert IMAGE OUT [--to atr|xfd|atr.gz] [--lossy] [--force]
Write the disk of IMAGE, any image that m65 reads (ATR, XFD, DCM or ATX, also
in a gzip file or as ARCHIVE.zip/MEMBER), as OUT: by OUT's name an ATR image
(.atr), an XFD image (.xfd: 720 or 1040 sectors of 128 bytes, or 720 of
256) or a gzipped ATR image (.atr.gz), sector for sector the same, checked
by reading it back, and written whole or not at all.

What OUT cannot hold is said before anything is written, and refused
without --lossy: an ATX image's copy protection (sectors that come more than
once on their track, weak sectors, sectors with other marks), sectors that
the image lacks (missing on an ATX image, or past the end of a file cut
short; OUT holds zeros for them), and sectors past those an ATR header
counts.

      --to=KIND   write KIND (atr, xfd or atr.gz) whatever OUT's name, as
                  for a device or - (standard output), whose names say
                  nothing
      --lossy     write OUT though it cannot hold all of IMAGE
      --force     replace an OUT that exists already
  -q, --quiet     say only errors on standard error
  -h, --help      display this help and exit

Exit status: 0 when OUT was written, 1 when it was not, 2 for a usage error.
)";

// Atr and GzippedAtr are built the same way in madeImage, the second being packed afterwards; Xfd
// alone asks sectorsOf for another form.
enum class Target { Atr, Xfd, GzippedAtr };

// What OUT loses of the image, in words: empty when nothing.
std::string lossesText(const disk::DiskImage::CopyLosses& losses) {
    // Each kind of loss adds one phrase, and a count of 0 adds none, so the result is empty
    // exactly when no count is above 0.
    std::vector<std::string> parts;
    if (losses.duplicated > 0)
        parts.push_back(disk::counted(losses.duplicated, "sector that comes", "sectors that come") +
                        " more than once on its track");
    if (losses.weak > 0) parts.push_back(disk::counted(losses.weak, "weak sector", "weak sectors"));
    if (losses.marked > 0)
        parts.push_back(disk::counted(losses.marked, "sector", "sectors") + " with a CRC error, a deleted-data mark or "
                                                                          "another length");
    if (losses.missing > 0)
        parts.push_back(disk::counted(losses.missing, "sector", "sectors") + " that the image lacks");
    if (losses.beyond > 0)
        parts.push_back(disk::counted(losses.beyond, "sector", "sectors") + " past those its ATR header counts");
    std::string text;
    // Joins the phrases as in a sentence: two become "a and b", three become "a, b and c".
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

} // namespace

namespace {

// What OUT is to be: by --to, else by its name; nothing where neither says.
std::optional<Target> targetOf(const std::string& kind, const std::string& out) {
    // A kind given by --to wins over the name: "xfd" with an OUT called disk.atr gives an XFD
    // image. The name is looked at only while kind is empty.
    if (kind == "atr.gz" || (kind.empty() && endsWithIgnoringCase(out, ".atr.gz"))) return Target::GzippedAtr;
    if (kind == "atr" || (kind.empty() && endsWithIgnoringCase(out, ".atr"))) return Target::Atr;
    if (kind == "xfd" || (kind.empty() && endsWithIgnoringCase(out, ".xfd"))) return Target::Xfd;
    return std::nullopt;
}

// Whether OUT can hold the image: an XFD image only of a standard size, and
// what a copy loses only with --lossy; said before anything is written.
bool canHold(const std::string& path, const std::string& out, const disk::DiskImage& image, Target target, bool lossy) {
    // The XFD checks come first and return false whatever lossy says, since --lossy excuses lost
    // sectors but not a size or a first sector that the form cannot express.
    const disk::Geometry& geometry = image.geometry();
    if (target == Target::Xfd) {
        const bool standard = (geometry.sectorSize == 128 && (geometry.sectorCount == 720 || geometry.sectorCount == 1040)) ||
                              (geometry.sectorSize == 256 && geometry.sectorCount == 720);
        if (!standard) {
            report(out + ": an XFD image holds 720 or 1040 sectors of 128 bytes, or 720 of 256, not " +
                   disk::counted(geometry.sectorCount, "sector", "sectors") + " of " +
                   std::to_string(geometry.sectorSize) + " bytes: write an ATR image");
            return false;
        }
        // An XFD image is its sectors alone: a first sector that begins as
        // another kind of file does would make the file read as that kind.
        if (const disk::Sector first = image.sector(1);
            first.status == disk::Sector::Present &&
            (disk::beginsAsHeader(first.bytes) || disk::looksLikeGzip(first.bytes) || disk::looksLikeZip(first.bytes))) {
            report(out + ": the disk's first sector begins as an ATR, DCM, ATX, gzip or zip file does, and an XFD "
                         "image of it would be read as one: write an ATR image");
            return false;
        }
    }
    const disk::DiskImage::CopyLosses losses = image.copyLosses();
    // With nothing to lose, --lossy makes no difference and no warning appears.
    if (!losses.any()) return true;
    const std::string lost = out + " cannot hold " + lossesText(losses);
    if (!lossy) {
        // True when missing sectors are the only loss, as the sum then adds nothing to them: 5
        // missing and 0 weak compare 5 with 5, but 5 missing and 2 weak compare 5 with 7. It
        // chooses the wording, because lacking sectors are filled with zeros while the other
        // losses are left out.
        const bool onlyLacking =
            losses.missing == losses.duplicated + losses.weak + losses.marked + losses.missing + losses.beyond;
        report(path + ": " + lost + (onlyLacking ? ": --lossy writes zeros for them" : ": --lossy writes it without them"));
        return false;
    }
    // A note rather than a report, so -q silences it; the copy goes ahead either way.
    note(path + ": warning: " + lost + ": written without them");
    return true;
}

// The bytes of OUT, each form read back before it is trusted; nothing
// (said) where one does not read back.
std::optional<disk::Bytes> madeImage(const std::string& out, const disk::DiskImage& image, Target target) {
    disk::Bytes made = disk::sectorsOf(image, target == Target::Xfd);
    // The comparison is made on the finished bytes, before packing, so a gzip failure further down
    // cannot be mistaken for a wrong image.
    if (!disk::holdsTheSameSectors(image, made)) {
        report(out + ": the image made does not read back as the same sectors; nothing written");
        return std::nullopt;
    }
    if (target != Target::GzippedAtr) return made;
    auto packed = disk::gzip(made);
    // gzip hands back either the packed bytes or a text that says what failed.
    if (const auto* failed = std::get_if<std::string>(&packed)) {
        report(out + ": " + *failed);
        return std::nullopt;
    }
    disk::Bytes gzipped = std::move(std::get<disk::Bytes>(packed));
    auto unpacked = disk::gunzip(gzipped);
    const auto* back = std::get_if<disk::Bytes>(&unpacked);
    // The unpacked bytes are compared with made, which has itself been checked against the image,
    // so the two checks together cover the gzipped form.
    if (back == nullptr || *back != made) {
        report(out + ": the gzip file made does not read back as the image; nothing written");
        return std::nullopt;
    }
    return gzipped;
}

} // namespace

int runConvert(int argc, char** argv) {
    // The values begin at 256, above any character, so a long option without a letter cannot be
    // taken for 'h' or another option character.
    enum { Force = 256, To, Lossy };
    // getopt_long finds the end of the table by the entry of zeros, which has to stay last.
    static const option options[] = {{"force", no_argument, nullptr, Force},
                                     {"lossy", no_argument, nullptr, Lossy},
                                     {"to", required_argument, nullptr, To},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool force = false, lossy = false;
    std::string kind;
    OptionParser parser(argc, argv, "h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case Force: force = true; break;
        case Lossy: lossy = true; break;
        case To:
            kind = optarg;
            // An empty --to= is refused here too, so an empty kind later on can only mean that
            // --to was not given.
            if (kind != "atr" && kind != "xfd" && kind != "atr.gz")
                return usageError("convert", "--to takes atr, xfd or atr.gz, not '" + kind + "'");
            break;
        case 'h': print(ConvertHelp); return Success;
        // The parser has already reported the mistake, so only the status is left to return.
        default: return UsageError;
        }
    }
    // The operands can be counted only now that next() has returned -1, since options may stand
    // among them.
    if (parser.operandCount() != 2) return usageError("convert", "expects an IMAGE and an OUT");
    const std::string path = parser.operand(0), out = parser.operand(1);
    // OUT as what it is; a device or standard output has no name that
    // says what to write there, and --to says it.
    NamedOutput written;
    // OUT is opened before IMAGE is read, so a problem with it is reported without loading the
    // disk. It also has to come before the target is settled, because the messages below ask
    // written what kind of output it is.
    if (const std::string problem = written.open(out, force, force, true); !problem.empty()) {
        report(problem);
        return Failure;
    }
    const std::optional<Target> target = targetOf(kind, out);
    // Both cases are usage errors, but the advice differs: a stream can be settled only by --to,
    // while a file can also be given a name with a known ending.
    if (!target && written.stream())
        return usageError("convert", "'" + out + "' is " + (written.standardOutput() ? "standard output" : "no file") +
                                         ": --to atr, xfd or atr.gz says what to write");
    if (!target)
        return usageError("convert", "OUT's name says what it is: it ends in .atr, .xfd or .atr.gz (or --to says "
                                     "it), not '" + out + "'");

    disk::ImageBuffer bytes;
    std::uint64_t size = 0;
    std::string why;
    bool readFailed = false;
    if (!readNamed(path, bytes, size, why, readFailed)) {
        report(path + ": " + why);
        return Failure;
    }
    auto opened = disk::openDiskImage(bytes, size);
    // Past this test the variant holds a DiskImage, which std::get below relies on. The image is a
    // reference into opened, so opened has to stay in scope until the copy is made.
    if (const auto* error = std::get_if<disk::ImageError>(&opened)) {
        report(path + ": " + error->message);
        return Failure;
    }
    const disk::DiskImage& image = std::get<disk::DiskImage>(opened);
    // Everything that can refuse the copy, first canHold and then madeImage, runs before
    // writeAllNamed, so a refusal comes before any of the new bytes are written.
    if (!canHold(path, out, image, *target, lossy)) return Failure;
    const std::optional<disk::Bytes> made = madeImage(out, image, *target);
    if (!made) return Failure;
    NamedOutput* const outputs[] = {&written};
    // The two arrays run in step, one span of bytes for each output. The span only views made,
    // which must therefore outlive the write.
    const std::span<const std::uint8_t> madeBytes[] = {*made};
    if (std::string problem; !writeAllNamed(outputs, madeBytes, problem)) {
        // The write can fail with an empty problem; then nothing is reported here, but the status
        // is still Failure.
        if (!problem.empty()) report(problem);
        return Failure;
    }
    return Success;
}

} // namespace m65
