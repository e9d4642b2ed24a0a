/*
 * Splits whole command lines with ArgumentList and compares the parameters found with those listed
 * in a table. Each row becomes one run of the same test, which checks the count first, then the
 * parameters by index, then one index past the end. The same line with three more spaces is split
 * again and must give the same count.
 */
#include "argument_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarlume {
namespace {

struct SplitCase {
    // Becomes the end of the generated test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    std::wstring line;
    std::vector<std::wstring> parameters; // the program's own name not counted
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, FindsTheParameters) {
    const ArgumentList arguments = ArgumentList::split(GetParam().line);
    // A wrong count ends the test here, since the loop indexes both lists by it.
    ASSERT_EQ(arguments.count(), GetParam().parameters.size());
    for (std::size_t i = 0; i < arguments.count(); ++i)
        EXPECT_EQ(arguments.at(i), GetParam().parameters[i]) << i;
    // Past the end comes an empty string, just as for an empty quoted parameter, so only count()
    // tells the two apart.
    EXPECT_EQ(arguments.at(arguments.count()), L"");
    // Spaces at the end of the line add no parameter.
    EXPECT_EQ(ArgumentList::split(GetParam().line + L"   ").count(), arguments.count());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Split,
    ::testing::Values(
        SplitCase{"Nothing", L"", {}}, SplitCase{"ProgramOnly", L"tarlume.exe", {}},
        SplitCase{"OnlySpaces", L"tarlume.exe    ", {}},
        SplitCase{"QuotedProgramName", L"\"C:\\Program Files\\tarlume.exe\" GAME.M65", {L"GAME.M65"}},
        SplitCase{"NameAndFlags", L"tarlume  GAME.M65  -n -I", {L"GAME.M65", L"-n", L"-I"}},
        SplitCase{"TabIsNoSeparator", L"tarlume GAME.M65\t-n", {L"GAME.M65\t-n"}},
        SplitCase{"QuotedNameWithSpaces", L"tarlume \"my game.m65\" -n", {L"my game.m65", L"-n"}},
        SplitCase{"ParameterRightAfterClosingQuote", L"tarlume \"my game.m65\"-n", {L"my game.m65", L"-n"}},
        SplitCase{"QuoteNeverClosed", L"tarlume \"my game.m65 -n", {L"my game.m65 -n"}},
        SplitCase{"EmptyQuoted", L"tarlume \"\"", {L""}},
        SplitCase{"EmptyQuotedThenFlag", L"tarlume \"\" -i", {L"", L"-i"}},
        SplitCase{"QuoteInsideUnquoted", L"tarlume a\"b c", {L"a\"b", L"c"}},
        SplitCase{"QuoteAtTheVeryEnd", L"tarlume x \"", {L"x", L""}}),
    [](const auto& row) { return row.param.name; });
// clang-format on

} // namespace
} // namespace tarlume
