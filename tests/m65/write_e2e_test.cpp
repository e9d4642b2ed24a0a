// m65 new, put and rm, run as built: the disks they write read back with
// the chain rules, the VTOC matches the chains, deleted files come back,
// and no failure changes an image.

#include "disk_image.hpp"
#include "dcm_builder.hpp"
#include "disk_image_builder.hpp"
#include "file_system.hpp"
#include "host_names.hpp"
#include "other_dos_builders.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <csignal>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace m65 {
namespace {

using fixtures::DiskImageBuilder;
using fixtures::Flags;
using fixtures::ImageBytes;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::pattern;
using fixtures::textOf;

// The same tests check programs built for Windows as well, and two things differ there: expected
// text goes through console, which gives its lines CR LF ends, and tests that need POSIX signals
// or file size limits skip themselves. Expected strings in this document are therefore written
// with plain LF.
bool windows() { return fixtures::testingWindowsPrograms(); }
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

ImageBytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// What a DOS 2 reader finds on an image: each file in use by name, and
// whether the VTOC's bitmap and count are what the chains make them.
struct ReadBack {
    // Keys are names as a user types them, "NAME.EXT" with the padding spaces of the directory cut
    // off, or just "NAME" where the extension is blank. Two entries in use with one name would
    // share a key, and the later one would win.
    std::map<std::string, std::string> files;
    // Names alone: a deleted entry's content is not read here, and its sectors do not go into
    // held, so vtocTrue demands that the VTOC counts them as free even while the file could still
    // be recovered.
    std::set<std::string> deleted;
    bool vtocTrue = false;
    std::string error;
    std::string fileSystem;
    std::set<std::uint32_t> held; // the sectors of the files in use
};

// Opens the image with the disk library, reads each file in use through it, then follows the same
// chain by hand to collect held, so that the VTOC is judged from the links themselves. Every early
// return gives up what was gathered and leaves only error set, so a test that finds files empty
// should look at error too.
ReadBack readBack(const std::string& path) {
    ReadBack back;
    const ImageBytes bytes = bytesOf(fixtures::readFile(path));
    auto image = disk::openDiskImage(bytes, bytes.size());
    if (std::holds_alternative<disk::ImageError>(image)) return {{}, {}, false, "no image", {}, {}};
    const disk::DiskImage& opened = std::get<disk::DiskImage>(image);
    auto fs = disk::openFileSystem(opened);
    if (auto* error = std::get_if<disk::FileSystemError>(&fs)) return {{}, {}, false, error->message, {}, {}};
    const auto& fileSystem = *std::get<std::unique_ptr<disk::FileSystem>>(fs);
    back.fileSystem = fileSystem.id();
    std::set<std::uint32_t>& held = back.held;
    for (const disk::FileEntry& entry : fileSystem.entries()) {
        std::string name(entry.name.begin(), entry.name.end()), extension(entry.extension.begin(), entry.extension.end());
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        while (!extension.empty() && extension.back() == ' ')
            extension.pop_back();
        const std::string shown = extension.empty() ? name : name + "." + extension;
        if (entry.state == disk::EntryState::Deleted) back.deleted.insert(shown);
        if (entry.state != disk::EntryState::InUse) continue;
        // The read comes before the walk below and ends the function when the reader rejects the
        // file. The loop that follows the links has no bound of its own but link 0, so it relies
        // on a chain that the reader has already followed to its end.
        const disk::FileContent content = fileSystem.read(entry);
        if (!content.ok()) return {{}, {}, false, shown + ": " + content.error, {}, {}};
        back.files[shown] = textOf(content.bytes);
        for (std::uint32_t n = static_cast<std::uint32_t>(entry.start); n != 0;) {
            held.insert(n);
            const auto sector = opened.sector(n).bytes;
            // The link is ten bits: the two low bits of the third-last byte, then the whole
            // second-last byte. A link to sector 719 (0x2CF) has 2 in those low bits and 0xCF
            // after them. The other six bits of the third-last byte are masked off, since they
            // hold the file number. Chains with 16-bit links past sector 1023 would be followed
            // wrongly, so held and vtocTrue are meant for the smaller layouts.
            n = (sector[sector.size() - 3] & 3u) << 8 | sector[sector.size() - 2];
        }
    }
    // DOS 2 counts 707 usable sectors; MyDOS 708, sector 720 among them.
    const auto vtoc = opened.sector(360).bytes;
    // Bytes 1 and 2 hold the count of usable sectors, low byte first. A total of 708 moves the
    // last usable sector to 720. Any other total is measured against 719 and then fails below
    // unless it is 707.
    const std::uint32_t total = disk::word(vtoc, 1), last = total == 708 ? 720 : 719;
    std::uint32_t free = 0;
    bool agrees = vtoc[0] == 2 && (total == 707 || total == 708);
    for (std::uint32_t n = 0; n <= 720; ++n) {
        // One bit a sector from byte 10 on, the highest bit first and set for free: sector 48 is
        // the top bit of byte 16, sector 720 the top bit of byte 100.
        const bool isFree = (vtoc[10 + n / 8] >> (7 - n % 8) & 1) != 0;
        // Sectors 1 to 3 boot the disk, 360 is the VTOC and 361 to 368 are the directory. What
        // remains is 4 to 359 (356 sectors) and 369 to 719 (351), together the 707 of DOS 2.
        // Sector 0 does not exist, and its bit must be clear.
        const bool usable = (n >= 4 && n < 360) || (n > 368 && n <= last);
        free += isFree;
        // The comparison runs both ways: a held sector marked free fails, and so does an unheld
        // usable sector marked used. The second catches sectors that rm or a replaced file forgot
        // to give back.
        agrees = agrees && isFree == (usable && held.count(n) == 0);
    }
    back.vtocTrue = agrees && free == disk::word(vtoc, 3);
    return back;
}

class Write : public testing::Test {
protected:
    // Runs the program inside the scratch directory, so arguments are bare file names and the
    // messages the tests compare hold no path of the machine. Paths built with dir / name are for
    // the test's own reads and writes.
    fixtures::Run m65(const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = dir.path();
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    void write(const std::string& name, const ImageBytes& bytes) { fixtures::writeFile(dir / name, textOf(bytes)); }
    // Both streams are compared whole, so an unexpected warning on stderr fails a test even where
    // the status is right. The status is 0 for success, 1 for a refused or failed job and 2 for a
    // command line that is wrong.
    void expectRun(const fixtures::Run& run, const std::string& out, const std::string& err, int status) {
        EXPECT_EQ(run.out, console(out));
        EXPECT_EQ(run.err, console(err));
        EXPECT_EQ(run.status, status);
    }
    // A failure leaves the image byte for byte as it was, and nothing beside it.
    void expectUnchanged(const std::vector<std::string>& args, const std::string& err) {
        // The image is looked for under the fixed name d.atr, so a test must put its disk there
        // before it calls this. The helper also expects empty stdout and status 1, which is why
        // wrong command lines, with status 2, go through expectRun.
        const std::string before = fixtures::readFile(dir / "d.atr");
        const std::size_t items = entries();
        expectRun(m65(args), "", err, 1);
        EXPECT_EQ(fixtures::readFile(dir / "d.atr"), before);
        EXPECT_EQ(entries(), items);
    }
    // Counts the items directly in the scratch directory, a folder as one, whatever it holds. A
    // temporary file left beside the image raises the count, so tests need not know its name.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }

    ScratchDirectory dir;
};

TEST_F(Write, NewMakesEmptyDisksOfBothDensities) {
    // The name's ending picks the form, in either case of letters, and both ways to give an option
    // are tried. A single density disk is 720 sectors of 128 bytes, 92,160 in all. A double
    // density one keeps its three boot sectors at 128 bytes, so it is 3 * 128 + 717 * 256 =
    // 183,936. An ATR file has a header of 16 bytes more, an XFD file none.
    for (const auto& [name, args, size] : std::vector<std::tuple<std::string, std::vector<std::string>, std::size_t>>{
             {"s.atr", {}, 16 + 92'160},
             {"d.atr", {"--density", "double"}, 16 + 183'936},
             {"s.XFD", {"--density=single"}, 92'160},
             {"d.xfd", {"--density=double"}, 183'936}}) {
        SCOPED_TRACE(name);
        std::vector<std::string> command = {"new", name};
        command.insert(command.end(), args.begin(), args.end());
        expectRun(m65(command), "", "", 0);
        EXPECT_EQ(std::filesystem::file_size(dir / name), size);
        const ReadBack back = readBack(dir / name);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.fileSystem, "dos2");
        EXPECT_TRUE(back.files.empty());
        EXPECT_TRUE(back.vtocTrue);
        // DOS 2's boot record: three sectors at $0700, DOS at $1540, and a
        // boot program at $0714 that sets carry and returns.
        const std::string image = fixtures::readFile(dir / name);
        std::string boot(384, '\0');
        // The length 9 has to be given, because the first byte is zero and a plain C string would
        // end there. Addresses stand low byte first: 00 07 is $0700, 40 15 is $1540, and 4C 14 07
        // is a jump to $0714. Offset 0x14 of a record loaded at $0700 is that address, where the
        // next line puts its two instructions.
        boot.replace(0, 9, "\x00\x03\x00\x07\x40\x15\x4C\x14\x07", 9);
        boot.replace(0x14, 2, "\x38\x60");
        EXPECT_EQ(image.substr(name.ends_with("atr") ? 16 : 0, 384), boot);
    }
    expectRun(m65({"new", "s.atr"}), "", "m65: s.atr: exists already (--force replaces it)\n", 1);
    // The replaced disk changes density, and so its size: --force makes a new image instead of
    // clearing the old one in its place.
    expectRun(m65({"new", "s.atr", "--density", "double", "--force"}), "", "", 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "s.atr"), 16u + 183'936);
}

TEST_F(Write, PutFilesOfEverySizeAtTheSectorBoundaries) {
    for (const bool doubleDensity : {false, true}) {
        SCOPED_TRACE(doubleDensity);
        // A sector gives its last three bytes to the link and the byte count, which leaves 125 of
        // 128 or 253 of 256 for data. The sizes below sit on both sides of that edge: 125 bytes
        // fill one sector, 126 need a second, and 40 * 125 + 7 = 5007 bytes need 41.
        const std::size_t data = doubleDensity ? 253 : 125;
        expectRun(m65({"new", "d.atr", "--force", doubleDensity ? "--density=double" : "--density=single"}), "", "", 0);
        std::vector<std::string> args = {"put", "d.atr"};
        std::map<std::string, std::string> expected;
        const std::size_t sizes[] = {0, 1, data - 1, data, data + 1, 2 * data, 2 * data + 1, 40 * data + 7};
        // The index goes into the pattern as well as the name, so files of nearly one size still
        // differ in content. Two chains that were swapped or crossed would show when the maps are
        // compared.
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const std::string name = "F" + std::to_string(i) + ".DAT";
            write(name, pattern(sizes[i], static_cast<unsigned>(i)));
            args.push_back(name);
            expected[name] = textOf(pattern(sizes[i], static_cast<unsigned>(i)));
        }
        expectRun(m65(args), "", "", 0);
        const ReadBack back = readBack(dir / "d.atr");
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.files, expected);
        EXPECT_TRUE(back.vtocTrue);
    }
}

// The steps build on one disk, so their order matters: DEMO.M65 is put locked first and stays so
// until the rm near the end, and NOTES is made of 5 bytes before it is replaced by 20. The
// refusals in between must leave the image as it was, or the later steps would meet another disk.
TEST_F(Write, NamesConflictsAndLockedFiles) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    write("demo.m65", pattern(10, 1));
    write("other.m65", pattern(20, 2));
    write("my file.txt", pattern(5));
    write("1st.dat", pattern(5));
    expectRun(m65({"put", "d.atr", "demo.m65", "--locked", "-v"}), "put DEMO.M65: 1 sector, slot 0\n", "", 0);
    // put never bends a file's own name to fit: a name that DOS cannot hold is refused until --as
    // gives another. This differs from new with --from, which turns "read me.txt" into README.TXT.
    expectUnchanged({"put", "d.atr", "my file.txt"},
                    "m65: my file.txt: 'my file.txt' cannot be a DOS name (up to 8 letters and digits, the first a "
                    "letter, and an extension of up to 3); --as NAME names it\n");
    expectUnchanged({"put", "d.atr", "1st.dat"},
                    "m65: 1st.dat: '1st.dat' cannot be a DOS name (up to 8 letters and digits, the first a letter, and "
                    "an extension of up to 3); --as NAME names it\n");
    // The clash is found among the arguments, before the disk is looked at: OTHER.M65 is not on it
    // yet, so a check against the directory alone would let the second file replace the first.
    expectUnchanged({"put", "d.atr", "other.m65", "other.m65"},
                    "m65: other.m65 and other.m65 would both be OTHER.M65 on the disk (--as names one FILE)\n");
    // All or nothing: the files in order are not put either, and that is said.
    expectUnchanged({"put", "d.atr", "other.m65", "1st.dat", "my file.txt"},
                    "m65: 1st.dat: '1st.dat' cannot be a DOS name (up to 8 letters and digits, the first a letter, and "
                    "an extension of up to 3); --as NAME names it\n"
                    "m65: my file.txt: 'my file.txt' cannot be a DOS name (up to 8 letters and digits, the first a "
                    "letter, and an extension of up to 3); --as NAME names it\n"
                    "m65: d.atr: nothing was written (OTHER.M65 was not put either)\n");
    expectUnchanged({"put", "d.atr", "other.m65", "--as", "demo.m65"},
                    "m65: d.atr: DEMO.M65 is locked, and a locked file is never replaced\n");
    expectUnchanged({"put", "d.atr", "other.m65", "--as", "DEMO.M65", "--force"},
                    "m65: d.atr: DEMO.M65 is locked, and a locked file is never replaced\n");
    // Wrong command lines end with status 2 and a pointer to the help, unlike refusals about the
    // disk, which end with 1.
    expectRun(m65({"put", "d.atr", "other.m65", "--as", "x.y", "-j"}), "",
              "m65: put: unknown option '-j'\nTry 'm65 put --help' for more information.\n", 2);
    expectRun(m65({"put", "d.atr", "other.m65", "demo.m65", "--as", "X"}), "",
              "m65: put: --as names one FILE only\nTry 'm65 put --help' for more information.\n", 2);
    // The name given with --as is raised to capitals like a file's own name, and it rescues the
    // file that was refused above for its space.
    expectRun(m65({"put", "d.atr", "my file.txt", "--as", "notes"}), "", "", 0);
    expectUnchanged({"put", "d.atr", "other.m65", "--as", "NOTES"},
                    "m65: d.atr: NOTES is on the disk already (--force replaces it)\n");
    expectRun(m65({"put", "d.atr", "other.m65", "--as", "notes", "--force"}), "", "", 0);
    EXPECT_EQ(readBack(dir / "d.atr").files.at("NOTES"), textOf(pattern(20, 2)));
    // A locked file is deleted only with --force.
    expectUnchanged({"rm", "d.atr", "DEMO.M65"}, "m65: d.atr: DEMO.M65 is locked (--force deletes it)\n");
    expectUnchanged({"rm", "d.atr", "NOWHERE"}, "m65: d.atr: NOWHERE: no such file on the disk\n");
    // --force means different things in the two commands: rm deletes a locked file with it, while
    // put refuses to replace one even so. Only NOTES is left afterwards, which the next line
    // counts.
    expectRun(m65({"rm", "d.atr", "demo.m65", "--force", "-v"}), "rm DEMO.M65: 1 sector freed, slot 0\n", "", 0);
    EXPECT_EQ(readBack(dir / "d.atr").files.size(), 1u);
}

TEST_F(Write, RemovedFilesComeBackUntilALaterFileTakesTheirSectors) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    write("A.DAT", pattern(1000, 1));
    write("B.DAT", pattern(300, 2));
    expectRun(m65({"put", "d.atr", "A.DAT", "B.DAT"}), "", "", 0);
    expectRun(m65({"rm", "d.atr", "A.DAT"}), "", "", 0);
    // A.DAT took 8 sectors (1000 / 125). After rm the bitmap must call them free while the entry
    // still names the file as deleted; together these let extract find the chain again.
    ReadBack back = readBack(dir / "d.atr");
    EXPECT_TRUE(back.vtocTrue);
    EXPECT_EQ(back.deleted, std::set<std::string>{"A.DAT"});
    expectRun(m65({"extract", "d.atr", "--deleted", "A.DAT", "-C", "out"}), "", "", 0);
    // The two digits before the name are the directory slot, here 0. They keep apart deleted files
    // that share a name, which a directory may well hold.
    EXPECT_EQ(fixtures::readFile(dir / "out/deleted/00-A.DAT"), textOf(pattern(1000, 1)));
    // A new file takes a slot never used and the free sectors that no
    // deleted file holds first...
    write("C.DAT", pattern(5000, 3));
    // 5000 bytes are 40 sectors. Slot 0 belongs to the deleted A.DAT and slot 1 to B.DAT, so the
    // first slot never used is 2. Taking slot 0 instead would end the recovery that is tried again
    // just below.
    expectRun(m65({"put", "d.atr", "C.DAT", "-v"}), "put C.DAT: 40 sectors, slot 2\n", "", 0);
    back = readBack(dir / "d.atr");
    EXPECT_EQ(back.deleted, std::set<std::string>{"A.DAT"});
    EXPECT_EQ(back.files.at("C.DAT"), textOf(pattern(5000, 3)));
    expectRun(m65({"extract", "d.atr", "--deleted", "A.DAT", "-C", "again"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "again/deleted/00-A.DAT"), textOf(pattern(1000, 1)));
    expectRun(m65({"rm", "d.atr", "C.DAT", "B.DAT"}), "", "", 0);
    // ... and only when there are no others, those of deleted files.
    write("BIG.DAT", pattern(707 * 125 - 200, 4));
    // BIG.DAT has 88,175 bytes and so needs 706 of the 707 sectors, all of which are free once
    // C.DAT and B.DAT are removed. One sector is left over at most, while the deleted files held
    // 8, 3 and 40, so each of them must lose something. The put still succeeds with status 0, and
    // the losses are told on stderr.
    expectRun(m65({"put", "d.atr", "BIG.DAT"}), "",
              "m65: d.atr: the deleted file A.DAT can no longer be recovered: the disk had no other room for the new "
              "sectors\n"
              "m65: d.atr: the deleted file B.DAT can no longer be recovered: the disk had no other room for the new "
              "sectors\n"
              "m65: d.atr: the deleted file C.DAT can no longer be recovered: the disk had no other room for the new "
              "sectors\n",
              0);
    back = readBack(dir / "d.atr");
    EXPECT_EQ(back.files.at("BIG.DAT"), textOf(pattern(707 * 125 - 200, 4)));
    EXPECT_TRUE(back.vtocTrue);
    // The three entries are still in the directory as deleted, for BIG.DAT needed just one slot.
    // extract finds them, sees that their sectors were taken and counts them as overwritten, which
    // is no failure.
    expectRun(m65({"extract", "d.atr", "--deleted", "-C", "later"}), "",
              "m65: extract: 0 deleted files recovered, 3 overwritten (dir --deleted says why)\n", 0);
}

TEST_F(Write, ANewEntryTakesANeverUsedSlotThenALostOneThenARecoverableOne) {
    // A full directory but for two deleted files: GONE's sector holds F4's
    // data now, OLD can still be recovered.
    DiskImageBuilder disk;
    // 62 files of one sector each and two deleted entries fill the 64 slots, so a new entry has to
    // replace a deleted one. The files take sectors from 4 on, and slots 0 to 2 use up 4, 5 and 6.
    for (unsigned slot = 0; slot < 64; ++slot) {
        if (slot == 3) disk.deleted(3, "GONE", "DAT", pattern(10, 3), {7}); // the sector F4 takes next
        else if (slot == 7) disk.deleted(7, "OLD", "DAT", pattern(20, 7), {200});
        else disk.file(slot, "F" + std::to_string(slot), "", pattern(5, slot));
    }
    disk.freeTheRest();
    write("d.atr", disk.bytes());
    write("A", pattern(10, 1));
    write("B", pattern(10, 2));
    // A goes to slot 3, whose file is lost already, and so nothing is said about it. Picking the
    // slot by number alone would give the same answer here; the loss of OLD.DAT in the next run
    // shows what the warning is for.
    expectRun(m65({"put", "d.atr", "A", "-v"}), "put A: 1 sector, slot 3\n", "", 0);
    EXPECT_EQ(readBack(dir / "d.atr").deleted, std::set<std::string>{"OLD.DAT"});
    expectRun(m65({"put", "d.atr", "B", "-v"}),
              "slot 7: the deleted file OLD.DAT can no longer be recovered\nput B: 1 sector, slot 7\n",
              "m65: d.atr: slot 7: the deleted file OLD.DAT can no longer be recovered: the directory had no other slot\n", 0);
    const ReadBack back = readBack(dir / "d.atr");
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.files.size(), 64u);
    EXPECT_TRUE(back.vtocTrue);
    // A is on the disk by now, so --as gives it a name that is not. Otherwise the conflict of
    // names would be reported and not the full directory.
    expectUnchanged({"put", "d.atr", "A", "--as", "C"}, "m65: d.atr: the directory is full (64 files)\n");
}

TEST_F(Write, ADiskWhoseChainsRunThroughTheDosOrEachOtherIsNotWritten) {
    write("x.dat", pattern(10));
    struct Case {
        std::string what;
        DiskImageBuilder disk;
        std::string message;
    };
    std::vector<Case> cases;
    {
        // A file of no bytes whose one sector is the first of the directory.
        DiskImageBuilder disk;
        // Taken as a data sector, 361 ends in the bytes of directory slot 7, which is unused. They
        // say no next sector and no data, and file number 0, which is ZERO's own slot. The file
        // therefore reads without an error, and nothing but a check of where chains run can find
        // it.
        disk.entry(0, Flags::File, 1, 361, "ZERO", "").file(1, "GOOD", "", pattern(10));
        cases.push_back({"directory", disk, "ZERO's chain runs through sector 361, a directory sector"});
    }
    {
        DiskImageBuilder disk;
        // The data is ten bytes of 2 because the file's content lands on the VTOC itself: byte 0
        // of sector 360 then still holds 2, the code of a DOS 2 disk, and the image is recognised
        // as one.
        disk.file(0, "V", "", ImageBytes(10, 2), Flags::File, {360});
        cases.push_back({"vtoc", disk, "V's chain runs through sector 360, the VTOC"});
    }
    {
        DiskImageBuilder disk;
        disk.file(0, "GOOD", "", pattern(10)).file(1, "B", "", pattern(10), Flags::File, {2});
        cases.push_back({"boot", disk, "B's chain runs through sector 2, a boot sector"});
    }
    {
        // 16-bit links carry no file number: two entries may share a chain.
        DiskImageBuilder disk;
        // With ten-bit links each sector names its file, and B would be caught as a reader of A's
        // sectors. With 16-bit links both files read whole, so the sharing is found only by
        // comparing the chains with each other.
        disk.file(0, "A", "", pattern(200), Flags::WideFile, {40, 41}).entry(1, Flags::WideFile, 2, 40, "B", "");
        cases.push_back({"shared", disk, "B's chain runs through sector 40, which A's chain holds too"});
    }
    for (Case& item : cases) {
        SCOPED_TRACE(item.what);
        item.disk.freeTheRest();
        write("d.atr", item.disk.bytes());
        expectUnchanged({"put", "d.atr", "x.dat"}, "m65: d.atr: " + item.message + ": the disk is not written to\n");
        // GOOD is on just two of these disks, yet the answer is the same on each: the chains are
        // checked before the name is looked up. The whole disk is closed to writing, including
        // files whose own chains are sound.
        expectUnchanged({"rm", "d.atr", "GOOD"}, "m65: d.atr: " + item.message + ": the disk is not written to\n");
    }
}

TEST_F(Write, AMyDosDiskIsWrittenAsMyDos) {
    // MyDOS on 720 sectors: DOS 2's layout, with sector 720 usable and 708
    // usable sectors in the VTOC's count.
    DiskImageBuilder disk;
    disk.file(0, "A", "", pattern(300, 1)).vtoc(2, 708, 0).freeTheRest(720);
    write("d.atr", disk.bytes());
    // A.DAT's 300 bytes hold 3 sectors, so 705 are left. BIG.DAT is sized to take each of them to
    // its last byte, which forces sector 720 into its chain.
    const std::size_t free = 708 - 3;
    write("BIG.DAT", pattern(free * 125, 2));
    expectRun(m65({"put", "d.atr", "BIG.DAT"}), "", "", 0);
    ReadBack back = readBack(dir / "d.atr");
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.files.at("BIG.DAT"), textOf(pattern(free * 125, 2)));
    EXPECT_EQ(back.held.count(720), 1u);
    EXPECT_TRUE(back.vtocTrue);
    const std::string image = fixtures::readFile(dir / "d.atr");
    const std::size_t vtoc = 16 + 359 * 128;
    // Sector 360 begins with its code 2, the total C4 02 (0x02C4 = 708) and the free count, now 0.
    // The total must stay 708 after a write: 707 would turn the disk into a DOS 2 one. After the
    // rm below the count is C1 02, or 705.
    EXPECT_EQ(image.substr(vtoc, 5), std::string("\x02\xC4\x02\x00\x00", 5));
    expectRun(m65({"rm", "d.atr", "BIG.DAT"}), "", "", 0);
    back = readBack(dir / "d.atr");
    EXPECT_EQ(back.held.count(720), 0u);
    EXPECT_TRUE(back.vtocTrue);
    EXPECT_EQ(fixtures::readFile(dir / "d.atr").substr(vtoc, 5), std::string("\x02\xC4\x02\xC1\x02", 5));
}

TEST_F(Write, AWriteProtectedImageIsNeverChanged) {
    // As root too: the image's own write bit decides, not who may write.
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    write("A.DAT", pattern(500, 1));
    expectRun(m65({"put", "d.atr", "A.DAT"}), "", "", 0);
    // The mode stays 0444 for the three commands that follow, new --force among them, and is then
    // given back to show that the same rm works once the bit is set. The assertion ends the test
    // if chmod fails, since the refusals would then mean nothing.
    ASSERT_EQ(::chmod((dir / "d.atr").c_str(), 0444), 0);
    const std::string message = "m65: d.atr: the image is write-protected: nothing was written\n";
    expectUnchanged({"put", "d.atr", "A.DAT", "--as", "B.DAT"}, message);
    expectUnchanged({"rm", "d.atr", "A.DAT"}, message);
    expectUnchanged({"new", "d.atr", "--force"}, message);
    ASSERT_EQ(::chmod((dir / "d.atr").c_str(), 0644), 0);
    expectRun(m65({"rm", "d.atr", "A.DAT"}), "", "", 0);
}

TEST_F(Write, AFullDiskOrDirectoryChangesNothing) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    // One byte more than 707 sectors hold, so 708 are needed. The whole need is added up before
    // the first sector is written, and the image stays as it was.
    write("HUGE.DAT", pattern(707 * 125 + 1));
    expectUnchanged({"put", "d.atr", "HUGE.DAT"}, "m65: d.atr: the files need 708 sectors, 707 are free\n");
    std::vector<std::string> args = {"put", "d.atr"};
    // The directory is 8 sectors of 8 entries. With 65 files the run is refused as a whole instead
    // of putting the first 64; with the last argument dropped the same command fills the directory
    // exactly.
    for (int n = 0; n < 65; ++n) {
        write("F" + std::to_string(n), pattern(1));
        args.push_back("F" + std::to_string(n));
    }
    expectUnchanged(args, "m65: d.atr: the directory is full (64 files)\n");
    args.pop_back();
    expectRun(m65(args), "", "", 0);
    EXPECT_EQ(readBack(dir / "d.atr").files.size(), 64u);
}

