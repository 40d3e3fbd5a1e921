// Extraction writes only below the destination: hostile tar entries made
// by Python's tarfile, links on disk and links planted by the archive, the
// single file's name, and existing files replaced rather than rewritten.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_fixture.h"
#include "veltatransfer/package/payload_extract.h"

namespace velta::transfer {
namespace {

using namespace package_test;

// dest and outside are neighbours under one temporary root. A file that escapes from dest
// therefore still lands where written() can see it, and is removed with the root.
struct Extraction : ::testing::Test {
    UiLanguage saved = ui_language();
    // root must stay declared before dest and outside, because members are initialised in
    // declaration order and both paths are built from it.
    storage::testing::TempDir root;
    std::filesystem::path dest = root.path() / "dest";
    std::filesystem::path outside = root.path() / "outside";
    Extraction() {
        set_ui_language(UiLanguage::English);
        // Only outside is made here, as a real target for links. dest is left for the extraction
        // to create.
        std::filesystem::create_directories(outside);
    }
    ~Extraction() override { set_ui_language(saved); }

    // The tar goes through the whole path of sealing, opening and extracting, not straight into
    // the unpacker, so the tests cover what a caller of transfer_package_extract gets.
    Result<TransferPackageInfo> extract_tar(const Bytes& tar) {
        const Bytes pkg = sealed(fields_for("payload.tar", true, tar, std::vector<std::string>{}), tar, {&bob()});
        return transfer_package_extract(pkg, dest.string(), {bob()});
    }
    Result<TransferPackageInfo> extract_single(const std::string& filename, const Bytes& data) {
        return transfer_package_extract(sealed(fields_for(filename, false, data), data, {&bob()}), dest.string(), {bob()});
    }
    // Lists everything below root that is not a folder, as paths relative to root. is_directory
    // follows links, so a link to a folder is left out of the list and needs its own check.
    // Directory iteration has no fixed order, hence the sort.
    std::vector<std::string> written() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
            if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), root.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Extraction, HostileEntriesStayBelowTheDestination) {
    // The text passes through two levels of escaping, C++ and then Python: the four backslashes
    // written here reach the archive as one, giving the name C:\dir\x.txt.
    const Bytes tar = python_tar(
        "add('../evil', b'e')\n"
        "add('/etc/x', b'abs')\n"
        "add('ok/./y.txt', b'y')\n"
        "add('link', kind=tarfile.SYMTYPE, link='" + outside.string() + "')\n"
        "add('link/through.txt', b'through')\n"
        "add('hard', kind=tarfile.LNKTYPE, link='ok/y.txt')\n"
        "add('fifo', kind=tarfile.FIFOTYPE)\n"
        "add('C:\\\\dir\\\\x.txt', b'win')\n"
        "add('..', b'dots')\n");
    auto info = extract_tar(tar);
    // Hostile entries are skipped and do not fail the extraction; the good ones around them are
    // still written.
    ASSERT_TRUE(info.ok()) << info.error().text();
    // Names with ".." are dropped whole, and so are the symlink, the hard link and the fifo.
    // /etc/x loses its root, ok/./y.txt its dot, and C:\dir\x.txt its drive, with the backslashes
    // read as separators. through.txt would appear under outside if the symlink entry had been
    // made.
    EXPECT_EQ(written(), (std::vector<std::string>{"dest/dir/x.txt", "dest/etc/x", "dest/link/through.txt", "dest/ok/y.txt"}));
    EXPECT_EQ(read_file(dest / "etc/x"), "abs");
    EXPECT_EQ(read_file(dest / "dir/x.txt"), "win");
    // The symlink entry was never made: "link" is a folder of ours.
    EXPECT_FALSE(std::filesystem::is_symlink(dest / "link"));
}

TEST_F(Extraction, LinksOnDiskAreNeverFollowedOrWrittenThrough) {
    // Here the links are already on disk before the extraction starts, so skipping link entries in
    // the archive does not help; every path step has to be checked.
    std::filesystem::create_directories(dest);
    std::filesystem::create_directory_symlink(outside, dest / "sub");
    write_file(outside, "victim.txt", "keep");
    std::filesystem::create_symlink(outside / "victim.txt", dest / "victim.txt");
    // A file named like a link is replaced by a new file; the link's target stays.
    auto single = extract_single("victim.txt", bytes_of("new"));
    ASSERT_TRUE(single.ok()) << single.error().text();
    EXPECT_FALSE(std::filesystem::is_symlink(dest / "victim.txt"));
    EXPECT_EQ(read_file(dest / "victim.txt"), "new");
    // Opening dest/victim.txt for writing would follow the link and overwrite this file.
    EXPECT_EQ(read_file(outside / "victim.txt"), "keep");
    // A parent folder that is a link stops the unpacking.
    auto through = extract_tar(python_tar("add('first.txt', b'1')\nadd('sub/evil.txt', b'x')\n"));
    // Unlike a ".." entry, which is skipped, a link in place of a parent folder ends the
    // extraction with an error.
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error().text().rfind("tar extraction: ", 0), 0u) << through.error().text();
    EXPECT_FALSE(std::filesystem::exists(outside / "evil.txt"));
    EXPECT_EQ(read_file(dest / "first.txt"), "1");  // written before the failure, kept
}

