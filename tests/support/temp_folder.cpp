#include "temp_folder.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

// std::filesystem alone, so that POSIX systems and Windows share it (mkdtemp is POSIX only):
// create_directory makes the folder only when no entry of that name exists, so a name taken
// by someone else is never used, and another suffix is tried.
int make_temp_folder(const std::string& prefix, std::string* path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return -1;
    std::random_device seed;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 10; ++i) name += digits[random() % (sizeof digits - 1)];
        const fs::path candidate = base / name;
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, ec);
            if (ec) {
                fs::remove(candidate, ec);
                return -1;
            }
            *path = candidate.string();
            return 0;
        }
        if (ec) return -1;
    }
    return -1;
}
