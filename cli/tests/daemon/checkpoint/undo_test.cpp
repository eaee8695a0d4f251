// Turns and their undo through the checkpoint worker, against real
// repositories: what a turn records, what an undo puts back, what it refuses
// to overwrite, and how an undo cut short is finished.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/checkpoint/undo.h"
#include "cli/daemon/session/activity.h"
#include "cli/tests/daemon/checkpoint/checkpoint_support.h"
#include "tests/support/wait.h"

namespace checkpoint_test {
namespace {

using test_support::GitRepo;

// Joins HEAD, the refs, the index and the object counts into one string that is only compared for
// equality. The counts would reveal an object written into the project's own store, even if no ref
// or index entry pointed to it.
std::string project_state(const GitRepo& repo) {
  return repo.git({"rev-parse", "HEAD"}) + repo.git({"for-each-ref"}) + repo.git({"ls-files", "-s"}) +
         repo.git({"count-objects", "-v"});
}

// A repository with a, c and z committed, a session in it, and one turn
// that edits a, adds d/e/new.txt and deletes c.
struct TurnRig : Rig {
  GitRepo repo;
  proto::SessionId id;
  std::string project;

  TurnRig() {
    repo.write("a", "a1\n");
    repo.write("c", "c1\n");
    repo.write("z", "z1\n");
    repo.commit("files");
    // Taken after the commit and before the session exists, so any later difference comes from the
    // recording or the undo.
    project = project_state(repo);
    id = add_session(repo.path(), "S");
    // The start has to be recorded before the edits and the end after them, because an undo works
    // on the difference between the two: a, c and d/e/new.txt.
    turn_start(id, repo.path());
    repo.write("a", "a2\n");
    repo.write("d/e/new.txt", "new\n");
    fs::remove(repo.path() / "c");
    turn_end(id, repo.path());
  }
  fs::path at(const char* p) const { return repo.path() / p; }
};

TEST(Undo, ATurnIsRecordedUndoneAndRedone) {
  TurnRig r;
  auto changes = r.entries<proto::ActivityKind::Changes>(r.id);
  ASSERT_EQ(changes.size(), 1u);
  // One edited, one deleted and one added path make 3; z was not touched and is not counted.
  EXPECT_EQ(changes[0].files, 3u);
  EXPECT_FALSE(changes[0].restore);

  Result<std::uint32_t> undone = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(*undone, 3u);
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), "");
  // The folders go too, not just new.txt, because the turn had created them.
  EXPECT_FALSE(fs::exists(r.at("d")));
  EXPECT_EQ(read(r.at("c")), "c1\n");
  EXPECT_EQ(read(r.at("a")), "a1\n");
  EXPECT_EQ(project_state(r.repo), r.project);
  EXPECT_FALSE(fs::exists(cp::journal_path(r.id)));
  changes = r.entries<proto::ActivityKind::Changes>(r.id);
  // An undo is logged as a change of its own, marked as a restore. That entry is what makes the
  // second undo below a redo.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[1].restore);

  // Again: the undo itself is undone.
  Result<std::uint32_t> redone = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
  ASSERT_TRUE(redone) << redone.error().text();
  EXPECT_EQ(read(r.at("a")), "a2\n");
  EXPECT_EQ(read(r.at("d/e/new.txt")), "new\n");
  EXPECT_FALSE(fs::exists(r.at("c")));
}

// Runs the undo of the newest turn in a child process held between its
// deletions and its checkout, and kills it there with SIGKILL.
bool kill_in_the_middle(TurnRig& r) {
  // The undo creates this file when it reaches the pause, which tells the parent that the
  // deletions are done.
  const fs::path marker = r.home.path() / "paused";
  const std::string target = r.undo_point(r.id);
  // The child works on a copy of the rig's memory, so after the kill only what it wrote to disk is
  // left, as after a daemon that was killed. The pause variable is set in the child alone and
  // cannot hold up a later undo in the parent.
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setenv("VORO_TEST_UNDO_PAUSE", marker.c_str(), 1);
    (void)r.undo(r.id, r.repo.path(), target);
    ::_exit(0);
  }
  // If the marker does not appear within 30 seconds, the child is still killed and reaped, and the
  // caller gets false. Reaping it means that nothing writes to the repository any more once this
  // returns.
  bool paused = test_support::wait_until([&] { return fs::exists(marker); }, std::chrono::seconds(30));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return paused;
}

