/*
 * Runs the versioned file layer on real files in temporary folders: loading with backup and
 * migration, saving, setting damaged files aside, line files, refusing what is no regular file,
 * and atomic writes. A typical test puts bytes at a path, calls one function, then checks both the
 * returned value or error and the names left in the folder, because a stray or missing copy is as
 * much a failure as a wrong value. The list tests share a small decoder that drops bad entries and
 * reports how many.
 */
#include "core/versioned.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using test_support::TempDir;
using versioned::Json;

namespace {

// A list file's record: its items, some of which may be unreadable.
struct Items {
  std::vector<std::string> items;
};

// Fails only when the list itself is missing or of another kind. An entry that is no string costs
// just that entry: ["a", 5, "b"] gives "a" and "b" with one skipped.
Result<Items> items_from_json(const Json& value) {
  if (!value.is_object() || !value.contains("items") || !value["items"].is_array()) {
    return Error("no items");
  }
  Items out;
  std::uint64_t skipped = 0;
  for (const Json& item : value["items"]) {
    if (item.is_string()) {
      out.items.push_back(item.get<std::string>());
    } else {
      ++skipped;
    }
  }
  // The record has no place for the count, so it is reported beside the return value. It is what
  // lets the loader keep a copy of a file that was read only in part.
  versioned::note_skipped(skipped);
  return out;
}

// Version 1 is the current one. A version 0 file, a bare array, goes through wrap_list to become
// an object with "items", which is the only form the decoder accepts. The result has three
// outcomes: an error, success without a value for a missing file, or the items.
Result<std::optional<Items>> load_items(const fs::path& p) {
  return versioned::load<Items>(p, 1, versioned::wrap_list, items_from_json);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  // Directory order is unspecified; sorting lets the tests compare whole lists of names.
  std::sort(out.begin(), out.end());
  return out;
}

// The one entry of `dir` whose name starts with `prefix`, or "" when not one.
std::string only_entry_starting(const fs::path& dir, const std::string& prefix) {
  std::string found;
  int count = 0;
  for (const std::string& name : names_in(dir)) {
    if (name.starts_with(prefix)) {
      found = name;
      ++count;
    }
  }
  // Two matches give "" just as none does, so a caller that expects a name also fails when a
  // second copy was left behind.
  return count == 1 ? found : "";
}

// Uses lstat, so a link would report its own mode and not its target's. A path that cannot be
// examined gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Versioned : public ::testing::Test {
 protected:
  TempDir dir{"voro-versioned"};
  // Built from `dir`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path tasks = dir.path() / "tasks.json";
};

