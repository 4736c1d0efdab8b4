#include "batch/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "batch/paths.h"

namespace {

const char* const kBmpExtensions[] = {".bmp"};
const char* const kPictureExtensions[] = {".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff",
                                          ".webp", ".gif", ".heic", ".heif", ".avif"};

// Folds ASCII only and ignores the locale, so UTF-8 bytes above 127 pass unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` ends in `extension` (written in lower case), any letter case.
bool ends_in(const std::string& name, const char* extension) {
    const std::size_t n = std::char_traits<char>::length(extension);
    // Without this test the unsigned subtraction below would wrap for a name shorter than the
    // extension.
    if (name.size() < n) return false;
    const std::size_t from = name.size() - n;
    for (std::size_t i = 0; i < n; ++i) {
        if (lower_ascii(name[from + i]) != extension[i]) return false;
    }
    return true;
}

// Whether `path` is whole: from the top of the filesystem (or of a drive), not from the current
// folder.
bool is_whole_path(const std::string& path) {
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') return true;
#endif
    return !path.empty() && ends_name_part(path[0]);
}

// Where the base name of a file given directly begins.
std::size_t base_name_start(const std::string& name) {
    std::size_t at = name.size();
    while (at > 0 && !ends_name_part(name[at - 1])) --at;
    return at;
}

// The folders open in the walk now, from the one given down: a folder met again below itself
// (a bind mount of a parent) is not entered twice.
struct WalkState {
    const WalkRules* rules;
    std::vector<FileId> open_folders;
    std::vector<WalkedInput>* inputs;
    LeftAlone* left;
    std::string prefix;  // the folder given's path below the root (WalkedInput::prefix)
};

// The kind a file left alone is counted as (walk.h): its extension, if it has one of at most
// ten letters and digits, in lower case.
std::string kind_of(const std::string& name) {
    if (name[0] == '.') return "hidden";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 > 10) return "";
    std::string kind = ".";
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        const char c = lower_ascii(name[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
        kind.push_back(c);
    }
    return kind.size() > 1 ? kind : "";
}

void count_left_alone(LeftAlone* left, const std::string& name) {
    ++left->files;
    if (picked_by_extension(name, kPickEveryPicture)) ++left->convertible;
    const std::string kind = kind_of(name);
    auto counted = left->kinds.find(kind);
    if (counted != left->kinds.end()) {
        ++counted->second;
    } else if (left->kinds.size() < kMaxLeftAloneKinds) {
        left->kinds.emplace(kind, 1);
    } else {
        ++left->other_kinds;
    }
}

void walk_folder(WalkState* state, const HeldFolder& folder, std::size_t below) {
    const std::string& path = folder.path;
    std::vector<FolderEntry> entries;
    if (list_held_folder_entries(folder, &entries) != 0) {
        state->inputs->push_back(WalkedInput{path, below, errno != 0 ? errno : EIO, false, false,
                                             false, false, state->prefix});
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
        if (entry.name.empty()) continue;
        if (entry.kind == kEntryFile) {
            if (picked_by_extension(entry.name, state->rules->extensions)) {
                state->inputs->push_back(WalkedInput{join_path(path, entry.name), below, 0,
                                                     entry.regular, true, entry.link, false,
                                                     state->prefix});
            } else {
                count_left_alone(state->left, entry.name);
            }
            continue;
        }
        if (entry.name[0] == '.') {
            ++state->left->hidden_folders;
            continue;
        }
        if (entry.kind != kEntryFolder) {
            ++state->left->links_to_folders;
            continue;
        }
        HeldFolder sub{false, -1, std::string()};
        if (hold_folder_below(folder, entry.name, false, &sub, nullptr) != 0) {
            // A folder that became a link since the listing is a link: not followed.
            if (errno == ELOOP) {
                ++state->left->links_to_folders;
            } else {
                state->inputs->push_back(WalkedInput{join_path(path, entry.name), below, errno,
                                                     false, false, false, false,
                                                     state->prefix});
            }
            continue;
        }
        FileId id{0, 0};
        if (identify_held_folder(sub, &id) == 0) {
            if ((state->rules->output_known && id == state->rules->output) ||
                std::find(state->open_folders.begin(), state->open_folders.end(), id) !=
                    state->open_folders.end()) {
                release_folder(&sub);
                continue;
            }
        }
        sub.path = join_path(path, entry.name);
        state->open_folders.push_back(id);
        walk_folder(state, sub, below);
        state->open_folders.pop_back();
        release_folder(&sub);
    }
}

// The upper case of the letters folded: Latin-1, Latin Extended-A, Greek and Cyrillic; every
// other code point as it is.
std::uint32_t upper_case_of(std::uint32_t c) {
    // 0xF7 is the division sign, not a letter. 0x3C2, the final sigma, has no capital 0x20 below
    // it and shares 0x3A3 with 0x3C3.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
        return c - 0x20;
    }
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    // Here capitals and small letters alternate, but which of them is odd changes between ranges:
    // 0x101 gives 0x100, while 0x13A gives 0x139.
    const bool odd_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((odd_lower && c % 2 == 1) || (even_lower && c % 2 == 0)) return c - 1;
    return c;
}

}  // namespace

