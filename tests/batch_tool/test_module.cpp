// The decoding module is loaded only when tavlok-batch needs a decoder: the dynamic loader's own
// account of the files it opens (LD_DEBUG=files) names the module for the runs that need it and
// never for a batch of ready BMPs. A copy of the program whose module is missing, of another
// version or table, or not a file, refuses --convert and says why.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_test.h"

namespace {

class ModuleTest : public BatchTest {};

#if defined(TAVLOK_HAS_DECODER) && defined(__linux__)

TEST_F(ModuleTest, LoadedOnlyWhenADecoderIsNeeded) {
    if (runs_emulated()) GTEST_SKIP() << "the emulator's loader does not give LD_DEBUG's account";
    put("logo.bmp", make_bmp24(15, 10, 3, pattern_byte));
    put("photo.bmp", make_bmp24(21, 13, 1, pattern_byte));
    struct Case {
        std::vector<std::string> args;
        bool loads;
    };
    const Case cases[] = {
        {{"--version"}, false},
        {{"-s", "logo.bmp", "-o", "out", "photo.bmp"}, false},
        {{"-j", "1", "-s", "logo.bmp", "-o", "out-1", "--", "photo.bmp"}, false},
        {{"--help"}, true},
        {{"--convert", "-s", "logo.bmp", "-o", "converted", "photo.bmp"}, true},
        {{"--logo-width", "20%", "-s", "logo.bmp", "-o", "scaled", "photo.bmp"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"LD_DEBUG=files"};
        for (const std::string& word : built_program_words(batch_program())) words.push_back(word);
        words.insert(words.end(), c.args.begin(), c.args.end());
        ToolRun run{-1, "", ""};
        ASSERT_EQ(run_host("/usr/bin/env", words, folder_, &run), 0);
        const std::string shown = c.args.front() + " ... " + c.args.back();
        EXPECT_EQ(run.exit_status, 0) << shown << "\n" << run.err;
        ASSERT_NE(run.err.find("file="), std::string::npos)
            << "the dynamic loader gave no account of its files: " << run.err;
        EXPECT_EQ(run.err.find("tavlok-batch-decode.so") != std::string::npos, c.loads)
            << shown;
    }
}

// Each refusal says why; --help still answers and --convert stops with status 2 before writing
// anything, without waiting (each run has a time limit): a FIFO in the module's place is not
// opened, since the loader would wait for its writer.
TEST_F(ModuleTest, AMissingModuleOrOneOfAnotherVersionIsRefused) {
    if (runs_emulated()) GTEST_SKIP() << "the copied program would not run under the emulator";
    namespace fs = std::filesystem;
    put("logo.bmp", make_bmp24(15, 10, 3, pattern_byte));
    put("photo.bmp", make_bmp24(21, 13, 1, pattern_byte));
    const char* const kFifo = "";
    struct Case {
        const char* module;  // the file put beside the copied program as its module (kFifo: a
                             // FIFO), or nullptr
        const char* said;
    };
    const Case cases[] = {
        {nullptr, "--convert needs an imaging library, and its decoding module is not installed"},
        {TAVLOK_OTHER_VERSION_MODULE, "is the decoding module of another version (interface "},
        {TAVLOK_FIRST_INTERFACE_MODULE,
         "is the decoding module of another version (interface 1, this program takes "},
        {TAVLOK_OTHER_SHAPE_MODULE, "is the decoding module of another build (interface "},
        {kFifo, "tavlok-batch-decode.so is not a regular file, so it is not loaded"},
    };
    const std::string built = built_program_words(batch_program()).back();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string folder = path("copy-" + std::to_string(index++));
        fs::create_directory(folder);
        fs::copy_file(built, folder + "/tavlok-batch");
        const std::string module = folder + "/tavlok-batch-decode.so";
        if (c.module == kFifo) {
            ASSERT_EQ(::mkfifo(module.c_str(), 0600), 0);
        } else if (c.module != nullptr) {
            fs::copy_file(c.module, module);
        }
        for (const bool convert : {false, true}) {
            std::vector<std::string> words = {"--time-limit", "20", "--", folder + "/tavlok-batch"};
            const std::vector<std::string> args =
                convert ? std::vector<std::string>{"--convert", "-s", "logo.bmp", "-o", "out",
                                                   "photo.bmp"}
                        : std::vector<std::string>{"--help"};
            words.insert(words.end(), args.begin(), args.end());
            ToolRun run{-1, "", ""};
            ASSERT_EQ(run_built("tavlok_limited_exec", words, folder_, &run), 0);
            EXPECT_EQ(run.exit_status, convert ? 2 : 0) << args.front() << "\n" << run.err;
            if (convert) {
                EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            }
        }
        EXPECT_FALSE(fs::exists(path("out")));
    }
}

#endif

}  // namespace
