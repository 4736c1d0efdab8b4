// Texts as a report line shows them, one character at a time.
#include "check/shown_text.h"

#include <cstdio>

namespace {

// A backslash is shown doubled where a name can hold one. On Windows it only separates folders
// (no name holds it, nor a control character), so paths keep their usual look there.
#ifdef _WIN32
const bool kBackslashEscaped = false;
#else
const bool kBackslashEscaped = true;
#endif

// The length of the UTF-8 sequence at `at` and its code point, or 0 when none starts there.
std::size_t utf8_sequence(const std::string& text, std::size_t at, unsigned long* code) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned long value = 0;
    unsigned long least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80) return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

// C1 controls and the characters that reorder or hide the text around them.
bool hides_text(unsigned long code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::size_t unshowable_bytes(const std::string& text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c < 0x80) return 0;
    unsigned long code = 0;
    const std::size_t length = utf8_sequence(text, at, &code);
    if (length == 0) return 1;
    return hides_text(code) ? length : 0;
}

void append_shown(std::string* out, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        char escape[12];
        if (c == '\\' && kBackslashEscaped) {
            out->append("\\\\");
        } else if (c == '\n') {
            out->append("\\n");
        } else if (c == '\t') {
            out->append("\\t");
        } else if (c == '\r') {
            out->append("\\r");
        } else if (c < 0x80 && unshowable_bytes(text, at) == 0) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x80) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            out->append(escape);
        } else {
            unsigned long code = 0;
            const std::size_t length = utf8_sequence(text, at, &code);
            if (length == 0) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
                out->append(escape);
            } else if (hides_text(code)) {
                std::snprintf(escape, sizeof escape, "\\u%04lX", code);
                out->append(escape);
                at += length;
                continue;
            } else {
                out->append(text, at, length);
                at += length;
                continue;
            }
        }
        ++at;
    }
}

std::string shown(const std::string& text) {
    std::string out;
    append_shown(&out, text);
    return out;
}
