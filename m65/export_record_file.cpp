// The record of an export run as a file in the output folder.

#include "export_record.hpp"

#include "host.hpp"

namespace m65 {

ExportRecords ExportRecords::read(const std::string& root, const std::string& settings) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (host::readFile(root + "/" + FileName, std::size_t{1} << 30, bytes, size) != 0 || size != bytes.size()) return {};
    return parse(std::string(bytes.begin(), bytes.end()), settings);
}

int ExportRecords::write(const std::string& root, const std::string& record) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    return host::writeWholeFile(root + "/" + FileName, bytes, true);
}

} // namespace m65
