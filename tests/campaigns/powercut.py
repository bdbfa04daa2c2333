#!/usr/bin/python3
"""Power cuts during a run's data step: every disk state a cut could leave, and the next run on it.

Each scenario sets up an experiment in a scratch folder, records every file-system call of one
run of HKLPACK or DIFCON with strace (strace -f -y -xx), and replays the log into a model of the
folder: the names and what they lead to, the data of every file, and what an fsync made durable.
From the model it builds every disk state a power cut could leave under two models of the disk,
materialises each distinct state in a folder of its own and runs HKLPACK there without its
reflection list: the run puts right what the cut left, then stops on the missing list having
changed nothing else. Then it checks:

  mixed      the experiment file and its reflection files (NAME.EXP, NAME.Shh, NAME.Mhh) are
             not, taken together, exactly as they were before the step or exactly as after it;
  wrong line the run's line about the cut run does not agree with what it did: "did not finish"
             when it put files back, "had finished" when it found the step past its commit (and
             never for a step that did not commit), no line of either kind claiming the
             opposite of what it did, no line saying a file was changed, moved or replaced since
             (a cut changes nothing but what the run did); any other stop before the missing
             list counts too;
  leftover   a file in the folder after that run that was neither in the folder before the
             traced run nor after it;
  stuck      that run stops short of the missing list, and a second next run on the folder it
             left does too: the experiment never settles by itself.

Old and new. The file states the step may end in are taken from the replay itself, never from
the names the run gives its own files. Old: the experiment file and its reflection files as
they stood at a call before the run made its first file of its own (a name in neither the
before nor the after folder), or before it first changed a reflection file with the experiment
file as one of the run's own files held it (a copy it kept); every reflection file as before
the run. New: as they stood at a call after its last file of its own was gone, or after the
experiment file was stored (fsync, sync, or a file renamed to its name) following the last
change of a reflection file and the copy-back; every reflection file as after the run. The
copy-back: the writes (and truncations) made to the experiment file in place while its step
record NAME.EXP.step is there, as a step that commits writes its work copy back into the
experiment file after its COMMIT line (the step writes that file at no other time). The
experiment file counts as old, as the run kept a copy of it, at any call before the COMMIT line
(the last write to the record before the copy-back), and as new only once the copy-back is
stored (the fsync after its last write or truncation); in between it is neither. So what the
dialogue writes into the experiment file before the step, and DIFCON's records after it, count
as old and new, and a state is mixed only when the step itself is cut in two.

The two models (the "states" of a cut point are deduplicated over all cut points of a run):

  posix  The worst case POSIX allows: only what an fsync made durable survives for sure. An
         fsync of a file makes its data durable, an fsync of a folder its names (creations,
         renames, links, removals); sync and syncfs make everything durable. At every cut point
         (between any two calls) each name operation not yet made durable may or may not have
         reached the disk, independently of the others: every subset of them is tried (applied
         in the order made, each whole). The data written to one file since its last fsync
         reaches the disk as a prefix of its writes in the order made (a file is one record
         store, written in place; a cut keeps its first writes, not an arbitrary choice of
         them): every prefix is tried (the copy-back's writes aside: below). Where more than
         nine name operations are pending (over LIMIT subsets), they are limited to the subsets
         that leave out or let through at most two of them and the in-order prefixes; where the
         data choices of a cut point, times its name choices, exceed 8 LIMIT, each file's data
         is limited to none or all of its pending writes.
  ext4   ext4 with data=ordered: the name operations are journalled in the order made, so a cut
         keeps a prefix of them (every prefix is tried); an fsync of anything commits the
         journal up to it. The data of a file written before a rename or link of that file
         reaches the disk before it; other pending data of a file is there wholly or not at
         all (both are tried).

  The copy-back, in both models: the page cache writes a file back in any order, so of the
  copy-back's writes not yet stored any subset may be on the disk: every subset is tried (where
  they are over LIMIT, limited as name operations are), a write past the old end of the file
  that did not reach the disk while a later one did leaving zeros (a hole) in its place; and
  each single pending write torn after each 512-byte sector boundary inside it (its first
  sectors there, the rest not; at most TORN boundaries of a write, spread evenly), once with the
  copy-back's writes before it whole and none after, once with all the others whole. A
  truncation is one of those writes, applied or not. Ops of the experiment file pending from
  before the step come first, as any other file's. Where the choices of a cut point exceed
  8 LIMIT, the other files' data is limited first, then the copy-back's, to none or all.

Files that are neither the experiment's, nor the run's own, nor reflection files (the listing,
the reflection list, the CAD-4 file, the answers) are taken as written whole: they are never
judged and only their names are looked at.

Each state is made in a folder of its own by the run itself, so that its files keep the inodes
(and so the device and inode numbers a run may record to prove its files): the run is made
again there under strace and killed on the call of the first change after the cut (the
call made to fail, strace -e inject=CALL:error=EIO:signal=KILL:when=N), then the names and data
are set as the cut left them, each name linked to the file it led to in that run and its data
written in place. Only a file the run had removed by the cut is made anew (the counts say how
often). A run that does not make the recorded calls again (another order, another process) has
its state made anew from the log, as --anew makes every state (faster; new inode numbers).
History dates in experiment records are masked in the comparisons, as a run made again writes
its history at another second.

A state that both models can leave is judged once and counted in each. Every state costs a
traced run and the next run, so the test as CTest runs it judges a fixed sample (the same
states on every run of the same recording; tests/CMakeLists.txt sets it for each build):
--stride N judges every N-th state in the order found (posix first), and of the states cut in
the commit window of a step that commits (from its last change of a reflection file to the
store of the experiment file after it and its copy-back, where the next run must tell a
committed step from an unfinished one and roll a part-written experiment file forward) every M-th (--window-stride M, default 1: all of them) and the first of each
cut point. Without --stride every state is judged.

With --poorfs the folder is taken to be on a file system without hard links and without renames
that never replace (FAT, exFAT, shares without Unix extensions): every program the test runs but
the fixture's (the recorded run, each run made again to a cut, the next run on each state) has
BUILD/lib/poorfs.so preloaded, under which link and linkat fail with EPERM and renameat2 with a
flag with EINVAL, so that the programs fall back to copies and plain renames. The test itself
makes the states with every call the machine has; the models and the judging are the same. A
recorded run that still makes such a call (the preload did not take) stops the test (status 2).

With --renumbered every file of a state is given a new inode number just before the next run
on it (copied to a new file that takes all its names, its mode and times kept), as a remount of
FAT or exFAT, or of many FUSE shares, does after a power cut: the next run cannot prove a file
by its device and inode numbers and must prove it by its content. The models and the judging
are the same.

Usage: tests/campaigns/powercut.py --bin BUILD/bin [--jobs N] [--only SCENARIO] [--keep] [--show N] [--anew]
                   [--stride N [--window-stride M]] [--poorfs] [--renumbered]
Exit status: 0 when every count is 0, 1 when one is not, 2 when the test itself cannot run
(the log does not replay to the files the run left, a call it does not model, a run ends
otherwise than it should), 77 when the machine cannot trace (no ptrace): CTest reports a skip.
"""

import multiprocessing
import hashlib
import itertools
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import CONTENT_CLAIMS, DATE, SKIP, arguments, files, scratch  # noqa: E402
from common import judged as judgednames  # noqa: E402

LIMIT = 512
SECTOR = 512  # the unit a write reaches the disk in: a torn write keeps whole sectors
TORN = 16     # the sector boundaries a torn copy-back write is cut at, at most

class Unsupported(Exception):
    """The log holds a call on the folder that the model does not cover."""


# --- the scenarios ---------------------------------------------------------------------------

OLD_S01 = bytes(range(256)) * 2 + b"\x11" * 64  # 576 bytes: four old records
OLD_S03 = b"\x33" * 432
OLD_M04 = b"\x44" * 176


