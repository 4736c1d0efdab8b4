// The folders a run is given, checked before anything is read.
#include "batch/run_folders.h"

#include <cerrno>
#include <cstring>

#include "batch/report_output.h"
#include "batch/stop.h"
#include "batch/temporaries.h"

int check_output_folder(const std::string& folder, std::vector<std::string>* made,
                        bool* folds_case) {
    if (make_folders(folder, made) != 0) {
        print_refusal_about("cannot make the output folder ", folder,
                            std::string(": ") + std::strerror(errno));
        return -1;
    }
    const int kind = is_folder(folder.c_str());
    if (kind < 0) {
        print_refusal_about("cannot use the output folder ", folder,
                            std::string(": ") + std::strerror(errno));
        return -1;
    }
    if (kind == 0) {
        print_refusal_about("the output folder ", folder, " is not a folder");
        return -1;
    }
    // From here on every file made there is made from this descriptor of it.
    if (hold_temporaries_folder() != 0) {
        print_refusal_about("cannot use the output folder ", folder,
                            std::string(": ") + std::strerror(errno));
        return -1;
    }
    // A stop signal during the probe is no refusal: the run ends with its summary.
    if (probe_case_folding(folds_case) != 0 && caught_stop_signal() == 0) {
        // An existing folder where no file can be created (/proc, say): not "no such file".
        print_refusal_about("cannot write into the output folder ", folder,
                            std::string(": ") + (errno == ENOENT ? "it takes no new files"
                                                                 : std::strerror(errno)));
        return -1;
    }
    return 0;
}

bool use_root(const std::string& root, PlanRules* rules) {
    const int kind = is_folder(root.c_str());
    if (kind != 1) {
        const std::string why = kind < 0 ? std::string(": ") + std::strerror(errno) : "";
        print_refusal_about("the root ", root, " is not a folder" + why);
        return false;
    }
    if (current_folder(&rules->current) != 0) {
        print_refusal(std::string("--root: cannot tell the current folder: ") +
                      std::strerror(errno));
        return false;
    }
    rules->root = lexical_path(root, rules->current);
    return true;
}

void remove_folders(const std::vector<std::string>& made) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        remove_folder(folder->c_str());
    }
}
