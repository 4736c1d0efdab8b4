// The record of the results made, which -k trusts: OUTDIR/.tavlok-batch-made holds one entry
// for each result written whole whose photo and logo were not changed in the tick of their
// stamps (stamp_settled), added just after the result got its name (a kill between the two
// leaves a result without an entry, which -k makes again), with the state of the result, of
// the photo and of the logo it was made from (which file, length, time of last change of
// contents and of anything; see FileStamp). -k keeps a result only when its entry says it is the
// very file made then and the photo and the logo are still in the state recorded; anything else
// (no entry, a result emptied, cut, edited or replaced, a photo or a logo changed or replaced,
// touched back to an older time or not) is made again.
//
// Each entry is one write to the end of the file: NUMBERS PATH NUL, PATH the result's path below
// OUTDIR, with the run's knobs before the numbers when they are not the defaults. An entry cut off by a kill lacks its NUL and is ignored, as are the entries of older
// versions, whose results did not have their change time recorded. The last entry of a path is
// the one that counts; a run that read the record writes it anew without the superseded
// entries when they are most of it. Losing entries (two batches rewriting it at once) only
// makes results again.
//
// The record is as hostile as any other name in OUTDIR: it is read and written only when it is
// a regular file of the running user with no other name, opened without following a link or
// waiting for a FIFO (open_private_file). It is read a chunk at a time, up to kMaxRecordBytes and
// kMaxRecordEntries paths, and a run adds no entry that would take it past kMaxRecordBytes: the
// results left out of it are made again by -k, nothing else is lost.
#ifndef TAVLOK_BATCH_RECORD_H
#define TAVLOK_BATCH_RECORD_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "batch/platform.h"

// What a result was made from.
struct MadeEntry {
    FileStamp result;  // device not compared: the result is in OUTDIR
    FileStamp photo;
    FileStamp logo;
    std::string knobs = std::string();  // the run's knobs (knobs.h); "" for the defaults
};

// The bounds of the record: what a run reads of it (the rest is left out, its results made again
// by -k) and how long a run lets it grow.
constexpr std::int64_t kMaxRecordBytes = std::int64_t{64} << 20;
constexpr std::size_t kMaxRecordEntries = std::size_t{1} << 19;

struct MadeRecord {
    std::string path;                                   // OUTDIR/.tavlok-batch-made
    std::string knobs;  // this run's knobs (knobs.h): what made_from asks of an entry and what
                        // add_to_record notes
    bool was_read = false;                              // entries hold the whole record
    // What the record is when it is not a file this run may use (kPrivateFileOpen when it is),
    // found before the run or (another file put there meanwhile) at its first entry: then it is
    // neither read nor written, nor written anew.
    PrivateFileStatus refused = kPrivateFileOpen;
    bool refused_while_adding = false;  // ... found so at its first entry, not before the run
    bool read_in_part = false;  // longer than the bounds: entries past them were not read
    bool full = false;          // an entry was not added, for it would pass kMaxRecordBytes
    std::unordered_map<std::string, MadeEntry> entries;  // by the path below OUTDIR
    std::size_t entries_read = 0;                       // entries in the file when read
    std::size_t entries_added = 0;                      // ... and added since
    std::size_t entries_left_out = 0;  // not added: the record is full, or cannot be written
    std::int64_t bytes = 0;            // its length as this run knows it, once open for adding
    int fd = -1;                       // for appending; -1 until the first
    std::mutex writing;
};

// The record's name in `folder`; a name the walk leaves out, as every name beginning with ".".
std::string record_path(const std::string& folder);

// Names the record of `folder` without reading it, for a run that only adds to it; looks at what
// has that name, and sets record->refused when it is not a file this run may write.
void name_record(const std::string& folder, MadeRecord* record);
// Names and reads the record of `folder` into record->entries (none when there is no record yet,
// or it is refused).
void read_record(const std::string& folder, MadeRecord* record);

// What the run says of its record when it cannot use all of it, as found before the run (by
// name_record or read_record) or, with `after_run`, while adding to it; "" when nothing.
std::string record_problem(const MadeRecord& record, bool after_run);

// Whether the result at `below` (in the state `result` now) is the one recorded as made from
// the photo and the logo in the states given, with the knobs of this run (record.knobs).
bool made_from(const MadeRecord& record, const std::string& below, const FileStamp& result,
               const FileStamp& photo, const FileStamp& logo);

// Whether the stamp of a photo or of the logo may go into an entry: only when the file's last
// change is older than the step of its times in which the stamp was taken (stamp.taken, the file
// clock then). The last change is the status time where the stamp has one: every write sets it
// from the file clock, while the time of last change of contents is whatever a writer sets
// (touch -d, a copy that keeps a camera's date, one running ahead), so it says nothing of the
// tick; on Windows, which has no status time, it is the time of last write. A file's times advance by steps, the file clock's ticks
// or the file system's own coarser ones, and a change of the same length later in the same step
// would leave the stamp as it is: a result made from the contents read would then pass for one
// made from the new contents. The file system's step is taken as the coarsest that the time
// itself is a whole multiple of: 2 s for an even whole second (FAT's), 1 s for a whole second,
// otherwise the largest power of ten nanoseconds; a time that is round by chance only distrusts
// a few more stamps. A stamp without its clock, and a status time ahead of the clock, never
// pass. A
// result whose stamps do not pass is written all the same, only not recorded, so that -k makes
// it again.
bool stamp_settled(const FileStamp& stamp);

// Adds an entry for a result just named, with the run's knobs (record->knobs, not
// entry.knobs); safe to call from several threads. A record that cannot
// be written, or that would grow past kMaxRecordBytes, leaves that result to be made again by -k.
// `record->path` must be set.
void add_to_record(MadeRecord* record, const std::string& below, const MadeEntry& entry);

// Closes the record; when it was read and its superseded entries are most of it, writes it anew
// with the last entry of each path, whole, up to kMaxRecordBytes (through temporary slot 0: call
// it once the threads have ended).
void close_record(MadeRecord* record);

#endif
