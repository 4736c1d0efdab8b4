/*
 * Hands the command line to tavlok_main and returns its status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return tavlok_main(argc, argv); }
