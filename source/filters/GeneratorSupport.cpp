#include "filters/GeneratorSupport.h"

#include "state/Instrument.h"

Instrument* Generator::instrumentOf(const Module* module)
{
    for (Module* m = module != nullptr ? module->getParent() : nullptr; m != nullptr; m = m->getParent())
        if (auto* instrument = dynamic_cast<Instrument*>(m))
            return instrument;
    return nullptr;
}
