// Fuzz target: the whole job on two files cut from the fuzz input. The first four bytes
// (little-endian) choose where the main file ends and the secondary file begins.
//
// The job must leave both inputs as they were, write no output when a load fails, and otherwise
// write exactly the main file with the overlap blended and every other byte as loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "app/run.h"
#include "bmp/bmp.h"
#include "fuzz_support.h"
#include "overlay/overlay.h"

namespace {

const std::size_t kSplitBytes = 4;

std::size_t main_length(const std::uint8_t* data, std::size_t rest) {
    std::uint32_t split =
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return split % (rest + 1);
}

// Runs the program as the command line would, with type 0.
void run_tool(char* main_name, char* second_name, char* output_name) {
    char program[] = "tavlok";
    char main_label[] = "-fi1c";
    char second_label[] = "-fi2c";
    char output_label[] = "-foc";
    char type_label[] = "-typl";
    char type[] = "0";
    char* argv[] = {program,      main_label,  main_name,  second_label, second_name,
                    output_label, output_name, type_label, type,         nullptr};
    fuzz_check(tavlok_main(9, argv) == 0, "exit status not 0");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSplitBytes) return 0;
    const std::uint8_t* main_file = data + kSplitBytes;
    const std::size_t main_size = main_length(data, size - kSplitBytes);
    const std::uint8_t* second_file = main_file + main_size;
    const std::size_t second_size = size - kSplitBytes - main_size;

    char folder[256];
    char main_name[300];
    char second_name[300];
    char output_name[300];
    make_scratch_folder(folder, sizeof folder);
    scratch_name(main_name, sizeof main_name, folder, "main.bmp");
    scratch_name(second_name, sizeof second_name, folder, "second.bmp");
    scratch_name(output_name, sizeof output_name, folder, "out.bmp");
    fuzz_check(std::strlen(output_name) < 128, "scratch names too long for the tool");
    write_scratch_file(main_name, main_file, main_size);
    write_scratch_file(second_name, second_file, second_size);

    BmpImage main_image{};
    BmpImage second_image{};
    const bool loaded = load_and_check(main_name, main_file, main_size, &main_image) == 0 &&
                        load_and_check(second_name, second_file, second_size, &second_image) == 0;

    start_recording_allocations();
    run_tool(main_name, second_name, output_name);
    free_recorded_allocations();

    fuzz_check(file_holds(main_name, main_file, main_size), "main input changed");
    fuzz_check(file_holds(second_name, second_file, second_size), "secondary input changed");
    if (loaded) {
        unsigned char* expected = static_cast<unsigned char*>(std::malloc(main_size));
        fuzz_check(expected != nullptr, "out of memory");
        std::memcpy(expected, main_image.data, main_size);
        overlay_images(expected, main_image.width, main_image.height, main_image.bytes_per_pixel,
                       main_image.row_padding, second_image.data, second_image.width,
                       second_image.height, second_image.bytes_per_pixel, second_image.row_padding);
        check_overlay(main_image, expected, second_image);
        fuzz_check(file_holds(output_name, expected, main_size), "output is not the overlay");
        std::free(expected);
    } else {
        fuzz_check(::access(output_name, F_OK) != 0, "output written after a failed load");
    }
    std::free(main_image.data);
    std::free(second_image.data);
    ::unlink(main_name);
    ::unlink(second_name);
    ::unlink(output_name);
    ::rmdir(folder);
    return 0;
}
