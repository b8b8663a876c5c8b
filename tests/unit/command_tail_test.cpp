/*
 * Checks both directions of the command tail: splitting it into words, and building it from
 * arguments or from a Windows command line. The parser tests put a tail into the simulated PC, and
 * each parse fills the global arg_table anew. The builders return null when they accept and a
 * TailRefusal when they do not, so the tests branch on that pointer before they look at the tail.
 * The Windows builder asks a look-up function for the short names of arguments with blanks; here
 * that is look_up, which needs short_names set before the build and reads its answers from there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/sim/sim.hpp"
#include "shell/command_tail.hpp"

namespace {

// The words are copied out of arg_table, so the result stays valid when a later parse overwrites
// the table. A length_byte other than the default lets a test claim a length that differs from
// that of the text.
std::vector<std::string> words_of(const std::string& tail, int length_byte = -1) {
    sim_reset();
    sim_set_command_tail(tail, length_byte);
    parse_command_tail();
    std::vector<std::string> words;
    for (int i = 0; i < arg_table.arg_count; ++i) {
        words.push_back(arg_table.arg_words[i]);
    }
    return words;
}

struct TailCase {
    const char* name;
    std::string tail;
    std::vector<std::string> words;
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, SplitsIntoWords) { EXPECT_EQ(words_of(GetParam().tail), GetParam().words); }

// As long as the tail area, 127 characters, so not even the usual leading blank fits beside it.
const std::string FULL_WORD(127, 'x');

// Only the blank separates words here. A tab stays inside its word, and double quotes are ordinary
// characters, so "My File" in quotes comes out as two words, each with one quote. Of twelve words
// the first ten are kept and the rest dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTail,
    ::testing::Values(TailCase{"empty", "", {}}, TailCase{"blanks_only", "     ", {}},
                      TailCase{"one_word", " notes.txt", {"notes.txt"}},
                      TailCase{"blanks_make_no_empty_words", " a  b ", {"a", "b"}},
                      TailCase{"tab_belongs_to_word", " a\tb", {"a\tb"}},
                      TailCase{"quotes_and_case_kept", " \"My File\" X", {"\"My", "File\"", "X"}},
                      TailCase{"twelve_words_keep_ten",
                               " 1 2 3 4 5 6 7 8 9 10 11 12",
                               {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
                      TailCase{"tenth_word_runs_to_end",
                               " a b c d e f g h i last",
                               {"a", "b", "c", "d", "e", "f", "g", "h", "i", "last"}},
                      TailCase{"word_fills_whole_tail", FULL_WORD, {FULL_WORD}}),
    [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

// The comparison uses memcmp because a string comparison would stop at the first NUL. "ab" and its
// NUL take offsets 0 to 2, so the second word has to start at offset 3, however many blanks stood
// between the two in the tail.
TEST(CommandTailText, WordsArePackedWithOneNulEach) {
    words_of("  ab   c ");
    EXPECT_EQ(0, memcmp(arg_table.arg_text, "ab\0c\0", 5));
    EXPECT_EQ(arg_table.arg_text, arg_table.arg_words[0]);
    EXPECT_EQ(arg_table.arg_text + 3, arg_table.arg_words[1]);
}

// No blank follows the j, so the NUL after it must come from reaching the end of the tail, not
// from replacing a separator.
TEST(CommandTailText, TenthWordAtEndIsTerminated) {
    words_of(" a b c d e f g h i j");
    ASSERT_EQ(10, arg_table.arg_count);
    EXPECT_STREQ("j", arg_table.arg_words[9]);
    EXPECT_EQ('\0', arg_table.arg_words[9][1]);
}

TEST(CommandTailText, StopsAtTheBlankAfterTheTenthWord) {
    // The text after the tenth word never reaches arg_text.
    words_of(" a b c d e f g h i j kkk");
    EXPECT_EQ(10, arg_table.arg_count);
    // The explicit size makes the search cover the whole array, beyond the NULs between words. The
    // ten kept words are the letters a to j, so a k could come from this tail only through the
    // eleventh word.
    EXPECT_EQ(std::string::npos, std::string(arg_table.arg_text, ARG_TEXT_SIZE).find('k'));
}

TEST(CommandTailText, LengthByteBeyondTailAreaReadsOnly127Characters) {
    // The tail area holds 127 characters; a length byte of 255 must not make the parser read
    // past it (AddressSanitizer watches the simulated tail buffer).
    std::vector<std::string> words = words_of(std::string(127, 'y'), 255);
    ASSERT_EQ(1u, words.size());
    EXPECT_EQ(std::string(127, 'y'), words[0]);
}

// Length 3 covers the blank, the a and the b; the c lies beyond it and must not be read as part of
// the word.
TEST(CommandTailText, LengthByteShorterThanTextIsObeyed) {
    EXPECT_EQ(std::vector<std::string>{"ab"}, words_of(" abc", 3));
}

} // namespace

namespace {

// Gives the text of a built tail. Byte 0 holds the length, the text starts at byte 1, and the CR
// follows the text without being counted: for " ab" byte 0 is 3 and the CR is byte 4.
std::string tail_text(const ::CommandTail& tail) {
    EXPECT_EQ('\r', tail.bytes[1 + tail.bytes[0]]) << "the tail ends in a CR";
    return std::string(reinterpret_cast<const char*>(tail.bytes + 1), tail.bytes[0]);
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string tail;    // when accepted
    std::string refusal; // a word of the refusal, or "" when accepted
};

class TailFromArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(TailFromArguments, GivesEachArgumentOneBlankOrRefuses) {
    const ArgumentsCase& c = GetParam();
    std::vector<const char*> arguments;
    // The loop variable has to be a reference: the vector keeps only pointers, and those of a
    // copied string would dangle after each round.
    for (const std::string& argument : c.arguments) {
        arguments.push_back(argument.c_str());
    }
    ::CommandTail tail; // the one of the platform, not the test suite above
    const TailRefusal* refusal =
        tail_from_arguments(&tail, static_cast<int>(arguments.size()), arguments.data());
    if (c.refusal.empty()) {
        ASSERT_EQ(nullptr, refusal) << refusal->what;
        EXPECT_EQ(c.tail, tail_text(tail));
    } else {
        ASSERT_NE(nullptr, refusal);
        EXPECT_NE(std::string::npos, std::string(refusal->what).find(c.refusal)) << refusal->what;
        EXPECT_EQ(0x57, refusal->code);
    }
}

// Every argument costs its own length plus one blank, and 127 is the limit. One argument of 126
// characters gives 127 and fits, one of 127 gives 128 and is refused, and 60 + 66 with two blanks
// is 128 as well. An argument that is empty or contains a blank is refused too, since the parser
// could not give it back as one word.
INSTANTIATE_TEST_SUITE_P(
    Cases, TailFromArguments,
    ::testing::Values(
        ArgumentsCase{"none", {}, "", ""}, ArgumentsCase{"one", {"notes.txt"}, " notes.txt", ""},
        ArgumentsCase{
            "tab_and_bytes_kept", {"a\tb", "\xC3\x9C", "\"q\""}, " a\tb \xC3\x9C \"q\"", ""},
        ArgumentsCase{"exactly_127", {std::string(126, 'n')}, " " + std::string(126, 'n'), ""},
        ArgumentsCase{"one_over", {std::string(127, 'n')}, "", "127"},
        ArgumentsCase{"two_over", {std::string(60, 'a'), std::string(66, 'b')}, "", "127"},
        ArgumentsCase{"blank", {"my letter.txt"}, "", "blank"},
        ArgumentsCase{"empty", {"", "file.txt"}, "", "empty"}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> arguments;
};

class WindowsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsSplit, FollowsTheCRuntimeRules) {
    const SplitCase& c = GetParam();
    std::vector<std::string> arguments;
    // The program name is skipped by a call of its own because it follows other quoting rules: a
    // backslash before a quote does not escape it there, as the last case below shows.
    const char* p = windows_skip_program_name(c.line.c_str());
    char text[64];
    size_t size = 0;
    while (windows_next_argument(&p, text, sizeof text, &size)) {
        // The size counts the whole argument even when the buffer holds only part of it, so this
        // must stop the test before text is read for size characters.
        ASSERT_LT(size, sizeof text);
        arguments.emplace_back(text, size);
    }
    // The last call, the one that returns false, must have consumed trailing blanks and left the
    // pointer at the end of the line.
    EXPECT_EQ('\0', *p);
    EXPECT_EQ(c.arguments, arguments);
}

// The rows of the runtime's own documentation first, then the spellings wine and the runtime
// give an argument that holds double quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsSplit,
    ::testing::Values(
        SplitCase{"documented_1", R"(p "a b c" d e)", {"a b c", "d", "e"}},
        SplitCase{"documented_2", R"(p "ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
        SplitCase{"documented_3", R"(p a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        SplitCase{"documented_4", R"(p a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        SplitCase{"documented_5", R"(p a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        SplitCase{"documented_6", R"(p a"b"" c d)", {"ab\" c d"}},
        SplitCase{"escaped_quotes", R"(p "\"my letter.txt\"")", {"\"my letter.txt\""}},
        SplitCase{"doubled_quotes", R"(p """my letter.txt""")", {"\"my letter.txt\""}},
        SplitCase{
            "trailing_backslash_of_a_folder", R"(p "C:\Old Files\\" x)", {"C:\\Old Files\\", "x"}},
        SplitCase{
            "odd_backslashes_keep_the_run_open", R"(p "C:\Old Files\" x)", {"C:\\Old Files\" x"}},
        SplitCase{"unclosed_run_ends_with_the_line", "p \"a b", {"a b"}},
        SplitCase{"empty_quoted", "p \"\" x", {"", "x"}},
        SplitCase{"tabs_separate", "p\ta\t\tb ", {"a", "b"}}, SplitCase{"no_arguments", "p   ", {}},
        SplitCase{"quoted_program_name", R"("C:\Program Files\e.exe" a)", {"a"}},
        SplitCase{"program_name_quoted_in_part", R"(C:\"Program Files"\e.exe a)", {"a"}},
        SplitCase{"program_name_keeps_backslash_quote", R"("C:\dir\"x y)", {"y"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Five bytes hold "abcd" and a NUL, while the size reports all 8 characters. The pointer still
// moves past the closing quote, so an argument that is too long does not disturb the next one.
TEST(WindowsSplitText, TextBeyondTheBufferIsCountedNotWritten) {
    const char* p = "\"abcdefgh\" next";
    char text[5];
    size_t size = 0;
    ASSERT_TRUE(windows_next_argument(&p, text, sizeof text, &size));
    EXPECT_EQ(8u, size);
    EXPECT_STREQ("abcd", text);
    EXPECT_STREQ(" next", p);
}

// The short names a look-up finds, and the DOS code of one that it does not.
struct ShortNames {
    // Long name to short name; the key must match exactly, including its case.
    std::map<std::string, std::string> names;
    uint16_t missing = 0x02;
    // Names in the order of the calls; an empty list proves that no look-up took place.
    std::vector<std::string> asked;
};
// look_up has no parameter for a context, so it finds the table of the running test here. It is
// dereferenced unchecked and must be set before a line is built.
ShortNames* short_names = nullptr;

// Returns the length of the short name without its NUL, or 0 with the code set when the name is
// unknown. A name that does not fit is not written, but its length is still returned, so the
// caller can tell from a result not below capacity.
size_t look_up(const char* name, char* short_name, size_t capacity, uint16_t* code) {
    short_names->asked.emplace_back(name);
    auto found = short_names->names.find(name);
    if (found == short_names->names.end()) {
        *code = short_names->missing;
        return 0;
    }
    if (found->second.size() < capacity) {
        memcpy(short_name, found->second.c_str(), found->second.size() + 1);
    }
    return found->second.size();
}

class WindowsTail : public ::testing::Test {
  protected:
    void SetUp() override {
        names.names = {{"my letter.txt", "MY_L~PR2.TXT"},
                       {"Old Files\\notes from 1990.txt", "OLDFIL~1\\NOTESF~1.TXT"},
                       {"a b", "A B"},
                       {"other letter.txt", "MY_L~PR2.TXT"}, // a twin's short name
                       {std::string("long ") + std::string(120, 'x'), std::string(126, 'L')}};
        short_names = &names;
    }
    void TearDown() override { short_names = nullptr; }

    const TailRefusal* build(const std::string& line) {
        return windows_build_tail(&command_line, line.c_str(), look_up);
    }
    std::string tail() { return tail_text(command_line.tail); }

    ShortNames names;
    WindowsCommandLine command_line;
};

// Only the program name is taken away. The blanks after it, the tab and the blank at the end all
// stay, and without a quoted argument no short name is asked for.
TEST_F(WindowsTail, CarriesBlanksTabsAndUnquotedWordsByteForByte) {
    ASSERT_EQ(nullptr, build("eoftrim.exe  a.txt\t b\\c\\  /x "));
    EXPECT_EQ("  a.txt\t b\\c\\  /x ", tail());
    EXPECT_TRUE(names.asked.empty());
    EXPECT_EQ(0, command_line.substitution_count);
}

// Quotes alone do not cause a look-up; a blank inside the argument does. The quotes that group
// text vanish, and the escaped one stays as a plain character.
TEST_F(WindowsTail, QuotedTextWithoutBlanksIsPassedOnAsItIs) {
    ASSERT_EQ(nullptr, build(R"(e "letter.txt" a\"b "x"y)"));
    EXPECT_EQ(" letter.txt a\"b xy", tail());
    EXPECT_TRUE(names.asked.empty());
}

// The program sees the short name, and windows_long_name leads it back to the name the user typed,
// whatever the case of the letters.
TEST_F(WindowsTail, TextWithBlanksBecomesItsShortNameAndOpensTheLongName) {
    ASSERT_EQ(nullptr,
              build(R"("C:\eoftrim.exe" "my letter.txt" "Old Files\notes from 1990.txt")"));
    EXPECT_EQ(" MY_L~PR2.TXT OLDFIL~1\\NOTESF~1.TXT", tail());
    EXPECT_STREQ("my letter.txt", windows_long_name(&command_line, "MY_L~PR2.TXT"));
    EXPECT_STREQ("my letter.txt", windows_long_name(&command_line, "my_l~pr2.txt"));
    EXPECT_STREQ("Old Files\\notes from 1990.txt",
                 windows_long_name(&command_line, "OLDFIL~1\\NOTESF~1.TXT"));
    // One character short of a known name, so there is no match. EXPECT_EQ compares the addresses
    // here: an unknown name must come back as the very pointer passed in.
    const char* other = "MY_L~PR2.TX";
    EXPECT_EQ(other, windows_long_name(&command_line, other));
}

TEST_F(WindowsTail, EscapedQuotesAreTheNamesOwn) {
    // Differs from the default 0x02, so the check below shows that the refusal carries the code of
    // the look-up and not a fixed one.
    names.missing = 0x03;
    const TailRefusal* refusal = build(R"(e "\"my letter.txt\"")");
    ASSERT_NE(nullptr, refusal);
    EXPECT_STREQ("\"my letter.txt\"", refusal->name);
    EXPECT_EQ(0x03, refusal->code);
    EXPECT_EQ(std::vector<std::string>{"\"my letter.txt\""}, names.asked);
}

// Both spellings lead to one short name and differ only in case, so they count as the same file.
// Names that differ in more than case are refused, as two_names_one_short_name shows.
TEST_F(WindowsTail, TheSameNameTwiceIsOneFile) {
    names.names["MY LETTER.TXT"] = "MY_L~PR2.TXT";
    ASSERT_EQ(nullptr, build(R"(e "my letter.txt" "MY LETTER.TXT")"));
    EXPECT_EQ(" MY_L~PR2.TXT MY_L~PR2.TXT", tail());
}

// The limit applies to the finished tail. As typed, the blank, two quotes and 125 characters make
// 128, one too many; the short name of 126 and its blank make exactly 127.
TEST_F(WindowsTail, ExactlyTheTailIsAccepted) {
    ASSERT_EQ(nullptr, build("e \"long " + std::string(120, 'x') + "\""));
    EXPECT_EQ(" " + std::string(126, 'L'), tail());
}

struct RefusalCase {
    const char* name;
    std::string line;
    std::string refusal;  // words of the refusal
    const char* argument; // the argument it names, or 0
    uint16_t code;
};

class WindowsTailRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WindowsTailRefusal, NamesWhatStandsInTheWay) {
    const RefusalCase& c = GetParam();
    ShortNames names;
    names.names = {{"my letter.txt", "MY_L~PR2.TXT"},
                   {"other letter.txt", "my_l~pr2.txt"},
                   {"blank short", "BLANK SH.ORT"},
                   {"long one", std::string(128, 'L')}};
    short_names = &names;
    // Cases run in one process share this object, so a build must not depend on what an earlier
    // line left in it.
    static WindowsCommandLine command_line;
    const TailRefusal* refusal = windows_build_tail(&command_line, c.line.c_str(), look_up);
    // Cleared before the first assertion, because a failing ASSERT leaves the function at once and
    // the pointer would outlive the local table.
    short_names = nullptr;
    ASSERT_NE(nullptr, refusal);
    EXPECT_NE(std::string::npos, std::string(refusal->what).find(c.refusal)) << refusal->what;
    if (c.argument == nullptr) {
        EXPECT_EQ(nullptr, refusal->name);
    } else {
        EXPECT_STREQ(c.argument, refusal->name);
    }
    EXPECT_EQ(c.code, refusal->code);
}

// The twin cases guard the way back from short to long names: once MY_L~PR2.TXT stands for "my
// letter.txt", the same word typed by the user would open that file too. The order of the two does
// not matter, nor does the case. Refusals for length name no argument, since it is the tail as a
// whole that is too long.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsTailRefusal,
    ::testing::Values(
        RefusalCase{"empty_quoted", "e \"\" file.txt", "empty", nullptr, 0x57},
        RefusalCase{"missing", "e \"no such file.txt\"", "no short name", "no such file.txt", 0x02},
        RefusalCase{"short_name_with_blank", "e \"blank short\"", "without blanks", "blank short",
                    0x57},
        RefusalCase{"short_name_too_long", "e \"long one\"", "127", nullptr, 0x57},
        RefusalCase{"raw_too_long", "e " + std::string(128, 'x'), "127", nullptr, 0x57},
        RefusalCase{"quoted_too_long", "e \"" + std::string(128, 'x') + "\"", "127", nullptr, 0x57},
        RefusalCase{"blanks_too_long", "e " + std::string(128, ' '), "127", nullptr, 0x57},
        RefusalCase{"twin_spelled_as_it_stands", "e MY_L~PR2.TXT \"my letter.txt\"",
                    "two different names", "MY_L~PR2.TXT", 0x57},
        RefusalCase{"twin_spelled_after", "e \"my letter.txt\" my_l~pr2.txt", "two different names",
                    "my_l~pr2.txt", 0x57},
        RefusalCase{"two_names_one_short_name", "e \"my letter.txt\" \"other letter.txt\"",
                    "two different names", "MY_L~PR2.TXT", 0x57}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

} // namespace
