// The report's texts: each input's finding, the block of causes, what the walk left alone and
// the summary line.
#include "batch/report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "check/shown_text.h"

namespace {

// One fix for every file of a cause, by the cause's kind. A conversion mends the causes that say
// so; the others have a fix of their own or none.
const char kConvertFix[] =
    "add --convert";
const char kNoConversionFix[] = "none by conversion; tavlok-check NAME says why";
const char kRunAgainFix[] = "run again with -k";
const char kGetAgainFix[] = "copy or download each again from where it came";

// by_conversion is looked at before the kind, so the switch is reached only for causes that a
// conversion does not mend. It has no default label: a kind that it does not name ends at the last
// return, just like those that break out of it.
const char* fix_for(const CheckCause& cause) {
    if (cause.by_conversion) return kConvertFix;
    switch (cause.kind) {
        case kCauseOpen: return "check each name, and that you may read the file";
        case kCauseSeek: return "save each picture into a regular file and give that";
        case kCauseRead:
            return "run again with -k; where it fails again, copy the file again from its source";
        case kCauseEmpty:
        case kCauseShort: return "make each again from its source";
        case kCauseUnknown: return "leave each out, or save its picture as a BMP file";
        // The same constant that damage_finding uses. A cut BMP file and a cut picture share one
        // group, and the group keeps the fix of whichever came first, so the two texts must stay
        // equal.
        case kCauseCut: return kGetAgainFix;
        case kCauseFormat:
        case kCauseEncoding:
        case kCauseSizeFor8Bit:
        case kCauseDeclaredSize:
        case kCauseOther: break;
    }
    return kNoConversionFix;
}

// Counts a finding into its group as its line is written, so that groups come in input order.
void count_finding(ReportOrder* order, const Finding& finding) {
    // A line of a photo that was marked has no cause.
    if (finding.cause.empty()) return;
    // The key alone decides the group. Later findings with that key only raise the count and their
    // own texts are dropped, so findings with equal causes must bring equal wording and an equal
    // fix.
    auto found = order->group_of.find(finding.cause);
    if (found != order->group_of.end()) {
        ++order->groups[found->second].count;
        return;
    }
    // The index is taken before the push_back, while groups.size() is still the place the new
    // group will get. In the other order it would point one past that group.
    order->group_of.emplace(finding.cause, order->groups.size());
    order->groups.push_back(CauseGroup{finding.cause_one, finding.cause_many, finding.fix, 1});
}

// Both the lines written during the run and those left for its end go through here, so a finding
// is counted exactly when its line is written, not when its input finished.
void write_finding(ReportOrder* order, const Finding& finding, std::string* ready) {
    ready->append(finding.line);
    ready->push_back('\n');
    count_finding(order, finding);
}

}  // namespace

// The line carries the full reason while the group goes by cause.key, so files whose reasons
// differ in detail can still be counted together when their key is the same.
Finding verdict_finding(const std::string& name, CheckVerdict verdict, const CheckCause& cause) {
    return Finding{shown(name) + ": " + verdict_name(verdict) + ": " + cause.reason, cause.key,
                   cause.of_one, cause.of_many, fix_for(cause)};
}

Finding failure_finding(const std::string& name, const std::string& reason, bool changed) {
    // One fixed key for every changed photo: the reason stays in its line and does not split the
    // group.
    if (changed) {
        return Finding{shown(name) + ": not written: " + reason, "changed",
                       "changed while it was read",
                       "changed while they were read",
                       "run again with -k once nothing writes to it any more"};
    }
    // The reason is part of the key, so each different reason makes a group of its own. The
    // "failed " before it keeps the group apart from one that another kind of finding makes from
    // the same words, such as folder_finding with its "folder ".
    return Finding{shown(name) + ": not written: " + reason, "failed " + reason,
                   "could not be written (" + reason + ")",
                   "could not be written (" + reason + ")", kRunAgainFix};
}

// The folder is named in the line but not in the key, so photos below several links are counted as
// one cause.
Finding link_folder_finding(const std::string& name, const std::string& folder) {
    return Finding{shown(name) + ": not written: its folder " + shown(folder) +
                       " is a symbolic link",
                   "link folder", "has a symbolic link for the folder of its result",
                   "have a symbolic link for the folder of their results",
                   "results go only into folders below the output folder, never through a "
                   "link: put a folder in place of each link, then run again with -k"};
}

Finding damage_finding(const std::string& name, bool cut_short) {
    if (cut_short) {
        return Finding{shown(name) + ": not converted: cut short", "cut", "is cut short",
                       "are cut short",
                       kGetAgainFix};
    }
    return Finding{shown(name) + ": not converted: damaged", "damaged", "is damaged",
                   "are damaged",
                   kGetAgainFix};
}

