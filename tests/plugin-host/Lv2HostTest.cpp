// The built LV2 bundle in a small host written on lilv, as LV2 hosts are: the host reads the bundle's
// description (the parameters' steps and toggles as LV2 allows them for parameters), maps URIDs, gives
// the block-size options, instantiates the plug-in, sends MIDI and parameter changes through its atom
// input, runs it, and saves and restores its state. It connects the main output's ports and leaves the
// optional outputs unconnected, but for one instance that connects every output port. Every folder the plug-in reads and writes lies below
// a home of this run's own (RHFUNX_HOME), whose share folder holds the content file the build packed.
// With --installed the plug-in finds its content as an installed one does, through the XDG data folders
// of the environment (XDG_DATA_DIRS), and only the user's own folders (HOME and the XDG user folders)
// lie below the run's home.
//
// Usage: rhfunx_lv2_host_test [--installed] BUNDLE_DIR PLUGIN_URI (exit 0 when every check holds).

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;
constexpr size_t kAtomBytes = 65536;

int failures = 0;

void check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    if (!condition)
        ++failures;
}

// URIs to numbers and back, as the host's urid:map and urid:unmap features.
struct UridTable
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<UridTable*>(handle);
        auto found = self->ids.find(uri);
        if (found != self->ids.end())
            return found->second;
        self->uris.emplace_back(uri);
        const auto id = static_cast<LV2_URID>(self->uris.size());
        self->ids.emplace(uri, id);
        return id;
    }
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto* self = static_cast<UridTable*>(handle);
        return id >= 1 && id <= self->uris.size() ? self->uris[id - 1].c_str() : nullptr;
    }
};

// One plug-in instance with its port buffers. The host connects the main output's two ports and, with
// allOutputs, every optional output port too (else those stay connected to nothing, as a host that
// gives the plug-in two channels leaves them).
class Instance
{
public:
    Instance(LilvWorld* world, const LilvPlugin* plugin, const LV2_Feature* const* features, UridTable& urids,
             bool allOutputs = false)
        : plugin(plugin), urids(urids), allOutputs(allOutputs)
    {
        instance = lilv_plugin_instantiate(plugin, kRate, features);
        if (instance == nullptr)
            return;
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* optional = lilv_new_uri(world, LV2_CORE__connectionOptional);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls.resize(ports, 0.0f);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool isOutput = lilv_port_is_a(plugin, port, output);
            if (lilv_port_is_a(plugin, port, audio) && lilv_port_has_property(plugin, port, optional) && !allOutputs)
            {
                ++unconnectedOutputs;
                lilv_instance_connect_port(instance, i, nullptr);
            }
            else if (lilv_port_is_a(plugin, port, audio))
            {
                audioOut.emplace_back(kBlock, 0.0f);
                lilv_instance_connect_port(instance, i, audioOut.back().data());
            }
            else if (lilv_port_is_a(plugin, port, atom))
            {
                auto& buffer = isOutput ? atomOut : atomIn;
                buffer.assign(kAtomBytes / 8, 0);
                lilv_instance_connect_port(instance, i, buffer.data());
            }
            else if (lilv_port_is_a(plugin, port, control))
            {
                LilvNode* value = nullptr;
                lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
                controls[i] = value != nullptr ? lilv_node_as_float(value) : 0.0f;
                lilv_node_free(value);
                // Rendered as a bounce: the free-wheeling port tells the plug-in it runs offline (its
                // disk streaming then never falls behind), so two instances play exactly alike.
                if (std::strcmp(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), "freeWheeling") == 0)
                    controls[i] = 1.0f;
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(output);
        lilv_node_free(atom);
        lilv_node_free(control);
        lilv_node_free(optional);
        lilv_instance_activate(instance);
    }
    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    // The main output's two ports and the seven optional outputs' fourteen.
    bool ok() const
    {
        return instance != nullptr && audioOut.size() + static_cast<size_t>(unconnectedOutputs) == 16
               && audioOut.size() == (allOutputs ? 16u : 2u) && !atomIn.empty();
    }

