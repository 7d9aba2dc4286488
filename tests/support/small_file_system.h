#pragma once
// A file system of a few hundred KiB of its own (a tmpfs mounted on a fresh folder), to see what
// writers leave behind when the disk fills. Mounting needs root; elsewhere `mounted()` is false
// and the test skips.

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallFileSystem {
  public:
    explicit SmallFileSystem(std::uintmax_t bytes = 512 * 1024);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& root() const { return root_; }
    // Takes all free space but `leave` bytes with a file of its own (`filler`).
    void fillLeaving(std::uintmax_t leave);
    // The names under root() other than the filler, sorted.
    std::string otherNames() const;

  private:
    std::filesystem::path root_;
    bool mounted_ = false;
};

}  // namespace testsupport