// The limit that was passed stands only in the line. The key is fixed, so pictures over different
// limits form one group.
Finding policy_finding(const std::string& name, const std::string& reason) {
    return Finding{shown(name) + ": not converted: " + shown(reason), "over policy",
                   "is over ImageMagick's resource policy (its line names the limit)",
                   "are over ImageMagick's resource policy (their lines name the limits)",
                   "raise those limits in a policy.xml of your own, in a folder that "
                   "MAGICK_CONFIGURE_PATH names, as tavlok-batch(1) says under --convert"};
}

Finding folder_finding(const std::string& name, const std::string& reason) {
    return Finding{shown(name) + ": not read: " + reason, "folder " + reason,
                   "is a folder that could not be listed (" + reason + ")",
                   "are folders that could not be listed (" + reason + ")",
                   "make each readable, then run again with -k"};
}

// The key leaves the root out, so the block names the root of the first such finding. That is
// enough as long as a run has a single root.
Finding outside_root_finding(const std::string& name, const std::string& root) {
    const std::string shown_root = shown(root);
    return Finding{shown(name) + ": not read: it is not below the root " + shown_root,
                   "outside root", "is not below the root " + shown_root,
                   "are not below the root " + shown_root,
                   "give --root a folder that holds every name, or list only names below it"};
}

Finding conversion_finding(const std::string& name, const std::string& why) {
    return Finding{shown(name) + ": not converted: " + shown(why), "not converted " + why,
                   "could not be converted (" + why + ")", "could not be converted (" + why + ")",
                   "tavlok-check NAME says what the file holds"};
}

std::string decode_failure(DecodeStatus status, const std::string& message) {
    switch (status) {
        case kDecodeNotSupported: return "not a picture format --convert decodes";
        case kDecodeTooLarge:
            return "too large: no 24-bit file tavlok takes (at most 65535 x 65535 pixels, below "
                   "2 GiB) holds it";
        case kDecodeNoMemory: return "no memory to decode it";
        case kDecodeStopped: return "stopped";
        case kDecodeCutShort: return "cut short";
        case kDecodeDamaged: return "damaged";
        // Returned bare, without the "cannot be decoded: " that the default puts before a message,
        // because the message itself has to name the limit for the line of policy_finding.
        case kDecodeOverPolicy: return message;
        default: return message.empty() ? "cannot be decoded" : "cannot be decoded: " + message;
    }
}

// The empty cause is what makes count_finding pass over it: the line takes its turn in input order
// like any other, but adds nothing to the block of causes.
Finding marked_finding(const std::string& name, const std::string& notes) {
    return Finding{shown(name) + ": " + notes, "", "", "", ""};
}

std::string unchanged_note(std::int32_t width, std::int32_t height, bool by_opacity) {
    const std::string pixels = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (by_opacity) {
        return "marked, but unchanged: at its opacity the logo changes none of its " + pixels;
    }
    return "marked, but unchanged: the logo is black over its " + pixels +
           " (its lit parts lie beyond them)";
}

std::string verdict_line(const std::string& name, const CheckReport& report) {
    // tavlok-check's reason and fix show names escaped already.
    std::string line = shown(name);
    line += ": ";
    line += verdict_name(report.verdict);
    line += ": ";
    line += report.reason;
    if (!report.fix.empty()) {
        line += "; fix: ";
        line += report.fix;
    }
    return line;
}

// Must run before the first finish_input: it gives `next` its first value and sizes `done`, which
// finish_input indexes without a check, so each index must be below `inputs`. Everything from an
// earlier run is cleared, so the same object can be used again.
void start_report(std::size_t inputs, ReportOrder* order) {
    order->done.assign(inputs, 0);
    order->waiting.clear();
    order->next = 0;
    order->groups.clear();
    order->group_of.clear();
}

// With three inputs, say 2 finishes first with a finding: it waits. Then 1 finishes with null:
// only its done mark is set. When 0 finishes, its line is written, the loop passes 1, writes and
// erases the line of 2, and leaves next at 3.
void finish_input(ReportOrder* order, std::size_t index, const Finding* finding,
                  std::string* ready) {
    order->done[index] = 1;
    if (index != order->next) {
        // The finding is copied into the map, so the caller's object need not outlive the call.
        if (finding != nullptr) order->waiting.emplace(index, *finding);
        return;
    }
    if (finding != nullptr) write_finding(order, *finding, ready);
    // The first step passes the input just finished; the loop then goes on over the inputs already
    // done and stops at the first that is not, or at the end of the list.
    for (++order->next; order->next < order->done.size() && order->done[order->next] != 0;
         ++order->next) {
        auto waiting = order->waiting.find(order->next);
        // Done without a finding, so marked or skipped with nothing to say. The loop's own step
        // still moves next past it.
        if (waiting == order->waiting.end()) continue;
        write_finding(order, waiting->second, ready);
        order->waiting.erase(waiting);
    }
}

