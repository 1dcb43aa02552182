/*
 * Keeps a module's meter output and one script control pointing at each other. bindMeter and
 * releaseMeter update the control's meterModule and the source's atomic meterControl together, and
 * zero a control's values whenever it loses its module. writeMeter stores into the bound control's
 * values only within their count, and a destroyed source detaches and zeroes its control the same
 * way.
 */
#include "state/MeterSource.h"

#include "scripting/UIControl.h"
#include "state/Module.h"

namespace
{
// Sets every value of the control to 0; a null control or one without a values array is left
// alone.
void zero(UIControl* control)
{
    if (control != nullptr && control->values != nullptr)
        for (int i = 0; i < control->valueCount; ++i)
            control->values[i] = 0;
}
} // namespace

MeterSource::~MeterSource()
{
    if (UIControl* control = getMeterControl())
    {
        control->meterModule = nullptr;
        zero(control);
    }
}

void MeterSource::writeMeter(int element, double value)
{
    UIControl* control = getMeterControl();
    if (control != nullptr && control->values != nullptr && element >= 0 && element < control->valueCount)
        control->values[element] = value;
}

int MeterSource::meterElements() const
{
    UIControl* control = getMeterControl();
    return control != nullptr && control->values != nullptr ? control->valueCount : 0;
}

void MeterSource::releaseMeter(UIControl* control)
{
    if (control == nullptr || control->meterModule == nullptr)
        return;
    // The control's module may not be a meter source, or may by now feed another control; only
    // when it still points back at this control is its side cleared and told.
    if (auto* source = dynamic_cast<MeterSource*>(control->meterModule))
        if (source->getMeterControl() == control)
        {
            source->meterControl.store(nullptr, std::memory_order_release);
            source->meterAttachmentChanged(false);
        }
    control->meterModule = nullptr;
    zero(control);
}

void MeterSource::bindMeter(UIControl* control, Module* module)
{
    if (control == nullptr || control->meterModule == module)
        return;
    releaseMeter(control);
    auto* source = dynamic_cast<MeterSource*>(module);
    if (source == nullptr)
        return;
    // A source feeds one control, so the control it fed before is cut loose and zeroed before the
    // new one is bound.
    if (UIControl* previous = source->getMeterControl())
    {
        previous->meterModule = nullptr;
        zero(previous);
    }
    control->meterModule = module;
    source->meterControl.store(control, std::memory_order_release);
    source->meterAttachmentChanged(true);
}


