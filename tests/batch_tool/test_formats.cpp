// tavlok-batch --convert --format own|jpeg|png over photos of every format it reads, written in
// the test by real writers (Pillow, heif-enc; a missing one skips its rows with a message): the
// result's name and format for each input and format, its pixels against the exact blend (the
// --format bmp result of the same photo: equal for a PNG, for a JPEG within the error of one
// encode of that blend at the same quality), the photo's EXIF block and ICC profile carried on,
// the orientation a JPEG's decode applied set to 1; every tag exiftool lists for a photo rich in
// metadata listed alike for its own-format result; the names a dry run predicts are those the
// run writes; inputs that would share a new name are refused; a cut HEIF file is never marked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch_test.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

#ifdef TAVLOK_HAS_DECODER

const int kPhotoWidth = 64;
const int kPhotoHeight = 48;

// The photos' pixels: smooth ramps with a little detail, so that a JPEG's error shows.
unsigned char photo_byte(int x, int y, int k) {
    return static_cast<unsigned char>((x * 3 + y * (k + 2) + ((x * y) % 7) * 9 + k * 40) % 256);
}

// Writes the photos from source.bmp (and the EXIF and profile the photos carry) with Pillow:
// a JPEG turned a quarter by its orientation (6), a PNG, a lossless WebP, a TIFF (its profile
// only: a TIFF's EXIF tags are directories of its own), a GIF.
const char kWritePhotos[] = R"(
from PIL import Image, ImageCms
source = Image.open('source.bmp').convert('RGB')
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
def exif(orientation):
    e = Image.Exif()
    e[0x0112] = orientation
    e[0x013b] = 'A Photographer'
    return e.tobytes()
source.save('in/a.jpg', quality=90, exif=exif(6), icc_profile=icc)
source.save('in/b.png', exif=exif(1), icc_profile=icc)
source.save('in/c.webp', lossless=True, exif=exif(1), icc_profile=icc)
source.save('in/d.tif', icc_profile=icc)
source.save('in/e.gif')
)";

// For each "RESULT REFERENCE QUALITY" line on standard input, one line: the result's format,
// width, height, EXIF orientation (0: no EXIF block), profile length, and its largest and mean
// channel error against the reference picture; for a JPEG also those of the reference encoded
// once by Pillow at the same quality with full-resolution chroma.
const char kMeasure[] = R"(
import io, sys
from PIL import Image
def errors(a, b):
    if a.size != b.size:
        return 999, 999.0
    d = [abs(p - q) for p, q in zip(a.tobytes(), b.tobytes())]
    return max(d), sum(d) / len(d)
for line in sys.stdin:
    result, reference, quality = line.split()
    im = Image.open(result)
    exif = im.getexif()
    # A TIFF's own tags are no EXIF block.
    orientation = exif.get(0x0112, 1) if len(exif) and im.format != 'TIFF' else 0
    icc = len(im.info.get('icc_profile') or b'')
    got = im.convert('RGB')
    ref = Image.open(reference).convert('RGB')
    worst, mean = errors(got, ref)
    once_worst, once_mean = 0, 0.0
    if im.format == 'JPEG':
        buffer = io.BytesIO()
        ref.save(buffer, 'JPEG', quality=int(quality), subsampling=0)
        once_worst, once_mean = errors(Image.open(buffer).convert('RGB'), ref)
    print(im.format, im.size[0], im.size[1], orientation, icc, worst, '%.3f' % mean,
          once_worst, '%.3f' % once_mean)
)";

// The photos of the metadata test, written by Pillow without metadata of their own, and the
// profile exiftool gives them.
const char kWritePlainPhotos[] = R"(
from PIL import Image, ImageCms
source = Image.open('source.bmp').convert('RGB')
open('profile.icc', 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())
source.save('in/a.jpg', quality=90)
source.save('in/b.png')
source.save('in/c.webp', lossless=True)
source.save('in/d.tif', compression='tiff_lzw')
source.save('in/e.webp', quality=80)
)";

