#include "app/run.h"

#include <csignal>
#include <cstdio>

#include "app/options.h"
#include "app/screens.h"
#include "bmp/bmp.h"
#include "overlay/overlay.h"

namespace {

// The run's own fixed text (the screens are screens.cpp's), printed with puts: the refusal of the
// words and the empty line after it.
constexpr char kBadArguments[] = "Chyba: spatne argumenty\n";

}  // namespace

int run_overlay_job(const char* main_input_name, const char* second_input_name,
                    const char* output_name, std::int32_t operation_type) {
    BmpImage main_image{};
    BmpImage second_image{};
    int status = load_bmp(main_input_name, &main_image);
    if (status < 0) return status;
    status = load_bmp(second_input_name, &second_image);
    if (status < 0) return status;
    if (operation_type == 0) {
        overlay_images(main_image.data, main_image.width, main_image.height,
                       main_image.bytes_per_pixel, main_image.row_padding, second_image.data,
                       second_image.width, second_image.height, second_image.bytes_per_pixel,
                       second_image.row_padding);
    }
    save_buffer(output_name, main_image.data, main_image.size);
    return 0;
}

namespace {

// A failed write must come back as a failed call, reported in the tool's own words, rather than
// kill the process: a pipe on standard output whose reader has gone, or a file-size limit the
// output would pass. The job then still runs to the end and exits with status 0.
void ignore_write_signals() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace

int tavlok_main(int argc, char** argv) {
    ignore_write_signals();
    RunOptions options;
    set_default_options(&options);
    if (argc <= 1) {
        print_screen(0, 1, options.main_input_name, options.second_input_name,
                     options.output_name, options.operation_type);
        print_screen(1, 2, options.main_input_name, options.second_input_name,
                     options.output_name, options.operation_type);
        std::fflush(stdout);
        return 0;
    }
    bool accepted = parse_options(argc, argv, &options) == 0 &&
                    !same_name(options.main_input_name, options.output_name) &&
                    !same_name(options.second_input_name, options.output_name) &&
                    options.operation_type == 0;
    print_screen(0, 0, options.main_input_name, options.second_input_name, options.output_name,
                 options.operation_type);
    if (accepted) {
        print_screen(1, 0, options.main_input_name, options.second_input_name,
                     options.output_name, options.operation_type);
        run_overlay_job(options.main_input_name, options.second_input_name, options.output_name,
                        options.operation_type);
    } else {
        std::puts(kBadArguments);
    }
    std::fflush(stdout);
    return 0;
}
