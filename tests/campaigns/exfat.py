#!/usr/bin/python3
"""The programs on a real exFAT file system (a USB stick's), as root.

Makes an exFAT file system in an image file, attaches it to a loop device, mounts it through
FUSE (exfat-fuse) in a scratch folder, and there:

  example  runs the shipped example (DIFCON on CAD4DEMO.DAT with CAD4DEMO.ANS, then HKLPACK on
           HKLDEMO) and a repeat of each (DIFCON replacing histogram 1, HKLPACK replacing the
           reflection files); every run must end 0 and leave the files, and only the files, that
           the same runs leave in a folder of an ordinary file system (history dates masked);
  killed   HKLPACK killed (SIGKILL) just before and just after each of its calls of rename,
           renameat2, link, linkat and unlink, in two runs: the example's first (which makes the
           reflection files and changes the experiment file) and a repeat from a changed list
           (which replaces them). The calls are counted once in an unkilled run, then each is
           killed at in a fresh folder, twice: the next run at once, and the next run after the
           file system is unmounted and mounted again (a stick pulled out and put back: every
           inode number is new). The next run, without its reflection list, must leave the
           experiment file and its reflection files byte for byte as before the killed run or as
           after an unkilled one, stop on the missing list (status 2) and leave no file of its
           own (NAME.EXP.step, .work, .before, .kept-<n>, .tmp-*): no name that is in
           neither of those two folders. A last run with the list must then end 0 with the unkilled run's
           files.

Everything it mounts and attaches is taken down at its end, also when it is killed: a process
of its own outside its process tree waits for it and does it then.

Usage: tests/campaigns/exfat.py --bin BUILD/bin [--source TREE] [--keep] [--poorfs DIR]
  --poorfs DIR  runs the same in a new folder under DIR of whatever file system that is, with
                lib/poorfs.so preloaded into every run (the emulation of such a file system),
                so that the two transcripts can be compared line by line (no remounts there).
Exit status: 0 when everything is as it should be, 1 when not, 77 when this machine cannot make
an exFAT mount (not root, no FUSE, a tool missing): CTest reports a skip, with the reason.
"""

import os
import shutil
import signal
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (SKIP, Check, Programs, arguments, detached, differences, end_on_signals,  # noqa: E402
                    files, guardian, judged, missing_tool, no_fuse, quiet, scratch, tool, undated)

CALLS = ("rename", "renameat2", "link", "linkat", "unlink")
# The names of the experiment and its reflection files, which must be old or new.
JUDGED = judged("HKLDEMO")
MISSING_LIST = " *** ERROR - Reflection list HKLDEMO.RAS cannot be opened"


def why_not():
    """Why an exFAT file system cannot be mounted here, or None when it can."""
    if os.geteuid() != 0:
        return "not root: a loop device and a mount need root"
    return no_fuse() or missing_tool((("mkfs.exfat", "exfatprogs"), ("mount.exfat-fuse", "exfat-fuse"),
                                      ("losetup", "mount"), ("umount", "mount")))


def takedown(mountpoint, device):
    """Unmounts MOUNTPOINT (lazily when busy) and detaches DEVICE; what went wrong, if anything."""
    faults = []
    if mountpoint and os.path.ismount(mountpoint):
        rc, said = quiet([tool("umount"), mountpoint])
        if rc != 0:
            rc, said = quiet([tool("umount"), "-l", mountpoint])
        if rc != 0:
            faults.append("umount %s: %s" % (mountpoint, said))
    if device:
        # A device the FUSE process still holds is detached as soon as it lets go.
        rc, said = quiet([tool("losetup"), "-d", device])
        if rc != 0 and "No such device" not in said:
            faults.append("losetup -d %s: %s" % (device, said))
    return faults