    // Runs one block with a patch:Set of the parameter PROPERTY to a boolean, as a host sets a toggle.
    void setToggle(const char* property, bool value)
    {
        LV2_URID_Map map{&urids, &UridTable::map};
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()), kAtomBytes);
        LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
        lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &objectFrame, 0, UridTable::map(&urids, LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, UridTable::map(&urids, LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, UridTable::map(&urids, property));
        lv2_atom_forge_key(&forge, UridTable::map(&urids, LV2_PATCH__value));
        lv2_atom_forge_bool(&forge, value);
        lv2_atom_forge_pop(&forge, &objectFrame);
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        runPrepared();
    }

    // Runs one block with an optional MIDI message at frame 0; returns the block's peak.
    float run(const uint8_t* midi = nullptr)
    {
        const LV2_URID sequence = UridTable::map(&urids, LV2_ATOM__Sequence);
        const LV2_URID midiEvent = UridTable::map(&urids, LV2_MIDI__MidiEvent);
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(atomIn.data());
        in->atom.type = sequence;
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        if (midi != nullptr)
        {
            struct
            {
                LV2_Atom_Event event;
                uint8_t bytes[3];
            } note{};
            note.event.time.frames = 0;
            note.event.body.type = midiEvent;
            note.event.body.size = 3;
            std::memcpy(note.bytes, midi, 3);
            lv2_atom_sequence_append_event(in, kAtomBytes, &note.event);
        }
        return runPrepared();
    }

    // Runs one block on the atom input as it stands; returns the block's peak.
    float runPrepared()
    {
        const LV2_URID chunk = UridTable::map(&urids, LV2_ATOM__Chunk);
        if (!atomOut.empty())
        {
            auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
            out->atom.type = chunk;
            out->atom.size = kAtomBytes - sizeof(LV2_Atom);
        }
        lilv_instance_run(instance, kBlock);
        float peak = 0;
        for (const auto& channel : audioOut)
            for (float v : channel)
                peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : 1e9f;
        return peak;
    }

    // Two seconds with a one-shot every 20 blocks; all output samples.
    std::vector<float> playOneShots()
    {
        std::vector<float> all;
        for (uint32_t block = 0; block < 2 * kRate / kBlock; ++block)
        {
            uint8_t on[3] = {0x90, static_cast<uint8_t>(36 + (block / 20) % 16), 110};
            run(block % 20 == 1 ? on : nullptr);
            for (const auto& channel : audioOut)
                all.insert(all.end(), channel.begin(), channel.end());
        }
        return all;
    }

    LilvInstance* instance = nullptr;
    const LilvPlugin* plugin;
    UridTable& urids;
    bool allOutputs;
    int unconnectedOutputs = 0;
    std::vector<std::vector<float>> audioOut;
    std::vector<uint64_t> atomIn, atomOut; // 8-byte aligned atom buffers
    std::vector<float> controls;
};

