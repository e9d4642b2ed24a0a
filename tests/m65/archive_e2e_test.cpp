// Disks where collections keep them: DCM archives, gzip files and zip
// archives, read by every command and walked by export; damaged and hostile
// ones end with a message, in time, and write nothing outside the folder.

#include "dcm_builder.hpp"
#include "disk_image_builder.hpp"
#include "programs_under_test.hpp"
#include "run_program.hpp"
#include "zip_builder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace m65 {
namespace {

using fixtures::DiskImageBuilder;
using fixtures::ImageBytes;
using fixtures::RunOptions;
using fixtures::ScratchDirectory;
using fixtures::ZipEntry;
using fixtures::pattern;
using fixtures::textOf;
using Tree = std::map<std::string, std::string>;

// Packs small Atari disks into gzip, zip and DCM files and runs m65 on them, checking messages,
// exit status and the files left behind. SetUp gives each test a fresh scratch directory with the
// same four archives, and tests add or overwrite files there through write. Almost all the disks
// hold the same example program, so listings from different containers can be compared with one
// another. Expected console text is written with plain newlines and passes through console, while
// file contents are compared as bytes.
bool windows() { return fixtures::testingWindowsPrograms(); }
std::string console(const std::string& lines) { return windows() ? fixtures::withCrLf(lines) : lines; }

ImageBytes demo() {
    const std::string bytes = fixtures::readFile(std::string(M65_EXAMPLES) + "/demo.m65");
    return {bytes.begin(), bytes.end()};
}

// One file with the extension M65 on a disk of the builder's default format, which m65 reports as
// 720 sectors of 128 bytes.
ImageBytes diskWith(const std::string& name, const ImageBytes& data) {
    DiskImageBuilder disk;
    disk.file(0, name, "M65", data);
    return disk.bytes();
}

class Archives : public testing::Test {
protected:
    void SetUp() override {
        write("a.atr.gz", fixtures::gzipOf(diskWith("ONE", demo())));
        // The second member is two bytes under an image's name. It must not count as a disk:
        // one.zip is read below without naming a member, and export makes no folder for it.
        write("one.zip", fixtures::zipOf({{"disks/A.ATR", diskWith("ONE", demo())}, {"__MACOSX/disks/._A.ATR", {1, 2}}}));
        // Member names that climb out of the folder or start at the root, and one member that is a
        // source file and not a disk.
        write("two.zip", fixtures::zipOf({{"A.ATR", diskWith("ONE", demo())},
                                          {"../../B.ATR", diskWith("TWO", demo()), false},
                                          {"/src/DEMO.M65", demo()}}));
        // A DCM archive of a disk: its sectors as the blocks code them.
        DiskImageBuilder disk;
        disk.file(0, "THREE", "M65", demo());
        fixtures::DcmBuilder dcm(0);
        // Sectors count from 1. Those holding only zeros are left out, yet the archive must still
        // read as a full disk of 720 sectors. Odd sectors are written with block code 0x43 and
        // even ones with 0x47, so both are decoded.
        for (std::uint32_t n = 1; n <= disk.sectorCount(); ++n)
            if (std::any_of(disk.sector(n).begin(), disk.sector(n).end(), [](std::uint8_t b) { return b != 0; }))
                dcm.sector(n, disk.sector(n), n % 2 ? 0x43 : 0x47);
        write("c.dcm", dcm.bytes());
    }
    // Creates missing parent folders, so a name may contain slashes.
    void write(const std::string& name, const ImageBytes& bytes) {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        fixtures::writeFile(dir / name, textOf(bytes));
    }
    // Runs inside the scratch directory, so arguments and messages use short relative names. The
    // time limit turns an archive that keeps the program busy into a failed check instead of a
    // hanging test.
    fixtures::Run m65(const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = dir.path();
        options.timeoutSeconds = 60;
        return fixtures::runProgram(fixtures::m65(), args, options);
    }
    Tree tree(const std::string& folder) { return fixtures::treeOf(dir / folder); }
    // Returns the last line that dir prints, with its newline. The search starts at size - 2 to
    // step over the final newline: in "X\nY\n" it starts at 2, finds the newline at 1 and returns
    // "Y\n". With a single line rfind gives npos, and adding 1 wraps to 0, so the whole text is
    // returned.
    std::string footer(const std::string& image) {
        const std::string out = m65({"dir", image}).out;
        return out.substr(out.rfind('\n', out.size() - 2) + 1);
    }

