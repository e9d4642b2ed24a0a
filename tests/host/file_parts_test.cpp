// Files read in parts: each part read as it is first asked for, and a file
// that has become shorter since it was opened never read as bytes.

#include "file_buffer.hpp"
#include "host.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace m65::host {
namespace {

bool always(std::span<const std::uint8_t>, std::uint64_t) { return true; }
bool never(std::span<const std::uint8_t>, std::uint64_t) { return false; }

struct PartsFile : testing::Test {
    std::string path = testing::TempDir() + "parts-" + std::to_string(::getpid()) + ".bin";
    std::vector<std::uint8_t> bytes;

    void SetUp() override {
        for (std::size_t i = 0; i < 200'000; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::remove(path.c_str()); }

    bool holds(const FileBuffer& read, std::size_t from, std::size_t count) const {
        return std::equal(read.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          read.bytes.begin() + static_cast<std::ptrdiff_t>(from + count), bytes.begin() + static_cast<std::ptrdiff_t>(from));
    }
};

TEST_F(PartsFile, EachPartIsTheFilesOnceItIsAskedFor) {
    FileBuffer read;
    std::uint64_t size = 0;
    ASSERT_EQ(readImage(path, bytes.size(), read, size, nullptr, false, nullptr, always), 0);
    ASSERT_TRUE(read.parts);
    EXPECT_EQ(size, bytes.size());
    ASSERT_EQ(read.bytes.size(), bytes.size());
    EXPECT_TRUE(holds(read, 0, 16)); // the first part, read as the file is opened
    for (const auto& [from, count] : std::vector<std::pair<std::size_t, std::size_t>>{
             {150'000, 256}, {16'383, 2}, {199'990, 10}, {0, 200'000}}) {
        ASSERT_TRUE(read.fill(from, count)) << from;
        EXPECT_TRUE(holds(read, from, count)) << from;
    }
    EXPECT_FALSE(read.fill(199'990, 11)); // past the end
    EXPECT_EQ(read.error(), 0);
}

TEST_F(PartsFile, AFileCutShortSinceItWasOpenedGivesAnErrorNotBytes) {
    FileBuffer read;
    std::uint64_t size = 0;
    ASSERT_EQ(readImage(path, bytes.size(), read, size, nullptr, false, nullptr, always), 0);
    ASSERT_EQ(::truncate(path.c_str(), 50'000), 0);
    EXPECT_FALSE(read.fill(100'000, 256));
    EXPECT_EQ(read.error(), EIO);
    EXPECT_FALSE(read.complete());
    EXPECT_TRUE(read.fill(20'000, 100)); // what the file still holds
    EXPECT_TRUE(holds(read, 20'000, 100));
}

TEST_F(PartsFile, AFileNotWantedInPartsIsReadWhole) {
    FileBuffer read;
    std::uint64_t size = 0;
    ASSERT_EQ(readImage(path, bytes.size(), read, size, nullptr, false, nullptr, never), 0);
    EXPECT_FALSE(read.parts);
    ASSERT_EQ(read.bytes.size(), bytes.size());
    EXPECT_TRUE(holds(read, 0, bytes.size()));
    // Nor at all where only the first bytes are wanted.
    ASSERT_EQ(readImage(path, bytes.size(), read, size, never, false, nullptr, always), 0);
    EXPECT_FALSE(read.parts);
    EXPECT_EQ(read.bytes.size(), 16u);
    EXPECT_EQ(size, bytes.size());
}

} // namespace
} // namespace m65::host

// The system layer's entry point runs the program; here, the tests.
int m65::runM65(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
