/*
 * Opens a content file and serves positioned byte-range reads from it, refusing a null destination
 * for a non-empty read.
 */
#include "QEBlobFileReader.h"

namespace QuarnEngine
{
bool QEBlobFileReader::setPath(const std::string& path)
{
    return file.open(path);
}

bool QEBlobFileReader::readBlob(void* destination, unsigned long long offset, unsigned size)
{
    if (destination == nullptr && size != 0)
        return false;
    return file.readAt(offset, destination, size);
}
} // namespace QuarnEngine