TEST(Undo, HandEditsAfterTheTurnAreNeverOverwritten) {
  TurnRig r;
  r.repo.write("a", "mine\n");
  Result<std::uint32_t> refused = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "S: undoing would overwrite changes made after the turn to a; nothing was undone");
  // The longer text also names a safety point, which the bare message compared above does not
  // contain.
  EXPECT_TRUE(refused.error().text().find("safety point ") != std::string::npos);
  EXPECT_EQ(read(r.at("a")), "mine\n");
  // A refusal covers the whole undo: only a was edited by hand, yet new.txt is not deleted and c
  // is not brought back.
  EXPECT_TRUE(fs::exists(r.at("d/e/new.txt")));
  EXPECT_FALSE(fs::exists(r.at("c")));

  // With the turn's own text back in a, that path matches the turn's end again. The edit of z does
  // not matter, as z is not among the paths the turn changed.
  r.repo.write("a", "a2\n");
  r.repo.write("z", "z edited\n");
  Result<std::uint32_t> undone = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(read(r.at("a")), "a1\n");
  EXPECT_EQ(read(r.at("z")), "z edited\n");
}

TEST(Undo, AFileInTheWayThatNoPointHoldsIsNotOverwritten) {
  TurnRig r;
  // c is gone after the turn; an ignored file now sits at its place.
  r.repo.write(".git/info/exclude", "c\n");
  // Git skips c as ignored, so no restore point has a copy of this text, and writing c1 over it
  // would lose it for good.
  r.repo.write("c", "ignored but mine\n");
  Result<std::uint32_t> refused = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("to c;"), std::string::npos);
  EXPECT_EQ(read(r.at("c")), "ignored but mine\n");
}

TEST(Undo, UntrackedSecretsAndLargeFilesSurvive) {
  TurnRig r;
  r.repo.write(".env", "KEY=1\n");
  r.repo.write("id_rsa.pub", "ssh-rsa\n");
  // A file whose name is a lone star: taken as a pattern instead of a literal path, it would match
  // every file.
  r.repo.write("*", "star\n");
  {
    std::ofstream big(r.at("big.bin"), std::ios::binary);
    // Seeking to the limit and writing one byte gives a size of the limit plus 1, the smallest
    // that is too large, without writing all the bytes before it.
    big.seekp(static_cast<std::streamoff>(cp::kMaxUntrackedFile));
    big.put('x');
  }
  // An undo and then its redo, so that a loss in either direction would show.
  for (int i = 0; i < 2; ++i) {
    Result<std::uint32_t> undone = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
    ASSERT_TRUE(undone) << undone.error().text();
  }
  EXPECT_EQ(read(r.at(".env")), "KEY=1\n");
  EXPECT_EQ(read(r.at("id_rsa.pub")), "ssh-rsa\n");
  EXPECT_EQ(read(r.at("*")), "star\n");
  EXPECT_EQ(fs::file_size(r.at("big.bin")), cp::kMaxUntrackedFile + 1);
  auto changes = r.entries<proto::ActivityKind::Changes>(r.id);
  Result<cp::RepoPaths> repo = cp::open_repo(r.repo.path(), cp::store_dir(r.id));
  ASSERT_TRUE(repo);
  // Surviving on disk is not enough: the secrets and the large file must also be absent from the
  // recorded tree, while the star file is in it like any other untracked file.
  auto files = tree_files(*repo, changes.back().to);
  EXPECT_FALSE(holds(files, ".env") || holds(files, "id_rsa.pub") || holds(files, "big.bin"));
  EXPECT_TRUE(holds(files, "*"));
}

