// WebKit's own data folder: owner only, new or already there with wider rights.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/shell/webkit_data_dir.h"

namespace velta::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(WebkitDataDir, NewOrTooOpenItIsTheOwnersAlone) {
    std::string tmpl = (fs::temp_directory_path() / "corvane-webkit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;

    auto made = prepare_webkit_data_dir(root, "corvane");
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(*made, root / "corvane");
    EXPECT_EQ(mode_of(*made), 0700u);

    // As an earlier run left it: the folder 0755, the HSTS store 0644.
    const fs::path hsts = *made / "hsts-storage.sqlite";
    std::ofstream(hsts) << "x";
    ::chmod(hsts.c_str(), 0644);
    ::chmod(made->c_str(), 0755);
    ASSERT_TRUE(prepare_webkit_data_dir(root, "corvane").ok());
    EXPECT_EQ(mode_of(*made), 0700u);
    EXPECT_EQ(mode_of(hsts), 0600u);
    fs::remove_all(root);
}

}  // namespace
}  // namespace velta::platform
