// decode.h, mark_in_place.h, resize.h, encode.h, heif.h and sheet.h in tavlok-batch when the
// build has the decoding module: each function loads the module (decode_module.h) the first
// time one of them is called and forwards to its table. A batch that decodes nothing never calls
// them, and so never loads the imaging libraries.
//
// Where the module is looked for, in this order, both found from the running program's own file
// (/proc/self/exe): its folder (the build tree, where the module is built beside the program);
// then the private folder the module is installed into, as the installation lays it out from
// the program's folder (TAVLOK_DECODE_MODULE_FROM_PROGRAM, "../lib/tavlok" and the like). Never
// the current folder, PATH or a variable of the environment: nothing from outside chooses the
// code that is loaded.
//
// Process-wide state: the loaded module (its table, or why it could not be loaded), set once
// under std::call_once and never unloaded; the library's threads may outlive stop_decoder.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "picture/decode.h"
#include "picture/decode_module.h"
#include "picture/encode.h"
#include "picture/heif.h"
#include "picture/logo_colour.h"
#include "picture/mark_in_place.h"
#include "picture/resize.h"
#include "picture/sheet.h"

namespace {

struct LoadedModule {
    std::once_flag once;
    const DecodeModule* table = nullptr;
    std::string problem;  // why table is nullptr
};

// The folder of the running program, or "" when /proc/self/exe does not say.
std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    std::string text(path, static_cast<std::size_t>(length));
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

// Opens the module at `file` and checks its table, its version and then its shape; false with
// *problem set when it is not one this program takes.
bool open_module(const std::string& file, LoadedModule* loaded) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        loaded->problem = "its decoding module could not be loaded: " +
                          std::string(error != nullptr ? error : file);
        return false;
    }
    void* symbol = dlsym(handle, kDecodeModuleEntry);
    DecodeModuleEntry entry = nullptr;
    static_assert(sizeof entry == sizeof symbol, "a function pointer as dlsym gives it");
    if (symbol != nullptr) std::memcpy(&entry, &symbol, sizeof entry);
    const DecodeModule* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr) {
        loaded->problem = file + " is not tavlok-batch's decoding module";
        return false;
    }
    if (table->version != kDecodeModuleVersion) {
        loaded->problem = file + " is the decoding module of another version (interface " +
                          std::to_string(table->version) + ", this program takes " +
                          std::to_string(kDecodeModuleVersion) + "): install the same build";
        return false;
    }
    if (table->shape != kDecodeModuleShape) {
        loaded->problem = file + " is the decoding module of another build (interface " +
                          std::to_string(table->version) + ", but its table differs from this "
                          "program's): install the same build";
        return false;
    }
    loaded->table = table;
    return true;
}

void load_module(LoadedModule* loaded) {
    const std::string folder = program_folder();
    if (folder.empty()) {
        loaded->problem = "its decoding module cannot be found: /proc/self/exe does not name "
                          "the program";
        return;
    }
    const std::string beside = folder + "/" TAVLOK_DECODE_MODULE_FILE;
    const std::string installed =
        folder + "/" TAVLOK_DECODE_MODULE_FROM_PROGRAM "/" TAVLOK_DECODE_MODULE_FILE;
    for (const std::string& file : {beside, installed}) {
        struct stat status;
        if (stat(file.c_str(), &status) != 0) continue;
        // The loader would open a FIFO and wait for a writer, deaf to the stop signals.
        if (!S_ISREG(status.st_mode)) {
            loaded->problem = file + " is not a regular file, so it is not loaded as the "
                              "decoding module";
            return;
        }
        open_module(file, loaded);
        return;
    }
    loaded->problem = "its decoding module is not installed (" + installed + ")";
}

const DecodeModule* module_table(std::string* problem) {
    static LoadedModule loaded;
    std::call_once(loaded.once, load_module, &loaded);
    if (problem != nullptr) *problem = loaded.problem;
    return loaded.table;
}

}  // namespace

bool decoder_built() { return module_table(nullptr) != nullptr; }

std::string decoder_description() {
    std::string problem;
    const DecodeModule* table = module_table(&problem);
    if (table == nullptr) return problem;
    char text[kDecodeModuleTextSize];
    table->description(text);
    return text;
}

Decoder* start_decoder() {
    const DecodeModule* table = module_table(nullptr);
    return table != nullptr ? table->start() : nullptr;
}

void stop_decoder(Decoder* decoder) {
    if (decoder == nullptr) return;
    const DecodeModule* table = module_table(nullptr);
    if (table != nullptr) table->stop(decoder);
}

