// One photo's pass, from its open to its result's name and record.
#include "batch/photo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/convert.h"
#include "batch/photo_verdict.h"
#include "batch/stop.h"
#include "batch/stream.h"
#include "batch/temporaries.h"
#include "bmp/bmp.h"
#include "picture/encode.h"
#include "picture/heif.h"
#include "picture/mark_in_place.h"

const char kChangedWhileRead[] = "changed while read";
const char kDevice[] =
    "a device, not a file, so a change while it is read cannot be seen: copy it to a file first";

namespace {

const char kCutShort[] = "changed while read (it ended early)";

// How much of a photo comes with its header, in the same read (mark_one).
const std::size_t kReadAheadBytes = std::size_t{64} << 10;

// The input was not written, for `reason`.
void not_written(Finding* finding, const std::string& name, const std::string& reason) {
    *finding = failure_finding(name, reason, reason == kChangedWhileRead);
}

// The folder a result goes into, `below` OUTDIR (empty: OUTDIR itself), held from OUTDIR's
// descriptor and made where missing (kept->folder, the folder of the thread's last result): null
// with errno when it cannot be had, ELOOP where a folder on the way is a symbolic link.
const HeldFolder* result_folder(const std::string& below, KeptFolder* kept) {
    if (below.empty()) return &temporaries_folder();
    if (!kept->tried || kept->key != below || kept->error != 0) {
        release_folder(&kept->folder);
        kept->tried = true;
        kept->key = below;
        kept->error = hold_folder_below(temporaries_folder(), below, true, &kept->folder,
                                        &kept->stopped) == 0
                          ? 0
                          : errno;
    }
    if (kept->error != 0) {
        errno = kept->error;
        return nullptr;
    }
    return &kept->folder;
}

std::string with_error(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// What a photo's line says where the logo could not be converted for its colour profile.
void add_colour_note(LogoColourStatus colour, std::string* notes) {
    if (colour != kLogoColourUnreadable && colour != kLogoColourNotRgb) return;
    *notes += std::string(notes->empty() ? "" : "; ") + "its colour profile is " +
              (colour == kLogoColourNotRgb ? "not RGB" : "unreadable") +
              ": the logo blended as it is";
}

// Why a stream failed, for the line.
std::string stream_failure(StreamStatus status, int error) {
    switch (status) {
        case kStreamReadFailed: return with_error("read failed", error);
        case kStreamCutShort: return kCutShort;
        case kStreamWriteFailed: return with_error("write failed", error);
        default: return with_error("copy failed", error);
    }
}

// Whether an error of creating or naming a file in the output folder means that the folder no
// longer takes files at all (it was removed, or its name is no folder now).
bool folder_gone(int error) { return error == ENOENT || error == ENOTDIR; }

// Gives the slot's temporary, written whole, the result's name, in a folder made for it where
// needed (never through a link), and records it as made from the photo stamped `photo`; in a
// preview, makes it its thumbnail instead. Returns kFileMarked, or the outcome after reporting
// why not.
FileOutcome commit_result(PhotoRun* run, int slot, int out_fd, std::size_t index,
                          const FileStamp& photo, KeptFolder* kept, Finding* finding) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (run->preview != nullptr) {
        // A preview's result is read back from its temporary as a thumbnail, and never named.
        std::string reason;
        const DecodeStatus made =
            thumbnail_result(run->preview, run->decoder, index, out_fd, &reason);
        discard_temporary(slot, out_fd);
        if (made == kDecodeStopped) return kAbandoned;
        if (made == kDecoded) return kFileMarked;
        not_written(finding, name, reason);
        return kFailed;
    }
    if (give_result_photo_attributes(out_fd, photo, run->creation_mask,
                                     run->options->preserve_times) != 0) {
        const int error = errno;
        discard_temporary(slot, out_fd);
        not_written(finding, name, with_error("cannot take its photo's mode", error));
        return kFailed;
    }
    FileStamp made;
    const bool made_known = stamp_open_file(out_fd, &made) == 0;
    const std::string below = result_below(*run->plan, index, run->options->convert);
    const std::size_t slash = below.find_last_of('/');
    const std::string folder_below = slash == std::string::npos ? "" : below.substr(0, slash);
    const HeldFolder* folder = result_folder(folder_below, kept);
    if (folder == nullptr) {
        const int error = errno;
        discard_temporary(slot, out_fd);
        if (error == ELOOP) {
            const std::string result =
                result_path(run->options->output_folder, *run->plan, index, run->options->convert);
            const std::string link = result.substr(0, result.size() - below.size() + kept->stopped);
            *finding = link_folder_finding(name, link);
            return kFailed;
        }
        if (is_disk_full(error)) run->disk_full.store(true);
        not_written(finding, name, with_error("cannot make its folder", error));
        return kFailed;
    }
    const char* file_name = below.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (commit_temporary(slot, out_fd, *folder, file_name, run->options->durable) != 0) {
        const int error = errno;
        // The stop-signal handler removed the temporary under the rename.
        if (caught_stop_signal() != 0) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        if (folder_gone(error)) run->folder_gone.store(true);
        not_written(finding, name, with_error("cannot be saved", error));
        return kFailed;
    }
    // Recorded once it has its name, which changed its change time: with the stamp of the file
    // of that name now, when it is still the one written (a kill before leaves it unrecorded,
    // to be made again by -k), and when the photo and the logo were not changed in the tick of
    // the clock in which they were stamped (stamp_settled).
    FileStamp named;
    if (made_known && stamp_settled(photo) && stamp_settled(*run->logo_stamp) &&
        stamp_file_in(*folder, file_name, &named) == 0 &&
        named.inode == made.inode && named.device == made.device && named.size == made.size &&
        named.seconds == made.seconds && named.nanoseconds == made.nanoseconds) {
        add_to_record(run->record, input_below(input),
                      MadeEntry{named, photo, *run->logo_stamp});
    }
    return kFileMarked;
}

// Opens the slot's temporary; on failure reports why (but not for a stop) and closes `in_fd`.
FileOutcome open_result(PhotoRun* run, int slot, int in_fd, const std::string& name, int* out_fd,
                        Finding* finding) {
    const TemporaryStatus opened = open_temporary(slot, out_fd);
    if (opened == kTemporaryOpen) return kFileMarked;
    const int error = errno;
    close_file(in_fd);
    if (opened == kTemporaryStopped) return kAbandoned;
    if (is_disk_full(error)) run->disk_full.store(true);
    if (folder_gone(error)) run->folder_gone.store(true);
    not_written(finding, name, with_error("cannot create a temporary file", error));
    return kFailed;
}

// What the line of a picture encoded by the pixel path says, where --format own chose its format
// (own_format.h): why it is not in its own, and for a JPEG its quality and what it carries on.
std::string encoded_note(const PhotoRun& run, EncodeFormat format, const char* decoded,
                         const EncodeReport& report) {
    if (run.options->format != kResultOwnFormat) return "";
    if (format == kEncodePng) {
        if (std::strcmp(decoded, "GIF") == 0) {
            return "written as PNG: a GIF is not written back, its palette cannot hold the blend";
        }
        return std::string("written as PNG: this ") + decoded +
               " cannot be written back as it was";
    }
    std::string note = "written as JPEG at quality " + std::to_string(report.quality) + ": " +
                       decoded + " is not written back";
    if (report.exif_copied || report.icc_copied) {
        note += std::string(", its ") +
                (report.exif_copied && report.icc_copied ? "EXIF and ICC profile"
                 : report.exif_copied                    ? "EXIF"
                                                         : "ICC profile") +
                " copied";
    }
    return note;
}

// Blends the laid logo into `picture` and encodes it in `format` into `out_fd`, the photo open
// as `in_fd` giving its metadata; *error is the errno of a failed write, *note what the line says.
EncodeStatus write_encoded(const PhotoRun& run, EncodeFormat format, const LaidLogo& laid,
                           DecodedPicture* picture, int in_fd, int out_fd, int* error,
                           std::string* note) {
    blend_converted(picture, laid);
    EncodeReport report;
    const EncodeStatus status =
        encode_picture(format, *picture, in_fd, run.options->quality, out_fd, &report);
    *error = report.write_error;
    if (status == kEncoded) *note = encoded_note(run, format, picture->format, report);
    return status;
}

// The logo laid on a decoded picture (turned as its file asks): placed on the picture's own
// width, so that a position at the right lies against the photo's edge and not against the black
// columns a conversion may add; a logo cut at that edge still runs on over those columns, as it
// does at the default bottom-left.
bool lay_on_decoded(const RunLayout& layout, const DecodedPicture& picture, LaidLogo* laid) {
    const std::int64_t own_width = picture.width - picture.added_columns;
    if (!lay_run_logo(layout, own_width, picture.height, laid)) return false;
    LogoSpot& spot = laid->spot;
    if (spot.columns > 0 && spot.x + spot.columns == own_width) {
        const std::int64_t left_in_logo = laid->logo.width - (spot.logo_x + spot.columns);
        spot.columns += left_in_logo < picture.added_columns ? left_in_logo
                                                             : picture.added_columns;
    }
    return true;
}

// The logo `laid` in the colour space of the ICC profile that the encoder copies from the photo
// open as `in_fd` into its result (colour_run_logo; as it is without a profile, or where the run
// keeps the logo's bytes). False when there is no memory for it.
bool colour_for_copied_profile(const RunLayout& layout, int in_fd, LaidLogo* laid,
                               LogoColourStatus* colour) {
    *colour = kLogoColourSame;
    if (layout.colours == nullptr) return true;
    unsigned char* profile = nullptr;
    std::size_t size = 0;
    if (!read_copied_profile(in_fd, &profile, &size)) return false;
    const bool coloured = colour_run_logo(layout, profile, size, laid, colour);
    std::free(profile);
    return coloured;
}

// --convert: decodes the input open as `in_fd` (stamped as `before` when `stamped`; a HEIF
// photo with libheif, `heif`), blends the logo into its 24-bit picture and writes that through
// the slot's temporary, as the 24-bit file or encoded as the plan says; closes `in_fd`. The
// decoded picture is this call's, released before it returns.
FileOutcome mark_converted(PhotoRun* run, int slot, std::size_t index, int in_fd, bool heif,
                           bool stamped, const FileStamp& before, KeptFolder* result_kept,
                           Finding* finding) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (stamped && !before.regular) {
        // As for a file streamed: a device's times and length say nothing of a change.
        close_file(in_fd);
        not_written(finding, name, kDevice);
        return kFailed;
    }
    DecodedPicture picture;
    std::string message;
    const DecodeStatus decoded =
        heif ? decode_heif_picture(in_fd, stop_signal_flag(), &picture, &message)
             : decode_picture(run->decoder, in_fd, kDecodePhoto, stop_signal_flag(), &picture,
                              &message);
    FileStamp after;
    bool unchanged = stamped && stamp_open_file(in_fd, &after) == 0 && after == before;
    if (decoded == kDecodeStopped) {
        close_file(in_fd);
        return kAbandoned;
    }
    if (decoded == kDecodeCutShort || decoded == kDecodeDamaged) {
        close_file(in_fd);
        *finding = damage_finding(name, decoded == kDecodeCutShort);
        return kNotMarked;
    }
    if (decoded == kDecodeOverPolicy) {
        close_file(in_fd);
        *finding = policy_finding(name, message);
        return kNotMarked;
    }
    if (decoded != kDecoded) {
        close_file(in_fd);
        *finding = conversion_finding(name, decode_failure(decoded, message));
        return decoded == kDecodeNoMemory ? kFailed : kNotMarked;
    }
    const int encoded = run->plan->encoded[index];
    LaidLogo laid;
    LogoColourStatus colour = kLogoColourSame;
    const bool laid_out = lay_on_decoded(*run->layout, picture, &laid) &&
                          (encoded < 0 || colour_for_copied_profile(*run->layout, in_fd, &laid,
                                                                    &colour));
    int out_fd = -1;
    FileOutcome outcome = unchanged && laid_out
                              ? open_result(run, slot, in_fd, name, &out_fd, finding)
                              : kFailed;
    if (!unchanged || !laid_out) {
        close_file(in_fd);
        not_written(finding, name,
                    unchanged ? laid_logo_problem(*run->layout,
                                                  picture.width - picture.added_columns,
                                                  picture.height)
                              : kChangedWhileRead);
    }
    if (outcome != kFileMarked) {
        std::free(picture.data);
        return outcome;
    }
    const StreamShared shared{stop_signal_flag(), &run->bytes_done};
    int error = 0;
    std::string encoded_line;
    StreamStatus status = kStreamWritten;
    EncodeStatus encoding = kEncoded;
    if (encoded < 0) {
        close_file(in_fd);
        status = write_converted(&picture, laid, out_fd, shared, &error);
    } else {
        // The photo gives the result its metadata too: it must not change before that is read.
        encoding = write_encoded(*run, static_cast<EncodeFormat>(encoded), laid, &picture, in_fd,
                                 out_fd, &error, &encoded_line);
        unchanged = stamp_open_file(in_fd, &after) == 0 && after == before;
        close_file(in_fd);
        run->bytes_done.fetch_add(before.size);
        if (encoding == kEncodeWriteFailed) status = kStreamWriteFailed;
        if (stop_signal_flag()->load() != 0) status = kStreamStopped;
    }
    const std::int64_t size = picture.size;
    const std::int32_t added = encoded < 0 ? picture.added_columns : 0;
    const std::int32_t frames = picture.frames;
    const char* format = picture.format;
    // Of the picture as the file holds it, without the black columns added.
    const std::int32_t width = picture.width - picture.added_columns;
    const std::int32_t height = picture.height;
    const bool lit = logo_lights_photo(laid);
    std::free(picture.data);
    if (status != kStreamWritten || !unchanged || encoding != kEncoded) {
        discard_temporary(slot, out_fd);
        if (status == kStreamStopped) return kAbandoned;
        if (encoding == kEncodeNoMemory) {
            *finding = conversion_finding(name, decode_failure(kDecodeNoMemory, ""));
            return kFailed;
        }
        if (encoding == kEncodeFailed || encoding == kEncodeNotSupported) {
            *finding = conversion_finding(
                name, std::string("cannot be written as ") +
                          (encoded == kEncodeJpeg ? "JPEG: its sides are over the format's"
                                                  : "PNG"));
            return kNotMarked;
        }
        if (is_disk_full(error)) run->disk_full.store(true);
        not_written(finding, name,
                    status == kStreamWritten ? kChangedWhileRead : stream_failure(status, error));
        return kFailed;
    }
    FileStamp made;
    const std::int64_t written =
        encoded < 0 || stamp_open_file(out_fd, &made) != 0 ? size : made.size;
    outcome = commit_result(run, slot, out_fd, index, before, result_kept, finding);
    if (outcome != kFileMarked) return outcome;
    std::string notes = encoded_line;
    if (added > 0) {
        notes = "marked with " + std::to_string(added) + " black column" +
                (added == 1 ? "" : "s") + " on the right: at its size a 24-bit file falls into "
                "the range tavlok takes for 8-bit";
    }
    if (frames > 1) {
        const char* frame = std::strcmp(format, "TIFF") == 0 ? "page" : "frame";
        notes += std::string(notes.empty() ? "" : "; ") + "marked its first " + frame +
                 " only, of " + std::to_string(frames) + " " + frame + "s";
    }
    add_colour_note(colour, &notes);
    if (!lit) {
        notes += (notes.empty() ? "" : "; ") +
                 unchanged_note(width, height, run->layout->blend_keeps_every_byte);
    }
    if (!notes.empty()) *finding = marked_finding(name, notes);
    run->bytes_marked.fetch_add(written);
    run->converted.fetch_add(1);
    return kFileMarked;
}


