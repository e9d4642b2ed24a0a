// The object file: the bytes as they are made, in segments of at most 252
// bytes, and the executable framed as MAC/65 frames it.

#include "assembly.hpp"

namespace m65::assembly {

// Takes the assembled bytes one at a time and frames them as an object file. emit moves the
// location counter on by one at each call, but keeps the byte only when final_ is set: in a
// listing entry, and in segments_ if object_ is set. Each segment holds one origin line per byte,
// and writeObject keeps result_.origins in step with result_.object.
void Assembler::emit(std::uint8_t byte) {
    if (final_) {
        if (listedIndex_ != NotListed && (!expansion_ || macroList_)) result_.listed[listedIndex_].bytes.push_back(byte);
        else if (expansion_ && expansion_->listedCall) result_.listed[*expansion_->listedCall].bytes.push_back(byte);
        if (object_) {
            const std::uint16_t address = static_cast<std::uint16_t>(pc_ + offset_);
            // A new segment where the location counter jumps, and past 252 bytes.
            if (!segmentOpen_ || segments_.back().bytes.size() >= LargestSegment ||
                static_cast<std::uint16_t>(segments_.back().start + segments_.back().bytes.size()) != address ||
                segments_.back().start + segments_.back().bytes.size() > 0xFFFF) {
                segments_.push_back({address, {}, {}});
                segmentOpen_ = true;
            }
            segments_.back().bytes.push_back(byte);
            segments_.back().origins.push_back(line_);
        }
    }
    advance(1);
}

void Assembler::writeObject() {
    Bytes& object = result_.object;
    std::vector<LineRef>& origins = result_.origins;
    object = {0xFF, 0xFF};
    origins.assign(2, segments_.empty() ? LineRef{} : segments_[0].origins[0]);
    for (const Segment& segment : segments_) {
        // The last address is inclusive: 3 bytes from 0x2000 give the header 00 20 02 20.
        const std::uint16_t last = static_cast<std::uint16_t>(segment.start + segment.bytes.size() - 1);
        for (std::uint8_t b : {static_cast<std::uint8_t>(segment.start & 0xFF), static_cast<std::uint8_t>(segment.start >> 8),
                               static_cast<std::uint8_t>(last & 0xFF), static_cast<std::uint8_t>(last >> 8)}) {
            object.push_back(b);
            origins.push_back(segment.origins[0]);
        }
        object.insert(object.end(), segment.bytes.begin(), segment.bytes.end());
        origins.insert(origins.end(), segment.origins.begin(), segment.origins.end());
    }
    // Without segments the result is empty, not a bare FF FF.
    if (segments_.empty()) object.clear(), origins.clear();
}

} // namespace m65::assembly
