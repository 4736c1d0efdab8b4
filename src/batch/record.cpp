#include "batch/record.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "batch/paths.h"
#include "batch/temporaries.h"
#include "bmp/bmp.h"

namespace {

const char kRecordName[] = ".tavlok-batch-made";
// "m2": the result's change time is recorded too; the entries of "m1" lack it and are ignored.
// "m3": an "m2" entry with the run's knobs (knobs.h) after the tag, for a run whose knobs are not
// the defaults; a run with the defaults writes "m2" entries, which mean the defaults.
const char kEntryTag[] = "m2";
const char kKnobsEntryTag[] = "m3";
const int kNumbers = 20;  // result: inode, size, four times; photo and logo: seven each
// The longest knobs' text an entry holds; a longer one is no entry.
const std::size_t kMaxKnobsBytes = 256;
// The longest entry read: its knobs, numbers and a path of a system's longest; a longer one is
// no entry.
const std::size_t kMaxEntryBytes = kMaxKnobsBytes + 20 * 21 + 4096 + 64;

void put_numbers(const FileStamp& s, bool with_device, std::int64_t* out, int* at) {
    if (with_device) out[(*at)++] = static_cast<std::int64_t>(s.device);
    out[(*at)++] = static_cast<std::int64_t>(s.inode);
    out[(*at)++] = s.size;
    out[(*at)++] = s.seconds;
    out[(*at)++] = s.nanoseconds;
    out[(*at)++] = s.status_seconds;
    out[(*at)++] = s.status_nanoseconds;
}

FileStamp take_numbers(const std::int64_t* in, bool with_device, int* at) {
    FileStamp s{0, 0, 0, 0, 0, 0, 0, true, 0};
    if (with_device) s.device = static_cast<std::uint64_t>(in[(*at)++]);
    s.inode = static_cast<std::uint64_t>(in[(*at)++]);
    s.size = in[(*at)++];
    s.seconds = in[(*at)++];
    s.nanoseconds = in[(*at)++];
    s.status_seconds = in[(*at)++];
    s.status_nanoseconds = in[(*at)++];
    return s;
}

// "m2 N1 ... N20 PATH" (with knobs "m3 KNOBS N1 ... N20 PATH") and its NUL.
std::string entry_text(const std::string& below, const MadeEntry& entry) {
    std::int64_t numbers[kNumbers];
    int at = 0;
    put_numbers(entry.result, false, numbers, &at);
    put_numbers(entry.photo, true, numbers, &at);
    put_numbers(entry.logo, true, numbers, &at);
    std::string text = entry.knobs.empty() ? kEntryTag : kKnobsEntryTag;
    if (!entry.knobs.empty()) text += " " + entry.knobs;
    for (const std::int64_t n : numbers) {
        char word[24];
        std::snprintf(word, sizeof word, " %lld", static_cast<long long>(n));
        text += word;
    }
    text.push_back(' ');
    text += below;
    text.push_back('\0');
    return text;
}

// One entry without its NUL; false when it is not one.
bool parse_entry(const char* begin, const char* end, std::string* below, MadeEntry* entry) {
    const std::size_t tag = sizeof kEntryTag - 1;
    if (static_cast<std::size_t>(end - begin) <= tag) return false;
    const bool with_knobs = std::memcmp(begin, kKnobsEntryTag, tag) == 0;
    if (!with_knobs && std::memcmp(begin, kEntryTag, tag) != 0) return false;
    const char* p = begin + tag;
    entry->knobs.clear();
    if (with_knobs) {
        // One space, then the knobs' text up to the next space: never empty, never long.
        if (*p != ' ') return false;
        const char* knobs = p + 1;
        p = knobs;
        while (p != end && *p != ' ') ++p;
        const std::size_t length = static_cast<std::size_t>(p - knobs);
        if (length == 0 || length > kMaxKnobsBytes) return false;
        entry->knobs.assign(knobs, length);
    }
    std::int64_t numbers[kNumbers];
    for (std::int64_t& n : numbers) {
        if (p == end || *p != ' ') return false;
        const std::from_chars_result got = std::from_chars(p + 1, end, n);
        if (got.ec != std::errc()) return false;
        p = got.ptr;
    }
    if (p == end || *p != ' ' || p + 1 == end) return false;
    int at = 0;
    entry->result = take_numbers(numbers, false, &at);
    entry->photo = take_numbers(numbers, true, &at);
    entry->logo = take_numbers(numbers, true, &at);
    below->assign(p + 1, end);
    return true;
}

// Takes the entry between `begin` and its NUL at `end`; false when the record holds as many
// paths as it may and this is another.
bool take_entry(const char* begin, const char* end, MadeRecord* record) {
    std::string below;
    MadeEntry entry;
    if (!parse_entry(begin, end, &below, &entry)) return true;
    auto found = record->entries.find(below);
    if (found != record->entries.end()) {
        found->second = entry;
    } else if (record->entries.size() < kMaxRecordEntries) {
        record->entries.emplace(std::move(below), entry);
    } else {
        return false;
    }
    ++record->entries_read;
    return true;
}

// Reads the entries from `fd`, a chunk at a time, up to kMaxRecordBytes and kMaxRecordEntries
// paths; sets record->read_in_part when it stopped at a bound.
void read_entries(int fd, MadeRecord* record) {
    std::string pending;    // the start of an entry whose NUL is in a later chunk
    bool too_long = false;  // pending began an entry longer than any: skipped to its NUL
    std::int64_t total = 0;
    char chunk[65536];
    for (;;) {
        const std::int64_t room = kMaxRecordBytes - total;
        const std::int64_t want = room < static_cast<std::int64_t>(sizeof chunk)
                                      ? room : static_cast<std::int64_t>(sizeof chunk);
        if (want == 0) {
            unsigned char probe = 0;
            record->read_in_part = read_fully(fd, &probe, 1) == 1;
            return;
        }
        const std::int64_t got =
            read_fully(fd, reinterpret_cast<unsigned char*>(chunk), want);
        if (got <= 0) return;
        total += got;
        const char* p = chunk;
        const char* end = chunk + got;
        while (p < end) {
            const char* nul = static_cast<const char*>(
                std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
            if (nul == nullptr) {
                const std::size_t rest = static_cast<std::size_t>(end - p);
                if (!too_long && pending.size() + rest <= kMaxEntryBytes) {
                    pending.append(p, rest);
                } else {
                    too_long = true;
                    pending.clear();
                }
                break;
            }
            bool room_left = true;
            if (too_long) {
                too_long = false;
            } else if (pending.empty()) {
                room_left = take_entry(p, nul, record);
            } else if (pending.size() + static_cast<std::size_t>(nul - p) <= kMaxEntryBytes) {
                pending.append(p, static_cast<std::size_t>(nul - p));
                room_left = take_entry(pending.data(), pending.data() + pending.size(), record);
            }
            pending.clear();
            if (!room_left) {
                record->read_in_part = true;
                return;
            }
            p = nul + 1;
        }
    }
}

// Opens the record for adding to it the first time; the caller holds record->writing. False
// when it cannot be written.
bool open_for_adding(MadeRecord* record) {
    if (record->fd >= 0) return true;
    if (record->refused != kPrivateFileOpen) return false;
    int fd = -1;
    std::int64_t size = 0;
    const PrivateFileStatus opened = open_private_file(record->path.c_str(), true, &fd, &size);
    if (opened == kPrivateFileFailed) return false;
    if (opened != kPrivateFileOpen) {
        record->refused = opened;
        record->refused_while_adding = true;
        return false;
    }
    record->fd = fd;
    record->bytes = size;
    return true;
}

// Whether a file's time (`seconds`, `nanoseconds`) is older than the start of the step of such
// times in which the file clock read `clock` (stamp_settled).
bool older_than_step(std::int64_t seconds, std::int64_t nanoseconds, const FileTime& clock) {
    FileTime start = clock;
    if (nanoseconds == 0) {
        start.nanoseconds = 0;
        if (seconds % 2 == 0) start.seconds -= start.seconds % 2;
    } else {
        std::int64_t step = 1;
        while (step < 100000000 && nanoseconds % (step * 10) == 0) step *= 10;
        start.nanoseconds -= start.nanoseconds % step;
    }
    return seconds < start.seconds ||
           (seconds == start.seconds && nanoseconds < start.nanoseconds);
}

// What the record is, in the words of a line about it.
const char* refusal_words(PrivateFileStatus refused) {
    switch (refused) {
        case kPrivateFileLink: return "is a symbolic link";
        case kPrivateFileNotRegular: return "is not a regular file";
        case kPrivateFileNotOwn: return "belongs to another user";
        case kPrivateFileLinked: return "has other names too (hard links)";
        default: return "cannot be used";
    }
}

}  // namespace

std::string record_path(const std::string& folder) { return join_path(folder, kRecordName); }

void name_record(const std::string& folder, MadeRecord* record) {
    record->path = record_path(folder);
    int fd = -1;
    std::int64_t size = 0;
    const PrivateFileStatus found = open_private_file(record->path.c_str(), false, &fd, &size);
    if (found == kPrivateFileOpen) {
        close_file(fd);
    } else if (found != kPrivateFileMissing && found != kPrivateFileFailed) {
        record->refused = found;
    }
}

void read_record(const std::string& folder, MadeRecord* record) {
    record->path = record_path(folder);
    record->entries.clear();
    record->entries_read = 0;
    record->read_in_part = false;
    record->was_read = true;
    int fd = -1;
    std::int64_t size = 0;
    const PrivateFileStatus found = open_private_file(record->path.c_str(), false, &fd, &size);
    if (found != kPrivateFileOpen) {
        if (found != kPrivateFileMissing && found != kPrivateFileFailed) record->refused = found;
        return;
    }
    read_entries(fd, record);
    close_file(fd);
}

std::string record_problem(const MadeRecord& record, bool after_run) {
    const std::string name = "the record of the results made, " + record.path;
    if (record.refused != kPrivateFileOpen && record.refused_while_adding == after_run) {
        const std::string what = name + " " + refusal_words(record.refused);
        if (record.was_read && !after_run) {
            return "-k: " + what + ": it is neither read nor written, so every result is made "
                   "again and none is recorded; remove it";
        }
        return what + ": it was not written, so -k will make this run's results again; remove it";
    }
    if (!after_run && record.read_in_part) {
        return "-k: " + name + ", holds more than " + std::to_string(kMaxRecordBytes >> 20) +
               " MiB or " + std::to_string(kMaxRecordEntries) +
               " results: the results past that are made again";
    }
    if (after_run && record.full) {
        const std::size_t left_out = record.entries_left_out;
        return name + ", is full (" + std::to_string(kMaxRecordBytes >> 20) + " MiB): " +
               std::to_string(left_out) +
               (left_out == 1 ? " result was not recorded, so -k will make it again"
                              : " results were not recorded, so -k will make them again");
    }
    return "";
}

bool made_from(const MadeRecord& record, const std::string& below, const FileStamp& result,
               const FileStamp& photo, const FileStamp& logo) {
    auto found = record.entries.find(below);
    if (found == record.entries.end()) return false;
    const MadeEntry& made = found->second;
    return made.result.inode == result.inode && made.result.size == result.size &&
           made.result.seconds == result.seconds &&
           made.result.nanoseconds == result.nanoseconds &&
           made.result.status_seconds == result.status_seconds &&
           made.result.status_nanoseconds == result.status_nanoseconds &&
           made.photo == photo && made.logo == logo && made.knobs == record.knobs;
}

bool stamp_settled(const FileStamp& stamp) {
    if (stamp.taken.seconds <= 0) return false;
    if (stamp.status_seconds != 0 || stamp.status_nanoseconds != 0) {
        return older_than_step(stamp.status_seconds, stamp.status_nanoseconds, stamp.taken);
    }
    return older_than_step(stamp.seconds, stamp.nanoseconds, stamp.taken);
}

void add_to_record(MadeRecord* record, const std::string& below, const MadeEntry& made) {
    MadeEntry entry = made;
    entry.knobs = record->knobs;
    const std::string text = entry_text(below, entry);
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::lock_guard<std::mutex> lock(record->writing);
    if (!open_for_adding(record) || record->bytes + length > kMaxRecordBytes) {
        if (record->fd >= 0) record->full = true;
        ++record->entries_left_out;
        return;
    }
    if (write_fully(record->fd, reinterpret_cast<const unsigned char*>(text.data()), length) !=
        length) {
        ++record->entries_left_out;
        return;
    }
    record->bytes += length;
    ++record->entries_added;
    if (record->was_read) record->entries[below] = entry;
}

void close_record(MadeRecord* record) {
    if (record->fd >= 0) close_file(record->fd);
    record->fd = -1;
    // Rewritten only when most of it is superseded, so that its size stays within twice the
    // entries that count.
    const std::size_t in_file = record->entries_read + record->entries_added;
    if (!record->was_read || record->refused != kPrivateFileOpen ||
        in_file <= 2 * record->entries.size() + 64) {
        return;
    }
    std::string text;
    for (const auto& entry : record->entries) {
        const std::string one = entry_text(entry.first, entry.second);
        if (static_cast<std::int64_t>(text.size() + one.size()) > kMaxRecordBytes) break;
        text += one;
    }
    int fd = -1;
    if (open_temporary(0, &fd) != kTemporaryOpen) return;
    if (write_fully(fd, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<std::int64_t>(text.size())) !=
        static_cast<std::int64_t>(text.size())) {
        discard_temporary(0, fd);
        return;
    }
    commit_temporary(0, fd, temporaries_folder(), kRecordName, false);
}
