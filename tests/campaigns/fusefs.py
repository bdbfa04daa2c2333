#!/usr/bin/python3
"""The programs on three FUSE file systems, as root.

Makes, in a scratch folder:

  ntfs-3g  an NTFS file system in an image file (mkntfs), on a loop device, mounted by ntfs-3g;
  bindfs   a folder of the scratch folder mounted onto another by plain bindfs;
  fusefat  a FAT file system in an image file (mkfs.fat), mounted read-write by fusefat;

and on each, in two folders of its own (one for each experiment, which the runs of the other
never touch), runs

  the example       DIFCON on CAD4DEMO.DAT answering CAD4DEMO.ANS (makes CAD4DEMO), then DIFCON
                    again on the experiment it made, filling histogram 1 anew;
  HKLPACK           HKLDEMO.EXP and HKLDEMO.RAS packed, then packed again from a changed list
                    (the same reflections in the reverse order), which replaces every reflection
                    file.

Each run must end with the status, say the words and leave the files, byte for byte, that the
same run ends with, says and leaves in a folder of an ordinary file system: the transcripts with
the run's folder and the dates masked, the experiment files and listings with their dates masked,
the reflection files and plots as they are. No run may leave a file of the data step
(NAME.EXP.step, .work, .before, .kept-<n>, .tmp-<n>, the suffixes as the headers name them).
A run that fails leaves out the later run of its experiment.

A file system whose own faults no program can work around (found with plain calls before the
runs: a descriptor that reads back old bytes where it has just written, a file that cannot grow
once closed; fusefat's read-write mode has both) is said to be unfit: its runs are made and what
they do is shown, but not judged.

Everything it mounts and attaches is taken down at its end, also when it is killed: a process
of its own outside its process tree waits for it and does it then.

Usage: tests/campaigns/fusefs.py --bin BUILD/bin [--source TREE] [--keep] [--only NAME[,NAME]]
Exit status: 0 when everything is as it should be, 1 when not, 77 when this machine cannot make
these file systems (not root, no FUSE, no loop device, a tool missing, or none of them mounts):
CTest reports a skip, with the reason. A file system that does not mount where others do is
left out, with a line.
"""

import os
import re
import shutil
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (DATE, SKIP, Check, Programs, arguments, detached, differences,  # noqa: E402
                    end_on_signals, files, guardian, missing_tool, no_fuse, quiet, scratch, stepfile, tool)

# The tools each file system needs, with their Debian packages.
TOOLS = {"ntfs-3g": (("mkntfs", "ntfs-3g"), ("ntfs-3g", "ntfs-3g"), ("losetup", "mount")),
         "bindfs": (("bindfs", "bindfs"),),
         "fusefat": (("mkfs.fat", "dosfstools"), ("fusefat", "fusefat"))}
KINDS = tuple(TOOLS)
# Files whose text carries dates: masked before they are compared.
DATED = re.compile(r"\.(EXP|LST)$")


def why_not(kinds):
    """Why these file systems cannot be mounted here, or None when they can."""
    if os.geteuid() != 0:
        return "not root: a loop device and a mount need root"
    reason = no_fuse() or missing_tool([("umount", "mount")] + [t for k in kinds for t in TOOLS[k]])
    if reason:
        return reason
    if "ntfs-3g" in kinds and not os.path.exists("/dev/loop-control"):
        return "no loop devices: /dev/loop-control is missing"
    return None


def takedown(told):
    """Unmounts every mount told ("mount:KIND" lines; lazily when busy) and detaches every loop
    device ("device:KIND"); what went wrong, if anything."""
    faults = []
    for what, mountpoint in told.items():
        if what.startswith("mount:") and mountpoint and os.path.ismount(mountpoint):
            rc, said = quiet([tool("umount"), mountpoint])
            if rc != 0:
                rc, said = quiet([tool("umount"), "-l", mountpoint])
            if rc != 0:
                faults.append("umount %s: %s" % (mountpoint, said))
    for what, device in told.items():
        if what.startswith("device:") and device:
            # A device the FUSE process still holds is detached as soon as it lets go.
            rc, said = quiet([tool("losetup"), "-d", device])
            if rc != 0 and "No such device" not in said:
                faults.append("losetup -d %s: %s" % (device, said))
    return faults


class Unavailable(Exception):
    pass