class Mount:
    """An exFAT file system in an image file under WORK, on a loop device, mounted by FUSE.

    A guardian process, outside this one's process tree (so that a test driver that kills the
    tree on a time-out does not take it along), is told each thing made; when this process ends
    without saying "done", it takes them down and removes WORK."""

    def __init__(self, work):
        self.work, self.device = work, None
        self.image = os.path.join(work, "exfat.img")
        self.path = os.path.join(work, "mnt")
        os.mkdir(self.path)
        self.guardian = guardian(lambda told: takedown(told.get("mount"), told.get("device")))
        self._tell("work", work)
        try:
            self._make()
        except BaseException:
            self.close(True)
            raise

    def _make(self):
        with open(self.image, "wb") as f:
            f.truncate(64 << 20)
        rc, said = quiet([tool("mkfs.exfat"), "-L", "KVELTEST", self.image])
        if rc != 0:
            raise Unavailable("mkfs.exfat: %s" % said)
        rc, said = quiet([tool("losetup"), "--find", "--show", self.image])
        if rc != 0:
            raise Unavailable("losetup: %s" % said)
        self.device = said.splitlines()[-1]
        self._tell("device", self.device)
        self._tell("mount", self.path)
        rc, said = quiet([tool("mount.exfat-fuse"), self.device, self.path])
        if rc != 0 or not os.path.ismount(self.path):
            raise Unavailable("mount.exfat-fuse %s: %s" % (self.device, said))

    def remount(self):
        """Unmounts the file system and mounts it again: every inode number is new."""
        for args in ([tool("umount"), self.path], [tool("mount.exfat-fuse"), self.device, self.path]):
            rc, said = quiet(args)
            if rc != 0:
                raise Unavailable("%s: %s" % (" ".join(args), said))

    def _tell(self, what, value):
        self.guardian.write("%s %s\n" % (what, value))

    def close(self, keep):
        """Takes the mount and the device down; the faults met, if any."""
        faults = takedown(self.path, self.device)
        if os.path.ismount(self.path):
            faults.append("%s is still mounted" % self.path)
        # The device goes once the FUSE process has let go of it, which it does as it ends.
        fault = detached(self.image)
        if fault:
            faults.append(fault)
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)
        self._tell("done", "")
        self.guardian.close()
        return faults


class Unavailable(Exception):
    pass


def judgedfiles(state):
    return {n: b for n, b in state.items() if JUDGED.match(n)}


def lay(folder, state):
    os.mkdir(folder)
    for n, b in state.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(b)


def said(out):
    """The lines a run said about an earlier run and every error line."""
    return [l.strip() for l in out.splitlines() if "A run on" in l or "put back" in l or "*** " in l]


def example(progs, ref, place, check):
    """The example and the repeat runs in PLACE, against the same runs in REF."""
    ex = os.path.join(progs.source, "examples")
    again = b"\n\nX\n"  # the last instrument file, replace histogram 1, leave the phase editor
    with open(os.path.join(ex, "CAD4DEMO.ANS"), "rb") as f:
        answers = f.read()
    lines = answers.splitlines(keepends=True)
    again += b"".join(lines[next(i for i, l in enumerate(lines) if l.startswith(b"X ")) + 1:])
    runs = [("DIFCON", ["CAD4DEMO"], answers, "the example's DIFCON"),
            ("HKLPACK", ["HKLDEMO"], b"", "the example's HKLPACK"),
            ("DIFCON", ["CAD4DEMO"], again, "a repeat DIFCON replacing histogram 1"),
            ("HKLPACK", ["HKLDEMO"], b"", "a repeat HKLPACK replacing the reflection files")]
    for folder in (ref, place):
        os.mkdir(folder)
        for n in ("CAD4DEMO.DAT", "CAD4DEMO.ANS", "CAD4.PRM", "HKLDEMO.EXP", "HKLDEMO.RAS"):
            shutil.copy(os.path.join(ex, n), folder)
    for program, args, stdin, title in runs:
        want = progs.run(program, args, ref, stdin, plain=True)
        status, out = progs.run(program, args, place, stdin)
        print("example: %s: status %s" % (title, status))
        if want[0] != 0:
            check.fail("%s in an ordinary folder ended %s" % (title, want[0]), want[1])
        if status != 0:
            check.fail("%s ended %s, not 0" % (title, status), out)
        got, wanted = undated(files(place)), undated(files(ref))
        # The listing and the plots carry the time of the run: only their presence is compared.
        for n in ("CAD4DEMO.LST", "CAD4DEMO.PS", "HKLDEMO.LST"):
            for state in (got, wanted):
                if n in state:
                    state[n] = b"(a file)" if state[n] else b"(empty)"
        lines = differences(got, wanted, "after " + title)
        for line in lines:
            check.fail(line)
        if status != 0 or lines:
            # The runs after it would find other files than they are meant for.
            check.fail("the example's later runs are left out")
            return


