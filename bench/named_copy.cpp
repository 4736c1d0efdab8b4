// The floor of a copy that never leaves a partial file under a final name, on Linux: cp's copy of
// each photo, into a file without a name that gets its name only once it is whole, as
// tavlok-batch makes its results on a filesystem whose close reports nothing.
//
//   tavlok_named_copy OUTDIR LIST
//
// LIST holds the photos' names, each ended by a NUL. For each: the photo opened, a file without a
// name in OUTDIR (O_TMPFILE), the photo's bytes copied into it by the kernel (copy_file_range, as
// cp copies them), the file named OUTDIR/BASENAME (linkat) and closed. Nothing is blended, judged
// or recorded, so a batch timed against this program shows what its own work adds to a copy with
// the same promise, and this program against cp what the promise costs. Exits 1 at the first
// failure, with a line on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "tavlok_named_copy: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

// Copies the photo `name` into a new file named OUTDIR/BASENAME once it is whole.
int copy_one(const std::string& folder, const std::string& name) {
    const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(name);
    struct stat st;
    if (::fstat(in, &st) != 0) return fail(name);
    const int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out < 0) return fail(folder);
    off_t left = st.st_size;
    while (left > 0) {
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr,
                                                static_cast<std::size_t>(left), 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return fail(name);
        left -= moved;
    }
    const std::size_t slash = name.rfind('/');
    const std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string result = folder + "/" + base;
    if (::linkat(out, "", AT_FDCWD, result.c_str(), AT_EMPTY_PATH) != 0) return fail(result);
    ::close(out);
    ::close(in);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tavlok_named_copy OUTDIR LIST\n");
        return 1;
    }
    std::FILE* list = std::fopen(argv[2], "rb");
    if (list == nullptr) return fail(argv[2]);
    std::string name;
    for (int c = std::fgetc(list); c != EOF; c = std::fgetc(list)) {
        if (c != '\0') {
            name.push_back(static_cast<char>(c));
            continue;
        }
        if (copy_one(argv[1], name) != 0) return 1;
        name.clear();
    }
    std::fclose(list);
    return 0;
}
