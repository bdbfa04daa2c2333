// The start of the data step when it cannot be armed: everything it made goes, and nothing it
// did not make is touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "store/datastep.hpp"
#include "store/datastepstate.hpp"
#include "store/isam.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::exists;
using kvel::test::readfile;
using kvel::test::writefile;

// A name in the way of a file the start makes exclusively (the record's temporary name, a kept
// reflection file, the work copy) stops it with nothing changed, and is named. Files the run
// did not make stay as they are, and what it made before it found the name goes.
TEST(DataStepStart, NameInTheWayStopsAndLeavesWhatTheRunDidNotMake) {
  // The record's temporary name ends in the process id, so the second case plants exactly the name
  // this process's start would make.
  const std::string pid = std::to_string(::getpid());
  // Each case plants files the run does not own and names the one file the stop message must
  // report.
  struct Case {
    std::vector<std::string> planted;  // files that are not the run's
    std::string named;                 // the one said to be in the way
  };
  // In the first case both the kept copy and the work copy are planted, and the kept copy is
  // expected in the message, so the test also pins which name the start meets first.
  const std::vector<Case> cases = {
      {{"FOO.S01.before", "FOO.EXP.work"}, "FOO.S01.before"},
      {{"FOO.EXP.step.tmp-" + pid}, "FOO.EXP.step.tmp-" + pid},
      {{"FOO.EXP.work"}, "FOO.EXP.work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // A fresh scratch directory for each case keeps one case's planted or leftover files out of
    // the next.
    kvel::test::ScratchDir dir("stepstart");
    kvel::test::writeexp("FOO.EXP", {{"     VERSION", "    6"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
    int iuexp = 11, ierr = 0;
    // The EXP file is opened on unit 11 before the step, because DataStep is given the unit, not
    // the file name.
    opnexp("SHARED", "KEEP", "FOO.EXP", iuexp, ierr);
    ASSERT_EQ(ierr, 0);
    // Snapshot of FOO.EXP's bytes, compared after the stop to show that the start changed nothing
    // in it.
    const std::string exp = readfile("FOO.EXP");
    writefile("FOO.S01", "old records");
    for (const std::string& f : c.planted) writefile(f, "not the run's " + f);
    testing::internal::CaptureStdout();
    EXPECT_THROW(DataStep(iuexp, {"FOO.S01"}, " undone"), StopRun);
    // Flushing before the capture ends makes any buffered output part of the captured text.
    flushall();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" " + c.named + " is in the way"), std::string::npos) << out;
    for (const std::string& f : c.planted) EXPECT_EQ(readfile(f), "not the run's " + f);
    EXPECT_EQ(readfile("FOO.S01"), "old records");
    EXPECT_EQ(readfile("FOO.EXP"), exp);
    // These are the names the start makes itself. Any that was not planted must be gone after the
    // stop, which shows that what the run made before it met the planted name was removed.
    for (const char* f : {"FOO.EXP.step", "FOO.EXP.work", "FOO.S01.before"})
      if (std::find(c.planted.begin(), c.planted.end(), f) == c.planted.end()) {
        EXPECT_FALSE(exists(f)) << f;
      }
    // Unit 11 is released through the store before this case's scratch directory goes away.
    closeisam(iuexp, "KEEP");
  }
}

// ---- The repair plan: one row a row of the repair table in store/datastep.hpp ----

namespace {

using namespace kvel::datastep;

// A step of one reflection file X.S01 that existed (its kept copy X.S01.before the step's)
// and had one new version put; X.EXP's work copy the step's.
Step onefile(State state) {
  // The baseline is a step with nothing disturbed: every Seen matches what the step expects, so
  // each table row changes only the fields its case needs.
  Step s;
  s.exp = s.target = "X.EXP";
  s.work = "X.EXP.work";
  s.record = "X.EXP.step";
  s.dir = ".";
  s.dirs = {"."};
  s.workmine = true;
  s.state = state;
  s.expold = {100, 1};
  s.expnew = {120, 2};
  Kept k;
  k.file = k.target = "X.S01";
  k.mark = "X.S01.before";
  k.existed = k.mine = true;
  k.old = {50, 10};
  k.puts = {{60, 20}};
  // When committed, the reflection file now holds the step's one PUT; when only armed, it holds
  // its old contents.
  k.now = state == COMMITTED ? k.puts.back() : k.old;
  // The kept copy and the current file are both seen with the old contents, meaning the kept copy
  // is intact and F is as before.
  k.kept = k.cur = Seen{k.old};
  s.kept.push_back(k);
  s.cur = Seen{s.expold};
  s.xholds = Holds::before;
  // An armed step's work copy is seen with a Sum equal to neither expold nor expnew, so only a
  // committed step has a whole work copy.
  s.wseen = Seen{state == COMMITTED ? s.expnew : Sum{110, 3}};
  return s;
}

// The plan's steps, one a line, and its clauses, for comparison.
std::string shown(const Plan& p) {
  // Each action prints as its name, then an optional source, target and base. The base is shown
  // with a fixed .kept-n suffix, so the numbered name chosen when the plan is applied does not
  // enter the comparison.
  std::string t;
  for (int i = 0; i < p.nacts; ++i) {
    const Action& a = p.acts[static_cast<std::size_t>(i)];
    // The names are indexed by the Action's enum value, so their order must follow the order of
    // the act enumerators.
    static const char* const names[] = {"aside", "restore", "unmake", "forward", "putin", "sync", "remove", "record"};
    t += names[static_cast<int>(a.act)];
    if (a.from) t += " " + *a.from;
    if (a.to) t += " > " + *a.to;
    if (a.base) t += " as " + *a.base + ".kept-n";
    t += "\n";
  }
  for (int i = 0; i < p.nnotes; ++i) {
    const Note& n = p.notes[static_cast<std::size_t>(i)];
    // A room is filled when the plan is applied: shown as <room>.
    const auto name = [](const std::string& r) { return r.empty() ? std::string("<room>") : r; };
    // A note prints as its first file, the middle text, an optional second file and the tail, with
    // each empty file name shown as <room>.
    t += "; " + name(*n.a) + n.mid + (n.b ? name(*n.b) : std::string()) + n.tail + "\n";
  }
  return t;
}

// This ending is shared by rows whose plan puts nothing back: sync, remove the work copy and the
// kept copy, sync again, then write the record.
constexpr const char* CLEANUP = "sync\nremove X.EXP.work\nremove X.S01.before\nsync\nrecord\n";

}  // namespace

TEST(DataStepPlan, EveryRowOfTheRepairTable) {
  // Each row holds the table label, a change applied to the baseline step to describe what was
  // found, the keepnew flag passed to plan, and the expected plan text.
  struct Row {
    const char* row;
    std::function<void(Step&)> found;
    bool keepnew;
    std::string plan;
  };
  // put equals the baseline's one PUT, so a file seen with it holds the step's version; other
  // matches no Sum the step knows.
  const Sum put{60, 20}, other{77, 7};
  const std::vector<Row> rows = {
      // armed
      {"armed, F as before: K removed", [](Step&) {}, false, CLEANUP},
      {"armed, F a PUT of this step's: K renamed back over it",
       [&](Step& s) { s.kept[0].cur = Seen{put}; }, false,
       "restore X.S01.before > X.S01\nsync\nremove X.EXP.work\nsync\nrecord\n"},
      {"armed, F made by the step and holding its PUT: it removed",
       [&](Step& s) {
         // This is a file the step created: it neither existed before nor has a kept copy, and it
         // holds the PUT, so the plan unmakes it.
         Kept& k = s.kept[0];
         k.existed = k.mine = false;
         k.old = Sum{};
         k.kept = Seen{};
         k.cur = Seen{put};
       },
       false, "unmake X.S01\nsync\nremove X.EXP.work\nsync\nrecord\n"},
      {"armed, F gone, a change of it recorded and X as before: K renamed back to it",
       [](Step& s) { s.kept[0].cur = Seen{}; }, false,
       "restore X.S01.before > X.S01\nsync\nremove X.EXP.work\nsync\nrecord\n"},
      {"armed, F gone and X changed since: F left so, K kept aside",
       [](Step& s) {
         // F is missing while X.EXP's Seen differs from expold, so the kept copy cannot go back
         // in. It is set aside instead, with two notes.
         s.kept[0].cur = Seen{};
         s.cur = Seen{Sum{101, 9}};
       },
       false,
       "aside X.S01.before as X.S01.kept-n\nsync\nremove X.EXP.work\nsync\nrecord\n"
       "; X.EXP was changed since and is left as it is\n"
       "; X.S01 is missing, and is left so, <room> holding it as it was before the run\n"},
      {"armed, F anything else: left as it is, K kept as F.kept-<n>",
       [&](Step& s) { s.kept[0].cur = Seen{other}; }, false,
       "aside X.S01.before as X.S01.kept-n\nsync\nremove X.EXP.work\nsync\nrecord\n"
       "; X.S01 was changed since and is left as it is, <room> holding it as it was before the run\n"},
      {"armed, a kept copy that no longer holds what it kept: kept aside, never removed",
       [&](Step& s) { s.kept[0].kept = Seen{other}; }, false,
       "aside X.S01.before as X.S01.kept-n\nsync\nremove X.EXP.work\nsync\nrecord\n"
       "; <room> holds the copy the run kept of X.S01, changed since\n"},
      // committed
      {"committed, X as before, W not the committed: the step put back, as armed",
       [&](Step& s) {
         // With no work copy seen, a committed step is undone as an armed one, and its plan has no
         // removal of the work copy.
         s.kept[0].cur = Seen{put};
         s.wseen = Seen{};
       },
       false, "restore X.S01.before > X.S01\nsync\nsync\nrecord\n"},
      {"committed, X as committed: W removed",
       [&](Step& s) {
         s.xholds = Holds::committed;
         s.cur = Seen{s.expnew};
         s.kept[0].cur = Seen{put};
       },
       false, CLEANUP},
      {"committed, X as before, W whole: the copy-back, then W removed",
       [&](Step& s) { s.kept[0].cur = Seen{put}; }, false, std::string("forward\n") + CLEANUP},
      {"committed, X between, W whole: the copy-back, then W removed",
       [&](Step& s) {
         s.xholds = Holds::between;
         s.cur = Seen{other};
         s.kept[0].cur = Seen{put};
       },
       false, std::string("forward\n") + CLEANUP},
      {"committed, X gone, W whole: W renamed to its name",
       [&](Step& s) {
         // X.EXP is missing, so the work copy is renamed into its place rather than removed; only
         // the kept copy goes.
         s.xholds = Holds::missing;
         s.cur = Seen{};
         s.kept[0].cur = Seen{put};
       },
       false, "putin\nsync\nremove X.S01.before\nsync\nrecord\n"},
      {"committed, X between, W not the committed: left as it is, W kept as X.kept-<n>, K kept aside",
       [&](Step& s) {
         // Both X.EXP and its work copy differ from what the step knows, so the work copy and the
         // kept copy are both set aside.
         s.xholds = Holds::between;
         s.cur = Seen{other};
         s.wseen = Seen{other};
         s.kept[0].cur = Seen{put};
       },
       false,
       "aside X.EXP.work as X.EXP.kept-n\naside X.S01.before as X.S01.kept-n\nsync\nsync\nrecord\n"
       "; X.EXP cannot be put in place as the run left it: its work copy was changed since, and is kept as <room>\n"
       "; <room> holds the copy the run kept of X.S01 as it was before the run\n"},
      {"committed, X anything else: left as it is, W kept as X.kept-<n>, K kept aside",
       [&](Step& s) {
         s.xholds = Holds::other;
         s.cur = Seen{other};
         s.kept[0].cur = Seen{put};
       },
       false,
       "aside X.EXP.work as X.EXP.kept-n\naside X.S01.before as X.S01.kept-n\nsync\nsync\nrecord\n"
       "; X.EXP was changed since and is left as it is, <room> holding it as the run left it\n"
       "; <room> holds the copy the run kept of X.S01 as it was before the run\n"},
      {"committed, F any: left as it is, K removed",
       [&](Step& s) {
         // With X.EXP as committed, F's unknown contents are left and reported, and the cleanup
         // still runs.
         s.xholds = Holds::committed;
         s.cur = Seen{s.expnew};
         s.kept[0].cur = Seen{other};
       },
       false, std::string(CLEANUP) + "; X.S01 was changed since and is left as it is\n"},
      // the run's own step, X changed during it
      {"X changed during the step: the run's versions kept aside, F put back",
       [&](Step& s) {
         // keepnew marks the run's own step, with X.EXP changed during it. The run's versions of
         // both files go aside before F is restored.
         s.cur = Seen{other};
         s.kept[0].cur = Seen{put};
       },
       true,
       "aside X.S01 as X.S01.kept-n\nrestore X.S01.before > X.S01\naside X.EXP.work as X.EXP.kept-n\nsync\nsync\n"
       "record\n; <room> holds the run's version of X.S01\n; <room> holds the run's version of X.EXP\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    // The state comes from the row label. rfind at position 0 is a prefix test, so only labels
    // starting with "committed" get COMMITTED; the last row starts with X and is ARMED.
    const bool committed = std::string(r.row).rfind("committed", 0) == 0;
    Step s = onefile(committed ? COMMITTED : ARMED);
    r.found(s);
    auto p = std::make_unique<Plan>();
    // plan fills *p from the step as found, and shown turns it into text so each row needs one
    // comparison.
    plan(s, r.keepnew, *p);
    EXPECT_EQ(shown(*p), r.plan);
  }
}