// Why a photo was refused for its memory, the limit as the marker gave it.
std::string too_large(std::int64_t limit_bytes) {
    if (limit_bytes <= 0) return "too large: over its format library's limits";
    const std::int64_t mib = limit_bytes >> 20;
    const std::string amount = mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB"
                                               : std::to_string(mib) + " MiB";
    return "too large: marking it would take more than " + amount + " of memory";
}

// What the line of a result in its own format says of that format, where the marker changed it.
std::string format_note(const InPlaceReport& report) {
    std::string note;
    const auto add = [&note](const std::string& text) {
        note += (note.empty() ? "" : "; ") + text;
    };
    if ((report.changes & kInPlaceGreyBecameColour) != 0) add("grey became colour under the logo");
    if ((report.changes & kInPlacePaletteBecameColour) != 0) {
        add("its palette could not hold the logo's colours: now full colour");
    }
    if ((report.changes & kInPlaceKeyBecameAlpha) != 0) {
        add("its transparent colour is now an alpha channel");
    }
    if ((report.changes & kInPlaceChunksDropped) != 0) {
        add(std::to_string(report.dropped) + " chunk" + (report.dropped == 1 ? "" : "s") +
            " that no longer fit" + (report.dropped == 1 ? "s" : "") + " left out");
    }
    if ((report.changes & kInPlaceTagsDropped) != 0) {
        add(std::to_string(report.dropped) + " tag" + (report.dropped == 1 ? "" : "s") +
            " that no longer fit" + (report.dropped == 1 ? "s" : "") + " left out");
    }
    if (report.pages_copied == 1) add("its other page copied as it was");
    if (report.pages_copied > 1) {
        add("its other " + std::to_string(report.pages_copied) + " pages copied as they were");
    }
    if (report.quality >= 0) {
        add("re-encoded lossy at quality " + std::to_string(report.quality) +
            ", the photo's estimated quality");
    }
    return note;
}

