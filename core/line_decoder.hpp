#pragma once

#include "output_sink.hpp"
#include "token_vocabulary.hpp"
#include "tokenized_file.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace m65 {

enum class UnknownTokenPolicy {
    Diagnose, // write nothing for the token; the caller reports it
    Mark,     // write "!!!!unknown token:XX" into the output
};

struct DecoderProfile {
    bool numberLines;           // "%5i\t" in front of every line
    std::uint8_t characterMask; // ANDed with whole-line text and inline strings
    const TokenVocabulary& vocabulary;
    UnknownTokenPolicy unknownTokens;
    std::string_view lineEnd; // after every line decoded to its end
};

struct DecodeOutcome {
    enum Kind { LineDone, UnknownStatement, UnknownOperand };
    Kind kind = LineDone;
    std::uint8_t token = 0; // the token without text, for the two failure kinds
};

inline constexpr std::string_view UnknownTokenMarker = "!!!!unknown token:";

// Turns the body of one line record back into a line of source text. It
// keeps nothing from one record to the next and never reads outside the body.
class LineDecoder {
  public:
    explicit LineDecoder(const DecoderProfile& profile) : profile_(profile) {}

    void writeLineNumber(std::uint16_t lineNumber, OutputSink& sink) const;
    DecodeOutcome decodeBody(std::span<const std::uint8_t> body, OutputSink& sink) const;
    void endLine(OutputSink& sink) const { sink.writeText(profile_.lineEnd); }

    // writeLineNumber, decodeBody, and endLine after LineDone.
    DecodeOutcome decodeLine(const LineRecord& record, OutputSink& sink) const;

  private:
    DecodeOutcome unknown(DecodeOutcome::Kind kind, std::uint8_t token, OutputSink& sink) const;

    DecoderProfile profile_;
};

} // namespace m65
