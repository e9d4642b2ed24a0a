// m65 export: every MAC/65 source of tokenized files, disk images and
// folders as a text file, for a whole collection at once.
//
// Workers take the files one by one from a walk in the order of the input,
// each reading, decoding and writing whole files of its own, while one
// thread says every file's messages in the order of the input and keeps the
// progress line. What is written and said is therefore the same for any
// number of workers.

#include "disk_image.hpp"
#include "host_files.hpp"
#include "host_names.hpp"
#include "listing.hpp"
#include "m65.hpp"
#include "support.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace m65 {

namespace {

constexpr const char* ExportHelp = R"(Usage: m65 export SOURCE... [OPTION]...
Write every MAC/65 source (a tokenized file whose length field matches) as a
UTF-8 text file, as m65 list writes it without colour, with LF line ends.
Each SOURCE is a tokenized file, a disk image (ATR or XFD: Atari DOS 2, MyDOS, SpartaDOS) or a
folder, walked through without following links; every file is recognised by
what it holds. Under DIR:

  a tokenized file F   DIR/F.txt
  a disk image I       DIR/I/NAME.EXT.txt for each source on it (names as
                       m65 extract makes them), with --deleted also
                       DIR/I/deleted/NN-NAME.EXT.txt
  a folder D           DIR/D/..., the same tree, each image a folder

  -C, --directory=DIR  write under DIR (default: the current folder)
      --plain          leave out the line numbers
      --raw            the characters of the source as stored, not as UTF-8
      --deleted        also the recoverable deleted sources of each image
      --force          replace files that exist already
  -j, --jobs=N         N workers (default: one for each processor)
  -h, --help           display this help and exit

A source that stops at an unknown token is written up to there and
reported; files that are neither images nor sources are skipped and counted.
On a terminal, a progress line is shown; last, a summary.

Exit status: 0 when every source was written whole, 1 when anything failed
(the rest is still done), 2 for a usage error.
)";

struct Options {
    std::string root = ".";
    ListingStyle style{true, false, false};
    bool deleted = false;
    bool force = false;
};

struct Tally {
    unsigned sources = 0, images = 0, files = 0, skipped = 0, failed = 0;

    void add(const Tally& other) {
        sources += other.sources, images += other.images, files += other.files;
        skipped += other.skipped, failed += other.failed;
    }
};

// One file to read, or something the walk already has to say.
struct Item {
    std::string path;   // the file
    std::string output; // where its text goes, below the root: "D/F" (+ ".txt") or "D/I/" (+ names)
    std::string message;
    Tally tally;
};

struct Result {
    std::vector<std::string> messages;
    Tally tally;
};

// One item's place in the run: its result, once `done`.
struct Slot {
    Result result;
    std::atomic<bool> done{false};
};

