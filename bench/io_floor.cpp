// The whole-file floor of a tavlok run: exactly the tool's reads and its write, with the same
// image buffers, and no blend. It is the floor of tavlok's design (whole files in fresh memory),
// not of the machine: cp of the main file, which lets the kernel copy it, is faster.
//
//   tavlok_io_floor MAIN.bmp SECONDARY.bmp OUTPUT.bmp
//
// Loads both images with load_bmp and writes the main image's buffer with save_buffer, as the
// tool's run does, so that a whole run of the tool measured against this program shows what the
// blend and the rest of the tool add. Prints only the loader's and saver's messages (and a usage
// line on standard error for a wrong argument count); the exit status is 0 when both loads and
// the save succeeded, 1 otherwise.
#include <cstdio>

#include "bmp/bmp.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavlok_io_floor MAIN.bmp SECONDARY.bmp OUTPUT.bmp\n");
        return 1;
    }
    BmpImage main_image{};
    BmpImage second_image{};
    if (load_bmp(argv[1], &main_image) != 0) return 1;
    if (load_bmp(argv[2], &second_image) != 0) return 1;
    return save_buffer(argv[3], main_image.data, main_image.size) == 0 ? 0 : 1;
}