// The parameters as the bundle describes them to hosts: properties of the plug-in (patch:writable), the
// toggles of range atom:Bool rather than a port's lv2:toggled, and the kit's steps named by scale points
// that are all its values (lv2:enumeration, which hosts read to show the names).
void checkParameters(LilvWorld* world, const LilvPlugin* plugin, const std::string& pluginUri)
{
    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNode* portProperty = lilv_new_uri(world, LV2_CORE__portProperty);
    LilvNode* toggled = lilv_new_uri(world, LV2_CORE__toggled);
    LilvNode* enumeration = lilv_new_uri(world, LV2_CORE__enumeration);
    LilvNode* scalePoint = lilv_new_uri(world, LV2_CORE__scalePoint);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNode* range = lilv_new_uri(world, LILV_NS_RDFS "range");
    LilvNode* value = lilv_new_uri(world, LILV_NS_RDF "value");
    LilvNode* boolType = lilv_new_uri(world, LV2_ATOM__Bool);

    LilvNodes* parameters = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    size_t toggles = 0, markedToggled = 0;
    LILV_FOREACH (nodes, i, parameters)
    {
        toggles += lilv_world_ask(world, lilv_nodes_get(parameters, i), range, boolType) ? 1 : 0;
        markedToggled += lilv_world_ask(world, lilv_nodes_get(parameters, i), portProperty, toggled) ? 1 : 0;
    }
    check(toggles > 0 && markedToggled == 0, "the toggles are parameters of range atom:Bool, none lv2:toggled");
    lilv_nodes_free(parameters);

    LilvNode* kit = lilv_new_uri(world, (pluginUri + ":kit").c_str());
    check(lilv_world_ask(world, kit, portProperty, enumeration), "the kit's scale points are all its values");
    LilvNodes* points = lilv_world_find_nodes(world, kit, scalePoint, nullptr);
    std::vector<std::pair<float, std::string>> steps;
    LILV_FOREACH (nodes, i, points)
    {
        LilvNode* stepLabel = lilv_world_get(world, lilv_nodes_get(points, i), label, nullptr);
        LilvNode* stepValue = lilv_world_get(world, lilv_nodes_get(points, i), value, nullptr);
        if (stepLabel != nullptr && stepValue != nullptr)
            steps.emplace_back(lilv_node_as_float(stepValue), lilv_node_as_string(stepLabel));
        lilv_node_free(stepLabel);
        lilv_node_free(stepValue);
    }
    lilv_nodes_free(points);
    lilv_node_free(kit);
    std::sort(steps.begin(), steps.end());
    std::vector<std::string> names;
    for (const auto& step : steps)
        names.push_back(step.second);
    check(names == std::vector<std::string>{"Acoustic", "Vintage", "Electronic", "Lo-Fi", "Big Room"},
          "the kit's steps are named by scale points, in order");

    LilvNode* latch = lilv_new_uri(world, (pluginUri + ":latch").c_str());
    check(lilv_world_ask(world, latch, range, boolType), "the latch toggle is a parameter of range atom:Bool");
    lilv_node_free(latch);
    // Two steps that are not "Off" and "On" (two phrase styles) are a choice, not a switch.
    LilvNode* style = lilv_new_uri(world, (pluginUri + ":style").c_str());
    check(!lilv_world_ask(world, style, range, boolType) && lilv_world_ask(world, style, portProperty, enumeration),
          "the style, a choice of named steps, stays an enumeration");
    lilv_node_free(style);

    for (LilvNode* node : {writable, portProperty, toggled, enumeration, scalePoint, label, range, value, boolType})
        lilv_node_free(node);
}

} // namespace

