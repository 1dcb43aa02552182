#pragma once

#include "platform/IBlobAccess.h"
#include "platform/IBlobSize.h"
#include "public/os/File.h"

#include <cstdint>
#include <string>

namespace QuarnEngine
{
// Byte-range access to a content file on disk. Reads are positioned reads that share no cursor, so the
// message thread, the disk streaming thread and (offline) the render thread may read at once. setPath
// must not be called while reads are running.
class QEBlobFileReader : public IBlobAccess, public IBlobSize
{
public:
    // Opens path for binary reading; true when it opened. A failed open leaves no file open.
    bool setPath(const std::string& path);
    // Reads size bytes at offset; false when no file is open or the range does not lie inside the file.
    bool readBlob(void* destination, unsigned long long offset, unsigned size) override;
    // Size of the open file in bytes (0 without one).
    uint64_t fileSize() const { return file.size(); }
    uint64_t blobSize() const override { return fileSize(); }
    bool isOpen() const { return file.isOpen(); }
    const std::string& path() const { return file.path(); }

private:
    File file;
};
} // namespace QuarnEngine
