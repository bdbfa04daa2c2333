"""What the fault campaigns share: the names they judge, the lines they hold untrue, how they
read a folder, run the programs, report faults and take down what they set up."""

import argparse
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

# The exit status with which CTest reports a skip.
SKIP = 77
# The source tree these campaigns belong to.
TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SBIN = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
# The dates of an experiment file's history records: masked where two runs are compared.
DATE = re.compile(rb"[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")
# Lines that call a file's content wrong (changed, not the program's own, in the way): untrue
# where all that happened is a cut, a kill or an error, which change nothing but what the run did.
CONTENT_CLAIMS = ("changed since", "is not a whole record", "is in the way")


def arguments(doc, bin_help, keep_help):
    """A parser of the options every campaign takes (--bin, --source, --keep), described by the
    first line of DOC; the campaign adds its own."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("--bin", required=True, help=bin_help)
    ap.add_argument("--source", default=TREE)
    ap.add_argument("--keep", action="store_true", help=keep_help)
    return ap


def scratch(prefix):
    """A new scratch folder, in memory where /dev/shm can be written."""
    root = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix=prefix, dir=root)


def end_on_signals():
    """Makes SIGTERM and SIGHUP end the campaign through its clean-up (a SystemExit)."""
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda *_: sys.exit(1))


def tool(name):
    return shutil.which(name, path=SBIN)


def judged(stem):
    """The names of the experiment STEM's file and its reflection files, which must be old or new."""
    return re.compile(re.escape(stem) + r"\.(EXP|[SM]\d\d)$")


def stepfile(source):
    """The names of the files of the data step, which no run may leave behind (NAME.EXP.step,
    .work, .before, .kept-<n>, .tmp-<n>): their suffixes as store/datastep.hpp and
    runtime/fsys.hpp of the tree SOURCE name them."""
    marks = {}
    for header in ("store/datastep.hpp", "runtime/fsys.hpp"):
        with open(os.path.join(source, header)) as f:
            for name, text in re.findall(r'constexpr std::string_view (\w+) = "([^"]*)"', f.read()):
                marks[name] = re.escape(text)
    return re.compile(r"%s$|%s$|%s$|%s\d+$|%s\d+$" % (marks["STEPRECORD"], marks["WORKCOPY"], marks["KEPTCOPY"],
                                                    marks["KEPTASIDE"], marks["TEMPMARK"]))


def files(folder):
    """name -> bytes of every entry of FOLDER (a symbolic link as "->" and its text, an entry
    that is neither as b"<not a file>")."""
    out = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        if os.path.islink(p):
            out[name] = b"->" + os.readlink(p).encode("latin1")
        elif os.path.isfile(p):
            with open(p, "rb") as f:
                out[name] = f.read()
        else:
            out[name] = b"<not a file>"
    return out


def undated(state):
    """STATE (name -> bytes) with the dates of its experiment files masked."""
    return {n: DATE.sub(b"<date>", b) if n.endswith(".EXP") else b for n, b in state.items()}


def differences(got, want, what):
    """The names that differ between two folders' files, as one line each."""
    lines = []
    for n in sorted(set(got) | set(want)):
        if n not in got:
            lines.append("%s: %s is missing" % (what, n))
        elif n not in want:
            lines.append("%s: %s should not be there" % (what, n))
        elif got[n] != want[n]:
            lines.append("%s: %s differs (%d bytes, %d wanted)" % (what, n, len(got[n]), len(want[n])))
    return lines


class Check:
    """The faults found, each printed as it is found with the end of its transcript."""

    def __init__(self):
        self.faults = 0

    def fail(self, text, transcript=None):
        self.faults += 1
        print("FAILED: " + text)
        if transcript:
            print("  | " + "\n  | ".join(transcript.rstrip("\n").splitlines()[-12:]))


def quiet(args, timeout=120):
    """Runs a command of the set-up; its status and what it said."""
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return p.returncode, (p.stdout + p.stderr).decode("latin1").strip()


def detached(image):
    """Waits up to a minute for IMAGE to be attached to no loop device (which it is once the FUSE
    process that held it has ended); a fault when it still is, else None."""
    for _ in range(600):
        rc, said = quiet([tool("losetup"), "-j", image])
        if not said:
            return None
        time.sleep(0.1)
    return "the image is still attached: %s" % said


def no_fuse():
    """Why FUSE cannot be used here (no device), or None when it can."""
    try:
        if not stat.S_ISCHR(os.stat("/dev/fuse").st_mode):
            return "/dev/fuse is not a character device"
    except OSError as e:
        return "no FUSE device: /dev/fuse: %s" % e.strerror
    return None


def missing_tool(needed):
    """The first of NEEDED ((command, Debian package) pairs) that is not installed, said as a
    reason to skip, or None."""
    for name, package in needed:
        if tool(name) is None:
            return "%s is not installed (Debian package %s)" % (name, package)
    return None


class Programs:
    """Runs the built programs, with the poor-file-system preload when asked."""

    def __init__(self, bindir, source, poorfs):
        self.bindir, self.source = bindir, source
        lib = os.path.join(os.path.dirname(bindir), "lib")
        self.killat = os.path.join(lib, "killat.so")
        self.preload = [os.path.join(lib, "poorfs.so")] if poorfs else []

    def run(self, program, args, folder, stdin=b"", kill=None, plain=False):
        """Runs PROGRAM in FOLDER; KILL = (call, n, when, countfile) kills it at that call
        (n 0: never, the calls only counted); PLAIN leaves the poor-file-system preload out (a
        reference run). Its status (negative: the signal) and output."""
        env = dict(os.environ, kvel=self.source)
        preload = ([self.killat] if kill else []) + ([] if plain else self.preload)
        if preload:
            env["LD_PRELOAD"] = ":".join(preload)
            asan = env.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        if kill:
            call, n, when, count = kill
            env.update(KVEL_KILLAT_CALL=call, KVEL_KILLAT_N=str(n), KVEL_KILLAT_WHEN=when,
                       KVEL_KILLAT_COUNT=count or "")
        try:
            p = subprocess.run([os.path.join(self.bindir, program)] + args, cwd=folder, input=stdin,
                               capture_output=True, env=env, timeout=120)
        except subprocess.TimeoutExpired:
            return None, "(%s still running after 120 s: a hang)" % program
        return p.returncode, (p.stdout + p.stderr).decode("latin1")


def guardian(takedown):
    """A process of its own that outlives this one: told on the pipe it returns what to take down
    ("what value" lines), it calls TAKEDOWN(told) and removes told["work"] unless "done" came
    last, so that a campaign killed part-way leaves no mount, device or server behind."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(w)
        try:
            # Holding none of the test driver's pipes, which it waits on.
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.setsid()
            if os.fork() != 0:
                os._exit(0)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            told, done = {}, False
            with os.fdopen(r, "r") as f:
                for line in f:
                    what, _, value = line.rstrip("\n").partition(" ")
                    done = what == "done"
                    told[what] = value
            if not done:
                takedown(told)
                if told.get("work"):
                    shutil.rmtree(told["work"], ignore_errors=True)
        finally:
            os._exit(0)
    os.close(r)
    os.waitpid(pid, 0)
    return os.fdopen(w, "w", buffering=1)
