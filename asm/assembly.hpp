#pragma once

// The assembler's state, shared by its rooms: the passes over the lines and
// the labels (assembler.cpp), the instructions (instructions.cpp), the
// directives and includes (directives.cpp), macros (macros.cpp), the
// object file (object_writer.cpp) and the listing (listing_writer.cpp).
// One Assembler makes one Result; none of it is seen outside the library.

#include "assembler.hpp"
#include "items.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace m65::assembly {

namespace statement {
constexpr std::uint8_t Error = 0, If = 1, Else = 2, EndIf = 3, Macro = 4, EndMacro = 5, Title = 6, Call = 7, Page = 8,
                       Word = 9, ErrorText = 10, Byte = 11, ScreenByte = 12, DoubleByte = 13, End = 14, Opt = 15,
                       Tab = 16, Include = 17, Storage = 18, Org = 19, Equ = 20, Float = 24, CharacterByte = 25,
                       Comment = 26, Local = 27, Set = 28, Origin = 29, Equate = 30, Redefine = 31, WholeLine = 88;
}
namespace opt {
constexpr std::uint8_t No = 69, Obj = 70, List = 73, MacroList = 75;
}

inline constexpr std::size_t LargestSegment = 252;
inline constexpr std::size_t DeepestMacros = 256;
inline constexpr std::size_t DeepestIncludes = 32;

// The text of a body (or of its first bytes), as the listing writes it.
std::string listedText(std::span<const std::uint8_t> body);

// A line's parts: label, statement and where its operand begins.
struct Parts {
    std::optional<std::string_view> label;
    std::optional<std::uint8_t> statement; // none for a label alone or a line of text
    std::size_t operand = 0;
};
Parts partsOf(std::span<const std::uint8_t> body);

class Assembler final : public Scope {
public:
    Assembler(Sources& sources, const Options& options, Result& result)
        : sources_(sources), options_(options), result_(result) {}

    void run();

private:
    static constexpr std::size_t MostLaterPasses = 8;
    static constexpr std::size_t MostOtherUses = 5; // named in an undefined label's message

    // --- the assembly's state -------------------------------------------

    struct Argument {
        Value value;
        std::string text;                   // of a string
        LineRef line;                       // of an expression: made its text when it is asked for
        std::size_t from = 0, to = 0;       // in that line's body
        bool string = false;
        bool textMade = false; // `text` holds an expression's text already
    };
    struct Expansion {
        std::vector<Argument> arguments;
        std::size_t depth = 0;
        std::optional<std::size_t> listedCall; // the listed line of the call, which its bytes go to
    };
    struct Macro {
        std::string name;
        std::uint32_t file = 0, first = 0, last = 0; // its body: records first .. last - 1
        LineRef where;
    };
    struct Defining {
        Macro macro;            // its name, and its .MACRO line as `where`
        std::size_t nested = 0; // .MACRO lines inside it
    };
    struct Entry {
        std::string name;
        Value value;
        int definedPass = 0; // the last pass that defined it
        int referencedPass = 0;
        bool redefinable = false;
        LineRef where;
    };
    struct Condition {
        bool active;    // its lines are assembled
        bool outer;     // the lines around it are
        bool taken;     // a branch was taken
        LineRef where;
    };
    struct Use {
        std::size_t order;
        LineRef where;
        std::size_t column;
    };
    struct Segment {
        std::uint16_t start;
        Bytes bytes;
        std::vector<LineRef> origins;
    };

    // --- the passes and the lines (assembler.cpp) ---------------------------

    void pass();
    void startPass();
    void lines(std::uint32_t file, std::uint32_t first, std::uint32_t last, Expansion* expansion);
    void line();
    bool active() const { return conditions_.empty() || conditions_.back().active; }
    void condition(std::uint8_t statement);

    // --- labels (assembler.cpp) ----------------------------------------------

    // ?NAME after a .LOCAL belongs to the region that it began.
    bool regional(std::string_view name) const { return region_ != 0 && !name.empty() && name[0] == '?'; }
    std::string regionKey(std::string_view name) const;
    Entry* findEntry(std::string_view name);
    Entry& entryFor(std::string_view name);
    void defineLabel(std::string_view name, Value value, bool redefinable = false);
    std::optional<Value> symbol(const Item& name) override;
    bool defined(const Item& name) override;
    bool referenced(const Item& name) override;
    std::uint16_t locationCounter() override { return pc_; }

