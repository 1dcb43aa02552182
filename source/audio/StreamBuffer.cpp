#include "StreamBuffer.h"

#include <cstdlib>

StreamBuffer::~StreamBuffer()
{
    freeData();
}

void StreamBuffer::freeData()
{
    if (data != nullptr && !borrowed)
        std::free(data);
    data = nullptr;
    dataSize = 0;
    floats = false;
    borrowed = false;
    state.store(Empty, std::memory_order_release);
}
