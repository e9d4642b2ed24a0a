#pragma once

#include "output_sink.hpp"

#include <gtest/gtest.h>

#include <string>

namespace m65::fixtures {

// Collects what a decoder writes. Composed text must be 7-bit; bytes copied
// from the file arrive through writeRawByte.
class StringSink final : public OutputSink {
public:
    void writeText(std::string_view text) override {
        for (char c : text)
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "8-bit text in " << text;
        written.append(text);
    }
    void writeRawByte(std::uint8_t byte) override { written.push_back(static_cast<char>(byte)); }

    std::string written;
};

} // namespace m65::fixtures
