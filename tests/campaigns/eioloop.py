#!/usr/bin/python3
"""One I/O error at each file-system call of a replacing HKLPACK run, and of the run that
recovers after a kill: every run ends old or new, says what it did, and strands nothing.

The experiment: examples/HKLDEMO.EXP packed once from examples/HKLDEMO.RAS, then HKLDEMO.RAS
changed (one intensity of every reflection) so that the replacing run, HKLPACK HKLDEMO, makes
every reflection file (HKLDEMO.S01, HKLDEMO.S03, HKLDEMO.M04) anew in its data step; the
experiment file is put back as the example has it, so that the run changes its records too (a
packing replaces the NREFF records by REFLEN ones) and its commit puts a new one in place. Old is the
folder before that run, new the folder after it when nothing goes wrong; the experiment is
compared by the bytes of HKLDEMO.EXP, with the dates of its history records masked (as
powercut.py does), and of every reflection file exactly.

The replacing run is traced with strace (-f -y); its file-system calls are those on a name or a
descriptor of the scratch folder (the program's libraries and the terminal are left out). Then
two loops, each case in a fresh copy of the folder:

  replace  the replacing run with one EIO injected at its call N (strace -e
           inject=CALL:error=EIO:when=N, the call not made), then the next run and a third one;
  recover  the replacing run killed inside its step at a few calls (the first, a middle and the
           last rename onto a reflection file or the experiment file, the first removal after
           them, a rename or link before them, and the first and last write of the copy-back
           into the experiment file after the COMMIT line),
           then the recovering run with one EIO injected at each of its own calls, then the next
           run and a third one.

The next and third runs are HKLPACK without its reflection list: each puts right what it finds,
then stops on the missing list having changed nothing else (as in powercut.py). A case is judged:

  mixed      after a run the experiment is neither old nor new. Only the run with the error may
             leave it between, when it keeps its step's files and says "Input/output error"
             (the next run then ends it);
  wrong line a line untrue of what the run did: a run that says it put the files back left them
             other than old; "did not finish" where no step was left, or where the run did not
             end old; "had finished" where it did not end new; a run that changed the experiment
             and said neither; a run ending 0 other than new, or leaving step files unnamed; a
             stop caused by the error that does not say "Input/output error"; a line calling a
             file's content wrong ("is not a whole record", "is not the copy", "moved, copied or
             replaced", "is in the way", "is not as it was", "changed since"), since only the
             error happened; a
             next or third run that does not reach the missing list;
  stuck      the next run and the third run both stop short of the missing list;
  stranded   a file after the third run that was in neither the old folder nor the new one.

A case whose injected call is not the call recorded (the run took another path) is counted as
diverged and not judged. With --stride N only every N-th call of each loop is injected, and
every call that changes a name or stores a file (a rename, link or removal, a file made or
emptied by open, a sync, a truncation, an owner, mode or ACL set, a write to the experiment file,
its work copy or the step's record): the same calls on every run. Without --stride every call. Each fault is shown with the command that makes its case again (--case, --keep).

Usage: tests/campaigns/eioloop.py --bin BUILD/bin [--source DIR] [--jobs N] [--stride N] [--loop replace|recover]
                  [--case CASE --keep] [--show N]
Exit status: 0 when every count is 0, 1 when one is not, 2 when the test itself cannot run, 77
when the machine cannot trace (no strace, no ptrace): CTest reports a skip.
"""

import hashlib
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import CONTENT_CLAIMS, DATE, SKIP, arguments, files, judged, scratch  # noqa: E402

STEM = "HKLDEMO"

# The file-system calls an error is injected into (where they reach the folder).
FSCALLS = ("open,openat,creat,close,read,pread64,readv,write,pwrite64,writev,pwritev,fsync,fdatasync,ftruncate,"
           "truncate,rename,renameat,renameat2,link,linkat,unlink,unlinkat,symlink,symlinkat,readlink,readlinkat,"
           "stat,lstat,fstat,newfstatat,statx,access,faccessat,faccessat2,getdents64,mkdir,mkdirat,fchown,"
           "fchownat,fchmod,fchmodat,utimensat,flock,copy_file_range,sendfile,fallocate,fstatfs,statfs,"
           "getxattr,lgetxattr,fgetxattr,setxattr,lsetxattr,fsetxattr,listxattr,llistxattr,flistxattr,removexattr,"
           "lremovexattr,fremovexattr")