std::string plural(unsigned count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

class Exporter {
public:
    explicit Exporter(const Options& options) : options_(options) {}

    Result process(const Item& item) const {
        Result result;
        result.tally = item.tally;
        if (!item.message.empty()) result.messages.push_back(item.message);
        if (item.path.empty()) return result;

        disk::Bytes head;
        std::uint64_t size = 0;
        if (int error = host::readFile(item.path, 16, head, size)) return failed(result, item.path + ": " + host::errorText(error));
        if (disk::looksLikeImage(head, size) && exportImage(item, head, result)) return result;
        ++result.tally.files;
        if (head.size() < 2 || head[0] != 0xFE || head[1] != 0xFE) {
            ++result.tally.skipped;
            return result;
        }
        disk::Bytes bytes;
        if (int error = host::readFile(item.path, LargestSourceRead, bytes, size))
            return failed(result, item.path + ": " + host::errorText(error));
        const SourceCheck check = checkSource(bytes, size);
        if (check.kind != SourceCheck::Source) {
            ++result.tally.skipped;
            if (check.kind == SourceCheck::WrongLength)
                result.messages.push_back(item.path + ": skipped: " + lengthProblem(check));
            return result;
        }
        writeSource(bytes, item.output + ".txt", item.path, result);
        return result;
    }

private:
    static Result& failed(Result& result, std::string message) {
        ++result.tally.failed;
        result.messages.push_back(std::move(message));
        return result;
    }

    // False when the file is no image after all (an XFD size, but no disk
    // this reads): it is then looked at as any other file.
    bool exportImage(const Item& item, const disk::Bytes& head, Result& result) const {
        const bool atr = head.size() >= 2 && head[0] == 0x96 && head[1] == 0x02;
        std::string why;
        bool readFailed;
        const auto disk = openDisk(item.path, why, readFailed);
        if (readFailed) {
            failed(result, item.path + ": " + why);
            return true;
        }
        if (!disk) return skippedImage(atr, item, why, result);
        const disk::FileSystem& files = *disk->fileSystem;

        ++result.tally.images;
        const auto& entries = files.entries();
        const std::vector<std::string> hostPaths = disk::hostPaths(entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const disk::FileEntry& entry = entries[i];
            const bool inUse = entry.state == disk::EntryState::InUse;
            const std::string shown = item.path + ": " + disk::displayPath(entries, i);
            if (entry.folder && !entry.problem.empty()) failed(result, shown + ": " + entry.problem);
            if (entry.folder || !(inUse || (options_.deleted && entry.state == disk::EntryState::Deleted))) continue;
            if (!inUse && !entry.problem.empty()) continue; // deleted, and not to be trusted
            if (inUse && !entry.problem.empty()) {
                ++result.tally.skipped;
                continue;
            }
            const disk::FileContent content = files.read(entry);
            if (!content.ok()) {
                failed(result, shown + ": " + content.error);
                continue;
            }
            if (kindOf(content.bytes) != FileKind::Mac65) {
                ++result.tally.skipped;
                continue;
            }
            writeSource(content.bytes, item.output + "/" + hostPaths[i] + ".txt", shown, result);
        }
        return true;
    }

    static bool skippedImage(bool atr, const Item& item, const std::string& why, Result& result) {
        if (!atr) return false;
        ++result.tally.skipped;
        result.messages.push_back(item.path + ": skipped: " + why);
        return true;
    }

    void writeSource(const disk::Bytes& bytes, const std::string& relative, const std::string& shown,
                     Result& result) const {
        StringBlocks text;
        const ListingOutcome outcome = writeListing(bytes, options_.style, text);
        text.flush();
        const std::span<const std::uint8_t> written(reinterpret_cast<const std::uint8_t*>(text.text.data()),
                                                    text.text.size());
        if (const std::string problem = writeBelow(options_.root, relative, written, options_.force); !problem.empty())
            failed(result, problem);
        else if (!outcome.complete)
            failed(result, shown + ": " + unknownTokenProblem(outcome) + " (written up to there)");
        else
            ++result.tally.sources;
    }

    const Options& options_;
};

// The last part of a SOURCE as given, which names its output.
std::string baseName(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") name = host::absoluteName(path);
    return name.empty() ? "_" : name;
}

// The walk over the SOURCEs, one file at a time in the order of the input.
// It holds the entries of the folders that it is inside and nothing more,
// so that a collection of any size takes the same memory. Two SOURCEs of one
// name would write to one place: the later one is left out.
class Walk {
public:
    // The folder `output` (the run's own output, as an absolute path) is
    // never walked into: what the run writes is not read by it.
    Walk(std::vector<std::string> sources, std::string output)
        : sources_(std::move(sources)), output_(std::move(output)) {}

    // The next file, or something to say; false at the end.
    bool next(Item& item) {
        for (;;) {
            if (!levels_.empty()) {
                Level& level = levels_.back();
                if (level.at == level.entries.size()) {
                    levels_.pop_back();
                    continue;
                }
                const host::FolderEntry& entry = level.entries[level.at++];
                const std::string path = level.folder + (level.folder.ends_with("/") ? "" : "/") + entry.name;
                const std::string below = level.output + "/" + entry.name;
                if (entry.kind == host::PathKind::File) {
                    item = {path, below, "", {}};
                    return true;
                }
                if (entry.kind != host::PathKind::Folder) {
                    item = {"", "", "", Tally{0, 0, 0, 1, 0}}; // a link, a device: not read
                    return true;
                }
                if (!enter(path, below, item)) return true;
                continue;
            }
            if (source_ == sources_.size()) return false;
            const std::string& source = sources_[source_++];
            const std::string name = baseName(source);
            const host::PathKind kind = host::kindOf(source, true);
            const auto clash = std::find_if(names_.begin(), names_.end(), [&name](const auto& other) {
                return disk::sameNameIgnoringCase(other.first, name);
            });
            if (kind == host::PathKind::Missing) {
                item = {"", "", source + ": " + host::errorText(ENOENT), Tally{0, 0, 0, 0, 1}};
                return true;
            }
            if (clash != names_.end()) {
                item = {"", "", source + ": has the name of " + clash->second + ", exported already; left out",
                        Tally{0, 0, 0, 0, 1}};
                return true;
            }
            names_.emplace_back(name, source);
            if (kind != host::PathKind::Folder) {
                item = {source, name, "", {}};
                return true;
            }
            if (!enter(source, name, item)) return true;
        }
    }

private:
    struct Level {
        std::string folder, output;
        std::vector<host::FolderEntry> entries;
        std::size_t at = 0;
    };

    // False, with `item` saying why, when the folder cannot be read.
    bool enter(const std::string& folder, const std::string& output, Item& item) {
        Level level{folder, output, {}, 0};
        if (!output_.empty() && host::absolutePath(folder) == output_) {
            levels_.push_back(std::move(level)); // an empty level: nothing of it is read
            return true;
        }
        if (int error = host::listFolder(folder, level.entries)) {
            item = {"", "", folder + ": " + host::errorText(error), Tally{0, 0, 0, 0, 1}};
            return false;
        }
        levels_.push_back(std::move(level));
        return true;
    }

    std::vector<std::string> sources_;
    std::string output_;
    std::size_t source_ = 0;
    std::vector<Level> levels_;
    std::vector<std::pair<std::string, std::string>> names_;
};

// Guards the walk; the Windows build's C++ library has no mutex of its own.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire))
            host::sleepMilliseconds(0);
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    bool shown() const { return shown_; }
    void setTotal(std::size_t total) { total_ = total; }

    void update(std::size_t done, unsigned images, unsigned sources) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100) && done != total_) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
        const std::string line = "\rm65: export: " + std::to_string(done) + " of " + std::to_string(total_) +
                                 " files, " + plural(images, "image", "images") + ", " +
                                 plural(sources, "source", "sources") + " written, " + elapsed + "\x1B[K";
        std::fwrite(line.data(), 1, line.size(), stderr);
        drawn_ = true;
    }
    // Takes the line away, so that a message stands on a line of its own.
    void clear() {
        if (drawn_) std::fwrite("\r\x1B[K", 1, 4, stderr);
        drawn_ = false;
    }