TEST_F(Versioned, MissingFileIsNothingAndCreatesNothing) {
  Result<std::optional<Items>> loaded = load_items(tasks);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(Versioned, BareListIsBackedUpMigratedAndSavedWithVersionLast) {
  // A bare array carries no version and counts as version 0, which gives the backup its ".v0.bak"
  // name. The migration happens in memory only, so the file itself still reads "[]" after loading.
  dir.write("tasks.json", "[]");
  Result<std::optional<Items>> loaded = load_items(tasks);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_TRUE(*loaded);
  EXPECT_TRUE((*loaded)->items.empty());
  EXPECT_EQ("[]", dir.read("tasks.json.v0.bak"));
  EXPECT_EQ("[]", dir.read("tasks.json"));  // replaced only by the next save

  Json record = {{"items", Json::array()}};
  ASSERT_TRUE(versioned::save(tasks, 1, record));
  EXPECT_EQ("{\n  \"items\": [],\n  \"version\": 1\n}", dir.read("tasks.json"));
  EXPECT_EQ((std::vector<std::string>{"tasks.json", "tasks.json.v0.bak"}), names_in(dir.path()));
}

TEST_F(Versioned, SaveMovesAnExistingVersionMemberToTheEnd) {
  // The record's own 7 gives way to the version passed to save, and the member appears once, after
  // "a".
  Json record = {{"version", 7}, {"a", 1}};
  ASSERT_TRUE(versioned::save(tasks, 1, record));
  EXPECT_EQ("{\n  \"a\": 1,\n  \"version\": 1\n}", dir.read("tasks.json"));
}

TEST_F(Versioned, NewerFileIsBackedUpAndReadAsItIs) {
  // The loader asks for version 1 and finds 2. It still decodes the members it knows, and the
  // original bytes stay in a copy named after the file's own version.
  dir.write("tasks.json", R"({"items": ["x"], "version": 2})");
  Result<std::optional<Items>> loaded = load_items(tasks);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(std::vector<std::string>{"x"}, (*loaded)->items);
  EXPECT_EQ(R"({"items": ["x"], "version": 2})", dir.read("tasks.json.v2.bak"));
}

TEST_F(Versioned, UnreadableFilesAreSetAsideWithTheCause) {
  struct Case {
    const char* content;
    // The error chain without its first message, from the outer cause to the inner one.
    std::vector<std::string> causes;
  };
  // A version must be a whole number that is not negative and fits 32 bits: 1.0 is refused
  // although it equals 1, and 4294967296 is one past the largest value. The row with "items" as an
  // object has no version, so it fails in the migration from version 0 and carries two causes. The
  // last row has a good version and fails in items_from_json.
  const Case cases[] = {
      {R"({"items": [], "version": "1"})", {"invalid version: \"1\""}},
      {R"({"items": [], "version": 1.0})", {"invalid version: 1.0"}},
      {R"({"items": [], "version": -1})", {"invalid version: -1"}},
      {R"({"items": [], "version": 4294967296})", {"invalid version: 4294967296"}},
      {R"({"items": {}})", {"migrando da v0", "expected a list, found an object"}},
      {R"({"things": [], "version": 1})", {"no items"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    dir.write("tasks.json", c.content);
    Result<std::optional<Items>> loaded = load_items(tasks);
    ASSERT_FALSE(loaded);
    // The end of the name differs from run to run, so the copy is found by its beginning.
    std::string aside = only_entry_starting(dir.path(), "tasks.json.bad-");
    ASSERT_NE("", aside);
    EXPECT_FALSE(fs::exists(tasks));
    EXPECT_EQ(c.content, dir.read(aside));
    std::vector<std::string> chain = loaded.error().chain();
    // Must hold before the chain is taken apart below, where skipping the first message needs at
    // least one.
    ASSERT_EQ(c.causes.size() + 1, chain.size());
    EXPECT_EQ(tasks.native() + " is unreadable, kept at " + (dir.path() / aside).native(), chain[0]);
    EXPECT_EQ(c.causes, std::vector<std::string>(chain.begin() + 1, chain.end()));
    // The rows share one folder. A copy left here would make two matches in the next row, and
    // only_entry_starting would answer "". Removing a backup that does not exist is no error.
    fs::remove(dir.path() / aside);
    fs::remove(dir.path() / "tasks.json.v0.bak");
  }
}

TEST_F(Versioned, BadJsonIsSetAside) {
  dir.write("tasks.json", "{\"items\": [");
  Result<std::optional<Items>> loaded = load_items(tasks);
  ASSERT_FALSE(loaded);
  EXPECT_NE("", only_entry_starting(dir.path(), "tasks.json.bad-"));
  EXPECT_FALSE(fs::exists(tasks));
  // Looks for a fragment at the root of the chain, so the messages wrapped around it do not matter
  // here.
  EXPECT_NE(std::string::npos, loaded.error().root_cause().find("parse error")) << loaded.error().text();
}

// Bytes that are no text, or a folder in the file's place, will not read
// better later: they are set aside whole, so that the next save cannot
// overwrite them.
TEST_F(Versioned, InvalidUtf8OrAFolderIsAReadErrorAndIsSetAside) {
  // The byte 0xFF never occurs in UTF-8, while the JSON around it is well formed, so it is the
  // reading that fails and not the parsing.
  dir.write("tasks.json", "[\"\xFF\"]");
  Result<std::optional<Items>> loaded = load_items(tasks);
  ASSERT_FALSE(loaded);
  EXPECT_NE(std::string::npos,
            loaded.error().text().find("could not read " + tasks.native() + ": the file is not valid UTF-8"));
  std::string copy = only_entry_starting(dir.path(), "tasks.json.bad-");
  ASSERT_NE("", copy);
  EXPECT_EQ("[\"\xFF\"]", dir.read(copy));
  EXPECT_FALSE(std::filesystem::exists(tasks));

  // The damaged file has been moved away, so its name is free for a folder. The entry inside means
  // that the folder has content to lose and must be moved whole.
  std::filesystem::create_directories(tasks / "inside");
  ASSERT_FALSE(load_items(tasks));
  EXPECT_FALSE(std::filesystem::exists(tasks));
  // Counts names because there are now two copies with the same beginning, for which
  // only_entry_starting returns "".
  EXPECT_EQ(2u, names_in(dir.path()).size()) << "both set aside";
}

// Whatever stands at a path, the reader answers at once with the bytes, none,
// or an error naming the path and what stands there; it never blocks on a
// named pipe nobody writes and never reads a device on and on.
TEST_F(Versioned, ReaderRefusesWhatIsNotARegularFile) {
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder);
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  const fs::path dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "gone", dangling);
  const fs::path socket = dir.path() / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  // Binding is enough to create the socket's entry in the folder; nothing has to listen or
  // connect.
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  struct Case {
    fs::path at;
    std::string cause;
  } cases[] = {
      {folder, "it is a folder"},
      {pipe, "it is a named pipe"},
      {socket, "it is a socket"},
      {"/dev/zero", "it is a device"},
      {dangling, "it is a link to " + (dir.path() / "gone").native() + ", which does not exist"},
  };
  for (const Case& c : cases) {
    // The text reader and the byte reader must refuse with the same words.
    for (bool text : {true, false}) {
      Result<std::optional<std::string>> read = text ? versioned::read_file(c.at) : versioned::read_bytes(c.at);
      ASSERT_FALSE(read) << c.at;
      EXPECT_EQ("could not read " + c.at.native() + ": " + c.cause, read.error().text());
    }
  }
  ::close(listener);

  Result<std::optional<std::string>> missing = versioned::read_file(dir.path() / "missing");
  ASSERT_TRUE(missing);
  // A missing path is success without a value, unlike the dangling link above, which is an error
  // although it leads to no file either.
  EXPECT_FALSE(*missing);
  // `dir.write` hands back the path it wrote, which becomes the link's target. A link to a regular
  // file is followed.
  fs::create_symlink(dir.write("real", "through the link"), dir.path() / "link");
  EXPECT_EQ("through the link", versioned::read_file(dir.path() / "link").value().value());
  // The limit keeps the end of the file: the last 8 of the 16 bytes.
  EXPECT_EQ("the link", versioned::read_bytes(dir.path() / "link", 8).value().value());
  // Files under /proc say they are empty; their bytes still come.
  EXPECT_NE("", versioned::read_file("/proc/self/stat").value().value());
}

TEST_F(Versioned, SkippedEntriesKeepACopyAndTheFile) {
  const char* content = R"({"items": ["a", 5, "b"], "version": 1})";
  dir.write("tasks.json", content);
  Result<std::optional<Items>> loaded = load_items(tasks);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), (*loaded)->items);
  // The file stays in place, since it could be read in part. The copy holds the 5 that a later
  // save of "a" and "b" would lose.
  EXPECT_EQ(content, dir.read("tasks.json"));
  std::string copy = only_entry_starting(dir.path(), "tasks.json.bad-");
  ASSERT_NE("", copy);
  EXPECT_EQ(content, dir.read(copy));
}

