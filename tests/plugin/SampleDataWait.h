#pragma once

#include "PluginProcessorQE.h"

// A processor prepared in real time reads its sample data in the background: a test that measures
// where its notes sound (a note before the data is in starts late) first waits for the data, as a
// player's first note comes long after the plug-in was loaded. The wait also queues what the
// instrument asked for since (a convolution's impulses, say) instead of leaving it to the engine's next
// preload tick. True once nothing is loading.
inline bool waitForSampleData(PluginProcessorQE& processor)
{
    processor.getEngine().startStreamingSampleData(true);
    return !processor.getEngine().getLoadingStatus();
}
