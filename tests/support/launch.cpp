// What the platforms share: the build's words for each program and the plain start of a
// program of this machine.
#include "launch.h"

#include "start_words.h"

// Looks the program up by exact name in rows that launch_words.inc supplies as initializers. An
// unknown name gives an empty vector, which run_built turns into -1 without starting anything.
std::vector<std::string> built_program_words(const std::string& program) {
    const struct {
        const char* program;
        std::vector<std::string> words;
    } programs[] = {
#include "launch_words.inc"
    };
    for (const auto& row : programs) {
        if (program == row.program) return row.words;
    }
    return {};
}

// The arguments go behind all of the program's start words, which may be more than one.
int run_built(const std::string& program, const std::vector<std::string>& args,
              const std::string& work_folder, ToolRun* run) {
    std::vector<std::string> words = built_program_words(program);
    if (words.empty()) return -1;
    words.insert(words.end(), args.begin(), args.end());
    return start_words(words, work_folder, run);
}

// Skips the table: the name itself is the first word, so no start words from the build precede it.
int run_host(const std::string& program, const std::vector<std::string>& args,
             const std::string& work_folder, ToolRun* run) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return start_words(words, work_folder, run);
}

bool runs_emulated() { return TAVLOK_RUNS_EMULATED; }

#ifndef _WIN32
std::string launcher_folder() { return TAVLOK_LAUNCHERS; }
#endif
