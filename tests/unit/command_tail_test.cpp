#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim.hpp"
#include "shell/command_tail.hpp"

namespace {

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

const std::string FULL_WORD(127, 'x');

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

TEST(CommandTailText, WordsArePackedWithOneNulEach) {
    words_of("  ab   c ");
    EXPECT_EQ(0, memcmp(arg_table.arg_text, "ab\0c\0", 5));
    EXPECT_EQ(arg_table.arg_text, arg_table.arg_words[0]);
    EXPECT_EQ(arg_table.arg_text + 3, arg_table.arg_words[1]);
}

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
    EXPECT_EQ(std::string::npos, std::string(arg_table.arg_text, ARG_TEXT_SIZE).find('k'));
}

TEST(CommandTailText, LengthByteBeyondTailAreaReadsOnly127Characters) {
    // The tail area holds 127 characters; a length byte of 255 must not make the parser read
    // past it (AddressSanitizer watches the simulated tail buffer).
    std::vector<std::string> words = words_of(std::string(127, 'y'), 255);
    ASSERT_EQ(1u, words.size());
    EXPECT_EQ(std::string(127, 'y'), words[0]);
}

TEST(CommandTailText, LengthByteShorterThanTextIsObeyed) {
    EXPECT_EQ(std::vector<std::string>{"ab"}, words_of(" abc", 3));
}

} // namespace
