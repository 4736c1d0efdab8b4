// Decodes one picture into 8-bit RGB in memory with one imaging library, the choice made at build
// time (-DWITH_MAGICKWAND, -DWITH_GRAPHICSMAGICK or -DWITH_VIPS): the decode step that
// tavlok-batch --convert needs, measured alone by bench/choose_decoder.sh. Prints the picture's
// size and a checksum of its pixels, so that the libraries' results can be compared too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(WITH_MAGICKWAND)
#include <wand/MagickWand.h>
#elif defined(WITH_GRAPHICSMAGICK)
#include <magick/api.h>
#elif defined(WITH_VIPS)
#include <vips/vips.h>
#endif

namespace {

std::uint64_t checksum(const unsigned char* pixels, std::size_t count) {
    std::uint64_t sum = 1469598103934665603ull;
    for (std::size_t i = 0; i < count; ++i) sum = (sum ^ pixels[i]) * 1099511628211ull;
    return sum;
}

// Fills *pixels (std::malloc, the caller frees it) with width * height * 3 bytes, rows top down.
int decode(const char* name, unsigned char** pixels, std::size_t* width, std::size_t* height) {
#if defined(WITH_MAGICKWAND)
    MagickWandGenesis();
    MagickWand* wand = NewMagickWand();
    if (MagickReadImage(wand, name) == MagickFalse) return -1;
    *width = MagickGetImageWidth(wand);
    *height = MagickGetImageHeight(wand);
    *pixels = static_cast<unsigned char*>(std::malloc(*width * *height * 3));
    if (*pixels == nullptr) return -1;
    if (MagickExportImagePixels(wand, 0, 0, *width, *height, "RGB", CharPixel, *pixels) ==
        MagickFalse) {
        return -1;
    }
    DestroyMagickWand(wand);
    MagickWandTerminus();
#elif defined(WITH_GRAPHICSMAGICK)
    InitializeMagick(nullptr);
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    ImageInfo* info = CloneImageInfo(nullptr);
    std::snprintf(info->filename, MaxTextExtent, "%s", name);
    Image* image = ReadImage(info, &exception);
    if (image == nullptr) return -1;
    *width = image->columns;
    *height = image->rows;
    *pixels = static_cast<unsigned char*>(std::malloc(*width * *height * 3));
    if (*pixels == nullptr) return -1;
    if (DispatchImage(image, 0, 0, image->columns, image->rows, "RGB", CharPixel, *pixels,
                      &exception) != MagickPass) {
        return -1;
    }
    DestroyImage(image);
    DestroyImageInfo(info);
    DestroyMagick();
#elif defined(WITH_VIPS)
    if (VIPS_INIT("decode_libraries") != 0) return -1;
    VipsImage* image = vips_image_new_from_file(name, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (image == nullptr) return -1;
    VipsImage* rgb = nullptr;
    if (vips_colourspace(image, &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return -1;
    VipsImage* bytes = nullptr;
    if (vips_cast_uchar(rgb, &bytes, nullptr) != 0) return -1;
    std::size_t size = 0;
    *pixels = static_cast<unsigned char*>(vips_image_write_to_memory(bytes, &size));
    if (*pixels == nullptr) return -1;
    *width = static_cast<std::size_t>(vips_image_get_width(bytes));
    *height = static_cast<std::size_t>(vips_image_get_height(bytes));
    g_object_unref(bytes);
    g_object_unref(rgb);
    g_object_unref(image);
    vips_shutdown();
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE\n", argv[0]);
        return 2;
    }
    unsigned char* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    if (decode(argv[1], &pixels, &width, &height) != 0) {
        std::fprintf(stderr, "%s: cannot decode\n", argv[1]);
        return 1;
    }
    std::printf("%zu x %zu %016llx\n", width, height,
                static_cast<unsigned long long>(checksum(pixels, width * height * 3)));
    std::free(pixels);
    return 0;
}