# Calls kept in every sample (--stride): those that change a name or store a file whatever they
# reach, and the data calls that write the experiment file, its work copy or the step's record.
STORECALLS = {"rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat", "symlink", "symlinkat",
              "mkdir", "mkdirat", "fsync", "fdatasync", "ftruncate", "truncate", "fchown", "fchownat", "fchmod",
              "fchmodat", "fallocate", "copy_file_range", "sendfile", "setxattr", "lsetxattr", "fsetxattr",
              "removexattr", "lremovexattr", "fremovexattr"}
WRITECALLS = {"write", "pwrite64", "writev", "pwritev"}
STEPFILE = re.compile(r"/%s\.EXP(\.work|\.step)?>" % STEM)
LINE = re.compile(r"^(\d+) +([a-z0-9_]+)\((.*)$")
RESUMED = re.compile(r"^(\d+) +<\.\.\. ([a-z0-9_]+) resumed>(.*)$")
JUDGED = judged(STEM)


# --- the folder ------------------------------------------------------------------------------


def changed_ras(text):
    """HKLDEMO.RAS with the first decimal of one intensity of every reflection line changed."""
    rx = re.compile(rb"\d\.(\d)\d{7}E[+-]\d\d 0\.00000000E\+00 6\.00000000E\+01")
    out = []
    for line in text.split(b"\n"):
        m = rx.search(line)
        if m:
            line = line[:m.start(1)] + str((int(m.group(1)) + 1) % 10).encode() + line[m.end(1):]
        out.append(line)
    return b"\n".join(out)


def key(fs):
    """The experiment of FS (name -> bytes), comparable: its dates masked."""
    return tuple(sorted((n, hashlib.sha1(DATE.sub(b"<date>", b) if n.endswith(".EXP") else b).hexdigest())
                        for n, b in fs.items() if JUDGED.match(n)))


def fresh(template, folder):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(template, folder)


# --- the runs --------------------------------------------------------------------------------

class Result:
    def __init__(self, status, out, files):
        self.status, self.out, self.files = status, out, files


def run(cmd, folder, timeout=60):
    try:
        p = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        out = p.stdout.decode("latin1") + p.stderr.decode("latin1")
        status = p.returncode
    except subprocess.TimeoutExpired:
        status, out = -1, "(still running after %d s)" % timeout
    return Result(status, out, files(folder))


def traced(hklpack, folder, log, recovering, inject=None):
    """HKLPACK in FOLDER under strace (every file-system call logged to LOG), INJECT an
    inject= expression; RECOVERING: without its reflection list."""
    if recovering:
        ras = os.path.join(folder, STEM + ".RAS")
        if os.path.exists(ras):
            os.unlink(ras)
    cmd = ["strace", "-f", "-y", "-xx", "-s", "256", "-o", log, "-e", "trace=" + FSCALLS]
    if inject:
        cmd += ["-e", "inject=" + inject]
    return run(cmd + [hklpack, STEM], folder)


def plain(hklpack, folder):
    """The next run: HKLPACK without its reflection list."""
    ras = os.path.join(folder, STEM + ".RAS")
    if os.path.exists(ras):
        os.unlink(ras)
    return run([hklpack, STEM], folder)


def kept(call):
    """Whether CALL (pid, name, n, text) is in every sample: it changes a name (a rename, link or
    removal, a file made by open) or stores a file (a sync, a truncation, an owner, mode or ACL, a
    write to the experiment file, its work copy or the step's record)."""
    _, name, _, text = call
    if name in STORECALLS:
        return True
    args = text.split(") = ")[0]
    if name in ("open", "openat", "creat"):
        return name == "creat" or "O_CREAT" in args or "O_TRUNC" in args
    return name in WRITECALLS and bool(STEPFILE.search(args.split(",", 1)[0]))