// The tags exiftool gives every photo of the metadata test: EXIF with a GPS directory, XMP and
// the ICC profile.
const char kCommonTags[] =
    "-EXIF:Make=Maker -EXIF:Model=Camera-1 -EXIF:Artist=A-Photographer "
    "'-EXIF:DateTimeOriginal=2024:05:06 07:08:09' -EXIF:ExposureTime=1/125 -EXIF:FNumber=5.6 "
    "-EXIF:ISO=200 -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 "
    "-GPSLongitudeRef=E -GPSAltitude=35 -XMP-dc:Title=A-title -XMP-dc:Subject=one "
    "-XMP-dc:Subject=two -XMP-dc:Creator=Someone '-ICC_Profile<=profile.icc'";

// The tag a line of `exiftool -a -G1 -s` names: "[Group] Name".
std::string tag_of(const std::string& line) {
    std::istringstream fields(line);
    std::string group, name;
    fields >> group >> name;
    return group + " " + name;
}

// The lines of `exiftool -a -G1 -s` output but those of the tags in `changing`.
std::multiset<std::string> listed_tags(const std::string& listing,
                                       const std::set<std::string>& changing) {
    std::multiset<std::string> tags;
    for (const std::string& line : text_lines(listing)) {
        if (changing.count(tag_of(line)) == 0) tags.insert(line);
    }
    return tags;
}

// What one result should be.
struct Expected {
    const char* input;     // below in/
    const char* format;    // --format
    const char* result;    // below the output folder
    const char* kind;      // as Pillow names its format
    int orientation;       // of its EXIF block, 0: none
    bool profile;          // the photo's ICC profile is in it
    bool in_place;         // marked in its own format: its pixels are another test's
    bool turned;           // shown a quarter turned from its stored sides
};

const Expected kExpected[] = {
    {"a.jpg", "own", "a.jpg", "JPEG", 6, true, true, false},
    {"b.png", "own", "b.png", "PNG", 1, true, true, false},
    {"c.webp", "own", "c.webp", "WEBP", 1, true, true, false},
    {"d.tif", "own", "d.tif", "TIFF", 0, true, true, false},
    {"e.gif", "own", "e.png", "PNG", 0, false, false, false},
    {"f.bmp", "own", "f.bmp", "BMP", 0, false, false, false},
    {"g.heic", "own", "g.jpg", "JPEG", 1, true, false, false},
    {"h.avif", "own", "h.jpg", "JPEG", 1, true, false, false},
    {"a.jpg", "jpeg", "a.jpg", "JPEG", 6, true, true, false},
    {"b.png", "jpeg", "b.jpg", "JPEG", 1, true, false, false},
    {"c.webp", "jpeg", "c.jpg", "JPEG", 1, true, false, false},
    {"d.tif", "jpeg", "d.jpg", "JPEG", 0, true, false, false},
    {"e.gif", "jpeg", "e.jpg", "JPEG", 0, false, false, false},
    {"f.bmp", "jpeg", "f.jpg", "JPEG", 0, false, false, false},
    {"g.heic", "jpeg", "g.jpg", "JPEG", 1, true, false, false},
    {"h.avif", "jpeg", "h.jpg", "JPEG", 1, true, false, false},
    {"a.jpg", "png", "a.png", "PNG", 1, true, false, true},
    {"b.png", "png", "b.png", "PNG", 1, true, true, false},
    {"c.webp", "png", "c.png", "PNG", 1, true, false, false},
    {"d.tif", "png", "d.png", "PNG", 0, true, false, false},
    {"e.gif", "png", "e.png", "PNG", 0, false, false, false},
    {"f.bmp", "png", "f.png", "PNG", 0, false, false, false},
    {"g.heic", "png", "g.png", "PNG", 1, true, false, false},
    {"h.avif", "png", "h.png", "PNG", 1, true, false, false},
};

// The quality of the JPEG results of each --format run: the default for own, --quality for jpeg.
int quality_of(const std::string& format) { return format == "jpeg" ? 70 : 90; }

#endif

class FormatsTest : public BatchTest {
protected:
    int sh(const std::string& command, std::string* out = nullptr,
           std::string* err = nullptr) const {
        ToolRun run{-1, "", ""};
        if (run_host("/bin/sh", {"-c", command}, folder_, &run) != 0) return -1;
        if (out != nullptr) *out = run.out;
        if (err != nullptr) *err = run.err;
        return run.exit_status;
    }

    bool have(const std::string& probe) const { return sh(probe + " >/dev/null 2>&1") == 0; }

    bool have_pillow() const { return have("/usr/bin/python3 -c 'import PIL.ImageCms'"); }