def hkldemo(folder, source, reflections, bad_line=None):
    shutil.copy(os.path.join(source, "examples", "HKLDEMO.EXP"), folder)
    with open(os.path.join(source, "examples", "HKLDEMO.RAS"), "rb") as f:
        lines = f.read().split(b"\n")
    if bad_line is not None:
        lines[bad_line - 1] = b" " * len(lines[bad_line - 1])
    with open(os.path.join(folder, "HKLDEMO.RAS"), "wb") as f:
        f.write(b"\n".join(lines))
    for name, data in reflections.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


class Scenario:
    def __init__(self, name, title, stem, program, stdin, commits, status, setup):
        self.name, self.title, self.stem = name, title, stem
        self.program, self.stdin, self.commits, self.status = program, stdin, commits, status
        self.setup = setup


def scenarios(bindir, source):
    fixture = os.path.join(bindir, "powercut_fixture")

    def difcon(folder):
        subprocess.run([fixture, folder, "30"], check=True)

    return [
        # Replaces HKLDEMO.S01 and makes HKLDEMO.S03 and HKLDEMO.M04 new; commits.
        Scenario("hkl-commit", "HKLPACK replacing one file and making two, committed", "HKLDEMO", "HKLPACK",
                 None, True, 0, lambda d: hkldemo(d, source, {"HKLDEMO.S01": OLD_S01})),
        # Replaces HKLDEMO.S01, then stops on a blank line in histogram 3 and puts back.
        Scenario("hkl-fail-replaced", "HKLPACK failing after replacing a file", "HKLDEMO", "HKLPACK", None,
                 False, 2, lambda d: hkldemo(d, source, {"HKLDEMO.S01": OLD_S01, "HKLDEMO.S03": OLD_S03,
                                                         "HKLDEMO.M04": OLD_M04}, bad_line=6)),
        # Makes HKLDEMO.S01 and HKLDEMO.S03 new, then stops on a blank line in histogram 4.
        Scenario("hkl-fail-new", "HKLPACK failing after making new files", "HKLDEMO", "HKLPACK", None, False, 2,
                 lambda d: hkldemo(d, source, {}, bad_line=8)),
        # Replaces histogram 2 of FOO (FOO.S02 replaced, FOO.M02 removed) from a CAD-4 file.
        Scenario("dif-replace", "DIFCON replacing a histogram", "FOO", "DIFCON", "answers", True, 0, difcon),
    ]


# --- the folder ------------------------------------------------------------------------------

