// Frames from folders of images: samples of every depth as 8 bits, the
// depths and ranges refused with what they hold, and a frame of the other
// kind (grey among colour) named in a warning.
#include "HeaderOnlyPng.h"
#include "ScratchDir.h"
#include "input/ImageHeader.h"
#include "input/VideoInput.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace backdrop::runner;
namespace fs = std::filesystem;

namespace {

// Writes small images into scratch folders and checks what comes back through openInput: the
// frames read hands over, the text of the InputError it throws, and the lines warnings() holds
// once a folder has been read to its end. The pixel tests build their input with row, and the
// depth test passes it through readAsFrame. The header tests call readImageHeader on single files,
// then give a source a memory limit before its first read. Cases within a test reuse one folder
// name, so they count on a folder with nothing left over from the case before.
fs::path freshDir(const std::string &name) { return backdrop::test::scratchDir("input_" + name); }

// A 1 x 3 image of `type` whose pixels hold `samples` in every channel.
cv::Mat row(int type, const std::vector<double> &samples) {
    // The matrix starts uninitialised and the loops fill it only through the switch, so a new
    // depth needs its own case there.
    cv::Mat image(1, 3, type);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < image.channels(); ++k) {
            // The casts don't clamp: a sample must fit the target type, as converting an
            // out-of-range double to an integer is undefined. Channels are interleaved, so channel
            // k of pixel c sits at c * channels + k.
            const double v = samples[c];
            switch (image.depth()) {
            case CV_8U: image.ptr<uint8_t>(0)[c * image.channels() + k] = static_cast<uint8_t>(v); break;
            case CV_8S: image.ptr<int8_t>(0)[c * image.channels() + k] = static_cast<int8_t>(v); break;
            case CV_16U: image.ptr<uint16_t>(0)[c * image.channels() + k] = static_cast<uint16_t>(v); break;
            case CV_16S: image.ptr<int16_t>(0)[c * image.channels() + k] = static_cast<int16_t>(v); break;
            case CV_32S: image.ptr<int32_t>(0)[c * image.channels() + k] = static_cast<int32_t>(v); break;
            case CV_32F: image.ptr<float>(0)[c * image.channels() + k] = static_cast<float>(v); break;
            case CV_64F: image.ptr<double>(0)[c * image.channels() + k] = v; break;
            }
        }
    return image;
}

// Written without compression: float TIFF is lossy otherwise.
const std::vector<int> kExact = {cv::IMWRITE_TIFF_COMPRESSION, 1};

// The first frame of a folder holding `image` alone, as the runner reads it.
cv::Mat readAsFrame(const std::string &name, const cv::Mat &image, const std::string &file,
                    const std::vector<int> &params = kExact) {
    const fs::path dir = freshDir(name);
    // The extension of `file` picks the encoder. The checks here are EXPECT, not ASSERT, because
    // ASSERT returns without a value and can't be used in a function that returns a Mat.
    EXPECT_TRUE(cv::imwrite((dir / file).string(), image, params)) << file;
    cv::Mat frame;
    // The source is a temporary that ends with this statement, so the frame has to stay valid
    // without it. If the read fails and leaves the frame empty, its type is CV_8UC1 and the
    // caller's type check stops the case.
    EXPECT_TRUE(openInput(dir.string())->read(frame)) << file;
    return frame;
}

