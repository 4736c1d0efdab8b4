#include "batch/plan.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "batch/convert.h"
#include "batch/own_format.h"
#include "batch/paths.h"
#include "batch/photo_open.h"

namespace {

using FileKey = std::pair<std::uint64_t, std::uint64_t>;

// Whether a path below OUTDIR names a file straight in it (a converted name keeps its folder).
bool has_no_folder(const std::string& below) {
    return std::find_if(below.begin(), below.end(), is_separator) == below.end();
}

// Whether the input is a file to mark: neither a folder that could not be listed nor a name
// outside the root.
bool takes_result(const WalkedInput& input) { return input.folder_error == 0 && !input.outside; }

// From this many results straight in OUTDIR on, a listing of it costs less than a stat each.
const std::size_t kListingFrom = 16;

// Which inputs are marked in their own format (own_format.h): each input named as one of those
// formats that --format allows is opened as its pass will open it, and its header looked at.
// One that cannot be opened now is left to its pass, which reports why. What the others give by
// the pixel path follows from --format and their names, and is the 24-bit BMP where this build
// has no encoder of that format.
void find_own_formats(const PlanRules& rules, Plan* plan) {
    const std::size_t count = plan->inputs.size();
    plan->in_place.assign(count, -1);
    plan->encoded.assign(count, -1);
    if (!rules.convert) return;
    KeptFolder kept;
    int encodes[kEncodeFormatCount] = {-1, -1};  // -1 until asked, then 0 or 1
    for (std::size_t i = 0; i < count; ++i) {
        const WalkedInput& input = plan->inputs[i];
        if (!takes_result(input)) continue;
        MarkFormat format = kMarkJpeg;
        if (in_place_allowed(input_below(input), rules.format, &format)) {
            const int fd = open_photo(input, plan->regular[i] != 0, &kept);
            const MarkStatus taken = fd >= 0 ? mark_takes(format, fd) : kMarked;
            if (fd >= 0) close_file(fd);
            if (taken != kMarkNotSupported) {
                plan->in_place[i] = static_cast<signed char>(format);
                continue;
            }
        }
        const int encoded = pixel_result_of(input_below(input), rules.format);
        if (encoded < 0) continue;
        if (encodes[encoded] < 0) {
            encodes[encoded] = encoder_built(static_cast<EncodeFormat>(encoded)) ? 1 : 0;
        }
        if (encodes[encoded] == 1) plan->encoded[i] = static_cast<signed char>(encoded);
    }
    release_folder(&kept.folder);
}

}  // namespace

std::string result_below(const Plan& plan, std::size_t index, bool convert) {
    const std::string below = input_below(plan.inputs[index]);
    if (!convert || plan.in_place[index] >= 0) return below;
    switch (plan.encoded[index]) {
        case kEncodeJpeg: return renamed_picture(below, ".jpg", ".jpeg");
        case kEncodePng: return renamed_picture(below, ".png", nullptr);
        default: return converted_name(below);
    }
}

std::string result_path(const std::string& output_folder, const Plan& plan, std::size_t index,
                        bool convert) {
    return join_path(output_folder, result_below(plan, index, convert));
}