private:
    std::size_t total_ = 0;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

int runExport(int argc, char** argv) {
    enum { Plain = 256, Raw, Deleted, Force };
    static const option options[] = {{"directory", required_argument, nullptr, 'C'},
                                     {"plain", no_argument, nullptr, Plain},
                                     {"raw", no_argument, nullptr, Raw},
                                     {"deleted", no_argument, nullptr, Deleted},
                                     {"force", no_argument, nullptr, Force},
                                     {"jobs", required_argument, nullptr, 'j'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    Options settings;
    unsigned jobs = host::processorCount();
    OptionParser parser(argc, argv, "C:j:h", options);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'C': settings.root = optarg; break;
        case Plain: settings.style.numbered = false; break;
        case Raw: settings.style.raw = true; break;
        case Deleted: settings.deleted = true; break;
        case Force: settings.force = true; break;
        case 'j': {
            const std::string value = optarg;
            const bool number = !value.empty() && value.size() <= 4 &&
                                value.find_first_not_of("0123456789") == std::string::npos && std::stoul(value) > 0;
            if (!number) return usageError("export", "-j takes a number of workers from 1 to 9999, not '" + value + "'");
            jobs = static_cast<unsigned>(std::stoul(value));
            break;
        }
        case 'h': print(ExportHelp); return Success;
        default: return UsageError;
        }
    }
    if (parser.operandCount() < 1) return usageError("export", "expects at least one SOURCE");
    if (settings.root.empty()) return usageError("export", "the folder after -C is empty");
    while (settings.root.size() > 1 && settings.root.back() == '/')
        settings.root.pop_back();

    std::vector<std::string> sources;
    for (int n = 0; n < parser.operandCount(); ++n)
        sources.push_back(parser.operand(n));
    if (!makeRoot(settings.root)) return Failure;
    const std::string output = host::absolutePath(settings.root);

    // The progress line counts the files first, in a walk of its own.
    Progress progress(host::isTerminal(stderr));
    if (progress.shown()) {
        Walk counting(sources, output);
        std::size_t count = 0;
        for (Item item; counting.next(item);)
            ++count;
        progress.setTotal(count);
    }

    // Workers take the files from the walk; their results wait in a ring of
    // slots until the thread that speaks has said them, in order. A worker
    // stays at most `ring` files ahead of it.
    const Exporter exporter(settings);
    const std::size_t ring = 4 * std::size_t{jobs} + 16;
    const std::unique_ptr<Slot[]> slots(new Slot[ring]);
    Walk walk(sources, output);
    SpinLock walking;
    std::size_t taken = 0;
    std::atomic<bool> walked{false};
    std::atomic<std::size_t> printed{0}, totalItems{0}, done{0};
    std::atomic<unsigned> imagesDone{0}, sourcesDone{0}, role{0};
    Tally total;
    auto speak = [&] {
        for (;;) {
            Slot& slot = slots[printed.load() % ring];
            if (slot.done.load(std::memory_order_acquire)) {
                if (!slot.result.messages.empty()) progress.clear();
                for (const std::string& message : slot.result.messages)
                    report(message);
                total.add(slot.result.tally);
                slot.result = {};
                slot.done.store(false, std::memory_order_relaxed);
                printed.fetch_add(1, std::memory_order_release);
                continue;
            }
            if (walked.load(std::memory_order_acquire) && printed.load() == totalItems.load()) break;
            progress.update(done.load(), imagesDone.load(), sourcesDone.load());
            host::sleepMilliseconds(1);
        }
        progress.update(done.load(), imagesDone.load(), sourcesDone.load());
        progress.clear();
    };
    auto work = [&] {
        if (role.fetch_add(1) == 0) return speak();
        for (;;) {
            Item item;
            std::size_t i;
            walking.lock();
            if (walked.load()) {
                walking.unlock();
                return;
            }
            if (taken >= printed.load(std::memory_order_acquire) + ring) {
                walking.unlock();
                host::sleepMilliseconds(1);
                continue;
            }
            if (!walk.next(item)) {
                totalItems.store(taken);
                walked.store(true, std::memory_order_release);
                walking.unlock();
                return;
            }
            i = taken++;
            walking.unlock();
            Slot& slot = slots[i % ring];
            slot.result = exporter.process(item);
            imagesDone += slot.result.tally.images;
            sourcesDone += slot.result.tally.sources;
            ++done;
            slot.done.store(true, std::memory_order_release);
        }
    };
    host::runWorkers(jobs + 1, work);

    report("export: " + plural(total.sources, "source", "sources") + " written; " +
           plural(total.images, "image", "images") + " and " + plural(total.files, "other file", "other files") +
           " read; " + std::to_string(total.skipped) + " skipped; " + std::to_string(total.failed) + " failed");
    return total.failed == 0 ? Success : Failure;
}

} // namespace m65
