/*
 * Makes restoreInitPatch load one fixed factory preset once, instead of resetting the parameters,
 * and lists the category names found in the factory bank.
 */
#include "ProgramManager.h"

void ProgramManager::restoreInitPatch()
{
    // The flag is set only by a successful load, so a missing or unreadable preset is tried again
    // on the next call.
    if (initialPatchLoaded)
        return;
    if (Program* initial = findProgram(kInitialBank, kInitialCategory, kInitialName))
        initialPatchLoaded = loadProgram(initial);
}

juce::StringArray ProgramManager::getCategorieNames() const
{
    juce::StringArray names;
    // Held for the whole walk because the tree is shared with every other manager.
    std::lock_guard<std::recursive_mutex> guard(getProgramsLock());
    auto bank = getPrograms().find(factoryBankName);
    if (bank == getPrograms().end())
        return names;
    for (const auto& category : bank->second)
        if (category.first.isNotEmpty())
            names.add(category.first);
    return names;
}
