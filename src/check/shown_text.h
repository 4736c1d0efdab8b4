// Names and texts as a report line shows them: one line, and nothing a terminal would show as
// something else. A backslash is "\\" (on Windows, where it only separates folders, as it is);
// newline, tab and carriage return "\n", "\t", "\r"; other
// control characters (C0 and DEL) and bytes that are not UTF-8 "\xHH"; the C1 controls and the
// characters that reorder or hide text (bidirectional marks, embeddings, overrides and isolates,
// the line and paragraph separators) "\uHHHH". Other UTF-8 and printable ASCII stay as they are,
// so every shown text stands for exactly one text. Both tavlok-check and tavlok-batch show names
// this way.
#ifndef TAVLOK_CHECK_SHOWN_TEXT_H
#define TAVLOK_CHECK_SHOWN_TEXT_H

#include <cstddef>
#include <string>

// Appends `text` as a report shows it to *out.
void append_shown(std::string* out, const std::string& text);

std::string shown(const std::string& text);

// The bytes of `text` from `at` that a report would not show as they are, and how many: 0 when
// the character there is shown raw. For a caller with its own escapes (a shell word).
std::size_t unshowable_bytes(const std::string& text, std::size_t at);

#endif
