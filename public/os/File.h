#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file opened for reading at explicit positions. Reads at a position do not move a shared cursor, so
// several threads may read one File at once (the disk streaming thread and, offline, the render thread).
class File
{
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens path for reading; false (and the file stays closed) when it cannot be opened or is not a
    // regular file.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return descriptor >= 0; }
    // Size in bytes at the time the file was opened.
    uint64_t size() const { return bytes; }
    // Reads exactly `count` bytes at `offset`; false when the range lies outside the file or the read
    // fails (then the destination holds whatever arrived).
    bool readAt(uint64_t offset, void* destination, size_t count) const;
    const std::string& path() const { return name; }

private:
    int descriptor = -1;
    uint64_t bytes = 0;
    std::string name;
};
