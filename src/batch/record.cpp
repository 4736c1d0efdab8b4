#include "batch/record.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "batch/temporaries.h"
#include "bmp/bmp.h"

namespace {

const char kRecordName[] = ".tavlok-batch-made";
const char kEntryTag[] = "m1";
const int kNumbers = 18;  // result: inode, size, two times; photo and logo: seven each

void put_numbers(const FileStamp& s, bool whole, std::int64_t* out, int* at) {
    if (whole) out[(*at)++] = static_cast<std::int64_t>(s.device);
    out[(*at)++] = static_cast<std::int64_t>(s.inode);
    out[(*at)++] = s.size;
    out[(*at)++] = s.seconds;
    out[(*at)++] = s.nanoseconds;
    if (!whole) return;
    out[(*at)++] = s.status_seconds;
    out[(*at)++] = s.status_nanoseconds;
}

FileStamp take_numbers(const std::int64_t* in, bool whole, int* at) {
    FileStamp s{0, 0, 0, 0, 0, 0, 0, true};
    if (whole) s.device = static_cast<std::uint64_t>(in[(*at)++]);
    s.inode = static_cast<std::uint64_t>(in[(*at)++]);
    s.size = in[(*at)++];
    s.seconds = in[(*at)++];
    s.nanoseconds = in[(*at)++];
    if (!whole) return s;
    s.status_seconds = in[(*at)++];
    s.status_nanoseconds = in[(*at)++];
    return s;
}

// "m1 N1 ... N17 PATH" and its NUL.
std::string entry_text(const std::string& below, const MadeEntry& entry) {
    std::int64_t numbers[kNumbers];
    int at = 0;
    put_numbers(entry.result, false, numbers, &at);
    put_numbers(entry.photo, true, numbers, &at);
    put_numbers(entry.logo, true, numbers, &at);
    std::string text = kEntryTag;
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
    if (static_cast<std::size_t>(end - begin) <= tag ||
        std::string(begin, tag) != kEntryTag) {
        return false;
    }
    const char* p = begin + tag;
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

}  // namespace

std::string record_path(const std::string& folder) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
        return folder + kRecordName;
    }
    return folder + "/" + kRecordName;
}

void name_record(const std::string& folder, MadeRecord* record) {
    record->path = record_path(folder);
}

void read_record(const std::string& folder, MadeRecord* record) {
    record->path = record_path(folder);
    record->entries.clear();
    record->entries_read = 0;
    record->was_read = true;
    std::FILE* in = std::fopen(record->path.c_str(), "rb");
    if (in == nullptr) return;
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    std::fclose(in);
    std::size_t start = 0;
    for (std::size_t nul = text.find('\0'); nul != std::string::npos;
         start = nul + 1, nul = text.find('\0', start)) {
        std::string below;
        MadeEntry entry;
        if (!parse_entry(text.data() + start, text.data() + nul, &below, &entry)) continue;
        record->entries[below] = entry;
        ++record->entries_read;
    }
}

bool made_from(const MadeRecord& record, const std::string& below, const FileStamp& result,
               const FileStamp& photo, const FileStamp& logo) {
    auto found = record.entries.find(below);
    if (found == record.entries.end()) return false;
    const MadeEntry& made = found->second;
    return made.result.inode == result.inode && made.result.size == result.size &&
           made.result.seconds == result.seconds &&
           made.result.nanoseconds == result.nanoseconds &&
           made.photo == photo && made.logo == logo;
}

void add_to_record(MadeRecord* record, const std::string& below, const MadeEntry& entry) {
    const std::string text = entry_text(below, entry);
    std::lock_guard<std::mutex> lock(record->writing);
    if (record->fd < 0) record->fd = open_for_append(record->path.c_str());
    if (record->fd >= 0) {
        write_fully(record->fd, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<std::int64_t>(text.size()));
    }
    ++record->entries_added;
    if (record->was_read) record->entries[below] = entry;
}

void close_record(MadeRecord* record) {
    if (record->fd >= 0) close_file(record->fd);
    record->fd = -1;
    // Rewritten only when most of it is superseded, so that its size stays within twice the
    // entries that count.
    const std::size_t in_file = record->entries_read + record->entries_added;
    if (!record->was_read || in_file <= 2 * record->entries.size() + 64) return;
    std::string text;
    for (const auto& entry : record->entries) text += entry_text(entry.first, entry.second);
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
