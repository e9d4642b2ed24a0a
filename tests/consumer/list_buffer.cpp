// Lists a tokenized program held in memory, the way an emulator or a disk
// image tool would, into a sink of its own.

#include <m65tools/buffer_source.hpp>
#include <m65tools/line_decoder.hpp>
#include <m65tools/tokenized_file.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

class StringSink final : public m65::OutputSink {
public:
    void writeText(std::string_view text) override { written.append(text); }
    void writeRawByte(std::uint8_t byte) override { written.push_back(static_cast<char>(byte)); }
    std::string written;
};

// 10 START LDA #$10 / 20 RTS
const std::uint8_t Program[] = {0xFE, 0xFE, 0x11, 0x00, 0x0A, 0x00, 0x0D, 0x85, 'S',  'T', 'A',
                                'R',  'T',  0x51, 0x3E, 0x06, 0x10, 0x14, 0x00, 0x04, 0x3A};

} // namespace

int main() {
    m65::BufferSource source(Program);
    m65::TokenizedFile file(source, m65::ListerReading);
    if (file.checkHeader()) return 1;
    const m65::LineDecoder decoder({true, 0xFF, m65::ListerVocabulary, m65::UnknownTokenPolicy::Mark, "\n"});
    StringSink sink;
    m65::LineRecord record;
    while (file.nextRecord(record) == m65::RecordStatus::Delivered)
        decoder.decodeLine(record, sink);
    std::fputs(sink.written.c_str(), stdout);
    return sink.written == "   10\tSTART\tLDA #$10 \n   20\t\tRTS \n" ? 0 : 1;
}
