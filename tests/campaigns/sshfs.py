#!/usr/bin/python3
"""The programs on a share that cannot rename over an existing file, as root.

Starts an SSH server of its own on a free port of 127.0.0.1 (its own configuration, host key and
user key, all made in a scratch folder; the machine's own SSH configuration is neither read nor
changed), whose SFTP subsystem is OpenSSH's sftp-server with the posix-rename request denied:
a rename onto a name that exists fails there, as on SFTP servers without that extension and on
some NAS and Windows shares. It mounts a folder of the scratch folder through that server with
sshfs (FUSE), proves that the share refuses such a rename and makes others, and runs there:

  the example       DIFCON on a fresh copy of CAD4DEMO.DAT and CAD4.PRM, answering CAD4DEMO.ANS;
  a repeat HKLPACK  HKLDEMO.EXP and HKLDEMO.RAS packed, then packed again from a changed list
                    (the same reflections in the reverse order), which replaces every reflection
                    file;
  a repeat DIFCON   DIFCON again on the experiment the example made, filling histogram 1 anew.

Each run must end with status 0 and leave the files, and only the files, that the same run
leaves in a folder of an ordinary local file system (history dates masked; the listings and
plots, which carry the time of the run, only present in both), say nothing there that it does
not say in the ordinary folder, and leave no file of the data step (NAME.EXP.step, *.work,
*.before, *.tmp-*, *.kept-*).

The server, the mount and the folders are taken down at its end, also when it is killed: a
process of its own outside its process tree waits for it and does it then.

Usage: tests/campaigns/sshfs.py --bin BUILD/bin [--source TREE] [--keep]
Exit status: 0 when everything is as it should be, 1 when not (also when the share replaces a
file by a rename: then the test would prove nothing), 77 when this machine cannot make such a
share (not root, no FUSE, a tool missing, the server or the mount failing): CTest reports a
skip, with the reason.
"""

import errno
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (SKIP, Check, Programs, arguments, differences, end_on_signals, files,  # noqa: E402
                    guardian, missing_tool, no_fuse, quiet, scratch, stepfile, tool, undated)

SFTP_SERVERS = ("/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server",
                "/usr/libexec/sftp-server", "/usr/lib/ssh/sftp-server")
# sshd's folder for its unprivileged child (fixed when it was built): made when missing, as its
# service does, and removed again at the end when this test made it.
PRIVSEP = "/run/sshd"


# Files that carry the time of their run: only their presence is compared.
TIMED = ("CAD4DEMO.LST", "CAD4DEMO.PS", "HKLDEMO.LST")
# The errors with which a file system refuses to rename over an existing name.
REFUSALS = (errno.EPERM, errno.EACCES, errno.EEXIST, errno.ENOTSUP, errno.ENOSYS)


def sftp_server():
    return next((p for p in SFTP_SERVERS if os.access(p, os.X_OK)), None)


def why_not():
    """Why such a share cannot be made here, or None when it can."""
    if os.geteuid() != 0:
        return "not root: the SSH server of the test logs in as root, and the mount needs root"
    reason = no_fuse() or missing_tool((("sshd", "openssh-server"), ("ssh", "openssh-client"),
                                        ("ssh-keygen", "openssh-client"), ("sshfs", "sshfs"),
                                        ("fusermount3", "fuse3")))
    if reason:
        return reason
    server = sftp_server()
    if server is None:
        return "OpenSSH's sftp-server is not installed (Debian package openssh-sftp-server)"
    p = subprocess.run([server, "-Q", "requests"], capture_output=True, timeout=30)
    if p.returncode != 0 or "posix-rename" not in p.stdout.decode("latin1").split():
        return "%s cannot name the requests it denies (-Q requests, -P)" % server
    return None


def ended(pid, seconds):
    """Whether process PID (no child of this one) is gone, or only waits to be reaped, within
    SECONDS."""
    for _ in range(int(seconds * 10) + 1):
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rpartition(")")[2].split()[0] in ("Z", "X"):
                    return True
        except (OSError, IndexError):
            return True
        time.sleep(0.1)
    return False


