#include "TestSupport.h"

#include "state/DebugText.h"

CapturedText::CapturedText()
{
    setDebugTextSink(&CapturedText::append, this);
}

CapturedText::~CapturedText()
{
    resetDebugTextSink();
}

void CapturedText::append(void* self, const char* text)
{
    static_cast<CapturedText*>(self)->captured += text;
}
