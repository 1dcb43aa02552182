#include "Sample.h"

#include "SampleFormat.h"

Sample::Sample(SamplePool* owner, const char* sampleName) : name(sampleName != nullptr ? sampleName : ""), pool(owner)
{
}

Sample::~Sample() = default;

int Sample::bytesPerFrame() const
{
    if (format == kCompressed)
        return channels * 4; // held decoded as 32-bit reals
    return channels * SampleFormat::bytesPerSample(format);
}
