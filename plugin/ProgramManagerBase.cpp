/*
 * Keeps one preset tree (bank, then category, then name) for the whole process, shared by every
 * manager and guarded by one recursive mutex. initialize fills it once by scanning the factory and
 * user folders, marks favourites from a settings file and maps MIDI notes to presets. Each manager
 * keeps its own current preset and edited flag. Loading reads and checks a JSON file and hands its
 * body to the processor, and saving writes through a temporary file that is renamed over the
 * target. Edited-flag notifications are posted to the message thread and skipped once their
 * manager is gone.
 */
#include "ProgramManagerBase.h"

#include "JsonText.h"
#include "PlatformPaths.h"
#include "UICallbackMessage.h"
#include "state/DebugText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Program = Presets::Program;

// What every program manager of the process shares.
struct SharedPresets
{
    // Recursive because locked methods call others that lock again, e.g. initialize calls
    // scanPresetFolder, which calls storeProgram, and loadProgramChangeList calls settingsFile.
    std::recursive_mutex lock;
    ProgramManagerBase::ProgramTree programs;
    bool initialized = false;
    juce::String userSettingsDir;
    juce::String programRootDirUser;
    juce::String programRootDirFactory;
    // Maps a MIDI note from 0 to 127 to an entry of programs. loadProgramChangeList refills it,
    // and resetSharedState clears it together with the tree.
    std::map<int, Program*> programChangeList;
    // Counts managers that were constructed and not yet destroyed. resetSharedState does nothing
    // while it is above zero.
    int liveManagers = 0;
};

SharedPresets& shared()
{
    // A function-local static, built on first use; the language makes its construction
    // thread-safe.
    static SharedPresets presets;
    return presets;
}

using Lock = std::lock_guard<std::recursive_mutex>;

void printLine(const juce::String& text)
{
    debugLine(text.toRawUTF8());
}

// The folders come from the platform layer the first time they are needed.
void fillFolders()
{
    SharedPresets& s = shared();
    // Each folder is asked for only while it is empty, so after resetSharedState clears them the
    // next call asks the platform again.
    if (s.userSettingsDir.isEmpty())
        s.userSettingsDir = PlatformPaths::userSettingsFolder().getFullPathName();
    if (s.programRootDirUser.isEmpty())
        s.programRootDirUser = PlatformPaths::userPresetFolder().getFullPathName();
    if (s.programRootDirFactory.isEmpty())
        s.programRootDirFactory = PlatformPaths::factoryPresetFolder().getFullPathName();
}

juce::File settingsFile(const char* name)
{
    // Takes the lock itself because readFavourites calls it without holding one.
    Lock guard(shared().lock);
    fillFolders();
    return juce::File(shared().userSettingsDir).getChildFile(name);
}

// A text member of a preset's information, or "" when it is missing, not a text or too long.
juce::String infoText(const juce::DynamicObject* object, const char* name)
{
    // A missing member yields a void var, which fails the isString test below.
    const juce::var& value = object->getProperty(name);
    if (!value.isString())
        return {};
    juce::String text = value.toString();
    // A text that is too long is dropped whole rather than cut to the limit.
    return text.length() <= ProgramManagerBase::kMaxInfoText ? text : juce::String();
}

// The member of a JSON object named by text (names that are no identifier, the empty one too).
const juce::var* memberNamed(const juce::var& object, const juce::String& name)
{
    // A linear scan over the properties that compares names as text; the first matching name wins.
    juce::DynamicObject* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
        return nullptr;
    for (const auto& property : dynamic->getProperties())
        if (property.name.toString() == name)
            return &property.value;
    return nullptr;
}

bool favouriteIn(const juce::var& favourites, const juce::String& bank, const juce::String& name)
{
    // Expects an object with one array of preset names per bank. Any other shape, or an element
    // that is not text, counts as not a favourite.
    const juce::var* names = memberNamed(favourites, bank);
    if (names == nullptr || !names->isArray())
        return false;
    for (const juce::var& element : *names->getArray())
        if (element.isString() && element.toString() == name)
            return true;
    return false;
}