// The map is ordered by input index, so the remaining lines come out in input order. They have to
// be written before the groups are copied, since writing them still adds to the counts.
void finish_report(ReportOrder* order, std::string* ready) {
    for (const auto& waiting : order->waiting) write_finding(order, waiting.second, ready);
    order->waiting.clear();
    // A copy is sorted, not order->groups itself, because group_of holds indexes into that vector
    // and sorting it would make them point at other groups.
    std::vector<CauseGroup> groups = order->groups;
    // Stable, so that causes with equal counts stay in the order in which they first appeared.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const CauseGroup& a, const CauseGroup& b) { return a.count > b.count; });
    for (const CauseGroup& group : groups) {
        // Only the count goes through the buffer: with 20 digits, the most a 64-bit count has, the
        // text is 41 characters and its NUL. The cause and the fix can be of any length and are
        // appended to the string directly.
        char count[48];
        std::snprintf(count, sizeof count, "tavlok-batch: %zu file%s ", group.count,
                      group.count == 1 ? "" : "s");
        ready->append(count);
        ready->append(group.count == 1 ? group.cause_one : group.cause_many);
        ready->append(": ");
        ready->append(group.fix);
        ready->push_back('\n');
    }
}

namespace {

// The kinds of files left alone named in its line; the rest are counted together.
const std::size_t kKindsNamed = 5;

// "1 hidden folder", "2 links to folders".
std::string counted(std::size_t count, const char* one, const char* many) {
    // Only exactly 1 takes the singular; 0 would take the plural.
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string left_alone_text(const LeftAlone& left, bool convert) {
    if (left.files == 0 && left.hidden_folders == 0 && left.links_to_folders == 0) return "";
    std::string line = "tavlok-batch: ";
    if (left.files > 0) {
        std::vector<std::pair<std::string, std::size_t>> kinds(left.kinds.begin(),
                                                               left.kinds.end());
        // The most frequent first; of as many, in byte order, as the map holds them.
        std::stable_sort(kinds.begin(), kinds.end(),
                         [](const std::pair<std::string, std::size_t>& a,
                            const std::pair<std::string, std::size_t>& b) {
                             return a.second > b.second;
                         });
        line += counted(left.files, "other file", "other files") + " left alone: ";
        // The remainder starts with the files that other_kinds counts outside the map; the loop
        // below adds those of the kinds it does not name.
        std::size_t rest = left.other_kinds;
        // "and 1 more" would name one kind no shorter than its own count does.
        const std::size_t named =
            kinds.size() == kKindsNamed + 1 && rest == 0 ? kinds.size() : kKindsNamed;
        // Counts of 9, 5, 4, 3, 2, 1 and 1 name the first five and leave "and 2 more". Six kinds
        // with nothing in other_kinds are all named. Six kinds with other_kinds at 3 and a last
        // count of 1 name five and leave "and 4 more".
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (i >= named) {
                rest += kinds[i].second;
                continue;
            }
            if (i > 0) line += ", ";
            line += std::to_string(kinds[i].second) + " " +
                    (kinds[i].first.empty() ? "without extension" : kinds[i].first);
        }
        // With no kind named, the number follows "left alone: " directly, so the joining ", and "
        // is dropped.
        if (rest > 0) line += (kinds.empty() ? "" : ", and ") + std::to_string(rest) + " more";
        if (!convert && left.convertible > 0) {
            line += "; --convert would take " + std::to_string(left.convertible) + " of them";
        }
    }
    if (left.hidden_folders > 0 || left.links_to_folders > 0) {
        // The separator is needed only when the part about files came first; otherwise this clause
        // directly follows the "tavlok-batch: " prefix.
        line += left.files > 0 ? "; not entered: " : "not entered: ";
        if (left.hidden_folders > 0) {
            line += counted(left.hidden_folders, "hidden folder", "hidden folders");
        }
        if (left.hidden_folders > 0 && left.links_to_folders > 0) line += ", ";
        if (left.links_to_folders > 0) {
            line += counted(left.links_to_folders, "link to a folder", "links to folders");
        }
    }
    line.push_back('\n');
    return line;
}

std::string summary_text(const RunCounts& c) {
    const std::size_t ended = c.marked + c.not_marked + c.failed + c.skipped;
    // The counts are unsigned, so if they ever summed to more than the inputs, a plain subtraction
    // would wrap round to a huge number; this gives 0 instead. With 150 inputs and 58 marked, 92
    // were not started.
    const std::size_t not_started = c.inputs > ended ? c.inputs - ended : 0;
    char text[320];
    // The return value is used as the length of the text, which holds only while the text fits:
    // snprintf returns the full length even when it cuts. Four counts of 20 digits with these
    // words stay below 140 characters.
    int n = std::snprintf(text, sizeof text, "tavlok-batch: %zu marked, %zu not marked, %zu "
                          "failed, %zu skipped", c.marked, c.not_marked, c.failed, c.skipped);
    std::string line(text, static_cast<std::size_t>(n));
    if (not_started > 0) {
        n = std::snprintf(text, sizeof text, ", %zu not started", not_started);
        line.append(text, static_cast<std::size_t>(n));
    }
    // A megabyte is a million bytes here: 58,000,000 bytes show as "58.0 MB".
    n = std::snprintf(text, sizeof text, "; %.1f MB in %.1f s",
                      static_cast<double>(c.bytes_marked) / 1e6, c.seconds);
    line.append(text, static_cast<std::size_t>(n));
    if (c.converted > 0) line += "; " + std::to_string(c.converted) + " of them converted";
    if (c.scaled) {
        // The clause appears whenever a scale was given, even if no photo got as far as needing a
        // resized logo.
        line += c.logo_sizes == 0   ? std::string("; the logo resized for no size")
                : c.logo_sizes == 1 ? std::string("; the logo resized for 1 size")
                                    : "; the logo resized for " + std::to_string(c.logo_sizes) +
                                          " sizes";
    }
    if (c.convertible > 0) {
        line += "; --convert would take " + std::to_string(c.convertible) + " more";
    }
    if (c.disk_full) line += "; stopped: disk full";
    if (c.folder_gone) line += "; stopped: the output folder is gone";
    // Both tests are needed: all_done speaks only of the inputs that were started, so a signal can
    // come with all of those done and others never begun, and that run was interrupted.
    if (c.signal != nullptr && c.all_done && not_started == 0) {
        // Every input was done when the signal came: nothing was interrupted.
        line += std::string("; all done when ") + c.signal + " came";
    } else if (c.signal != nullptr) {
        line += std::string("; interrupted by ") + c.signal;
    }
    if (c.list_unread) line += "; the list was not read to its end, so nothing was started";
    // What to do next: finish what was never started, then redo what failed; the files not
    // marked need the fixes above first.
    if (not_started > 0) {
        // Only one next step is given, and unstarted inputs come before failed ones: with 92 not
        // started and 3 failed, the line says only how to finish. A full disk or a missing folder
        // is named first, as the next run would meet it again.
        line += c.disk_full     ? "; free some space, then run again with -k to finish"
                : c.folder_gone ? "; make the output folder again, then run again with -k to finish"
                                : "; run again with -k to finish";
    } else if (c.failed > 0) {
        line += "; run again with -k to try the failed again";
    } else if (c.not_marked > 0) {
        line += "; apply the fixes above, then run again with -k";
    }
    line.push_back('\n');
    return line;
}

// The numbers are printed as given, so the caller must already count cells, rows and columns from
// 1.
std::string preview_key_line(const std::string& name, std::size_t cell, std::size_t row,
                             std::size_t column) {
    return shown(name) + ": cell " + std::to_string(cell) + " of the sheet (row " +
           std::to_string(row) + ", column " + std::to_string(column) + ")\n";
}

std::string preview_summary_text(const PreviewCounts& c, std::int32_t box) {
    std::string line = "tavlok-batch: preview: ";
    const std::string cells = std::to_string(c.columns) + " x " + std::to_string(c.rows);
    const std::string side = std::to_string(box);
    // An empty problem is the sign that the sheet was written; only then are its name and its grid
    // given.
    if (c.problem.empty()) {
        line += std::to_string(c.placed) + (c.placed == 1 ? " photo" : " photos") +
                " on the sheet " + shown(c.sheet) + " (" + cells + " cells of " + side + " x " +
                side + " pixels, in input order); ";
    } else {
        // The photos counted in `placed` are called marked here, since there is no sheet for them
        // to be on.
        line += "no sheet written: " + c.problem + "; " + std::to_string(c.placed) + " marked, ";
    }
    char text[160];
    // This tail serves both forms of the line and holds the line end, so nothing may be appended
    // after it.
    const int n = std::snprintf(text, sizeof text,
                                "%zu not marked, %zu failed, %zu skipped of %zu input%s; no "
                                "result written; %.1f s\n",
                                c.not_marked, c.failed, c.skipped, c.inputs,
                                c.inputs == 1 ? "" : "s", c.seconds);
    line.append(text, static_cast<std::size_t>(n));
    return line;
}
