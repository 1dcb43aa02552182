/*
 * Reads a sample file's format, data position and instrument metadata without touching the audio
 * frames. SampleInfo::readFile walks the container through ChunkFile, whose chunk callback
 * dispatches each chunk by container kind. Each reader fills the caller's SampleFileInfo or keeps
 * intermediate values (markers, sustain ids, slice points, frame counts) in the reader. finish
 * then checks the collected format, derives the frame count, resolves loops and builds the slice
 * table. Errors in format and data chunks reject the file, while metadata chunks that cannot be
 * parsed are ignored.
 */
#include "user-samples/SampleInfo.h"

#include "audio/DspHelpers.h"
#include "audio/Sample.h"
#include "audio/SampleFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kId(const char (&text)[5]) { return ChunkFile::fourCC(text); }

constexpr size_t kMaxMarkerBytes = 65536; // AIFF/CAF marker lists beyond this are not read
constexpr size_t kMaxSliceBytes = 1 << 20; // slice tables beyond this are not read
constexpr double kSliceGapSeconds = 0.03;   // slice points closer than this to the previous one are dropped

// 80-bit IEEE extended (AIFF sample rates): sign, 15-bit exponent, 64-bit mantissa with explicit
// integer bit. Infinity and NaN come back as NaN so that the range check rejects them.
double extendedToDouble(const uint8_t* p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0x7FFF)
        return std::nan("");
    if (mantissa == 0)
        return 0;
    // The mantissa's top bit is its integer bit, hence the extra 63: 44100 is stored with exponent
    // 16398 and mantissa 44100 · 2^48, and ldexp by 16398 - 16383 - 63 = -48 gives back 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

double bigDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | p[i];
    // The bytes are assembled into an integer first, so the result does not depend on the host's
    // byte order.
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float bigFloat(const uint8_t* p)
{
    const uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Values outside 0..127 become kUnknown, e.g. a signed AIFF byte of -1 or a smpl key of 1000.
uint8_t midiByte(int value) { return (value >= 0 && value <= 127) ? uint8_t(value) : SampleFileInfo::kUnknown; }
} // namespace

void SampleFileInfo::applyTo(Sample& sample) const
{
    sample.sampleRate = sampleRate;
    sample.channels = channels;
    sample.length = length;
    sample.format = format;
    sample.rootKey = rootKey;
    sample.lowKey = lowKey;
    sample.highKey = highKey;
    sample.lowVelocity = lowVelocity;
    sample.highVelocity = highVelocity;
    sample.musicalKey = musicalKey;
    sample.loopStart = loopStart;
    sample.loopEnd = loopEnd;
    sample.fineTune = fineTune;
    sample.beats = beats;
    sample.slices = slices;
}

bool SampleInfo::readFile(const File& file, SampleFileInfo& result, std::string& error)
{
    // The result is reset first, so values from an earlier call never leak into this one.
    result = SampleFileInfo();
    SampleInfo reader;
    reader.info = &result;
    // The base readFile is named explicitly because this static readFile hides it.
    if (!reader.ChunkFile::readFile(file, error))
        return false;
    return reader.finish(error);
}

bool SampleInfo::readChunkStart(const Chunk& c, uint8_t* out, size_t wanted, size_t& got) const
{
    // Reads at most wanted bytes. The buffer is zeroed first, so fields beyond a short chunk read
    // as 0; got tells callers how many bytes are real.
    got = size_t(std::min<uint64_t>(c.size, wanted));
    std::memset(out, 0, wanted);
    return readAt(c.offset, out, got);
}

