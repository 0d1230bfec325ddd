// SPDX-License-Identifier: MIT
// Safe names for untrusted file names, and writes that never leave a partial
// file, never escape the directory and never replace a file without --force.
#include "common/temp_dir.h"
#include "receiver/recv_output.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using qrbeam::receiver::Atomic_file_writer;
using qrbeam::receiver::make_numbered_name;
using qrbeam::receiver::make_safe_file_name;

// Checks how a received file name becomes a name on disk and how the file is then written there.
// Names are first reduced to one cleaned component, then numbered if the name is taken. The writer
// tests share a fixture with its own temporary directory and run open, write and commit in that
// order, then look at the directory itself to see what was left. The last test covers the error
// texts of the writer and of the check on the output directory.
TEST(Safe_file_name, untrusted_names_become_one_safe_component)
{
    struct Case
    {
        std::string sent;
        std::string want;
    };
    // 300 bytes is over the limit, and the matching row wants the stem cut rather than the
    // extension: the stem gets the limit minus 4 bytes, and ".tar" fills the rest exactly.
    std::string const long_stem(300, 'a');
    // Both '/' and '\' separate components, and the last non-empty one is kept, so "dir/sub/"
    // gives "sub" but "a/.." ends in ".." and gives the fallback. Invalid UTF-8 costs one
    // underscore per byte ("\xff\xfe" gives two), while a valid but unwanted character costs one
    // in total, even the three-byte right-to-left override. The NUL row passes its length because
    // the literal would otherwise end at the NUL.
    Case const cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/etc/shadow", "shadow"},
        {"dir/sub/", "sub"},
        {"..\\..\\windows\\win.ini", "win.ini"},
        {"..", "fallback"},
        {".", "fallback"},
        {"", "fallback"},
        {"///", "fallback"},
        {"a/..", "fallback"},
        {"tab\there", "tab_here"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"bell\a\x1b[31mred", "bell__[31mred"},
        {"del\x7f", "del_"},
        {"bad\xff\xfeutf8", "bad__utf8"},
        {"\xc0\xaf", "__"},                        // overlong '/'
        {"c1\xc2\x9b", "c1_"},                     // C1 CSI
        {"gpj\xe2\x80\xae.exe", "gpj_.exe"},       // right-to-left override
        {"re\xe2\x80\x8bport.pdf", "re_port.pdf"}, // zero-width space
        {"a\xe2\x80\x8e.txt", "a_.txt"},           // left-to-right mark
        {"\xef\xbb\xbfnotes.txt", "_notes.txt"},   // byte order mark
        {"soft\xc2\xadhyphen", "soft_hyphen"},     // soft hyphen
        {"wj\xe2\x81\xa0.txt", "wj_.txt"},         // word joiner
        {"caf\xc3\xa9 \xe6\x97\xa5.txt", "caf\xc3\xa9 \xe6\x97\xa5.txt"},
        {"-rf", "-rf"},
        {".profile", ".profile"},
        {long_stem + ".tar", std::string(qrbeam::receiver::max_safe_name_bytes - 4, 'a') + ".tar"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("sent '" + c.sent + "'");
        EXPECT_EQ(make_safe_file_name(c.sent, "fallback"), c.want);
    }
}

TEST(Safe_file_name, cutting_a_long_name_keeps_whole_characters)
{
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xc3\xa9"; // 300 bytes of two-byte characters
    std::string safe = make_safe_file_name(name, "x");
    EXPECT_LE(safe.size(), qrbeam::receiver::max_safe_name_bytes);
    // Every character here is two bytes long, so an odd size would mean the cut went through the
    // middle of one.
    EXPECT_EQ(safe.size() % 2, 0u);
    EXPECT_EQ(make_safe_file_name(safe, "x"), safe) << "a safe name stays as it is";
}

TEST(Safe_file_name, numbered_names)
{
    // The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar-2.gz". A
    // dot at the very start does not begin an extension, so ".profile" gets its number at the end.
    EXPECT_EQ(make_numbered_name("photo.jpg", 1), "photo-1.jpg");
    EXPECT_EQ(make_numbered_name("archive.tar.gz", 2), "archive.tar-2.gz");
    EXPECT_EQ(make_numbered_name("notes", 3), "notes-3");
    EXPECT_EQ(make_numbered_name(".profile", 1), ".profile-1");
}