TEST(ImageFrames, SamplesOfEveryDepthBecomeEightBits) {
    // The 16-bit rows tell rounding from dropping the low byte: 257 * 3 + 129 = 900, and 900 / 257
    // = 3.502 gives 4, where 900 >> 8 would give 3; 128 / 257 = 0.498 gives 0. In the last row the
    // empty params replace kExact, so OpenCV chooses the TIFF coding itself, hence the tolerance
    // of 5 levels.
    struct Case {
        const char *file;
        int type;
        std::vector<double> samples, expected;
        std::vector<int> params = kExact;
        int tolerance = 0; // levels
    } cases[] = {
        {"f.png", CV_8UC3, {0, 100, 255}, {0, 100, 255}},
        {"f.png", CV_16UC3, {0, 100 * 257, 65535}, {0, 100, 255}},
        {"f.tif", CV_16UC1, {128, 257 * 3 + 129, 65535}, {0, 4, 255}},
        // Float samples in 0..1: 1 is 255, rounded to the nearest level (127.5 to the even 128).
        {"f.tif", CV_32FC3, {0, 0.5, 1}, {0, 128, 255}},
        {"f.tif", CV_32FC1, {0.2, 0.999, 1.0 / 255}, {51, 255, 1}},
        {"f.tif", CV_64FC1, {0.25, 0.75, 1}, {64, 191, 255}},
        // A little past either end, as lossy float coding leaves them: clamped.
        {"f.tif", CV_32FC1, {-0.04, 1.02, 1.05}, {0, 255, 255}},
        // OpenCV's own colour float TIFF (LogLuv): within 2 % of what was written.
        {"f.tif", CV_32FC3, {0, 0.5, 1}, {0, 128, 255}, {}, 5},
    };
    for (const Case &c : cases) {
        // PNG and TIFF cases share this folder: an f.png left behind could be read in place of the
        // f.tif under test.
        const cv::Mat frame = readAsFrame("depth", row(c.type, c.samples), c.file);
        // Grey input must also arrive as three channels. Asserting the type first keeps
        // at<cv::Vec3b> from reading a frame of another layout.
        ASSERT_EQ(frame.type(), CV_8UC3) << c.file << " " << c.type;
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(frame.at<cv::Vec3b>(0, p)[k], c.expected[p], c.tolerance)
                    << c.file << " " << c.type << " pixel " << p;
    }
}

TEST(ImageFrames, UnusableSamplesAreRefusedWithWhatTheyHold) {
    const std::string range = "; float frames must lie in 0 to 1";
    const std::string depths = " samples; frames must have 8- or 16-bit unsigned samples, or float samples in 0 to 1";
    // Together with the clamped samples of the test above, these rows fence in the slack: -0.04
    // and 1.05 are read, -0.051 and 1.06 are refused. The signed and 32-bit integer rows are
    // refused for their depth alone, even where the samples 0, 1, 2 would fit in 8 bits.
    struct Case {
        int type;
        std::vector<double> samples;
        std::string message; // after "image FILE "
    } cases[] = {
        {CV_32FC3, {0, 0.5, 1.5}, "holds float samples from 0 to 1.5" + range},
        {CV_32FC1, {-0.25, 0.5, 1}, "holds float samples from -0.25 to 1" + range},
        {CV_32FC1, {-0.051, 0.5, 1}, "holds float samples from -0.051 to 1" + range},
        {CV_32FC1, {0, 0.5, 1.06}, "holds float samples from 0 to 1.06" + range},
        {CV_64FC1, {0, 255, 17}, "holds float samples from 0 to 255" + range},
        {CV_32FC1, {0, INFINITY, 0.5}, "holds float samples from 0 to inf" + range},
        {CV_32FC3, {0, NAN, 0.5}, "holds float samples that are not numbers (NaN)" + range},
        {CV_16SC1, {0, -5, 7}, "has signed 16-bit" + depths},
        {CV_32SC1, {0, 1, 2}, "has 32-bit integer" + depths},
        {CV_8SC1, {0, 1, 2}, "has signed 8-bit" + depths},
    };
    for (const Case &c : cases) {
        const fs::path dir = freshDir("refused");
        const fs::path file = dir / "f.tif";
        // Uncompressed, so that the smallest and largest samples quoted in the message are the
        // ones written here.
        ASSERT_TRUE(cv::imwrite(file.string(), row(c.type, c.samples), kExact));
        cv::Mat frame;
        // Only InputError is caught; any other exception leaves the test body and GoogleTest
        // reports it as a failure.
        try {
            openInput(dir.string())->read(frame);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const InputError &e) {
            EXPECT_EQ(std::string(e.what()), "image " + file.string() + " " + c.message);
        }
    }
}