class Mount:
    """One of the file systems, mounted at WORK/KIND/mnt; its image, loop device or source folder
    beside it. Each thing made is told to GUARDIAN first."""

    def __init__(self, work, kind, guardian):
        self.kind, self.guardian, self.told = kind, guardian, {}
        self.base = os.path.join(work, kind)
        self.path = os.path.join(self.base, "mnt")
        self.image = os.path.join(self.base, "image")
        os.mkdir(self.base)
        os.mkdir(self.path)
        try:
            getattr(self, "_" + kind.replace("-", ""))()
            if not os.path.ismount(self.path):
                raise Unavailable("%s: nothing is mounted at %s" % (kind, self.path))
        except BaseException:
            self.close()
            raise

    def _run(self, args):
        rc, said = quiet(args)
        if rc != 0:
            raise Unavailable("%s: %s" % (os.path.basename(args[0]), said))
        return said

    def _image(self, size):
        with open(self.image, "wb") as f:
            f.truncate(size)

    def _tell(self, what, value):
        self.told[what] = value
        self.guardian.write("%s:%s %s\n" % (what, self.kind, value))

    def _ntfs3g(self):
        self._image(16 << 20)
        self._run([tool("mkntfs"), "-F", "-Q", "-f", "-L", "KVELTEST", self.image])
        said = self._run([tool("losetup"), "--find", "--show", self.image])
        self._tell("device", said.splitlines()[-1])
        self._tell("mount", self.path)
        self._run([tool("ntfs-3g"), self.told["device"], self.path])

    def _bindfs(self):
        source = os.path.join(self.base, "source")
        os.mkdir(source)
        self._tell("mount", self.path)
        self._run([tool("bindfs"), source, self.path])

    def _fusefat(self):
        self._image(16 << 20)
        self._run([tool("mkfs.fat"), "-n", "KVELTEST", self.image])
        self._tell("mount", self.path)
        self._run([tool("fusefat"), "-o", "rw+", self.image, self.path])

    def where(self):
        """What is mounted: the loop device, the source folder or the image."""
        if "device" in self.told:
            return self.told["device"]
        return os.path.join(self.base, "source") if self.kind == "bindfs" else self.image

    def close(self):
        """Takes the mount and the device down; the faults met, if any."""
        faults = takedown({"%s:%s" % (w, self.kind): v for w, v in self.told.items()})
        if os.path.ismount(self.path):
            faults.append("%s is still mounted" % self.path)
        if "device" in self.told:
            # The device goes once the FUSE process has let go of it, which it does as it ends.
            fault = detached(self.image)
            if fault:
                faults.append(fault)
        return faults


def unfit(place):
    """The faults of the file system at PLACE that no program can work around, found with plain
    calls: a descriptor that reads back the old bytes where it has just written (once the
    kernel's copy of the page is dropped), a file that cannot grow once written and closed."""
    faults = []
    probe = os.path.join(place, "probe")
    with open(probe, "wb") as f:
        f.write(b"A" * 422)
    fd = os.open(probe, os.O_RDWR)
    try:
        os.pwrite(fd, b"B" * 10, 0)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        back = os.pread(fd, 12, 0)
        if back != b"B" * 10 + b"AA":
            faults.append("a descriptor reads back %r where it has just written %r" % (back, b"B" * 10 + b"AA"))
    finally:
        os.close(fd)
    fd = os.open(probe, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, b"C" * 44)
    except OSError as e:
        faults.append("a file written and closed cannot grow: an append fails with %s" % os.strerror(e.errno))
    finally:
        os.close(fd)
        os.unlink(probe)
    return faults


class Unjudged(Check):
    """Says the faults of runs on a file system that is not fit for them, and counts none."""

    def fail(self, text, transcript=None):
        print("not judged: " + text)


def masked(out, folder):
    """A transcript with the run's folder and the dates masked."""
    return re.sub(DATE.pattern.decode(), "<date>", out.replace(folder, "<folder>"))


def undated(state):
    return {n: DATE.sub(b"<date>", b) if DATED.search(n) else b for n, b in state.items()}


def reflections(state):
    return {n: b for n, b in state.items() if re.match(r"^[A-Z0-9]+\.[SM]\d\d$", n)}


def chains(progs):
    """Each experiment's folder: the files it starts with and its runs in order (program,
    arguments, standard input, a new reflection list or None, what it is)."""
    ex = os.path.join(progs.source, "examples")

    def read(n):
        with open(os.path.join(ex, n), "rb") as f:
            return f.read()

    answers = read("CAD4DEMO.ANS")
    lines = answers.splitlines(keepends=True)
    # The stored instrument file, replace histogram 1, leave the phase editor, then as before.
    again = b"\n\nX\n" + b"".join(lines[next(i for i, l in enumerate(lines) if l.startswith(b"X ")) + 1:])
    reversed_list = b"".join(reversed(read("HKLDEMO.RAS").splitlines(keepends=True)))
    return [("cad4demo", {n: read(n) for n in ("CAD4DEMO.DAT", "CAD4DEMO.ANS", "CAD4.PRM")},
             [("DIFCON", ["CAD4DEMO"], answers, None, "the example's DIFCON (makes CAD4DEMO)"),
              ("DIFCON", ["CAD4DEMO"], again, None, "DIFCON again on CAD4DEMO (fills histogram 1 anew)")]),
            ("hkldemo", {n: read(n) for n in ("HKLDEMO.EXP", "HKLDEMO.RAS")},
             [("HKLPACK", ["HKLDEMO"], b"", None, "HKLPACK on HKLDEMO (makes the reflection files)"),
              ("HKLPACK", ["HKLDEMO"], b"", reversed_list,
               "HKLPACK again from a changed list (replaces the reflection files)")])]


