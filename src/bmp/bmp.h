// BMP image files: moving whole images between files and memory.
//
// load_bmp reads three numbers from a file's 54-byte header (declared size, low 16 bits of width
// and height), infers from them whether the file is 8-bit paletted or 24-bit and how many filler
// bytes end each row, checks that the file is exactly as long as declared, and reads the whole
// file, header included, into one buffer. No other header field is looked at by the loader.
// The size rules are one function without input or output, infer_layout, which a reader such as
// tavlok-check can call as the loader does; decode_bmp_header gives such a reader the rest of
// the header as well.
// save_buffer writes a byte buffer out as a file, creating or emptying it.
// An input is never opened when it is a FIFO (opening one would let a waiting writer go on, and
// closing it would kill that writer), and a regular file is never read past the length fstat
// reports, so that no input makes the loader wait. read_file_facts reads what the loader reads
// of a file, its header and its length, under the same rules, for a reader that judges files.
// The loader's texts are exported so that such a reader can quote them.
// Every operation prints its own "Chyba: ..." lines on standard output and returns 0 or -1.
// The image buffer belongs to its BmpImage and lives until the process ends; it comes from
// allocate_image_buffer and may be released with std::free.
#ifndef TAVLOK_BMP_BMP_H
#define TAVLOK_BMP_BMP_H

#include <cstddef>
#include <cstdint>

// The texts the loader and the saver print, exactly as printed (line output adds the newline).
extern const char kBmpOpenFailedLoad[];    // "Chyba: soubor nelze otevrit\n": an empty line follows
extern const char kBmpOpenFailedSave[];    // "Chyba: soubor nelze otevrit"
extern const char kBmpNoMemory[];          // "Chyba: nelze alokovat pamet"
extern const char kBmpHeaderUnreadable[];  // "Chyba: nelze nacist hlavicku"
extern const char kBmpUnknownFormat[];     // "Chyba: neznamy/spatny format"
extern const char kBmpNotRecognised[];     // "Chyba: nerozeznan format"
extern const char kBmpLengthMismatch[];    // "Chyba: deklarovana velikost neodpovida skutecne"
extern const char kBmpDataUnreadable[];    // "Chyba: nelze nacist data"
extern const char kBmpWriteFailed[];       // "Chyba: nelze zapsat data"

struct BmpImage {
    unsigned char* data;          // the whole file, exactly `size` bytes, header included
    std::int32_t size;            // declared file size, equal to the file's length
    std::int32_t width;           // 0..65535
    std::int32_t height;          // 1..65535 after a successful load
    std::int32_t bytes_per_pixel; // 1 (paletted) or 3 (24-bit)
    std::int32_t row_padding;     // filler bytes after each stored row, 0..3
};

// A buffer for `size` bytes of a whole file, or nullptr when no memory is left; release it with
// std::free. A buffer of 256 KiB or more starts on a 2 MiB boundary, and where the system offers
// transparent huge pages its whole 2 MiB pages are marked for them, so that the first write into
// the buffer (the whole-file read) takes its memory into use 2 MiB at a time instead of 4 KiB. One
// below 2 MiB is one whole huge page, which costs at most 2 MiB of memory per image.
// When no aligned buffer can be had (in a 32-bit address space, near the largest sizes), and
// elsewhere, it is a plain allocation.
unsigned char* allocate_image_buffer(std::size_t size);

// Opens `name` read-only, checks its header and reads it whole into `image`. A file that cannot
// be read at a position (a FIFO, a terminal) is refused as a header that cannot be read, at
// once: a FIFO is not even opened, and opening a device does not wait.
int load_bmp(const char* name, BmpImage* image);

// Opens `name` for reading as load_bmp does: a FIFO not at all (-1 with errno ESPIPE, as if it
// had been opened and could not seek), anything else without waiting for a device. Returns the
// descriptor, or -1 with errno set. The descriptor is not ready for reading until
// finish_opening_input has been given the kind that the caller's fstat of it said.
int open_input_file(const char* name);
// The same for a caller whose own stat of `name` has just said that it is no FIFO: it opens
// without asking stat again.
int open_input_known_not_fifo(const char* name);

