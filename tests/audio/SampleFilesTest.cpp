// User sample files: WAV, AIFF/AIFC and CAF files are assembled field by field (SampleFileBytes.h) in a
// temporary folder and read back through SampleInfo; a second group writes files with libsndfile and
// compares its frames with ours.

#include "SampleFileBytes.h"

#include "audio/Sample.h"
#include "audio/SampleFormat.h"
#include "public/os/File.h"
#include "user-samples/SampleInfo.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

using namespace SampleFileBytes;

namespace
{
constexpr uint8_t kUnknown = 255;

// Each test gets its own folder under the temp directory, named after the process id and the test,
// so parallel runs and separate tests share no files; TearDown removes the folder with everything
// in it.
class SampleFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("qe-samplefiles-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Writes bytes as a file and reads its header; the reason of a rejection goes to error.
    bool read(const Bytes& bytes, SampleFileInfo& info, std::string& error, const std::string& name = "s.bin")
    {
        writeFile(path(name), bytes);
        File file;
        EXPECT_TRUE(file.open(path(name)));
        return SampleInfo::readFile(file, info, error);
    }
    // Fails the test with the reader's message on rejection but still returns the partly filled
    // info.
    SampleFileInfo readOk(const Bytes& bytes)
    {
        SampleFileInfo info;
        std::string error;
        EXPECT_TRUE(read(bytes, info, error)) << error;
        return info;
    }

    std::filesystem::path folder;
};

// format is the stored sample format: its magnitude is the bits per sample and a negative value
// marks big-endian data, as the AIFF, sowt and CAF cases show. dataOffset is the file offset of
// the first frame.
struct FormatCase
{
    const char* name;
    Bytes file;
    int format, channels;
    float rate;
    int length;
    uint64_t dataOffset;
};

TEST_F(SampleFiles, ContainersAndFrameFormats)
{
    // Data offsets: a WAV has a 12-byte RIFF header and a 24-byte fmt chunk (48 when extensible)
    // before the 8-byte data header, giving 44 or 68; one LIST level adds 8 plus the wavl id,
    // giving 56. An AIFF has 12 bytes of FORM, a 26-byte COMM (32 for AIFC) and 16 bytes of SSND
    // header, giving 54 or 60 plus any SSND offset. A CAF has an 8-byte header, a 44-byte desc and
    // 16 bytes of data header and edit count.
    const FormatCase cases[] = {
        {"wav 16", wav({fmt(1, 2, 44100, 16), riffChunk("data", frames(40))}), 16, 2, 44100, 10, 44},
        {"wav 24 odd data padded", wav({fmt(1, 1, 48000, 24), riffChunk("data", frames(9)), riffChunk("junk", frames(3))}),
         24, 1, 48000, 3, 44},
        {"wav 20 bits in 24", wav({fmt(1, 1, 48000, 20), riffChunk("data", frames(9))}), 24, 1, 48000, 3, 44},
        {"wav float", wav({fmt(3, 1, 96000, 32), riffChunk("data", frames(16))}), 32, 1, 96000, 4, 44},
        {"wav extensible pcm", wav({fmt(0xFFFE, 2, 44100, 24, 1), riffChunk("data", frames(12))}), 24, 2, 44100, 2, 68},
        {"wav extensible float", wav({fmt(0xFFFE, 1, 44100, 32, 3), riffChunk("data", frames(8))}), 32, 1, 44100, 2, 68},
        {"wav data inside LIST", wav({fmt(1, 1, 22050, 16), riffChunk("LIST", little().id("wavl").raw(riffChunk("data", frames(6))).bytes)}),
         16, 1, 22050, 3, 56},
        {"wav data before fmt", wav({riffChunk("data", frames(8)), fmt(1, 1, 8000, 16)}), 16, 1, 8000, 4, 20},
        {"wav partial frame dropped", wav({fmt(1, 2, 44100, 16), riffChunk("data", frames(7))}), 16, 2, 44100, 1, 44},
        {"aiff 16", aiff({comm(1, 4, 16, 44100), ssnd(frames(8))}), -16, 1, 44100, 4, 54},
        {"aiff 24 ssnd offset", aiff({comm(2, 2, 24, 48000), ssnd(frames(12), 4)}), -24, 2, 48000, 2, 58},
        {"aiff frames beyond ssnd", aiff({comm(1, 100, 16, 44100), ssnd(frames(8))}), -16, 1, 44100, 4, 54},
        {"aiff fractional rate", aiff({comm(1, 1, 16, 11025.5), ssnd(frames(2))}), -16, 1, 11025.5f, 1, 54},
        {"aifc NONE", aiff({comm(1, 2, 16, 44100, "NONE"), ssnd(frames(4))}, "AIFC"), -16, 1, 44100, 2, 60},
        {"aifc twos", aiff({comm(1, 2, 16, 44100, "twos"), ssnd(frames(4))}, "AIFC"), -16, 1, 44100, 2, 60},
        {"aifc sowt", aiff({comm(1, 2, 16, 44100, "sowt"), ssnd(frames(4))}, "AIFC"), 16, 1, 44100, 2, 60},
        {"aifc in24", aiff({comm(1, 2, 24, 44100, "in24"), ssnd(frames(6))}, "AIFC"), -24, 1, 44100, 2, 60},
        {"aifc raw", aiff({comm(1, 2, 16, 44100, "raw "), ssnd(frames(4))}, "AIFC"), -16, 1, 44100, 2, 60},
        {"aifc fl32", aiff({comm(1, 2, 32, 44100, "fl32"), ssnd(frames(8))}, "AIFC"), -32, 1, 44100, 2, 60},
        {"aifc FL32", aiff({comm(1, 2, 32, 44100, "FL32"), ssnd(frames(8))}, "AIFC"), -32, 1, 44100, 2, 60},
        {"caf 16 big", caf({desc(44100, "lpcm", 0, 2, 16), cafData(frames(8))}), -16, 2, 44100, 2, 8 + 44 + 16},
        {"caf 24 little", caf({desc(48000, "lpcm", 2, 1, 24), cafData(frames(9))}), 24, 1, 48000, 3, 8 + 44 + 16},
        {"caf float little", caf({desc(96000, "lpcm", 3, 1, 32), cafData(frames(8))}), 32, 1, 96000, 2, 8 + 44 + 16},
        {"caf float big", caf({desc(96000, "lpcm", 1, 1, 32), cafData(frames(8))}), -32, 1, 96000, 2, 8 + 44 + 16},
    };
    for (const FormatCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SampleFileInfo info = readOk(c.file);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_FLOAT_EQ(info.sampleRate, c.rate);
        // Length counts the whole frames in the bytes present: 40 bytes of 16-bit stereo give 10
        // and 7 bytes give 1. An AIFF whose COMM claims 100 frames but whose SSND holds 8 bytes
        // gives 4. Twenty-bit samples stored in three bytes come back as format 24.
        EXPECT_EQ(info.length, c.length);
        EXPECT_EQ(info.dataOffset, c.dataOffset);
        // dataBytes covers whole frames only, so the partial-frame case reports 4 of its 7 bytes.
        EXPECT_EQ(info.dataBytes, uint64_t(c.length) * c.channels * SampleFormat::bytesPerSample(c.format));
        // Without metadata chunks a file has no slices, no loop and an unknown root key.
        EXPECT_TRUE(info.slices.empty());
        EXPECT_EQ(info.loopStart, -1);
        EXPECT_EQ(info.rootKey, kUnknown);
    }
}

// A CAF data size of all one bits means unknown, and the reader then takes the rest of the file:
// 10 bytes, or 5 mono 16-bit frames.
TEST_F(SampleFiles, CafDataOfUnknownSizeRunsToTheEndOfTheFile)
{
    Bytes file = caf({desc(44100, "lpcm", 2, 1, 16)});
    Writer w = big();
    // Written by hand because cafChunk would store the real payload size.
    w.id("data").u64(~uint64_t(0)).u32(0).raw(frames(10));
    file.insert(file.end(), w.bytes.begin(), w.bytes.end());
    const SampleFileInfo info = readOk(file);
    EXPECT_EQ(info.length, 5);
}

struct RejectCase
{
    const char* name;
    Bytes file;
    const char* reason; // part of the message
};

TEST_F(SampleFiles, BrokenAndUnsupportedFilesAreRejectedWithAReason)
{
    // Six LIST levels wrap the data chunk. One level is accepted in ContainersAndFrameFormats, but
    // six are rejected as too deep.
    Bytes nested = riffChunk("data", frames(4));
    for (int i = 0; i < 6; ++i)
        nested = riffChunk("LIST", little().id("wavl").raw(nested).bytes);
    Bytes shortData = wav({fmt(1, 1, 44100, 16), riffChunk("data", frames(100))});
    // Cutting 10 bytes leaves the data chunk declaring 100 bytes that run past the end of the
    // file.
    shortData.resize(shortData.size() - 10);
    Bytes hugeCafChunk = caf({desc(44100, "lpcm", 2, 1, 16)});
    Writer huge = big();
    // A declared size of 2^62 bytes lies far beyond the 10 bytes that follow.
    huge.id("data").u64(uint64_t(1) << 62).u32(0).raw(frames(10));
    hugeCafChunk.insert(hugeCafChunk.end(), huge.bytes.begin(), huge.bytes.end());
    Bytes nanRate = aiff({comm(1, 2, 16, 44100), ssnd(frames(4))});
    // The extended rate starts after 12 bytes of FORM header, 8 of COMM header and 8 of channel,
    // frame and bit fields; these two writes set its exponent bytes.
    nanRate[8 + 4 + 8 + 8] = 0x7F; // exponent 0x7FFF: not a number
    nanRate[8 + 4 + 8 + 9] = 0xFF;

    const RejectCase cases[] = {
        {"empty", {}, "too short"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "Not a WAV, AIFF or CAF"},
        {"riff of another kind", little().id("RIFF").u32(16).id("AVI ").raw(riffChunk("data", frames(4))).bytes,
         "Not a WAV, AIFF or CAF file (form AVI )"},
        {"iff of another kind", big().id("FORM").u32(4).id("8SVX").bytes, "Not a WAV, AIFF or CAF file (form 8SVX)"},
        {"wav adpcm", wav({fmt(2, 1, 44100, 4), riffChunk("data", frames(8))}), "Unsupported WAV format 2"},
        {"wav 8 bit", wav({fmt(1, 1, 44100, 8), riffChunk("data", frames(8))}), "Unsupported WAV format 1 with 8 bits"},
        {"wav 32 bit integer", wav({fmt(1, 1, 44100, 32), riffChunk("data", frames(8))}), "Unsupported WAV format"},
        {"wav 64 bit float", wav({fmt(3, 1, 44100, 64), riffChunk("data", frames(8))}), "Unsupported WAV format"},
        {"wav extensible mu-law", wav({fmt(0xFFFE, 1, 44100, 16, 7), riffChunk("data", frames(8))}), "Unsupported WAV format 7"},
        {"wav short fmt", wav({riffChunk("fmt ", frames(10)), riffChunk("data", frames(8))}), "Broken fmt"},
        {"wav no channels", wav({fmt(1, 0, 44100, 16), riffChunk("data", frames(8))}), "channel count 0"},
        {"wav 65 channels", wav({fmt(1, 65, 44100, 16), riffChunk("data", frames(130))}), "channel count 65"},
        {"wav rate 0", wav({fmt(1, 1, 0, 16), riffChunk("data", frames(8))}), "sample rate"},
        {"wav rate 4 GHz", wav({fmt(1, 1, 4000000000u, 16), riffChunk("data", frames(8))}), "sample rate"},
        {"wav no data", wav({fmt(1, 1, 44100, 16)}), "No sample data"},
        {"wav no fmt", wav({riffChunk("data", frames(8))}), "No format chunk"},
        {"wav empty data", wav({fmt(1, 1, 44100, 16), riffChunk("data", {})}), "No sample frames"},
        {"wav data past the end", shortData, "No sample data"},
        {"wav lists too deep", wav({fmt(1, 1, 44100, 16), nested}), "nested too deeply"},
        {"aifc mu-law", aiff({comm(1, 2, 16, 44100, "ulaw"), ssnd(frames(4))}, "AIFC"), "Unsupported AIFF compression ulaw"},
        {"aifc 64 bit float", aiff({comm(1, 2, 64, 44100, "fl64"), ssnd(frames(16))}, "AIFC"), "compression fl64"},
        {"aiff 8 bit", aiff({comm(1, 2, 8, 44100), ssnd(frames(2))}), "compression NONE with 8 bits"},
        {"aiff nan rate", nanRate, "sample rate"},
        {"aiff ssnd offset outside", aiff({comm(1, 2, 16, 44100), iffChunk("SSND", big().u32(100).u32(0).raw(frames(4)).bytes)}),
         "SSND data offset"},
        {"caf aac", caf({desc(44100, "aac ", 0, 2, 0), cafData(frames(8))}), "Unsupported CAF format aac"},
        {"caf 32 bit integer", caf({desc(44100, "lpcm", 2, 1, 32), cafData(frames(8))}), "32 bit integer"},
        {"caf 16 bit float", caf({desc(44100, "lpcm", 3, 1, 16), cafData(frames(8))}), "16 bit float"},
        {"caf huge data chunk", hugeCafChunk, "No sample data"},
        {"caf version 2", Bytes{'c', 'a', 'f', 'f', 0, 2, 0, 0}, "CAF version"},
    };
    for (const RejectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SampleFileInfo info;
        std::string error;
        EXPECT_FALSE(read(c.file, info, error));
        // Each reason has to be a substring of the message, and no message may span lines.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST_F(SampleFiles, FramesBeyondThirtyTwoBitCountsAreRejected)
{
    // A sparse file of 5 GB: 2.5 G frames of 16-bit mono do not fit a 32-bit frame count.
    Bytes header = caf({desc(44100, "lpcm", 2, 1, 16)});
    Writer data = big();
    // The size of all one bits makes the reader take the length from the file itself.
    data.id("data").u64(~uint64_t(0)).u32(0);
    header.insert(header.end(), data.bytes.begin(), data.bytes.end());
    writeFile(path("huge.caf"), header);
    // Extends the file with zero bytes to 5 GiB. That is about 2.68 billion 16-bit mono frames,
    // more than the 2^31 - 1 a signed 32-bit count holds.
    std::filesystem::resize_file(path("huge.caf"), uint64_t(5) << 30);
    File file;
    ASSERT_TRUE(file.open(path("huge.caf")));
    SampleFileInfo info;
    std::string error;
    EXPECT_FALSE(SampleInfo::readFile(file, info, error));
    EXPECT_EQ(error, "Sample too long");
}

// Metadata chunks: each case builds a file and states what must come back.
struct MetaCase
{
    const char* name;
    Bytes file;
    std::function<void(const SampleFileInfo&)> check;
};

// smpl fields in order: manufacturer, product, sample period, MIDI unity note, pitch fraction,
// SMPTE format and offset, loop count and sampler data. Each loop holds cue id, type, start, end,
// fraction and play count. The pitch fraction is a share of a semitone over 2^32, so 0x40000000 is
// 0.25.
Bytes smpl(uint32_t unityNote, uint32_t fraction, std::vector<std::pair<uint32_t, uint32_t>> loops)
{
    Writer w = little();
    w.u32(0).u32(0).u32(22675).u32(unityNote).u32(fraction).u32(0).u32(0).u32(uint32_t(loops.size())).u32(0);
    for (auto& loop : loops)
        w.u32(0).u32(0).u32(loop.first).u32(loop.second).u32(0).u32(0);
    return riffChunk("smpl", w.bytes);
}
// RIFF inst: unshifted note, fine tune in cents as a signed byte, gain, then the key and velocity
// ranges.
Bytes riffInst(int note, int cents, int lowKey, int highKey, int lowVel, int highVel)
{
    return riffChunk("inst", little().u8(unsigned(note)).u8(unsigned(cents) & 0xFF).u8(0).u8(unsigned(lowKey)).u8(unsigned(highKey))
                                 .u8(unsigned(lowVel)).u8(unsigned(highVel)).bytes);
}
// acid fields: flags, root note, two fixed fields, beat count, meter 4/4 and tempo 120. The cases
// use flag bit 1 for a valid root note and bit 0 for a one-shot, which drops the beats.
Bytes acid(uint32_t flags, unsigned note, uint32_t beats)
{
    return riffChunk("acid", little().u32(flags).u16(note).u16(0x8000).f32(0).u32(beats).u16(4).u16(4).f32(120).bytes);
}
// strc: header size 0x1C and entry count, 20 zero bytes, then 32 bytes per entry holding its type
// and the position written twice.
Bytes strc(std::vector<std::pair<uint32_t, uint32_t>> entries) // type, position
{
    Writer w = little();
    w.u32(0x1C).u32(uint32_t(entries.size())).zeros(20);
    for (auto& e : entries)
        w.u32(e.first).u32(0).u32(e.second).u32(0).u32(e.second).u32(0).u32(0).u32(0);
    return riffChunk("strc", w.bytes);
}
// trns: 104 header bytes, then 24 bytes per transient with a big-endian position first.
Bytes trns(std::vector<uint32_t> positions)
{
    Writer w = little();
    w.zeros(104);
    for (uint32_t p : positions)
        w.raw(big().u32(p).zeros(20).bytes);
    return riffChunk("trns", w.bytes);
}
// MARK: marker count, then for each marker its id, frame position and a Pascal name such as m1.
Bytes mark(std::vector<std::pair<int, uint32_t>> markers)
{
    Writer w = big();
    w.u16(unsigned(markers.size()));
    for (auto& m : markers)
        w.u16(unsigned(m.first)).u32(m.second).pascal("m" + std::to_string(m.first));
    return iffChunk("MARK", w.bytes);
}
// AIFF INST: base note, detune, note and velocity ranges, gain, then the sustain loop's play mode
// and its begin and end marker ids, then the release loop.
Bytes aiffInst(int note, int detune, int lowKey, int highKey, int lowVel, int highVel, int mode, int begin, int end)
{
    return iffChunk("INST", big().u8(unsigned(note)).u8(unsigned(detune) & 0xFF).u8(unsigned(lowKey)).u8(unsigned(highKey))
                                .u8(unsigned(lowVel)).u8(unsigned(highVel)).u16(0).u16(unsigned(mode)).u16(unsigned(begin))
                                .u16(unsigned(end)).u16(0).u16(0).u16(0).bytes);
}
// basc: version, beat count, root note, scale type, meter numerator and denominator, loop type and
// 66 reserved bytes.
Bytes basc(uint32_t beats, unsigned note, unsigned scale, unsigned numerator, unsigned denominator, unsigned loopType)
{
    return iffChunk("basc", big().u32(1).u32(beats).u16(note).u16(scale).u16(numerator).u16(denominator).u16(loopType).zeros(66).bytes);
}
// CAF inst: base note as a float, note and velocity ranges, gain, then four 32-bit fields left
// zero.
Bytes cafInst(float baseNote)
{
    return cafChunk("inst", big().f32(baseNote).u8(0).u8(127).u8(1).u8(127).f32(0).u32(0).u32(0).u32(0).u32(0).bytes);
}
// CAF mark: time type and marker count, then for each marker its type, frame position as a double,
// id, an 8-byte time and a channel.
Bytes cafMark(std::vector<std::pair<const char*, double>> markers) // type ("" = generic), position
{
    Writer w = big();
    w.u32(0).u32(uint32_t(markers.size()));
    for (auto& m : markers)
    {
        if (*m.first)
            w.id(m.first);
        else
            w.u32(0);
        w.f64(m.second).u32(0).zeros(8).u32(0);
    }
    return cafChunk("mark", w.bytes);
}

const Bytes kWavHead = fmt(1, 1, 1000 * 10, 16); // 10 kHz mono: 30 ms = 300 frames
// Puts the fmt chunk first and frameCount silent 16-bit frames last, so at 10 kHz a case sees 4000
// frames; aiffWith and cafWith do the same with COMM and desc.
Bytes wavWith(std::vector<Bytes> chunks, size_t frameCount = 4000)
{
    chunks.insert(chunks.begin(), kWavHead);
    chunks.push_back(riffChunk("data", Bytes(frameCount * 2)));
    return wav(chunks);
}
Bytes aiffWith(std::vector<Bytes> chunks, uint32_t frameCount = 4000)
{
    chunks.insert(chunks.begin(), comm(1, frameCount, 16, 10000));
    chunks.push_back(ssnd(Bytes(frameCount * 2)));
    return aiff(chunks);
}
Bytes cafWith(std::vector<Bytes> chunks, size_t frameCount = 4000)
{
    chunks.insert(chunks.begin(), desc(10000, "lpcm", 2, 1, 16));
    chunks.push_back(cafData(Bytes(frameCount * 2)));
    return caf(chunks);
}

TEST_F(SampleFiles, MetadataChunks)
{
    using V = std::vector<int32_t>;
    // Pitches come back as a root key plus a fine tune in semitones, the offset from the nearest
    // key. Half a semitone rounds the key up, so 48 plus 50 cents becomes 49 and -0.5, and a CAF
    // base note of 61.75 becomes 62 and -0.25.
    const MetaCase cases[] = {
        {"smpl root, tune and first loop", wavWith({smpl(62, 0x40000000, {{100, 1999}, {5, 6}})}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 62);
             EXPECT_FLOAT_EQ(i.fineTune, 0.25f);
             EXPECT_EQ(i.loopStart, 100);
             // Loop ends come back one past the last looped frame, so smpl's 1999 becomes 2000.
             EXPECT_EQ(i.loopEnd, 2000);
         }},
        {"smpl loop beyond the end dropped", wavWith({smpl(60, 0, {{100, 4000}})}), [](auto& i) {
             // A loop whose last frame is 4000 would run past the 4000-frame data, so no loop is
             // kept.
             EXPECT_EQ(i.loopStart, -1);
             EXPECT_EQ(i.loopEnd, -1);
         }},
        {"smpl note out of range", wavWith({smpl(300, 0, {})}), [](auto& i) { EXPECT_EQ(i.rootKey, kUnknown); }},
        {"inst keys, velocities and tune", wavWith({riffInst(48, -20, 40, 55, 10, 100)}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 48);
             EXPECT_FLOAT_EQ(i.fineTune, -0.2f);
             EXPECT_EQ(i.lowKey, 40);
             EXPECT_EQ(i.highKey, 55);
             EXPECT_EQ(i.lowVelocity, 10);
             EXPECT_EQ(i.highVelocity, 100);
         }},
        {"inst half a semitone up moves the root", wavWith({riffInst(48, 50, 0, 127, 1, 127)}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 49);
             EXPECT_FLOAT_EQ(i.fineTune, -0.5f);
         }},
        {"acid root note and beats", wavWith({acid(2, 50, 8)}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 62); // D placed in 55..66
             // The acid note's pitch class gives musicalKey: 50 gives 2 and 57 gives 9.
             EXPECT_EQ(i.musicalKey, 2);
             EXPECT_FLOAT_EQ(i.beats, 8);
         }},
        {"acid one-shot has no beats", wavWith({acid(3, 57, 8)}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 57);
             EXPECT_EQ(i.musicalKey, 9);
             EXPECT_FLOAT_EQ(i.beats, 0);
         }},
        {"acid leaves a known root", wavWith({smpl(70, 0, {}), acid(2, 50, 4)}), [](auto& i) {
             // An earlier smpl root key wins over acid, and acid then sets no musical key either.
             EXPECT_EQ(i.rootKey, 70);
             EXPECT_EQ(i.musicalKey, kUnknown);
         }},
        {"acid without root flag", wavWith({acid(0, 50, 4)}), [](auto& i) { EXPECT_EQ(i.rootKey, kUnknown); }},
        {"strc type-2 slices 30 ms apart", wavWith({strc({{2, 0}, {2, 200}, {1, 900}, {2, 1000}, {2, 1300}, {2, 1301}, {2, 9000}})}),
         [](auto& i) { EXPECT_EQ(i.slices, (V{3, 0, 1000, 1301, 4000, -1})); }},
        {"trns with beats", wavWith({acid(0, 0, 4), trns({0, 1000, 1100, 2000})}),
         [](auto& i) { EXPECT_EQ(i.slices, (V{3, 0, 1000, 2000, 4000, -1})); }},
        {"trns without beats ignored", wavWith({trns({0, 1000, 2000})}), [](auto& i) { EXPECT_TRUE(i.slices.empty()); }},
        {"aiff INST loop through MARK", aiffWith({mark({{1, 500}, {2, 3000}}), aiffInst(64, 30, 60, 70, 20, 120, 1, 1, 2)}),
         [](auto& i) {
             EXPECT_EQ(i.rootKey, 64);
             EXPECT_FLOAT_EQ(i.fineTune, 0.3f);
             EXPECT_EQ(i.lowKey, 60);
             EXPECT_EQ(i.highKey, 70);
             EXPECT_EQ(i.lowVelocity, 20);
             EXPECT_EQ(i.highVelocity, 120);
             EXPECT_EQ(i.loopStart, 500);
             EXPECT_EQ(i.loopEnd, 3000);
         }},
        {"aiff INST before MARK", aiffWith({aiffInst(60, 0, 0, 127, 1, 127, 1, 7, 9), mark({{9, 800}, {7, 10}})}),
         [](auto& i) {
             // Loop bounds come from the marker ids named in INST, whichever chunk comes first, so
             // ids 7 and 9 resolve to 10 and 800. Play mode 0 keeps no loop.
             EXPECT_EQ(i.loopStart, 10);
             EXPECT_EQ(i.loopEnd, 800);
         }},
        {"aiff no loop play mode", aiffWith({mark({{1, 500}, {2, 3000}}), aiffInst(60, 0, 0, 127, 1, 127, 0, 1, 2)}),
         [](auto& i) { EXPECT_EQ(i.loopStart, -1); }},
        {"basc minor", aiffWith({basc(0x10008, 57, 1, 6, 8, 1)}), [](auto& i) {
             // Of the count 0x10008 only the low 8 shows up, as 4 quarter beats in 6/8; beats are
             // count * 4 / denominator.
             EXPECT_EQ(i.rootKey, 57);
             // musicalKey is the pitch class plus 24 for scale 1 (minor) and plus 12 for scale 2
             // (major).
             EXPECT_EQ(i.musicalKey, 9 + 24);
             EXPECT_FLOAT_EQ(i.beats, 4); // 8 eighths
         }},
        {"basc major", aiffWith({basc(4, 60, 2, 4, 4, 1)}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 60);
             EXPECT_EQ(i.musicalKey, 12);
             EXPECT_FLOAT_EQ(i.beats, 4);
         }},
        {"basc one-shot, other scale", aiffWith({basc(4, 61, 3, 4, 4, 2)}), [](auto& i) {
             // Scale 3 adds no offset to the pitch class, 61 giving 1, and loop type 2 is a
             // one-shot without beats.
             EXPECT_EQ(i.musicalKey, 1);
             EXPECT_FLOAT_EQ(i.beats, 0);
         }},
        {"basc zero denominator", aiffWith({basc(4, 0, 0, 4, 0, 1)}), [](auto& i) {
             // A zero denominator gives no beats, and note 0 leaves the root unknown.
             EXPECT_EQ(i.rootKey, kUnknown);
             EXPECT_FLOAT_EQ(i.beats, 0);
         }},
        {"caf inst", cafWith({cafInst(61.75f)}), [](auto& i) {
             EXPECT_EQ(i.rootKey, 62);
             EXPECT_FLOAT_EQ(i.fineTune, -0.25f);
         }},
        {"caf markers", cafWith({cafMark({{"", 0}, {"", 100}, {"indx", 2000}, {"slbg", 1000}, {"slen", 3000}})}), [](auto& i) {
             // Slice lists hold the count, each start, the frame count and -1. A start within 300
             // frames (30 ms) of the previous kept one is dropped: in the strc case 200 after 0
             // and 1300 after 1000 go while 1301 stays. Only type-2 strc entries count and starts
             // past the end are dropped. trns transients count only when an acid chunk gives
             // beats. Here slbg and slen set the loop.
             EXPECT_EQ(i.slices, (V{2, 0, 2000, 4000, -1}));
             EXPECT_EQ(i.loopStart, 1000);
             EXPECT_EQ(i.loopEnd, 3000);
         }},
    };
    for (const MetaCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.check(readOk(c.file));
    }
}

