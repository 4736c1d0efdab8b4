// Command line: the RunOptions record and the label/argument parser.
//
// The command line is a sequence of pairs, a label and one argument word: -fi1c (main input),
// -fi2c (secondary input), -foc (output) and -typl (operation type). A word is a label when it
// begins with "-" and its second byte is not a decimal digit. Parsing stops at the first fault,
// after printing at most one message on standard output; nothing is allocated.
#ifndef TAVLOK_APP_OPTIONS_H
#define TAVLOK_APP_OPTIONS_H

#include <cstdint>

constexpr int kNameCapacity = 128;  // 127 bytes and the terminating zero

struct RunOptions {
    char main_input_name[kNameCapacity];
    char second_input_name[kNameCapacity];
    char output_name[kNameCapacity];
    std::int32_t operation_type;
};

// Sets "in1.bmp", "in2.bmp", "out.bmp" and type 0.
void set_default_options(RunOptions* options);

// Fills `options` from argv[1..argc-1]. Returns 0 when every word was consumed without a fault.
// A file name longer than 127 bytes is a fault with no message of its own.
int parse_options(int argc, char** argv, RunOptions* options);

bool is_label(const char* word);

// 0 when argv[index] exists and is not a label; otherwise prints the message naming the label
// argv[index - 1] and returns -1.
int require_value(int argc, char** argv, int index);

// Reads `text` by the strtol rules (base 10, clamped to the signed 32-bit range) into *target.
// A value of 0 is accepted only when the text is the single character "0".
int parse_long_value(std::int32_t* target, const char* text);

// True when both names have the same length and the same bytes once A-Z are folded to a-z.
bool same_name(const char* first, const char* second);

#endif