bool SampleInfo::chunk(const Chunk& c, std::string& error)
{
    const Container kind = container();
    if (kind == Container::Riff)
    {
        // Only the format readers and the data-position checks can fail the file; the metadata
        // readers return nothing and drop what they cannot parse.
        if (c.id == kId("fmt "))
            return readFmt(c, error);
        if (c.id == kId("data"))
        {
            haveData = true;
            info->dataOffset = c.offset;
            dataSize = c.size;
        }
        else if (c.id == kId("smpl"))
            readSmpl(c);
        else if (c.id == kId("inst"))
            readRiffInst(c);
        else if (c.id == kId("acid"))
            readAcid(c);
        else if (c.id == kId("strc"))
            readStrc(c);
        else if (c.id == kId("trns"))
            readTrns(c);
    }
    else if (kind == Container::Aiff)
    {
        if (c.id == kId("COMM"))
            return readComm(c, error);
        if (c.id == kId("SSND"))
        {
            uint8_t header[8];
            if (c.size < 8 || !readAt(c.offset, header, 8))
            {
                error = "Broken SSND chunk";
                return false;
            }
            const uint32_t offset = getBig32(header);
            // Compared against the room after the 8-byte header so that the subtraction below
            // cannot wrap: a 1008-byte chunk with offset 0 gives 1000 data bytes starting at
            // c.offset + 8.
            if (offset > c.size - 8)
            {
                error = "SSND data offset lies outside its chunk";
                return false;
            }
            haveData = true;
            info->dataOffset = c.offset + 8 + offset;
            dataSize = c.size - 8 - offset;
        }
        else if (c.id == kId("MARK"))
            readMark(c);
        else if (c.id == kId("INST"))
            readAiffInst(c);
        else if (c.id == kId("basc"))
            readBasc(c);
    }
    else if (kind == Container::Caf)
    {
        if (c.id == kId("desc"))
            return readDesc(c, error);
        if (c.id == kId("data"))
        {
            // A 4-byte edit count comes before the frames.
            if (c.size < 4)
            {
                error = "Broken CAF data chunk";
                return false;
            }
            haveData = true;
            info->dataOffset = c.offset + 4;
            dataSize = c.size - 4;
        }
        else if (c.id == kId("inst"))
            readCafInst(c);
        else if (c.id == kId("mark"))
            readCafMark(c);
    }
    return true;
}

bool SampleInfo::readFmt(const Chunk& c, std::string& error)
{
    uint8_t b[40];
    size_t got;
    if (c.size < 16 || !readChunkStart(c, b, sizeof b, got))
    {
        error = "Broken fmt chunk";
        return false;
    }
    int tag = getLittle16(b);
    info->channels = getLittle16(b + 2);
    info->sampleRate = float(getLittle32(b + 4));
    // Bit depth rounded up to whole bytes, e.g. 20 → 24 and 12 → 16, so padded sample sizes map to
    // the 16- and 24-bit formats.
    const int bits = (getLittle16(b + 14) + 7) / 8 * 8;
    // An extensible format needs the full 40 bytes; the sub-format's first two bytes then replace
    // the tag.
    if (tag == 0xFFFE)
    {
        if (got < 40)
        {
            error = "Broken extensible fmt chunk";
            return false;
        }
        tag = getLittle16(b + 24); // first two bytes of the sub-format GUID
    }
    // Positive formats mean little-endian samples (readDesc picks the sign the same way), so both
    // WAV cases are positive.
    if (tag == 1 && (bits == 16 || bits == 24))
        info->format = bits;
    else if (tag == 3 && bits == 32)
        info->format = Sample::kFloat32;
    else
    {
        error = "Unsupported WAV format " + std::to_string(tag) + " with " + std::to_string(bits) + " bits";
        return false;
    }
    haveFormat = true;
    return true;
}

bool SampleInfo::readComm(const Chunk& c, std::string& error)
{
    uint8_t b[22];
    size_t got;
    if (c.size < 18 || !readChunkStart(c, b, sizeof b, got))
    {
        error = "Broken COMM chunk";
        return false;
    }
    // Channels are a signed 16-bit field; a negative count is caught by the channel check in
    // finish.
    info->channels = int16_t(getBig16(b));
    commFrames = getBig32(b + 2);
    const int bits = (int16_t(getBig16(b + 6)) + 7) / 8 * 8;
    const double rate = extendedToDouble(b + 8);
    // An infinite, NaN or huge rate becomes NaN, so the range test in finish rejects it.
    info->sampleRate = (std::isfinite(rate) && rate < 1e9) ? float(rate) : std::nanf("");
    uint32_t compression = kId("NONE");
    // Only AIFC carries a compression type; plain AIFF keeps NONE.
    if (formType() == kId("AIFC"))
    {
        if (got < 22)
        {
            error = "AIFC COMM chunk without compression type";
            return false;
        }
        compression = getBig32(b + 18);
    }
    const bool integerBits = bits == 16 || bits == 24;
    // Negative formats mean big-endian samples; sowt is the one little-endian integer case.
    if ((compression == kId("FL32") || compression == kId("fl32")) && bits == 32)
        info->format = -Sample::kFloat32;
    else if ((compression == kId("NONE") || compression == kId("in24") || compression == kId("raw ") ||
              compression == kId("twos")) &&
             integerBits)
        info->format = -bits;
    else if (compression == kId("sowt") && integerBits)
        info->format = bits; // byte-swapped: little-endian integers
    else
    {
        error = "Unsupported AIFF compression " + fourCCText(compression) + " with " + std::to_string(bits) +
                " bits";
        return false;
    }
    haveFormat = true;
    return true;
}