    // --- problems (assembler.cpp) --------------------------------------------

    // A column of the current line: of a text source, in the line as it was
    // typed; of a tokenized one, in the line as m65 list writes it.
    std::size_t columnAt(std::size_t bodyOffset) const;
    // "line 120", or "LIB.M65 line 120" in another file than `from`'s.
    std::string placeOf(LineRef where, std::optional<LineRef> from = std::nullopt) const;
    void problem(LineRef where, std::size_t column, std::string message);
    // Errors are said in a later pass, where every label is known; what the
    // first pass must know, it says itself (sayNow, in any pass).
    void error(std::size_t bodyOffset, std::string message) override;
    void sayNow(std::size_t bodyOffset, std::string message);
    void warning(std::string message);

    // --- operands (assembler.cpp) --------------------------------------------

    std::optional<Value> expression(std::size_t& at) { return evaluate(items_, at, *this); }
    // Nothing may follow the operand's last expression.
    bool endOfOperand(std::size_t at);
    // A value that the first pass must know when the line is reached.
    std::optional<Value> knownValue(std::size_t& at, const char* what);
    // Comma-separated lists.
    bool comma(std::size_t& at);

    // --- instructions (instructions.cpp) -------------------------------------

    void instruction(std::uint8_t statement);

    // --- directives (directives.cpp) -----------------------------------------

    void directive(std::uint8_t statement);
    // .BYTE, .SBYTE and .CBYTE: numbers as their low byte, strings as their
    // characters (with .SBYTE, every byte so made as its screen code); a
    // leading +EXPR is added to every item after it.
    void bytes(std::uint8_t statement);
    // .FLOAT: each number in the six bytes of the Atari's floating point.
    void floats();
    void options();
    // .INCLUDE #Dn:NAME: the file's lines in place, and a new segment after them.
    void include();

    // --- macros (macros.cpp) -------------------------------------------------

    // A line of a macro's body while it is being defined.
    void collect(std::uint32_t record);
    std::optional<Value> argument(std::uint16_t n, const Item& at) override;
    std::optional<std::string> argumentString(std::uint16_t n, const Item& at) override;
    // An expression's string is its text, as the listing writes it.
    static std::string textBetween(const Bytes& body, std::size_t from, std::size_t to);
    // The number N of an argument that is %N, %$N or %$(EXPR) and nothing
    // more, from `at` to `end`: one of the enclosing call's arguments,
    // passed on whole. (An error in EXPR is said, and gives none.)
    std::optional<std::size_t> passedOn(std::size_t at, std::size_t end);
    // A macro's call: its arguments, then its body in place.
    void call();

    // --- the object file (object_writer.cpp) ---------------------------------

    void advance(std::size_t count) { pc_ = static_cast<std::uint16_t>(pc_ + count); }
    void emit(std::uint8_t byte);
    void writeObject();

    // --- the listing (listing_writer.cpp) ------------------------------------

    static constexpr std::size_t NotListed = static_cast<std::size_t>(-1);
    // The line in the listing, where .OPT LIST lists it; its index there.
    std::size_t listLine(bool withAddress = true);

    Sources& sources_;
    const Options& options_;
    Result& result_;

    int pass_ = 1;
    bool final_ = false;   // the bytes, the listing and the errors are made
    bool changed_ = false; // a label used before its definition changed its value
    std::uint16_t pc_ = 0, offset_ = 0;
    bool object_ = true, list_ = true, macroList_ = false, ended_ = false;
    bool stopped_ = false; // by a file that could not be included
    std::size_t region_ = 0, instruction_ = 0, order_ = 0;
    std::size_t listedIndex_ = NotListed;
    std::vector<std::uint8_t> zeroPages_;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> symbols_;
    std::map<std::string, Macro, std::less<>> macros_;
    std::optional<Defining> defining_;
    std::vector<Condition> conditions_;
    std::map<std::string, std::uint32_t> opened_; // by device and name
    std::vector<std::string> includes_;           // the files being included, outermost first
    std::vector<Segment> segments_;
    bool segmentOpen_ = false;
    std::map<std::string, std::vector<Use>> undefined_;
    std::vector<std::pair<std::size_t, Problem>> errors_;
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> reported_;

    LineRef line_;
    const std::vector<std::uint8_t>* body_ = nullptr;
    Expansion* expansion_ = nullptr;
    std::vector<Item> items_;
    std::deque<std::string> joined_; // of items_
};

} // namespace m65::assembly