    // A HEIF file `name` (.heic, or .avif for AV1) of the JPEG `from`, with its EXIF block and
    // profile, by heif-enc; false when none could be written here.
    bool write_heif(const std::string& from, const std::string& name) const {
        const bool avif = fs::path(name).extension() == ".avif";
        return sh(std::string("heif-enc -q 90 ") + (avif ? "-A " : "") + "-o " + name + " " +
                  from) == 0 &&
               fs::exists(path(name));
    }
};

#ifdef TAVLOK_HAS_DECODER

TEST_F(FormatsTest, EveryInputGivesTheFormatAndNameOfItsFormatWithItsMetadata) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow (with ImageCms) is not installed here";
    fs::create_directories(path("in"));
    put("source.bmp", make_bmp24(kPhotoWidth, kPhotoHeight, 0, photo_byte));
    put("logo.bmp", make_bmp24(20, 9, 0, logo_byte));
    put("write_photos.py", Bytes(kWritePhotos, kWritePhotos + sizeof kWritePhotos - 1));
    put("measure.py", Bytes(kMeasure, kMeasure + sizeof kMeasure - 1));
    std::string err;
    ASSERT_EQ(sh("/usr/bin/python3 write_photos.py", nullptr, &err), 0) << err;
    put("in/f.bmp", make_bmp24(kPhotoWidth, kPhotoHeight, 0, photo_byte));
    const bool heif = write_heif("in/a.jpg", "in/g.heic") && write_heif("in/a.jpg", "in/h.avif");
    if (!heif) {
        std::printf("heif-enc cannot write HEIC and AVIF here: their rows are left out\n");
        fs::remove(path("in/g.heic"));
        fs::remove(path("in/h.avif"));
    }
    // The exact blend of every photo: its 24-bit BMP result.
    const ToolRun reference =
        batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "bmp", "in"});
    ASSERT_EQ(reference.exit_status, 0) << reference.out << reference.err;
    for (const char* format : {"own", "jpeg", "png"}) {
        SCOPED_TRACE(std::string("--format ") + format);
        const std::string out = std::string("out-") + format;
        std::vector<std::string> args = {"--convert", "--format", format, "-s", "logo.bmp",
                                         "-o", out, "in"};
        if (std::string(format) == "jpeg") args.insert(args.begin(), {"--quality", "70"});
        // The dry run names the results the run then writes.
        std::vector<std::string> dry = args;
        dry.insert(dry.begin(), "--dry-run");
        const ToolRun predicted = batch(dry);
        EXPECT_EQ(predicted.exit_status, 0) << predicted.out << predicted.err;
        std::set<std::string> predicted_names;
        for (const std::string& line : text_lines(predicted.out)) {
            const std::size_t arrow = line.find(" -> " + out + "/");
            const std::size_t size = line.rfind(" (");
            if (arrow == std::string::npos || size == std::string::npos) continue;
            const std::size_t from = arrow + 5 + out.size();
            predicted_names.insert(line.substr(from, size - from));
        }
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        std::set<std::string> written;
        for (const auto& entry : fs::directory_iterator(path(out))) {
            const std::string name = entry.path().filename().string();
            if (name[0] != '.') written.insert(name);  // not the record of results made
        }
        EXPECT_EQ(predicted_names, written) << predicted.out;
        std::string requests;
        std::vector<const Expected*> rows;
        for (const Expected& e : kExpected) {
            if (std::string(e.format) != format) continue;
            const fs::path extension = fs::path(e.input).extension();
            if (!heif && (extension == ".heic" || extension == ".avif")) continue;
            EXPECT_EQ(written.count(e.result), 1u) << e.input << " -> " << e.result;
            const std::string bmp = "bmp/" + fs::path(e.input).stem().string() + ".bmp";
            requests += out + "/" + e.result + " " + bmp + " " +
                        std::to_string(quality_of(format)) + "\n";
            rows.push_back(&e);
        }
        put("requests.txt", Bytes(requests.begin(), requests.end()));
        std::string measured;
        ASSERT_EQ(sh("/usr/bin/python3 measure.py < requests.txt", &measured, &err), 0) << err;
        const std::vector<std::string> lines = text_lines(measured);
        ASSERT_EQ(lines.size(), rows.size()) << measured;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Expected& e = *rows[i];
            SCOPED_TRACE(std::string(e.input) + " -> " + e.result + ": " + lines[i]);
            std::istringstream fields(lines[i]);
            std::string kind;
            int width = 0, height = 0, orientation = 0, profile = 0, worst = 0, once_worst = 0;
            double mean = 0, once_mean = 0;
            fields >> kind >> width >> height >> orientation >> profile >> worst >> mean >>
                once_worst >> once_mean;
            EXPECT_EQ(kind, e.kind);
            EXPECT_EQ(orientation, e.orientation);
            EXPECT_EQ(profile > 0, e.profile);
            if (e.turned) {
                EXPECT_LT(width, height) << "shown as the photo is, turned";
            }
            if (e.in_place) continue;
            if (kind == "JPEG") {
                // One encode of the exact blend at the same quality, up to the rounding of the
                // colour conversion of its own writer.
                EXPECT_LE(worst, once_worst + 2);
                EXPECT_LE(mean, once_mean + 0.25);
                EXPECT_GT(once_worst, 0) << "a lossy encode at all";
            } else {
                EXPECT_EQ(worst, 0) << "the exact blend";
            }
        }
        // What the line says, where --format own chose the format.
        if (std::string(format) == "own") {
            EXPECT_NE(run.out.find("in/e.gif: written as PNG: a GIF is not written back"),
                      std::string::npos) << run.out;
            if (heif) {
                EXPECT_NE(run.out.find("in/g.heic: written as JPEG at quality 90: HEIF is not "
                                       "written back, its EXIF and ICC profile copied"),
                          std::string::npos) << run.out;
            }
        }
    }
}

