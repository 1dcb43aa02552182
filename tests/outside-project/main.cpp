/*
 * Exits 0 only when setRenderBlockSize(32) succeeds and getMaxBlockSize then reports 32.
 */
#include "QEPub.h"

#include <cstdio>

int main()
{
    QuarnEngine::QEPub engine;
    std::printf("block size %d\n", engine.getMaxBlockSize());
    return engine.setRenderBlockSize(32) && engine.getMaxBlockSize() == 32 ? 0 : 1;
}
