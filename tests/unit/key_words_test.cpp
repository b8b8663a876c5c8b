// The translation of piped input that the POSIX and Win32 keyboards share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_words.hpp"

namespace {

// The keys of `bytes` followed by `extra_reads` reads at the end of the input.
std::vector<uint16_t> keys_of(const std::string& bytes, int extra_reads) {
    PipedInput input = {};
    std::vector<uint16_t> keys;
    for (unsigned char c : bytes) {
        uint16_t key = 0xFFFF;
        if (key_of_piped_byte(&input, c, &key)) {
            keys.push_back(key);
        }
    }
    for (int i = 0; i < extra_reads; ++i) {
        uint16_t key = 0xFFFF;
        EXPECT_TRUE(key_of_piped_byte(&input, -1, &key));
        keys.push_back(key);
    }
    return keys;
}

struct PipedCase {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys; // then Enter at every read past the end
};

class PipedInputKeys : public ::testing::TestWithParam<PipedCase> {};

TEST_P(PipedInputKeys, LinesEndInEnterAndSoDoesTheEndOfInput) {
    std::vector<uint16_t> expected = GetParam().keys;
    expected.insert(expected.end(), 3, KEY_ENTER);
    EXPECT_EQ(expected, keys_of(GetParam().bytes, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipedInputKeys,
    ::testing::Values(PipedCase{"empty", "", {}}, PipedCase{"lf", "a\n", {0x1E61, KEY_ENTER}},
                      PipedCase{"cr_lf_is_one_enter", "a\r\nb", {0x1E61, KEY_ENTER, 0x3062}},
                      PipedCase{"cr_alone", "\r\r", {KEY_ENTER, KEY_ENTER}},
                      PipedCase{"lf_lf_is_two", "\n\n", {KEY_ENTER, KEY_ENTER}},
                      PipedCase{
                          "cr_then_other_then_lf", "\r\x1b\n", {KEY_ENTER, KEY_ESCAPE, KEY_ENTER}},
                      PipedCase{"nul_is_a_key", std::string("\0", 1), {0x0000}}),
    [](const ::testing::TestParamInfo<PipedCase>& info) { return info.param.name; });

} // namespace
