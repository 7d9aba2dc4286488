/*
 * Tests that replaceFile swaps a file's contents whole: a write that runs out of space throws
 * WriteError and leaves the earlier file, or nothing, with no partial copy. A completed write gets
 * the mode the process umask allows, and a PendingFile destroyed without commit leaves the target
 * as it was.
 */
#include "platform/files/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/small_file_system.h"
#include "support/test_helpers.h"

namespace {

using platform::files::PendingFile;
using platform::files::replaceFile;
using platform::files::WriteError;
using testsupport::SmallFileSystem;

// Mounting the small file system can fail without root, so the disk test is skipped then rather
// than failed.
#define REQUIRE_MOUNTED(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "a small file system needs root to mount; skipped"

TEST(ReplaceFile, AFullDiskKeepsTheEarlierFileAndLeavesNoPartOfTheNewOne) {
    SmallFileSystem disk;
    REQUIRE_MOUNTED(disk);
    const auto target = disk.root() / "factura.pdf";
    replaceFile(target, "earlier");
    // With 64 KiB free, the 256 KiB write below cannot fit.
    disk.fillLeaving(64 * 1024);

    try {
        replaceFile(target, std::string(256 * 1024, 'p'));
        FAIL() << "a write larger than the free space succeeded";
    } catch (const WriteError& e) {
        EXPECT_EQ(std::string(e.what()), "No space left on device");
    }
    EXPECT_EQ(testsupport::readFile(target), "earlier");
    // Only the target's name remains, so no partial new file was left beside it.
    EXPECT_EQ(disk.otherNames(), "factura.pdf");

    std::filesystem::remove(target);
    // With no earlier file, the failed write must leave the directory empty.
    EXPECT_THROW(replaceFile(target, std::string(256 * 1024, 'p')), WriteError);
    EXPECT_EQ(disk.otherNames(), "");
}

TEST(ReplaceFile, ReplacesWholeWithTheUmasksModeAndDropsAnUncommittedFile) {
    const auto folder = std::filesystem::temp_directory_path() / "tarvelo-replace-file-test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto target = folder / "lista.xlsx";
    replaceFile(target, "first");
    replaceFile(target, "second");
    EXPECT_EQ(testsupport::readFile(target), "second");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // umask can only be read by setting it, so the old mask is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // With a mask of 022, the expected permission bits are 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    {
        PendingFile pending(target);
        pending.write("never committed");
    }
    EXPECT_EQ(testsupport::readFile(target), "second");
    // A single entry means the uncommitted write left no file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    std::filesystem::remove_all(folder);
}

}  // namespace