TEST(Undo, RefusalsBeforeAnyGitWork) {
  TurnRig r;
  // Handed to git as it stands, this would be read as an option and could create the file x. It
  // gets the same answer as an unknown point.
  Result<std::uint32_t> option = r.undo(r.id, r.repo.path(), "--output=x");
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().message(), "restore point not found");
  EXPECT_FALSE(fs::exists(r.at("x")));
  // Well formed as an object name, but no point of this session.
  Result<std::uint32_t> unknown = r.undo(r.id, r.repo.path(), std::string(40, 'f'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "restore point not found");
  EXPECT_EQ(read(r.at("a")), "a2\n");

  proto::SessionId fresh = r.add_session(r.repo.path(), "T");
  // The same unknown point gets a different answer here, so a session without changes is
  // recognised before the point is looked up.
  Result<std::uint32_t> nothing = r.undo(fresh, r.repo.path(), std::string(40, 'f'));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "T has not changed any file yet");

  // A session that left the daemon: no reply of files, and its store is not made again.
  proto::SessionId gone = proto::SessionId::random();
  // The point is a real one, but of another session; the missing session alone decides the answer.
  Result<std::uint32_t> lost = r.undo(gone, r.repo.path(), r.undo_point(r.id));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Session not found");
  EXPECT_FALSE(fs::exists(cp::store_dir(gone)));
}

TEST(Undo, AFailedCheckoutPutsEveryPathBack) {
  TurnRig r;
  // A folder the checkout cannot write into: for root, only the immutable flag stops it.
  fs::create_directories(r.at("d/e"));
  auto run = [](std::vector<std::string> args) {
    runner::Command c{args[0], {args.begin() + 1, args.end()}};
    auto done = runner::run(c);
    return done && done->code == 0;
  };
  // Root is not held back by permission bits, so it needs the immutable flag instead. Either way
  // only the top folder is locked: new.txt can still be deleted inside d/e, but c cannot be
  // created, so there is something to put back.
  const bool root = ::geteuid() == 0;
  if (root && !run({"chattr", "+i", r.repo.path().string()})) GTEST_SKIP() << "no immutable flag here";
  if (!root) fs::permissions(r.repo.path(), fs::perms::owner_write, fs::perm_options::remove);
  Result<std::uint32_t> failed = r.undo(r.id, r.repo.path(), r.undo_point(r.id));
  // Unlocked before the first assertion, since a failed ASSERT returns at once and would leave a
  // folder that cannot be cleaned up.
  if (root) run({"chattr", "-i", r.repo.path().string()});
  if (!root) fs::permissions(r.repo.path(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("safety point "), std::string::npos);
  EXPECT_EQ(read(r.at("a")), "a2\n");
  EXPECT_EQ(read(r.at("d/e/new.txt")), "new\n");
  EXPECT_FALSE(fs::exists(r.at("c")));
  EXPECT_FALSE(fs::exists(cp::journal_path(r.id)));
  // Just the turn's own entry: a failed undo adds none, so the turn stays the newest change.
  EXPECT_EQ(r.entries<proto::ActivityKind::Changes>(r.id).size(), 1u);
}

TEST(Undo, AnUndoKilledInTheMiddleIsFinishedAtTheNextStart) {
  TurnRig r;
  ASSERT_TRUE(kill_in_the_middle(r));
  ASSERT_TRUE(fs::exists(cp::journal_path(r.id)));
  // The deletions ran, the writes did not: half an undo.
  EXPECT_FALSE(fs::exists(r.at("d")));
  EXPECT_EQ(read(r.at("a")), "a2\n");

  testing::internal::CaptureStderr();
  // Takes no session: it finds the journal by itself and carries the undo forward to its end
  // rather than rolling it back.
  cp::finish_cut_undos();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("finished an undo of " + r.id.short_id() + " that a stop cut short"), std::string::npos) << log;
  EXPECT_EQ(read(r.at("a")), "a1\n");
  EXPECT_EQ(read(r.at("c")), "c1\n");
  EXPECT_FALSE(fs::exists(r.at("d")));
  EXPECT_FALSE(fs::exists(cp::journal_path(r.id)));
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), "");
  // The finished undo is in the session's log file for the next start.
  bool recorded = false;
  // Read from the file and not from the rig, because the next start has only the file to go by.
  // The dumped JSON has no spaces, hence none in the text searched for.
  for (const auto& line : activity::read_file(r.id.text(), 0)) {
    recorded |= line.dump().find("\"restore\":true") != std::string::npos;
  }
  EXPECT_TRUE(recorded);
}

