/*
 * Converts NUL-terminated names between UTF-16 and UTF-8 in buffers the caller supplies.
 * win32_utf8_sequence decides what counts as valid UTF-8, and the conversion to UTF-16 decodes
 * only sequences it has accepted. A result that does not fit is shortened on the way to UTF-8 but
 * is a failure on the way to UTF-16.
 */
#include "platform/win32/win32.hpp"

static bool is_high(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
static bool is_low(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

size_t win32_utf8_from_utf16(const uint16_t* text, char* out, size_t capacity) {
    size_t at = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t point = text[i];
        // Looking one unit ahead stays inside the text, since text[i] is not the terminator. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (is_high(text[i]) && is_low(text[i + 1])) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        uint8_t bytes[4];
        size_t size = 0;
        if (point < 0x80) {
            bytes[size++] = static_cast<uint8_t>(point);
        } else if (point < 0x800) {
            bytes[size++] = static_cast<uint8_t>(0xC0 | point >> 6);
            bytes[size++] = static_cast<uint8_t>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            bytes[size++] = static_cast<uint8_t>(0xE0 | point >> 12);
            bytes[size++] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
            bytes[size++] = static_cast<uint8_t>(0x80 | (point & 0x3F));
        } else {
            bytes[size++] = static_cast<uint8_t>(0xF0 | point >> 18);
            bytes[size++] = static_cast<uint8_t>(0x80 | (point >> 12 & 0x3F));
            bytes[size++] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
            bytes[size++] = static_cast<uint8_t>(0x80 | (point & 0x3F));
        }
        // `at` stays below `capacity`, so the difference cannot wrap, and >= keeps one byte for
        // the NUL. A sequence goes in whole or not at all: with 3 bytes left, a 3-byte one ends
        // the loop.
        if (size >= capacity - at) {
            break;
        }
        for (size_t j = 0; j < size; ++j) {
            out[at++] = static_cast<char>(bytes[j]);
        }
    }
    out[at] = '\0';
    return at;
}

size_t win32_utf8_sequence(const char* text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint8_t first = p[0];
    if (first < 0x80) {
        return 1;
    }
    size_t size = 0;
    uint32_t point = 0;
    uint32_t least = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        size = 2;
        point = first & 0x1Fu;
        least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        size = 3;
        point = first & 0x0Fu;
        least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        size = 4;
        point = first & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    for (size_t i = 1; i < size; ++i) {
        // A NUL fails this test too, so a sequence cut short by the end of the text is refused
        // before a byte past it is read.
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        point = point << 6 | (p[i] & 0x3Fu);
    }
    // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return size;
}

bool win32_utf16_from_utf8(const char* text, uint16_t* out, size_t capacity) {
    size_t at = 0;
    while (*text != '\0') {
        size_t size = win32_utf8_sequence(text);
        if (size == 0) {
            return false;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
        // The shift leaves only the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        uint32_t point = size == 1 ? p[0] : p[0] & (0x7Fu >> size);
        for (size_t i = 1; i < size; ++i) {
            point = point << 6 | (p[i] & 0x3Fu);
        }
        text += size;
        size_t units = point >= 0x10000 ? 2 : 1;
        if (units >= capacity - at) {
            return false;
        }
        if (units == 2) {
            // 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out[at++] = static_cast<uint16_t>(0xD800 + ((point - 0x10000) >> 10));
            out[at++] = static_cast<uint16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            out[at++] = static_cast<uint16_t>(point);
        }
    }
    out[at] = 0;
    return true;
}
