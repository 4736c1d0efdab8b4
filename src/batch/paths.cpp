/*
 * Joins and splits paths by their characters alone, without asking the file system.
 */
#include "batch/paths.h"

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool ends_name_part(char c) {
#ifdef _WIN32
    if (c == ':') return true;
#endif
    return is_separator(c);
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && ends_name_part(folder.back())) return folder + name;
    return folder + "/" + name;
}

// Drops the name, then the separators before it, but keeps a leading one: "a//b" gives "a", "/b"
// gives "/".
std::string folder_of(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
    while (end > 1 && is_separator(path[end - 1])) --end;
    return path.substr(0, end);
}