def takedown(told, children=None):
    """Unmounts the share (lazily when busy), ends sshfs and the server (CHILDREN: those that are
    this process's own, what -> Popen; the others by the ids told), removes the privilege
    separation folder when this test made it; what went wrong, if anything."""
    faults = []
    mountpoint = told.get("mount")
    if mountpoint and os.path.ismount(mountpoint):
        rc, said = quiet([tool("fusermount3"), "-u", mountpoint])
        if rc != 0:
            rc, said = quiet([tool("fusermount3"), "-u", "-z", mountpoint])
        if rc != 0:
            faults.append("fusermount3 -u %s: %s" % (mountpoint, said))
    for what in ("sshfs", "sshd"):
        # sshfs ends by itself once unmounted; the server is ended.
        grace = 5 if what == "sshfs" else 0
        child = (children or {}).get(what)
        if child:
            try:
                child.wait(grace)
                continue
            except subprocess.TimeoutExpired:
                child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                faults.append("%s (process %d) did not end on SIGTERM" % (what, child.pid))
            continue
        pid = int(told.get(what) or 0)
        if not pid or ended(pid, grace):
            continue
        os.kill(pid, signal.SIGTERM)
        if not ended(pid, 10):
            os.kill(pid, signal.SIGKILL)
            faults.append("%s (process %d) did not end on SIGTERM" % (what, pid))
    if told.get("privsep"):
        try:
            os.rmdir(told["privsep"])
        except OSError:
            pass
    return faults


class Unavailable(Exception):
    pass


