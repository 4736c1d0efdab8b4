/*
 * Prints the console screens on standard output. print_screen handles the section first and the
 * addition second, independently of each other, so a caller builds a full screen from several
 * calls: (0, 1) gives the banner and usage, then (1, 2) the table, example and notes. Nothing is
 * flushed here; the caller does that.
 */
#include "app/screens.h"

#include <cstdio>

namespace {

// puts adds a line end, so a text that already ends in one is followed by an empty line.
void line_out(const char* text) { std::puts(text); }

void print_banner() {
    line_out("Program TAVLOK, vlozeni obrazku od jineho obrazku (typ 24-bit BMP)");
    line_out("    Verze: 1.0 (20060709 92160B)");
    std::printf("    (c) 2006 autori programu TAVLOK\n\n");
}

void print_parameter_table(const char* main_input_name, const char* second_input_name,
                           const char* output_name, std::int32_t operation_type) {
    line_out("Parametry:");
    line_out("nazev   vyznam                               aktualni hodnota");
    line_out("------------------------------------------------------------------------");
    std::printf("fi1c    jmeno hlavniho vstupniho souboru     %s\n", main_input_name);
    std::printf("fi2c    jmeno vedlejsiho vstupniho souboru   %s\n", second_input_name);
    std::printf("foc     jmeno vystupniho souboru             %s\n", output_name);
    // std::int32_t need not be long, so the cast gives %li the type it requires.
    std::printf("typl    typ operace                          %li\n",
                static_cast<long>(operation_type));
    line_out("        (0-transparentni)\n");
}

void print_usage() {
    line_out("  Pouziti: tavlok -[parametr1] [argument1] -[parametr2] [argument2] ...\n");
}

void print_example_and_notes() {
    line_out("  Priklad: tavlok -foc aftertavlok.bmp -typl 0\n");
    line_out("Poznamky:");
    // printf adds no line end, so the notes finish in the middle of a line.
    std::printf("Vstupni i vystupni soubory jsou typu 24-bit BMP.");
}

}  // namespace

void print_screen(int section, int addition, const char* main_input_name,
                  const char* second_input_name, const char* output_name,
                  std::int32_t operation_type) {
    if (section == 0) print_banner();
    if (section == 1) {
        print_parameter_table(main_input_name, second_input_name, output_name, operation_type);
    }
    if (addition == 1) print_usage();
    if (addition == 2) print_example_and_notes();
}