int main(int argc, char** argv)
{
    const bool installed = argc == 4 && std::strcmp(argv[1], "--installed") == 0;
    if (installed)
        ++argv;
    else if (argc != 3)
    {
        std::fprintf(stderr, "usage: rhfunx_lv2_host_test [--installed] BUNDLE_DIR PLUGIN_URI\n");
        return 2;
    }
    // A home of this run's own, removed at the end.
    char homeTemplate[] = "/tmp/rhfunx-lv2-host-XXXXXX";
    const char* made = mkdtemp(homeTemplate);
    if (made == nullptr)
    {
        std::fprintf(stderr, "cannot make a temporary home\n");
        return 1;
    }
    const std::string home = made;
    if (installed)
    {
        unsetenv("RHFUNX_HOME");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    }
    else
    {
        const std::string share = home + "/share/ZUVO/RH-FUNX";
        std::filesystem::create_directories(share);
        std::filesystem::create_symlink(RHFUNX_BLOB_PATH, share + "/RH-FUNX.blob");
        setenv("RHFUNX_HOME", home.c_str(), 1);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    struct RemoveHome
    {
        std::string path;
        ~RemoveHome() { std::filesystem::remove_all(path); }
    } removeHome{home};

    LilvWorld* world = lilv_world_new();
    std::string bundlePath = argv[1];
    if (bundlePath.back() != '/')
        bundlePath += '/';
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, bundlePath.c_str());
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, argv[2]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    check(plugin != nullptr, "the bundle holds the plug-in");
    if (plugin == nullptr)
        return 1;
    check(lilv_node_equals(lilv_plugin_get_bundle_uri(plugin), bundle), "the plug-in is the one of the built bundle");
    LilvNode* name = lilv_plugin_get_name(plugin);
    check(name != nullptr && std::string(lilv_node_as_string(name)) == "RH-FUNX", "it is named RH-FUNX");
    lilv_node_free(name);
    checkParameters(world, plugin, argv[2]);

    UridTable urids;
    LV2_URID_Map map{&urids, &UridTable::map};
    LV2_URID_Unmap unmap{&urids, &UridTable::unmap};
    const int32_t minBlock = 1, maxBlock = static_cast<int32_t>(kBlock);
    const float rate = static_cast<float>(kRate);
    const LV2_URID intType = UridTable::map(&urids, LV2_ATOM__Int);
    const LV2_URID floatType = UridTable::map(&urids, LV2_ATOM__Float);
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridTable::map(&urids, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, UridTable::map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, UridTable::map(&urids, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float),
         floatType, &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    {
        Instance first(world, plugin, features, urids);
        check(first.ok(), "it instantiates with a stereo main output, seven optional stereo outputs and an atom (MIDI) input");
        if (!first.ok())
            return 1;
        // No waiting: the plug-in reads its kit's resident sample data before it is handed out.
        const uint8_t kick[3] = {0x90, 36, 120};
        float peak = first.run(kick);
        for (int i = 0; i < 20; ++i)
            peak = std::max(peak, first.run());
        check(peak > 0.01f && peak < 1.0f, "a note on key 36 plays its drum sound, below full scale");

        // A host that connects every output port hears the bass drum on the "Kick" output (ports 3
        // and 4), not in the main mix.
        {
            Instance split(world, plugin, features, urids, true);
            check(split.ok(), "an instance with every output port connected starts");
            if (split.ok())
            {
                float main = 0, kickOutput = 0;
                for (int i = 0; i < 21; ++i)
                {
                    split.run(i == 0 ? kick : nullptr);
                    for (size_t c = 0; c < 4; ++c)
                        for (float v : split.audioOut[c])
                            (c < 2 ? main : kickOutput) = std::max(c < 2 ? main : kickOutput, std::fabs(v));
                }
                check(main == 0.0f && kickOutput > 0.01f, "with every port connected the bass drum plays on the Kick output alone");
            }
        }

        // The state as a host saves it, restored into a new instance: both play the same.
        LilvState* state = lilv_state_new_from_instance(plugin, first.instance, &map, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, LV2_STATE_IS_POD, nullptr);
        check(state != nullptr, "the instance's state can be saved");
        Instance second(world, plugin, features, urids);
        check(second.ok(), "a second instance starts");
        if (state != nullptr && second.ok())
        {
            lilv_state_restore(state, second.instance, nullptr, nullptr, 0, features);
            LilvState* again = lilv_state_new_from_instance(plugin, second.instance, &map, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, LV2_STATE_IS_POD, nullptr);
            check(again != nullptr && lilv_state_equals(state, again), "the restored instance saves the same state");
            lilv_state_free(again);
            // The second runs the same blocks as the first did (the instrument alternates round-robin
            // variants per sound, and its clock counts blocks), then both ring out.
            second.run(kick);
            for (int i = 0; i < 20; ++i)
                second.run();
            for (int i = 0; i < 200; ++i)
            {
                first.run();
                second.run();
            }
            const std::vector<float> a = first.playOneShots(), b = second.playOneShots();
            float loudest = 0;
            for (float v : a)
                loudest = std::max(loudest, std::fabs(v));
            check(a.size() == b.size() && loudest > 0.01f, "both play");
            size_t differing = 0, first = 0;
            for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
                if (a[i] != b[i] && differing++ == 0)
                    first = i;
            if (differing != 0)
                std::printf("%zu of %zu values differ, the first at %zu\n", differing, a.size(), first);
            check(differing == 0, "the restored instance sounds the same");
        }
        lilv_state_free(state);

        // A host sets a toggle with an atom:Bool, as its range says.
        const std::string latch = std::string(argv[2]) + ":latch";
        const auto saved = [&] {
            return lilv_state_new_from_instance(plugin, first.instance, &map, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, LV2_STATE_IS_POD, nullptr);
        };
        // The saved state follows a change within a few blocks: the state once it (un)equals REFERENCE.
        const auto settled = [&](const LilvState* reference, bool equal) {
            LilvState* state = saved();
            for (int i = 0; i < 100 && state != nullptr && (lilv_state_equals(state, reference) != equal); ++i)
            {
                lilv_state_free(state);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                first.run();
                state = saved();
            }
            return state;
        };
        first.setToggle(latch.c_str(), false);
        for (int i = 0; i < 10; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            first.run();
        }
        LilvState* off = saved();
        first.setToggle(latch.c_str(), true);
        LilvState* on = off != nullptr ? settled(off, false) : nullptr;
        check(on != nullptr && !lilv_state_equals(on, off), "a patch:Set of true turns latch on");
        first.setToggle(latch.c_str(), false);
        LilvState* offAgain = off != nullptr ? settled(off, true) : nullptr;
        check(offAgain != nullptr && lilv_state_equals(off, offAgain), "a patch:Set of false turns it off again");
        for (LilvState* s : {off, on, offAgain})
            lilv_state_free(s);
    }
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
