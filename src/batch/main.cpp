// tavlok-batch's entry point.
#include "batch/batch.h"

int main(int argc, char** argv) { return tavlok_batch_main(argc, argv); }