TEST_F(Write, PutATextAsASource) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    write("DEMO.M65.txt", bytesOf("start lda #1\n rts\n"));
    // The ending .txt goes and the name under it, DEMO.M65, is the one on the disk. Lines without
    // numbers get 10, 20 and so on, as the listing shows.
    expectRun(m65({"put", "d.atr", "DEMO.M65.txt", "--tokenize", "-v"}), "put DEMO.M65: 1 sector, slot 0\n", "", 0);
    expectRun(m65({"list", "d.atr", "DEMO.M65", "--color=never"}), "   10\tstart\tLDA #1 \n   20\t\tRTS \n", "", 0);
    // An assembler's text is stored under the source's name; tokenize's options go with it.
    write("LIB.asm", bytesOf("5 INIT LDA #$10 ; ten\n7  rts\n"));
    expectRun(m65({"put", "d.atr", "LIB.asm", "--tokenize", "--renumber", "--raw"}), "", "", 0);
    expectRun(m65({"list", "d.atr", "LIB.M65", "--color=never"}), "   10\tINIT\tLDA #$10 \t; ten\n   20\t\tRTS \n", "", 0);
    expectRun(m65({"put", "d.atr", "LIB.asm", "--renumber"}), "",
              "m65: put: --renumber, --utf8 and --raw go with --tokenize\nTry 'm65 put --help' for more information.\n", 2);
    // Columns count characters, with the tab as one: tab is 1, LDA is 2 to 4, the space 5 and '#'
    // 6, so the operand is missing at 7. The text is tokenized before the disk is touched.
    write("BAD.txt", bytesOf("\tLDA #\n"));
    expectUnchanged({"put", "d.atr", "BAD.txt", "--tokenize"},
                    "m65: BAD.txt: line 1: column 7: the operand cannot end after '#'\n");
}

