// The entry point of tavlok-check: the program is tavlok_check_main (command_line.cpp).
#include "check/check.h"

int main(int argc, char** argv) { return tavlok_check_main(argc, argv); }
