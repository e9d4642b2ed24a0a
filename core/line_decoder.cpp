/*
 * Compiles the decoder's OutputSink forms once, matching the extern template declarations in the
 * header.
 */
#include "line_decoder.hpp"

namespace m65 {

template void LineDecoder::writeLineNumber(std::uint16_t, OutputSink&) const;
template DecodeOutcome LineDecoder::decodeBody(std::span<const std::uint8_t>, OutputSink&) const;
template DecodeOutcome LineDecoder::decodeLine(const LineRecord&, OutputSink&) const;

} // namespace m65
