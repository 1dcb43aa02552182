#include "scripting/MidiFile.h"

#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr Param kMidiFileTable[] = {
    paramModuleName("MidiFile"),
    paramString("Name"),
    paramInteger("Tracks", 0, 0, 255, nullptr, Param::kDisplayInfo),
    paramIntegerList("Data", -2147483648.0, 2147483647.0, Param::kDisplayMidiData),
    paramEnd(),
};

static_assert(rowsMatch(kMidiFileTable, 1, {{MidiFile::kName, "Name"},
                                            {MidiFile::kTracks, "Tracks"},
                                            {MidiFile::kData, "Data"}}),
              "the row constants must name the rows in table order");

// Header bytes of "Data".
constexpr int kDenominatorByte = 4;
constexpr int kNumeratorByte = 5;
constexpr int kTracksByte = 7;
// Integers before the first event record.
constexpr int kHeaderIntegers = 2;

int byteOf(const int32_t* integers, int k)
{
    return static_cast<int>((static_cast<uint32_t>(integers[k / 4]) >> (8 * (k % 4))) & 0xFFu);
}
} // namespace

static_assert(sizeof(MidiFile::Event) == MidiFile::kRecordBytes, "an event is one 8-byte record");

// The prepared lists: list 0 is every event, list t + 1 the events of track t (back to back in
// trackEvents, from trackStart[t] to trackStart[t + 1]). List 0 is a copy of the data rather than a view
// of it, so that growing "Data" (which may move its storage) cannot disturb a lookup.
struct MidiFile::Lists
{
    int tracks = 0;
    int numerator = 0;
    int denominator = 0;
    std::vector<Event> events;
    std::vector<Event> trackEvents;
    std::vector<int32_t> trackStart;

    int listOf(int track) const { return track >= -1 && track < tracks ? track + 1 : -1; }
    const Event* list(int index, int& count) const
    {
        if (index == 0)
        {
            count = static_cast<int>(events.size());
            return events.data();
        }
        int begin = trackStart[static_cast<size_t>(index - 1)];
        count = trackStart[static_cast<size_t>(index)] - begin;
        return trackEvents.data() + begin;
    }
};

// What the audio thread reads. Replaced as a whole by every write; the lists are shared between
// snapshots that differ only in the name.
struct MidiFile::Snapshot
{
    std::string name;
    std::shared_ptr<const Lists> lists; // nullptr when "Data" held too few integers
};

// Holds the current snapshot for the length of one lookup. A writer that replaced the snapshot waits
// until no lookup is inside before it frees the old one; the lookup itself never waits.
class MidiFile::Reader
{
public:
    explicit Reader(const MidiFile& file_) : file(file_)
    {
        file.readers.fetch_add(1);
        current = file.snapshot.load();
    }
    ~Reader() { file.readers.fetch_sub(1); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const Snapshot* get() const { return current; }
    const Lists* lists() const { return current != nullptr ? current->lists.get() : nullptr; }

private:
    const MidiFile& file;
    const Snapshot* current = nullptr;
};

MidiFile::MidiFile(Module* parent) : Module(parent)
{
    initParams(kMidiFileTable, nullptr, true);
}

MidiFile::~MidiFile()
{
    delete snapshot.exchange(nullptr);
}

void MidiFile::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    if (!prepared)
        return;
    if (index == kData)
    {
        publish(buildLists());
    }
    else if (index == kName)
    {
        Snapshot* current = snapshot.load();
        publish(current != nullptr ? current->lists : nullptr);
    }
}

void MidiFile::prepare()
{
    publish(buildLists());
    cursorList.store(0, std::memory_order_relaxed);
    cursorIndex.store(0, std::memory_order_relaxed);
    prepared = true;
}

void MidiFile::setData(const int32_t* integers, int count)
{
    ValueList* data = getValueList(kData);
    if (data == nullptr)
        return;
    data->resize(integers != nullptr ? count : 0);
    for (int i = 0; i < data->size(); ++i)
        data->ints()[i] = integers[i];
    if (prepared)
        publish(buildLists());
}

