#pragma once

// What an export run leaves in its output folder, so that the next run over
// the same files reads only what changed: for each file read, its stamp
// (size and time) and, once it has been read again, a hash of the bytes
// read; what was said of it, and each text made of it with the text's own
// stamp as it was written (of its time, a bound: see host::FileStamp).
//
// A run trusts a file's record only where the settings are the same, the
// file's stamp is the one recorded (or, when its time changed, its bytes
// hash the same) and every text made of it is still there with its stamp.
// A file written less than two seconds before the run that recorded it
// began is read again (its stamp may not have moved with a later change).
// Anything that does not read as a record is no record: every file is read.

#include "host.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace m65 {

struct ExportRecord {
    // The file as the walk found it: its path, and where its texts go.
    std::string path, output, imageFolder;
    host::FileStamp stamp;
    std::uint64_t hash = 0; // 0 until the file has been read a second time
    unsigned images = 0, files = 0, skipped = 0, unreadable = 0; // as counted when it was read
    // What was said and written, in order: a line said, or a text written.
    struct Step {
        enum Said : unsigned { Note, Verbose, VerboseNote }; // a note; with -v, on standard output; a note with -v
        bool written = false;
        Said said = Note;
        std::string text;     // the line; for a text, how it was named ("IMAGE: NAME")
        std::string relative; // a text's place below the output folder
        host::FileStamp stamp;
    };
    std::vector<Step> steps;
};

// Appends the record to `out`, in the form that ExportRecords reads.
void appendRecord(std::string& out, const ExportRecord& record);

// The records of the last run, held as the file's bytes with an index of
// them: little memory beside the file's size, for a collection of any size.
class ExportRecords {
public:
    static constexpr const char* FileName = ".m65-export";
    static constexpr std::size_t None = SIZE_MAX;

    // The records of the last run into `root` made with `settings`; none
    // where there is no readable record or it was made otherwise.
    static ExportRecords read(const std::string& root, const std::string& settings);
    // The same of a record's bytes.
    static ExportRecords parse(std::string bytes, const std::string& settings);

    std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
    // The number of the record of this file and the place of its texts,
    // or None; `record` is filled in where there is one.
    std::size_t find(const std::string& path, const std::string& output, const std::string& imageFolder,
                     ExportRecord& record) const;
    // When the run that made these records began.
    std::int64_t madeAt() const { return madeAt_; }
    // Record n, read whole.
    ExportRecord record(std::size_t n) const;
    // Record n as it stands in the file; all of them.
    std::string_view text(std::size_t n) const;
    std::string_view all() const;

    // The start of the record of a run with `settings` begun at `began`,
    // to which its records are added (appendRecord).
    static std::string heading(const std::string& settings, std::int64_t began);
    // Writes the record whole, replacing the last; 0 or the error.
    static int write(const std::string& root, const std::string& record);

private:
    std::string bytes_;
    std::int64_t madeAt_ = 0;
    std::vector<std::size_t> starts_;                      // each record's offset, and then the end
    std::vector<std::pair<std::uint64_t, std::size_t>> byKey_; // the hash of each record's key, sorted
};

// A 64-bit hash of `bytes`, never 0 (not for secrets: for telling files apart).
std::uint64_t hashOf(std::span<const std::uint8_t> bytes);

} // namespace m65
