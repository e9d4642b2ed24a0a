#pragma once

#include <cstdint>
#include <string_view>

namespace m65 {

// Where decoded text goes. The sink adds nothing of its own, no line ends
// included: what the decoder hands it is what the destination receives.
class OutputSink {
public:
    // Text composed by the decoder: 7-bit characters, written as those bytes.
    virtual void writeText(std::string_view text) = 0;
    // A byte copied from the tokenized file, written unchanged.
    virtual void writeRawByte(std::uint8_t byte) = 0;

protected:
    ~OutputSink() = default;
};

} // namespace m65
