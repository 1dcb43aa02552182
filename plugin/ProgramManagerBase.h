#pragma once

#include "IProcessorState.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>


namespace Presets
{
// One preset. (In a namespace of its own: the engine core has a script `Program` of its own, and
// one program may hold only one class of a name.)
struct Program
{
    juce::String name;
    juce::String bank;
    juce::String category;
    juce::String author;
    juce::File file;
    bool favourite = false;
};
} // namespace Presets

// Told what the program manager did. Every operation has an empty default. Calls come on the
// message thread.
class IProgramListener
{
public:
    virtual ~IProgramListener() = default;
    virtual void programRestored() {}
    virtual void programWillBeSaved() {}
    virtual void programSaved() {}
    virtual void programChangeTriggered(int /*programNumber*/) {}
    virtual void programEditedChanged(bool /*edited*/) {}
};

// A preset file could not be read or written, or a preset name cannot be used. what() is an English
// message that can be shown to the user as it is.
class ProgramManagerException : public std::runtime_error
{
public:
    explicit ProgramManagerException(const juce::String& message) : std::runtime_error(message.toStdString()) {}
    juce::String getMessage() const { return juce::String::fromUTF8(what()); }
};

// The preset manager without anything product-specific. Presets are ".patch" files (the preset body
// of the plug-in state as JSON) in a factory folder and a user folder. Both folders are scanned once
// per process into one tree that every instance shares; each instance has its own current preset and
// edited flag.
//
// Threads: everything runs on the message thread. The shared tree and program-change list are
// guarded by one lock (hosts may create instances on other threads while another instance saves);
// nothing calls into the processor or into listeners while holding it. Presets are never removed
// from the tree, so a Program* stays valid for the life of the process.
//
// Failures: reading and writing operations that the user starts (readFileFromDisc,
// saveCurrentProgramToDisc, saveCurrentProgram, saveUserProgram) throw ProgramManagerException.
// Operations reached from host callbacks (initialize, loadProgram, restoreInitPatch,
// triggerProgramChange, setCurrentProgram) never throw: they print the message and change nothing.
class ProgramManagerBase
{
public:
    using Program = Presets::Program;
    // name -> preset, category -> names, bank -> categories; ordered by case-sensitive comparison.
    using CategoryPrograms = std::map<juce::String, Program>;
    using BankPrograms = std::map<juce::String, CategoryPrograms>;
    using ProgramTree = std::map<juce::String, BankPrograms>;

    enum FolderOwner
    {
        Factory = 0,
        User = 1
    };
    enum FolderType
    {
        Root = 0,
        Bank = 1,
        Category = 2,
        SubFolder = 3
    };

    static constexpr const char* PROGRAM_FILE_EXTENSION = ".patch";
    static constexpr const char* FAVOURITES_FILENAME = "Favourites.json";
    static constexpr const char* PROGRAMCHANGELIST_FILENAME = "ProgramChange.json";
    // Preset, favourites and program-change files larger than this are refused unread.
    static constexpr juce::int64 kMaxFileBytes = 16 * 1024 * 1024;
    // Deeper nesting of arrays and objects is refused before parsing (the parser recurses).
    static constexpr int kMaxNesting = 64;
    // Category and author texts longer than this are taken as empty.
    static constexpr int kMaxInfoText = 4096;
    // A preset name (UTF-8 bytes) leaves room for the extension and the temporary name of a save
    // within the 255 bytes a file name may have.
    static constexpr int kMaxNameBytes = 200;

    explicit ProgramManagerBase(IProcessorState* processor);
    virtual ~ProgramManagerBase();

    ProgramManagerBase(const ProgramManagerBase&) = delete;
    ProgramManagerBase& operator=(const ProgramManagerBase&) = delete;

    // ---- Virtual operations --------------------------------------------------------------------------
    // Scans the preset folders, favourites and program-change list once per process.
    virtual void initialize();
    // Every parameter to its initial value, no current program.
    virtual void restoreInitPatch();
    virtual void handleProgramRestored();
    virtual bool requiresToStoreCategoryInPreset() { return !categoryFolderMode; }
    // The preset after (or before) the current one in its bank, wrapping; null for an empty tree.
    virtual Program* getPrevOrNextProgram(bool next);