// libsndfile as an independent writer and reader of the same files.
struct PeerCase
{
    const char* name;
    const char* extension;
    int format;
    int expectedFormat;
};

// libsndfile writes each format and reads it back, and those values are the reference, so integer
// quantisation affects both sides alike. Our header parse plus SampleFormat::toFloat must match
// them within 1e-7.
TEST_F(SampleFiles, FramesMatchLibsndfile)
{
    const PeerCase cases[] = {
        {"wav 16", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"wav 24", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"wav float", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32},
        {"wavex 24", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 24},
        {"aiff 16", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, -16},
        {"aiff 24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, -24},
        {"aifc sowt", "aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 16},
        {"aifc fl32", "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, -32},
        {"caf 16", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, -16},
        {"caf 24 little", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 24},
        {"caf float", "caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, -32},
    };
    constexpr int kChannels = 2, kFrames = 1001;
    // The fixed seed gives the same values on every run, and staying inside ±0.99 keeps clear of
    // full scale.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-0.99f, 0.99f);
    std::vector<float> written(kChannels * kFrames);
    for (float& v : written)
        v = level(random);
    for (const PeerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = path(std::string("peer.") + c.extension);
        SF_INFO sfInfo{};
        sfInfo.samplerate = 48000;
        sfInfo.channels = kChannels;
        sfInfo.format = c.format;
        SNDFILE* out = sf_open(name.c_str(), SFM_WRITE, &sfInfo);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        // Asks libsndfile to add a PEAK chunk, which the reader must then pass over wherever it is
        // written.
        sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
        ASSERT_EQ(sf_writef_float(out, written.data(), kFrames), kFrames);
        sf_close(out);

        SF_INFO peerInfo{};
        SNDFILE* in = sf_open(name.c_str(), SFM_READ, &peerInfo);
        ASSERT_NE(in, nullptr);
        std::vector<float> expected(kChannels * kFrames);
        ASSERT_EQ(sf_readf_float(in, expected.data(), kFrames), kFrames);
        sf_close(in);

        File file;
        ASSERT_TRUE(file.open(name));
        SampleFileInfo info;
        std::string error;
        ASSERT_TRUE(SampleInfo::readFile(file, info, error)) << error;
        EXPECT_EQ(info.format, c.expectedFormat);
        EXPECT_EQ(info.channels, kChannels);
        EXPECT_FLOAT_EQ(info.sampleRate, 48000);
        ASSERT_EQ(info.length, kFrames);
        // Reads exactly the bytes the header reported, starting at the first frame.
        std::vector<uint8_t> bytes(info.dataBytes);
        ASSERT_TRUE(file.readAt(info.dataOffset, bytes.data(), bytes.size()));
        std::vector<float> ours(kChannels * kFrames);
        // Gain 1 keeps the converted values directly comparable.
        SampleFormat::toFloat(ours.data(), bytes.data(), info.format, kChannels, kFrames, 1.0f, false);
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], expected[i], 1e-7f) << "value " << i;
    }
}

// An instrument set through libsndfile must come back as root key 57 with the loop 100 to 900.
TEST_F(SampleFiles, InstrumentChunksWrittenByLibsndfile)
{
    struct Case
    {
        const char* name;
        int format;
    };
    // (libsndfile accepts an instrument for AIFF too but writes no INST chunk there.)
    const Case cases[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, {"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = path(std::string("inst.") + c.name);
        SF_INFO sfInfo{};
        sfInfo.samplerate = 44100;
        sfInfo.channels = 1;
        sfInfo.format = c.format;
        SNDFILE* out = sf_open(name.c_str(), SFM_WRITE, &sfInfo);
        ASSERT_NE(out, nullptr);
        SF_INSTRUMENT instrument{};
        instrument.basenote = 57;
        instrument.key_lo = 50;
        instrument.key_hi = 64;
        instrument.velocity_lo = 1;
        instrument.velocity_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = 100;
        instrument.loops[0].end = 900;
        ASSERT_EQ(sf_command(out, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
        std::vector<float> silence(1000, 0.0f);
        sf_writef_float(out, silence.data(), 1000);
        sf_close(out);

        File file;
        ASSERT_TRUE(file.open(name));
        SampleFileInfo info;
        std::string error;
        ASSERT_TRUE(SampleInfo::readFile(file, info, error)) << error;
        EXPECT_EQ(info.length, 1000);
        EXPECT_EQ(info.rootKey, 57);
        EXPECT_EQ(info.loopStart, 100);
        EXPECT_EQ(info.loopEnd, 900); // the smpl chunk holds the last looped frame, 899
    }
}
} // namespace
