// Fuzz target: the fuzz input is a file's bytes; the loader must refuse it or keep every promise
// of the image record (see load_and_check).
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "bmp/bmp.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char folder[256];
    char path[300];
    make_scratch_folder(folder, sizeof folder);
    scratch_name(path, sizeof path, folder, "in.bmp");
    write_scratch_file(path, data, size);
    BmpImage image;
    load_and_check(path, data, size, &image);
    std::free(image.data);
    ::unlink(path);
    ::rmdir(folder);
    return 0;
}