    // ---- The current preset ----------------------------------------------------------------------------
    Program* getCurrentProgram() const { return currentProgram; }
    // From a host state: the named preset becomes current when it is installed, else none and its
    // name is kept as the unknown program name. Nothing is loaded.
    virtual void setCurrentProgram(const juce::String& bank, const juce::String& category, const juce::String& name);
    const juce::String& getUnknownProgramName() const { return unknownProgramName; }
    bool isProgramEdited() const { return edited.load(std::memory_order_relaxed); }
    // Listeners hear of a change later, on the message thread, with the value the flag has then.
    void setProgramEdited(bool edited);
    // Reads the preset and applies it to the processor. False (with a message, nothing changed) when
    // the program is null or its file cannot be read.
    bool loadProgram(const Program* program);
    // A preset by name, or null.
    Program* findProgram(const juce::String& bank, const juce::String& category, const juce::String& name) const;

    // ---- Files -----------------------------------------------------------------------------------------
    // The parsed JSON of a preset, favourites or program-change file. Throws ProgramManagerException.
    static juce::var readFileFromDisc(const juce::File& file);
    // A preset's identity read from its file. Throws ProgramManagerException when the file cannot be
    // read or holds no preset.
    static Program getProgramInfoFromFile(const juce::File& file);
    void scanPresetFolder(FolderOwner owner, FolderType type, const juce::String& path, const juce::String& bank,
                          const juce::String& category);
    static bool isInFavouritesFile(const juce::String& bank, const juce::String& category, const juce::String& name);
    static void loadProgramChangeList();

    // ---- Saving ----------------------------------------------------------------------------------------
    // Writes the current settings to file: a temporary file beside it, then renamed over it, so that a
    // failed or interrupted save leaves the old file whole. Throws ProgramManagerException.
    void saveCurrentProgramToDisc(const juce::File& file);
    // Overwrites the current user preset. Throws ProgramManagerException (also when the current
    // preset is not a user preset).
    void saveCurrentProgram();
    bool currentProgramCanBeOverwritten() const;
    static bool userProgramNameLegal(const juce::String& name);
    // Why a name cannot be a user preset's name ("" when it can).
    static juce::String userProgramNameProblem(const juce::String& name);
    static bool userProgramNameAvailable(const juce::String& name, const juce::String& category);
    // Saves the current settings as the user preset `name` and makes it current. Throws
    // ProgramManagerException for a name that cannot be used or a file that cannot be written; the
    // tree and the current preset then stay as they were.
    void saveUserProgram(const juce::String& category, const juce::String& name, const juce::String& author);

    // ---- MIDI program changes ----------------------------------------------------------------------------
    // Loads the preset mapped to programNumber (even when it is current); nothing when none is.
    virtual void triggerProgramChange(int programNumber);

    // ---- Listeners ---------------------------------------------------------------------------------------
    void addProgramListener(IProgramListener* listener);
    // Removes every occurrence.
    void removeProgramListener(IProgramListener* listener);
    int getNumProgramListeners() const { return static_cast<int>(listeners.size()); }

    // ---- Shared state ------------------------------------------------------------------------------------
    // The shared tree; hold getProgramsLock() while reading it off the message thread.
    static const ProgramTree& getPrograms();
    static const std::map<int, Program*>& getProgramChangeList();
    static std::recursive_mutex& getProgramsLock();
    static bool isInitialized();
    static juce::String getUserSettingsDir();
    static juce::String getProgramRootDirUser();
    static juce::String getProgramRootDirFactory();
    // Forgets the scanned tree and folders, so that the next initialize() scans again (tools and tests
    // that change the folders). Refused (false) while a program manager exists.
    static bool resetSharedState();

protected:
    // Runs fn for each listener, in the order added; listeners may remove themselves meanwhile.
    template <typename Function>
    void notifyListeners(Function fn)
    {
        const std::vector<IProgramListener*> copy = listeners;
        for (IProgramListener* listener : copy)
            if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
                fn(listener);
    }
    // Posts the edited notification to the message thread unless one is already on its way.
    void postEditedNotification();
    // Enters a preset in the shared tree (replacing one of the same bank, category and name); the
    // tree's entry.
    static Program* storeProgram(const Program& program);

    Program* currentProgram = nullptr;
    IProcessorState* processor;
    std::atomic<bool> edited{false};
    juce::String unknownProgramName;
    bool categoryFolderMode = false;
    bool crossBankBrowsing = false;
    bool factoryWithoutBank = false;
    juce::String factoryBankName{"Factory"};
    juce::String userBankName{"User"};
    std::vector<IProgramListener*> listeners;

private:
    // Cleared by the destructor: a notification posted earlier then finds no manager.
    std::shared_ptr<ProgramManagerBase*> self;
    std::atomic<bool> editedNotificationPending{false};
};