class Share:
    """An SSH server of its own on 127.0.0.1 whose SFTP refuses posix-rename, and a folder of
    WORK mounted through it by sshfs.

    A guardian process, outside this one's process tree (so that a test driver that kills the
    tree on a time-out does not take it along), is told each thing started; when this process
    ends without saying "done", it takes them down and removes WORK."""

    def __init__(self, work):
        self.work, self.told = work, {}
        self.server_dir = os.path.join(work, "server")
        self.exported = os.path.join(work, "exported")
        self.path = os.path.join(work, "mnt")
        for d in (self.server_dir, self.exported, self.path):
            os.mkdir(d, 0o700)
        self.guardian = guardian(takedown)
        self._tell("work", work)
        self.sshd = self.sshfs = None
        try:
            self._make()
        except BaseException:
            self.close(True)
            raise

    def _file(self, name):
        return os.path.join(self.server_dir, name)

    def _make(self):
        for key in ("host_key", "user_key"):
            rc, said = quiet([tool("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-C", "kvel-sshfs-test",
                              "-f", self._file(key)])
            if rc != 0:
                raise Unavailable("ssh-keygen: %s" % said)
        shutil.copy(self._file("user_key.pub"), self._file("authorized_keys"))
        if not os.path.isdir(PRIVSEP):
            try:
                os.mkdir(PRIVSEP, 0o755)
            except OSError as e:
                raise Unavailable("sshd's folder %s cannot be made: %s" % (PRIVSEP, e.strerror))
            self._tell("privsep", PRIVSEP)
        # A port another process takes between its choice and the server's start: another one.
        for _ in range(5):
            port = self._start_sshd()
            if port:
                break
        else:
            raise Unavailable("sshd: %s" % self._log("sshd.log"))
        with open(self._file("known_hosts"), "w") as f:
            with open(self._file("host_key.pub")) as k:
                f.write("[127.0.0.1]:%d %s" % (port, k.read()))
        with open(self._file("ssh_config"), "w") as f:
            f.write("Host *\n" + "".join("  %s %s\n" % kv for kv in (
                ("HostName", "127.0.0.1"), ("Port", port), ("User", "root"),
                ("IdentityFile", self._file("user_key")), ("IdentitiesOnly", "yes"),
                ("BatchMode", "yes"), ("StrictHostKeyChecking", "yes"),
                ("UserKnownHostsFile", self._file("known_hosts")), ("GlobalKnownHostsFile", "/dev/null"),
                ("UpdateHostKeys", "no"), ("ConnectTimeout", "20"))))
        self._tell("mount", self.path)
        with open(self._file("sshfs.log"), "wb") as log:
            self.sshfs = subprocess.Popen(
                [tool("sshfs"), "-f", "-F", self._file("ssh_config"), "127.0.0.1:" + self.exported, self.path],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        self._tell("sshfs", self.sshfs.pid)
        for _ in range(300):
            if os.path.ismount(self.path) or self.sshfs.poll() is not None:
                break
            time.sleep(0.1)
        if not os.path.ismount(self.path):
            raise Unavailable("sshfs: %s" % (self._log("sshfs.log") or "not mounted after 30 s"))

    def _start_sshd(self):
        """Starts the server on a free port; the port, or None when the server did not start."""
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with open(self._file("sshd_config"), "w") as f:
            f.write("".join("%s %s\n" % kv for kv in (
                ("ListenAddress", "127.0.0.1:%d" % port), ("HostKey", self._file("host_key")),
                ("PidFile", "none"), ("AuthorizedKeysFile", self._file("authorized_keys")),
                ("AuthenticationMethods", "publickey"), ("PasswordAuthentication", "no"),
                ("KbdInteractiveAuthentication", "no"), ("PermitRootLogin", "prohibit-password"),
                ("AllowUsers", "root"), ("StrictModes", "no"), ("UsePAM", "no"),
                ("Subsystem", "sftp %s -P posix-rename" % sftp_server()))))
        with open(self._file("sshd.log"), "wb") as log:
            sshd = subprocess.Popen([tool("sshd"), "-D", "-e", "-f", self._file("sshd_config")],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        self._tell("sshd", sshd.pid)
        for _ in range(100):
            if "Server listening on" in self._log("sshd.log"):
                self.sshd = sshd
                return port
            if sshd.poll() is not None:
                return None
            time.sleep(0.1)
        sshd.kill()
        sshd.wait()
        return None

    def _log(self, name):
        with open(self._file(name), "rb") as f:
            return f.read().decode("latin1").strip()

    def _tell(self, what, value):
        self.told[what] = str(value)
        self.guardian.write("%s %s\n" % (what, value))

    def close(self, keep):
        """Takes the mount and the server down; the faults met, if any."""
        faults = takedown(self.told, {"sshfs": self.sshfs, "sshd": self.sshd})
        if os.path.ismount(self.path):
            faults.append("%s is still mounted" % self.path)
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)
        self._tell("done", "")
        self.guardian.close()
        return faults


def refuses_replacing_rename(place, check):
    """Whether the share at PLACE refuses a rename onto an existing name, leaving both files as
    they were, and makes one onto a new name; says what is wrong when not."""
    old, new, other = (os.path.join(place, n) for n in ("probe-old", "probe-new", "probe-other"))
    for path, data in ((old, b"old\n"), (new, b"new\n")):
        with open(path, "wb") as f:
            f.write(data)
    try:
        os.rename(new, old)
    except OSError as e:
        refused = e.errno
    else:
        check.fail("the share renamed a file over an existing one: its SFTP server has posix-rename,"
                   " and the test would prove nothing")
        return False
    if refused not in REFUSALS:
        check.fail("a rename over an existing name failed with %s, which no share says"
                   % os.strerror(refused))
        return False
    with open(old, "rb") as f, open(new, "rb") as g:
        if (f.read(), g.read()) != (b"old\n", b"new\n"):
            check.fail("the refused rename changed the files")
            return False
    try:
        os.rename(new, other)
    except OSError as e:
        check.fail("the share refuses a rename onto a new name too: %s" % e.strerror)
        return False
    for path in (old, other):
        os.unlink(path)
    print("the share refuses a rename over an existing name (%s) and makes one onto a new name"
          % os.strerror(refused))
    return True


def notes(out):
    """The lines of a transcript that say something is wrong or was repaired."""
    return [l.strip() for l in out.splitlines() if "***" in l or "A run on" in l or "put back" in l]


def reflections(state):
    return {n: b for n, b in state.items() if re.match(r"^HKLDEMO\.[SM]\d\d$", n)}


def runs(progs):
    """The runs, in order: program, arguments, standard input, what it is."""
    ex = os.path.join(progs.source, "examples")
    with open(os.path.join(ex, "CAD4DEMO.ANS"), "rb") as f:
        answers = f.read()
    lines = answers.splitlines(keepends=True)
    # The stored instrument file, replace histogram 1, leave the phase editor, then as before.
    again = b"\n\nX\n" + b"".join(lines[next(i for i, l in enumerate(lines) if l.startswith(b"X ")) + 1:])
    with open(os.path.join(ex, "HKLDEMO.RAS"), "rb") as f:
        reversed_list = b"".join(reversed(f.read().splitlines(keepends=True)))
    return [("DIFCON", ["CAD4DEMO"], answers, None, "the example's DIFCON (makes CAD4DEMO)"),
            ("HKLPACK", ["HKLDEMO"], b"", None, "HKLPACK on HKLDEMO (makes the reflection files)"),
            ("HKLPACK", ["HKLDEMO"], b"", reversed_list,
             "HKLPACK again from a changed list (replaces the reflection files)"),
            ("DIFCON", ["CAD4DEMO"], again, None, "DIFCON again on CAD4DEMO (fills histogram 1 anew)")]


def compare(progs, ref, place, check):
    """Every run in PLACE and in REF, each after the one before it."""
    ex = os.path.join(progs.source, "examples")
    stepfiles = stepfile(progs.source)
    for folder in (ref, place):
        os.mkdir(folder)
        for n in ("CAD4DEMO.DAT", "CAD4DEMO.ANS", "CAD4.PRM", "HKLDEMO.EXP", "HKLDEMO.RAS"):
            shutil.copy(os.path.join(ex, n), folder)
    for program, args, stdin, ras, title in runs(progs):
        if ras is not None:
            for folder in (ref, place):
                with open(os.path.join(folder, "HKLDEMO.RAS"), "wb") as f:
                    f.write(ras)
        before = files(ref)
        began = time.monotonic()
        want = progs.run(program, args, ref, stdin, plain=True)
        status, out = progs.run(program, args, place, stdin, plain=True)
        print("%s: status %s (%.1f s for both)" % (title, status, time.monotonic() - began))
        if want[0] != 0:
            check.fail("%s in an ordinary folder ended %s" % (title, want[0]), want[1])
        if status != 0:
            check.fail("%s on the share ended %s, not 0" % (title, status), out)
        extra = [l for l in notes(out) if l not in notes(want[1])]
        if extra:
            check.fail("%s on the share said what it does not say in an ordinary folder:\n  %s"
                       % (title, "\n  ".join(extra)))
        got, wanted = undated(files(place)), undated(files(ref))
        if ras is not None and reflections(files(ref)) == reflections(before):
            check.fail("%s left the reflection files as they were: it replaces nothing" % title)
        for state in (got, wanted):
            for n in TIMED:
                if n in state:
                    state[n] = b"(a file)" if state[n] else b"(empty)"
        left = [n for n in got if stepfiles.search(n)]
        if left:
            check.fail("%s left files of its data step on the share: %s" % (title, " ".join(left)))
        lines = differences(got, wanted, "after " + title)
        for line in lines:
            check.fail(line)
        if status != 0 or lines:
            # The runs after it would find other files than they are meant for.
            check.fail("the later runs are left out")
            return


def main():
    ap = arguments(__doc__, "the build tree's bin folder", "keep the scratch folder")
    a = ap.parse_args()
    began = time.monotonic()
    progs = Programs(os.path.abspath(a.bin), os.path.abspath(a.source), False)
    reason = why_not()
    if reason:
        print("SKIP: " + reason)
        return SKIP
    work = scratch("sshfs-")
    check, share = Check(), None
    end_on_signals()
    try:
        try:
            share = Share(work)
        except Unavailable as e:
            print("SKIP: this machine cannot make an SSH share of its own: %s" % e)
            return SKIP
        print("sshfs share of %s mounted at %s" % (share.exported, share.path))
        if refuses_replacing_rename(share.path, check):
            compare(progs, os.path.join(work, "ordinary"), os.path.join(share.path, "runs"), check)
        print("%d faults, %.0f s" % (check.faults, time.monotonic() - began))
    finally:
        if share:
            for fault in share.close(a.keep):
                check.fail(fault)
        if a.keep:
            print("the scratch folder is kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if check.faults else 0


if __name__ == "__main__":
    sys.exit(main())