TEST_F(Extraction, ExistingFilesAreReplacedNotRewritten) {
    const std::string old = write_file(dest, "a.txt", "old content");
    struct stat before {};
    ASSERT_EQ(::stat(old.c_str(), &before), 0);
    // A second name on the old file sees its content unchanged.
    ASSERT_EQ(::link(old.c_str(), (root.path() / "other-name").c_str()), 0);
    ASSERT_TRUE(extract_single("a.txt", bytes_of("new")).ok());
    struct stat after {};
    ASSERT_EQ(::stat(old.c_str(), &after), 0);
    // The extra hard link keeps the old inode in use, so its number cannot be given to the new
    // file and a differing number reliably means a new file.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(read_file(dest / "a.txt"), "new");
    // Rewriting in place would change the content under both names, since they share one inode.
    EXPECT_EQ(read_file(root.path() / "other-name"), "old content");
}

TEST_F(Extraction, SingleFileTakesTheFinalComponentOnly) {
    // Each file's content is its own original name, so a file that ended up under the wrong name
    // would be noticed.
    for (const auto& [filename, expected] : std::vector<std::pair<std::string, std::string>>{
             {"../../x.txt", "x.txt"}, {"C:\\dir\\y.txt", "y.txt"}, {"/abs/z.txt", "z.txt"}}) {
        ASSERT_TRUE(extract_single(filename, bytes_of(filename)).ok()) << filename;
        EXPECT_EQ(read_file(dest / expected), filename);
    }
    // Counting from root, not from dest, also rules out a second copy written along the full path.
    EXPECT_EQ(written().size(), 3u);
    // The last component of each name is "." or "..", which names a folder and not a file. There
    // is nothing usable left, so the result is an error and no substitute name.
    for (const std::string bad : {"..", "a/..", "."}) {
        auto r = extract_single(bad, bytes_of("x"));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().text().rfind("writing file: ", 0), 0u);
    }
    // A destination that does not exist is made with its parents.
    dest = root.path() / "deep/er/dest";
    // extract_single reads dest at each call, so the new value takes effect here.
    ASSERT_TRUE(extract_single("n.txt", bytes_of("n")).ok());
    EXPECT_EQ(read_file(dest / "n.txt"), "n");
}

// The function returns the cleaned components and reports ".." through its second argument.
TEST_F(Extraction, EntryPathsLoseDrivesRootsAndDots) {
    bool parent = false;
    EXPECT_EQ(safe_entry_components("C:\\dir\\x.txt", parent), (std::vector<std::string>{"dir", "x.txt"}));
    // Leading slashes, the "." step and the empty part after the last slash all vanish, leaving a
    // and b.
    EXPECT_EQ(safe_entry_components("//a/./b/", parent), (std::vector<std::string>{"a", "b"}));
    // Checked after two ordinary names, to show that dropping drives, roots and dots does not
    // raise the flag.
    EXPECT_FALSE(parent);
    // "a/../b" is not resolved to "b". One parent step empties the whole result, which is why such
    // entries are skipped in the tar test above.
    EXPECT_TRUE(safe_entry_components("a/../b", parent).empty());
    EXPECT_TRUE(parent);
}

}  // namespace
}  // namespace velta::transfer