def unhex(s):
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), s)


DATACALLS = {"read", "pread64", "readv", "write", "pwrite64", "writev", "pwritev"}


def signature(name, text):
    """What tells a call from another across runs: its name, the files of its descriptors and the
    names it is given (not its data), the scratch folder and every number masked."""
    args = text.split(") = ")[0]
    parts = re.findall(r"<([^<>]*)>", args)
    if name not in DATACALLS:
        parts += re.findall(r'"([^"]*)"', args)
    return re.sub(r"\d+", "#", name + " " + " ".join(re.sub(r"^.*/(case|base|kill)-[^/]*", "<dir>", x) for x in parts))


def fscalls(log, folder):
    """The calls of LOG by the first process that reach FOLDER, in order: (pid, name, n, text),
    N counting the calls of that name in that process as strace's when= does."""
    pending, counts, out, first = {}, {}, [], None
    with open(log, encoding="latin1") as f:
        lines = f.read().splitlines()
    for raw in lines:
        m = RESUMED.match(raw)
        if m:
            pid = int(m.group(1))
            if pid not in pending:
                continue
            name, n, text = pending.pop(pid)
            text += m.group(3)
        else:
            m = LINE.match(raw)
            if not m:
                continue
            pid, name = int(m.group(1)), m.group(2)
            counts[(pid, name)] = n = counts.get((pid, name), 0) + 1
            text = name + "(" + m.group(3)
            if text.endswith("<unfinished ...>"):
                pending[pid] = (name, n, text[: -len("<unfinished ...>")])
                continue
        if first is None:
            first = pid
        text = unhex(text)
        args = text.split(") = ")[0]
        # A descriptor of the folder or of a file in it (-y), the folder as the current one aside;
        # a name in it: relative (every run starts there) or under its path.
        fds = re.sub(r"AT_FDCWD<[^<>]*>", "AT_FDCWD", args)
        here = any(p == folder or p.startswith(folder + "/") for p in re.findall(r"<([^<>]*)>", fds))
        if name not in DATACALLS and name != "execve":
            for s in re.findall(r'"([^"]*)"', fds):
                relative_here = not s.startswith("/") and ("AT_FDCWD" in args or not re.search(r"at2?$", name))
                here = here or relative_here or s.startswith(folder + "/")
        if here and pid == first:
            out.append((pid, name, n, text))
    return out


# --- judging ---------------------------------------------------------------------------------

def listed(res):
    """Whether a run without its reflection list went as far as the stop on it."""
    return res.status == 2 and "Reflection list %s.RAS cannot be opened" % STEM in res.out


def line_kind(out):
    back = "did not finish" in out
    done = "had finished" in out
    return "both" if back and done else "back" if back else "done" if done else "none"


