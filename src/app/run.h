// The run sequence and the entry point: parse, validate, screens, load, load, overlay, save.
#ifndef TAVLOK_APP_RUN_H
#define TAVLOK_APP_RUN_H

#include <cstdint>

// Loads both images, overlays the secondary one onto the main one (type 0) and writes the main
// image's buffer to the output file. Returns -1 when a load failed (nothing is written), else 0.
// The image buffers are never released: they live until the process ends.
int run_overlay_job(const char* main_input_name, const char* second_input_name,
                    const char* output_name, std::int32_t operation_type);

// The whole program: the help screen, a refusal or a run. Always returns 0.
int tavlok_main(int argc, char** argv);

#endif