// --convert --format own: marks the input open as `in_fd` (stamped as `before` when `stamped`)
// in its own format, `format` as the plan found it (own_format.h), into the slot's temporary;
// closes `in_fd`.
FileOutcome mark_in_own_format(PhotoRun* run, int slot, std::size_t index, MarkFormat format,
                               int in_fd, bool stamped, const FileStamp& before,
                               KeptFolder* result_kept, Finding* finding) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (!stamped || !before.regular) {
        close_file(in_fd);
        not_written(finding, name, stamped ? kDevice : kChangedWhileRead);
        return kFailed;
    }
    int out_fd = -1;
    const FileOutcome opened = open_result(run, slot, in_fd, name, &out_fd, finding);
    if (opened != kFileMarked) return opened;
    const PhotoLayout photo_layout{run->layout, kLogoColourSame};
    const LogoLayout layout = photo_logo_layout(&photo_layout);
    InPlaceReport report;
    const MarkStatus status = mark_in_place(format, in_fd, layout, kMarkMaxBytes,
                                            stop_signal_flag(), out_fd, &report);
    FileStamp after;
    const bool unchanged = stamp_open_file(in_fd, &after) == 0 && after == before;
    close_file(in_fd);
    run->bytes_done.fetch_add(before.size);
    if (status != kMarked || !unchanged || stop_signal_flag()->load() != 0) {
        discard_temporary(slot, out_fd);
    }
    if (stop_signal_flag()->load() != 0) return kAbandoned;
    switch (status) {
        case kMarked: break;
        case kMarkStopped: return kAbandoned;
        case kMarkCutShort:
        case kMarkDamaged:
            *finding = damage_finding(name, status == kMarkCutShort);
            return kNotMarked;
        case kMarkWriteFailed:
            if (is_disk_full(report.write_error)) run->disk_full.store(true);
            not_written(finding, name, with_error("write failed", report.write_error));
            return kFailed;
        case kMarkNoMemory:
            *finding = conversion_finding(name, decode_failure(kDecodeNoMemory, ""));
            return kFailed;
        case kMarkTooLarge:
            *finding = conversion_finding(name, too_large(report.limit_bytes));
            return kNotMarked;
        case kMarkNotSupported:
            // Its header was taken when the run was planned: the file is another one now.
            not_written(finding, name, kChangedWhileRead);
            return kFailed;
    }
    if (!unchanged) {
        not_written(finding, name, kChangedWhileRead);
        return kFailed;
    }
    const FileOutcome outcome =
        commit_result(run, slot, out_fd, index, before, result_kept, finding);
    if (outcome != kFileMarked) return outcome;
    std::string notes = format_note(report);
    add_colour_note(photo_layout.colour, &notes);
    if (!report.changed) {
        notes += (notes.empty() ? "" : "; ") + unchanged_note(report.width, report.height,
                                                          run->layout->blend_keeps_every_byte);
    }
    if (!notes.empty()) *finding = marked_finding(name, notes);
    run->bytes_marked.fetch_add(before.size);
    run->converted.fetch_add(1);
    return kFileMarked;
}

}  // namespace