TEST_F(Write, DisksOtherThanDos2AndDisksWithBrokenFilesAreNotWritten) {
    write("x.dat", pattern(10));
    DiskImageBuilder dos1;
    // A VTOC whose code is 1 makes the disk DOS 1. m65 reads such a disk but has no layout to
    // write it by.
    dos1.file(0, "A", "", pattern(10)).vtoc(1, 709, 700);
    write("d.atr", dos1.bytes());
    expectUnchanged({"put", "d.atr", "x.dat"}, "m65: d.atr: writing to a DOS 1 disk is not supported\n");
    DiskImageBuilder kboot;
    const std::uint8_t loader[] = {0x00, 0x03, 0x00, 0x07, 0x14, 0x07, 0x4C, 0x14, 0x07, 10, 0, 0};
    std::copy(std::begin(loader), std::end(loader), kboot.sector(1).begin());
    write("d.atr", kboot.bytes());
    expectUnchanged({"put", "d.atr", "x.dat"}, "m65: d.atr: writing to a K-file boot disk is not supported\n");
    fixtures::SpartaDosBuilder sparta;
    sparta.file(0, "A", "", pattern(10));
    write("d.atr", sparta.build().image);
    expectUnchanged({"rm", "d.atr", "A"}, "m65: d.atr: its bitmap (0 sectors from sector 0) does not lie on the disk: it is not written to\n");
    DiskImageBuilder broken;
    broken.file(0, "GOOD", "", pattern(10)).file(1, "BAD", "", pattern(300), Flags::File, {40, 41, 42});
    // BAD lies in slot 1, and its middle sector is then relabelled as file 7 with the same next
    // sector and byte count. Only the file number is wrong, yet x.dat is refused, although it
    // would not touch BAD: which sectors are free cannot be known while a chain does not read
    // whole.
    broken.link(41, 7, 42, 125);
    write("d.atr", broken.bytes());
    expectUnchanged({"put", "d.atr", "x.dat"}, "m65: d.atr: the disk's files do not all read whole (BAD: sector 41 "
                                               "belongs to file 7, not to file 1): it is not written to\n");
    // An ATX image's sectors lie in its own records.
    DiskImageBuilder atxDisk;
    atxDisk.file(0, "A", "", pattern(10));
    // The file is still called d.atr. What an image is comes from its content here and not from
    // its name, so the refusal speaks of ATX.
    write("d.atr", fixtures::AtxBuilder{atxDisk, {}, {}, {}}.bytes());
    expectUnchanged({"put", "d.atr", "x.dat"}, "m65: d.atr: an ATX image: m65 writes only ATR and XFD images and gzip files\n");
    // A damaged directory that holds one name twice: which is meant is not known.
    DiskImageBuilder twice;
    twice.file(0, "A", "", pattern(10, 1)).file(1, "A", "", pattern(10, 2));
    write("d.atr", twice.bytes());
    // Neither rm nor put --force may choose one of the two entries, for either choice could
    // destroy the file that was meant.
    expectUnchanged({"rm", "d.atr", "A"},
                    "m65: d.atr: A: the directory holds that name more than once, and which file is meant is not known\n");
    expectUnchanged({"put", "d.atr", "x.dat", "--as", "A", "--force"},
                    "m65: d.atr: A: the directory holds that name more than once, and which file is meant is not known\n");
    write("d.atr", bytesOf("not an image"));
    expectUnchanged({"put", "d.atr", "x.dat"},
                    "m65: d.atr: not a disk image: no ATR header, and 12 bytes is not the size of an XFD image\n");
    // d.atr still holds the twelve bytes of text, which are no image, yet the message is about the
    // folder alone: put looks at the files it is given before it opens the image.
    std::filesystem::create_directory(dir / "folder");
    expectUnchanged({"put", "d.atr", "folder"}, "m65: folder: Is a directory\n");
}

TEST_F(Write, AVtocThatCallsEverySectorFreeIsNotBelieved) {
    // As a build tool left it: a file fills sectors 4 to 243, and the VTOC
    // says that all 707 are free.
    DiskImageBuilder disk;
    // 240 * 125 = 30,000 bytes fill 240 sectors from 4 on. The count and the bits below then call
    // them free again, and a put that trusted the VTOC would write NEW.DAT's 16 sectors over the
    // start of ONLY.COM. Reading ONLY.COM back at the end shows that it did not.
    disk.file(0, "ONLY", "COM", pattern(240 * 125, 5));
    disk.vtoc(2, 707, 707);
    for (std::uint32_t n = 4; n < 720; ++n)
        if (n < 360 || n > 368) disk.sector(360)[10 + n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    write("d.atr", disk.bytes());
    write("NEW.DAT", pattern(2000, 6));
    // The free sectors are worked out from the chains, the put goes on and ends with status 0, and
    // the correction is told on stderr.
    expectRun(m65({"put", "d.atr", "NEW.DAT"}), "",
              "m65: d.atr: corrected the VTOC: it marked free 240 sectors that files hold\n", 0);
    const ReadBack back = readBack(dir / "d.atr");
    EXPECT_EQ(back.files.at("ONLY.COM"), textOf(pattern(240 * 125, 5)));
    EXPECT_EQ(back.files.at("NEW.DAT"), textOf(pattern(2000, 6)));
    EXPECT_TRUE(back.vtocTrue);
}

TEST_F(Write, AFailedWriteLeavesTheImageAsItWas) {
    if (windows()) GTEST_SKIP() << "needs a file size limit and file modes";
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    ::chmod((dir / "d.atr").c_str(), 0640);
    write("BIG.DAT", pattern(20'000));
    // Files of at most 90 KiB: the new image cannot be written.
    const std::string command = "ulimit -f 180; trap '' XFSZ; exec \"$0\" \"$@\"";
    RunOptions options;
    options.workingDirectory = dir.path();
    const std::string before = fixtures::readFile(dir / "d.atr");
    expectRun(fixtures::runProgram("/bin/sh", {"-c", command, fixtures::executableOf(fixtures::m65()), "put", "d.atr",
                                               "BIG.DAT"},
                                   options),
              "", "m65: d.atr: File too large\n", 1);
    EXPECT_EQ(fixtures::readFile(dir / "d.atr"), before);
    // BIG.DAT and d.atr. The attempt got almost the whole image written before it failed, so a
    // temporary file not cleaned up would be the third.
    EXPECT_EQ(entries(), 2u);
    // A folder that cannot be written to, as someone who may not.
    expectRun(m65({"put", "d.atr", "BIG.DAT"}), "", "", 0);
    struct stat status;
    ASSERT_EQ(::stat((dir / "d.atr").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u); // the permissions are kept
    // Root alone can step down to another user with setpriv, so this part runs for root only. The
    // image in ro has mode 0666 and that user could write to it; it is the folder that refuses a
    // new file. An rm that wrote into the image in place would succeed here, and the test would
    // fail.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir / "ro");
        std::filesystem::copy_file(dir / "d.atr", dir / "ro/d.atr");
        // The program is copied into the scratch directory, and the directory opened to others, so
        // that the other user can reach it wherever the build lies.
        std::filesystem::copy_file(fixtures::executableOf(fixtures::m65()), dir / "m65");
        ::chmod(dir.path().c_str(), 0755);
        ::chmod((dir / "ro/d.atr").c_str(), 0666);
        ::chmod((dir / "ro").c_str(), 0555);
        const std::string copy = fixtures::readFile(dir / "ro/d.atr");
        const fixtures::Run run = fixtures::runProgram(
            "setpriv --reuid=65534 --regid=65534 --clear-groups " + (dir / "m65"), {"rm", "ro/d.atr", "BIG.DAT"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("m65: ro/d.atr: Permission denied", 0), 0u) << run.err;
        EXPECT_EQ(fixtures::readFile(dir / "ro/d.atr"), copy);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "ro"), {}), 1);
    }
}

// Each put reads the image, adds a file and writes the image back. If the two overlapped without
// waiting for each other, the later write would drop the earlier one's file and both would still
// report success, so the number of files is the real check. The threads only start the programs;
// the checks run after both joins.
TEST_F(Write, TwoWritersAtOnceBothTakeEffect) {
    write("A.DAT", pattern(3000, 1));
    write("B.DAT", pattern(3000, 2));
    for (int round = 0; round < (windows() ? 3 : 20); ++round) {
        SCOPED_TRACE(round);
        expectRun(m65({"new", "d.atr", "--force"}), "", "", 0);
        fixtures::Run first, second;
        std::thread one([&] { first = m65({"put", "d.atr", "A.DAT"}); });
        std::thread two([&] { second = m65({"put", "d.atr", "B.DAT"}); });
        one.join();
        two.join();
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        const ReadBack back = readBack(dir / "d.atr");
        EXPECT_EQ(back.files.size(), 2u);
        EXPECT_TRUE(back.vtocTrue);
        // A.DAT, B.DAT and the image. Whatever the two runs use to keep out of each other's way
        // must be gone when they end.
        EXPECT_EQ(entries(), 3u);
    }
}

TEST_F(Write, InputsThatAreNoRegularFilesAreNeverRead) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    // Opening a fifo for reading waits until somebody opens it for writing, and nobody does here.
    // A program that opened its input before checking the file's kind would hang instead of
    // failing. The second call tries the fifo in the image's place.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    expectUnchanged({"put", "d.atr", "fifo"}, "m65: fifo: not a regular file\n");
    expectUnchanged({"rm", "fifo", "X"}, "m65: fifo: not a regular file\n");
}

