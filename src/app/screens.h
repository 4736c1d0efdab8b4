// Console screens: the banner, the parameter table, the usage line, and the example and notes.
#ifndef TAVLOK_APP_SCREENS_H
#define TAVLOK_APP_SCREENS_H

#include <cstdint>

// Section 0 is the banner, 1 the parameter table (the only user of the names and the type);
// addition 1 is the usage line, 2 the example and notes. Other numbers print nothing.
void print_screen(int section, int addition, const char* main_input_name,
                  const char* second_input_name, const char* output_name,
                  std::int32_t operation_type);

#endif