FileOutcome mark_one(PhotoRun* run, int slot, std::size_t index, unsigned char* buffer,
                     ThreadFolders* folders, Finding* finding) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (input.folder_error != 0) {
        *finding = folder_finding(name, std::strerror(input.folder_error));
        return kFailed;
    }
    if (input.outside) {
        *finding = outside_root_finding(name, run->options->root);
        return kFailed;
    }
    // Where the walk's or the plan's stat found a regular file, no stat before the open asks
    // again whether it is a FIFO; the fstat says what it is now all the same. The header comes
    // in one read with the photo's first bytes, which the stream then takes from the buffer:
    // one call less a photo. At most 64 KiB of a photo that is refused.
    OpenedPhoto opened_photo;
    open_and_judge_photo(input, run->plan->regular[index] != 0, &folders->photo, buffer,
                         static_cast<std::int64_t>(std::min(run->buffer_bytes, kReadAheadBytes)),
                         &opened_photo);
    const int in_fd = opened_photo.fd;
    const FileStamp& before = opened_photo.before;
    const bool stamped = opened_photo.stamped;
    const std::int64_t ahead = opened_photo.ahead;
    const InputJudgement& judgement = opened_photo.judgement;
    if (judgement.read_error != 0) {
        close_file(in_fd);
        not_written(finding, name, with_error("read failed", judgement.read_error));
        return kFailed;
    }
    // A HEIF photo, of no format tavlok-check knows a fix for, is decoded by libheif.
    const bool heif = judgement.report.verdict != kOverlaid && in_fd >= 0 &&
                      heif_header(buffer, static_cast<std::size_t>(ahead));
    if (judgement.report.verdict != kOverlaid && in_fd >= 0 &&
        (fix_converts(judgement.report.remedy) || heif)) {
        const signed char in_place = run->plan->in_place[index];
        if (run->options->convert && in_place >= 0) {
            return mark_in_own_format(run, slot, index, static_cast<MarkFormat>(in_place), in_fd,
                                      stamped, before, &folders->result, finding);
        }
        if (run->options->convert) {
            return mark_converted(run, slot, index, in_fd, heif, stamped, before,
                                  &folders->result, finding);
        }
        run->convertible.fetch_add(1);
    }
    if (judgement.report.verdict != kOverlaid) {
        if (in_fd >= 0) close_file(in_fd);
        CheckCause cause = judgement.cause;
        cause.by_conversion = fix_converts(judgement.report.remedy);
        *finding = verdict_finding(name, judgement.report.verdict, cause);
        // None of its bytes will be streamed: the progress line's time left leaves them out.
        if (stamped) run->bytes_never_streamed.fetch_add(before.size);
        return kNotMarked;
    }
    const MainLayout& layout = judgement.layout;
    if (run->plan->in_place[index] >= 0) {
        // Planned as a photo of another format from its header, a BMP now.
        close_file(in_fd);
        not_written(finding, name, kChangedWhileRead);
        return kFailed;
    }
    if (run->options->convert && run->plan->encoded[index] >= 0) {
        // --format jpeg or png: a BMP tavlok takes is decoded and encoded as any other photo.
        return mark_converted(run, slot, index, in_fd, false, stamped, before, &folders->result,
                              finding);
    }
    if (stamped && !before.regular) {
        // A device's times and length say nothing of a change to what it holds.
        close_file(in_fd);
        not_written(finding, name, kDevice);
        return kFailed;
    }
    if (!stamped || before.size != layout.size) {
        close_file(in_fd);
        not_written(finding, name, kChangedWhileRead);
        return kFailed;
    }
    // A BMP that tavlok overlays has its rows bottom-up and no turn: shown as stored.
    LaidLogo laid;
    if (!lay_run_logo(*run->layout, layout.width, layout.height, &laid)) {
        close_file(in_fd);
        not_written(finding, name, laid_logo_problem(*run->layout, layout.width, layout.height));
        return kFailed;
    }
    int out_fd = -1;
    const FileOutcome opened = open_result(run, slot, in_fd, name, &out_fd, finding);
    if (opened != kFileMarked) return opened;
    const StreamShared shared{stop_signal_flag(), &run->bytes_done};
    int error = 0;
    StreamStatus status = stream_marked_file(in_fd, out_fd, layout, laid, buffer,
                                             run->buffer_bytes, ahead, shared, &error);
    FileStamp after;
    const bool unchanged = stamp_open_file(in_fd, &after) == 0 && after == before;
    close_file(in_fd);
    if (status == kStreamStopped) {
        discard_temporary(slot, out_fd);
        return kAbandoned;
    }
    if (status != kStreamWritten || !unchanged) {
        discard_temporary(slot, out_fd);
        if (status == kStreamWriteFailed && is_disk_full(error)) run->disk_full.store(true);
        not_written(finding, name,
                    status == kStreamWritten ? kChangedWhileRead : stream_failure(status, error));
        return kFailed;
    }
    const FileOutcome committed = commit_result(run, slot, out_fd, index, before,
                                                &folders->result, finding);
    if (committed == kFileMarked) run->bytes_marked.fetch_add(layout.size);
    if (committed == kFileMarked && !logo_lights_photo(laid)) {
        *finding = marked_finding(name, unchanged_note(layout.width, layout.height,
                                                     run->layout->blend_keeps_every_byte));
    }
    return committed;
}