// What a run stopped by a signal leaves: the image old or new, byte for
// byte, and (but for SIGKILL, which no program can answer) nothing beside it.
TEST_F(Write, AStoppedRunLeavesTheImageOldOrNewAndNothingBesideIt) {
    if (windows()) GTEST_SKIP() << "POSIX signals";
    write("BIG.DAT", pattern(80'000, 3));
    expectRun(m65({"new", "d.atr", "--density", "double"}), "", "", 0);
    // A stopped run may leave one of two images: this one, or the one after a finished put. The
    // comparison is of whole files, so put has to give the same bytes each time for the same disk
    // and file.
    const std::string old = fixtures::readFile(dir / "d.atr");
    expectRun(m65({"put", "d.atr", "BIG.DAT"}), "", "", 0);
    const std::string changed = fixtures::readFile(dir / "d.atr");
    const auto started = std::chrono::steady_clock::now();
    expectRun(m65({"put", "d.atr", "BIG.DAT", "--force"}), "", "", 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // A fixed seed gives the same sequence of numbers in each run, though the delays still depend
    // on how long a put takes on the machine.
    std::mt19937 random(26);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        for (int round = 0; round < 15; ++round) {
            SCOPED_TRACE(std::to_string(signal) + " round " + std::to_string(round));
            fixtures::writeFile(dir / "d.atr", old);
            RunOptions options;
            options.workingDirectory = dir.path();
            options.signal = signal;
            // The delay lies between 0 and one and a half times a measured run, so some signals
            // come before the write, some during it and some after the end. That is why status 0
            // is accepted too. The 1 added keeps the divisor above zero.
            options.signalAfter = std::chrono::microseconds(random() % (took.count() * 3 / 2 + 1));
            const fixtures::Run run = fixtures::runProgram(fixtures::m65(), {"put", "d.atr", "BIG.DAT"}, options);
            EXPECT_TRUE(run.status == 0 || run.signal == signal) << run.status << " " << run.signal << " " << run.err;
            const std::string now = fixtures::readFile(dir / "d.atr");
            EXPECT_TRUE(now == old || now == changed);
            // A killed program cannot tidy up, so its .part files are removed here. Without this
            // the count below would fail, and the leftovers would be carried into the next round.
            if (signal == SIGKILL) {
                for (const auto& item : std::filesystem::directory_iterator(dir.path()))
                    if (item.path().filename().string().ends_with(".part")) std::filesystem::remove(item.path());
            }
            EXPECT_EQ(entries(), 2u);
        }
    }
}

// Past a file-size limit, with its signal at the default as `ulimit -f`
// leaves it: the write fails as any other does, and nothing half-written or
// temporary stays.
TEST_F(Write, AFileSizeLimitEndsNoRunHalfway) {
    if (windows()) GTEST_SKIP() << "needs a file size limit";
    DiskImageBuilder disk;
    disk.file(0, "SMALL", "DAT", pattern(2000, 1)).file(1, "LARGE", "DAT", pattern(40'000, 2));
    write("d.atr", disk.bytes());
    RunOptions options;
    options.workingDirectory = dir.path();
    // Unlike the earlier test with a limit, no trap is set: the signal would end the program at
    // once if m65 did not deal with it itself. SMALL.DAT's 2000 bytes fit in 20 blocks of 512;
    // LARGE.DAT's 40,000 do not.
    const std::string limited = "ulimit -f 20; exec \"$0\" \"$@\""; // 10 KiB
    const std::string program = fixtures::executableOf(fixtures::m65());
    expectRun(fixtures::runProgram("/bin/sh", {"-c", limited, program, "extract", "d.atr", "-C", "out"}, options), "",
              "m65: d.atr: out/LARGE.DAT: File too large\n", 1);
    EXPECT_EQ(fixtures::treeOf(dir / "out"), (std::map<std::string, std::string>{{"SMALL.DAT", textOf(pattern(2000, 1))}}));
    write("E.DAT", pattern(40'000, 3));
    expectRun(m65({"new", "e.atr"}), "", "", 0);
    const std::string before = fixtures::readFile(dir / "e.atr");
    // 100 blocks are 51,200 bytes, more than E.DAT has but less than an image of 92,176, so it is
    // the writing of the image that fails and not the reading of the file.
    expectRun(fixtures::runProgram("/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" \"$@\"", program, "put", "e.atr", "E.DAT"},
                                   options),
              "", "m65: e.atr: File too large\n", 1);
    EXPECT_EQ(fixtures::readFile(dir / "e.atr"), before);
    EXPECT_EQ(entries(), 4u); // d.atr, out, E.DAT, e.atr and nothing else
}

// m65 run as `run` runs it, its arguments given.
using M65Run = std::function<fixtures::Run(const std::vector<std::string>&, const RunOptions&)>;

// An export stopped by a signal: every file under the folder whole, as a run
// to its end writes it, and no temporary file, whether the files are new or
// replace others (--force).
void expectStoppedExportsLeaveOnlyWholeFiles(const std::filesystem::path& dir, const M65Run& run) {
    const std::string demo = fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65");
    DiskImageBuilder disk;
    // 20 sources on a disk, and the same disk written 60 times, make the 1200 files of the message
    // below. The number gives the signal a long run to land in, with four jobs at work.
    for (unsigned slot = 0; slot < 20; ++slot)
        disk.file(slot, "S" + std::to_string(slot), "M65", bytesOf(demo));
    std::filesystem::create_directory(dir / "disks");
    for (int n = 0; n < 60; ++n)
        fixtures::writeFile(dir / ("disks/d" + std::to_string(n) + ".atr"), textOf(disk.bytes()));
    RunOptions options;
    options.workingDirectory = dir;
    const std::string said = "m65: export: 1200 sources written, 0 unchanged; 60 images and 0 other files read; 0 skipped; 0 failed\n"
                             "m65: export: 1200 texts hold inverse video, written plain: --color=always keeps it (-v names them)\n";
    // The finished export gives the content to expect for each path. A second one with --plain
    // gives a different set of texts for the same paths, which later stands in for the old files
    // that --force replaces.
    const fixtures::Run first = run({"export", "disks", "-C", "whole", "-j", "4"}, options);
    EXPECT_EQ(first.err, console(said));
    EXPECT_EQ(first.status, 0);
    const auto whole = fixtures::exportedTreeOf(dir / "whole");
    const fixtures::Run plainRun = run({"export", "disks", "-C", "plain", "--plain", "-j", "4"}, options);
    EXPECT_EQ(plainRun.err, console(said));
    EXPECT_EQ(plainRun.status, 0);
    const auto plain = fixtures::exportedTreeOf(dir / "plain");
    const auto started = std::chrono::steady_clock::now();
    run({"export", "disks", "-C", "timed", "-j", "4"}, options);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(29);
    for (const bool replacing : {false, true}) {
        for (const int signal : {SIGTERM, SIGINT}) {
            for (int round = 0; round < 6; ++round) {
                SCOPED_TRACE(std::to_string(replacing) + " " + std::to_string(signal) + " round " + std::to_string(round));
                std::filesystem::remove_all(dir / "out");
                // Starting from the plain texts makes an old file and a new one tell apart, so a
                // mixture of the two in one file would match neither.
                if (replacing) std::filesystem::copy(dir / "plain", dir / "out", std::filesystem::copy_options::recursive);
                options.signal = signal;
                options.signalAfter = std::chrono::microseconds(random() % (took.count() + 1));
                std::vector<std::string> args = {"export", "disks", "-C", "out", "-j", "4"};
                if (replacing) args.push_back("--force");
                const fixtures::Run stopped = run(args, options);
                EXPECT_TRUE(stopped.status == 0 || stopped.signal == signal) << stopped.status << " " << stopped.signal;
                // The signal may come before the folder is made, and then there is nothing to
                // check. When replacing, the copy above has made it already.
                if (!std::filesystem::exists(dir / "out")) continue;
                for (const auto& [path, bytes] : fixtures::treeOf(dir / "out")) {
                    if (bytes == "<folder>") continue;
                    // The record of the run is written whole at its end, or not at all.
                    if (path == ".m65-export") {
                        EXPECT_TRUE(bytes.starts_with("m65 export record 1\n"));
                        continue;
                    }
                    // A path that the finished export does not have fails here, which is how a
                    // temporary file left behind is found without knowing how such files are
                    // named.
                    const auto expected = whole.find(path);
                    ASSERT_NE(expected, whole.end()) << path;
                    EXPECT_TRUE(bytes == expected->second || (replacing && bytes == plain.at(path))) << path;
                }
            }
        }
    }
}

TEST_F(Write, AStoppedExportLeavesOnlyWholeFiles) {
    if (windows()) GTEST_SKIP() << "POSIX signals";
    expectStoppedExportsLeaveOnlyWholeFiles(dir.path(), [](const std::vector<std::string>& args, const RunOptions& options) {
        return fixtures::runProgram(fixtures::m65(), args, options);
    });
}

// m65 in a mount namespace of its own where /proc is hidden: the system then
// gives it no unnamed files to link into place, as systems without
// O_TMPFILE do not, and every file is made under a temporary name first.
fixtures::Run m65WithoutUnnamedFiles(const std::vector<std::string>& args, const RunOptions& options) {
    // In its own mount namespace the shell lays an empty file system over /proc and then becomes
    // m65, so no other process on the machine sees the change. Making the namespace and the mount
    // needs rights that a plain user may lack, so the test tries it first and skips itself if it
    // fails.
    std::vector<std::string> words = {"/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
                                      fixtures::executableOf(fixtures::m65())};
    words.insert(words.end(), args.begin(), args.end());
    return fixtures::runProgram("unshare -m", words, options);
}

// Whether this build's programs run under AddressSanitizer, whose leak
// check reads /proc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool builtWithSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces AddressSanitizer by a macro, clang by __has_feature. The second test is nested
// because a compiler without __has_feature could not parse its call in the same #elif line as the
// check that it exists.
constexpr bool builtWithSanitizers = true;
#else
constexpr bool builtWithSanitizers = false;
#endif
#else
constexpr bool builtWithSanitizers = false;
#endif

// Without unnamed files: the same files as with them, and no temporary name
// stays, whether a run ends, replaces files, fails for want of space or is
// stopped by a signal.
TEST_F(Write, WithoutUnnamedFilesNoTemporaryNameStays) {
    if (windows()) GTEST_SKIP() << "POSIX file systems";
    if (!fixtures::fromEnvironment("M65_RUNNER", "").empty()) GTEST_SKIP() << "the runner needs /proc";
    if (builtWithSanitizers) GTEST_SKIP() << "the sanitizers need /proc";
    if (fixtures::runProgram("unshare -m", {"/bin/sh", "-c", "mount -t tmpfs none /proc"}).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here (it needs root and unshare)";
    RunOptions options;
    options.workingDirectory = dir.path();
    DiskImageBuilder disk;
    disk.file(0, "A", "M65", bytesOf(fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65")))
        .file(1, "B", "DAT", pattern(3000, 1));
    write("d.atr", disk.bytes());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "d.atr", "-C", "out"}, {"extract", "d.atr", "-C", "files"}}) {
        SCOPED_TRACE(args[0]);
        // The usual run comes first and its tree is the model; the folder is then removed so that
        // the hidden run starts from nothing. args[3] is the folder after -C, so both commands
        // must keep that order of arguments.
        const fixtures::Run usual = fixtures::runProgram(fixtures::m65(), args, options);
        const auto made = fixtures::exportedTreeOf(dir / args[3]);
        std::filesystem::remove_all(dir / args[3]);
        for (int time = 0; time < 2; ++time) {
            std::vector<std::string> asked = args;
            if (time == 1) asked.push_back("--force");
            const fixtures::Run hidden = m65WithoutUnnamedFiles(asked, options);
            // The messages are held to the usual run's only the first time round. The second run
            // replaces files with --force, and there the status and the tree are what is checked.
            EXPECT_EQ(hidden.err, time == 0 ? usual.err : hidden.err);
            EXPECT_EQ(hidden.status, 0);
            EXPECT_EQ(fixtures::exportedTreeOf(dir / args[3]), made);
        }
    }
    // An image made, then replaced: put, twice.
    write("e.dat", bytesOf("eee"));
    expectRun(m65WithoutUnnamedFiles({"new", "e.atr"}, options), "", "", 0);
    for (int time = 0; time < 2; ++time)
        expectRun(m65WithoutUnnamedFiles({"put", "e.atr", "e.dat", "--force"}, options), "", "", 0);
    EXPECT_EQ(fixtures::runProgram(fixtures::m65(), {"extract", "e.atr", "E.DAT", "-O"}, options).out, "eee");
    EXPECT_EQ(entries(), 5u); // d.atr, e.atr, e.dat, out, files and nothing else
    // A file system that fills: the texts there are whole, and no temporary
    // name is left.
    std::filesystem::create_directory(dir / "small-out");
    if (::mount("tmpfs", (dir / "small-out").c_str(), "tmpfs", 0, "size=16k") == 0) {
        // The destructor takes the small file system away however the block is left, before the
        // scratch directory that holds it is removed. MNT_DETACH unhooks it even if something
        // still has a file open there.
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{dir / "small-out"};
        DiskImageBuilder many;
        for (unsigned slot = 0; slot < 30; ++slot)
            many.file(slot, "S" + std::to_string(slot), "M65", bytesOf(fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65")));
        write("many.atr", many.bytes());
        const fixtures::Run full = m65WithoutUnnamedFiles({"export", "many.atr", "-C", "small-out", "-j", "1"}, options);
        EXPECT_EQ(full.status, 1);
        EXPECT_TRUE(full.err.find("No space left on device") != std::string::npos) << full.err;
        // 30 texts do not fit in 16 KiB, so the export stops part of the way. The finished ones
        // end in .txt, and a file with any other ending would be a temporary one.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "small-out")) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
            }
        }
    }
    // The helper makes folders of its own, out among them, and removes out in each round. A folder
    // apart keeps it away from the out and d.atr used above.
    std::filesystem::create_directory(dir / "stopped");
    expectStoppedExportsLeaveOnlyWholeFiles(dir / "stopped", m65WithoutUnnamedFiles);
}

// MyDOS's bitmap: from byte 10 of sector 360 on, one bit a sector from
// sector 0, most significant first, on through sectors 359, 358, ...
bool myDosBit(const disk::DiskImage& image, std::uint32_t n) {
    // The ten bytes before the bitmap are 80 bits, so sector n has bit n + 80. With 128 bytes a
    // sector there are 1024 bits in each: sector 943 is bit 1023, the last in 360, and 944 is the
    // first bit of 359. As 80 is a multiple of 8, the place within a byte depends on n % 8 as it
    // does for DOS 2.
    const std::uint32_t size = image.geometry().sectorSize, bit = n + 80;
    const auto sector = image.sector(360 - bit / (8 * size)).bytes;
    return (sector[bit / 8 % size] >> (7 - bit % 8) & 1) != 0;
}

// DOS 2.5's: VTOC 1 for sectors 0 to 719, VTOC 2 (sector 1024) for 48 to 1023.
bool dos25Bit(const disk::DiskImage& image, std::uint32_t n, bool second) {
    if (!second) return (image.sector(360).bytes[10 + n / 8] >> (7 - n % 8) & 1) != 0;
    // The second bitmap starts at byte 0 with sector 48, so n must be at least 48 or the unsigned
    // difference wraps around. Sector 1023 lies in byte 121, just before the free count at byte
    // 122. 48 divides by 8, which leaves the place within a byte the same as in the first VTOC.
    return (image.sector(1024).bytes[(n - 48) / 8] >> (7 - n % 8) & 1) != 0;
}

// Rename, lock and unlock on every layout m65 writes: the files read back
// with the reader as they were, under their new names and flags.
TEST_F(Write, RenameLockAndUnlockOnEveryLayout) {
    struct Case {
        std::vector<std::string> layout;
        // Locking sets the bit 0x20 and nothing else, so each pair differs by just that. A file
        // with 16-bit links carries 0x04 besides.
        const char *flags, *locked; // of a file, unlocked and locked (16-bit links on the large MyDOS disk)
    };
    for (const Case& c : {Case{{}, "0x42", "0x62"}, Case{{"--density", "double"}, "0x42", "0x62"},
                          Case{{"--dos", "dos25"}, "0x42", "0x62"},
                          Case{{"--dos", "mydos", "--sectors", "5000"}, "0x46", "0x66"}}) {
        SCOPED_TRACE(testing::PrintToString(c.layout));
        const std::string flags = c.flags, locked = c.locked;
        std::vector<std::string> args = {"new", "d.atr", "--force"};
        args.insert(args.end(), c.layout.begin(), c.layout.end());
        expectRun(m65(args), "", "", 0);
        write("a.dat", bytesOf(std::string(300, 'a')));
        write("b.dat", bytesOf("bee"));
        expectRun(m65({"put", "d.atr", "a.dat", "b.dat"}), "", "", 0);
        expectRun(m65({"lock", "d.atr", "*.DAT", "-v"}),
                  "lock A.DAT: flags " + locked + ", slot 0\nlock B.DAT: flags " + locked + ", slot 1\n", "", 0);
        expectUnchanged({"mv", "d.atr", "A.DAT", "C.DAT"}, "m65: d.atr: A.DAT is locked (m65 unlock unlocks it)\n");
        // The device prefix D1: is accepted and dropped. B.DAT stays locked, so that the listing
        // at the end can show the two flags side by side.
        expectRun(m65({"unlock", "d.atr", "D1:A.DAT", "-v"}), "unlock A.DAT: flags " + flags + ", slot 0\n", "", 0);
        expectUnchanged({"mv", "d.atr", "A.DAT", "b.dat"}, "m65: d.atr: B.DAT is on the disk already\n");
        expectUnchanged({"mv", "d.atr", "A.DAT", "9LIVES"},
                        "m65: d.atr: '9LIVES' cannot be a DOS name (up to 8 letters and digits, the first a letter, and "
                        "an extension of up to 3)\n");
        expectRun(m65({"mv", "d.atr", "a.dat", "c.dat", "-v"}), "mv A.DAT C.DAT: slot 0\n", "", 0);
        // vtocTrue is left alone here, for readBack knows only the totals 707 and 708, and two of
        // these layouts have others. The files are held to their new names and old content, and
        // the listing below shows that the renamed file kept slot 0.
        const ReadBack back = readBack(dir / "d.atr");
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.files, (std::map<std::string, std::string>{{"B.DAT", "bee"}, {"C.DAT", std::string(300, 'a')}}));
        const fixtures::Run listed = m65({"dir", "d.atr"});
        EXPECT_NE(listed.out.find("   0 " + flags + " C.DAT"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("   1 " + locked + " B.DAT"), std::string::npos) << listed.out;
    }
}

// Text both ways: a text of this system put as Atari text (LF and CR LF to
// 0x9B, TAB to 0x7F) and extracted back (LF, CR LF on Windows); what is no
// text refused without --force.
TEST_F(Write, TextLineEndsTurnOnTheWay) {
    expectRun(m65({"new", "d.atr"}), "", "", 0);
    write("pc.txt", bytesOf("A\tB\r\nC\nD\r\n"));
    expectRun(m65({"put", "d.atr", "pc.txt", "--text"}), "", "", 0);
    // The string is cut into pieces because a hex escape takes in every hex digit that follows:
    // "\x7FB" would be read as one number and not as 0x7F and the letter B.
    EXPECT_EQ(readBack(dir / "d.atr").files.at("PC.TXT"), "A\x7F" "B\x9B" "C\x9B" "D\x9B");
    const std::string lineEnd = windows() ? "\r\n" : "\n";
    EXPECT_EQ(m65({"extract", "d.atr", "PC.TXT", "--text", "-O"}).out, "A\tB" + lineEnd + "C" + lineEnd + "D" + lineEnd);
    expectRun(m65({"extract", "d.atr", "PC.TXT", "--text", "-C", "out"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "out/PC.TXT"), "A\tB" + lineEnd + "C" + lineEnd + "D" + lineEnd);
    // What is no text.
    write("bin.dat", ImageBytes(200, 0x01));
    // 200 bytes of 0x01 are refused as text in both directions, while the same file goes on the
    // disk unconverted without a complaint.
    expectUnchanged({"put", "d.atr", "bin.dat", "--text"},
                    "m65: bin.dat: no text (it would be no Atari text): --force puts it converted anyway\n");
    expectRun(m65({"put", "d.atr", "bin.dat"}), "", "", 0);
    expectRun(m65({"extract", "d.atr", "BIN.DAT", "--text", "-O"}), "",
              "m65: d.atr: BIN.DAT: no Atari text: --force converts it anyway\n", 1);
}

TEST_F(Write, NewDisksOfEveryLayoutHaveTheirDosesVtoc) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t sectors, size;
        std::uint8_t code;
        // The total is the sector count less 3 boot sectors, 8 of directory and the VTOC's own:
        // 1040 - 3 - 8 - 2 = 1027. DOS 2 gives one less, since it cannot use sector 720. The pairs
        // around a limit matter most: 943 sectors fit one VTOC sector and 944 need the next code,
        // which adds two sectors but one of usable loss in all, so both have 931.
        std::uint32_t vtocSectors, total;
        std::string fileSystem;
    };
    const std::vector<Case> cases = {
        {{}, 720, 128, 2, 1, 707, "dos2"},
        {{"--density", "double"}, 720, 256, 2, 1, 707, "dos2"},
        {{"--dos", "mydos"}, 720, 128, 2, 1, 708, "mydos"},
        {{"--dos", "mydos", "--density", "enhanced"}, 1040, 128, 3, 2, 1027, "mydos"},
        {{"--dos", "mydos", "--sectors", "943"}, 943, 128, 2, 1, 931, "mydos"},
        {{"--dos", "mydos", "--sectors", "944"}, 944, 128, 3, 2, 931, "mydos"},
        {{"--dos", "mydos", "--sectors", "2880"}, 2880, 128, 4, 4, 2865, "mydos"},
        {{"--dos", "mydos", "--density", "double"}, 720, 256, 2, 1, 708, "mydos"},
        {{"--dos", "mydos", "--density", "double", "--sectors", "1023"}, 1023, 256, 2, 1, 1011, "mydos"},
        {{"--dos", "mydos", "--density", "double", "--sectors", "1040"}, 1040, 256, 3, 1, 1028, "mydos"},
        {{"--dos", "mydos", "--density", "double", "--sectors", "1440"}, 1440, 256, 3, 1, 1428, "mydos"},
        {{"--dos", "mydos", "--density", "double", "--sectors", "4367"}, 4367, 256, 5, 3, 4353, "mydos"},
        {{"--dos", "mydos", "--density", "double", "--sectors", "65535"}, 65535, 256, 35, 33, 65491, "mydos"},
    };
    for (const Case& item : cases) {
        std::vector<std::string> args = {"new", "d.atr", "--force"};
        args.insert(args.end(), item.args.begin(), item.args.end());
        SCOPED_TRACE(args.back());
        expectRun(m65(args), "", "", 0);
        const ImageBytes bytes = bytesOf(fixtures::readFile(dir / "d.atr"));
        auto opened = disk::openDiskImage(bytes, bytes.size());
        ASSERT_TRUE(std::holds_alternative<disk::DiskImage>(opened));
        const disk::DiskImage& image = std::get<disk::DiskImage>(opened);
        EXPECT_EQ(image.sectorCount(), item.sectors);
        EXPECT_EQ(image.geometry().sectorSize, item.size);
        const auto vtoc = image.sector(360).bytes;
        EXPECT_EQ(vtoc[0], item.code);
        EXPECT_EQ(disk::word(vtoc, 1), item.total);
        EXPECT_EQ(disk::word(vtoc, 3), item.total);
        // The VTOC grows downwards from 360, so 33 sectors of it begin at 328. They must not be
        // offered to files any more than the directory above them.
        const std::uint32_t firstVtoc = 361 - item.vtocSectors;
        std::uint32_t wrong = 0;
        // item.sectors | 7 goes on to the end of the last bitmap byte: for 720 that is 727. The
        // bits past the disk's last sector must be clear, or a DOS could hand out sectors that do
        // not exist.
        for (std::uint32_t n = 0; n <= (item.sectors | 7); ++n) {
            const bool usable = n >= 4 && n <= item.sectors && (n < firstVtoc || n > 368) &&
                                (item.fileSystem != "dos2" || n < 720);
            wrong += myDosBit(image, n) != usable;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(readBack(dir / "d.atr").fileSystem, item.fileSystem);
    }
    // DOS 2.5: two VTOCs, sector 720 and 1024 up never free.
    expectRun(m65({"new", "d.atr", "--force", "--density", "enhanced"}), "", "", 0);
    const ImageBytes bytes = bytesOf(fixtures::readFile(dir / "d.atr"));
    auto opened = disk::openDiskImage(bytes, bytes.size());
    const disk::DiskImage& image = std::get<disk::DiskImage>(opened);
    const auto vtoc = image.sector(360).bytes, second = image.sector(1024).bytes;
    // The total F2 03 is 0x03F2 = 1010 and the free count C3 02 is 707. The remaining 303 are
    // sectors 721 to 1023, counted on their own in the second VTOC.
    EXPECT_EQ(std::vector<std::uint8_t>(vtoc.begin(), vtoc.begin() + 5), (std::vector<std::uint8_t>{2, 0xF2, 3, 0xC3, 2}));
    EXPECT_EQ(disk::word(second, 122), 303u);
    std::uint32_t wrong = 0;
    // Sectors 48 to 719 have a bit in both VTOCs and are checked in each, so a disagreement counts
    // as wrong even if one of them is right.
    for (std::uint32_t n = 0; n < 1024; ++n) {
        const bool usable = n >= 4 && (n < 360 || n > 368) && n != 720;
        if (n < 720) wrong += dos25Bit(image, n, false) != usable;
        if (n >= 48) wrong += dos25Bit(image, n, true) != usable;
    }
    EXPECT_EQ(wrong, 0u);
    // Byte 100 would hold the bit of sector 720 and those after it. This VTOC knows nothing past
    // 719, so the rest of the sector has to be zero.
    EXPECT_TRUE(std::all_of(vtoc.begin() + 100, vtoc.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(readBack(dir / "d.atr").fileSystem, "dos25");
    expectRun(m65({"new", "x.atr", "--sectors", "800"}), "",
              "m65: new: --sectors is for a MyDOS or SpartaDOS disk (--dos mydos, --dos sparta)\nTry 'm65 new --help' for more information.\n", 2);
    expectRun(m65({"new", "x.atr", "--dos", "dos2", "--density", "double", "--density", "enhanced", "--dos", "dos3"}), "",
              "m65: new: --dos takes dos2, dos25, mydos or sparta, not 'dos3'\nTry 'm65 new --help' for more information.\n", 2);
}

// Filled to the last sector, each layout takes the sectors its DOS gives
// files and no other: MyDOS sector 720, DOS 2.5 sectors 721 to 1023 but not
// 720 or 1024.
TEST_F(Write, AFullDiskOfEachLayoutTakesItsDosesSectors) {
    struct Case {
        std::vector<std::string> args;
        // free is the number of sectors an empty disk offers and data the bytes each one holds.
        // SMALL.DAT takes one sector and FULL.DAT the free - 1 others, so the disk ends with none
        // left and one byte more is refused.
        std::size_t free, data;
        std::vector<std::uint32_t> taken, untouched;
        std::uint8_t flags;
    };
    const std::vector<Case> cases = {
        {{"--dos", "mydos"}, 708, 125, {720}, {}, 0x42},
        {{"--dos", "mydos", "--density", "double"}, 708, 253, {720}, {}, 0x42},
        {{"--density", "enhanced"}, 1010, 125, {719, 721, 1023}, {720, 1024}, 0x03},
        {{"--dos", "mydos", "--density", "enhanced"}, 1027, 125, {720, 1023, 1024, 1040}, {}, 0x46},
    };
    for (const Case& item : cases) {
        std::vector<std::string> args = {"new", "d.atr", "--force"};
        args.insert(args.end(), item.args.begin(), item.args.end());
        SCOPED_TRACE(args.back() + " " + std::to_string(item.free));
        expectRun(m65(args), "", "", 0);
        write("SMALL.DAT", pattern(10, 1));
        write("FULL.DAT", pattern((item.free - 1) * item.data, 2));
        expectRun(m65({"put", "d.atr", "SMALL.DAT", "FULL.DAT"}), "", "", 0);
        write("MORE.DAT", pattern(1));
        expectUnchanged({"put", "d.atr", "MORE.DAT"}, "m65: d.atr: the files need 1 sector, 0 are free\n");
        const ImageBytes bytes = bytesOf(fixtures::readFile(dir / "d.atr"));
        auto opened = disk::openDiskImage(bytes, bytes.size());
        const disk::DiskImage& image = std::get<disk::DiskImage>(opened);
        auto fs = disk::openFileSystem(image);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<disk::FileSystem>>(fs));
        const auto& fileSystem = *std::get<std::unique_ptr<disk::FileSystem>>(fs);
        ASSERT_EQ(fileSystem.entries().size(), 2u);
        EXPECT_EQ(fileSystem.read(fileSystem.entries()[1]).bytes, pattern((item.free - 1) * item.data, 2));
        EXPECT_EQ(fileSystem.entries()[1].flags, item.flags);
        EXPECT_EQ(fileSystem.freeSectors(), 0u);
        // Every sector that the full file took, by its chain.
        const bool wide = item.flags == 0x46;
        std::set<std::uint32_t> chain;
        for (std::uint32_t n = static_cast<std::uint32_t>(fileSystem.entries()[1].start); n != 0;) {
            chain.insert(n);
            const auto sector = image.sector(n).bytes;
            const std::size_t end = sector.size();
            n = wide ? sector[end - 3] << 8 | sector[end - 2] : (sector[end - 3] & 3) << 8 | sector[end - 2];
        }
        EXPECT_EQ(chain.size(), item.free - 1);
        for (std::uint32_t n : item.taken)
            EXPECT_EQ(chain.count(n), 1u) << n;
        for (std::uint32_t n : item.untouched)
            EXPECT_EQ(chain.count(n), 0u) << n;
        expectRun(m65({"rm", "d.atr", "FULL.DAT"}), "", "", 0);
        EXPECT_EQ(readBack(dir / "d.atr").files.size(), 1u);
    }
}

TEST_F(Write, AFolderIsMadeFilledEmptiedAndRemoved) {
    for (const std::string density : {"single", "double"}) {
        SCOPED_TRACE(density);
        expectRun(m65({"new", "d.atr", "--force", "--dos", "mydos", "--density", density, "--sectors", "1440"}), "", "",
                  0);
        write("A.DAT", pattern(300, 1));
        write("B.DAT", pattern(40, 2));
        expectRun(m65({"put", "d.atr", "A.DAT"}), "", "", 0);
        // A folder is 8 sectors in a row. A.DAT's 300 bytes take sectors 4 to 6 in single density
        // and 4 and 5 in double, so the folder begins at 7 or at 6. Slot 1 is next after A.DAT's.
        expectRun(m65({"mkdir", "d.atr", "SUB", "-v"}), "mkdir SUB: sectors " + std::string(density == "single" ? "7" : "6") +
                                                          " to " + (density == "single" ? "14" : "13") + ", slot 1\n",
                  "", 0);
        expectRun(m65({"mkdir", "d.atr", "sub/inner"}), "", "", 0);
        expectRun(m65({"put", "d.atr", "B.DAT", "--to", "SUB/INNER", "-v"}), "put SUB/INNER/B.DAT: 1 sector, slot 0\n",
                  "", 0);
        expectRun(m65({"put", "d.atr", "A.DAT", "--as", "sub/c.dat"}), "", "", 0);
        expectRun(m65({"extract", "d.atr", "-C", "out"}), "", "", 0);
        EXPECT_EQ(fixtures::treeOf(dir / "out"), (std::map<std::string, std::string>{
                                                     {"A.DAT", textOf(pattern(300, 1))},
                                                     {"SUB", "<folder>"},
                                                     {"SUB/C.DAT", textOf(pattern(300, 1))},
                                                     {"SUB/INNER", "<folder>"},
                                                     {"SUB/INNER/B.DAT", textOf(pattern(40, 2))}}));
        std::filesystem::remove_all(dir / "out");
        const std::string free = m65({"dir", "d.atr"}).out;
        expectUnchanged({"rmdir", "d.atr", "SUB"}, "m65: d.atr: SUB is not empty\n");
        expectUnchanged({"rm", "d.atr", "SUB"}, "m65: d.atr: SUB is a folder (m65 rmdir removes an empty one)\n");
        expectUnchanged({"put", "d.atr", "B.DAT", "--to", "NOWHERE"}, "m65: d.atr: NOWHERE: no such folder on the disk\n");
        expectUnchanged({"mkdir", "d.atr", "SUB"}, "m65: d.atr: SUB is on the disk already\n");
        // Both files have to go before the folders, and INNER before SUB, because rmdir removes
        // empty folders only. Names in a path are matched whatever the case of their letters.
        expectRun(m65({"rm", "d.atr", "SUB/INNER/B.DAT", "sub/C.DAT"}), "", "", 0);
        expectRun(m65({"rmdir", "d.atr", "SUB/INNER"}), "", "", 0);
        expectRun(m65({"rmdir", "d.atr", "SUB", "-v"}), "rmdir SUB: 8 sectors freed, slot 1\n", "", 0);
        const ReadBack back = readBack(dir / "d.atr");
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.files.size(), 1u);
        const ImageBytes bytes = bytesOf(fixtures::readFile(dir / "d.atr"));
        auto opened = disk::openDiskImage(bytes, bytes.size());
        const disk::DiskImage& image = std::get<disk::DiskImage>(opened);
        // Only A.DAT is left, with 3 sectors in single density and 2 in double, and the free count
        // must be back to the whole less those. A sector of a removed folder that was not given
        // back would show here. The totals differ by one because 1440 sectors need a VTOC of two
        // sectors of 128 bytes.
        EXPECT_EQ(disk::word(image.sector(360).bytes, 3), density == "single" ? 1427u - 3 : 1428u - 2);
    }
    expectRun(m65({"new", "d.atr", "--force"}), "", "", 0);
    expectUnchanged({"mkdir", "d.atr", "SUB"}, "m65: d.atr: only MyDOS disks have folders, and this is a DOS 2 disk\n");
}

// A disk that DOS 2.0 wrote last: its second VTOC still calls free what
// VTOC 1 knows to be used. The chains decide, and the VTOCs agree again.
TEST_F(Write, ADos25DiskWithAStaleSecondVtocIsCorrected) {
    expectRun(m65({"new", "d.atr", "--density", "enhanced"}), "", "", 0);
    std::string image = fixtures::readFile(dir / "d.atr");
    write("d.atr", bytesOf(image));
    // What DOS 2.0 does on putting a file of 3 sectors at 48 to 50: VTOC 1 only.
    DiskImageBuilder disk(fixtures::Density::Enhanced);
    disk.file(0, "OLD", "DAT", pattern(300, 1), Flags::File, {48, 49, 50});
    const std::size_t sector48 = 16 + 47 * 128, vtoc = 16 + 359 * 128;
    const ImageBytes built = disk.bytes();
    // The sectors with the file's data and then sector 361, the first of the directory, are taken
    // over from a disk built with the file on it. Neither VTOC is copied: the first is changed by
    // hand below and the second stays as new left it.
    std::copy(built.begin() + 16 + 47 * 128, built.begin() + 16 + 50 * 128, image.begin() + sector48);
    std::copy(built.begin() + 16 + 360 * 128, built.begin() + 16 + 361 * 128, image.begin() + vtoc + 128);
    // Byte 16 of the VTOC covers sectors 48 to 55. 0x1F clears its three highest bits, for 48 to
    // 50, and leaves the other five free. The low byte of the count goes from 0xC3 to 0xC0, which
    // takes 707 to 704.
    image[vtoc + 10 + 6] = static_cast<char>(0x1F); // sectors 48 to 50 used
    image[vtoc + 3] = static_cast<char>(0xC0);      // 704
    write("d.atr", bytesOf(image));
    write("NEW.DAT", pattern(100, 2));
    expectRun(m65({"put", "d.atr", "NEW.DAT"}), "",
              "m65: d.atr: corrected the VTOC: the second VTOC disagreed with the first about 3 sectors below 720 (a "
              "DOS that knows no second VTOC wrote the disk)\n",
              0);
    const ImageBytes bytes = bytesOf(fixtures::readFile(dir / "d.atr"));
    auto opened = disk::openDiskImage(bytes, bytes.size());
    const disk::DiskImage& after = std::get<disk::DiskImage>(opened);
    // NEW.DAT is on the disk now too, so both VTOCs must show its sectors as well as OLD.DAT's,
    // bit for bit over the range they share.
    for (std::uint32_t n = 48; n < 720; ++n)
        EXPECT_EQ(dos25Bit(after, n, false), dos25Bit(after, n, true)) << n;
    EXPECT_EQ(readBack(dir / "d.atr").files.size(), 2u);
}

} // namespace
} // namespace m65

namespace m65 {
namespace {

// The sectors of the file in use called `name`, as the reader finds its chain.
std::vector<std::uint32_t> chainOf(const std::string& path, const std::string& name) {
    // Finds a file in use only and gives no sectors when there is none by that name. A test that
    // wants the chain of a file it will delete has to ask before the rm. An image that does not
    // open throws from std::get and fails the test.
    const ImageBytes bytes = bytesOf(fixtures::readFile(path));
    auto image = disk::openDiskImage(bytes, bytes.size());
    const disk::DiskImage& opened = std::get<disk::DiskImage>(image);
    auto fs = disk::openFileSystem(opened);
    const auto& fileSystem = *std::get<std::unique_ptr<disk::FileSystem>>(fs);
    for (const disk::FileEntry& entry : fileSystem.entries())
        if (entry.state == disk::EntryState::InUse && disk::displayName(entry) == name)
            return fileSystem.read(entry).sectors;
    return {};
}

// Each layout's deleted files keep the links of their disk (16-bit on MyDOS
// past 1023 sectors, whatever the flags of a deleted entry say), and a new
// file leaves them alone while there is room.
TEST_F(Write, ADeletedFileStaysRecoverableOnEveryLayout) {
    const std::vector<std::vector<std::string>> layouts = {
        {},
        {"--density", "double"},
        {"--density", "enhanced"},
        {"--dos", "mydos"},
        {"--dos", "mydos", "--sectors", "1000"},
        {"--dos", "mydos", "--sectors", "2000"},
        {"--dos", "mydos", "--density", "double", "--sectors", "8000"},
    };
    write("BIG.DAT", pattern(40'000, 1));
    write("A.DAT", pattern(3'000, 2));
    write("C.DAT", pattern(10, 3));
    for (const auto& layout : layouts) {
        std::vector<std::string> args = {"new", "d.atr", "--force"};
        args.insert(args.end(), layout.begin(), layout.end());
        SCOPED_TRACE(testing::PrintToString(args));
        expectRun(m65(args), "", "", 0);
        expectRun(m65({"put", "d.atr", "BIG.DAT", "A.DAT"}), "", "", 0);
        const std::vector<std::uint32_t> a = chainOf(dir / "d.atr", "A.DAT");
        expectRun(m65({"rm", "d.atr", "A.DAT"}), "", "", 0);
        expectRun(m65({"put", "d.atr", "C.DAT"}), "", "", 0);
        // A.DAT's sectors are free in the VTOC at this point, so a search for the first free
        // sector could take them. The check goes by the chain noted before the rm.
        for (const std::uint32_t n : chainOf(dir / "d.atr", "C.DAT"))
            EXPECT_EQ(std::count(a.begin(), a.end(), n), 0) << "C.DAT took sector " << n << " of A.DAT";
        EXPECT_EQ(readBack(dir / "d.atr").deleted, std::set<std::string>{"A.DAT"});
        std::filesystem::remove_all(dir / "out");
        expectRun(m65({"extract", "d.atr", "--deleted", "A.DAT", "-C", "out"}), "", "", 0);
        EXPECT_EQ(fixtures::readFile(dir / "out/deleted/01-A.DAT"), textOf(pattern(3'000, 2)));
    }
}

// A new file's sectors: first those that no file ever held, then those of a
// deleted file lost already, and last those of a recoverable one, said.
TEST_F(Write, NewSectorsAreNeverUsedOnesThenALostFilesThenARecoverableOnes) {
    // The order of these calls counts: GONE is written first and FILL then takes sector 5 from it,
    // which makes GONE lost. FILL's 687 sectors are 4 to 359 and 369 to 699, and REST leaves a gap
    // at 710 to 712.
    DiskImageBuilder disk;
    disk.deleted(1, "GONE", "DAT", pattern(300, 1), {700, 701, 5}); // sector 5 is FILL's now
    disk.file(0, "FILL", "", pattern(687 * 125, 2));                 // sectors 4 to 699
    disk.deleted(2, "OLD", "DAT", pattern(250, 3), {702, 703});
    disk.file(3, "REST", "", pattern(13 * 125, 4), Flags::File, {704, 705, 706, 707, 708, 709, 713, 714, 715, 716, 717, 718, 719});
    disk.freeTheRest();
    // The VTOC as DOS leaves it: REST's sectors in use, 710 to 712 free
    // with GONE's and OLD's.
    for (std::uint32_t n : {704, 705, 706, 707, 708, 709, 713, 714, 715, 716, 717, 718, 719})
        disk.sector(360)[10 + n / 8] &= static_cast<std::uint8_t>(~(0x80 >> (n % 8)));
    // Seven sectors are free: 700 and 701 of GONE, 702 and 703 of OLD, and 710 to 712 that no file
    // has held. The three files put below need 3, 2 and 1 of them, one group at a time.
    disk.sector(360)[3] = 7, disk.sector(360)[4] = 0;
    write("d.atr", disk.bytes());
    write("X1", pattern(3 * 125, 5));
    write("X2", pattern(2 * 125, 6));
    write("X3", pattern(10, 7));
    expectRun(m65({"put", "d.atr", "X1"}), "", "", 0);
    // 710 to 712 are chosen although 700 is free and lower, so the choice goes by who held a
    // sector before its number.
    EXPECT_EQ(chainOf(dir / "d.atr", "X1"), (std::vector<std::uint32_t>{710, 711, 712}));
    expectRun(m65({"put", "d.atr", "X2"}), "", "", 0);
    EXPECT_EQ(chainOf(dir / "d.atr", "X2"), (std::vector<std::uint32_t>{700, 701}));
    EXPECT_EQ(readBack(dir / "d.atr").deleted, std::set<std::string>{"OLD.DAT"});
    expectRun(m65({"put", "d.atr", "X3"}), "",
              "m65: d.atr: the deleted file OLD.DAT can no longer be recovered: the disk had no other room for the "
              "new sectors\n",
              0);
    EXPECT_EQ(chainOf(dir / "d.atr", "X3"), (std::vector<std::uint32_t>{702}));
    EXPECT_EQ(readBack(dir / "d.atr").error, "");
}

// MyDOS's bitmap from byte 10 of sector 360 on through 359, 358, ...:
// every sector free but the boot sectors, the VTOC, the directory and those
// below `firstFree`; gives the count of free sectors.
std::uint32_t freeMyDosBitmap(DiskImageBuilder& disk, std::uint32_t size, std::uint32_t sectors,
                              std::uint32_t vtocSectors, std::uint32_t firstFree) {
    std::uint32_t free = 0;
    for (std::uint32_t n = 0; n <= sectors; ++n) {
        // vtocSectors moves the lower bound down from 360: with two of them sector 359 is taken as
        // well. The callers pass 5 as firstFree, because their file A holds sector 4.
        const bool isFree = n >= firstFree && (n < 361 - vtocSectors || n > 368);
        const std::uint32_t bit = n + 80;
        const std::uint32_t sector = 360 - bit / (8 * size);
        if (isFree) disk.sector(sector)[bit / 8 % size] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        free += isFree;
    }
    disk.sector(360)[3] = static_cast<std::uint8_t>(free), disk.sector(360)[4] = static_cast<std::uint8_t>(free >> 8);
    return free;
}

// MyDOS writes VTOCs larger than a disk needs: any whose code, sectors,
// count and bitmap agree with the disk is written to, by its own layout; one
// that contradicts the disk is refused by what disagrees.
TEST_F(Write, MyDosVtocsOfEveryCodeThatFitsTheDisk) {
    struct Case {
        std::uint32_t size, sectors;
        std::uint8_t code;
        // For the disks that are accepted, the total is the sectors less 3, 8 and the VTOC's own
        // under that code: 720 single density sectors with code 3 give 720 - 13 = 707. The first
        // refusal breaks this sum. The second keeps it (2880 - 13 = 2867) but has too few bits.
        std::uint16_t total;
        std::string refusal; // empty: written
    };
    const std::vector<Case> cases = {
        {128, 720, 3, 707, ""},   // two VTOC sectors, 359 and 360
        {256, 720, 3, 708, ""},   // one of 256 bytes
        {256, 1440, 4, 1427, ""}, // two, where MyDOS needs one
        {128, 2880, 4, 2865, ""},
        {128, 720, 3, 9000, "the VTOC's code 3 gives it 2 sectors, which leave 707 usable sectors, yet it counts 9000"},
        {128, 2880, 3, 2867, "the VTOC's code 3 gives it 2 sectors, too few for a bit of each of the disk's 2880 sectors"},
        {256, 1440, 40, 1427, "the VTOC's code 40 is no MyDOS VTOC's"},
    };
    write("X.DAT", pattern(300, 9));
    for (const Case& item : cases) {
        SCOPED_TRACE(std::to_string(item.sectors) + " " + std::to_string(item.code));
        DiskImageBuilder disk(item.size, item.sectors);
        // A code above 2 stands for two VTOC sectors a step at 128 bytes and one at 256: code 3
        // gives 2 or 1, code 4 gives 4 or 2.
        const std::uint32_t vtocSectors = item.size == 128 ? 2u * (item.code - 2u) : item.code - 2u;
        disk.file(0, "A", "", pattern(100, 1)).vtoc(item.code, item.total, 0);
        // Where the VTOC's sectors cannot hold every bit, it holds those it can.
        const std::uint32_t bits = std::min(item.sectors, vtocSectors * item.size * 8 - 81);
        const std::uint32_t free = freeMyDosBitmap(disk, item.size, bits, vtocSectors, 5);
        write("d.atr", disk.bytes());
        if (item.refusal.empty()) {
            expectRun(m65({"put", "d.atr", "X.DAT"}), "", "", 0);
            const ImageBytes bytes = bytesOf(fixtures::readFile(dir / "d.atr"));
            auto image = disk::openDiskImage(bytes, bytes.size());
            const auto vtoc = std::get<disk::DiskImage>(image).sector(360).bytes;
            EXPECT_EQ(vtoc[0], item.code);
            EXPECT_EQ(disk::word(vtoc, 1), item.total);
            EXPECT_EQ(disk::word(vtoc, 3), free - (item.size == 128 ? 3 : 2)); // X.DAT's sectors
            EXPECT_EQ(readBack(dir / "d.atr").files.at("X.DAT"), textOf(pattern(300, 9)));
        } else {
            expectUnchanged({"put", "d.atr", "X.DAT"}, "m65: d.atr: " + item.refusal + ": it is not written to\n");
        }
    }
}

// An ATR file longer than its header says: the rest is said and not read;
// where the VTOC is MyDOS's for the longer size, the disk is not written to.
TEST_F(Write, AnImageLongerThanItsHeaderSays) {
    write("X.DAT", pattern(10, 1));
    DiskImageBuilder small(128, 1040);
    small.file(0, "A", "", pattern(100, 1)).vtoc(3, 1027, 0);
    freeMyDosBitmap(small, 128, 1040, 2, 5);
    ImageBytes longer = small.bytes();
    // 1840 sectors of zeros go after the 1040 that the header counts, 2880 together. The first
    // disk's VTOC agrees with the header, so it is written to, and the file must keep its full
    // length, extra bytes included.
    longer.resize(longer.size() + 1840 * 128, 0);
    write("d.atr", longer);
    const std::string listing = m65({"dir", "d.atr"}).out;
    EXPECT_NE(listing.find("note: the file holds 1840 sectors past the 1040 that its header counts: they are not read "
                           "as the disk's"),
              std::string::npos)
        << listing;
    expectRun(m65({"put", "d.atr", "X.DAT"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "d.atr").size(), longer.size());
    DiskImageBuilder large(128, 1040);
    // 2865 is the total of a disk of 2880 sectors with a VTOC of four. Now the VTOC agrees with
    // the file's length and the header does not, and a put by either could destroy the disk.
    large.file(0, "A", "", pattern(100, 1)).vtoc(4, 2865, 0);
    freeMyDosBitmap(large, 128, 1040, 4, 5);
    ImageBytes mismatched = large.bytes();
    mismatched.resize(mismatched.size() + 1840 * 128, 0);
    write("d.atr", mismatched);
    expectUnchanged({"put", "d.atr", "X.DAT"},
                    "m65: d.atr: the image's header counts 1040 sectors, yet the file holds 2880 and the VTOC is "
                    "MyDOS's for 2880: which is the disk is not known, and it is not written to\n");
}

// The sectors of an image, each of them, in every form convert writes, and
// read back the same; what the form cannot hold said and refused first.
std::vector<std::string> sectorsOf(const std::string& path) {
    const ImageBytes bytes = bytesOf(fixtures::readFile(path));
    auto image = disk::openDiskImage(bytes, bytes.size());
    std::vector<std::string> sectors;
    if (const auto* opened = std::get_if<disk::DiskImage>(&image))
        for (std::uint32_t n = 1; n <= opened->sectorCount(); ++n) {
            const disk::Sector sector = opened->sector(n);
            // A sector that the image lacks counts as zeros of its proper size. This is also what
            // --lossy writes for it, so an image with gaps and its conversion compare equal.
            sectors.push_back(sector.status == disk::Sector::Present
                                  ? std::string(sector.bytes.begin(), sector.bytes.end())
                                  : std::string(opened->sizeOf(n), '\0'));
        }
    return sectors;
}

TEST_F(Write, ConvertWritesTheSameSectorsInEveryForm) {
    DiskImageBuilder single;
    single.file(0, "DEMO", "M65", pattern(900, 3));
    write("s.atr", single.bytes());
    DiskImageBuilder dense(fixtures::Density::Double);
    dense.file(0, "BIG", "DAT", pattern(3000, 5));
    write("d.xfd", dense.bytes(fixtures::Layout::XfdFullSlots));
    const auto original = sectorsOf(dir / "s.atr");
    // ATR to XFD to gzipped ATR to ATR: the same file again.
    expectRun(m65({"convert", "s.atr", "s.xfd"}), "", "", 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "s.xfd"), 92'160u);
    expectRun(m65({"convert", "s.xfd", "s.atr.gz"}), "", "", 0);
    expectRun(m65({"convert", "s.atr.gz", "again.atr"}), "", "", 0);
    // Byte for byte, header included, so the way through XFD, which has no header, loses nothing
    // that an ATR of this disk holds.
    EXPECT_EQ(fixtures::readFile(dir / "again.atr"), fixtures::readFile(dir / "s.atr"));
    EXPECT_EQ(sectorsOf(dir / "s.xfd"), original);
    // Double density, its boot sectors in slots of 256 bytes, as an ATR.
    expectRun(m65({"convert", "d.xfd", "d.atr"}), "", "", 0);
    EXPECT_EQ(sectorsOf(dir / "d.atr"), sectorsOf(dir / "d.xfd"));
    // The XFD file gave the three boot sectors 256 bytes each; the ATR file stores 128 for them,
    // and the sectors compare equal because both are read as 128 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "d.atr"), 16u + 3 * 128 + 717 * 256);
    // A DCM archive.
    fixtures::DcmBuilder dcm(0);
    dcm.sector(1, ImageBytes(128, 0x11), 0x47).sector(360, ImageBytes(128, 0x22), 0x43);
    write("a.dcm", dcm.bytes());
    expectRun(m65({"convert", "a.dcm", "a.atr"}), "", "", 0);
    EXPECT_EQ(sectorsOf(dir / "a.atr"), sectorsOf(dir / "a.dcm"));

    // What an ATR cannot hold: refused, or written without it.
    fixtures::AtxBuilder atx{single, {41}, {43}, {370}};
    write("p.atx", atx.bytes());
    const std::string lost = "p.atr cannot hold 1 sector that comes more than once on its track, 1 weak sector and "
                             "1 sector that the image lacks";
    expectRun(m65({"convert", "p.atx", "p.atr"}), "", "m65: p.atx: " + lost + ": --lossy writes it without them\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "p.atr"));
    // --force replaces OUT, and no more; --lossy takes the loss.
    expectRun(m65({"convert", "p.atx", "p.atr", "--force"}), "", "m65: p.atx: " + lost + ": --lossy writes it without them\n", 1);
    expectRun(m65({"convert", "p.atx", "p.atr", "--lossy"}), "", "m65: p.atx: warning: " + lost + ": written without them\n", 0);
    EXPECT_EQ(sectorsOf(dir / "p.atr"), sectorsOf(dir / "p.atx"));
    ImageBytes cut = single.bytes();
    // 1000 bytes are not a whole number of sectors: seven go and the eighth is cut, and a sector
    // that is cut counts as lacking, hence 8.
    cut.resize(cut.size() - 1000);
    write("cut.atr", cut);
    expectRun(m65({"convert", "cut.atr", "whole.atr"}), "",
              "m65: cut.atr: whole.atr cannot hold 8 sectors that the image lacks: --lossy writes zeros for them\n",
              1);

    // Refusals before anything is written.
    expectRun(m65({"convert", "s.atr", "again.atr"}), "", "m65: again.atr: exists already (--force replaces it)\n", 1);
    expectRun(m65({"new", "big.atr", "--dos", "mydos", "--sectors", "2000"}), "", "", 0);
    expectRun(m65({"convert", "big.atr", "big.xfd"}), "",
              "m65: big.xfd: an XFD image holds 720 or 1040 sectors of 128 bytes, or 720 of 256, not 2000 sectors of "
              "128 bytes: write an ATR image\n",
              1);
    // A first sector that begins as an ATR or ATX image, a gzip file or a zip
    // archive does has no XFD image: the file would be read as that.
    for (const std::string& head :
         {std::string("\x96\x02", 2), std::string("AT8X"), std::string("\x1F\x8B"), std::string("PK\x03\x04")}) {
        // Offset 16 is the first byte after the ATR header, so these bytes begin sector 1. In an
        // XFD file they would be the first bytes of the file, where the kind of an image is looked
        // for. With a header in front of them they do no harm, and so the same disk converts to
        // .atr.gz below.
        ImageBytes headed = single.bytes();
        std::copy(head.begin(), head.end(), headed.begin() + 16);
        write("h.atr", headed);
        expectRun(m65({"convert", "h.atr", "h.xfd"}), "",
                  "m65: h.xfd: the disk's first sector begins as an ATR, DCM, ATX, gzip or zip file does, and an XFD "
                  "image of it would be read as one: write an ATR image\n",
                  1);
        EXPECT_FALSE(std::filesystem::exists(dir / "h.xfd"));
        expectRun(m65({"convert", "h.atr", "h.atr.gz", "--force"}), "", "", 0);
    }
    expectRun(m65({"convert", "s.atr", "s.dcm"}), "",
              "m65: convert: OUT's name says what it is: it ends in .atr, .xfd or .atr.gz (or --to says it), not 's.dcm'\n"
              "Try 'm65 convert --help' for more information.\n",
              2);
    expectRun(m65({"convert", "none.atr", "x.atr"}), "", "m65: none.atr: No such file or directory\n", 1);
}

// A new disk of a folder's files: names by the rule, folders on MyDOS only,
// collisions refused before anything is written, the size found with auto.
TEST_F(Write, NewFromAFolderHoldsItsFiles) {
    // Makes the parent folders too, so a name with a slash in it builds the tree as it goes.
    const auto file = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        fixtures::writeFile(dir / name, text);
    };
    const std::string demo = fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65");
    file("src/demo.m65", demo);
    file("src/read me.txt", "HI");
    file("src/.hidden", "no");
    file("src/sub/inner.dat", "IN");
    // The folder is refused, and with it the whole disk: not even an empty image is made. The same
    // source goes on a MyDOS disk as it is, and on a DOS 2 one once sub is removed.
    expectRun(m65({"new", "d.atr", "--from", "src"}), "",
              "m65: src/sub: a folder, and DOS 2 and DOS 2.5 disks have none (--dos mydos or --dos sparta keeps folders)\n"
              "m65: d.atr: nothing was written\n",
              1);
    EXPECT_FALSE(std::filesystem::exists(dir / "d.atr"));
    expectRun(m65({"new", "m.atr", "--from", "src", "--dos", "mydos"}), "", "", 0);
    expectRun(m65({"extract", "m.atr", "-C", "out"}), "", "", 0);
    // The hidden file is left out without a word, and the space in "read me.txt" is dropped to
    // make a DOS name.
    EXPECT_EQ(fixtures::treeOf(dir / "out"), (std::map<std::string, std::string>{{"DEMO.M65", demo},
                                                                              {"README.TXT", "HI"},
                                                                              {"SUB", "<folder>"},
                                                                              {"SUB/INNER.DAT", "IN"}}));
    std::filesystem::remove_all(dir / "src/sub");
    expectRun(m65({"new", "d.atr", "--from", "src"}), "", "", 0);
    const ReadBack back = readBack(dir / "d.atr");
    EXPECT_EQ(back.files, (std::map<std::string, std::string>{{"DEMO.M65", demo}, {"README.TXT", "HI"}}));
    EXPECT_TRUE(back.vtocTrue);
    expectRun(m65({"new", "e.atr", "--from", "src", "--dos", "dos25"}), "", "", 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "e.atr"), 16u + 1040 * 128);

    // Names that would be one on the disk, and names of which nothing is left.
    file("two/a-b.txt", "1");
    file("two/ab.txt", "2");
    file("two/2024", "3");
    // A name must begin with a letter, and 2024 has none, so nothing remains of it. The hyphen is
    // dropped from a-b, which then meets ab. Both problems are told in one run.
    expectRun(m65({"new", "t.atr", "--from", "two"}), "",
              "m65: two/2024: no DOS name can be made of '2024' (no letter is left of it)\n"
              "m65: two/a-b.txt and two/ab.txt would both be AB.TXT on the disk\n"
              "m65: t.atr: nothing was written\n",
              1);

    // Too much for the size asked; auto finds the smallest that holds it.
    file("big/data.bin", std::string(100'000, 'x'));
    // 100,000 bytes need 800 sectors, and 720 give 708. With auto the next size, 1040 sectors with
    // 1027 usable, is chosen, and the file's size below shows it.
    expectRun(m65({"new", "b.atr", "--from", "big", "--dos", "mydos"}), "",
              "m65: b.atr: the files need 800 sectors, 708 are free (--sectors auto finds a size that holds them); "
              "nothing was written\n",
              1);
    expectRun(m65({"new", "b.atr", "--from", "big", "--dos", "mydos", "--sectors", "auto"}), "", "", 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "b.atr"), 16u + 1040 * 128);
    expectRun(m65({"extract", "b.atr", "-C", "bigout"}), "", "", 0);
    EXPECT_EQ(fixtures::readFile(dir / "bigout/DATA.BIN"), std::string(100'000, 'x'));
    expectRun(m65({"new", "x.atr", "--sectors", "auto"}), "",
              "m65: new: --sectors auto sizes the disk for the files of --from and --boot\nTry 'm65 new --help' for more information.\n", 2);
}

} // namespace
} // namespace m65