class Scenario:
    def __init__(self, name, title, before):
        self.name, self.title, self.before = name, title, before


def counted(progs, work, place, sc, after, check):
    """How many calls of each kind the run makes (None when a counting run fails)."""
    counts = {}
    for call in CALLS:
        folder = os.path.join(place, "%s-count-%s" % (sc.name, call))
        lay(folder, sc.before)
        count = os.path.join(work, "count")
        if os.path.exists(count):
            os.unlink(count)
        status, out = progs.run("HKLPACK", ["HKLDEMO"], folder, kill=(call, 0, "before", count))
        if status != 0:
            check.fail("%s: the run that counts the %s calls ended %s" % (sc.title, call, status), out)
            return None
        for line in differences(files(folder), after, "%s, counting the %s calls" % (sc.title, call)):
            check.fail(line)
        with open(count) if os.path.exists(count) else open(os.devnull) as f:
            counts[call] = int(f.read() or 0)
    return counts


def killedat(progs, folder, case, sc, after, ras, replug, check):
    """One run killed in FOLDER at CASE's call, then the run that recovers (after REPLUG, when
    given: the file system mounted anew, as a stick pulled out and put back) and a whole run."""
    call, n, when = case.split()[1:4]
    lay(folder, sc.before)
    status, out = progs.run("HKLPACK", ["HKLDEMO"], folder, kill=(call, int(n), when, None))
    if status != -signal.SIGKILL:
        check.fail("%s: the run was not killed (status %s)" % (case, status), out)
        return
    os.unlink(os.path.join(folder, "HKLDEMO.RAS"))
    if replug:
        replug()
    status, out = progs.run("HKLPACK", ["HKLDEMO"], folder)
    state = files(folder)
    old, new = judgedfiles(state) == judgedfiles(sc.before), judgedfiles(state) == judgedfiles(after)
    print("%s: %s, %s; %s" % (case, "old" if old else "new" if new else "MIXED", status, " / ".join(said(out)[-3:])))
    if not (old or new):
        check.fail("%s: after the next run the files are neither as before nor as after the run: %s"
                   % (case, "; ".join(differences(judgedfiles(state), judgedfiles(after), "new"))), out)
    errors = [l for l in out.splitlines() if "ERROR" in l and not l.startswith(MISSING_LIST)]
    if status != 2 or MISSING_LIST not in out or errors:
        check.fail("%s: the next run, without its list, should stop on the missing list alone (status 2);"
                   " it ended %s" % (case, status), out)
    left = sorted(n for n in state if n not in set(sc.before) | set(after))
    if left:
        check.fail("%s: files left after the next run: %s" % (case, " ".join(left)), out)
    with open(os.path.join(folder, "HKLDEMO.RAS"), "wb") as f:
        f.write(ras)
    status, out = progs.run("HKLPACK", ["HKLDEMO"], folder)
    if status != 0:
        check.fail("%s: the run after it, with its list, ended %s" % (case, status), out)
        return
    for line in differences(files(folder), after, "%s, then a whole run" % case):
        check.fail(line)


