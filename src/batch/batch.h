// The run of tavlok-batch, which lays one logo over many photos in one process, on several
// threads, each result byte for byte what tavlok writes for that pair, never a partial result
// under a final name.
//
// The logo is read and judged once; a logo tavlok would not overlay stops everything (exit 2),
// as do a usage error, an output folder that cannot take files, two inputs with the same base
// name and a result that would replace an input. Each photo is judged as tavlok-check judges a
// main image, from the descriptor it is then streamed from (stream.h); only photos tavlok would
// overlay are written, each under its final name only once it is whole (temporaries.h).
// Standard output: one line for each photo not marked, one for a thread that gets no memory for
// its buffer, then one summary line; standard error: the usage errors and the refusals that stop
// everything, and a progress line on a terminal. Exit 0 when every photo was marked or
// skipped, 1 when some were not, 2 as above, 128 + the signal after SIGINT, SIGTERM or SIGHUP.
#ifndef TAVLOK_BATCH_BATCH_H
#define TAVLOK_BATCH_BATCH_H

int tavlok_batch_main(int argc, char** argv);

#endif
