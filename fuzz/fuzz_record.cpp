// The record that export keeps of a run in its output folder, read from any
// bytes after a heading of the run's settings.
//
// What must hold: no byte outside the record is read; the records found are
// the bytes after the heading, one after another; each is found again by
// the key of the file it speaks of, and written again (as a run writes it)
// it reads back as the same record.

#include "export_record.hpp"
#include "fuzz_support.hpp"

#include <string>

using namespace m65;
using m65::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string settings = "m65 fuzz", heading = ExportRecords::heading(settings, 1'000'000'000);
    const std::string bytes = heading + std::string(reinterpret_cast<const char*>(data), size);
    const ExportRecords records = ExportRecords::parse(bytes, settings);
    std::string joined;
    for (std::size_t n = 0; n < records.size(); ++n)
        joined += records.text(n);
    require(joined == records.all(), "all the records are the records one after another");
    if (records.size() > 0) require(heading + joined == bytes, "the records are every byte after the heading");
    for (std::size_t n = 0; n < records.size(); ++n) {
        const ExportRecord record = records.record(n);
        ExportRecord found;
        const std::size_t at = records.find(record.path, record.output, record.imageFolder, found);
        require(at != ExportRecords::None && found.path == record.path && found.output == record.output &&
                    found.imageFolder == record.imageFolder,
                "a record is found by its file's key");
        std::string written;
        appendRecord(written, record);
        const ExportRecords again = ExportRecords::parse(heading + written, settings);
        require(again.size() == 1, "a record written again is one record");
        std::string rewritten;
        appendRecord(rewritten, again.record(0));
        require(rewritten == written, "a record written again reads back as the same");
    }
    return 0;
}
