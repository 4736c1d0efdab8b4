/*
 * Opens one input: a file given by name goes straight to the open, while a walked one is opened by
 * its last name within a held folder. That folder stays in the caller's KeptFolder, so consecutive
 * files of one folder share a single hold.
 */
#include "batch/photo_open.h"

namespace {

// Where the name of a walked file begins: after the last '/' past the folder given (walked names
// are joined by '/').
std::size_t walked_name_start(const WalkedInput& input) {
    const std::size_t slash = input.path.find_last_of('/');
    return slash != std::string::npos && slash >= input.below ? slash + 1 : input.below;
}

}  // namespace

int open_photo(const WalkedInput& input, bool known_not_fifo, KeptFolder* kept) {
    if (!input.walked) {
        return known_not_fifo ? open_input_known_not_fifo(input.path.c_str())
                              : open_input_file(input.path.c_str());
    }
    const std::size_t name_start = walked_name_start(input);
    // The key keeps its trailing slash: for "in/a/b.jpg" with `below` 3 the name starts at 5, the
    // key is "in/a/" and the folder held below "in/" is "a". A kept error also forces a new
    // attempt.
    if (!kept->tried || kept->error != 0 || kept->key.size() != name_start ||
        input.path.compare(0, name_start, kept->key) != 0) {
        release_folder(&kept->folder);
        kept->tried = true;
        kept->key = input.path.substr(0, name_start);
        kept->error = 0;
        HeldFolder given{false, -1, std::string()};
        const std::string below = name_start > input.below
                                      ? input.path.substr(input.below, name_start - 1 - input.below)
                                      : std::string();
        if (hold_folder(input.path.substr(0, input.below).c_str(), &given) != 0 ||
            hold_folder_below(given, below, false, &kept->folder, nullptr) != 0) {
            // Taken before the release below, which may change errno.
            kept->error = errno;
        }
        release_folder(&given);
    }
    if (kept->error != 0) {
        errno = kept->error;
        return -1;
    }
    return open_input_in(kept->folder, input.path.c_str() + name_start, input.link,
                         known_not_fifo);
}
