/*
 * Gives a test its own small disk. The constructor creates a fresh temporary folder and, only when
 * running as root, mounts a tmpfs of the requested size on it. fillLeaving then eats free space
 * with one file named filler, and otherNames lists whatever else writers left there. Without root
 * the folder exists but nothing is mounted, and mounted() reports false. The destructor unmounts
 * the folder and removes it.
 */
#include "support/small_file_system.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

SmallFileSystem::SmallFileSystem(std::uintmax_t bytes) {
    std::string pattern = (fs::temp_directory_path() / "tarvelo-small-fs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created folder's path
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder to mount on");
    root_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // A non-root run never tries to mount, and a failed mount also leaves mounted_ false; either
    // way the plain folder is kept.
    mounted_ = ::getuid() == 0 &&
               ::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH unmounts even while files are open; the error_code overload keeps the destructor
    // from throwing.
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void SmallFileSystem::fillLeaving(std::uintmax_t leave) {
    struct statvfs info {};
    if (::statvfs(root_.c_str(), &info) != 0) throw std::runtime_error("statvfs failed");
    // Blocks free to unprivileged writers times the fragment size, e.g. 100 × 4096 = 409600 bytes.
    const std::uintmax_t free = std::uintmax_t(info.f_bavail) * info.f_frsize;
    // Space is already at or under `leave`: no filler file is created.
    if (free <= leave) return;
    std::ofstream filler(root_ / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'x');
    // Writes whole 4096-byte blocks and then one partial block, e.g. 409600 − 10000 = 399600 bytes
    // is 97 full blocks plus 2288 bytes.
    for (std::uintmax_t left = free - leave; left > 0;) {
        const auto n = std::min<std::uintmax_t>(left, block.size());
        filler.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    filler.close();
    // A failed write (for example, a full disk) is seen only here, from the stream state after
    // close.
    if (!filler) throw std::runtime_error("the filler could not be written");
}

std::string SmallFileSystem::otherNames() const {
    std::vector<std::string> names;
    // Directories are listed too, as paths relative to root; any entry named filler is skipped, at
    // any depth.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.path().filename() != "filler")
            names.push_back(fs::relative(entry.path(), root_).string());
    std::sort(names.begin(), names.end());
    std::string joined;
    // Names are joined with single spaces; the result is empty when only the filler is present.
    for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

}  // namespace testsupport
