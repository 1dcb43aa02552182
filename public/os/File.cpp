/*
 * POSIX backing of File: open keeps a read-only descriptor only for a regular file and records its
 * size, and readAt checks each range against that size before looping over pread.
 */
#include "public/os/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

File::~File()
{
    close();
}

bool File::open(const std::string& path)
{
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    bytes = static_cast<uint64_t>(info.st_size);
    name = path;
    return true;
}

void File::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    bytes = 0;
    name.clear();
}

bool File::readAt(uint64_t offset, void* destination, size_t count) const
{
    // Testing count against bytes - offset, after offset <= bytes, cannot overflow the way offset
    // + count could.
    if (descriptor < 0 || offset > bytes || count > bytes - offset)
        return false;
    auto* out = static_cast<char*>(destination);
    while (count > 0)
    {
        ssize_t got = ::pread(descriptor, out, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A zero return, such as from a file shortened since open, fails the read instead of
        // looping forever.
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}
