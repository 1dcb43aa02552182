/*
 * Links a control into and out of the list its shown zone keeps; destruction unlinks it and
 * releases its meter.
 */
#include "scripting/UIControl.h"

#include "state/MeterSource.h"
#include "state/Zone.h"

UIControl::~UIControl()
{
    showZone(nullptr);
    MeterSource::releaseMeter(this);
}

void UIControl::showZone(Zone* shown)
{
    if (zone == shown)
        return;
    if (zone != nullptr)
    {
        // Walking by pointer to link lets removal of the head need no special case.
        for (UIControl** link = &zone->firstControl; *link != nullptr; link = &(*link)->nextOnZone)
            if (*link == this)
            {
                *link = nextOnZone;
                break;
            }
        nextOnZone = nullptr;
    }
    zone = shown;
    if (zone != nullptr)
    {
        nextOnZone = zone->firstControl;
        zone->firstControl = this;
    }
}