bool SampleInfo::readDesc(const Chunk& c, std::string& error)
{
    uint8_t b[32];
    size_t got;
    if (c.size < 32 || !readChunkStart(c, b, sizeof b, got))
    {
        error = "Broken CAF desc chunk";
        return false;
    }
    const double rate = bigDouble(b);
    // Same rule as in readComm: an unusable rate becomes NaN for finish to reject.
    info->sampleRate = (std::isfinite(rate) && rate < 1e9) ? float(rate) : std::nanf("");
    const uint32_t formatId = getBig32(b + 8);
    const uint32_t flags = getBig32(b + 12);
    const uint32_t bytesPerPacket = getBig32(b + 16);
    const uint32_t framesPerPacket = getBig32(b + 20);
    const uint32_t channels = getBig32(b + 24);
    const uint32_t bits = getBig32(b + 28);
    if (formatId != kId("lpcm"))
    {
        error = "Unsupported CAF format " + fourCCText(formatId);
        return false;
    }
    // Flag bit 0 selects float and bit 1 little-endian order, which becomes the sign of format.
    const bool isFloat = flags & 1;
    const bool little = flags & 2;
    if (!((bits == 16 || bits == 24) && !isFloat) && !(bits == 32 && isFloat))
    {
        error = "Unsupported CAF sample format: " + std::to_string(bits) + (isFloat ? " bit float" : " bit integer");
        return false;
    }
    if (channels == 0 || channels > uint32_t(SampleFileInfo::kMaxChannels))
    {
        error = "Unsupported channel count " + std::to_string(channels);
        return false;
    }
    // Only one frame per packet with no padding is accepted: 2 channels of 24 bits need exactly 6
    // bytes per packet.
    if (framesPerPacket != 1 || bytesPerPacket != channels * bits / 8)
    {
        error = "Unsupported CAF packet layout";
        return false;
    }
    info->channels = int(channels);
    info->format = little ? int(bits) : -int(bits);
    haveFormat = true;
    return true;
}

void SampleInfo::setTune(int key, float semitones)
{
    // A detune of 0.5 or more moves to the next key: key 60 with +0.7 becomes 61 with -0.3.
    if (semitones >= 0.5f)
    {
        ++key;
        semitones -= 1.0f;
    }
    info->rootKey = midiByte(key);
    info->fineTune = semitones;
}

void SampleInfo::setRootFromNote(int note)
{
    // Keeps the note's pitch class but places the root between 55 and 66, because 137 ≡ 5 and 55 ≡
    // 7 (mod 12) add up to 12. So note 48 gives 60 and note 67 gives 55.
    info->rootKey = uint8_t((note + 137) % 12 + 55);
    info->musicalKey = uint8_t(note % 12);
}

