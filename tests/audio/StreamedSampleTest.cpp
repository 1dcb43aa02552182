// User sample files as the facade's samples: opening by '<' path, reading ranges of frames, and the
// whole-sample analysis (overview and slices) when the whole file is read.

#include "SampleFileBytes.h"
#include "TestSupport.h"

#include "StreamedSample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace SampleFileBytes;

// A folder under the system temporary directory, named after the process id, made on construction
// and removed with all its contents on destruction. Two folders alive at once in one process would
// share the path, so each test makes one and drops it at its end.
struct TempFolder
{
    TempFolder() : path(fs::temp_directory_path() / ("qe-streamed-" + std::to_string(::getpid())))
    {
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    // Writes the bytes to a file of that name in the folder, replacing any earlier one, and
    // returns its full path. The stream is a temporary, so the file is closed before the path is
    // returned.
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        fs::path file = path / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    fs::path path;
};

// Mono 16-bit frames 0, 100, 200, ...
Bytes ramp(int frames)
{
    Writer w = little();
    // Frame f holds f x 100 cast to 16 bits, so the ramp only rises as signed values up to frame
    // 327 (32700); frame 328 (32800) reads negative.
    for (int f = 0; f < frames; ++f)
        w.u16(static_cast<uint16_t>(f * 100));
    return w.bytes;
}
} // namespace

TEST(StreamedSample, OpensUserFilesAndReadsRanges)
{
    TempFolder folder;
    std::string path = folder.write("ramp.wav", wav({fmt(1, 1, 44100, 16), riffChunk("data", ramp(50))}));
    SamplePool pool;
    pool.setSampleFactory(&StreamedSample::make, nullptr);
    SampleRef ref;
    // A '<' before the path names a user file. get returns the sample already Loaded, with the
    // file's length and channel count.
    Sample* sample = pool.get(("<" + path).c_str(), &ref);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->status.load(), Sample::Loaded);
    EXPECT_EQ(sample->length, 50);
    EXPECT_EQ(sample->channels, 1);

    StreamBuffer buffer;
    buffer.sample = sample;
    // The range is end-exclusive: frames 10, 11 and 12 hold 1000, 1100 and 1200, which
    // toFloatBuffer scales by 1/32768.
    buffer.firstFrame = 10;
    buffer.endFrame = 13;
    ASSERT_TRUE(sample->loadSampleData(&buffer));
    EXPECT_TRUE(buffer.isReady());
    float out[3] = {};
    buffer.toFloatBuffer(out, 0, 3, 1.0f, nullptr, nullptr);
    EXPECT_FLOAT_EQ(out[0], 1000 / 32768.0f);
    EXPECT_FLOAT_EQ(out[2], 1200 / 32768.0f);

    // Frames 45 to 59 reach past the 50-frame file, so the load fails and the data read for the
    // earlier range is freed as well.
    buffer.firstFrame = 45;
    buffer.endFrame = 60;
    EXPECT_FALSE(sample->loadSampleData(&buffer)) << "a range past the end of the file";
    EXPECT_EQ(buffer.data, nullptr);
    ref.release();
}

TEST(StreamedSample, MissingAndBrokenFilesAreNotFound)
{
    TempFolder folder;
    std::string broken = folder.write("broken.wav", {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W'});
    SamplePool pool;
    pool.setSampleFactory(&StreamedSample::make, nullptr);
    // Each case expects a NotFound sample rather than a null pointer: a missing file, a file that
    // stops one byte after its RIFF header, and a name without the '<' prefix. An empty message
    // means the text is not checked.
    struct Case
    {
        std::string name;
        std::string message;
    } cases[] = {
        {"<" + (folder.path / "nothing.wav").string(), "Sample file not found"},
        {"<" + broken, "broken.wav: "},
        {"content/kick", ""},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a message is looked for only in the text that case
        // produced.
        CapturedText text;
        SampleRef ref;
        Sample* sample = pool.get(c.name.c_str(), &ref);
        ASSERT_NE(sample, nullptr) << c.name;
        EXPECT_EQ(sample->status.load(), Sample::NotFound) << c.name;
        if (!c.message.empty())
            EXPECT_NE(text.text().find(c.message), std::string::npos) << text.text();
        ref.release();
    }
}

TEST(StreamedSample, ReadingTheWholeFileMakesTheOverviewAndSlices)
{
    TempFolder folder;
    // Two seconds of silence with sharp clicks at 0.5 s and 1.2 s.
    Writer w = little();
    for (int f = 0; f < 88200; ++f)
    {
        const bool click = (f >= 22050 && f < 22060) || (f >= 52920 && f < 52930);
        w.u16(static_cast<uint16_t>(click ? 30000 : 0));
    }
    std::string path = folder.write("clicks.wav", wav({fmt(1, 1, 44100, 16), riffChunk("data", w.bytes)}));
    SamplePool pool;
    pool.overviewSize = 16;
    pool.setSampleFactory(&StreamedSample::make, nullptr);
    SampleRef ref;
    Sample* sample = pool.get(("<" + path).c_str(), &ref);
    ASSERT_NE(sample, nullptr);
    StreamBuffer buffer;
    buffer.sample = sample;
    buffer.firstFrame = 0;
    buffer.endFrame = sample->length;
    ASSERT_TRUE(sample->loadSampleData(&buffer));
    // 16 spans; span k runs up to value floor((k + 1) * 88200 / 16) inclusive, so the first click,
    // starting right on the end of span 3 (22050), shows in spans 3 and 4, the second in span 9.
    // Normalised (gain 1.1 / (peak + 0.1)), a click's maximum is at the top (255) and silence at 128:
    // floor(v * gain * 128 + 128.5).
    std::vector<uint8_t> expected = {1, 16 * 16 + 1 - 256, 1};
    for (int span = 0; span < 16; ++span)
    {
        expected.push_back(128);
        // With the peak at 30000 / 32768 = 0.9155, the gain is 1.1 / 1.0155 = 1.0832, so a click
        // gives floor(0.9917 x 128 + 128.5) = 255. The second click, frames 52920 to 52929, lies
        // inside span 9, which runs from 49613 to 55125.
        expected.push_back(span == 3 || span == 4 || span == 9 ? 255 : 128);
    }
    expected.push_back(0); // 35 bytes rounded up to 36
    EXPECT_EQ(sample->overview, expected);
    // Slices begin with one leading entry, then frame 0, any onsets found, the end frame, and -1
    // last, so four entries is the least.
    ASSERT_GE(sample->slices.size(), 4u);
    EXPECT_EQ(sample->slices[1], 0) << "a slice always starts at frame 0";
    EXPECT_EQ(sample->slices[sample->slices.size() - 2], 88200);
    EXPECT_EQ(sample->slices.back(), -1);
    ref.release();
}
