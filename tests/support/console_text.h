// What the tool's texts look like byte for byte once they have left its standard output.
//
// Standard output is a text stream: on Windows every "\n" the tool prints reaches the console,
// a pipe or a redirected file as the line end "\r\n"; POSIX systems pass it on as it is. Tests
// that read the bytes of another process's standard output compare them with
// console_bytes(expected text), or split them with console_lines.
#ifndef TAVLOK_TESTS_CONSOLE_TEXT_H
#define TAVLOK_TESTS_CONSOLE_TEXT_H

#include <string>
#include <vector>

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

// The lines of a program's standard output, without their line ends (CR LF on Windows); a last
// line without one counts too.
inline std::vector<std::string> console_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

#endif