    ScratchDirectory dir;
};

TEST_F(Archives, EveryCommandReadsADiskWhereverItSits) {
    EXPECT_EQ(footer("a.atr.gz"), console("a.atr.gz: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 703 sectors free\n"));
    EXPECT_EQ(footer("one.zip"), console("one.zip: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 703 sectors free\n"));
    EXPECT_EQ(footer("c.dcm"), console("c.dcm: DCM archive, 720 sectors of 128 bytes (single density), DOS 2, 703 sectors free\n"));
    // The text after "two.zip/" is the member's name as stored, not a path to resolve on the file
    // system.
    EXPECT_EQ(footer("two.zip/../../B.ATR"),
              console("two.zip/../../B.ATR: ATR image, 720 sectors of 128 bytes (single density), DOS 2, 703 sectors free\n"));
    // A zip of several images: dir lists each; the others take one by its
    // path or, where it is unique, by its name alone.
    const fixtures::Run several = m65({"dir", "two.zip"});
    EXPECT_EQ(several.err, "");
    EXPECT_EQ(several.status, 0);
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with".
    EXPECT_EQ(several.out.rfind(console("two.zip/A.ATR:\n"), 0), 0u) << several.out;
    EXPECT_NE(several.out.find(console("\ntwo.zip/../../B.ATR:\n")), std::string::npos) << several.out;
    // The bare name finds ../../B.ATR, and the case of the letters does not matter.
    EXPECT_EQ(m65({"dir", "two.zip/b.atr"}).status, 0);
    // The command needs one image, so the message offers the choices. It counts 2, as the source
    // file in the archive is no disk.
    const fixtures::Run list = m65({"list", "two.zip"});
    EXPECT_EQ(list.err, console("m65: two.zip: a zip archive of 2 disk images; name one of them as two.zip/NAME: "
                                "A.ATR ../../B.ATR\n"));
    EXPECT_EQ(list.status, 1);
    write("blanks.zip", fixtures::zipOf({{"BW-DOS 1.30 A.atr", diskWith("ONE", demo())},
                                         {"BW-DOS 1.30 B.atr", diskWith("TWO", demo())}}));
    // Names with blanks are quoted in the message, so that the list can be told apart and pasted
    // into a shell. The next command passes such a name without quotes, as a single argument.
    EXPECT_EQ(m65({"list", "blanks.zip"}).err,
              console("m65: blanks.zip: a zip archive of 2 disk images; name one of them as blanks.zip/NAME: "
                      "'BW-DOS 1.30 A.atr' 'BW-DOS 1.30 B.atr'\n"));
    EXPECT_EQ(m65({"list", "blanks.zip/BW-DOS 1.30 B.atr", "TWO.M65"}).out, m65({"list", "two.zip/A.ATR", "ONE.M65"}).out);
    EXPECT_EQ(m65({"extract", "c.dcm", "-C", "out"}).status, 0);
    EXPECT_EQ(m65({"extract", "one.zip", "ONE.M65", "-C", "out"}).status, 0);
    // Both extractions went to the same folder. The maps are compared whole, so a stray file would
    // fail as well.
    EXPECT_EQ(tree("out"), (Tree{{"ONE.M65", textOf(demo())}, {"THREE.M65", textOf(demo())}}));
    write("demo.m65", demo());
    // The doubled slash is the separator followed by the member's own leading slash.
    EXPECT_EQ(m65({"list", "two.zip//src/DEMO.M65"}).out, m65({"list", "demo.m65"}).out);
    EXPECT_EQ(m65({"list", "two.zip/A.ATR", "ONE.M65"}).out, m65({"list", "demo.m65"}).out);
    const fixtures::Run missing = m65({"dir", "two.zip/C.ATR"});
    EXPECT_EQ(missing.err, console("m65: two.zip/C.ATR: C.ATR: no such member of the zip archive\n"));
}

TEST_F(Archives, ExportWalksArchivesAsFoldersAndKeepsTheirNamesInside) {
    const fixtures::Run run = m65({"export", ".", "-C", "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string listed = m65({"list", "a.atr.gz", "ONE.M65", "--color=never"}).out;
    // The exported files are expected with plain newlines on Windows too, while the captured
    // console text has CR LF there.
    if (windows()) std::erase(listed, '\r');
    // Exporting "." names the top folder after the directory itself, so the expected path needs
    // its real name.
    const std::string name = std::filesystem::path(dir.path()).filename().string();
    // An archive becomes a folder without its extensions: a.atr.gz gives a. Inner folders such as
    // disks are kept, whereas the leading "../../" and "/" are dropped, so B and src land inside
    // two. A lone image in a gzip or DCM file gets no second folder level.
    EXPECT_EQ(tree("out/" + name), (Tree{{"a", "<folder>"},
                                         {"a/ONE.M65.txt", listed},
                                         {"c", "<folder>"},
                                         {"c/THREE.M65.txt", listed},
                                         {"one", "<folder>"},
                                         {"one/disks", "<folder>"},
                                         {"one/disks/A", "<folder>"},
                                         {"one/disks/A/ONE.M65.txt", listed},
                                         {"two", "<folder>"},
                                         {"two/A", "<folder>"},
                                         {"two/A/ONE.M65.txt", listed},
                                         {"two/B", "<folder>"},
                                         {"two/B/TWO.M65.txt", listed},
                                         {"two/src", "<folder>"},
                                         {"two/src/DEMO.M65.txt", listed}}));
}

TEST_F(Archives, PutAndRmChangeTheImageInsideAGzipFileAndRefuseArchives) {
    DiskImageBuilder disk;
    // Replaces the image from SetUp with one whose unused sectors are marked free, which put needs
    // to find room.
    disk.file(0, "ONE", "M65", demo()).freeTheRest();
    write("a.atr.gz", fixtures::gzipOf(disk.bytes()));
    write("NEW.DAT", pattern(700, 4));
    // A DOS 2 sector of 128 bytes carries 125 bytes of data, so 700 bytes take 6 sectors. Slot 0
    // belongs to ONE.M65.
    EXPECT_EQ(m65({"put", "a.atr.gz", "NEW.DAT", "-v"}).out, console("put NEW.DAT: 6 sectors, slot 1\n"));
    const std::string packed = fixtures::readFile(dir / "a.atr.gz");
    ASSERT_GE(packed.size(), 2u);
    // These two bytes open every gzip file: the changed image was packed again and not written
    // back bare.
    EXPECT_EQ(packed.substr(0, 2), "\x1F\x8B");
    fixtures::Run run = m65({"extract", "a.atr.gz", "NEW.DAT", "-C", "out"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fixtures::readFile(dir / "out/NEW.DAT"), textOf(pattern(700, 4)));
    run = m65({"rm", "a.atr.gz", "ONE.M65"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(m65({"dir", "a.atr.gz"}).out.find("ONE.M65"), std::string::npos);

    for (const std::string& archive : {std::string("one.zip"), std::string("c.dcm")}) {
        SCOPED_TRACE(archive);
        // Compared after the refused put, to show that the archive was not touched.
        const std::string before = fixtures::readFile(dir / archive);
        run = m65({"put", archive, "NEW.DAT"});
        const std::string kind = archive == "one.zip" ? "a zip archive" : "a DCM archive";
        EXPECT_EQ(run.err, console("m65: " + archive + ": " + kind +
                                   ": m65 writes only ATR and XFD images and gzip files; extract the image first\n"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(fixtures::readFile(dir / archive), before);
    }
}

TEST_F(Archives, DamagedAndHostileOnesEndWithAMessage) {
    // The archive claims 92,176 bytes, the size of an ordinary ATR image (16 of header and 720
    // sectors of 128), but the data inflates to 4,000,000. Reading has to stop by the claimed
    // size.
    ImageBytes bomb = fixtures::zipOf({{"X.ATR", ImageBytes(4'000'000, 0), true, false, 92'176}});
    ImageBytes big = fixtures::gzipOf(ImageBytes(17 * 1024 * 1024, 0));
    ImageBytes cut = fixtures::zipOf({{"A.ATR", diskWith("ONE", demo())}});
    // A zip archive keeps its end record last, so half the file is certain to lack it.
    cut.resize(cut.size() / 2);
    ImageBytes secret = fixtures::zipOf({{"S.ATR", diskWith("ONE", demo()), false, true}});
    ImageBytes damagedGzip = fixtures::gzipOf(diskWith("ONE", demo()));
    // A gzip file ends with 8 bytes of checksum and length, so taking 20 cuts into the compressed
    // data too.
    damagedGzip.resize(damagedGzip.size() - 20);
    const struct {
        std::string name;
        ImageBytes bytes;
        std::string message;
    } cases[] = {
        {"bomb.zip", bomb, "m65: bomb.zip/X.ATR: X.ATR: inflates past the size the archive gives it\n"},
        {"big.gz", big, "m65: big.gz: decompresses to more than any Atari disk holds\n"},
        {"cut.zip", cut, "m65: cut.zip: a damaged zip archive: its end record is missing\n"},
        {"secret.zip", secret, "m65: secret.zip/S.ATR: S.ATR: an encrypted member, which m65 does not read\n"},
        {"damaged.gz", damagedGzip, "m65: damaged.gz: a damaged gzip file: the compressed data is damaged or cut short\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        // These two errors belong to a member, so the member is named; the other files already
        // fail as a whole.
        const std::string asked = c.name == "bomb.zip" ? "bomb.zip/X.ATR" : c.name == "secret.zip" ? "secret.zip/S.ATR" : c.name;
        const fixtures::Run run = m65({"dir", asked});
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.err, console(c.message));
        EXPECT_EQ(run.status, 1);
    }
    // Nothing of them is written, and nothing outside the folder.
    const fixtures::Run run = m65({"export", ".", "-C", "out"});
    // The sound archives from SetUp lie in the same folder, but damaged ones among them still make
    // the exit status 1.
    EXPECT_EQ(run.status, 1);
    std::size_t outside = 0;
    // No name written in this test has a slash, so the test itself creates no folders here. A
    // member folder such as disks or src unpacked in the wrong place would raise the count above
    // 1.
    for (const auto& item : std::filesystem::directory_iterator(dir.path()))
        outside += item.is_directory();
    EXPECT_EQ(outside, 1u); // out
}

} // namespace
} // namespace m65
