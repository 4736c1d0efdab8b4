// The tool's fixed screen texts, written out byte for byte for the tests that compare its
// standard output, and not taken from the code that prints them.
#ifndef TAVLOK_TESTS_EXPECTED_SCREENS_H
#define TAVLOK_TESTS_EXPECTED_SCREENS_H

#include <string>

// The banner: three lines and the empty line after them.
inline const std::string kBanner =
    "Program TAVLOK, vlozeni obrazku od jineho obrazku (typ 24-bit BMP)\n"
    "    Verze: 1.0 (20060709 92160B)\n"
    "    (c) 2006 autori programu TAVLOK\n"
    "\n";

// The refusal line and the empty line after it, which end the screen of a refused run.
inline const std::string kRefusal = "Chyba: spatne argumenty\n\n";

// The whole help screen of a run without words: 19 lines, the last without a newline.
inline const std::string kHelpScreen =
    "Program TAVLOK, vlozeni obrazku od jineho obrazku (typ 24-bit BMP)\n"
    "    Verze: 1.0 (20060709 92160B)\n"
    "    (c) 2006 autori programu TAVLOK\n"
    "\n"
    "  Pouziti: tavlok -[parametr1] [argument1] -[parametr2] [argument2] ...\n"
    "\n"
    "Parametry:\n"
    "nazev   vyznam                               aktualni hodnota\n"
    "------------------------------------------------------------------------\n"
    "fi1c    jmeno hlavniho vstupniho souboru     in1.bmp\n"
    "fi2c    jmeno vedlejsiho vstupniho souboru   in2.bmp\n"
    "foc     jmeno vystupniho souboru             out.bmp\n"
    "typl    typ operace                          0\n"
    "        (0-transparentni)\n"
    "\n"
    "  Priklad: tavlok -foc aftertavlok.bmp -typl 0\n"
    "\n"
    "Poznamky:\n"
    "Vstupni i vystupni soubory jsou typu 24-bit BMP.";

// The parameter table of an accepted run and the empty line after it; a run is accepted only
// with type 0, so the type row always shows 0.
inline std::string parameter_table(const std::string& main_input, const std::string& second_input,
                                   const std::string& output) {
    return "Parametry:\n"
           "nazev   vyznam                               aktualni hodnota\n"
           "------------------------------------------------------------------------\n"
           "fi1c    jmeno hlavniho vstupniho souboru     " + main_input + "\n"
           "fi2c    jmeno vedlejsiho vstupniho souboru   " + second_input + "\n"
           "foc     jmeno vystupniho souboru             " + output + "\n"
           "typl    typ operace                          0\n"
           "        (0-transparentni)\n"
           "\n";
}

// The screen of an accepted run before anything the job itself prints.
inline std::string accepted_screen(const std::string& main_name, const std::string& second_name,
                                   const std::string& output_name) {
    return kBanner + parameter_table(main_name, second_name, output_name);
}

#endif
