// Module creation by type name: every built-in type, the family prefix rules, the custom factory for
// names the engine does not know, and a text round trip of an instrument holding every type.

#include "TestSupport.h"

#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/Module.h"
#include "state/ModuleFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

namespace
{
// A module type that the built-in factory does not create; its static table gives it row 0 as the
// module name "Gadget" and row 1 as a Real "Level" row (min 0, default 1, max 2), which
// CustomFactoryForUnknownNames reads back with getReal(1).
class Custom : public Module
{
public:
    explicit Custom(Module* parent) : Module(parent)
    {
        static const Param table[] = {paramModuleName("Gadget"), paramRow("Level", Param::Real, 0, 1, 2), paramEnd()};
        initParams(table, nullptr, true);
    }
};

// Records every name it is asked about in `asked` and builds a Custom only for "Gadget", returning
// nullptr otherwise, so a test can check which names reached it.
class GadgetFactory : public CustomModuleFactory
{
public:
    Module* create(const char* typeName, Module* parent) override
    {
        asked.insert(typeName);
        return std::strcmp(typeName, "Gadget") == 0 ? new Custom(parent) : nullptr;
    }
    std::set<std::string> asked;
};
} // namespace

TEST(ModuleFactory, CreatesEveryBuiltInType)
{
    std::set<std::string> seen;
    for (const std::string& name : allModuleTypeNames())
    {
        // A null parent and list -1 create a module that belongs to no list; the unique_ptr is its
        // only owner here.
        std::unique_ptr<Module> module(ModuleFactory::create(name.c_str(), nullptr, -1));
        ASSERT_NE(module, nullptr) << name;
        EXPECT_EQ(module->getTypeName(), name) << "row 0 holds the type name";
        EXPECT_STREQ(module->getParameterList()[0].name, "Module") << name;
        EXPECT_TRUE(module->getParameterList()[0].isReadOnly()) << name;
        // Fails if allModuleTypeNames lists any name twice.
        EXPECT_TRUE(seen.insert(name).second) << name;
        // Row names must be unique within one module, because rows are looked up by name.
        std::set<std::string> rows;
        for (int row = 0; row < module->getNumParameters(); ++row)
            EXPECT_TRUE(rows.insert(module->getParameterList()[row].name).second)
                << name << " repeats " << module->getParameterList()[row].name;
    }
}

TEST(ModuleFactory, NamesThatAreNoType)
{
    // An empty name, a wrong-case type, family words alone, family words with an unknown tail
    // ("FilterXY", "ConditionX") and list names must all give nullptr.
    for (const char* name : {"", "zone", "Filter", "FilterXY", "Effect", "ModSource", "Condition", "ConditionX",
                             "SamplePool", "Groups", "EffectBusses"})
    {
        std::unique_ptr<Module> module(ModuleFactory::create(name, nullptr, -1));
        EXPECT_EQ(module, nullptr) << name;
    }
    EXPECT_EQ(ModuleFactory::create(nullptr, nullptr, -1), nullptr);
}

// After "Condition", the next letter picks the kind whatever follows it, and getTypeName reports
// the full kind name, e.g. "ConditionRoll" gives "ConditionRandom".
TEST(ModuleFactory, ConditionKindByFirstLetter)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ConditionAxe", "ConditionAlternate"},
        {"ConditionC", "ConditionController"},
        {"ConditionKeys", "ConditionKeyswitch"},
        {"ConditionRoll", "ConditionRandom"},
    };
    for (auto& c : cases)
    {
        std::unique_ptr<Module> module(ModuleFactory::create(c.first, nullptr, -1));
        ASSERT_NE(module, nullptr) << c.first;
        EXPECT_STREQ(module->getTypeName(), c.second);
    }
}

TEST(ModuleFactory, AppendsToTheParentsList)
{
    std::unique_ptr<Module> group(ModuleFactory::create("Group", nullptr, -1));
    // A parent and list index append the new module to the end of that list, so the first zone is
    // child 0 and the second is child 1.
    Module* first = ModuleFactory::create("Zone", group.get(), 22);
    Module* second = ModuleFactory::create("Zone", group.get(), 22);
    ASSERT_EQ(group->getCount(22), 2);
    EXPECT_EQ(group->getChild(22, 0), first);
    EXPECT_EQ(group->getChild(22, 1), second);
    EXPECT_EQ(second->getParent(), group.get());
    // List 22 just took zones, so a Group is refused there and the count stays 2.
    EXPECT_EQ(ModuleFactory::create("Group", group.get(), 22), nullptr) << "a list takes only its own family";
    EXPECT_EQ(group->getCount(22), 2);
}

TEST(ModuleFactory, CustomFactoryForUnknownNames)
{
    GadgetFactory factory;
    // The custom factory is global; it is reset before any ASSERT can return early, so it never
    // outlives this local object.
    setCustomModuleFactory(&factory);
    std::unique_ptr<Module> gadget(deserialize("{ 'Module':'Gadget', 'Level': 1.5 }", nullptr));
    std::unique_ptr<Module> zone(ModuleFactory::create("Zone", nullptr, -1));
    std::unique_ptr<Module> nothing(ModuleFactory::create("Gizmo", nullptr, -1));
    setCustomModuleFactory(nullptr);
    ASSERT_NE(gadget, nullptr);
    EXPECT_DOUBLE_EQ(gadget->getReal(1), 1.5);
    EXPECT_EQ(nothing, nullptr);
    // Zone is built in, so its creation never reaches `asked`; the unknown "Gizmo" reaches it once
    // and gets nullptr.
    EXPECT_EQ(factory.asked.count("Zone"), 0u) << "built-in names never reach the custom factory";
    EXPECT_EQ(factory.asked.count("Gizmo"), 1u);
}

TEST(ModuleFactory, EveryTypeAndRowSurvivesTheText)
{
    const std::string text = largeInstrumentText();
    std::unique_ptr<Module> back(deserialize(text.c_str(), nullptr));
    ASSERT_NE(back, nullptr);
    // Deserializing and serializing again must give back the same text byte for byte, so every row
    // of every type survives the trip.
    EXPECT_EQ(serializeToString(back.get(), true), text);
    for (const std::string& name : allModuleTypeNames())
        EXPECT_NE(text.find("\"Module\": \"" + name + "\""), std::string::npos) << name << " is in the instrument";
}
