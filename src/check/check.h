// tavlok-check: says, in English, what tavlok does with a file as an input image, why, and the
// command that fixes it.
//
// The verdict comes from the loader's own size rules (infer_layout in bmp/) applied to the
// file's header and its length; nothing else of the file is read, and nothing is changed. The
// open does not wait for a FIFO's writer, and a file that cannot be read at a position is
// refused before any read, as tavlok refuses it. The rest of the header, which tavlok does not
// look at, explains why a file is refused or how it would be misread.
// Reports go to standard output, usage errors to standard error.
#ifndef TAVLOK_CHECK_CHECK_H
#define TAVLOK_CHECK_CHECK_H

enum CheckVerdict {
    kOverlaid = 0,  // taken as 24-bit, and the header agrees: the blend lands on the picture
    kMisread,       // taken as 24-bit, but the header says the pixels are elsewhere or otherwise
    kNotOverlaid,   // taken as 8-bit paletted: tavlok writes the main image unchanged
    kRefused,       // tavlok prints its "Chyba: ..." lines and stops
};

// Judges the file `name` and prints its report: "NAME: VERDICT: reason" and, for every verdict
// but kOverlaid, a second line with the fix. With `quiet` an overlaid file prints nothing.
CheckVerdict check_file(const char* name, bool quiet);

// The program: tavlok-check [-q] [--] FILE...; --help, --version. Returns the exit status: 0
// when every file is overlaid, 1 when any is not, 2 for a usage error or a report that could
// not be written.
int tavlok_check_main(int argc, char** argv);

#endif