def snapshot(folder):
    """The files of FOLDER: name -> (inode key, kind, bytes); kind "f" a file, "l" a link."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        if os.path.islink(path):
            files[name] = ((st.st_dev, st.st_ino), "l", os.readlink(path).encode("latin1"))
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = ((st.st_dev, st.st_ino), "f", f.read())
        else:
            raise Unsupported("%s is neither a file nor a symbolic link" % path)
    return files


# --- the log ---------------------------------------------------------------------------------

# The calls recorded: those that change files or names, and those the model needs to follow
# descriptors and offsets.
TRACED = ("open,openat,creat,close,dup,dup2,dup3,fcntl,lseek,read,readv,write,pwrite64,writev,pwritev,pwritev2,"
          "ftruncate,truncate,fsync,fdatasync,sync,syncfs,rename,renameat,renameat2,link,linkat,unlink,"
          "unlinkat,symlink,symlinkat,mkdir,mkdirat,chdir,clone,clone3,fork,vfork,mmap,sendfile,"
          "copy_file_range,splice,fallocate,mknod,mknodat,io_uring_enter,io_submit,execve,exit_group")
STRACE = ["strace", "-f", "-y", "-xx", "-s", "16777216", "-e", "trace=" + TRACED]

LINE = re.compile(r"^(\d+) +(.*)$")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)\) += (-?\d+|\?|0x[0-9a-f]+)(?:<(.*?)>)?(?:\(deleted\))?(?: .*)?$")
# Calls that change a file the model cannot follow: refused when they reach the folder.
MUTATING_ELSEWHERE = {"sendfile", "sendfile64", "copy_file_range", "splice", "fallocate", "vmsplice", "io_uring_enter",
                      "io_submit", "mknodat", "mknod"}


def unhex(s):
    """The bytes of a string strace printed with -xx: every byte as \\xNN."""
    try:
        return bytes.fromhex(s.replace("\\x", ""))
    except ValueError:
        return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), s.encode("latin1"))


TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|[\[\]{}()<>,]|[^"\[\]{}()<>,]+')


def split_args(text):
    """The arguments of a call as strace prints them, split at top-level commas."""
    args, depth, cur = [], 0, []
    for m in TOKEN.finditer(text):
        t = m.group(0)
        if t in "[{(<" and len(t) == 1:
            depth += 1
        elif t in "]})>" and len(t) == 1:
            depth -= 1
        elif t == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            continue
        cur.append(t)
    if "".join(cur).strip():
        args.append("".join(cur).strip())
    return args


def string_arg(arg):
    """The bytes of a quoted string argument; a string strace cut short is refused."""
    m = re.match(r'^"((?:[^"\\]|\\.)*)"(\.\.\.)?$', arg)
    if not m:
        raise Unsupported("not a string: %s" % arg[:80])
    if m.group(2):
        raise Unsupported("a string cut short in the log (strace -s too small)")
    return unhex(m.group(1))


def fd_arg(arg):
    """The number of a descriptor argument (AT_FDCWD as None) and the path -y gave it."""
    m = re.match(r"^(AT_FDCWD|-?\d+)(?:<(.*)>)?(?:\(deleted\))?$", arg)
    if not m:
        raise Unsupported("not a descriptor: %s" % arg[:80])
    return (None if m.group(1) == "AT_FDCWD" else int(m.group(1))), (unhex(m.group(2)).decode("latin1") if m.group(2) else None)


def calls(log):
    """The calls of the log in order, unfinished calls joined to their resumption: (pid, text)."""
    pending = {}
    for raw in log.splitlines():
        m = LINE.match(raw)
        if not m:
            continue
        pid, text = int(m.group(1)), m.group(2)
        if text.endswith("<unfinished ...>"):
            pending[pid] = text[: -len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"^<\.\.\. [a-z0-9_]+ resumed>(.*)$", text)
        if r:
            text = pending.pop(pid, "") + r.group(1)
        yield pid, text


class Ofd:
    """An open file description: what it leads to and its offset."""

    def __init__(self, ino, path, append=False, isdir=False):
        self.ino, self.path, self.append, self.isdir, self.off = ino, path, append, isdir, 0


class Replay:
    """The folder as the run changes it, call by call, and the list of its changes (ops):
    ("create", name, ino), ("rename", src, dst, ino), ("link", src, dst, ino), ("unlink", name, ino),
    ("write", ino, offset, data), ("trunc", ino, size), ("fsync", ino), ("dirsync",), ("sync",).
    The folder's own inode is DIR; names are those of the folder (no subfolders)."""

    DIR = 0

    def __init__(self, folder, before, states=True):
        self.keepstates = states
        self.folder = os.path.realpath(folder)
        self.names = {}  # name -> ino
        self.data = {}   # ino -> bytearray
        self.kind = {}   # ino -> "f" or "l"
        self.ops = []
        self.origins = []  # the call of each op: (pid, name, which call of that name in that pid)
        self.counts = {}
        self.current = None
        self.states = []  # after each op: the names and data as they stand (see judged())
        keys = {}
        for name, (key, kind, data) in before.items():
            if key not in keys:
                keys[key] = len(keys) + 1
                self.data[keys[key]] = bytearray(data)
                self.kind[keys[key]] = kind
            self.names[name] = keys[key]
        self.initial_names = dict(self.names)
        self.initial_data = {i: bytes(d) for i, d in self.data.items()}
        self.next = len(keys) + 1
        self.fds = {}   # pid -> {fd: Ofd}
        self.cwd = {}   # pid -> folder

    # paths

    def local(self, path):
        """The name in the folder that PATH (absolute) is, or None for a path elsewhere."""
        path = os.path.normpath(path)
        if path == self.folder:
            return "."
        head, tail = os.path.split(path)
        if head == self.folder:
            return tail
        if path.startswith(self.folder + "/"):
            raise Unsupported("a path below the folder: %s" % path)
        return None

    def resolve(self, pid, dirfd, dirpath, name):
        name = name.decode("latin1")
        if name.startswith("/"):
            return self.local(name)
        if dirfd is None:
            base = self.cwd.get(pid, self.folder)
        else:
            ofd = self.fds.get(pid, {}).get(dirfd)
            base = ofd.path if ofd is not None else dirpath
            if base is None:
                raise Unsupported("a name relative to an unknown descriptor %d" % dirfd)
        return self.local(os.path.join(base, name)) if name else self.local(base)

    # changes

    def op(self, op):
        self.ops.append(op)
        self.origins.append(self.current)
        if self.keepstates:
            self.states.append(self.snapshot())

    def snapshot(self):
        return dict(self.names), {i: bytes(self.data[i]) for i in set(self.names.values())}

    def create(self, name, kind="f", data=b""):
        ino = self.next
        self.next += 1
        self.data[ino] = bytearray(data)
        self.kind[ino] = kind
        self.names[name] = ino
        self.op(("create", name, ino))
        return ino

    def write(self, ino, off, data):
        d = self.data[ino]
        if len(d) < off:
            d.extend(b"\0" * (off - len(d)))
        d[off:off + len(data)] = data
        self.op(("write", ino, off, data))

    def trunc(self, ino, size):
        d = self.data[ino]
        if len(d) > size:
            del d[size:]
        else:
            d.extend(b"\0" * (size - len(d)))
        self.op(("trunc", ino, size))

    # the calls

    def table(self, pid):
        return self.fds.setdefault(pid, {})

    def feed(self, pid, text):
        m = CALL.match(text)
        if not m:
            if text.startswith("+++") or text.startswith("---"):
                return
            raise Unsupported("a line of the log not understood: %s" % text[:120])
        name, ret = m.group(1), m.group(3)
        # Only the descriptor of a read or a seek is needed: its data is not split up.
        args = [m.group(2).split(",", 1)[0]] if name in ("read", "readv", "lseek", "pread64", "close") else split_args(m.group(2))
        # Which call of its name in its process this is (strace counts so for its injections).
        n = self.counts[(pid, name)] = self.counts.get((pid, name), 0) + 1
        self.current = (pid, name, n)
        if ret == "?":  # a call the process did not return from (killed on it)
            return
        rc = int(ret, 0)
        handler = getattr(self, "c_" + name, None)
        if rc < 0:
            return
        if handler is not None:
            handler(pid, args, rc, m.group(4))
        elif name in MUTATING_ELSEWHERE:
            for a in args:
                if a[:1].isdigit() and "<" in a:
                    _, path = fd_arg(a)
                    if path and self.local(path) is not None:
                        raise Unsupported("%s on a file of the folder" % name)

    def c_clone(self, pid, args, rc, _):
        flags = " ".join(args)
        table = self.table(pid)
        self.fds[rc] = table if "CLONE_FILES" in flags else dict(table)
        self.cwd[rc] = self.cwd.get(pid, self.folder)

    c_clone3 = c_clone

    def c_fork(self, pid, args, rc, _):
        self.fds[rc] = dict(self.table(pid))
        self.cwd[rc] = self.cwd.get(pid, self.folder)

    c_vfork = c_fork

    def c_chdir(self, pid, args, rc, _):
        self.cwd[pid] = os.path.normpath(os.path.join(self.cwd.get(pid, self.folder), string_arg(args[0]).decode("latin1")))

    def c_openat(self, pid, args, rc, retpath, dirarg=True):
        if dirarg:
            dirfd, dirpath = fd_arg(args[0])
            path, flags = string_arg(args[1]), args[2]
        else:
            dirfd, dirpath, path, flags = None, None, string_arg(args[0]), args[1]
        name = self.resolve(pid, dirfd, dirpath, path)
        table = self.table(pid)
        if name is None:
            table[rc] = Ofd(None, unhex(retpath).decode("latin1") if retpath else None, isdir="O_DIRECTORY" in flags)
            return
        if "O_TMPFILE" in flags:
            if name != ".":
                raise Unsupported("O_TMPFILE in a folder other than the folder")
            # A file without a name: its data is followed, a link gives it its name.
            ino = self.next
            self.next += 1
            self.data[ino], self.kind[ino] = bytearray(), "f"
            table[rc] = Ofd(ino, None)
            return
        if name == ".":
            table[rc] = Ofd(self.DIR, self.folder, isdir=True)
            return
        ino = self.names.get(name)
        if ino is None:
            if "O_CREAT" not in flags:
                raise Unsupported("%s opened without O_CREAT though the model has no such file" % name)
            ino = self.create(name)
        elif "O_TRUNC" in flags and ("O_WRONLY" in flags or "O_RDWR" in flags) and self.data[ino]:
            self.trunc(ino, 0)
        table[rc] = Ofd(ino, os.path.join(self.folder, name), append="O_APPEND" in flags)

    def c_open(self, pid, args, rc, retpath):
        self.c_openat(pid, args, rc, retpath, dirarg=False)

    def c_creat(self, pid, args, rc, retpath):
        self.c_openat(pid, [args[0], "O_CREAT|O_WRONLY|O_TRUNC"], rc, retpath, dirarg=False)

    def ofd(self, pid, arg):
        fd, path = fd_arg(arg)
        ofd = self.table(pid).get(fd)
        if ofd is None:
            # A descriptor the log did not open (inherited): known by its path only.
            name = self.local(path) if path else None
            if name is not None and name != "." and name not in self.names:
                raise Unsupported("descriptor %d of %s not opened in the log" % (fd, name))
            ofd = Ofd(self.DIR if name == "." else self.names.get(name), path, isdir=name == ".")
            self.table(pid)[fd] = ofd
        return ofd

    def c_close(self, pid, args, rc, _):
        fd, _ = fd_arg(args[0])
        self.table(pid).pop(fd, None)

    def c_dup(self, pid, args, rc, _):
        self.table(pid)[rc] = self.ofd(pid, args[0])

    c_dup2 = c_dup
    c_dup3 = c_dup

    def c_fcntl(self, pid, args, rc, _):
        if args[1].startswith("F_DUPFD"):
            self.table(pid)[rc] = self.ofd(pid, args[0])

    def c_lseek(self, pid, args, rc, _):
        self.ofd(pid, args[0]).off = rc

    def c_read(self, pid, args, rc, _):
        self.ofd(pid, args[0]).off += rc

    c_readv = c_read

    def c_write(self, pid, args, rc, _, data=None, at=None):
        ofd = self.ofd(pid, args[0])
        if ofd.ino is None:
            return
        if ofd.ino == self.DIR:
            raise Unsupported("a write to the folder")
        if data is None:
            data = string_arg(args[1])
        data = data[:rc]
        if at is None:
            off = len(self.data[ofd.ino]) if ofd.append else ofd.off
            ofd.off = off + rc
        else:
            off = at
        self.write(ofd.ino, off, data)

    def c_pwrite64(self, pid, args, rc, _):
        self.c_write(pid, args, rc, _, at=int(args[3]))

    def iov(self, arg):
        return b"".join(string_arg(s) for s in re.findall(r'iov_base="(?:[^"\\]|\\.)*"(?:\.\.\.)?', arg)
                        for s in [s[len("iov_base="):]])

    def c_writev(self, pid, args, rc, _):
        self.c_write(pid, args, rc, _, data=self.iov(args[1]))

    def c_pwritev(self, pid, args, rc, _):
        self.c_write(pid, args, rc, _, data=self.iov(args[1]), at=int(args[3]))

    c_pwritev2 = c_pwritev

    def c_ftruncate(self, pid, args, rc, _):
        ofd = self.ofd(pid, args[0])
        if ofd.ino is not None:
            self.trunc(ofd.ino, int(args[1]))

    def c_fallocate(self, pid, args, rc, _):
        # Room reserved past a file's end changes neither its size nor its bytes.
        ofd = self.ofd(pid, args[0])
        if ofd.ino is not None and args[1] != "FALLOC_FL_KEEP_SIZE":
            raise Unsupported("fallocate other than FALLOC_FL_KEEP_SIZE on a file of the folder")

    def c_truncate(self, pid, args, rc, _):
        name = self.name(pid, args, 0, False)
        if name is not None:
            self.trunc(self.names[name], int(args[1]))

    def c_fsync(self, pid, args, rc, _):
        ofd = self.ofd(pid, args[0])
        if ofd.ino == self.DIR:
            self.op(("dirsync",))
        elif ofd.ino is not None:
            self.op(("fsync", ofd.ino))

    c_fdatasync = c_fsync

    def c_sync(self, pid, args, rc, _):
        self.op(("sync",))

    c_syncfs = c_sync

    def name(self, pid, args, i, at):
        """The name in the folder of the path at argument I (of the *at form: the folder's
        descriptor at I, the path after it), None for a file elsewhere."""
        if at:
            d, p = fd_arg(args[i])
            return self.resolve(pid, d, p, string_arg(args[i + 1]))
        return self.resolve(pid, None, None, string_arg(args[i]))

    def two(self, pid, args, at):
        return self.name(pid, args, 0, at), self.name(pid, args, 2 if at else 1, at)

    def c_rename(self, pid, args, rc, _, at=False):
        src, dst = self.two(pid, args, at)
        if src is None and dst is None:
            return
        if src is None or dst is None:
            raise Unsupported("a rename into or out of the folder")
        if at and len(args) > 4 and "RENAME_EXCHANGE" in args[4]:
            a, b = self.names[src], self.names[dst]
            self.names[src], self.names[dst] = b, a
            self.op(("exchange", src, dst, a, b))
            return
        ino = self.names.pop(src)
        self.names[dst] = ino
        self.op(("rename", src, dst, ino))

    def c_renameat(self, pid, args, rc, _):
        self.c_rename(pid, args, rc, _, at=True)

    c_renameat2 = c_renameat

    def c_link(self, pid, args, rc, _, at=False):
        old = string_arg(args[1] if at else args[0]).decode("latin1")
        byfd = re.match(r"^/proc/(?:self|\d+)/fd/(\d+)$", old)
        if at and (old == "" or byfd):
            # A file linked by its descriptor (an O_TMPFILE file given its name).
            ofd = self.ofd(pid, args[0] if old == "" else byfd.group(1))
            src, dst = None, self.name(pid, args, 2, at)
            if dst is None:
                return
            ino = ofd.ino
        else:
            src, dst = self.two(pid, args, at)
        if dst is None:
            return
        if at and (old == "" or byfd):
            pass
        elif src is None:
            raise Unsupported("a link into the folder from elsewhere")
        else:
            ino = self.names[src]
        self.names[dst] = ino
        self.op(("link", src, dst, ino))

    def c_linkat(self, pid, args, rc, _):
        self.c_link(pid, args, rc, _, at=True)

    def c_symlink(self, pid, args, rc, _, at=False):
        target = string_arg(args[0])
        name = self.name(pid, args, 1, at)
        if name is not None:
            self.create(name, "l", target)

    def c_symlinkat(self, pid, args, rc, _):
        self.c_symlink(pid, args, rc, _, at=True)

    def c_unlink(self, pid, args, rc, _, at=False):
        name = self.name(pid, args, 0, at)
        if at and "AT_REMOVEDIR" in args[2] and name is not None:
            raise Unsupported("a folder removed in the folder")
        if name is None:
            return
        ino = self.names.pop(name)
        self.op(("unlink", name, ino))

    def c_unlinkat(self, pid, args, rc, _):
        self.c_unlink(pid, args, rc, _, at=True)

    def c_mkdir(self, pid, args, rc, _, at=False):
        if self.name(pid, args, 0, at) is not None:
            raise Unsupported("a folder made in the folder")

    def c_mkdirat(self, pid, args, rc, _):
        self.c_mkdir(pid, args, rc, _, at=True)

    def c_mmap(self, pid, args, rc, _):
        if "MAP_SHARED" in args[3] and "PROT_WRITE" in args[2]:
            fd, path = fd_arg(args[4])
            if path and self.local(path) is not None:
                raise Unsupported("a file of the folder mapped for writing")


