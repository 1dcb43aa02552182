#pragma once

#include <atomic>

struct UIControl;

// A module's meter output (an effect bus's level, a dynamics effect's gain reduction): the level-meter
// control of a script that shows it. A module feeds at most one control and a control shows at most
// one module; bindMeter keeps both sides in step, and whichever of the two goes first lets go of the
// other (a control that lets go reads zero).
//
// Threads: binding happens in script callbacks on the audio thread or while a script is compiled or a
// module removed under the render lock; the audio thread writes the values.
class MeterSource
{
public:
    virtual ~MeterSource();

    UIControl* getMeterControl() const { return meterControl.load(std::memory_order_acquire); }
    bool hasMeterControl() const { return getMeterControl() != nullptr; }
    // Audio thread: element `element` of the bound control becomes value (nothing without a control or
    // beyond its elements). Allocates nothing.
    void writeMeter(int element, double value);
    // The number of values the bound control has (0 without one).
    int meterElements() const;

    // Binds control to module's meter output (module nullptr, or a module without one, lets go).
    static void bindMeter(UIControl* control, class Module* module);
    // The control lets go of its module (its values read zero).
    static void releaseMeter(UIControl* control);

protected:
    // Told when a control is bound (true) or let go (false).
    virtual void meterAttachmentChanged(bool /*attached*/) {}

private:
    std::atomic<UIControl*> meterControl{nullptr};
};