TEST(Undo, AListedPathInNeitherStateIsLeftAndNamed) {
  TurnRig r;
  const fs::path journal = cp::journal_path(r.id);
  // A journal as a stop leaves it, then someone edits a listed path.
  ASSERT_TRUE(kill_in_the_middle(r));
  // Neither a2, which the undo started from, nor a1, which it was to write, so the text can only
  // be someone's later edit. It is kept while c is still restored: finishing decides path by path,
  // where a new undo would refuse as a whole.
  r.repo.write("a", "third\n");
  testing::internal::CaptureStderr();
  cp::finish_cut_undos();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(r.at("a")), "third\n");
  EXPECT_EQ(read(r.at("c")), "c1\n");
  EXPECT_NE(log.find("left a as it was"), std::string::npos) << log;
  // The journal goes even though a was left alone, so the next start does not try again.
  EXPECT_FALSE(fs::exists(journal));
}

TEST(Undo, TwoAgentsOnOneFileAreWarnedOnce) {
  Rig rig;
  GitRepo repo;
  proto::SessionId b = rig.add_session(repo.path(), "B");
  proto::SessionId a = rig.add_session(repo.path(), "A");
  rig.turn_start(b, repo.path());
  repo.write("f", "b\n");
  rig.turn_end(b, repo.path());
  rig.sent();
  rig.turn_start(a, repo.path());
  repo.write("f", "a\n");
  rig.turn_end(a, repo.path());
  // A second turn of the same session on the same file; the pair is already reported for f, so it
  // adds neither an entry nor a notice.
  rig.turn_start(a, repo.path());
  repo.write("f", "a again\n");
  rig.turn_end(a, repo.path());
  // Both sessions get one entry in their logs, but the user gets a single notice for the pair.
  EXPECT_EQ(rig.entries<proto::ActivityKind::Overlap>(a).size(), 1u);
  ASSERT_EQ(rig.entries<proto::ActivityKind::Overlap>(b).size(), 1u);
  EXPECT_EQ(rig.entries<proto::ActivityKind::Overlap>(b)[0].with, a);
  std::vector<proto::ServerMsg::Notice> notices;
  for (auto& m : rig.sent()) {
    if (auto* n = m.get_if<proto::ServerMsg::Notice>()) notices.push_back(*n);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, proto::NoticeKind::Warning);
}

TEST(Undo, PendingTurnEndsCountDownOnEveryPath) {
  Rig rig;
  // With no repository here there is nothing to record, but the end of the turn must still be
  // counted down, or the session would stay pending.
  test_support::TempDir not_a_repo;
  proto::SessionId id = rig.add_session(not_a_repo.path());
  cp::turn_ended(id, not_a_repo.path(), true, true);  // no worker runs: counted, then dropped
  EXPECT_TRUE(cp::turn_end_pending(id));
  rig.turn_end(id, not_a_repo.path());
  EXPECT_FALSE(cp::turn_end_pending(id));
}

}  // namespace
}  // namespace checkpoint_test