TEST_F(FormatsTest, InputsThatWouldShareANewNameAreRefused) {
    put("logo.bmp", make_bmp24(20, 9, 0, logo_byte));
    const struct {
        const char* format;
        const char* first;
        const char* second;
        const char* result;
    } kCases[] = {
        {"own", "a.gif", "a.png", "a.png"},
        {"own", "a.heic", "a.jpg", "a.jpg"},
        {"own", "a.avif", "a.jpg", "a.jpg"},
        {"jpeg", "a.png", "a.bmp", "a.jpg"},
        {"png", "a.webp", "a.tif", "a.png"},
    };
    if (!have("command -v cjpeg")) GTEST_SKIP() << "libjpeg's cjpeg is not installed here";
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.first + ", " + c.second);
        fs::remove_all(path("in"));
        fs::create_directories(path("in"));
        // A plan refuses before any photo is marked; it reads a JPEG's header to know whether
        // it keeps its name, marked in place.
        for (const std::string name : {c.first, c.second}) {
            if (fs::path(name).extension() == ".jpg") {
                ASSERT_EQ(sh("cjpeg -outfile in/" + name + " logo.bmp"), 0);
            } else {
                put("in/" + name, Bytes{'x'});
            }
        }
        const ToolRun run =
            batch({"--convert", "--format", c.format, "-s", "logo.bmp", "-o", "out", "in"});
        EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("two inputs would have the same result out/") +
                               c.result),
                  std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path("out/") + c.result));
    }
}

TEST_F(FormatsTest, ACutHeifFileIsNeverMarked) {
    fs::create_directories(path("in"));
    put("source.bmp", make_bmp24(kPhotoWidth, kPhotoHeight, 0, photo_byte));
    put("logo.bmp", make_bmp24(20, 9, 0, logo_byte));
    if (!have("convert source.bmp whole.jpg") || !write_heif("whole.jpg", "whole.heic")) {
        GTEST_SKIP() << "heif-enc or ImageMagick's convert cannot write a HEIC file here";
    }
    const Bytes whole = get("whole.heic");
    std::vector<std::string> cut;
    for (const std::size_t percent : {30u, 70u, 95u}) {
        const std::string name = "in/cut" + std::to_string(percent) + ".heic";
        put(name, Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * percent /
                                                                         100)));
        cut.push_back(name);
    }
    put("in/whole.heic", whole);
    for (const char* format : {"own", "bmp"}) {
        SCOPED_TRACE(std::string("--format ") + format);
        fs::remove_all(path("out"));
        const ToolRun run =
            batch({"--convert", "--format", format, "-s", "logo.bmp", "-o", "out", "in"});
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        for (const std::string& name : cut) {
            EXPECT_NE(run.out.find(name + ": not converted: cut short"), std::string::npos)
                << run.out;
            const std::string stem = "out/" + fs::path(name).stem().string();
            EXPECT_FALSE(fs::exists(path(stem + ".jpg")) || fs::exists(path(stem + ".bmp")));
        }
        EXPECT_TRUE(fs::exists(path(std::string("out/whole.") +
                                    (format[0] == 'o' ? "jpg" : "bmp"))));
        EXPECT_TRUE(temporaries("out").empty());
    }
}

