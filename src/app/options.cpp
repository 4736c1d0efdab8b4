/*
 * Turns the argument words into a RunOptions record and compares file names for the caller.
 * set_default_options has to run first, because parse_options writes just the fields whose labels
 * appear. For a known label, parse_options has require_value check the next word, then gives that
 * word to store_name or parse_long_value. A -1 from any of them ends the parse, and fields set
 * before the fault keep their new values.
 */
#include "app/options.h"

#include <cstdio>
#include <cstring>

namespace {

// The parser's messages, exactly as printed by printf.
const char kNoLabel[] = "\nChyba: argument >%s< nema navesti\n\n";
const char kUnknownLabel[] = "\nChyba: nezname navesti >%s<\n\n";
const char kNoArgument[] = "\nChyba: navesti >%s< nema argument\n\n";
const char kNotLong[] = "Chyba: nespravny typ argumentu >%s<, ocekavan typ long\n";

// Checks no bound: the text and its terminating zero must fit the field, which store_name makes
// sure of first.
void copy_name(char* field, const char* text) {
    std::memcpy(field, text, std::strlen(text) + 1);
}

// Copies a file-name argument into its field; -1 (no message) when it does not fit.
int store_name(char* field, const char* text) {
    if (std::strlen(text) >= static_cast<std::size_t>(kNameCapacity)) return -1;
    copy_name(field, text);
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void set_default_options(RunOptions* options) {
    copy_name(options->main_input_name, "in1.bmp");
    copy_name(options->second_input_name, "in2.bmp");
    copy_name(options->output_name, "out.bmp");
    options->operation_type = 0;
}

// A lone "-" is a label, since its second byte is the terminating zero. "-5" and an empty word are
// not, so a negative number can stand as a value.
bool is_label(const char* word) { return word[0] == '-' && !is_digit(word[1]); }

int require_value(int argc, char** argv, int index) {
    if (index >= argc || is_label(argv[index])) {
        std::printf(kNoArgument, argv[index - 1]);
        return -1;
    }
    return 0;
}

int parse_long_value(std::int32_t* target, const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate the magnitude, holding it just past the 32-bit range once it gets there.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (; is_digit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Clamping after each digit keeps the next multiplication well inside 64 bits however long
        // the text is: 3000000000 ends as 2147483647, -3000000000 as -2147483648.
        if (magnitude > limit) magnitude = limit;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    *target = static_cast<std::int32_t>(value);
    // Text without digits also comes out as 0, so zero needs the exact text: "abc", "00" and "-0"
    // are refused, with *target already set to 0. Text after the digits is ignored, so "12x" gives
    // 12.
    if (value != 0 || std::strcmp(text, "0") == 0) return 0;
    std::printf(kNotLong, text);
    return -1;
}

namespace {

// The name field a text label sets, or nullptr for -typl and for words that are no known label.
char* name_field_for(const char* label, RunOptions* options) {
    if (std::strcmp(label, "-fi1c") == 0) return options->main_input_name;
    if (std::strcmp(label, "-fi2c") == 0) return options->second_input_name;
    if (std::strcmp(label, "-foc") == 0) return options->output_name;
    return nullptr;
}

}  // namespace

int parse_options(int argc, char** argv, RunOptions* options) {
    int status = 0;
    int index = 1;
    if (index >= argc) return 0;
    for (;;) {
        const char* word = argv[index];
        const bool label = is_label(word);
        char* name_field = label ? name_field_for(word, options) : nullptr;
        const bool type_label = label && std::strcmp(word, "-typl") == 0;
        if (!label) {
            std::printf(kNoLabel, word);
            status = -1;
        } else if (name_field != nullptr || type_label) {
            ++index;
            status = require_value(argc, argv, index);
            if (status == -1) return -1;
            // index now stands on the value, and the increment below moves to the next label. A
            // repeated label overwrites the earlier value.
            status = name_field != nullptr
                         ? store_name(name_field, argv[index])
                         : parse_long_value(&options->operation_type, argv[index]);
        } else {
            std::printf(kUnknownLabel, word);
            status = -1;
        }
        ++index;
        if (index >= argc || status == -1) return status;
    }
}

// Compares spelling and resolves no path; "OUT.bmp" equals "out.bmp", and bytes outside A-Z must
// match exactly.
bool same_name(const char* first, const char* second) {
    std::size_t length = std::strlen(first);
    if (std::strlen(second) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (fold(first[i]) != fold(second[i])) return false;
    }
    return true;
}