# --- crash states ----------------------------------------------------------------------------

NAMEOPS = ("create", "rename", "link", "unlink", "exchange")


def apply_names(names, op):
    kind = op[0]
    if kind == "create":
        names[op[1]] = op[2]
    elif kind == "rename":
        _, src, dst, ino = op
        if names.get(src) == ino:
            del names[src]
        names[dst] = ino
    elif kind == "link":
        names[op[2]] = op[3]
    elif kind == "unlink":
        if names.get(op[1]) == op[2]:
            del names[op[1]]
    elif kind == "exchange":
        _, a, b, ia, ib = op
        names[a], names[b] = ib, ia


def apply_data(data, op, torn=None):
    """Applies the data op OP to DATA (a bytearray); a write TORN keeps its first TORN bytes only."""
    d = data
    if op[0] == "write":
        _, _, off, payload = op
        if torn is not None:
            payload = payload[:torn]
        if len(d) < off:
            d.extend(b"\0" * (off - len(d)))
        d[off:off + len(payload)] = payload
    else:
        size = op[2]
        if len(d) > size:
            del d[size:]
        else:
            d.extend(b"\0" * (size - len(d)))


def subsets(pending):
    """The subsets of PENDING (op indices, in order) a cut may have let through: all of them
    where they are at most LIMIT, else those that leave out or let through at most two and the
    in-order prefixes; the empty one first, the whole last."""
    if 2 ** len(pending) <= LIMIT:
        return [c for k in range(len(pending) + 1) for c in itertools.combinations(pending, k)]
    small = [c for k in range(3) for c in itertools.combinations(pending, k)]
    choices = set(small)
    choices.update(tuple(x for x in pending if x not in c) for c in small)
    choices.update(tuple(pending[:k]) for k in range(len(pending) + 1))
    return sorted(choices, key=lambda c: (len(c), c))