class Atomic_write : public ::testing::Test {
  protected:
    // The tests work on a separate string, which one of them changes for a while by adding a
    // slash.
    void SetUp() override { dir = tmp.path; }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        // readdir gives names in no fixed order, so they are sorted to compare with a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string contents(std::string const& name) const
    {
        return qrbeam::test::read_file(dir + "/" + name);
    }

    // Writes `text` as `name`; returns the final path, or "" with the error.
    std::string write(std::string const& name, std::string const& text, bool force)
    {
        Atomic_file_writer w;
        // Each step runs only if the one before it succeeded. A failure comes back with "error: "
        // in front, so it cannot match an expected path and the reason shows up in the test
        // output.
        if (!w.open(dir, name, force) ||
            !w.write(reinterpret_cast<uint8_t const*>(text.data()), text.size()) || !w.commit())
            return "error: " + w.error();
        return w.final_path();
    }

    qrbeam::test::Temp_dir tmp;
    std::string dir;
};

TEST_F(Atomic_write, existing_files_are_kept_unless_forced)
{
    // The first free number is taken: a.txt exists, so the second write goes to a-1.txt and the
    // third to a-2.txt. The forced write then replaces a.txt and leaves the numbered files alone.
    EXPECT_EQ(write("a.txt", "one", false), dir + "/a.txt");
    EXPECT_EQ(write("a.txt", "two", false), dir + "/a-1.txt");
    EXPECT_EQ(write("a.txt", "three", false), dir + "/a-2.txt");
    EXPECT_EQ(write("a.txt", "four", true), dir + "/a.txt");
    dir += "/";
    EXPECT_EQ(write("b.txt", "five", false), dir + "b.txt") << "no doubled '/'";
    // The slash is removed again and b.txt deleted, so that the listing below holds just the a
    // files. As the listing must match exactly, it also shows that no temporary file outlived the
    // four commits.
    dir.pop_back();
    unlink((dir + "/b.txt").c_str());
    EXPECT_EQ(entries(), (std::vector<std::string>{"a-1.txt", "a-2.txt", "a.txt"}));
    EXPECT_EQ(contents("a.txt"), "four");
    EXPECT_EQ(contents("a-1.txt"), "two");
    EXPECT_EQ(contents("a-2.txt"), "three");
}

TEST_F(Atomic_write, empty_file_and_a_symlink_in_the_way)
{
    ASSERT_EQ(symlink("/etc/passwd", (dir + "/link").c_str()), 0);
    // A symlink counts as a taken name, so the unforced write moves on to link-1. Zero bytes
    // followed by a commit still create a file.
    EXPECT_EQ(write("link", "", false), dir + "/link-1");
    EXPECT_EQ(contents("link-1"), "");
    // Forcing replaces the link itself, never the file it points to.
    EXPECT_EQ(write("link", "x", true), dir + "/link");
    struct stat st
    {
    };
    // lstat looks at the entry itself. stat would follow a link that was still there and report
    // its regular target, and the check would pass wrongly.
    ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Atomic_write, a_directory_of_that_name_is_never_replaced)
{
    ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
    // Force does not apply to a directory, so the writer falls back to a numbered name as if force
    // were off.
    EXPECT_EQ(write("d", "x", true), dir + "/d-1");
    rmdir((dir + "/d").c_str());
}

TEST_F(Atomic_write, nothing_is_left_without_commit)
{
    {
        // The writer is destroyed at the end of this block with no commit, and that must remove
        // its temporary file.
        Atomic_file_writer w;
        ASSERT_TRUE(w.open(dir, "partial.bin", false));
        uint8_t bytes[3] = {1, 2, 3};
        ASSERT_TRUE(w.write(bytes, sizeof bytes));
        EXPECT_EQ(entries().size(), 1u) << "the temporary file exists while writing";
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(Atomic_write, errors_name_the_place)
{
    Atomic_file_writer w;
    EXPECT_FALSE(w.open(dir + "/missing", "a", false));
    EXPECT_EQ(w.error(),
              "cannot create a file in '" + dir + "/missing': No such file or directory");

    std::string why;
    EXPECT_TRUE(qrbeam::receiver::is_writable_directory(dir, why));
    EXPECT_FALSE(qrbeam::receiver::is_writable_directory(dir + "/missing", why));
    EXPECT_EQ(why, "output directory '" + dir + "/missing': No such file or directory");
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the next check looks at it.
    std::ofstream(dir + "/plain") << "x";
    EXPECT_FALSE(qrbeam::receiver::is_writable_directory(dir + "/plain", why));
    EXPECT_EQ(why, "output directory '" + dir + "/plain': Not a directory");
}

} // namespace
