// The main of a picture seed generator: its one argument is the folder, where each seed is
// written under its name (a record with `name`), encoded by `encode`.
#ifndef TAVLOK_FUZZ_SEED_FOLDER_H
#define TAVLOK_FUZZ_SEED_FOLDER_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "bmp_fixture.h"

template <typename Seed, std::size_t N>
int write_seeds(int argc, char** argv, const Seed (&seeds)[N], Bytes (*encode)(const Seed&)) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const Seed& s : seeds) {
        if (!write_file(folder + "/" + s.name, encode(s))) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), s.name);
            return 1;
        }
    }
    return 0;
}

#endif
