// Names from a disk, shown to people and made safe as file names.

#include "host_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace m65::disk {
namespace {

// Pads both fields with blanks, as a directory entry does. The copies check no bounds, so name and
// extension must not be longer than their fields.
FileEntry named(std::string_view name, std::string_view extension, unsigned slot = 0,
                EntryState state = EntryState::InUse) {
    FileEntry entry;
    entry.slot = slot;
    entry.state = state;
    entry.name.fill(' ');
    entry.extension.fill(' ');
    std::copy(name.begin(), name.end(), entry.name.begin());
    std::copy(extension.begin(), extension.end(), entry.extension.begin());
    return entry;
}

struct NameCase {
    // Strings and not character pointers, because one name below begins with a zero byte and needs
    // its length given.
    std::string name, extension, shown, safe;
};

TEST(HostNames, ShownAndSafeForms) {
    // In the safe form each unsuitable byte becomes one underscore, so the three bytes of the name
    // of glyphs give three. A Windows device name in either letter case gets an underscore after
    // the name and before the extension; COM0 and CONSOLE are no devices and stay. For inverse
    // video the top bit is dropped, 0xC1 to 0x41, an A, but 0x9B is looked at first as the end of
    // line.
    const NameCase cases[] = {
        {"DEMO", "M65", "DEMO.M65", "DEMO.M65"},
        {"README", "", "README", "README"},
        {"", "SYS", ".SYS", "_.SYS"},
        {"D1:WBUIL", "COM", "D1:WBUIL.COM", "D1_WBUIL.COM"},
        {"A/B\\C", "..", "A/B\\C...", "A_B_C.__"},
        {"..", "", "..", "__"},
        {"1ST_FILE", "M@-", "1ST_FILE.M@-", "1ST_FILE.M@-"},
        {"lower", "txt", "lower.txt", "lower.txt"},
        {"CON", "", "CON", "CON_"},
        {"con", "M65", "con.M65", "con_.M65"},
        {"NUL", "TXT", "NUL.TXT", "NUL_.TXT"},
        {"COM1", "", "COM1", "COM1_"},
        {"LPT9", "X", "LPT9.X", "LPT9_.X"},
        {"COM0", "", "COM0", "COM0"},
        {"CONSOLE", "", "CONSOLE", "CONSOLE"},
        {"A B", "C D", "A B.C D", "A_B.C_D"},
        // Bytes outside printable ASCII show their ATASCII glyphs; inverse
        // video shows as the plain glyph, the end of line as its own sign.
        {std::string("\x00\x1B\x7F", 3), "\x9B", "\u2665\u241B\u25B6.\u23CE", "___._"},
        {"\xC1\xE2", "\x80", "Ab.\u2665", "__._"},
    };
    for (const NameCase& c : cases) {
        const FileEntry entry = named(c.name, c.extension);
        EXPECT_EQ(displayName(entry), c.shown) << c.shown;
        EXPECT_EQ(safeName(entry), c.safe) << c.shown;
    }
}

TEST(HostNames, ClashesAndDeletedFilesGetNamesOfTheirOwn) {
    // Clashes are found on the safe names, letter case aside: A:B becomes A_B, so the real A_B
    // must give way. The earlier entry keeps its name and the later one gets its slot in two
    // digits. DELETED gives way too, to the folder that holds the deleted files, whose own names
    // begin with their slot.
    const std::vector<FileEntry> entries = {
        named("GRA", "M65", 3),
        named("gra", "m65", 14),
        named("GRA", "M65", 20, EntryState::Deleted),
        named("GRA", "M65", 21, EntryState::Overwritten),
        named("A:B", "", 5),
        named("A_B", "", 6),
        named("DELETED", "", 7),
        named("X", "", 8, EntryState::Deleted),
    };
    EXPECT_EQ(hostPaths(entries),
              (std::vector<std::string>{"GRA.M65", "gra~14.m65", "deleted/20-GRA.M65", "deleted/21-GRA.M65", "A_B",
                                        "A_B~06", "DELETED~07", "deleted/08-X"}));
}

// Patterns as DOS matches them: each field padded, * the rest of a field,
// ? any one character or a blank, letter case aside; no dot, any extension.
TEST(HostNames, PatternsMatchAsDosMatchesThem) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* extension;
        bool matches;
    };
    // MINER* fails on MINE because its R meets a blank, and ?.* fails on AB because the padding
    // after ? meets the B. A dot with nothing after it asks for a blank extension. A pattern
    // longer than the field is not cut to fit, so TOOLONGNAME* does not match TOOLONGN.
    for (const Case& c : {Case{"*.*", "DEMO", "M65", true}, Case{"*.*", "READ", "", true},
                          Case{"*.BAS", "GAME", "BAS", true}, Case{"*.bas", "GAME", "BAS", true},
                          Case{"*.BAS", "GAME", "BAK", false}, Case{"DEMO?.M65", "DEMO1", "M65", true},
                          Case{"DEMO?.M65", "DEMO", "M65", true}, Case{"DEMO?.M65", "DEMO12", "M65", false},
                          Case{"MINER*", "MINER", "VOR", true}, Case{"MINER*", "MINE", "VOR", false},
                          Case{"*", "ANY", "THING", true}, Case{"?.*", "A", "", true},
                          Case{"?.*", "AB", "", false}, Case{"D*.M6?", "DOS", "M65", true},
                          Case{"*.", "READ", "", true}, Case{"*.", "READ", "ME", false},
                          Case{"TOOLONGNAME*", "TOOLONGN", "", false}}) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name + "." + c.extension);
        EXPECT_TRUE(isPattern(c.pattern));
        EXPECT_EQ(matchesPattern(named(c.name, c.extension), c.pattern), c.matches);
    }
    EXPECT_FALSE(isPattern("DEMO.M65"));
}

TEST(HostNames, FoldersComeBeforeTheirFiles) {
    std::vector<FileEntry> entries = {named("SRC", "", 0), named("LIB", "ACT", 0), named("LIB", "ACT", 1)};
    entries[0].folder = true;
    // Both files lie in the folder at index 0. Slots are numbered anew in each folder, so SRC and
    // the first LIB.ACT share slot 0.
    entries[1].parent = entries[2].parent = 0;
    EXPECT_EQ(hostPaths(entries), (std::vector<std::string>{"SRC", "SRC/LIB.ACT", "SRC/LIB~01.ACT"}));
    // The number is the entry's place in the vector, not its slot: place 1 holds slot 0.
    EXPECT_EQ(displayPath(entries, 1), "SRC/LIB.ACT");
    // Messages name an entry of blanks by its slot.
    entries.push_back(named("", "", 3));
    entries.push_back(named("", "", 5));
    // Puts the second blank entry in SRC, so its message needs the folder's path before the slot.
    entries[4].parent = 0;
    EXPECT_EQ(messagePath(entries, 1), "SRC/LIB.ACT");
    EXPECT_EQ(messagePath(entries, 3), "slot 3, a name of blanks");
    EXPECT_EQ(messagePath(entries, 4), "SRC/slot 5, a name of blanks");
}

} // namespace
} // namespace m65::disk
