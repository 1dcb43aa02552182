/*
 * Walks up a module's parents to the nearest one offering render services.
 */
#include "filters/GeneratorSupport.h"

#include "state/Module.h"
#include "state/RenderServices.h"

RenderServices* Generator::servicesOf(const Module* module)
{
    // Starts at the parent, so the module itself is never returned.
    for (Module* m = module != nullptr ? module->getParent() : nullptr; m != nullptr; m = m->getParent())
        if (auto* services = dynamic_cast<RenderServices*>(m))
            return services;
    return nullptr;
}