class Judge:
    def __init__(self, old, new, known):
        self.old, self.new, self.known = old, new, known

    def state(self, res):
        k = key(res.files)
        return "old" if k == self.old else "new" if k == self.new else "mixed"

    def ownfiles(self, fs):
        return sorted(n for n in fs if n not in self.known)

    def judge(self, runs, recovering):
        """RUNS: (what, before, Result) for the run with the error, the next one and the third;
        RECOVERING: the run with the error is one without its reflection list. The faults found:
        (kind, what, detail)."""
        faults = []
        for i, (what, before, res) in enumerate(runs):
            st, was = self.state(res), self.state(Result(0, "", before))
            own, ownbefore = self.ownfiles(res.files), self.ownfiles(before)
            erred = i == 0
            lines = " | ".join(l.strip() for l in res.out.splitlines() if "***" in l or "put back" in l) or "nothing"
            if st == "mixed":
                allowed = erred and own and res.status == 2 and "Input/output error" in res.out
                if not allowed:
                    faults.append(("mixed", "%s leaves the experiment neither old nor new" % what,
                                   "files left: %s; said: %s" % (", ".join(own) or "none", lines)))
            kind = line_kind(res.out)
            wrong = []
            if kind == "both":
                wrong.append("both \"did not finish\" and \"had finished\"")
            if kind != "none" and not ownbefore:
                wrong.append("a line about an earlier run, though none left anything")
            if kind == "back" and st != "old" and not (erred and own and "Input/output error" in res.out):
                wrong.append("\"did not finish\" but the experiment is %s" % st)
            if kind == "done" and st != "new" and not (erred and own and "Input/output error" in res.out):
                wrong.append("\"had finished\" but the experiment is %s" % st)
            if key(res.files) != key(before) and kind == "none" and i > 0:
                wrong.append("the experiment changed from %s to %s without a line" % (was, st))
            claims = re.search(r"(is|are) put back as", res.out)
            if claims and not re.search(r"(could not|cannot) be put back", res.out) and st != "old":
                wrong.append("says it put the files back, but the experiment is %s" % st)
            if res.status == 0 and st != "new":
                wrong.append("ends 0 with the experiment %s" % st)
            if res.status == 0 and any(n not in res.out for n in own):
                wrong.append("ends 0 leaving %s unnamed" % ", ".join(n for n in own if n not in res.out))
            stopped = not listed(res) if recovering or i > 0 else res.status != 0
            if erred and stopped and "Input/output error" not in res.out:
                wrong.append("stops (status %d) without saying \"Input/output error\"" % res.status)
            for c in CONTENT_CLAIMS:
                if c in res.out:
                    wrong.append("says \"%s\"" % c)
            if i > 0 and not listed(res):
                wrong.append("stops short of the missing list (status %d)" % res.status)
            if res.status < 0 and res.status != -1:
                wrong.append("ends on signal %d" % -res.status)
            for w in wrong:
                faults.append(("wrong line", "%s: %s" % (what, w), lines))
        r2, r3 = runs[1][2], runs[2][2]
        if not listed(r2) and not listed(r3):
            faults.append(("stuck", "the next run and the third one both stop short of the missing list",
                           r3.out.strip().splitlines()[-1:] and r3.out.strip().splitlines()[-1]))
        left = self.ownfiles(r3.files)
        if left:
            faults.append(("stranded", "left after the third run: %s" % ", ".join(
                re.sub(r"tmp-\d+", "tmp-<pid>", n) for n in left), ", ".join(left)))
        return faults


# --- the loops -------------------------------------------------------------------------------