void SampleInfo::readSmpl(const Chunk& c)
{
    uint8_t b[60];
    size_t got;
    if (c.size < 36 || !readChunkStart(c, b, sizeof b, got))
        return;
    // The key is capped at 1000 before the int cast so a huge value cannot turn negative; anything
    // above 127 becomes kUnknown.
    info->rootKey = midiByte(int(std::min<uint32_t>(getLittle32(b + 12), 1000)));
    // Scaled by dsp::kTwoPow32 into fineTune; whichever of smpl and inst is read later sets key
    // and tune.
    info->fineTune = float(double(getLittle32(b + 16)) / dsp::kTwoPow32);
    const uint32_t loops = getLittle32(b + 28);
    // Only the first loop is read, and only when all 60 bytes are present.
    if (loops > 0 && got >= 60)
    {
        const uint32_t start = getLittle32(b + 44);
        const uint32_t end = getLittle32(b + 48);
        if (start < uint32_t(INT_MAX) && end < uint32_t(INT_MAX))
        {
            info->loopStart = int(start);
            // loopEnd is kept one past the value in the file; finish accepts it up to the sample
            // length.
            info->loopEnd = int(end) + 1;
        }
    }
}

void SampleInfo::readRiffInst(const Chunk& c)
{
    uint8_t b[7];
    size_t got;
    if (c.size < 7 || !readChunkStart(c, b, sizeof b, got))
        return;
    // Cents are a signed byte, so the detune spans -1.28..1.27 before setTune rounds it.
    setTune(b[0], float(int8_t(b[1])) / 100.0f);
    info->lowKey = midiByte(b[3]);
    info->highKey = midiByte(b[4]);
    info->lowVelocity = midiByte(b[5]);
    info->highVelocity = midiByte(b[6]);
}

void SampleInfo::readAcid(const Chunk& c)
{
    uint8_t b[24];
    size_t got;
    if (c.size < 16 || !readChunkStart(c, b, sizeof b, got))
        return;
    const uint32_t flags = getLittle32(b);
    const int note = getLittle16(b + 4);
    // The acid root is used only when no earlier chunk set one; flag bit 1 must be set, and note 0
    // counts as none.
    if ((flags & 2) && note != 0 && info->rootKey == SampleFileInfo::kUnknown)
        setRootFromNote(note);
    // With flag bit 0 clear, the word at offset 12 becomes beats.
    if (!(flags & 1))
        info->beats = float(getLittle32(b + 12));
}

void SampleInfo::readStrc(const Chunk& c)
{
    // A 28-byte header whose second word counts the entries, then 32-byte entries: type, then the
    // slice position in the third word.
    uint8_t header[28];
    size_t got;
    if (c.size < 28 || !readChunkStart(c, header, sizeof header, got))
        return;
    // The declared count is capped by what fits after the header, itself capped at kMaxSliceBytes:
    // a 348-byte chunk holds at most 10 entries whatever the header says.
    const uint64_t count = std::min<uint64_t>(getLittle32(header + 4), std::min<uint64_t>(c.size - 28, kMaxSliceBytes) / 32);
    std::vector<uint8_t> entries(size_t(count) * 32);
    if (count == 0 || !readAt(c.offset + 28, entries.data(), entries.size()))
        return;
    // A readable slice chunk replaces the slice points of any earlier one.
    slicePoints.clear();
    slicesFromTrns = false;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* e = entries.data() + i * 32;
        // Only entries of type 2 mark slices.
        if (getLittle32(e) == 2)
            slicePoints.push_back(getLittle32(e + 8));
    }
}

void SampleInfo::readTrns(const Chunk& c)
{
    if (c.size < 124)
        return;
    // Entries start 104 bytes in and are 24 bytes each; finish uses these points only when the
    // file also states a positive beat count.
    const uint64_t count = std::min<uint64_t>(c.size - 104, kMaxSliceBytes) / 24;
    std::vector<uint8_t> entries(size_t(count) * 24);
    if (!readAt(c.offset + 104, entries.data(), entries.size()))
        return;
    slicePoints.clear();
    slicesFromTrns = true;
    for (size_t i = 0; i < count; ++i)
        slicePoints.push_back(getBig32(entries.data() + i * 24));
}