def killed(progs, work, place, sc, replug, check):
    """HKLPACK killed at each of its file calls, each recovered at once and, with REPLUG,
    after the file system is mounted anew; the number of killed runs."""
    ref = os.path.join(work, "killed-%s-ref" % sc.name)
    lay(ref, sc.before)
    status, out = progs.run("HKLPACK", ["HKLDEMO"], ref, plain=True)
    if status != 0:
        check.fail("%s: the unkilled run ended %s" % (sc.title, status), out)
        return 0
    after = files(ref)
    if judgedfiles(after) == judgedfiles(sc.before):
        check.fail("%s: the run changes nothing, so old and new cannot be told apart" % sc.title)
    counts = counted(progs, work, place, sc, after, check)
    if counts is None:
        return 0
    print("%s: %s: calls: %s" % (sc.name, sc.title, ", ".join("%d %s" % (counts[c], c) for c in CALLS)))
    cases = 0
    for again in ([None, replug] if replug else [None]):
        for call in CALLS:
            for n in range(1, counts[call] + 1):
                for when in ("before", "after"):
                    case = "%s %s %d %s%s" % (sc.name, call, n, when, " replugged" if again else "")
                    folder = os.path.join(place, case.replace(" ", "-"))
                    killedat(progs, folder, case, sc, after, sc.before["HKLDEMO.RAS"], again, check)
                    shutil.rmtree(folder)
                    cases += 1
    return cases


def scenarios(progs, work):
    """The two killed runs: the example's first, and a repeat from a changed list."""
    ex = os.path.join(progs.source, "examples")
    first = {}
    for n in ("HKLDEMO.EXP", "HKLDEMO.RAS"):
        with open(os.path.join(ex, n), "rb") as f:
            first[n] = f.read()
    made = os.path.join(work, "made")
    lay(made, first)
    progs.run("HKLPACK", ["HKLDEMO"], made, plain=True)
    repeat = files(made)
    # The same reflections in the reverse order: every reflection file gets other records.
    repeat["HKLDEMO.RAS"] = b"".join(reversed(first["HKLDEMO.RAS"].splitlines(keepends=True)))
    return [Scenario("example", "the example's HKLPACK (makes the reflection files)", first),
            Scenario("repeat", "a repeat HKLPACK from a changed list (replaces them)", repeat)]


def main():
    ap = arguments(__doc__, "the build tree's bin folder", "keep the scratch folder and the image")
    ap.add_argument("--poorfs", metavar="DIR", help="run under the preload in a folder of DIR instead")
    a = ap.parse_args()
    progs = Programs(os.path.abspath(a.bin), os.path.abspath(a.source), a.poorfs is not None)
    if a.poorfs is None:
        reason = why_not()
        if reason:
            print("SKIP: " + reason)
            return SKIP
    work = scratch("exfat-")
    check, mount, place = Check(), None, None
    end_on_signals()
    try:
        if a.poorfs is None:
            try:
                mount = Mount(work)
            except Unavailable as e:
                print("SKIP: this machine cannot mount an exFAT file system: %s" % e)
                return SKIP
            place = mount.path
            print("exFAT mounted at %s from %s" % (place, mount.device))
        else:
            place = tempfile.mkdtemp(prefix="exfat-poorfs-", dir=a.poorfs)
            print("the poor-file-system preload in %s" % place)
        example(progs, os.path.join(work, "example-ref"), os.path.join(place, "example"), check)
        cases = 0
        try:
            for sc in scenarios(progs, work):
                cases += killed(progs, work, place, sc, mount.remount if mount else None, check)
        except Unavailable as e:
            check.fail("the file system could not be mounted again: %s" % e)
        print("%d killed runs, %d faults" % (cases, check.faults))
    finally:
        if mount:
            for fault in mount.close(a.keep):
                check.fail(fault)
        elif place and not a.keep:
            shutil.rmtree(place, ignore_errors=True)
        if a.keep:
            print("the scratch folder is kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if check.faults else 0


if __name__ == "__main__":
    sys.exit(main())
