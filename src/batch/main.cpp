// tavlok-batch's entry point.
#include "batch/run.h"

int main(int argc, char** argv) { return tavlok_batch_main(argc, argv); }