// For the companions, first thing: makes sure descriptors 0, 1 and 2 are open before anything
// else is opened, so that no file a program opens becomes its standard output (and takes its
// report). Each closed one is opened on the null device for the other direction, so that writes
// to a closed standard output still fail, and reads of a closed standard input. Nothing to do
// on Windows.
void keep_standard_descriptors_taken();

// Reads the 54-byte header from the start of `fd` and fills size, width, height,
// bytes_per_pixel and row_padding. A regular file is read no further than its fstat length, so
// a file that reports fewer than 54 bytes (as /proc files report 0) has a header that cannot be
// read. Prints the inner message of a refusal, if it has one.
int read_bmp_header(int fd, BmpImage* image);

// What the size rules make of a header's declared size and the low 16 bits of its width and
// height: S = L + H * (W * bytes_per_pixel + padding) for a padding of 0 to 3, where the
// paletted layout (L = 1078) alone is tried whenever S lies in its window, else the 24-bit one
// (L = 54).
enum SizeRuleResult {
    kLayoutFound = 0,     // consistent: the layout below is the file's
    kHeightZero,          // no rows: refused whatever the size
    kNoLayoutWindow,      // the size lies in neither window
    kLayoutInconsistent,  // in a window (given below, with its padding) but not consistent with it
};

struct BmpLayout {
    std::int32_t bytes_per_pixel;  // 1 (paletted) or 3 (24-bit); 0 when no window was found
    std::int32_t lead;             // bytes before the first pixel row: 1078, 54, or 0
    std::int32_t row_padding;      // filler bytes after each row, 0..3
};

// The size rules alone: no input, no output. Fills *layout in every case.
SizeRuleResult infer_layout(std::int32_t declared_size, std::int32_t width, std::int32_t height,
                            BmpLayout* layout);

const int kBmpHeaderBytes = 54;

// The information header's length (bytes 14..17) of the oldest kind, which holds 16-bit width,
// height, planes and bit count, and of the classic kind, which a 24-bit file tavlok overlays has.
const std::uint32_t kBmpCoreInfoSize = 12;
const std::uint32_t kBmpClassicInfoSize = 40;

// Where the pixel rows start in the two layouts of the size rules (BmpLayout's lead).
const std::int64_t kBmpTrueColourLead = kBmpHeaderBytes;          // the header alone
const std::int64_t kBmpPalettedLead = kBmpHeaderBytes + 256 * 4;  // and a 256-entry colour table

// The fields of a 54-byte header block, little-endian, as the file states them. The loader uses
// only declared_size, width and height; the rest tells a reader what the file really holds.
struct BmpHeaderFields {
    unsigned char signature[2];   // bytes 0..1, "BM" for a BMP file
    std::int32_t declared_size;   // bytes 2..5 as a signed 32-bit value (negative from 2^31)
    std::uint32_t pixel_offset;   // bytes 10..13: where the pixel rows start
    std::uint32_t info_size;      // bytes 14..17: length of the information header
    std::int32_t width;           // low 16 bits of bytes 18..21, 0..65535, as the loader reads
    std::int32_t height;          // low 16 bits of bytes 22..25, 0..65535, as the loader reads
    // What the information header means. A 12-byte header holds 16-bit width, height, planes
    // and bit count from byte 18 and no compression or colour count; the longer ones hold
    // 32-bit width and height fields (a negative height: rows stored top-down).
    std::int64_t picture_width;
    std::int64_t picture_height;
    std::uint32_t planes;
    std::uint32_t bit_count;
    std::uint32_t compression;
    std::uint32_t colours_used;   // 0: the depth's full table
};

// Decodes the 54 bytes at `header`; only reads them.
void decode_bmp_header(const unsigned char* header, BmpHeaderFields* fields);

