// Replays files through a fuzz target without the fuzzer: every argument is a file or a folder
// of files (names beginning with "." are skipped), each passed once to LLVMFuzzerTestOneInput.
// A broken check aborts; an argument that cannot be read, or no input at all, fails the run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<std::uint8_t> bytes;
    unsigned char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) return false;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

// Replays `path`, a file or a folder; adds the number of inputs to *count. False on a failure.
bool replay_path(const std::string& path, long* count) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        ++*count;
        return replay_file(path);
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ok = replay_path(path + "/" + entry->d_name, count) && ok;
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    long count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        if (!replay_path(argv[i], &count)) {
            std::fprintf(stderr, "cannot replay %s\n", argv[i]);
            ok = false;
        }
    }
    std::fprintf(stderr, "replayed %ld inputs\n", count);
    return ok && count > 0 ? 0 : 1;
}