std::shared_ptr<const MidiFile::Lists> MidiFile::buildLists() const
{
    const ValueList* data = getValueList(kData);
    const int integers = data != nullptr ? data->size() : 0;
    if (integers < kMinDataIntegers)
        return nullptr;
    const int32_t* ints = data->ints();

    auto lists = std::make_shared<Lists>();
    lists->denominator = byteOf(ints, kDenominatorByte);
    lists->numerator = byteOf(ints, kNumeratorByte);
    lists->tracks = byteOf(ints, kTracksByte);

    const int count = integers / 2 - 1;
    lists->events.resize(static_cast<size_t>(count));
    std::vector<int32_t> perTrack(static_cast<size_t>(lists->tracks), 0);
    for (int e = 0; e < count; ++e)
    {
        const int32_t* record = ints + kHeaderIntegers + 2 * e;
        const uint32_t bytes = static_cast<uint32_t>(record[1]);
        Event& event = lists->events[static_cast<size_t>(e)];
        event.position = record[0];
        event.data2 = static_cast<uint8_t>(bytes & 0xFFu);
        event.data1 = static_cast<uint8_t>((bytes >> 8) & 0xFFu);
        event.status = static_cast<uint8_t>((bytes >> 16) & 0xFFu);
        event.track = static_cast<uint8_t>(bytes >> 24);
        // An event whose track byte names no track is only in list 0.
        if (event.track < lists->tracks)
            ++perTrack[event.track];
    }

    lists->trackStart.assign(static_cast<size_t>(lists->tracks) + 1, 0);
    for (size_t t = 0; t < perTrack.size(); ++t)
        lists->trackStart[t + 1] = lists->trackStart[t] + perTrack[t];
    lists->trackEvents.resize(static_cast<size_t>(lists->trackStart.back()));
    std::vector<int32_t> fill(lists->trackStart.begin(), lists->trackStart.end() - 1);
    for (const Event& event : lists->events)
        if (event.track < lists->tracks)
            lists->trackEvents[static_cast<size_t>(fill[event.track]++)] = event;
    return lists;
}

void MidiFile::publish(std::shared_ptr<const Lists> lists)
{
    int32_t tracks = lists != nullptr ? lists->tracks : 0;
    ParamValue tracksValue = ParamValue::element(&tracks, 0);
    storeElement(kTracks, tracksValue);

    const char* name = getString(kName);
    auto* next = new Snapshot{name != nullptr ? name : "", std::move(lists)};
    Snapshot* old = snapshot.exchange(next);
    // A lookup that started before the exchange may still read the old snapshot; one that starts
    // after it reads the new one. Lookups are short and never block, so this wait is brief.
    while (readers.load() != 0)
        std::this_thread::yield();
    delete old;
}

// ---- Audio thread -------------------------------------------------------------------------------------

void MidiFile::writeRecord(uint8_t* out, const Event& e)
{
    const uint32_t position = static_cast<uint32_t>(e.position);
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<uint8_t>((position >> (8 * k)) & 0xFFu);
    out[kRecordData2] = e.data2;
    out[kRecordData1] = e.data1;
    out[kRecordStatus] = e.status;
    out[kRecordTrack] = e.track;
}

int32_t MidiFile::recordPosition(const uint8_t* record)
{
    uint32_t position = 0;
    for (int k = 0; k < 4; ++k)
        position |= static_cast<uint32_t>(record[k]) << (8 * k);
    return static_cast<int32_t>(position);
}

int MidiFile::getNumTracks() const
{
    Reader reader(*this);
    const Lists* lists = reader.lists();
    return lists != nullptr ? lists->tracks : 0;
}

int MidiFile::getNumEvents(int track) const
{
    Reader reader(*this);
    const Lists* lists = reader.lists();
    if (lists == nullptr || lists->listOf(track) < 0)
        return 0;
    int count = 0;
    lists->list(lists->listOf(track), count);
    return count;
}

int MidiFile::getEventIndex() const
{
    return cursorIndex.load(std::memory_order_relaxed);
}

int32_t MidiFile::getTicksPerBar() const
{
    Reader reader(*this);
    const Lists* lists = reader.lists();
    if (lists == nullptr)
        return 0;
    if (lists->numerator == 0 || lists->denominator == 0)
        return kTicksPerWhole;
    return lists->numerator * kTicksPerWhole / lists->denominator;
}

