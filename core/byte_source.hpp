#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace m65 {

// The bytes of one open tokenized file, as a program's own I/O delivers them.
// The reader never touches the platform; each program binds it to a source.
class ByteSource {
public:
    // Copies up to `count` bytes into `into` and returns how many arrived.
    // Fewer arrive only at the end of the file or after a failure.
    virtual std::size_t read(std::uint8_t* into, std::size_t count) = 0;

    // True when every byte of the file has been consumed.
    virtual bool atEnd() = 0;

    // Hands over the bytes that the source holds in memory from the read
    // position on, fetching its next block first when it holds none, and
    // moves the read position past them. They stay where they are until the
    // next call of any of these operations, so that the reader can take its
    // records from there without copying them. An empty span at the end of
    // the file, after a failure, or from a source that holds no bytes of its
    // own (the reader then uses read).
    virtual std::span<const std::uint8_t> takeHeld() { return {}; }

    // The system's error code of the first read or positioning that failed,
    // 0 while none has. A failure is never mistaken for the end of the file.
    virtual int failure() const = 0;

    // The size measured on the open file itself; the read position is left
    // where it was. Nothing when the file cannot be measured (see failure()).
    virtual std::optional<std::uint64_t> sizeOfOpenFile() { return std::nullopt; }

    // The size that the file system reports for the name the file was opened
    // with. Nothing when it reports none, which matches no length field.
    virtual std::optional<std::uint64_t> sizeByName() { return std::nullopt; }

protected:
    ~ByteSource() = default;
};

} // namespace m65