DecodeStatus decode_picture(Decoder* decoder, int fd, DecodeRole role,
                            const std::atomic<int>* stop_signal, DecodedPicture* picture,
                            std::string* message) {
    const DecodeModule* table = module_table(nullptr);
    if (table == nullptr) {
        *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
        return kDecodeNotSupported;
    }
    char words[kDecodeModuleTextSize];
    words[0] = '\0';
    const DecodeStatus status = table->decode(decoder, fd, role, stop_signal, picture, words);
    if (words[0] != '\0') *message = words;
    return status;
}

MarkStatus mark_takes(MarkFormat format, int photo_fd) {
    const DecodeModule* table = module_table(nullptr);
    return table != nullptr ? table->mark_takes(format, photo_fd) : kMarkNotSupported;
}

MarkStatus mark_in_place(MarkFormat format, int photo_fd, const LogoLayout& layout,
                         std::int64_t max_bytes, const std::atomic<int>* stop_signal, int out_fd,
                         InPlaceReport* report) {
    const DecodeModule* table = module_table(nullptr);
    if (table == nullptr) {
        *report = InPlaceReport{0, 0, false, 0, 0, 0, 0, -1, 0};
        return kMarkNotSupported;
    }
    return table->mark(format, photo_fd, &layout, max_bytes, stop_signal, out_fd, report);
}

DecodeStatus resize_picture(Decoder* decoder, const unsigned char* data, std::int32_t width,
                            std::int32_t height, std::int32_t row_padding,
                            std::int64_t new_width, std::int64_t new_height,
                            const std::atomic<int>* stop_signal, DecodedPicture* resized,
                            std::string* message) {
    const DecodeModule* table = module_table(nullptr);
    if (table == nullptr) {
        *resized = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
        return kDecodeNotSupported;
    }
    char words[kDecodeModuleTextSize];
    words[0] = '\0';
    const DecodeStatus status = table->resize(decoder, data, width, height, row_padding,
                                              new_width, new_height, stop_signal, resized, words);
    if (words[0] != '\0') *message = words;
    return status;
}

DecodeStatus thumbnail_picture(Decoder* decoder, int fd, std::int32_t box,
                               const std::atomic<int>* stop_signal, unsigned char* cell,
                               std::int32_t* width, std::int32_t* height, std::string* message) {
    const DecodeModule* table = module_table(nullptr);
    *width = 0;
    *height = 0;
    if (table == nullptr) return kDecodeNotSupported;
    char words[kDecodeModuleTextSize];
    words[0] = '\0';
    const DecodeStatus status =
        table->thumbnail(decoder, fd, box, stop_signal, cell, width, height, words);
    if (words[0] != '\0') *message = words;
    return status;
}

EncodeStatus encode_picture(EncodeFormat format, const DecodedPicture& picture, int photo_fd,
                            std::int32_t quality, int out_fd, EncodeReport* report) {
    const DecodeModule* table = module_table(nullptr);
    if (table == nullptr) {
        *report = EncodeReport{0, false, false, -1};
        return kEncodeNotSupported;
    }
    return table->encode(format, &picture, photo_fd, quality, out_fd, report);
}

bool read_copied_profile(int photo_fd, unsigned char** profile, std::size_t* size) {
    const DecodeModule* table = module_table(nullptr);
    *profile = nullptr;
    *size = 0;
    return table == nullptr || table->copied_profile(photo_fd, profile, size);
}

bool encoder_built(EncodeFormat format) {
    const DecodeModule* table = module_table(nullptr);
    return table != nullptr && table->encodes(format);
}

DecodeStatus decode_heif_picture(int fd, const std::atomic<int>* stop_signal,
                                 DecodedPicture* picture, std::string* message) {
    const DecodeModule* table = module_table(nullptr);
    if (table == nullptr) {
        *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
        return kDecodeNotSupported;
    }
    char words[kDecodeModuleTextSize];
    words[0] = '\0';
    const DecodeStatus status = table->decode_heif(fd, stop_signal, picture, words);
    if (words[0] != '\0') *message = words;
    return status;
}

DecodeStatus write_png_picture(const unsigned char* rgb, std::int32_t width, std::int32_t height,
                               int out_fd, std::string* message) {
    const DecodeModule* table = module_table(nullptr);
    if (table == nullptr) return kDecodeNotSupported;
    char words[kDecodeModuleTextSize];
    words[0] = '\0';
    const DecodeStatus status = table->write_png(rgb, width, height, out_fd, words);
    if (words[0] != '\0') *message = words;
    return status;
}

LogoColourStatus colour_logo(const unsigned char* profile, std::size_t size,
                             const unsigned char* pixels, std::int32_t width, std::int32_t height,
                             std::int32_t row_padding, unsigned char* out) {
    const DecodeModule* table = module_table(nullptr);
    return table != nullptr
               ? table->colour_logo(profile, size, pixels, width, height, row_padding, out)
               : kLogoColourNotSupported;
}