TEST_F(Versioned, SetAsideNumbersNamesTakenWithinOneMillisecond) {
  // The plain name is free at first. Once it and "-1" are taken, the answer is "-2", so no earlier
  // copy is overwritten.
  EXPECT_EQ("state.json.bad-1000", versioned::set_aside_at(dir.path() / "state.json", 1000).filename());
  dir.write("state.json.bad-1000", "");
  dir.write("state.json.bad-1000-1", "");
  EXPECT_EQ("state.json.bad-1000-2", versioned::set_aside_at(dir.path() / "state.json", 1000).filename());
  // A folder takes the name too.
  std::filesystem::create_directory(dir.path() / "state.json.bad-1000-2");
  EXPECT_EQ("state.json.bad-1000-3", versioned::set_aside_at(dir.path() / "state.json", 1000).filename());
}

// A file of one value a line: what reads is given back, and a damaged file
// is mended once, so that appends go on after a whole line and the next read
// finds nothing to say.
TEST_F(Versioned, LinesFilesKeepWhatReadsAndAreMendedOnce) {
  struct Case {
    const char* name;
    std::string bytes;                // the file, unless `folder` stands in its place
    bool folder;
    std::vector<std::string> values;  // the values read, dumped
    std::string after;                // the file afterwards ("-": gone)
    bool copy;                        // a whole copy kept beside it
  };
  // In the third row 7 and {"odd":1} are valid JSON but fail the caller's check, so they are
  // dropped like the line that does not parse. Where no line is left, the file goes away instead
  // of staying empty. An empty file goes without a copy, as it holds nothing to keep.
  const Case cases[] = {
      {"sound", "{\"at\":1}\n{\"at\":2}\n", false, {"{\"at\":1}", "{\"at\":2}"}, "{\"at\":1}\n{\"at\":2}\n", false},
      {"last line cut short", "{\"at\":1}\n{\"at\"", false, {"{\"at\":1}"}, "{\"at\":1}\n", true},
      {"bad lines among good", "7\n{\"at\":1}\nnot json\n{\"odd\":1}\n", false, {"{\"at\":1}"}, "{\"at\":1}\n", true},
      {"no line reads", "\xff\xfe\n[1]\n", false, {}, "-", true},
      {"empty", "", false, {}, "-", false},
      {"a folder", "", true, {}, "-", true},
  };
  // The caller decides which values count: here an object with "at".
  auto sound = [](const Json& v) { return v.is_object() && v.contains("at"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that copies from one row are not found in the next.
    TempDir here{"voro-lines"};
    const fs::path file = here.path() / "log.jsonl";
    if (c.folder) {
      fs::create_directories(file / "inside");
    } else {
      here.write("log.jsonl", c.bytes);
    }
    versioned::Lines read = versioned::load_lines(file, sound);
    std::vector<std::string> values;
    for (const Json& v : read.values) values.push_back(v.dump());
    EXPECT_EQ(c.values, values);
    // The std::string makes this compare text and not pointers. A note is expected for each row
    // but the sound one.
    EXPECT_EQ(std::string(c.name) != "sound", read.note.has_value());
    if (c.after == "-") {
      // Looks at the entry itself without following links, so even a dangling link would count as
      // still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    } else {
      EXPECT_EQ(c.after, here.read("log.jsonl"));
    }
    const std::string copy = only_entry_starting(here.path(), "log.jsonl.bad-");
    EXPECT_EQ(c.copy, !copy.empty());
    // A folder set aside has no bytes to compare; that its copy exists is checked above.
    if (!copy.empty() && !c.folder) EXPECT_EQ(c.bytes, here.read(copy));
    // Mended: the next read says nothing.
    EXPECT_FALSE(versioned::load_lines(file, sound).note);
  }
}

TEST(VersionedWrapList, WrapsArraysAndNamesOtherKinds) {
  Json list = Json::array({1});
  ASSERT_TRUE(versioned::wrap_list(0, list));
  EXPECT_EQ(R"({"items":[1]})", list.dump());
  Json later = "kept";
  EXPECT_TRUE(versioned::wrap_list(1, later));
  // At version 1 there is nothing to wrap, and the step succeeds even on a string, which it
  // refuses at version 0.
  struct Case {
    Json value;
    const char* kind;
  };
  const Case cases[] = {{nullptr, "null"}, {true, "a boolean"}, {1.5, "a number"}, {"x", "a string"}, {Json::object(), "an object"}};
  for (const Case& c : cases) {
    // wrap_list changes the value it is given, so it works on a copy of the constant row.
    Json value = c.value;
    Status s = versioned::wrap_list(0, value);
    ASSERT_FALSE(s);
    EXPECT_EQ(std::string("expected a list, found ") + c.kind, s.error().text());
  }
}

TEST(VersionedNames, SuffixGoesAfterTheFileName) {
  EXPECT_EQ("/a/b.json.v0.bak", versioned::with_name_suffix("/a/b.json", ".v0.bak").native());
  // A trailing slash is dropped, so the suffix joins the name "b" instead of making a new entry
  // inside that folder. The root and the empty path have no name, and there the suffix becomes the
  // whole name.
  EXPECT_EQ("/a/b.x", versioned::with_name_suffix("/a/b/", ".x").native());
  EXPECT_EQ("/.x", versioned::with_name_suffix("/", ".x").native());
  EXPECT_EQ(".x", versioned::with_name_suffix("", ".x").native());
}

class VersionedWrite : public ::testing::Test {
 protected:
  TempDir dir{"voro-write"};
};

TEST_F(VersionedWrite, WritersReplaceTheFileAndLeaveNothingBehind) {
  fs::path target = dir.path() / "sub" / "state.json";
  // "sub" does not exist yet, so the writer has to create the parent folder as well.
  ASSERT_TRUE(versioned::write_atomic(target, "one"));
  EXPECT_EQ("one", dir.read("sub/state.json"));
  EXPECT_EQ(0600u, mode_of(target) & 0777);
  // The length is given because a plain literal would end at the null byte; all 9 bytes must
  // arrive.
  ASSERT_TRUE(versioned::write_atomic_synced(target, std::string("two\0bytes", 9)));
  EXPECT_EQ(std::string("two\0bytes", 9), dir.read("sub/state.json"));
  // Any temporary file left by either writer would show up in this list.
  EXPECT_EQ(std::vector<std::string>{"state.json"}, names_in(dir.path() / "sub"));
}

TEST_F(VersionedWrite, FailedRenameRemovesTheTemporaryFile) {
  // A folder with an entry in the target's place: the rename cannot replace it.
  dir.write("state.json/inside", "x");
  fs::path target = dir.path() / "state.json";
  // Both writers have the same signature and must fail alike, with the folder untouched and no
  // other name beside it.
  for (auto write : {versioned::write_atomic, versioned::write_atomic_synced}) {
    Status s = write(target, "data");
    ASSERT_FALSE(s);
    EXPECT_EQ("could not write " + target.native(), s.error().message());
    EXPECT_EQ(std::vector<std::string>{"state.json"}, names_in(dir.path()));
  }
}

TEST_F(VersionedWrite, ModeWriterMakesAPrivateFolderAndFile) {
  fs::path secrets = dir.path() / "secrets";
  fs::create_directory(secrets);
  fs::permissions(secrets, fs::perms(0755));
  // This mask would turn a file created with 0600 into 0400, so the 0600 expected below holds only
  // if the writer sets the mode itself. The folder, made 0755 above, must likewise be narrowed to
  // 0700.
  mode_t old_mask = umask(0277);
  Result<fs::path> temp = versioned::write_atomic_mode(secrets, "key", "s3cret");
  // Restored before the first assertion: a failing one leaves the test at once, and the mask
  // belongs to the whole process.
  umask(old_mask);
  ASSERT_TRUE(temp) << temp.error().text();
  EXPECT_EQ(secrets, temp->parent_path());
  // The returned path is the temporary file, not "key"; nothing has been renamed at this point.
  EXPECT_TRUE(temp->filename().native().starts_with(".key.tmp-"));
  EXPECT_EQ(0700u, mode_of(secrets));
  EXPECT_EQ(0600u, mode_of(*temp));
  EXPECT_EQ("s3cret", dir.read(fs::path("secrets") / temp->filename()));
}

TEST_F(VersionedWrite, ModeWriterRefusesWhatIsNotAFolder) {
  dir.write("file", "x");
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  for (const char* name : {"file", "link"}) {
    Result<fs::path> temp = versioned::write_atomic_mode(dir.path() / name, "key", "s");
    ASSERT_FALSE(temp);
    EXPECT_EQ((dir.path() / name).native() + " is not a folder", temp.error().text());
  }
  // The link leads to a real folder and is refused all the same; this shows that nothing was
  // written through it.
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

}  // namespace

// The damaged-file table of the state files read with decode_or_aside: each
// damage is set aside whole with one line, and the next read finds no file.
TEST(VersionedDecodeOrAside, EveryDamageIsSetAsideWholeAndOnce) {
  // Parses without exceptions: broken JSON gives a discarded value, which is not an object and so
  // ends in the same error as a wrong shape.
  auto decode = [](std::string_view text) -> Result<std::vector<std::string>> {
    Json value = Json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("sites") || !value["sites"].is_array()) return Error("not a list");
    return value["sites"].get<std::vector<std::string>>();
  };
  struct Case {
    const char* name;
    std::string bytes;  // unless `folder`
    bool folder = false;
  };
  const std::string whole = R"({"sites": ["a.test", "b.test"]})";
  // The first row cuts the text after 14 bytes, inside the first name: {"sites": ["a. is what
  // remains. An empty file counts as damage here and is set aside with a copy, unlike an empty
  // line file.
  const Case cases[] = {
      {"truncated", whole.substr(0, 14)},
      {"random", "\x8f\x01\xfe garbage \x00\x13"},
      {"empty", ""},
      {"a folder", "", true},
      {"half JSON", R"({"sites": ["a.test", )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here{"voro-aside"};
    const fs::path file = here.path() / "sites.json";
    if (c.folder) {
      fs::create_directories(file / "inside");
    } else {
      here.write("sites.json", c.bytes);
    }
    // The reader answers through two channels: the returned value, absent on damage, and this line
    // for the user.
    std::optional<std::string> note;
    EXPECT_FALSE(versioned::decode_or_aside<std::vector<std::string>>(file, decode, note));
    ASSERT_TRUE(note);
    const std::string aside = only_entry_starting(here.path(), "sites.json.bad-");
    ASSERT_NE("", aside);
    EXPECT_NE(std::string::npos, note->find("set aside as " + aside)) << *note;
    if (!c.folder) EXPECT_EQ(c.bytes, here.read(aside));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    std::optional<std::string> again;
    // The damaged file is gone, so the second read is that of a missing file: no value, and no
    // second note about the same damage.
    EXPECT_FALSE(versioned::decode_or_aside<std::vector<std::string>>(file, decode, again));
    EXPECT_FALSE(again);
  }
  // The sound file is the counterpart: its value comes back and the note stays unset.
  TempDir here{"voro-aside"};
  here.write("sites.json", whole);
  std::optional<std::string> note;
  std::optional<std::vector<std::string>> read =
      versioned::decode_or_aside<std::vector<std::string>>(here.path() / "sites.json", decode, note);
  ASSERT_TRUE(read);
  EXPECT_EQ((std::vector<std::string>{"a.test", "b.test"}), *read);
  EXPECT_FALSE(note);
}