void SampleInfo::readMark(const Chunk& c)
{
    // At most kMaxMarkerBytes are read; markers beyond them are lost rather than reading an
    // unbounded chunk.
    std::vector<uint8_t> b(size_t(std::min<uint64_t>(c.size, kMaxMarkerBytes)));
    if (b.size() < 2 || !readAt(c.offset, b.data(), b.size()))
        return;
    markers.clear();
    const int count = getBig16(b.data());
    size_t at = 2;
    for (int i = 0; i < count; ++i)
    {
        // Each marker needs its 6-byte id and position plus the name's length byte.
        if (b.size() - at < 7)
            break;
        const int id = int16_t(getBig16(&b[at]));
        const uint32_t position = getBig32(&b[at + 2]);
        const size_t nameBytes = size_t(b[at + 6]) + 1;
        markers.emplace_back(id, position);
        // nameBytes includes the length byte, so a 4-character name takes 5 bytes plus one pad,
        // and the next marker starts 12 bytes later.
        at += 6 + nameBytes + (nameBytes & 1); // the name is padded to an even byte count
        if (at > b.size())
            break;
    }
}

void SampleInfo::readAiffInst(const Chunk& c)
{
    uint8_t b[20];
    size_t got;
    if (c.size < 20 || !readChunkStart(c, b, sizeof b, got))
        return;
    setTune(int8_t(b[0]), float(int8_t(b[1])) / 100.0f);
    info->lowKey = midiByte(int8_t(b[2]));
    info->highKey = midiByte(int8_t(b[3]));
    info->lowVelocity = midiByte(int8_t(b[4]));
    info->highVelocity = midiByte(int8_t(b[5]));
    const int playMode = int16_t(getBig16(b + 8));
    // With play mode 0 both ids are -1, so finish skips the marker lookup.
    sustainBegin = playMode != 0 ? int16_t(getBig16(b + 10)) : -1;
    sustainEnd = playMode != 0 ? int16_t(getBig16(b + 12)) : -1;
}

void SampleInfo::readBasc(const Chunk& c)
{
    uint8_t b[18];
    size_t got;
    if (c.size < 18 || !readChunkStart(c, b, sizeof b, got))
        return;
    // Only the low 16 bits of the beat count are kept.
    const uint32_t beatCount = getBig32(b + 4) & 0xFFFF;
    const int note = getBig16(b + 8);
    const int scale = getBig16(b + 10);
    const int denominator = getBig16(b + 14);
    const int loopType = getBig16(b + 16);
    if (scale != 0 && note != 0 && info->rootKey == SampleFileInfo::kUnknown)
    {
        setRootFromNote(note);
        // Scale values 1 and 2 add 24 or 12 to the 0..11 pitch class in musicalKey.
        info->musicalKey = uint8_t(info->musicalKey + (scale == 1 ? 24 : scale == 2 ? 12 : 0));
    }
    // A zero denominator would divide by zero: such a file states no usable length in beats.
    if (loopType != 2 && denominator != 0)
        info->beats = float(beatCount) * 4.0f / float(denominator);
}

void SampleInfo::readCafInst(const Chunk& c)
{
    uint8_t b[8];
    size_t got;
    if (c.size < 8 || !readChunkStart(c, b, sizeof b, got))
        return;
    const float base = bigFloat(b);
    // Rejects NaN, infinity and notes outside 0..127 before the float becomes a key.
    if (!std::isfinite(base) || base < 0 || base >= 128)
        return;
    const int key = int(std::floor(base));
    // Splits the note into key and fraction: 60.75 becomes key 61 with -0.25 after setTune's
    // rounding.
    setTune(key, base - float(key));
}

void SampleInfo::readCafMark(const Chunk& c)
{
    // SMPTE time type, marker count, then 28-byte markers: type, 64-bit real frame position, id,
    // SMPTE time (8 bytes), channel.
    std::vector<uint8_t> b(size_t(std::min<uint64_t>(c.size, kMaxMarkerBytes)));
    if (b.size() < 8 || !readAt(c.offset, b.data(), b.size()))
        return;
    // The count is capped by the 28-byte markers that fit after the 8-byte header in the bytes
    // read.
    const uint64_t count = std::min<uint64_t>(getBig32(&b[4]), (b.size() - 8) / 28);
    slicePoints.clear();
    slicesFromTrns = false;
    double loopBegin = -1, loopEnd = -1;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* m = &b[8 + i * 28];
        const uint32_t type = getBig32(m);
        const double position = bigDouble(m + 4);
        // The negated test also drops NaN positions.
        if (!(position >= 0 && position < double(INT_MAX)))
            continue;
        if (type == 0 || type == kId("indx"))
            slicePoints.push_back(int64_t(position));
        else if (type == kId("slbg"))
            loopBegin = position;
        else if (type == kId("slen"))
            loopEnd = position;
    }
    // A loop needs both its begin and end markers, with the end after the begin; the positions are
    // truncated to whole frames.
    if (loopBegin >= 0 && loopEnd > loopBegin)
    {
        info->loopStart = int(loopBegin);
        info->loopEnd = int(loopEnd);
    }
}