class Test:
    def __init__(self, a):
        self.a = a
        self.bin = os.path.abspath(a.bin)
        self.hklpack = os.path.join(self.bin, "HKLPACK")
        self.work = os.path.realpath(scratch("eioloop-"))

    def setup(self):
        """The folder before the replacing run, and the reference runs."""
        base = os.path.join(self.work, "base")
        os.mkdir(base)
        ex = os.path.join(self.a.source, "examples")
        shutil.copy(os.path.join(ex, STEM + ".EXP"), base)
        shutil.copy(os.path.join(ex, STEM + ".RAS"), base)
        r = run([self.hklpack, STEM], base)
        if r.status != 0:
            raise RuntimeError("the first packing ended %d:\n%s" % (r.status, r.out[-2000:]))
        with open(os.path.join(ex, STEM + ".RAS"), "rb") as f:
            ras = f.read()
        with open(os.path.join(base, STEM + ".RAS"), "wb") as f:
            f.write(changed_ras(ras))
        # The experiment file as it was before the packing, so that the run changes its records
        # too (a packing removes the NREFF records and writes REFLEN ones) and its commit puts a
        # new experiment file in place.
        shutil.copy(os.path.join(ex, STEM + ".EXP"), base)
        self.base = base
        before = files(base)
        ref = os.path.join(self.work, "case-reference")
        fresh(base, ref)
        log = os.path.join(self.work, "reference.log")
        r = traced(self.hklpack, ref, log, False)
        if r.status != 0:
            raise RuntimeError("the replacing run ended %d:\n%s" % (r.status, r.out[-2000:]))
        after = r.files
        changed = [n for n in before if JUDGED.match(n) and not n.endswith(".EXP") and before[n] != after.get(n)]
        if len(changed) < 3 or before[STEM + ".EXP"] == after[STEM + ".EXP"]:
            raise RuntimeError("the replacing run changed only %s" % (", ".join(changed) or "nothing"))
        self.calls = fscalls(log, ref)
        if not self.calls:
            raise RuntimeError("no file-system call of the replacing run was traced in its folder")
        shutil.rmtree(ref)
        known = set(before) | set(after)
        self.judge = Judge(key(before), key(after), known)
        self.kills = self.killpoints(known)

    def killpoints(self, known):
        """Calls of the replacing run to kill it at inside its step: the first, a middle and the
        last rename onto a reflection file or the experiment file, the first removal after the
        last one, a rename or link before the first, and the first and last write of the
        copy-back into the experiment file."""
        names = [c for c in self.calls if c[1] in ("rename", "renameat", "renameat2", "link", "linkat",
                                                  "unlink", "unlinkat")]
        onto = [i for i, c in enumerate(names) if c[1].startswith("rename")
                and re.search(r'"[^"]*%s\.(EXP|[SM]\d\d)"' % STEM, c[3].split(", ", 2)[-1])]
        picks = []
        if onto:
            picks += [onto[0], onto[len(onto) // 2], onto[-1]]
            later = [i for i in range(onto[-1] + 1, len(names)) if names[i][1].startswith("unlink")]
            if later:
                picks.append(later[0])
            between = [i for i in range(onto[0]) if names[i][1] not in ("unlink", "unlinkat")]
            if between:
                picks.append(between[len(between) // 2])
        # The copy-back after the COMMIT line: the first and the last write into the experiment
        # file itself, which leave it old, or part new, for the next run to roll forward.
        into = [c for c in self.calls if c[1] in WRITECALLS
                and re.search(r"/%s\.EXP>" % STEM, c[3].split(",", 1)[0])]
        copyback = [into[0], into[-1]] if into else []
        return [c[:3] for c in sorted({names[i] for i in picks} | set(copyback), key=self.calls.index)]

    def cases(self):
        stride = self.a.stride
        picked = lambda k, c: k % stride == 0 or kept(c)
        out = []
        if self.a.loop in (None, "replace"):
            out += [("replace", None, c[1], c[2]) for k, c in enumerate(self.calls) if picked(k, c)]
        if self.a.loop in (None, "recover"):
            for kill in self.kills:
                calls = self.recovering_calls(kill)
                out += [("recover", kill, c[1], c[2]) for k, c in enumerate(calls) if picked(k, c)]
        return out

    def killed(self, folder, kill):
        """FOLDER as the replacing run killed at the call KILL leaves it."""
        fresh(self.base, folder)
        _, name, n = kill
        log = folder + ".kill.log"
        r = traced(self.hklpack, folder, log, False, "%s:error=EIO:signal=KILL:when=%d" % (name, n))
        os.unlink(log)
        return r

    def recovering_calls(self, kill):
        folder = os.path.join(self.work, "kill-%s-%d" % kill[1:])
        self.killed(folder, kill)
        log = folder + ".log"
        traced(self.hklpack, folder, log, True)
        calls = fscalls(log, folder)
        os.unlink(log)
        shutil.rmtree(folder)
        self.recorded = getattr(self, "recorded", {})
        self.recorded[kill] = {(c[1], c[2]): c[3] for c in calls}
        return calls

    def name(self, case):
        loop, kill, call, n = case
        return "%s:%s:%d" % (loop, call, n) + (":%s:%d" % kill[1:] if kill else "")

    def one(self, case):
        """Runs CASE; (case, faults, diverged)."""
        loop, kill, call, n = case
        folder = os.path.join(self.work, "case-" + self.name(case).replace(":", "-"))
        if kill:
            self.killed(folder, kill)
            recorded = self.recorded[kill][(call, n)]
        else:
            fresh(self.base, folder)
            recorded = next(c[3] for c in self.calls if c[1] == call and c[2] == n)
        before = files(folder)
        log = folder + ".log"
        r1 = traced(self.hklpack, folder, log, kill is not None, "%s:error=EIO:when=%d" % (call, n))
        with open(log, encoding="latin1") as f:
            hit = [l for l in f.read().splitlines() if "(INJECTED)" in l]
        os.unlink(log)
        # The call the error was injected into must be the one recorded (up to names of processes).
        got = unhex(re.sub(r"^\d+ +", "", hit[0])) if hit else ""
        if not hit or signature(call, got) != signature(call, recorded):
            if not self.a.keep:
                shutil.rmtree(folder)
            return case, [], True
        r2 = plain(self.hklpack, folder)
        r3 = plain(self.hklpack, folder)
        what = "the recovering run" if kill else "the run"
        faults = self.judge.judge([(what + " with the error", before, r1), ("the next run", r1.files, r2),
                                   ("the third run", r2.files, r3)], kill is not None)
        if not self.a.keep:
            shutil.rmtree(folder)
        return case, [(k, w, d, recorded) for k, w, d in faults], False


TEST = None


def one(case):
    return TEST.one(case)


def main():
    ap = arguments(__doc__, "the folder of the built HKLPACK", "keep the scratch folders and print where they are")
    ap.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0)) or 1))
    ap.add_argument("--stride", type=int, default=1,
                    help="inject at every N-th call and at every call that changes a name or stores a file")
    ap.add_argument("--loop", choices=("replace", "recover"), help="run one loop only")
    ap.add_argument("--case", help="run one case only, as a fault names it (LOOP:CALL:N[:KILLCALL:KILLN])")
    ap.add_argument("--show", type=int, default=3, help="cases shown per fault")
    a = ap.parse_args()
    if a.stride < 1:
        ap.error("the stride must be at least 1")

    if shutil.which("strace") is None:
        print("SKIP: strace is not installed")
        return SKIP
    probe = subprocess.run(["strace", "-o", "/dev/null", "-e", "inject=getpid:retval=1", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: this machine cannot trace a program or inject a fault (strace: %s)"
              % probe.stderr.decode("latin1").strip())
        return SKIP
    # A sanitizer build's leak check cannot work under ptrace and ends every traced run: off.
    asan = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"

    global TEST
    TEST = t = Test(a)
    t0 = time.monotonic()
    try:
        try:
            t.setup()
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            print("the test cannot run: %s" % e)
            return 2
        print("the replacing run: %d file-system calls in its folder; killed for the recovering loop at %s" % (
            len(t.calls), ", ".join("%s #%d" % k[1:] for k in t.kills) or "no call (no rename onto a judged file)"))
        cases = t.cases()
        if a.case:
            cases = [c for c in cases if t.name(c) == a.case]
            if not cases:
                print("no such case: %s" % a.case)
                return 2
        with multiprocessing.get_context("fork").Pool(a.jobs) as pool:
            done = pool.map(one, cases, chunksize=2)
        total = 0
        for loop in ("replace", "recover"):
            mine = [d for d in done if d[0][0] == loop]
            if not mine and a.loop not in (None, loop):
                continue
            counts = {"mixed": 0, "wrong line": 0, "stuck": 0, "stranded": 0}
            groups = {}
            diverged = 0
            for case, faults, div in mine:
                diverged += div
                kinds = set()
                for kind, what, detail, recorded in faults:
                    kinds.add(kind)
                    groups.setdefault((kind, what), []).append((case, detail, recorded))
                for kind in kinds:
                    counts[kind] += 1
            print("%s: %d cases, %d diverged: %d mixed, %d wrong line, %d stuck, %d stranded (cases with each)" % (
                loop, len(mine), diverged, counts["mixed"], counts["wrong line"], counts["stuck"],
                counts["stranded"]))
            total += sum(counts.values())
            for (kind, what), found in sorted(groups.items(), key=lambda g: -len(g[1])):
                print("  %d %s: %s" % (len(found), kind, what))
                for case, detail, recorded in found[: a.show]:
                    print("    at %s\n      said: %s\n      again: %s --bin %s --case %s --keep" % (
                        recorded[:160], detail, os.path.abspath(__file__), a.bin, t.name(case)))
        print("%d faults, %.1f s" % (total, time.monotonic() - t0))
        return 1 if total else 0
    finally:
        if a.keep:
            print("scratch folders kept in %s" % t.work)
        else:
            shutil.rmtree(t.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
