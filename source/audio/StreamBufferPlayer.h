#pragma once

class Sample;
class Zone;
struct StreamBuffer;

// Plays a zone's sample from memory only, out of the sample's first preload region: no disk requests.
// Frame numbers (first, last, position) count from the region's first frame.
class StreamBufferPlayer
{
public:
    StreamBufferPlayer() = default;
    ~StreamBufferPlayer();
    StreamBufferPlayer(const StreamBufferPlayer&) = delete;
    StreamBufferPlayer& operator=(const StreamBufferPlayer&) = delete;

    // Takes the zone's start, end and loop, limited to the region. While initialised the player counts
    // as a voice playing from the region, so the region is not freed under it.
    void init(Sample* sample, Zone* zone);
    // Lets go of the region.
    void release();

    // Writes |count| interleaved frames from position into out (count < 0 reads backwards), wrapping
    // inside the loop and writing silence outside the region, then repeats the last frame written once
    // (out needs room for |count| + 1 frames). position moves along. Returns the channel count when
    // anything was read, else 0. Render thread; no allocation.
    int fetch(float* out, int count, int& position);

    int channels() const { return channelCount; }

    StreamBuffer* region = nullptr;
    int firstFrame = 0;
    int lastFrame = -1; // inclusive
    int loopLength = 0;

private:
    int channelCount = 0;
};