TEST(ImageFrames, AFrameOfTheOtherKindIsNamedInAWarning) {
    const std::string untrusted = ": the model sees a change of colour on ";
    // The kind with fewer frames is the one named; at two against two, "gcgc" names the colour
    // frames. At most three files are listed, then "...". The 13-frame case also pins the order:
    // f10.png is grey, yet f2.png comes first, so files go by number and not by plain text order,
    // which puts f10 before f2.
    struct Case {
        std::string kinds; // per frame: g grey, c colour
        std::string warning; // after "DIR: "; empty: none
    } cases[] = {
        {"ccgcc", "1 grey image among colour ones (f3.png), run with the grey in all three channels" + untrusted +
                      "that frame and its mask is not to be trusted"},
        {"gggcg", "1 colour image among grey ones (f4.png)" + untrusted + "that frame and its mask is not to be trusted"},
        {"cgcgcgcgcgccc", "5 grey images among colour ones (f2.png, f4.png, f6.png, ...), run with the grey in all three "
                        "channels" + untrusted + "those frames and their masks are not to be trusted"},
        {"gcgc", "2 colour images among grey ones (f2.png, f4.png)" + untrusted +
                     "those frames and their masks are not to be trusted"},
        {"ccccc", ""},
        {"ggg", ""},
    };
    for (const Case &c : cases) {
        const fs::path dir = freshDir("kinds");
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            cv::imwrite((dir / ("f" + std::to_string(i + 1) + ".png")).string(),
                        row(c.kinds[i] == 'g' ? CV_8UC1 : CV_8UC3, {10, 20, 30}));
        const auto source = openInput(dir.string());
        cv::Mat frame;
        int frames = 0;
        while (source->read(frame)) ++frames;
        // Also catches an image that was not written, since the result of imwrite above goes
        // unchecked.
        EXPECT_EQ(frames, static_cast<int>(c.kinds.size()));
        // Compares the whole list, so a second warning, or one for a folder of a single kind,
        // fails too.
        EXPECT_EQ(source->warnings(), c.warning.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{dir.string() + ": " + c.warning})
            << c.kinds;
    }
}

} // namespace

