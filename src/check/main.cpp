#include "check/check.h"

int main(int argc, char** argv) { return tavlok_check_main(argc, argv); }