// -k keeps a JPEG made at the quality asked for, and makes it again at another; the default
// quality given by its number is the default.
TEST_F(FormatsTest, AnotherQualityMakesTheJpegsAgain) {
    put("logo.bmp", make_bmp24(20, 9, 0, logo_byte));
    fs::create_directories(path("in"));
    put("in/f.bmp", make_bmp24(kPhotoWidth, kPhotoHeight, 0, photo_byte));
    const struct {
        const char* quality;
        bool made;
    } kRuns[] = {{"70", true}, {"70", false}, {"50", true}, {"90", true}, {nullptr, false}};
    Bytes last;
    for (const auto& r : kRuns) {
        SCOPED_TRACE(r.quality != nullptr ? r.quality : "no --quality");
        std::vector<std::string> args = {"-k", "--convert", "--format", "jpeg", "-s", "logo.bmp",
                                         "-o", "out", "in"};
        if (r.quality != nullptr) args.insert(args.begin(), {"--quality", r.quality});
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(summary_line(run.out).rfind(r.made ? "tavlok-batch: 1 marked, 0 not marked"
                                                     : "tavlok-batch: 0 marked, 0 not marked",
                                              0),
                  0u)
            << run.out;
        const Bytes made = get("out/f.jpg");
        EXPECT_EQ(made != last, r.made);
        last = made;
    }
}