bool SampleInfo::finish(std::string& error)
{
    SampleFileInfo& i = *info;
    const uint32_t form = formType();
    // The form type is checked only now, after the walk; CAF carries no form type.
    if ((container() == Container::Riff && form != kId("WAVE")) ||
        (container() == Container::Aiff && form != kId("AIFF") && form != kId("AIFC")))
    {
        error = "Not a WAV, AIFF or CAF file (form " + fourCCText(form) + ")";
        return false;
    }
    if (!haveFormat)
    {
        error = "No format chunk";
        return false;
    }
    if (!haveData)
    {
        error = "No sample data";
        return false;
    }
    if (i.channels <= 0 || i.channels > SampleFileInfo::kMaxChannels)
    {
        error = "Unsupported channel count " + std::to_string(i.channels);
        return false;
    }
    if (!(i.sampleRate >= SampleFileInfo::kMinSampleRate && i.sampleRate <= SampleFileInfo::kMaxSampleRate))
    {
        error = "Unsupported sample rate";
        return false;
    }
    const uint64_t bytesPerFrame = uint64_t(i.channels) * uint64_t(SampleFormat::bytesPerSample(i.format));
    // Only whole frames count: with 6-byte frames, 1000 data bytes give 166 frames, and dataBytes
    // becomes 996.
    uint64_t frames = dataSize / bytesPerFrame;
    if (container() == Container::Aiff)
        frames = std::min<uint64_t>(frames, commFrames);
    if (frames > uint64_t(INT_MAX))
    {
        error = "Sample too long";
        return false;
    }
    if (frames == 0)
    {
        error = "No sample frames";
        return false;
    }
    i.length = int(frames);
    i.dataBytes = frames * bytesPerFrame;

    if (sustainBegin >= 0 || sustainEnd >= 0)
    {
        // Looks up the AIFF sustain loop's marker ids among the MARK positions; a later marker
        // with the same id wins.
        int64_t begin = -1, end = -1;
        for (const auto& marker : markers)
        {
            if (marker.first == sustainBegin)
                begin = marker.second;
            if (marker.first == sustainEnd)
                end = marker.second;
        }
        if (begin >= 0 && end > begin)
        {
            i.loopStart = int(std::min<int64_t>(begin, INT_MAX));
            i.loopEnd = int(std::min<int64_t>(end, INT_MAX));
        }
    }
    // Any loop, from smpl, CAF markers or AIFF sustain, is dropped unless 0 <= start < end <=
    // length.
    if (!(i.loopStart >= 0 && i.loopStart < i.loopEnd && i.loopEnd <= i.length))
        i.loopStart = i.loopEnd = -1;

    // Slice points from trns count only with a positive beat count; NaN beats also fail this test.
    if (slicesFromTrns && !(i.beats > 0))
        slicePoints.clear();
    // Points within 30 ms of the last kept one are dropped. At 44100 Hz the gap is 1323 frames, so
    // points 0, 1000 and 5000 keep 0 and 5000.
    const double gap = kSliceGapSeconds * double(i.sampleRate);
    std::vector<int32_t> starts;
    for (const int64_t point : slicePoints)
    {
        if (point < 0 || point >= i.length)
            continue;
        if (starts.empty() || double(point) > double(starts.back()) + gap)
            starts.push_back(int32_t(point));
    }
    i.slices.clear();
    if (!starts.empty())
    {
        // Layout: the slice count, the starts, the length, then -1, so the example above gives {2,
        // 0, 5000, length, -1}; without slices the table stays empty.
        i.slices.push_back(int32_t(starts.size()));
        i.slices.insert(i.slices.end(), starts.begin(), starts.end());
        i.slices.push_back(i.length);
        i.slices.push_back(-1);
    }
    return true;
}