// What an input is, as stat tells before it is opened and fstat after.
enum BmpFileKind {
    kBmpRegularFile = 0,
    kBmpFifo,        // also a socket: never opened for reading
    kBmpDevice,      // a character or block device: opened without waiting, read as it answers
    kBmpFolder,
    kBmpOtherKind,
};

// The kind of file that a status record's mode bits (st_mode) say.
BmpFileKind bmp_file_kind(std::uint32_t mode);

// Puts an input that open_input_file or open_input_known_not_fifo opened back in blocking mode,
// so that a device's reads wait for it as load_bmp's do; a regular file's reads never wait, and
// on Linux that costs no call. Returns 0, or -1 with errno set (the descriptor stays open).
int finish_opening_input(int fd, BmpFileKind kind);

// What fstat says of an open input: its kind and the length it reports (-1 when fstat failed;
// the kind is then kBmpOtherKind).
struct BmpOpenStatus {
    BmpFileKind kind;
    std::int64_t length;
};

// What the loader reads of an input before it decides, in the loader's order: stat, open, seek
// to the start, the header, the length. Filled in every case; a step that fails leaves the later
// ones at their zero values.
struct BmpFileFacts {
    int open_error;           // errno of a failed stat or open, else 0 (kind is then unknown)
    BmpFileKind kind;
    int seek_error;           // errno when the file cannot be read at a position (ESPIPE for a
                              // FIFO, which is not opened), else 0
    int read_error;           // errno of a failed header read, else 0
    std::int64_t header_bytes;              // how many header bytes came, 0..54
    unsigned char header[kBmpHeaderBytes];  // those bytes; the rest zero
    std::int64_t length;      // the position of the end, as the loader finds it; for a regular
                              // file at most what fstat reports; -1 when it cannot be found
    std::int64_t stat_length; // what fstat reports as the length (0 for most /proc files)
};

// Reads the facts of the file `name` without waiting: a FIFO is not opened, a regular file is
// read no further than fstat says. Returns 0 when the whole header came and the length is
// known, else -1; *facts says why in either case.
int read_file_facts(const char* name, BmpFileFacts* facts);

// The same from an open descriptor, which it leaves open. It seeks where the file is not a
// regular file, so the position changes; a regular file's header is read where it lies (pread),
// with the position left as it was, and its end is where fstat says.
int read_open_file_facts(int fd, BmpFileFacts* facts);
// The same for a caller that has just asked fstat about `fd` itself: `status` is what it said.
int read_open_file_facts_given(int fd, const BmpOpenStatus& status, BmpFileFacts* facts);
// The same for a caller that reads the file from its start next: a regular file's first bytes,
// as many as its length and `ahead_bytes` (at least 54) allow, come in the one read that gives
// the header, into `ahead`; *ahead_got says how many (0 when none did, and for every other kind
// of file, whose facts come as read_open_file_facts_given gives them).
int read_open_file_facts_ahead(int fd, const BmpOpenStatus& status, unsigned char* ahead,
                               std::int64_t ahead_bytes, std::int64_t* ahead_got,
                               BmpFileFacts* facts);

// Checks the file's length against image->size and reads the whole file into a new buffer
// stored in image->data (kept there even when the read fails).
int read_bmp_data(int fd, BmpImage* image);

// Creates or empties `name` (new files get mode 0600) and writes `count` bytes of `buffer`.
// The buffer is only read.
int save_buffer(const char* name, const unsigned char* buffer, std::int32_t count);

// Transfer loops used by the loader and the saver: they repeat short transfers and calls
// interrupted by a signal until `count` bytes have moved, the file ends or an error occurs.
// They return the number of bytes moved, or -1 on an error.
std::int64_t read_fully(int fd, unsigned char* buffer, std::int64_t count);
// The same from `offset` on, the file position left where it was (on Windows, moved).
std::int64_t read_fully_at(int fd, unsigned char* buffer, std::int64_t count,
                           std::int64_t offset);
std::int64_t write_fully(int fd, const unsigned char* buffer, std::int64_t count);

#endif
