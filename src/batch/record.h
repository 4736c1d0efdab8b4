// The record of the results made, which -k trusts: OUTDIR/.tavlok-batch-made holds one entry
// for each result written whole, added just before the result gets its name (an entry whose
// file never got it matches no file), with the state of the result, of the photo and of the logo
// it was made from (which file, length, time of last change of contents and of
// anything; see FileStamp). -k keeps a result only when its entry says it is the very file
// made then and the photo and the logo are still in the state recorded; anything else (no
// entry, a result emptied, cut or replaced, a photo or a logo changed or replaced, touched back
// to an older time or not) is made again.
//
// Each entry is one write to the end of the file: NUMBERS PATH NUL, PATH the result's path below
// OUTDIR. An entry cut off by a kill lacks its NUL and is ignored. The last entry of a path is
// the one that counts; a run that read the record writes it anew without the superseded
// entries when they are most of it. Losing entries (two batches rewriting it at once) only
// makes results again.
#ifndef TAVLOK_BATCH_RECORD_H
#define TAVLOK_BATCH_RECORD_H

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "batch/platform.h"

// What a result was made from.
struct MadeEntry {
    FileStamp result;  // device not compared: the result is in OUTDIR
    FileStamp photo;
    FileStamp logo;
};

struct MadeRecord {
    std::string path;                                   // OUTDIR/.tavlok-batch-made
    bool was_read = false;                              // entries hold the whole record
    std::unordered_map<std::string, MadeEntry> entries;  // by the path below OUTDIR
    std::size_t entries_read = 0;                       // entries in the file when read
    std::size_t entries_added = 0;                      // ... and added since
    int fd = -1;                                        // for appending; -1 until the first
    std::mutex writing;
};

// The record's name in `folder`; a name the walk leaves out, as every name beginning with ".".
std::string record_path(const std::string& folder);

// Names the record of `folder` without reading it, for a run that only adds to it.
void name_record(const std::string& folder, MadeRecord* record);
// Names and reads the record of `folder` into record->entries (none when there is no record yet).
void read_record(const std::string& folder, MadeRecord* record);

// Whether the result at `below` (in the state `result` now) is the one recorded as made from
// the photo and the logo in the states given.
bool made_from(const MadeRecord& record, const std::string& below, const FileStamp& result,
               const FileStamp& photo, const FileStamp& logo);

// Adds an entry for a result just named; safe to call from several threads. A record that cannot
// be written leaves that result to be made again by -k. `record->path` must be set.
void add_to_record(MadeRecord* record, const std::string& below, const MadeEntry& entry);

// Closes the record; when it was read and its superseded entries are most of it, writes it anew
// with the last entry of each path, whole (through temporary slot 0: call it once the threads
// have ended).
void close_record(MadeRecord* record);

#endif