// The favourites file, or void when it is missing or cannot be read.
juce::var readFavourites()
{
    // A missing file means there are no favourites and is not reported.
    const juce::File file = settingsFile(ProgramManagerBase::FAVOURITES_FILENAME);
    if (!file.exists())
        return {};
    try
    {
        // A read or parse failure is logged and also gives void, so every preset is then treated
        // as not a favourite.
        return ProgramManagerBase::readFileFromDisc(file);
    }
    catch (const std::exception& e)
    {
        printLine(juce::String::fromUTF8(e.what()));
        return {};
    }
}

bool isPresetBody(const juce::var& body)
{
    const juce::DynamicObject* object = body.getDynamicObject();
    // The only test a body must pass to count as a preset: it is an object whose "dsp_settings"
    // member is an array.
    return object != nullptr && object->getProperty("dsp_settings").isArray();
}

// Writes text to file through a temporary file in the same folder that is renamed over it: the file
// is either the old one or the new one, never a part of either. The temporary name does not end in
// the preset extension, so that a scan never lists what an interrupted save left behind.
void writeFileAtomically(const juce::File& file, const juce::String& text)
{
    const juce::String path = file.getFullPathName();
    const bool existed = file.exists();
    // Built once so that every failure path below throws the same message.
    const ProgramManagerException failure((existed ? "Could not overwrite file " : "Could not create file ") + path + ".");
    // A directory at the target path cannot be replaced by the rename.
    if (file.isDirectory())
        throw failure;
    const juce::File folder = file.getParentDirectory();
    // Creates a missing parent folder, e.g. a user preset folder that does not exist yet.
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        throw failure;
    const juce::File temporary =
        folder.getChildFile("." + file.getFileName() + "." + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".saving");
    const std::string temporaryPath = temporary.getFullPathName().toStdString();
    // Plain POSIX calls: every short write and the final sync are checked (a buffered stream reports
    // a partial write on a full disc as success).
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes open fail if the name already exists, so an existing file is never written
    // into.
    if (fd < 0)
        throw failure;
    const char* bytes = text.toRawUTF8();
    // Counts UTF-8 bytes, not characters: "é" is one character but two bytes.
    size_t left = text.getNumBytesAsUTF8();
    bool written = true;
    while (left > 0)
    {
        const ssize_t n = ::write(fd, bytes, left);
        // A write interrupted by a signal is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero, or an error other than EINTR, ends the loop as a failure. A positive short write
        // advances the pointer and the loop writes the rest.
        if (n <= 0)
        {
            written = false;
            break;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    // The sync happens before the rename, so the name never points to data still held only in
    // memory.
    written = written && ::fsync(fd) == 0;
    // close comes first in the expression, so it always runs and the descriptor is released even
    // after a failed write.
    written = ::close(fd) == 0 && written;
    // The rename replaces any existing target in one step. On any failure the temporary file is
    // removed, so it never stays beside the presets.
    if (!written || std::rename(temporaryPath.c_str(), path.toRawUTF8()) != 0)
    {
        ::unlink(temporaryPath.c_str());
        throw failure;
    }
}

// Characters that no file system or terminal should meet in a file name.
bool isControlCharacter(juce::juce_wchar c)
{
    // Matches the C0 controls, DEL with the C1 controls, and the Unicode line and paragraph
    // separators.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Device names that some file systems will not give to a file, with any extension.
bool isReservedName(const juce::String& name)
{
    // Only the part before the first dot counts, with trailing blanks trimmed and case ignored:
    // "con.txt", "Aux .x" and "NUL" all match.
    const juce::String base = name.upToFirstOccurrenceOf(".", false, false).trimEnd().toUpperCase();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    // Matches COM1 to COM9 and LPT1 to LPT9; "COM0" and "COM10" are allowed.
    if (base.length() == 4 && (base.startsWith("COM") || base.startsWith("LPT")))
        return base[3] >= '1' && base[3] <= '9';
    return false;
}
} // namespace

// ---- Construction ------------------------------------------------------------------------------------

ProgramManagerBase::ProgramManagerBase(IProcessorState* processor_)
    : processor(processor_), self(std::make_shared<ProgramManagerBase*>(this))
{
    // The live count is what lets resetSharedState refuse while managers exist.
    Lock guard(shared().lock);
    ++shared().liveManagers;
}

ProgramManagerBase::~ProgramManagerBase()
{
    // Reset first, so a callback still queued on the message thread finds its weak pointer expired
    // and does nothing.
    self.reset();
    Lock guard(shared().lock);
    --shared().liveManagers;
}

// ---- Shared state ------------------------------------------------------------------------------------

const ProgramManagerBase::ProgramTree& ProgramManagerBase::getPrograms()
{
    // Does not lock: callers hold getProgramsLock while they read the tree, as getCategorieNames
    // does.
    return shared().programs;
}

const std::map<int, Program*>& ProgramManagerBase::getProgramChangeList()
{
    // The pointers are valid only until loadProgramChangeList or resetSharedState clears the list.
    return shared().programChangeList;
}

std::recursive_mutex& ProgramManagerBase::getProgramsLock()
{
    return shared().lock;
}

bool ProgramManagerBase::isInitialized()
{
    Lock guard(shared().lock);
    return shared().initialized;
}

juce::String ProgramManagerBase::getUserSettingsDir()
{
    Lock guard(shared().lock);
    // The folders are filled here as well, so these getters work before initialize.
    fillFolders();
    return shared().userSettingsDir;
}

juce::String ProgramManagerBase::getProgramRootDirUser()
{
    Lock guard(shared().lock);
    fillFolders();
    return shared().programRootDirUser;
}

juce::String ProgramManagerBase::getProgramRootDirFactory()
{
    Lock guard(shared().lock);
    fillFolders();
    return shared().programRootDirFactory;
}

bool ProgramManagerBase::resetSharedState()
{
    SharedPresets& s = shared();
    Lock guard(s.lock);
    // Refuses while any manager is alive, because such a manager may still point into the tree
    // through currentProgram.
    if (s.liveManagers > 0)
        return false;
    s.programChangeList.clear();
    s.programs.clear();
    s.initialized = false;
    s.userSettingsDir.clear();
    s.programRootDirUser.clear();
    s.programRootDirFactory.clear();
    return true;
}

Program* ProgramManagerBase::storeProgram(const Program& program)
{
    Lock guard(shared().lock);
    // operator[] creates the bank, category and entry as needed. A program with the same bank,
    // category and name is overwritten in place, and its entry's address is returned.
    Program& entry = shared().programs[program.bank][program.category][program.name];
    entry = program;
    return &entry;
}

Program* ProgramManagerBase::findProgram(const juce::String& bank, const juce::String& category, const juce::String& name) const
{
    Lock guard(shared().lock);
    const ProgramTree& programs = shared().programs;
    auto b = programs.find(bank);
    if (b == programs.end())
        return nullptr;
    auto c = b->second.find(category);
    if (c == b->second.end())
        return nullptr;
    auto n = c->second.find(name);
    // Returns a pointer into the shared tree, not a copy, so the caller can change the stored
    // entry.
    return n != c->second.end() ? const_cast<Program*>(&n->second) : nullptr;
}

// ---- Scanning ------------------------------------------------------------------------------------------

void ProgramManagerBase::initialize()
{
    SharedPresets& s = shared();
    Lock guard(s.lock);
    // Only the first call scans; later calls from any manager return at once.
    if (s.initialized)
        return;
    try
    {
        fillFolders();
        const juce::File settings(s.userSettingsDir);
        // If the settings folder cannot be created this is only logged, and scanning goes on.
        if (!settings.isDirectory() && !settings.createDirectory().wasOk())
            printLine("Could not create folder " + s.userSettingsDir + ".");
        // Factory presets are scanned before user presets. The empty bank argument makes
        // scanPresetFolder use the default bank name for each owner.
        scanPresetFolder(Factory, Root, s.programRootDirFactory, {}, {});
        scanPresetFolder(User, Root, s.programRootDirUser, {}, {});
        const juce::var favourites = readFavourites();
        // Favourites are applied after both scans, because getProgramInfoFromFile stores every
        // scanned entry with the flag off.
        for (auto& bank : s.programs)
            for (auto& category : bank.second)
                for (auto& entry : category.second)
                    entry.second.favourite = favouriteIn(favourites, bank.first, entry.first);
        // Comes after the scan because the list points to entries of the tree.
        loadProgramChangeList();
    }
    catch (const std::exception& e)
    {
        printLine("Presets could not be read: " + juce::String::fromUTF8(e.what()));
    }
    // Set even after an exception, so a failed scan is not tried again until resetSharedState
    // clears the flag.
    s.initialized = true;
}

void ProgramManagerBase::scanPresetFolder(FolderOwner owner, FolderType, const juce::String& path, const juce::String& bank,
                                          const juce::String&)
{
    // Example: owner User with an empty bank gives userBankName; owner Factory gives
    // factoryBankName.
    const juce::String bankName = bank.isNotEmpty() ? bank : (owner == User ? userBankName : factoryBankName);
    Lock guard(shared().lock);
    // Creates the bank even when its folder is missing, so an empty bank is still listed.
    shared().programs[bankName];
    if (!juce::File::isAbsolutePath(path) || !juce::File(path).isDirectory())
        return;
    // Searches subfolders too, but they do not become categories: the category comes from the
    // information inside the file.
    for (const juce::DirectoryEntry& found :
         juce::RangedDirectoryIterator(juce::File(path), true, juce::String("*") + PROGRAM_FILE_EXTENSION, juce::File::findFiles))
    {
        // A bad file is logged and skipped, and the rest of the scan goes on.
        try
        {
            Program program = getProgramInfoFromFile(found.getFile());
            // Replaces the bank that getProgramInfoFromFile guessed from the folder.
            program.bank = bankName;
            // When two files in one bank share a category and a name, the one found later replaces
            // the earlier one.
            storeProgram(program);
        }
        catch (const std::exception& e)
        {
            printLine(juce::String::fromUTF8(e.what()));
        }
    }
}

juce::var ProgramManagerBase::readFileFromDisc(const juce::File& file)
{
    const juce::String path = file.getFullPathName();
    // existsAsFile is false for directories as well as for missing paths.
    if (!file.existsAsFile())
        throw ProgramManagerException("File " + path + " does not exist on disc.");
    // Only plain files: reading a pipe or a device could wait forever.
    struct stat info = {};
    if (::stat(path.toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        throw ProgramManagerException("Could not read file " + path + ".");
    const juce::String invalid = "Patch file " + path + " is invalid: ";
    // The size is checked here and again after reading, because the file can grow in between.
    if (info.st_size > kMaxFileBytes)
        throw ProgramManagerException(invalid + "it is larger than " + juce::String(kMaxFileBytes / (1024 * 1024)) + " MB.");
    juce::MemoryBlock data;
    {
        juce::FileInputStream in(file);
        if (!in.openedOk())
            throw ProgramManagerException("Could not read file " + path + ".");
        // Reads at most one byte past the limit, which is enough to tell that a file is too large
        // without reading all of it.
        in.readIntoMemoryBlock(data, kMaxFileBytes + 1);
        if (in.getStatus().failed())
            throw ProgramManagerException("Could not read file " + path + ".");
    }
    if (static_cast<juce::int64>(data.getSize()) > kMaxFileBytes)
        throw ProgramManagerException(invalid + "it is larger than " + juce::String(kMaxFileBytes / (1024 * 1024)) + " MB.");

    const char* text = static_cast<const char*>(data.getData());
    size_t size = data.getSize();
    // Editors on some systems start UTF-8 text with a byte-order mark.
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    // A zero byte would cut the text short once it becomes a String, so it is rejected together
    // with invalid UTF-8.
    if ((size > 0 && std::memchr(text, 0, size) != nullptr) || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        throw ProgramManagerException(invalid + "it is not UTF-8 text.");
    // Nesting depth and number length are checked before parsing, so the JSON parser never sees
    // input that fails these limits.
    if (JsonText::nestingDepth(text, size, kMaxNesting) > kMaxNesting)
        throw ProgramManagerException(invalid + "it is nested too deeply.");
    if (JsonText::hasOverlongNumber(text, size))
        throw ProgramManagerException(invalid + "it holds a number too long to read.");
    juce::var parsed;
    const juce::Result result = juce::JSON::parse(juce::String::fromUTF8(text, static_cast<int>(size)), parsed);
    if (result.failed())
        throw ProgramManagerException(invalid + result.getErrorMessage());
    return parsed;
}

Program ProgramManagerBase::getProgramInfoFromFile(const juce::File& file)
{
    const juce::var body = readFileFromDisc(file);
    // Valid JSON that lacks a "dsp_settings" array is still refused as a preset.
    if (!isPresetBody(body))
        throw ProgramManagerException("Patch file " + file.getFullPathName() + " is invalid: it holds no parameter settings.");
    Program program;
    // The name comes from the file name, not from the contents: "Warm Pad" plus the extension
    // gives "Warm Pad".
    program.name = file.getFileNameWithoutExtension();
    if (program.name.isEmpty())
        throw ProgramManagerException("Patch file " + file.getFullPathName() + " is invalid: it has no name.");
    // Only a guess from the folder; scanPresetFolder replaces it with the bank it is scanning.
    program.bank = file.isAChildOf(juce::File(getProgramRootDirFactory())) ? "Factory" : "User";
    // A preset without its information is still a preset: it is listed by its file name, without a
    // category.
    if (const juce::DynamicObject* info = body.getDynamicObject()->getProperty("general_program_information").getDynamicObject())
    {
        program.category = infoText(info, "category");
        program.author = infoText(info, "author");
    }
    program.file = file;
    // The favourite flag is set later, by initialize or saveUserProgram.
    program.favourite = false;
    return program;
}

bool ProgramManagerBase::isInFavouritesFile(const juce::String& bank, const juce::String&, const juce::String& name)
{
    // Reads the favourites file again on each call. The category is not used.
    return favouriteIn(readFavourites(), bank, name);
}

void ProgramManagerBase::loadProgramChangeList()
{
    SharedPresets& s = shared();
    Lock guard(s.lock);
    // Cleared first, so a missing or broken file leaves an empty list and never a stale one.
    s.programChangeList.clear();
    const juce::File file = settingsFile(PROGRAMCHANGELIST_FILENAME);
    if (!file.exists())
        return;
    juce::var list;
    try
    {
        list = readFileFromDisc(file);
    }
    catch (const std::exception& e)
    {
        printLine(juce::String::fromUTF8(e.what()));
        return;
    }
    const juce::Array<juce::var>* elements = list.getArray();
    if (elements == nullptr)
    {
        printLine("Patch file " + file.getFullPathName() + " is invalid: it is not a list.");
        return;
    }
    for (const juce::var& element : *elements)
    {
        const juce::DynamicObject* entry = element.getDynamicObject();
        if (entry == nullptr)
            continue;
        const juce::var& bank = entry->getProperty("bank");
        const juce::var& name = entry->getProperty("name");
        const juce::var& note = entry->getProperty("midi_note");
        // Entries with a missing or wrongly typed member are skipped without a message.
        if (!bank.isString() || !name.isString() || !(note.isInt() || note.isInt64() || note.isDouble()))
            continue;
        const double number = static_cast<double>(note);
        // Example: 60 and 60.0 pass; 60.5, -1, 128 and NaN fail, because NaN fails both
        // comparisons.
        if (!(number >= 0 && number <= 127) || number != std::floor(number))
            continue;
        auto b = s.programs.find(bank.toString());
        if (b == s.programs.end())
            continue;
        // The name is looked for in every category of the bank; if several categories hold it, the
        // last one visited wins.
        for (auto& category : b->second)
        {
            auto n = category.second.find(name.toString());
            // A later entry for the same note replaces an earlier one.
            if (n != category.second.end())
                s.programChangeList[static_cast<int>(number)] = &n->second;
        }
    }
}

// ---- The current preset --------------------------------------------------------------------------------

void ProgramManagerBase::setCurrentProgram(const juce::String& bank, const juce::String& category, const juce::String& name)
{
    // When no tree entry matches, the requested name is kept so that it can still be shown.
    unknownProgramName.clear();
    currentProgram = findProgram(bank, category, name);
    if (currentProgram == nullptr)
        unknownProgramName = name;
}

void ProgramManagerBase::setProgramEdited(bool on)
{
    // exchange returns the old value, so listeners hear only about real changes.
    if (edited.exchange(on, std::memory_order_relaxed) == on)
        return;
    postEditedNotification();
}

void ProgramManagerBase::postEditedNotification()
{
    // Without a message manager nothing is posted, and listeners are not told.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    // Only one callback waits at a time. It reads the flag when it runs, so a burst of changes
    // gives one notification with the latest value.
    if (editedNotificationPending.exchange(true))
        return;
    std::weak_ptr<ProgramManagerBase*> manager = self;
    UICallbackMessage::callOnMessageThread([manager] {
        const std::shared_ptr<ProgramManagerBase*> alive = manager.lock();
        if (alive == nullptr)
            return;
        ProgramManagerBase* m = *alive;
        // Cleared before the flag is read, so a change after this point posts a new callback.
        m->editedNotificationPending.store(false);
        const bool value = m->isProgramEdited();
        m->notifyListeners([value](IProgramListener* listener) { listener->programEditedChanged(value); });
    });
}

bool ProgramManagerBase::loadProgram(const Program* program)
{
    if (program == nullptr)
        return false;
    try
    {
        juce::File file;
        Program* entry = nullptr;
        {
            // Copies the file and finds the entry under the lock; the slower file read below runs
            // without it.
            Lock guard(shared().lock);
            file = program->file;
            entry = findProgram(program->bank, program->category, program->name);
            // Only a preset of the tree can be current: its entry lives as long as the process.
            if (entry != nullptr && entry->file != file)
                entry = nullptr;
        }
        // If reading or checking fails, currentProgram keeps its old value.
        const juce::var body = readFileFromDisc(file);
        if (!isPresetBody(body))
            throw ProgramManagerException("Patch file " + file.getFullPathName() + " is invalid: it holds no parameter settings.");
        // entry is nullptr for a program that is not in the tree or whose file differs; the body
        // is still loaded, but no preset becomes current.
        currentProgram = entry;
        if (processor != nullptr)
            processor->processStateInformation(body.getDynamicObject(), false);
        else
            handleProgramRestored();
        unknownProgramName.clear();
        // Cleared after the body has been applied, so the newly loaded state counts as unedited.
        if (isProgramEdited())
            setProgramEdited(false);
        return true;
    }
    catch (const std::exception& e)
    {
        printLine(juce::String::fromUTF8(e.what()));
    }
    catch (...)
    {
        printLine("The preset could not be loaded.");
    }
    return false;
}

void ProgramManagerBase::restoreInitPatch()
{
    if (processor != nullptr)
        processor->reinitializeAllParameters();
    // The initial state counts as no preset at all.
    currentProgram = nullptr;
    handleProgramRestored();
    setProgramEdited(false);
}

void ProgramManagerBase::handleProgramRestored()
{
    notifyListeners([](IProgramListener* listener) { listener->programRestored(); });
}

Program* ProgramManagerBase::getPrevOrNextProgram(bool next)
{
    Lock guard(shared().lock);
    // The walk follows the tree's iteration order: category by category, then name by name within
    // each category.
    std::vector<Program*> walk;
    auto addBank = [&walk](BankPrograms& bank) {
        for (auto& category : bank)
            for (auto& entry : category.second)
                walk.push_back(&entry.second);
    };
    ProgramTree& programs = shared().programs;
    // With a current preset only its bank is walked; without one, every bank is walked, one after
    // another.
    if (currentProgram != nullptr)
    {
        auto bank = programs.find(currentProgram->bank);
        if (bank != programs.end())
            addBank(bank->second);
    }
    else
    {
        for (auto& bank : programs)
            addBank(bank.second);
    }
    if (walk.empty())
        return nullptr;
    // Matched by name and category only; the bank always matches because only that bank was
    // walked.
    if (currentProgram != nullptr)
    {
        const size_t count = walk.size();
        for (size_t i = 0; i < count; ++i)
            if (walk[i]->name == currentProgram->name && walk[i]->category == currentProgram->category)
                return walk[next ? (i + 1) % count : (i + count - 1) % count];
    }
    // With no current preset, or one that is no longer in the tree, next gives the first preset
    // and previous gives the last.
    return next ? walk.front() : walk.back();
}

// ---- Saving ----------------------------------------------------------------------------------------------

void ProgramManagerBase::saveCurrentProgramToDisc(const juce::File& file)
{
    // programWillBeSaved is sent even when the save then throws; programSaved is sent only after
    // the file is written.
    notifyListeners([](IProgramListener* listener) { listener->programWillBeSaved(); });
    if (processor == nullptr)
        throw ProgramManagerException("Could not create file " + file.getFullPathName() + ".");
    const juce::DynamicObject::Ptr body = processor->collectStateInformation(false, true);
    // Passing false to toString gives multi-line JSON rather than a single line.
    writeFileAtomically(file, juce::JSON::toString(juce::var(body.get()), false));
    notifyListeners([](IProgramListener* listener) { listener->programSaved(); });
}

bool ProgramManagerBase::currentProgramCanBeOverwritten() const
{
    // Only a user preset with a file can be overwritten, so factory presets and unsaved states
    // never can.
    return currentProgram != nullptr && currentProgram->bank == userBankName && currentProgram->file != juce::File();
}

void ProgramManagerBase::saveCurrentProgram()
{
    if (!currentProgramCanBeOverwritten())
        throw ProgramManagerException(currentProgram == nullptr ? juce::String("There is no preset to overwrite.")
                                                                : "The preset " + currentProgram->name + " cannot be overwritten.");
    // The target is the file the current preset was loaded from or last saved to.
    const juce::File file = currentProgram->file;
    saveCurrentProgramToDisc(file);
    // Cleared only once the file holds the settings: after a failed save they are still unsaved edits.
    setProgramEdited(false);
}

juce::String ProgramManagerBase::userProgramNameProblem(const juce::String& name)
{
    // The checks run in a fixed order, and only the first problem found is returned.
    const juce::String trimmed = name.trim();
    if (trimmed.isEmpty())
        return "a preset needs a name.";
    // Length is checked on the untrimmed name: at most 128 characters and at most kMaxNameBytes
    // UTF-8 bytes.
    if (name.length() > 128 || static_cast<int>(name.getNumBytesAsUTF8()) > kMaxNameBytes)
        return "it is too long.";
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (isControlCharacter(*p))
            return "it may not hold control characters.";
    // createLegalFileName changes forbidden characters, so any difference means the name holds
    // one.
    if (juce::File::createLegalFileName(name) != name)
        return "it may not hold any of \" # @ , ; : < > * ^ | ? \\ /.";
    // Comes after the character checks, so a name with both faults is reported for its characters.
    if (trimmed != name)
        return "it may not start or end with a blank.";
    // Example: ".hidden", "Pad." and "A..B" are all refused.
    if (name.startsWithChar('.') || name.endsWithChar('.') || name.contains(".."))
        return "it may not start or end with a dot or hold \"..\".";
    if (isReservedName(name))
        return "some systems keep this name for a device.";
    // An empty problem text means the name can be used.
    return {};
}

bool ProgramManagerBase::userProgramNameLegal(const juce::String& name)
{
    return userProgramNameProblem(name).isEmpty();
}

bool ProgramManagerBase::userProgramNameAvailable(const juce::String& name, const juce::String&)
{
    Lock guard(shared().lock);
    // Case and surrounding blanks are ignored, so "Pad" is taken when "pad " exists. Only the
    // "User" bank is searched, and the category is ignored.
    const juce::String wanted = name.trim().toLowerCase();
    auto bank = shared().programs.find("User");
    // Without a user bank, every name is free.
    if (bank == shared().programs.end())
        return true;
    for (const auto& category : bank->second)
        for (const auto& entry : category.second)
            if (entry.first.trim().toLowerCase() == wanted)
                return false;
    return true;
}

void ProgramManagerBase::saveUserProgram(const juce::String& category, const juce::String& name, const juce::String& author)
{
    const juce::String problem = userProgramNameProblem(name);
    if (problem.isNotEmpty())
        throw ProgramManagerException("The preset name \"" + name + "\" cannot be used: " + problem);
    const juce::File root(getProgramRootDirUser());
    const juce::File file = root.getChildFile(name + PROGRAM_FILE_EXTENSION);
    // A second guard: the file must sit directly in the user preset folder.
    if (file.getParentDirectory() != root)
        throw ProgramManagerException("The preset name \"" + name + "\" cannot be used: it names a place outside the presets folder.");

    Program program;
    program.name = name;
    program.bank = userBankName;
    // Category and author are cut to kMaxInfoText characters here, so infoText will not drop them
    // when the file is read back.
    program.category = category.substring(0, kMaxInfoText);
    program.author = author.substring(0, kMaxInfoText);
    program.file = file;
    // Keeps the favourite flag of an existing entry with the same category; otherwise the
    // favourites file decides.
    if (const Program* existing = findProgram(program.bank, program.category, program.name))
        program.favourite = existing->favourite;
    else
        program.favourite = isInFavouritesFile(program.bank, program.category, program.name);

    // The preset body takes its category and author from the current preset. The tree learns of the
    // preset only once its file is written, so that a failed save lists nothing that is not there.
    Program* previous = currentProgram;
    Program saving = program;
    // currentProgram points at a local copy only while the file is written; both paths below point
    // it elsewhere before returning.
    currentProgram = &saving;
    try
    {
        saveCurrentProgramToDisc(file);
    }
    catch (...)
    {
        currentProgram = previous;
        // On failure the previous preset stays current, and the tree is left unchanged.
        throw;
    }
    // Stored only after a successful write; currentProgram then points into the tree instead of at
    // the local copy.
    currentProgram = storeProgram(program);
    unknownProgramName.clear();
    setProgramEdited(false);
}

// ---- Program changes and listeners ---------------------------------------------------------------------

void ProgramManagerBase::triggerProgramChange(int programNumber)
{
    // The pointer is copied under the lock, and the load happens after the lock is released.
    Program* program = nullptr;
    {
        Lock guard(shared().lock);
        auto it = shared().programChangeList.find(programNumber);
        // A note without an entry is ignored, and listeners are not told.
        if (it == shared().programChangeList.end())
            return;
        program = it->second;
    }
    // Listeners hear of the change before the load, whether or not the load succeeds.
    notifyListeners([programNumber](IProgramListener* listener) { listener->programChangeTriggered(programNumber); });
    loadProgram(program);
}

void ProgramManagerBase::addProgramListener(IProgramListener* listener)
{
    // Duplicates are not checked, so a listener added twice is notified twice.
    listeners.push_back(listener);
}

void ProgramManagerBase::removeProgramListener(IProgramListener* listener)
{
    // Removes every copy of the listener.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}
