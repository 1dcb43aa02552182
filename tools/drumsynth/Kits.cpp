/*
 * Lists the sixteen sound names in Slot order and builds all five kits anew on each allKits call.
 */
#include "Kits.h"

namespace drumsynth
{
const std::array<const char*, kSoundCount> kSoundNames = {
    "bass drum 1", "bass drum 2", "snare 1", "percussion", "snare 2", "tom low", "hihat 1", "tom mid",
    "hihat 2",     "tom high",    "hihat 3", "fx 1",       "fx 2",    "cymbal 1", "vocal", "cymbal 2"};

std::vector<KitDef> allKits()
{
    return {acousticKit(), vintageKit(), electronicKit(), loFiKit(), bigRoomKit()};
}
} // namespace drumsynth
