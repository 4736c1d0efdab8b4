// What the tool's texts look like byte for byte once they have left its standard output.
//
// Standard output is a text stream: on Windows every "\n" the tool prints reaches the console,
// a pipe or a redirected file as the line end "\r\n"; POSIX systems pass it on as it is. Tests
// that read the bytes of another process's standard output compare them with
// console_bytes(expected text).
#ifndef TAVLOK_TESTS_CONSOLE_TEXT_H
#define TAVLOK_TESTS_CONSOLE_TEXT_H

#include <string>

inline std::string console_bytes(const std::string& text) {
#ifdef _WIN32
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    return bytes;
#else
    return text;
#endif
}

#endif