namespace {

// Whether `name` is the root folder or below it; *below gets its path below it ("" for the root
// itself).
bool root_below(const WalkRules& rules, const std::string& name, std::string* below) {
    const std::string path = lexical_path(name, rules.current);
    const std::string& root = rules.root;
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        below->clear();
        return true;
    }
    if (path[root.size()] != '/') return false;
    *below = path.substr(root.size() + 1);
    return true;
}

}  // namespace

bool picked_by_extension(const std::string& name, PickedExtensions extensions) {
    if (name.empty() || name[0] == '.') return false;
    if (extensions == kPickBmp) {
        for (const char* extension : kBmpExtensions) {
            if (ends_in(name, extension)) return true;
        }
        return false;
    }
    return picture_extension(name) != nullptr;
}

const char* picture_extension(const std::string& name) {
    for (const char* extension : kPictureExtensions) {
        if (ends_in(name, extension)) return extension;
    }
    return nullptr;
}

void walk_inputs(const std::vector<std::string>& given, const WalkRules& rules,
                 std::vector<WalkedInput>* inputs, LeftAlone* left) {
    WalkState state{&rules, {}, inputs, left, std::string()};
    for (const std::string& name : given) {
        // Below the root, the name's path below it; outside it, one entry that reads nothing.
        std::string below_root;
        if (rules.rooted && !root_below(rules, name, &below_root)) {
            inputs->push_back(
                WalkedInput{name, name.size(), 0, false, false, false, true, std::string()});
            continue;
        }
        // A file given costs one call; a folder, two more to hold it and tell which one it is.
        FileId id{0, 0};
        bool regular = false;
        HeldFolder folder{false, -1, std::string()};
        if (is_folder(name.c_str(), &regular) != 1 || hold_folder(name.c_str(), &folder) != 0 ||
            identify_held_folder(folder, &id) != 0) {
            release_folder(&folder);
            if (rules.rooted) {
                inputs->push_back(
                    WalkedInput{name, name.size(), 0, regular, false, false, false, below_root});
            } else {
                inputs->push_back(WalkedInput{name, base_name_start(name), 0, regular, false,
                                              false, false, std::string()});
            }
            continue;
        }
        if (!(rules.output_known && id == rules.output)) {
            std::size_t below = name.size();
            if (below > 0 && !ends_name_part(name.back())) ++below;
            state.open_folders.assign(1, id);
            state.prefix = below_root;
            walk_folder(&state, folder, below);
        }
        release_folder(&folder);
    }
}

std::string input_below(const WalkedInput& input) {
    if (input.prefix.empty()) return input.path.substr(input.below);
    if (input.below >= input.path.size()) return input.prefix;
    return input.prefix + "/" + input.path.substr(input.below);
}

std::string lexical_path(const std::string& name, const std::string& current) {
    std::vector<std::string> names;
    const auto add_names = [&names](const std::string& path) {
        std::size_t at = 0;
        while (at <= path.size()) {
            std::size_t end = at;
            while (end < path.size() && !ends_name_part(path[end])) ++end;
            const std::string part = path.substr(at, end - at);
            // Above the top of the filesystem is the top again. A drive's colon parts names too:
            // "C:\a" is "/C/a".
            if (part == "..") {
                if (!names.empty()) names.pop_back();
            } else if (!part.empty() && part != ".") {
                names.push_back(part);
            }
            at = end + 1;
        }
    };
    if (!is_whole_path(name)) add_names(current);
    add_names(name);
    std::string path;
    for (const std::string& part : names) path += "/" + part;
    return path;
}

std::string comparable_result_name(const std::string& below, bool folds_case) {
    if (!folds_case) return below;
    std::string key;
    key.reserve(below.size());
    for (std::size_t i = 0; i < below.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(below[i]);
        if (c >= 'a' && c <= 'z') {
            key.push_back(static_cast<char>(c - 'a' + 'A'));
            continue;
        }
        // Two-byte UTF-8 sequences hold every letter folded here; their upper case is two bytes
        // long too.
        const unsigned char next = i + 1 < below.size() ? static_cast<unsigned char>(below[i + 1])
                                                        : 0;
        if (c >= 0xC2 && c <= 0xDF && (next & 0xC0) == 0x80) {
            // For C3 A9 the code point is 0xE9, its upper case 0xC9, and the bytes written are C3
            // 89.
            const std::uint32_t upper = upper_case_of(((std::uint32_t{c} & 0x1F) << 6) |
                                                      (std::uint32_t{next} & 0x3F));
            key.push_back(static_cast<char>(0xC0 | (upper >> 6)));
            key.push_back(static_cast<char>(0x80 | (upper & 0x3F)));
            ++i;
            continue;
        }
        // Longer sequences and stray bytes are copied as they are, so the key is always as long as
        // `below`.
        key.push_back(static_cast<char>(c));
    }
    return key;
}