class Crashes:
    """The disk states a cut could leave after a recorded run, under MODEL ("posix" or "ext4")."""

    def __init__(self, replay, model, relevant):
        self.r, self.model, self.relevant = replay, model, relevant
        self.relevant_inos, self.copyback = set(), set()

    def states(self):
        """Yields (cut, description, names, data) for every cut point and choice."""
        r = self.r
        ops = r.ops
        durable_names = set()       # indices of name ops durable
        durable_data = {}           # ino -> indices of its data ops durable
        for cut in range(len(ops) + 1):
            if cut > 0:
                self.durable(cut - 1, durable_names, durable_data)
            yield from self.at(cut, durable_names, durable_data)

    def durable(self, i, durable_names, durable_data):
        op, ops = self.r.ops[i], self.r.ops
        if op[0] == "sync" or (self.model == "ext4" and op[0] in ("fsync", "dirsync")):
            durable_names.update(j for j in range(i) if ops[j][0] in NAMEOPS)
        if op[0] == "sync":
            for j in range(i):
                if ops[j][0] in ("write", "trunc"):
                    durable_data.setdefault(ops[j][1], set()).add(j)
        elif op[0] == "dirsync":
            durable_names.update(j for j in range(i) if ops[j][0] in NAMEOPS)
        elif op[0] == "fsync":
            durable_data.setdefault(op[1], set()).update(
                j for j in range(i) if ops[j][0] in ("write", "trunc") and ops[j][1] == op[1])

    def build(self, desc):
        """The names and data of the state DESC (as states() describes it) on this replay."""
        cut, name_choice, lens = desc
        r, ops = self.r, self.r.ops
        durable_names, durable_data = set(), {}
        for i in range(cut):
            self.durable(i, durable_names, durable_data)
        applied = set(durable_names) | set(name_choice)
        for j in range(cut):
            if ops[j][0] in NAMEOPS and j not in durable_names and j not in name_choice:
                inos = [x for x in ops[j][2:] if isinstance(x, int)]
                names = [x for x in ops[j][1:] if isinstance(x, str)]
                if not (any(self.relevant(n) for n in names) or any(i in self.relevant_inos for i in inos)):
                    applied.add(j)
        names = dict(r.initial_names)
        for j in sorted(applied):
            apply_names(names, ops[j])
        return names, {ino: self.file_data(ino, entries) for ino, entries in lens}

    def file_data(self, ino, entries):
        """The data of file INO with the data ops ENTRIES applied in the order made: each the
        index of an op applied whole, or (index, bytes) for a write torn after its first bytes."""
        r = self.r
        d = bytearray(r.initial_data.get(ino, b""))
        for e in sorted(entries, key=lambda e: e if isinstance(e, int) else e[0]):
            if isinstance(e, int):
                apply_data(d, r.ops[e])
            else:
                apply_data(d, r.ops[e[0]], torn=e[1])
        return bytes(d)

    def name_choices(self, pending):
        """The sets of pending name ops (indices) a cut may have let through."""
        if self.model == "ext4":
            return [tuple(pending[:k]) for k in range(len(pending) + 1)]
        return subsets(pending)

    def copyback_choices(self, base, rest):
        """The data a cut may leave of the experiment file while its copy-back is pending (REST,
        the pending ops after BASE, holds some of its copy-back ops): the ops before the copy-back
        as any other file's, then every subset of the copy-back's ops (limited as subsets() is),
        then each of its writes torn after each sector boundary inside it (TORN of them at
        most) with the copy-back ops before it whole and none after, or with all the others
        whole; the ops after the copy-back (none while it is pending, as its fsync comes first)
        as a prefix. The list ends with all of them; a subset applied leaves zeros where a
        write past the end it skipped lay before a write it kept."""
        cb = [j for j in rest if j in self.copyback]
        pre = [j for j in rest if j < cb[0]]
        post = [j for j in rest if j > cb[-1] and j not in self.copyback]
        mid = [j for j in rest if j not in pre and j not in post]
        if self.model == "ext4":
            choices = [list(base)] if pre else []
        else:
            choices = [list(base) + pre[:k] for k in range(len(pre))]
        whole = list(base) + pre
        for c in subsets(mid):
            choices.append(whole + list(c))
        for i, j in enumerate(mid):
            op = self.r.ops[j]
            if op[0] != "write":
                continue
            off, n = op[2], len(op[3])
            cuts = [b - off for b in range((off // SECTOR + 1) * SECTOR, off + n, SECTOR)]
            if len(cuts) > TORN:
                cuts = [cuts[k * (len(cuts) - 1) // (TORN - 1)] for k in range(TORN)]
            for t in cuts:
                choices.append(whole + mid[:i] + [(j, t)])
                choices.append(whole + mid[:i] + [(j, t)] + mid[i + 1:])
        if self.model == "ext4" and post:
            choices.append(whole + mid + post)
        else:
            choices.extend(whole + mid + post[:k] for k in range(1, len(post) + 1))
        if choices[-1] != whole + mid + post:
            choices.append(whole + mid + post)
        return choices

    def at(self, cut, durable_names, durable_data):
        r, ops = self.r, self.r.ops
        # The names: the durable ones, ops on files never judged taken as done, the rest chosen.
        pending, fixed = [], set()
        for j in range(cut):
            if ops[j][0] in NAMEOPS and j not in durable_names:
                inos = [x for x in ops[j][2:] if isinstance(x, int)]
                names = [x for x in ops[j][1:] if isinstance(x, str)]
                if any(self.relevant(n) for n in names) or any(i in self.relevant_inos for i in inos):
                    pending.append(j)
                else:
                    fixed.add(j)
        name_choices = self.name_choices(pending)
        # The data: per file, the prefixes (posix) or none or all (ext4) of its pending writes.
        data_ops = {}
        for j in range(cut):
            if ops[j][0] in ("write", "trunc"):
                data_ops.setdefault(ops[j][1], []).append(j)
        for name_choice in name_choices:
            applied = durable_names | fixed | set(name_choice)
            names = dict(r.initial_names)
            for j in sorted(applied):
                apply_names(names, ops[j])
            forced = {}
            if self.model == "ext4":
                for j in applied:
                    if ops[j][0] in ("rename", "link"):
                        ino = ops[j][-1]
                        forced[ino] = max(forced.get(ino, -1), j)
            per_file = []
            for ino in sorted(set(names.values())):
                js = data_ops.get(ino, [])
                done = durable_data.get(ino, set())
                base = [j for j in js if j in done or j < forced.get(ino, -1)]
                rest = [j for j in js if j not in base]
                if ino not in self.relevant_inos or not rest:
                    per_file.append((ino, [js if ino not in self.relevant_inos else base]))
                elif any(j in self.copyback for j in rest):
                    per_file.append((ino, self.copyback_choices(base, rest)))
                elif self.model == "ext4":
                    per_file.append((ino, [base, base + rest]))
                else:
                    per_file.append((ino, [base + rest[:k] for k in range(len(rest) + 1)]))

            def combos():
                n = len(name_choices)
                for _, c in per_file:
                    n *= len(c)
                return n
            # Too many: the other files' data none or all of their pending writes, then, if
            # still too many, the copy-back's too.
            for copyback in (False, True):
                if combos() > LIMIT * 8:
                    per_file = [(ino, [c[0], c[-1]] if len(c) > 2 and copyback == any(
                        not isinstance(e, int) or e in self.copyback for e in c[-1]) else c) for ino, c in per_file]
            for choice in itertools.product(*[c for _, c in per_file]):
                data = {ino: self.file_data(ino, entries) for (ino, _), entries in zip(per_file, choice)}
                desc = (cut, name_choice, tuple((ino, tuple(entries)) for (ino, _), entries in zip(per_file, choice)))
                yield desc, names, data


# --- judging ---------------------------------------------------------------------------------

def digest(b):
    return hashlib.sha1(b).hexdigest()[:16]


def masked(name, b):
    """The digest of a file with the dates of an experiment file's records masked: a run made
    again to its cut writes its history at another second."""
    return digest(DATE.sub(b"<date>", b) if name.endswith(".EXP") else b)


def judged(files, stem):
    """The experiment file and its reflection files of FILES (name -> bytes): a comparable key."""
    match = judgednames(stem).match
    return tuple(sorted((n, masked(n, b)) for n, b in files.items() if match(n)))


def materialise_one(path, kind, data):
    if kind == "l":
        os.symlink(data.decode("latin1"), path)
    else:
        with open(path, "wb") as f:
            f.write(data)


def materialise(folder, names, data, kinds):
    os.mkdir(folder)
    first = {}
    for name in sorted(names):
        ino = names[name]
        path = os.path.join(folder, name)
        if ino in first:
            os.link(first[ino], path)
        elif kinds[ino] == "l":
            os.symlink(data[ino].decode("latin1"), path)
        else:
            with open(path, "wb") as f:
                f.write(data[ino])
            first[ino] = path


LINE_BACK = "did not finish"
LINE_DONE = "had finished"


def recover(hklpack, folder, stem, env):
    """Runs HKLPACK on the experiment of FOLDER without its reflection list, ENV added to its
    environment."""
    ras = os.path.join(folder, stem + ".RAS")
    if os.path.exists(ras):
        os.unlink(ras)
    try:
        p = subprocess.run([hklpack, stem], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                           env=dict(os.environ, **env))
        return p.returncode, p.stdout.decode("latin1"), p.stderr.decode("latin1")
    except subprocess.TimeoutExpired:
        return -1, "(still running after 60 s)", ""


def stopped_on_list(status, out, stem):
    """Whether a run made by recover() went as far as the missing reflection list."""
    return status == 2 and "Reflection list %s.RAS cannot be opened" % stem in out


def renumber(folder):
    """Gives every file of FOLDER a new inode number, as a remount of a file system that numbers
    its files afresh at each mount (FAT, exFAT, many FUSE shares) does: each file is copied to a
    new file (mode and times kept) that takes all its names; symbolic links are made again."""
    was, first = {}, {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        was[name] = (st.st_dev, st.st_ino)
        tmp = os.path.join(folder, ".renumber-" + name)
        if os.path.islink(path):
            os.symlink(os.readlink(path), tmp)
        elif was[name] in first:
            os.link(first[was[name]], tmp)
        else:
            shutil.copy2(path, tmp)
            first[was[name]] = path
        os.rename(tmp, path)
    old = set(was.values())
    for name in was:
        st = os.lstat(os.path.join(folder, name))
        if (st.st_dev, st.st_ino) in old:
            raise Unsupported("%s kept its inode number" % name)


def classify(out, stem):
    back = re.search(r"A run on \S*%s\.EXP did not finish" % re.escape(stem), out)
    done = re.search(r"A run on \S*%s\.EXP had finished" % re.escape(stem), out)
    return "both" if back and done else "back" if back else "done" if done else "none"


def recovery_lines(out):
    return [l for l in out.splitlines() if "A run on" in l or "put back" in l or "*** ERROR" in l]


class Run:
    """One scenario recorded and judged under both models."""

    def __init__(self, sc, bindir, work, jobs, show):
        self.sc, self.bindir, self.work, self.jobs, self.show = sc, bindir, work, jobs, show
        self.hklpack = os.path.join(bindir, "HKLPACK")
        self.env = {}  # what the programs get in their environment beyond the test's own

    def strace(self, log):
        """The strace command that records into LOG, self.env given to the traced program only."""
        return STRACE + ["-o", log] + [x for k, v in sorted(self.env.items()) for x in ("-E", "%s=%s" % (k, v))]

    def record(self):
        sc = self.sc
        folder = os.path.join(self.work, sc.name, "run")
        os.makedirs(folder)
        sc.setup(folder)
        # The files every run made again starts from.
        self.template = os.path.join(self.work, sc.name, "template")
        shutil.copytree(folder, self.template)
        self.before = snapshot(folder)
        log = os.path.join(self.work, sc.name, "strace.log")
        stdin = open(os.path.join(folder, sc.stdin), "rb") if sc.stdin else subprocess.DEVNULL
        p = subprocess.run(self.strace(log) + [os.path.join(self.bindir, sc.program), sc.stem],
                           cwd=folder, stdin=stdin, capture_output=True, timeout=120)
        if sc.stdin:
            stdin.close()
        self.transcript = p.stdout.decode("latin1")
        if p.returncode != sc.status:
            raise Unsupported("%s ended with status %d, not %d:\n%s%s" % (
                sc.program, p.returncode, sc.status, self.transcript[-2000:], p.stderr.decode("latin1")))
        self.after = snapshot(folder)
        replay = Replay(folder, self.before)
        with open(log, encoding="latin1") as f:
            for pid, text in calls(f.read()):
                replay.feed(pid, text)
                # Under the preload no such call reaches the kernel: one that does means the
                # run had the calls of a rich file system, and the test would prove nothing.
                if "LD_PRELOAD" in self.env and re.match(r"^(link|linkat)\(|^renameat2\(.*RENAME_", text):
                    raise Unsupported("%s made a %s call, which %s takes away" % (
                        sc.program, text.split("(")[0], self.env["LD_PRELOAD"]))
        # The replay must end where the run ended.
        got = {n: (replay.kind[i], bytes(replay.data[i])) for n, i in replay.names.items()}
        want = {n: (k, d) for n, (_, k, d) in self.after.items()}
        if got != want:
            diff = sorted(set(got) ^ set(want)) or [n for n in want if got.get(n) != want[n]]
            raise Unsupported("the log does not replay to the files the run left: %s" % ", ".join(diff))
        self.replay = replay
        shutil.rmtree(folder)

    def reference(self):
        """The old and new states of the experiment, the names a folder may hold after."""
        r, sc = self.replay, self.sc
        self.known = set(self.before) | set(self.after)
        match = judgednames(sc.stem).match
        old_refl = {n: d for n, (_, _, d) in self.before.items() if match(n) and not n.endswith(".EXP")}
        new_refl = {n: d for n, (_, _, d) in self.after.items() if match(n) and not n.endswith(".EXP")}

        def files(state):
            names, data = state
            return {n: data[i] for n, i in names.items()}

        states = [(r.initial_names, r.initial_data)] + r.states
        quiet = [all(n in self.known for n in names) for names, _ in states]
        loud = [k for k, q in enumerate(quiet) if not q]
        if not loud:
            raise Unsupported("the run made no file of its own: its step cannot be all or nothing")
        first, last = loud[0], loud[-1]
        refls = [{n: d for n, d in files(st).items() if match(n) and not n.endswith(".EXP")} for st in states]
        changed = [k for k in range(1, len(states)) if refls[k] != refls[k - 1]]
        first_change = changed[0] if changed else len(states)
        last_change = changed[-1] if changed else 0
        # The copies the run kept of files (whatever it names them): the contents of its own files.
        kept = set()
        for names, data in states:
            kept.update(masked(".EXP", data[i]) for n, i in names.items() if n not in self.known)
        exp = sc.stem + ".EXP"
        # The copy-back: the writes (and truncations) made to the experiment file in place while
        # its step record is there, after the COMMIT line (the step writes it at no other time).
        # Its COMMIT line: the last write to the record before the copy-back.
        step = exp + ".step"
        self.copyback = {j for j, op in enumerate(r.ops) if op[0] in ("write", "trunc") and step in r.states[j][0]
                         and op[1] == r.states[j][0].get(exp)}
        commit = 0
        if self.copyback:
            to_step = [j for j in range(min(self.copyback)) if r.ops[j][0] == "write"
                       and r.ops[j][1] == r.states[j][0].get(step)]
            commit = to_step[-1] if to_step else 0
        # Where the experiment file was stored again after the last change of a reflection file
        # and after its copy-back (an fsync of it, a sync, or a file renamed to its name, as an
        # older step renamed its work copy over it): the step's commit can be no sooner.
        stored = len(states)
        for k in range(max(last_change, max(self.copyback) + 2 if self.copyback else 1), len(states)):
            op = r.ops[k - 1]
            if (op[0] == "sync" or (op[0] == "fsync" and op[1] == states[k][0].get(exp))
                    or (op[0] in ("rename", "link") and op[2] == exp)):
                stored = k
                break
        # The commit window of a step that commits: the cut points from the last change of a
        # reflection file to the store of the experiment file after it and its copy-back, where
        # the next run must tell a step that committed from one that did not and roll a
        # part-written experiment file forward; a sample keeps the states cut there.
        self.window = (last_change, stored) if sc.commits else (len(states), len(states))
        self.old, self.new = set(), set()
        for k, st in enumerate(states):
            f = files(st)
            expdata = f.get(exp)
            # Old: before the run's first file of its own, or before its first change of a
            # reflection file with the experiment file as the run kept a copy of it.
            if refls[k] == old_refl and (k < first or (k < first_change and expdata is not None
                                                       and masked(exp, expdata) in kept)
                                         or (k <= commit and expdata is not None and masked(exp, expdata) in kept)):
                self.old.add(judged(f, sc.stem))
            # New: after its last file of its own was gone, or once the experiment file was
            # stored after its last change of a reflection file and after its copy-back.
            if refls[k] == new_refl and (k > last or k >= stored):
                self.new.add(judged(f, sc.stem))
        if judged(files(states[-1]), sc.stem) not in self.new:
            raise Unsupported("the run did not end with its reflection files as it left them")
        if not sc.commits and judged(files(states[-1]), sc.stem) not in self.old:
            self.selfcheck = "the failing run itself did not put the experiment back"
        # Relevant files: the experiment's, the reflection files and those of the run's own.
        self.relevant_names = lambda n: match(n) is not None or n not in self.known
        self.relevant_inos = set()
        for names, _ in states:
            self.relevant_inos.update(i for n, i in names.items() if self.relevant_names(n))

    def crash_states(self, model):
        """The distinct states of MODEL: key -> (desc, names, data), in the order first found."""
        c = Crashes(self.replay, model, self.relevant_names)
        c.relevant_inos, c.copyback = self.relevant_inos, self.copyback
        seen = {}
        for desc, names, data in c.states():
            groups = {}
            for n, i in sorted(names.items()):
                groups.setdefault(i, []).append(n)
            key = tuple(sorted((n, self.replay.kind[i], digest(data[i]), groups[i][0]) for n, i in names.items()))
            if key not in seen:
                seen[key] = (desc, dict(names), data)
        return seen

    def sample(self, states, stride, wstride):
        """The indices of STATES (in order) judged: every STRIDE-th, and of the states cut inside
        the commit window every WSTRIDE-th and the first of each cut point; the same states on
        every run of the same recording."""
        lo, hi = self.window
        chosen, cuts = [], set()
        for k, (_, desc, _, _) in enumerate(states):
            inside = lo <= desc[0] <= hi
            if k % stride == 0 or inside and (k % wstride == 0 or desc[0] not in cuts):
                chosen.append(k)
            if inside:
                cuts.add(desc[0])
        return chosen

    def rerun(self, folder, model, desc):
        """Makes FOLDER the state DESC with the files of a run of its own, so that they keep
        the inodes that run knew them by: the run is made again there and killed on the call
        of the first change the cut did not keep, then the names and data are set as the cut
        left them, each name a link to the file it led to when it was still there. The names
        and data, and how many files had to be made anew (gone before the cut); None when the
        run did not make the recorded calls again."""
        sc, r = self.sc, self.replay
        cut = desc[0]
        os.makedirs(folder)
        for name in os.listdir(self.template):
            shutil.copy(os.path.join(self.template, name), folder)
        before = snapshot(folder)
        log = folder + ".log"
        cmd = self.strace(log)
        if cut < len(r.ops):
            pid, call, n = r.origins[cut]
            if pid != r.origins[0][0]:
                return None
            # The call fails without being made, and the run is killed on it.
            cmd += ["-e", "inject=%s:error=EIO:signal=KILL:when=%d" % (call, n)]
        cmd += [os.path.join(self.bindir, sc.program), sc.stem]
        stdin = open(os.path.join(folder, sc.stdin), "rb") if sc.stdin else subprocess.DEVNULL
        try:
            subprocess.run(cmd, cwd=folder, stdin=stdin, capture_output=True, timeout=120)
        finally:
            if sc.stdin:
                stdin.close()
        again = Replay(folder, before, states=False)
        try:
            with open(log, encoding="latin1") as f:
                for pid, text in calls(f.read()):
                    again.feed(pid, text)
        except Unsupported:
            return None
        finally:
            os.unlink(log)
        if len(again.ops) != cut or not again.origins and cut:
            return None
        was, now = str(r.origins[0][0]), str(again.origins[0][0]) if again.origins else ""
        for a, b in zip(r.ops, again.ops):
            a = tuple(x.replace(was, now) if isinstance(x, str) else x for x in a)
            if a[0] != b[0] or (a[0] not in ("write", "trunc") and a != b) or (a[0] in ("write", "trunc") and a[1] != b[1]):
                return None
        # A copy-back write is torn or left out by its place: it must be where it was.
        if any(r.ops[j][:3] != again.ops[j][:3]
               or r.ops[j][0] == "write" and len(r.ops[j][-1]) != len(again.ops[j][-1])
               for j in self.copyback if j < cut):
            return None
        if set(os.listdir(folder)) != set(again.names):
            return None
        for name, ino in again.names.items():
            path = os.path.join(folder, name)
            if again.kind[ino] == "f" and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read() != bytes(again.data[ino]):
                        return None
        c = Crashes(again, model, self.relevant_names)
        c.relevant_inos, c.copyback = self.relevant_inos, self.copyback
        names, data = c.build(desc)
        # The files of the killed run held aside, then linked to the names the cut left.
        hold = folder + ".hold"
        os.mkdir(hold)
        source = {}
        for name, ino in again.names.items():
            os.rename(os.path.join(folder, name), os.path.join(hold, name))
            source.setdefault(ino, os.path.join(hold, name))
        anew, written = 0, set()
        for name in sorted(names):
            ino, path = names[name], os.path.join(folder, name)
            if ino in source and not (again.kind[ino] == "l" and bytes(again.data[ino]) != data[ino]):
                os.link(source[ino], path, follow_symlinks=False)
                if again.kind[ino] == "f" and ino not in written and bytes(again.data[ino]) != data[ino]:
                    with open(path, "r+b") as f:
                        f.write(data[ino])
                        f.truncate()
                written.add(ino)
            else:
                materialise_one(path, again.kind[ino], data[ino])
                source[ino] = path
                written.add(ino)
                anew += 1
        shutil.rmtree(hold)
        return names, data, anew

    def judge(self, model, index, desc, names, data):
        """Judges one state; MODEL is the one it was found under, which its DESC is of."""
        sc = self.sc
        folder = os.path.join(self.work, sc.name, "state-%05d" % index)
        made = self.rerun(folder, model, desc) if self.again else None
        if made is None:
            shutil.rmtree(folder, ignore_errors=True)
            materialise(folder, names, data, self.replay.kind)
            how = "anew"
        else:
            names_here, data_here, anew = made
            how = "again, a file anew" if anew else "again"
            crash = judged({n: data_here[i] for n, i in names_here.items()}, sc.stem)
        if made is None:
            crash = judged({n: data[i] for n, i in names.items()}, sc.stem)
        if self.renumbered:
            renumber(folder)
        status, out, err = recover(self.hklpack, folder, sc.stem, self.env)
        after = files(folder)
        outcome = judged(after, sc.stem)
        faults = []
        in_old, in_new = outcome in self.old, outcome in self.new and sc.commits
        if not in_old and not in_new and not (outcome in self.new):
            faults.append(("mixed", "the experiment is neither old nor new", self.describe(outcome)))
        line = classify(out, sc.stem)
        want = None
        if not stopped_on_list(status, out, sc.stem):
            want = "a stop on the missing list (status 2), not status %d" % status
        elif line == "both":
            want = "one line"
        elif outcome != crash:
            if in_old and line != "back":
                want = "\"%s\" (it put files back)" % LINE_BACK
            elif in_new and not in_old and line != "done":
                want = "\"%s\" (it completed the step)" % LINE_DONE
        else:
            if line == "done" and not in_new:
                want = "no \"%s\" line (the step never committed)" % LINE_DONE
            elif line == "back" and in_new and not in_old:
                want = "no \"%s\" line (the step had committed)" % LINE_BACK
        claims = [c for c in CONTENT_CLAIMS if c in out]
        if claims and not want:
            want = "no line calling a file other than the cut left it (said \"%s\")" % claims[0]
        if want:
            faults.append(("wrong line", "wanted %s, said %s" % (want, {"back": "\"%s\"" % LINE_BACK, "done": "\"%s\"" % LINE_DONE}.get(line, line)),
                           " | ".join(recovery_lines(out)) or "nothing"))
        if not stopped_on_list(status, out, sc.stem):
            # The next run stopped short of the missing list: a second one must not as well.
            status2, out2, _ = recover(self.hklpack, folder, sc.stem, self.env)
            if not stopped_on_list(status2, out2, sc.stem):
                faults.append(("stuck", "a second next run stops too (status %d)" % status2,
                               " | ".join(recovery_lines(out)) + " || " + " | ".join(recovery_lines(out2))))
        left = sorted(n for n in after if n not in self.known)
        if left:
            faults.append(("leftover", "left " + ", ".join(re.sub(r"\.tmp-\d+$", ".tmp-<pid>", n) for n in left), ", ".join(left)))
        if not self.keep:
            shutil.rmtree(folder)
        return model, desc, names, faults, how

    def describe(self, key):
        """The files of KEY: each as before the run, as after it, as the run wrote it meanwhile, or other."""
        written = set()
        for names, data in self.replay.states:
            written.update((n, masked(n, data[i])) for n, i in names.items())

        def label(n, h):
            if n in self.before and masked(n, self.before[n][2]) == h:
                return n + " old"
            if n in self.after and masked(n, self.after[n][2]) == h:
                return n + " new"
            return n + (" as written during the run" if (n, h) in written else " other")
        return ", ".join(label(n, h) for n, h in key) or "no files"

    def opname(self, j):
        op = self.replay.ops[j]
        if op[0] == "create":
            return "create %s" % op[1]
        if op[0] in ("rename", "link"):
            return "%s %s %s" % (op[0], op[1] or "(a file without a name)", op[2])
        if op[0] == "unlink":
            return "unlink %s" % op[1]
        if op[0] == "exchange":
            return "exchange %s %s" % (op[1], op[2])
        if op[0] in ("write", "trunc", "fsync"):
            names = [n for n, i in self.replay.states[j][0].items() if i == op[1]] or ["(a removed file)"]
            return "%s %s" % (op[0], names[0])
        return op[0]

    def explain(self, desc, names):
        cut, name_choice, _ = desc
        last = self.opname(cut - 1) if cut else "none"
        through = ", ".join(self.opname(j) for j in name_choice) or "none"
        return "cut after file call %d of %d (%s); of the name changes not yet durable these reached the disk: %s; " \
               "the folder: %s" % (cut, len(self.replay.ops), last, through, " ".join(sorted(names)))

    def judge_all(self, keep, stride, wstride):
        """Each model's counts and faulty states. A state both models can leave is judged once
        and counted in each; with a stride above 1 only the sample() of the states is judged."""
        self.keep = keep
        models = ("posix", "ext4")
        union, of = {}, {}
        for model in models:
            for key, state in self.crash_states(model).items():
                union.setdefault(key, (model,) + state)
                of.setdefault(key, []).append(model)
        keys = list(union)
        states = [union[k] for k in keys]
        chosen = self.sample(states, stride, wstride)
        # Processes forked with this run in their memory judge the states side by side.
        global JUDGING
        JUDGING = (self, states)
        with multiprocessing.get_context("fork").Pool(self.jobs) as pool:
            done = dict(zip(chosen, pool.map(judge_one, chosen, chunksize=4)))
        results = {}
        for model in models:
            counts = {"states": 0, "judged": 0, "mixed": 0, "wrong line": 0, "leftover": 0, "stuck": 0, "how": {}}
            examples = {}
            for k, key in enumerate(keys):
                if model not in of[key]:
                    continue
                counts["states"] += 1
                if k not in done:
                    continue
                _, desc, names, faults, how = done[k]
                counts["judged"] += 1
                counts["how"][how] = counts["how"].get(how, 0) + 1
                for kind, group, detail in faults:
                    counts[kind] += 1
                    examples.setdefault(kind, []).append((desc, names, group, detail))
            results[model] = (counts, examples)
        return results


JUDGING = None


def judge_one(i):
    run, states = JUDGING
    return run.judge(states[i][0], i, *states[i][1:])


def main():
    ap = arguments(__doc__, "the folder of the built HKLPACK, DIFCON and powercut_fixture",
                   "keep the scratch folders and print where they are")
    ap.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0)) or 1))
    ap.add_argument("--only", action="append", help="run only this scenario (may be repeated)")
    ap.add_argument("--show", type=int, default=3, help="faulty states shown per kind, run and model")
    ap.add_argument("--stride", type=int, default=1,
                    help="judge every N-th state of a run and every state cut in its commit window (the same "
                         "states every time); 1, the default, judges every state")
    ap.add_argument("--window-stride", type=int, default=1,
                    help="with --stride, judge every N-th state cut in the commit window and the first of each "
                         "cut point there (1, the default: every one)")
    ap.add_argument("--anew", action="store_true",
                    help="make every state anew (new inodes) rather than from a run killed at its cut: faster")
    ap.add_argument("--poorfs", action="store_true",
                    help="preload BUILD/lib/poorfs.so into every program recorded or run on a state: no hard "
                         "links and no renames that never replace, as on exFAT")
    ap.add_argument("--renumbered", action="store_true",
                    help="give every file of a state a new inode number before the next run on it, as a remount "
                         "of FAT or exFAT does")
    a = ap.parse_args()
    if a.stride < 1 or a.window_stride < 1:
        ap.error("a stride must be at least 1")

    if shutil.which("strace") is None:
        print("SKIP: strace is not installed")
        return SKIP
    probe = subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: this machine cannot trace a program (strace: %s)" % probe.stderr.decode("latin1").strip())
        return SKIP

    # A sanitizer build's leak check cannot work under ptrace and ends every traced run: off.
    asan = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"

    bindir = os.path.abspath(a.bin)
    env = {}
    if a.poorfs:
        lib = os.path.join(os.path.dirname(bindir), "lib", "poorfs.so")
        if not os.path.isfile(lib):
            print("%s is not built: the poor-file-system mode cannot run" % lib)
            return 2
        pre = os.environ.get("LD_PRELOAD", "")
        env["LD_PRELOAD"] = (pre + ":" if pre else "") + lib
        # A sanitizer build's runtime insists on coming first among the preloaded libraries.
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        print("poor file system: %s preloaded into every program recorded or run on a state" % lib)
    work = scratch("powercut-")
    t0 = time.monotonic()
    total, broken, nstates, njudged = 0, False, 0, 0
    try:
        for sc in scenarios(bindir, a.source):
            if a.only and sc.name not in a.only:
                continue
            run = Run(sc, bindir, work, a.jobs, a.show)
            run.selfcheck = None
            run.again = not a.anew
            run.renumbered = a.renumbered
            run.env = env
            try:
                run.record()
                run.reference()
            except (Unsupported, subprocess.SubprocessError, OSError) as e:
                print("%s: %s: cannot be judged: %s" % (sc.name, sc.title, e))
                broken = True
                continue
            print("%s: %s: %d file calls recorded" % (sc.name, sc.title, len(run.replay.ops)))
            if run.selfcheck:
                print("  %s" % run.selfcheck)
                total += 1
            if a.stride > 1 and sc.commits:
                print("  judged: every %d. state, and of those cut at file calls %d to %d (the commit window, from "
                      "%s to %s) every %d. and the first of each call" % (
                          a.stride, run.window[0], run.window[1], run.opname(run.window[0] - 1),
                          run.opname(run.window[1] - 1), a.window_stride))
            elif a.stride > 1:
                print("  judged: every %d. state (the step does not commit)" % a.stride)
            for model, (counts, examples) in run.judge_all(a.keep, a.stride, a.window_stride).items():
                how = counts["how"]
                print("  %-5s %5d states, %d judged: %d mixed, %d wrong line, %d leftovers, %d stuck (%d made by a "
                      "run killed at the cut, %d of them with a file it had removed made anew; %d made anew)%s" % (
                          model, counts["states"], counts["judged"], counts["mixed"], counts["wrong line"],
                          counts["leftover"], counts["stuck"], how.get("again", 0) + how.get("again, a file anew", 0),
                          how.get("again, a file anew", 0), how.get("anew", 0),
                          "; every file renumbered" if a.renumbered else ""))
                total += counts["mixed"] + counts["wrong line"] + counts["leftover"] + counts["stuck"]
                nstates += counts["states"]
                njudged += counts["judged"]
                for kind in ("mixed", "wrong line", "leftover", "stuck"):
                    # The faults of a kind grouped by what was found, each group with the first
                    # states it was found in.
                    groups = {}
                    for desc, names, group, detail in examples.get(kind, []):
                        groups.setdefault(group, []).append((desc, names, detail))
                    for group, found in sorted(groups.items(), key=lambda g: -len(g[1])):
                        print("    %d %s: %s" % (len(found), kind, group))
                        for desc, names, detail in found[: a.show]:
                            print("      %s\n        %s" % (detail, run.explain(desc, names)))
    finally:
        if a.keep:
            print("scratch folders kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d faults in %d states judged of %d, %.1f s" % (total, njudged, nstates, time.monotonic() - t0))
    if broken:
        return 2
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
