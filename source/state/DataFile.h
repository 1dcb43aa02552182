#pragma once

#include "state/Module.h"

// A named array of integers that scripts read and write.
class DataFile : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kData = 2;

    explicit DataFile(Module* parent);
};