// A photo marked in its own format keeps its metadata: exiftool lists the same tags with the
// same values for the result as for the photo, but for those a new file of other image data
// must change. exiftool writes the tags of each photo: EXIF with a GPS directory, XMP and an
// ICC profile on every one; a JPEG's IPTC and comment, a PNG's eXIf, tEXt, zTXt and iTXt
// texts, pHYs and tIME, a TIFF's IPTC.
TEST_F(FormatsTest, MarkedInItsOwnFormatAPhotoKeepsItsTags) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow (with ImageCms) is not installed here";
    if (!have("exiftool -ver")) GTEST_SKIP() << "exiftool is not installed here";
    // What changes in every result: the file system's size and times of a new file of other
    // image data (its name and folder read the same, exiftool being run in each folder).
    const std::vector<std::string> kFileChanges = {
        "[System] FileSize", "[System] FileModifyDate", "[System] FileAccessDate",
        "[System] FileInodeChangeDate"};
    const struct {
        const char* name;        // below in/ and out/
        const char* tags;        // exiftool's arguments beside kCommonTags
        const char* zipped;      // exiftool's arguments under -z (compressed texts), or ""
        const char* shown;       // tags the photo must list, or it is not the photo meant
        const char* changing;    // tags besides kFileChanges that must change, with the reason
    } kPhotos[] = {
        {"a.jpg", "-IPTC:Keywords=word -IPTC:City=Town -IPTC:ObjectName=Name -Comment=words", "",
         "[GPS] GPSLatitude|[XMP-dc] Title|[IPTC] City|[ICC_Profile] ProfileDescription|"
         "[File] Comment|[ExifIFD] ISO",
         ""},
        {"b.png",
         "-PNG:Title=title -PNG:Comment-fr=mots -PNG:PixelsPerUnitX=2835 "
         "-PNG:PixelsPerUnitY=2835 -PNG:PixelUnits=meters '-PNG:ModifyDate=2024:05:06 07:08:09'",
         "-PNG:Description='many words many words many words many words many words many words "
         "many words many words many words many words many words many words'",
         "[GPS] GPSLatitude|[XMP-dc] Title|[ICC_Profile] ProfileDescription|[PNG] Title|"
         "[PNG] Comment-fr|[PNG] Description|[PNG-pHYs] PixelsPerUnitX|[PNG] ModifyDate|"
         "[ExifIFD] ISO",
         ""},
        {"c.webp", "", "",
         "[GPS] GPSLatitude|[XMP-dc] Title|[ICC_Profile] ProfileDescription|[ExifIFD] ISO", ""},
        // A lossy one, encoded again.
        {"e.webp", "", "",
         "[GPS] GPSLatitude|[XMP-dc] Title|[ICC_Profile] ProfileDescription|[ExifIFD] ISO", ""},
        // Where the image data are and how long they are compressed.
        {"d.tif", "-IPTC:Keywords=word -IPTC:City=Town", "",
         "[GPS] GPSVersionID|[GPS] GPSLatitude|[XMP-dc] Title|[IPTC] City|"
         "[ICC_Profile] ProfileDescription|[ExifIFD] ISO",
         "[IFD0] StripOffsets|[IFD0] StripByteCounts"},
    };
    fs::create_directories(path("in"));
    put("source.bmp", make_bmp24(kPhotoWidth, kPhotoHeight, 0, photo_byte));
    put("logo.bmp", make_bmp24(20, 9, 0, logo_byte));
    put("write.py", Bytes(kWritePlainPhotos, kWritePlainPhotos + sizeof kWritePlainPhotos - 1));
    std::string out, err;
    ASSERT_EQ(sh("/usr/bin/python3 write.py", nullptr, &err), 0) << err;
    for (const auto& p : kPhotos) {
        const std::string name = std::string("in/") + p.name;
        ASSERT_EQ(sh(std::string("exiftool -q -q -overwrite_original ") + kCommonTags + " " +
                         p.tags + " " + name, &out, &err), 0) << out << err;
        if (p.zipped[0] != '\0') {
            ASSERT_EQ(sh(std::string("exiftool -q -q -overwrite_original -z ") + p.zipped + " " +
                             name, &out, &err), 0) << out << err;
        }
    }
    const ToolRun run =
        batch({"--convert", "--format", "own", "-s", "logo.bmp", "-o", "out", "in"});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    for (const auto& p : kPhotos) {
        SCOPED_TRACE(p.name);
        std::string photo, result;
        ASSERT_EQ(sh(std::string("cd in && exiftool -a -G1 -s ") + p.name, &photo, &err), 0)
            << err;
        ASSERT_EQ(sh(std::string("cd out && exiftool -a -G1 -s ") + p.name, &result, &err), 0)
            << err;
        std::set<std::string> changing(kFileChanges.begin(), kFileChanges.end());
        std::istringstream more(p.changing);
        for (std::string tag; std::getline(more, tag, '|');) changing.insert(tag);
        const std::multiset<std::string> photo_tags = listed_tags(photo, changing);
        const std::multiset<std::string> result_tags = listed_tags(result, changing);
        std::set<std::string> photo_names;
        for (const std::string& line : photo_tags) photo_names.insert(tag_of(line));
        std::istringstream shown(p.shown);
        for (std::string tag; std::getline(shown, tag, '|');) {
            EXPECT_EQ(photo_names.count(tag), 1u) << "the photo lists no " << tag << ":\n" << photo;
        }
        std::string lost, gained;
        for (const std::string& line : photo_tags) {
            if (result_tags.count(line) < photo_tags.count(line)) lost += line + "\n";
        }
        for (const std::string& line : result_tags) {
            if (photo_tags.count(line) < result_tags.count(line)) gained += line + "\n";
        }
        EXPECT_EQ(lost, "") << "listed for the photo only";
        EXPECT_EQ(gained, "") << "listed for the result only";
        // The result is marked at all.
        EXPECT_NE(get(std::string("in/") + p.name), get(std::string("out/") + p.name));
    }
}

#endif

TEST_F(FormatsTest, QualityAndFormatTakeOnlyTheirValues) {
    const struct {
        const char* option;
        const char* value;
        const char* message;
    } kCases[] = {
        {"--quality", "0", "--quality takes a whole number from 1 to 100, not '0'"},
        {"--quality", "101", "--quality takes a whole number from 1 to 100, not '101'"},
        {"--quality", "9x", "--quality takes a whole number from 1 to 100, not '9x'"},
        {"--format", "gif", "--format takes own, bmp, jpeg or png, not 'gif'"},
    };
    for (const auto& c : kCases) {
        const ToolRun run = batch({c.option, c.value, "-s", "logo.bmp", "-o", "out", "in"});
        EXPECT_EQ(run.exit_status, 2) << c.option << " " << c.value;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
