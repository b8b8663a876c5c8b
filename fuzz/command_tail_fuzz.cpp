// The command-tail parser against any length byte and any 127 tail characters.
//
// Input: the length byte, then the tail area (missing characters are NUL). Checked besides
// not crashing: the word count stays within MAX_ARGS, every word lies inside arg_text, is
// non-empty, holds no blank and ends in a NUL, the words are packed, and they are the
// blank-separated words of the tail in order, as a splitter written here finds them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/sim.hpp"
#include "shell/command_tail.hpp"

namespace {

constexpr size_t TAIL_AREA = 127;
constexpr uint8_t GARBAGE = 0xA5;

void check(bool holds, const char* what, const std::string& tail, unsigned length_byte) {
    if (holds) {
        return;
    }
    fprintf(stderr, "command tail: %s\n  length byte %u, area:", what, length_byte);
    for (unsigned char c : tail) {
        fprintf(stderr, " %02X", c);
    }
    fprintf(stderr, "\n");
    abort();
}

// Words are runs of bytes other than the blank; only the first `length` bytes count, and
// no more than MAX_ARGS words are kept.
std::vector<std::string> split(const std::string& area, size_t length) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < length && words.size() < MAX_ARGS; ++i) {
        if (area[i] == ' ') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += area[i];
        }
    }
    if (!word.empty() && words.size() < MAX_ARGS) {
        words.push_back(word);
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    unsigned length_byte = data[0];
    std::string area(TAIL_AREA, '\0');
    memcpy(&area[0], data + 1, size - 1 < TAIL_AREA ? size - 1 : TAIL_AREA);

    sim_reset();
    sim_set_command_tail(area, static_cast<int>(length_byte));
    // Stale contents must not show through: the parser has to set all it reports.
    memset(&arg_table, GARBAGE, sizeof arg_table);

    parse_command_tail();

    std::vector<std::string> expected =
        split(area, length_byte < TAIL_AREA ? length_byte : TAIL_AREA);
    check(arg_table.arg_count <= MAX_ARGS, "more words than MAX_ARGS", area, length_byte);
    check(arg_table.arg_count == expected.size(), "word count differs from the tail's", area,
          length_byte);

    const char* text = arg_table.arg_text;
    const char* text_end = text + ARG_TEXT_SIZE;
    const char* next = text; // where the next word must start when packed
    for (size_t i = 0; i < arg_table.arg_count; ++i) {
        const char* word = arg_table.arg_words[i];
        const std::string& want = expected[i];
        check(word >= text && word < text_end, "a word starts outside arg_text", area, length_byte);
        check(word == next, "words are not packed one NUL apart", area, length_byte);
        check(static_cast<size_t>(text_end - word) > want.size(),
              "a word's NUL would lie outside arg_text", area, length_byte);
        check(!want.empty(), "the splitter found an empty word", area, length_byte);
        check(memchr(word, ' ', want.size()) == nullptr, "a word holds a blank", area, length_byte);
        check(memcmp(word, want.data(), want.size()) == 0, "a word differs from the tail's", area,
              length_byte);
        check(word[want.size()] == '\0', "a word is not NUL-terminated", area, length_byte);
        if (want.find('\0') == std::string::npos) {
            check(strlen(word) == want.size(), "a word reads shorter or longer as a string", area,
                  length_byte);
        }
        next = word + want.size() + 1;
    }
    for (const char* p = next; p < text_end; ++p) {
        check(static_cast<uint8_t>(*p) == GARBAGE, "arg_text written past the last word", area,
              length_byte);
    }
    return 0;
}