def lay(folder, state):
    os.mkdir(folder)
    for n, b in state.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(b)


def campaign(progs, kind, ref, place, check):
    """Every run in folders of PLACE (on the file system KIND) and of REF, each after the one
    before it in its folder."""
    stepfiles = stepfile(progs.source)
    for name, start, runs in chains(progs):
        there, here = os.path.join(ref, name), os.path.join(place, name)
        lay(there, start)
        lay(here, start)
        for program, args, stdin, ras, title in runs:
            title = "%s: %s" % (kind, title)
            if ras is not None:
                for folder in (there, here):
                    with open(os.path.join(folder, "HKLDEMO.RAS"), "wb") as f:
                        f.write(ras)
            before = files(there)
            want = progs.run(program, args, there, stdin, plain=True)
            status, out = progs.run(program, args, here, stdin, plain=True)
            print("%s: status %s" % (title, status))
            if want[0] != 0:
                check.fail("%s in an ordinary folder ended %s" % (title, want[0]), want[1])
            if status != want[0]:
                check.fail("%s ended %s, not %s as in an ordinary folder" % (title, status, want[0]), out)
            said, wanted = masked(out, here).splitlines(), masked(want[1], there).splitlines()
            if said != wanted:
                n = next((i for i, (a, b) in enumerate(zip(said, wanted)) if a != b), min(len(said), len(wanted)))
                check.fail("%s said other words than in an ordinary folder, from line %d:\n  got:  %s\n  want: %s"
                           % (title, n + 1, "\n        ".join(said[n:n + 3]) or "(nothing)",
                              "\n        ".join(wanted[n:n + 3]) or "(nothing)"))
            got, wanted = files(here), files(there)
            if ras is not None and reflections(wanted) == reflections(before):
                check.fail("%s left the reflection files as they were: it replaces nothing" % title)
            left = [n for n in got if stepfiles.search(n)]
            if left:
                check.fail("%s left files of its data step: %s" % (title, " ".join(left)))
            lines = differences(undated(got), undated(wanted), "after " + title)
            for line in lines:
                check.fail(line)
            if status != 0 or lines:
                # The next run would find other files than it is meant for.
                check.fail("%s: the later run of %s is left out" % (kind, name))
                break


def main():
    ap = arguments(__doc__, "the build tree's bin folder", "keep the scratch folder and the images")
    ap.add_argument("--only", help="these file systems alone, comma-separated (%s)" % ",".join(KINDS))
    a = ap.parse_args()
    began = time.monotonic()
    kinds = tuple(a.only.split(",")) if a.only else KINDS
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        ap.error("no such file system: %s" % " ".join(unknown))
    progs = Programs(os.path.abspath(a.bin), os.path.abspath(a.source), False)
    reason = why_not(kinds)
    if reason:
        print("SKIP: " + reason)
        return SKIP
    work = scratch("fusefs-")
    check, mounts = Check(), []
    end_on_signals()
    keeper = guardian(takedown)
    keeper.write("work %s\n" % work)
    try:
        # A file system this machine cannot mount is left out; the test is skipped only where
        # none can be mounted.
        for kind in kinds:
            try:
                mounts.append(Mount(work, kind, keeper))
            except Unavailable as e:
                print("%s left out: this machine cannot mount it: %s" % (kind, e))
                continue
            print("%s mounted at %s from %s" % (kind, mounts[-1].path, mounts[-1].where()))
        if not mounts:
            print("SKIP: this machine cannot mount any of the file systems")
            return SKIP
        for m in mounts:
            ref = os.path.join(work, "ordinary-" + m.kind)
            os.mkdir(ref)
            faults = unfit(m.path)
            for fault in faults:
                print("%s is not fit for the programs: %s; its runs are not judged" % (m.kind, fault))
            campaign(progs, m.kind, ref, m.path, Unjudged() if faults else check)
        print("%d faults, %.1f s" % (check.faults, time.monotonic() - began))
    finally:
        for m in mounts:
            for fault in m.close():
                check.fail(fault)
        if a.keep:
            print("the scratch folder is kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
        keeper.write("done \n")
        keeper.close()
    return 1 if check.faults else 0


if __name__ == "__main__":
    sys.exit(main())