int32_t MidiFile::select(uint8_t* event, const Event* events, int count, int list, int index)
{
    cursorList.store(list, std::memory_order_relaxed);
    if (index < 0 || index >= count)
    {
        // No event there: the cursor points at none, so the next step forward starts at the first.
        cursorIndex.store(-1, std::memory_order_relaxed);
        for (int k = 0; k < kRecordBytes; ++k)
            event[k] = 0;
        return 0;
    }
    cursorIndex.store(index, std::memory_order_relaxed);
    writeRecord(event, events[index]);
    return events[index].position;
}

int32_t MidiFile::getEvent(uint8_t* event, int track, int index)
{
    Reader reader(*this);
    const Lists* lists = reader.lists();
    const int list = lists != nullptr ? lists->listOf(track) : -1;
    if (list < 0)
        return 0;
    int count = 0;
    const Event* events = lists->list(list, count);
    return select(event, events, count, list, index);
}

int MidiFile::search(const Event* events, int count, int32_t target)
{
    // A coarse binary approach that stops once the step is below 2, then a short walk to the exact
    // boundary. The steps add up to less than count / 2, so i stays inside the list.
    int i = count / 2;
    for (int step = count / 4; step >= 2; step /= 2)
    {
        if (events[i].position < target)
            i += step;
        else
            i -= step;
    }
    while (i < count && events[i].position < target)
        ++i;
    while (i > 0 && events[i - 1].position >= target)
        --i;
    return i;
}

int32_t MidiFile::findEvent(uint8_t* event, int track, int mode, int32_t position)
{
    Reader reader(*this);
    const Lists* lists = reader.lists();
    const int list = lists != nullptr ? lists->listOf(track) : -1;
    if (list < 0)
        return 0;
    int count = 0;
    const Event* events = lists->list(list, count);
    const int cursor = cursorIndex.load(std::memory_order_relaxed);
    int index = -1;
    switch (mode)
    {
    case kFirst: index = 0; break;
    case kPreviousAt: index = search(events, count, position) - 1; break;
    case kPrevious: index = cursor - 1; break;
    case kNext: index = cursor + 1; break;
    case kNextAt:
        index = search(events, count, position);
        if (index >= count)
            index = 0;
        break;
    case kLast: index = count - 1; break;
    default: return 0;
    }
    return select(event, events, count, list, index);
}

int32_t MidiFile::getEventLength(const uint8_t* event) const
{
    const uint8_t status = event[kRecordStatus];
    if ((status & 0xF0) != 0x90)
        return 0;
    Reader reader(*this);
    const Lists* lists = reader.lists();
    const int list = cursorList.load(std::memory_order_relaxed);
    const int cursor = cursorIndex.load(std::memory_order_relaxed);
    if (lists == nullptr || list < 0 || list > lists->tracks || cursor < 0)
        return 0;
    int count = 0;
    const Event* events = lists->list(list, count);
    const uint8_t noteOff = static_cast<uint8_t>(0x80 | (status & 0x0F));
    const uint8_t note = event[kRecordData1];
    const uint8_t track = event[kRecordTrack];
    // Wraps like the script language's own 32-bit arithmetic.
    const uint32_t start = static_cast<uint32_t>(recordPosition(event));
    for (int k = cursor + 1; k < count; ++k)
    {
        const Event& e = events[k];
        if (e.status == noteOff && e.data1 == note && e.track == track)
            return static_cast<int32_t>(static_cast<uint32_t>(e.position) - start);
    }
    return 0;
}

bool MidiFile::hasName(const char* text) const
{
    Reader reader(*this);
    const Snapshot* current = reader.get();
    return current != nullptr && text != nullptr && current->name == text;
}

void MidiFile::copyName(char* out, int size) const
{
    if (out == nullptr || size < 1)
        return;
    Reader reader(*this);
    const Snapshot* current = reader.get();
    int n = 0;
    if (current != nullptr)
        for (; n < size - 1 && n < static_cast<int>(current->name.size()); ++n)
            out[n] = current->name[static_cast<size_t>(n)];
    out[n] = 0;
}
