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
