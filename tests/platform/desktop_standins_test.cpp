// The Linux stand-ins of the desktop services: file URLs and bookmarks,
// desktop pictures kept in a state folder, and the GTK bookmarks file as the
// sidebar favourites.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/env.hpp"
#include "platform/linux/file_icon_store.hpp"
#include "platform/linux/file_url_text.hpp"
#include "platform/linux/gtk_bookmarks_favorites.hpp"
#include "platform/linux/standin_desktop_pictures.hpp"
#include "platform/linux/standin_file_urls.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tandrel::platform;
using tandrel::test::MapEnv;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;

namespace {

// Built with an explicit length because a string literal converted to std::string would stop at
// the NUL and give an empty string.
const std::string kNul(1, '\0');

TEST(StandinFileUrls, AbsoluteFileUrls) {
  TempDir dir;
  fs::create_directories(dir / "Visual Studio Code.app");
  write_file(dir / "a&b #1%.txt", "x");
  StandinFileUrls urls;
  const std::string base = "file://" + dir.path().string();

  // An existing folder's URL ends in a slash, and each space becomes %20.
  EXPECT_EQ(urls.absolute_file_url((dir / "Visual Studio Code.app").string()),
            base + "/Visual%20Studio%20Code.app/");
  // '&' is left as it is, while space, '#' and '%' are escaped: "a&b #1%.txt" becomes
  // "a&b%20%231%25.txt".
  EXPECT_EQ(urls.absolute_file_url((dir / "a&b #1%.txt").string()), base + "/a&b%20%231%25.txt");
  // The path need not exist: it gets no trailing slash, and each byte outside ASCII is written as
  // % and two upper-case hex digits.
  EXPECT_EQ(urls.absolute_file_url("/no/such/caf\xC3\xA9"), "file:///no/such/caf%C3%A9");
  EXPECT_EQ(urls.absolute_file_url(""), std::nullopt);
  EXPECT_EQ(urls.absolute_file_url("/tmp" + kNul + "x"), std::nullopt);

  // A relative path is taken from the working directory.
  const auto cwd = fs::current_path();
  // EXPECT_EQ rather than ASSERT is used before the restore, so the working directory is put back
  // even when a check fails.
  fs::current_path(dir.path());
  EXPECT_EQ(urls.absolute_file_url("Visual Studio Code.app"),
            base + "/Visual%20Studio%20Code.app/");
  fs::current_path(cwd);
}

TEST(StandinFileUrls, AbsolutePathFailuresAreErrors) {
  EXPECT_EQ(linux_standin::absolute_path("").error(), std::errc::invalid_argument);
  EXPECT_EQ(linux_standin::absolute_path("a" + kNul).error(), std::errc::invalid_argument);

  // A working directory that was removed cannot be read: a relative path is
  // then an error, not some other folder's file.
  TempDir dir;
  fs::create_directories(dir / "gone");
  const auto cwd = fs::current_path();
  // The process enters the folder and then removes it, so the working directory can no longer be
  // read.
  fs::current_path(dir / "gone");
  fs::remove(dir / "gone");
  const auto relative = linux_standin::absolute_path("x");
  const auto url = StandinFileUrls().absolute_file_url("x");
  // The old working directory is restored before the checks, so a failing check cannot leave later
  // tests running in a removed folder.
  fs::current_path(cwd);
  EXPECT_EQ(relative.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(url, std::nullopt);
}

TEST(StandinFileUrls, UrlPaths) {
  StandinFileUrls urls;
  // A host is accepted only when it is empty or localhost, and the scheme is matched without
  // regard to case. A trailing slash is dropped except for the root. A malformed escape such as %2
  // is kept literally, and a query or fragment is cut off. An escaped NUL, another host, another
  // scheme or an empty string gives no path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///Users/a/Pictures/x%20y.png", "/Users/a/Pictures/x y.png"},
      {"file://localhost/a/b/", "/a/b"},
      {"FILE:///a", "/a"},
      {"file:///", "/"},
      {"file:///a%2", "/a%2"},
      {"file:///a?q=1#f", "/a"},
      {"file://server/a", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(urls.url_path(url), path) << url;
}

TEST(StandinFileUrls, BookmarksOnlyForExistingFiles) {
  TempDir dir;
  write_file(dir / "app", "x");
  StandinFileUrls urls;
  const std::string path = (dir / "app").string();
  const auto book = urls.minimal_bookmark(path);
  ASSERT_TRUE(book);
  // The expected layout is the four bytes "book", then the path length in four bytes with the low
  // byte first, then the path bytes. Writing it this way holds only for paths shorter than 256
  // bytes, since the size is cast to uint8_t.
  std::vector<std::uint8_t> expected{'b', 'o', 'o', 'k', static_cast<std::uint8_t>(path.size()),
                                     0,   0,   0};
  expected.insert(expected.end(), path.begin(), path.end());
  EXPECT_EQ(*book, expected);

  EXPECT_EQ(urls.minimal_bookmark((dir / "missing").string()), std::nullopt);
  // The part before the NUL exists, the path as a whole does not.
  EXPECT_EQ(urls.minimal_bookmark(path + kNul + "x"), std::nullopt);
}

TEST(StandinDesktopPictures, ScreensFromTheStateFolder) {
  TempDir dir;
  // The pictures folder does not exist yet; the object is only given its location.
  StandinDesktopPictures pictures(dir / "pictures");
  // Nothing set up: one main screen without a picture.
  EXPECT_EQ(pictures.screens(), std::vector<std::string>{"main"});
  EXPECT_EQ(pictures.main_screen(), "main");
  EXPECT_EQ(pictures.picture_url("main"), std::nullopt);

  // A name with path parts such as "../evil" is skipped, a trailing \r is trimmed and blank lines
  // are ignored, which leaves two screens. The first of them becomes the main screen.
  write_file(dir / "pictures/screens", "left\n../evil\nright\r\n\n");
  EXPECT_EQ(pictures.screens(), (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(pictures.main_screen(), "left");

  // An existing but empty screens file means no screens at all and no main screen, unlike a
  // missing file, which means one "main".
  write_file(dir / "pictures/screens", "");
  EXPECT_TRUE(pictures.screens().empty());
  EXPECT_EQ(pictures.main_screen(), std::nullopt);
}

TEST(StandinDesktopPictures, SetsAndRefusesPictures) {
  TempDir dir;
  StandinDesktopPictures pictures(dir / "pictures");
  write_file(dir / "pictures/screens", "main\nside\n");
  // A "<screen>.refuse" file makes setting that screen's picture fail. The error is the file's
  // text without its trailing newline.
  write_file(dir / "pictures/side.refuse", "The operation couldn\xE2\x80\x99t be completed.\n");

  ASSERT_TRUE(pictures.set_picture_url("main", "file:///a%20b.png"));
  EXPECT_EQ(read_file(dir / "pictures/main.url"), "file:///a%20b.png");
  EXPECT_EQ(pictures.picture_url("main"), "file:///a%20b.png");

  const auto refused = pictures.set_picture_url("side", "file:///a.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The operation couldn\xE2\x80\x99t be completed.");
  EXPECT_FALSE(fs::exists(dir / "pictures/side.url"));
  // A screen name with path parts is refused, so nothing can be written outside the pictures
  // folder.
  EXPECT_FALSE(pictures.set_picture_url("../x", "file:///a.png"));
}

class GtkBookmarks : public ::testing::Test {
 protected:
  fs::path bookmarks() const { return home_ / ".config/gtk-3.0/bookmarks"; }
  // The declaration order is needed: env_ is built before favorites_, which takes it, and dir_
  // before home_, which is derived from it.
  std::shared_ptr<MapEnv> env_ = std::make_shared<MapEnv>();
  TempDir dir_;
  fs::path home_ = dir_ / "home";
  GtkBookmarksFavorites favorites_{env_};

  // HOME is set after favorites_ was built and is changed again in later tests, so the value it
  // sees is the one in env_ when open is called.
  void SetUp() override { env_->set("HOME", home_.string()); }
};

TEST_F(GtkBookmarks, ReadsItemsThatResolve) {
  fs::create_directories(dir_ / "Work Docs");
  fs::create_directories(dir_ / "plain");
  const std::string base = "file://" + dir_.path().string();
  // Each line holds a URL, then optionally a space and a display name. The blank line is skipped
  // and the \r\n ending is trimmed, which leaves four items.
  write_file(bookmarks(), base + "/Work%20Docs Docs for work\n" + base + "/plain/\r\n\n" +
                              "sftp://host/srv Server\n" + base + "/gone Gone\n");

  auto session = favorites_.open();
  ASSERT_TRUE(session);
  const auto items = session->snapshot();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  // %20 is decoded and the trailing slash of "/plain/" is dropped from the resolved path.
  EXPECT_EQ(session->resolved_path((*items)[0]), (dir_ / "Work Docs").string());
  EXPECT_EQ(session->display_name((*items)[0]), "Docs for work");
  EXPECT_EQ(session->resolved_path((*items)[1]), (dir_ / "plain").string());
  EXPECT_EQ(session->display_name((*items)[1]), std::nullopt);
  EXPECT_EQ(session->resolved_path((*items)[2]), std::nullopt);  // not a local file
  EXPECT_EQ(session->display_name((*items)[2]), "Server");
  EXPECT_EQ(session->resolved_path((*items)[3]), std::nullopt);  // target missing
}

TEST_F(GtkBookmarks, ChangesRewriteTheFile) {
  fs::create_directories(dir_ / "a");
  const std::string base = "file://" + dir_.path().string();
  write_file(bookmarks(), "sftp://host/srv Server\n" + base + "/a A\n");

  auto session = favorites_.open();
  ASSERT_TRUE(session);
  // Item 1 is the "a" line. Outside begin_changes, each change rewrites the file at once.
  session->remove((*session->snapshot())[1]);
  EXPECT_EQ(read_file(bookmarks()), "sftp://host/srv Server\n");

  using Insert = FavoritesSession::Insert;
  // The space in the path is escaped in the stored URL. An empty name stores the URL alone, an
  // empty path or one with a NUL is BadPath, and a name with a newline is Refused because it would
  // break the one-line-per-item format.
  EXPECT_EQ(session->insert_last("My Stuff", "/data/my stuff"), Insert::Added);
  EXPECT_EQ(session->insert_last("", "/data/x"), Insert::Added);
  EXPECT_EQ(session->insert_last("bad", ""), Insert::BadPath);
  EXPECT_EQ(session->insert_last("bad", "/a" + kNul + "b"), Insert::BadPath);
  EXPECT_EQ(session->insert_last("two\nlines", "/data/y"), Insert::Refused);
  EXPECT_EQ(read_file(bookmarks()),
            "sftp://host/srv Server\nfile:///data/my%20stuff My Stuff\nfile:///data/x\n");
}

TEST_F(GtkBookmarks, HeldChangesAreStoredOnceAtTheEnd) {
  fs::create_directories(dir_ / "a");
  const std::string original = "sftp://host/srv Server\nfile://" + dir_.path().string() + "/a A\n";
  write_file(bookmarks(), original);

  auto session = favorites_.open();
  ASSERT_TRUE(session);
  // Between begin_changes and end_changes the file is left as it is. A refused insert does not
  // drop the other changes held so far.
  session->begin_changes();
  session->remove((*session->snapshot())[1]);
  EXPECT_EQ(session->insert_last("B", "/data/b"), FavoritesSession::Insert::Added);
  EXPECT_EQ(session->insert_last("two\nlines", "/data/y"), FavoritesSession::Insert::Refused);
  EXPECT_EQ(read_file(bookmarks()), original);
  EXPECT_TRUE(session->end_changes());
  EXPECT_EQ(read_file(bookmarks()), "sftp://host/srv Server\nfile:///data/b B\n");

  // Stored at the end or not at all: a folder in the file's place refuses them.
  fs::remove(bookmarks());
  // A folder where the file belongs makes the single write in end_changes fail, so it returns
  // false even though the insert reported Added.
  fs::create_directories(bookmarks());
  session->begin_changes();
  EXPECT_EQ(session->insert_last("C", "/data/c"), FavoritesSession::Insert::Added);
  EXPECT_FALSE(session->end_changes());
}

TEST(StandinFileIcons, ABatchSetsEveryUsableIconAndDropsUnusedImages) {
  TempDir dir;
  // Images are recognised by their leading signature. The text "not an image" and the entry for a
  // missing file are skipped, so two of the four entries are set.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "one";
  const std::string gif = "GIF89a-two";
  for (const char* name : {"a", "b", "c"}) write_file(dir / name, "x");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  FileIconStore store(dir / "icons");

  const std::vector<FileIcons::CustomIcon> first = {
      {a, png}, {b, gif}, {c, "not an image"}, {(dir / "missing").string(), png}};
  EXPECT_EQ(store.set_custom_icons(first), 2u);
  EXPECT_EQ(store.custom_icon(a), png);
  EXPECT_EQ(store.custom_icon(b), gif);
  EXPECT_EQ(store.custom_icon(c), std::nullopt);

  // A later batch keeps the other files' icons; an image no file uses goes.
  fs::remove(dir / "a");
  const std::vector<FileIcons::CustomIcon> second = {{c, gif}};
  EXPECT_EQ(store.set_custom_icons(second), 1u);
  EXPECT_EQ(store.custom_icon(b), gif);
  EXPECT_EQ(store.custom_icon(c), gif);
  std::size_t images = 0;
  for (const auto& entry : fs::directory_iterator(dir / "icons")) {
    images += entry.path().extension() == ".img" ? 1 : 0;
  }
  EXPECT_EQ(images, 1u);
}

// A batch naming many files of one folder (a shortcut folder) looks them up
// through one listing: the missing ones still get no icon.
TEST(StandinFileIcons, AManyFileBatchSkipsTheMissingFiles) {
  TempDir dir;
  const std::string gif = "GIF89a-many";
  fs::create_directories(dir / "many");
  std::vector<FileIcons::CustomIcon> batch;
  // Files with i % 10 == 3 (3, 13, 23 and 33) are never written, so 36 of the 40 entries get an
  // icon.
  for (int i = 0; i < 40; ++i) {
    const fs::path file = dir / "many" / ("f" + std::to_string(i));
    if (i % 10 != 3) write_file(file, "x");
    batch.push_back({file.string(), gif});
  }
  FileIconStore store(dir / "icons");
  EXPECT_EQ(store.set_custom_icons(batch), 36u);
  for (int i = 0; i < 40; ++i) {
    const std::string file = (dir / "many" / ("f" + std::to_string(i))).string();
    EXPECT_EQ(store.custom_icon(file).has_value(), i % 10 != 3) << file;
  }
}

// The state folders hold wallpaper addresses and the paths of the user's
// files: what the stand-ins create is the owner's alone, whatever the umask.
TEST(StandinState, FoldersAndFilesTheStandinsCreateArePrivate) {
  TempDir dir;
  ::umask(022);
  StandinDesktopPictures pictures(dir / "state/pictures");
  ASSERT_TRUE(pictures.set_picture_url("main", "file:///a.png"));
  write_file(dir / "a", "x");
  FileIconStore icons(dir / "state/icons");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "one";
  const std::vector<FileIcons::CustomIcon> batch = {{(dir / "a").string(), png}};
  ASSERT_EQ(icons.set_custom_icons(batch), 1u);
  for (const char* folder : {"state", "state/pictures", "state/icons"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  for (const char* folder : {"state/pictures", "state/icons"}) {
    for (const auto& entry : fs::directory_iterator(dir / folder)) {
      struct stat st {};
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
    }
  }
}

TEST_F(GtkBookmarks, MissingFileIsAnEmptyListCreatedOnFirstChange) {
  auto session = favorites_.open();
  ASSERT_TRUE(session);
  // A missing bookmarks file reads as an empty list. The first insert creates the file and, with
  // it, its .config/gtk-3.0 folders under HOME.
  EXPECT_TRUE(session->snapshot()->empty());
  EXPECT_EQ(session->insert_last("A", "/a"), FavoritesSession::Insert::Added);
  EXPECT_EQ(read_file(bookmarks()), "file:///a A\n");
}

TEST_F(GtkBookmarks, CannotOpenWithoutHomeOrAReadableFile) {
  // A folder where the bookmarks file belongs cannot be read, so open returns nullptr. An empty
  // HOME or an unset HOME does the same.
  fs::create_directories(bookmarks());  // a folder where the file belongs
  EXPECT_EQ(favorites_.open(), nullptr);

  env_->set("HOME", "");
  EXPECT_EQ(favorites_.open(), nullptr);
  GtkBookmarksFavorites no_home(std::make_shared<MapEnv>());
  EXPECT_EQ(no_home.open(), nullptr);
}

}  // namespace