namespace {

using backdrop::test::headerOnlyPng;

TEST(ImageHeaders, EveryFormatGivesItsSizeChannelsAndSampleWidth) {
    // Expected values run rows, columns, channels, bytes per sample. Rows and columns differ (48
    // and 64) so that a swap shows.
    struct Case {
        const char *file;
        int type;
        ImageHeader expected;
    } cases[] = {
        {"f.png", CV_8UC3, {48, 64, 3, 1}},   {"f.png", CV_16UC1, {48, 64, 1, 2}}, {"f.png", CV_8UC4, {48, 64, 4, 1}},
        {"f.jpg", CV_8UC3, {48, 64, 3, 1}},   {"f.jpg", CV_8UC1, {48, 64, 1, 1}},  {"f.bmp", CV_8UC3, {48, 64, 3, 1}},
        {"f.ppm", CV_8UC3, {48, 64, 3, 1}},   {"f.pgm", CV_8UC1, {48, 64, 1, 1}},  {"f.tif", CV_8UC3, {48, 64, 3, 1}},
        {"f.tif", CV_16UC1, {48, 64, 1, 2}},  {"f.tif", CV_32FC1, {48, 64, 1, 4}}, {"f.webp", CV_8UC3, {48, 64, 3, 1}},
        {"f.webp", CV_8UC4, {48, 64, 4, 1}},
    };
    for (const Case &c : cases) {
        const fs::path file = freshDir("headers") / c.file;
        // Scalar::all fills the alpha channel too; at 1 out of 255 the four-channel images are not
        // opaque, so their alpha carries information the encoder has to keep.
        ASSERT_TRUE(cv::imwrite(file.string(), cv::Mat(48, 64, c.type, cv::Scalar::all(1)))) << c.file;
        const std::optional<ImageHeader> h = readImageHeader(file.string());
        ASSERT_TRUE(h.has_value()) << c.file << " " << c.type;
        EXPECT_EQ(std::vector<int>({h->rows, h->cols, h->channels, h->sampleBytes}),
                  std::vector<int>({c.expected.rows, c.expected.cols, c.expected.channels, c.expected.sampleBytes}))
            << c.file << " " << c.type;
    }
    const fs::path dir = freshDir("headers");
    headerOnlyPng(dir / "bomb.png", 12000, 12000);
    const std::optional<ImageHeader> bomb = readImageHeader((dir / "bomb.png").string());
    ASSERT_TRUE(bomb.has_value());
    // Four channels of one byte each: 144e6 pixels x 4 = 576e6 bytes, worked out from the header
    // alone.
    EXPECT_EQ(bomb->decodedBytes(), 12000ull * 12000 * 4);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(dir / "junk.png") << "not an image";
    EXPECT_FALSE(readImageHeader((dir / "junk.png").string()).has_value());
    EXPECT_FALSE(readImageHeader((dir / "missing.png").string()).has_value());
}

TEST(ImageHeaders, AFrameThatWouldPassTheBudgetIsRefusedBeforeItIsDecoded) {
    // Per pixel: 3 bytes for each of 2 training frames, and for each of 10 in flight the decoded samples, BGR and planes.
    const std::string held = "; the 2 training frames and 10 frames in flight of that size need ";
    // `chosen` only changes how the message explains the budget. The two 288 KB rows mark the
    // limit: a need equal to the budget is read, one byte less is refused, although both figures
    // then print as 288.0 KB. GB and KB are powers of 1024: 15.264e9 / 2^30 = 14.2.
    struct Case {
        std::string file;
        int type;     // written by OpenCV; -1: a header claiming 12000 x 12000 RGBA
        double budget;
        bool chosen;
        std::string message; // after "image FILE: "; empty: read
    } cases[] = {
        // 144e6 pixels x (6 + 10 x (4 + 6)) bytes = 15.264e9 bytes = 14.2 GB.
        {"bomb.png", -1, 8.0 * (1 << 30), true,
         "12000 x 12000 pixels (4 channels of 8 bits)" + held + "14.2 GB, over the memory budget of 8.0 GB (--max-memory)"},
        {"bomb.png", -1, 8.0 * (1 << 30), false,
         "12000 x 12000 pixels (4 channels of 8 bits)" + held +
             "14.2 GB, over the memory budget of 8.0 GB (half of this machine's memory; --max-memory sets it)"},
        // 3072 pixels x (6 + 10 x (3 + 6)) = 294912 bytes = 288.0 KB.
        {"f.png", CV_8UC3, 288 * 1024 - 1, true,
         "64 x 48 pixels (3 channels of 8 bits)" + held + "288.0 KB, over the memory budget of 288.0 KB (--max-memory)"},
        {"f.png", CV_8UC3, 288 * 1024, true, ""},
        // 3072 x (6 + 10 x (4 + 6)) = 325632 bytes = 318.0 KB.
        {"f.tif", CV_32FC1, 1024, true,
         "64 x 48 pixels (1 channel of 32 bits)" + held + "318.0 KB, over the memory budget of 1.0 KB (--max-memory)"},
    };
    for (const Case &c : cases) {
        const fs::path dir = freshDir("budget");
        const fs::path file = dir / c.file;
        if (c.type < 0) headerOnlyPng(file, 12000, 12000);
        else ASSERT_TRUE(cv::imwrite(file.string(), cv::Mat(48, 64, c.type, cv::Scalar::all(0))));
        // Opened outside the try, so opening an oversized folder must succeed; the refusal is
        // expected from read.
        const auto source = openInput(dir.string());
        // Set before the first read, with the 2 training frames and 10 frames in flight that the
        // messages quote.
        source->limitMemory({c.budget, c.chosen, 2, 10});
        cv::Mat frame;
        try {
            EXPECT_TRUE(source->read(frame));
            // Reached only when nothing was thrown, so a case that expects a refusal fails here. A
            // case that expects a read but throws fails in the handler, where its empty message
            // can't match.
            EXPECT_EQ(c.message, "") << "read; expected the refusal";
        } catch (const InputError &e) {
            EXPECT_EQ(std::string(e.what()), "image " + file.string() + ": " + c.message);
        }
    }
}

} // namespace