int plan_results(const std::vector<std::string>& given, const PlanRules& rules,
                 const MadeRecord& record, Plan* plan, std::vector<std::string>* refusals) {
    WalkRules walk_rules{rules.extensions, false, FileId{0, 0}, rules.rooted, rules.root,
                         rules.current};
    walk_rules.output_known = identify_held_folder(*rules.output, &walk_rules.output) == 0;
    plan->inputs.clear();
    plan->left_alone = LeftAlone{{}, 0, 0, 0, 0, 0};
    walk_inputs(given, walk_rules, &plan->inputs, &plan->left_alone);
    const std::vector<WalkedInput>& inputs = plan->inputs;
    const std::size_t count = inputs.size();
    plan->skipped.assign(count, 0);
    plan->skipped_count = 0;
    plan->total_bytes = 0;
    plan->inputs_examined = false;
    plan->regular.clear();
    plan->regular.reserve(count);
    for (const WalkedInput& input : inputs) plan->regular.push_back(input.regular ? 1 : 0);
    plan->largest_bytes = 0;
    find_own_formats(rules, plan);
    const std::size_t refused_before = refusals->size();

    // Two inputs with one result, by name.
    std::unordered_map<std::string, std::size_t> by_result;
    by_result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const WalkedInput& input = inputs[i];
        if (!takes_result(input)) continue;
        const std::string raw = input_below(input);
        const std::string below = result_below(*plan, i, rules.convert);
        if (raw.empty() || raw == "." || raw == "..") {
            refusals->push_back(input.path + ": no file name to give its result");
            continue;
        }
        auto seen = by_result.emplace(comparable_result_name(below, rules.folds_case), i);
        if (!seen.second) {
            refusals->push_back("two inputs would have the same result " +
                                result_path(rules.output_folder, *plan, i, rules.convert) +
                                ": " +
                                inputs[seen.first->second].path + " and " + input.path);
        }
    }

    // The results there already, by which file they are; a folder of results that is missing
    // holds none, so that a new OUTDIR costs no call for each result. Where OUTDIR finds a name
    // only as it is spelt and many results go straight into it, one listing of it says which of
    // them are there, instead of a stat each (most of which would find nothing); a folder that
    // holds far more names than that is not listed.
    std::size_t straight_in = 0;
    for (const WalkedInput& input : inputs) {
        if (takes_result(input) && has_no_folder(input_below(input))) {
            ++straight_in;
        }
    }
    std::unordered_set<std::string> listed;
    const bool by_listing =
        rules.names_exact && straight_in >= kListingFrom &&
        list_held_folder_names(*rules.output, 8 * straight_in + 1024, &listed) == 0;
    std::map<FileKey, std::size_t> existing;
    std::vector<FileStamp> made(rules.skip_existing ? count : 0);
    std::vector<char> made_there(count, 0);
    // Each folder of results is held from OUTDIR's descriptor, no link followed: a result in a
    // folder that is a link is none (the run refuses to write it), and a result that is a link
    // is the link, which its result replaces.
    std::string last_folder;
    HeldFolder folder_held{false, -1, std::string()};
    for (std::size_t i = 0; i < count; ++i) {
        const WalkedInput& input = inputs[i];
        if (!takes_result(input)) continue;
        const std::string below = result_below(*plan, i, rules.convert);
        if (by_listing && has_no_folder(below) && listed.count(below) == 0) continue;
        const std::string folder = folder_of(below);
        if (i == 0 || folder != last_folder) {
            last_folder = folder;
            release_folder(&folder_held);
            if (!folder.empty()) hold_folder_below(*rules.output, folder, false, &folder_held,
                                                   nullptr);
        }
        const HeldFolder& result_folder = folder.empty() ? *rules.output : folder_held;
        const std::string name = below.substr(folder.empty() ? 0 : folder.size() + 1);
        FileStamp state;
        if (!result_folder.held || stamp_file_in(result_folder, name.c_str(), &state) != 0) {
            continue;
        }
        existing.emplace(FileKey{state.device, state.inode}, i);
        made_there[i] = 1;
        if (rules.skip_existing) made[i] = state;
    }
    release_folder(&folder_held);

    // A result must be neither an input nor the logo; -k keeps the results made from these
    // photos and this logo. Where no result is there and neither -k nor the sizes are asked
    // for, no input needs a call of its own.
    const auto refuse_replacing = [&](const FileStamp& file, const std::string& name) {
        auto found = existing.find(FileKey{file.device, file.inode});
        if (found == existing.end()) return;
        const std::string result =
            result_path(rules.output_folder, *plan, found->second, rules.convert);
        refusals->push_back("the result " + result + " would replace the input " + name);
    };
    refuse_replacing(rules.logo_state, rules.logo);
    if (existing.empty() && !rules.skip_existing && !rules.want_sizes) {
        return refusals->size() == refused_before ? 0 : -1;
    }
    plan->inputs_examined = true;
    for (std::size_t i = 0; i < count; ++i) {
        const WalkedInput& input = inputs[i];
        FileStamp photo;
        if (!takes_result(input) || stamp_named_file(input.path.c_str(), &photo) != 0) continue;
        refuse_replacing(photo, input.path);
        plan->regular[i] = photo.regular ? 1 : 0;
        if (rules.skip_existing && made_there[i] != 0 &&
            made_from(record, input_below(input), made[i], photo, rules.logo_state)) {
            plan->skipped[i] = 1;
            ++plan->skipped_count;
        } else {
            plan->total_bytes += photo.size;
            if (photo.size > plan->largest_bytes) plan->largest_bytes = photo.size;
        }
    }
    return refusals->size() == refused_before ? 0 : -1;
}

int make_folders(const std::string& folder, std::vector<std::string>* made) {
    if (folder.empty() || is_folder(folder.c_str()) == 1) return 0;
    const std::string parent = folder_of(folder);
    if (!parent.empty() && parent != folder && make_folders(parent, made) != 0) return -1;
    if (make_folder(folder.c_str()) != 0) {
        // Another thread or batch may have made it meanwhile.
        const int error = errno;
        if (is_folder(folder.c_str()) == 1) return 0;
        errno = error;
        return -1;
    }
    if (made != nullptr) made->push_back(folder);
    return 0;
}
