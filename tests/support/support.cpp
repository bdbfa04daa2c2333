/*
 * Builds experiment files from fixed-width records, reads them back, and runs the built programs
 * as child processes with fed input, captured output and a time limit. Paths come from
 * KVEL_BINARY_DIR and KVEL_SOURCE_DIR, or from compiled-in defaults when those are unset or empty.
 * ScratchDir changes the process's current directory, and the file helpers, openexp, copyexamples,
 * replacesetup and run all work relative to it, so they belong inside a ScratchDir's life. Each
 * child that run() starts has its environment additions applied, the poor-file-system preload
 * added, and then the single process-wide BeforeExec hook called, just before exec.
 */
#include "tests/support/support.hpp"

#include "runtime/fsys.hpp"
#include "runtime/units.hpp"
#include "store/datastep.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kvel::test {

namespace {
// An unset variable and an empty one both fall back on the default.
const char* binarydir() {
  const char* b = std::getenv("KVEL_BINARY_DIR");
  return b && *b ? b : KVEL_DEFAULT_BINARY_DIR;
}
// When getcwd fails, for example on a path longer than the buffer, the result is ".", and
// returning there later changes nothing.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}
}  // namespace

// previous_ is taken before the chdir below, so the destructor returns to the folder the test
// started in. mkdir's failure, including when the root already exists, is ignored. mkdtemp then
// replaces the six X's, so tag "t" makes scratch/t followed by six random characters.
ScratchDir::ScratchDir(std::string_view tag) : previous_(cwd()) {
  std::string root = std::string(binarydir()) + "/scratch";
  ::mkdir(root.c_str(), 0755);
  std::string tmpl = root + "/" + std::string(tag) + "XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make scratch folder " + tmpl);
  path_ = tmpl;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("cannot enter " + path_);
}

// The folder is left before it is deleted, and failures of either step are ignored, so the
// destructor never throws.
ScratchDir::~ScratchDir() {
  if (chdir(previous_.c_str()) != 0) {
  }
  std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string readfile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates or truncates the file; binary mode writes the bytes unchanged.
void writefile(const std::string& name, std::string_view bytes) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// stat follows links and succeeds for folders too, so this is true for any existing path.
bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Both parts are cut or blank-padded, so the record is always 12 + 68 + 2 = 82 bytes; key "HST"
// becomes "HST" followed by nine blanks.
std::string exprecord(std::string_view key, std::string_view text) {
  std::string r(key.substr(0, 12));
  r.resize(12, ' ');
  std::string t(text.substr(0, 68));
  t.resize(68, ' ');
  return r + t + "\r\n";
}

std::string expbytes(const Records& records) {
  std::string bytes;
  for (const auto& [k, t] : records) bytes += exprecord(k, t);
  return bytes;
}

void writeexp(const std::string& name, const Records& records) { writefile(name, expbytes(records)); }

// Steps 82 bytes per record and takes the 68 text bytes after the key, so the CR LF is skipped
// without being checked; a shorter tail at the end is dropped.
Records readexprecords(const std::string& name) {
  std::string b = readfile(name);
  Records r;
  for (std::size_t p = 0; p + 82 <= b.size(); p += 82) r.emplace_back(b.substr(p, 12), b.substr(p + 12, 68));
  return r;
}

// A key of twelve '~' marks a deleted record; when a key repeats, the later record wins.
std::map<std::string, std::string> live(const std::string& name, bool trim) {
  std::map<std::string, std::string> m;
  for (const auto& [k, t] : readexprecords(name))
    if (k != std::string(12, '~')) m[k] = trim ? rtrim(t) : t;
  return m;
}

Records padded(Records records) {
  for (auto& [k, t] : records) t = pad(t, 68);
  return records;
}

// The version record goes first and the closing record last. On failure, ASSERT_EQ returns from
// this helper only, not from the calling test. recl 82 matches exprecord's length.
void openexp(int unit, Records records) {
  records.insert(records.begin(), {"     VERSION", "    6"});
  records.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  writeexp("TEST.EXP", records);
  ASSERT_EQ(openunit(unit, {.file = "TEST.EXP", .status = "OLD", .access = Access::Direct, .form = Form::Formatted,
                            .recl = 82}),
            0);
}

// Order: version, HEAD, the fixed phase and histogram 1 block, HISTOGRAMS, closing record.
Records difconexp(const Records& head, const Records& histograms) {
  Records r = {{"     VERSION", "    6"}};
  r.insert(r.end(), head.begin(), head.end());
  r.insert(r.end(), {{"CRS1    PNAM", "  Test phase"},
                     {"CRS1   NATOM", "    0"},
                     {"CRS1  SG SYM", "  P 21/c"},
                     {"CRS1  ABC   ", "  8.500000 10.250000 12.750000    N    0"},
                     {"CRS1  ANGLES", "   90.0000  104.5000   90.0000"},
                     {"HST  1PRCF1 ", "    1    6   0.01000"},
                     {"HST  1PRCF11", "   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01"},
                     {"HST  1PRCF12", "   0.500000E+01   0.600000E+01"}});
  r.insert(r.end(), histograms.begin(), histograms.end());
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  return r;
}

// Only blanks are removed, so a trailing CR or tab stays.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The search restarts one character after each hit, so "aa" is found twice in "aaa". An empty
// needle matches at every position, giving the size plus one.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// A CR before the LF stays in the line; "a\nb" gives only "a".
std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> v;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      v.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return v;
}

// The captured text is taken only after flushall, so output the program still holds in its units
// is included.
std::string stdoutof(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  flushall();
  return testing::internal::GetCapturedStdout();
}

// Matches TEMPMARK anywhere in the name, in the current folder only. Sorting makes the text
// independent of directory order.
std::string tempfiles() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().find(TEMPMARK) != std::string::npos) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string t;
  for (const auto& n : names) t += n + "\n";
  return t;
}

std::string keptfiles() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    bool step = false;
    // The name must be longer than the suffix, so a file named just the suffix is not counted.
    for (std::string_view end : {STEPRECORD, WORKCOPY, KEPTCOPY})
      step = step || (n.size() > end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0);
    // A copy kept aside: the name of the file it stands for, KEPTASIDE, then a number.
    const std::size_t at = n.rfind(KEPTASIDE);
    // Requires a non-empty name before the last KEPTASIDE and only digits, at least one, after it.
    // X + KEPTASIDE + "12" counts; X + KEPTASIDE alone, or followed by "1a", does not.
    if (at != std::string::npos && at > 0 && at + KEPTASIDE.size() < n.size() &&
        n.find_first_not_of("0123456789", at + KEPTASIDE.size()) == std::string::npos)
      step = true;
    if (step) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::string t;
  for (const auto& n : names) t += n + "\n";
  return t;
}

// Reinterprets the bits without any conversion; 0x3F800000 gives 1.0f.
float real(std::uint32_t word) { return std::bit_cast<float>(word); }

std::string program(std::string_view name) {
  return std::string(binarydir()) + "/bin/" + std::string(name);
}

std::string sourcedir() {
  const char* s = std::getenv("KVEL_SOURCE_DIR");
  return s && *s ? s : KVEL_DEFAULT_SOURCE_DIR;
}

namespace {
// One function-local static holds the hook for the whole process. A second BeforeExec replaces the
// first, and either destructor clears it.
std::function<void()>& beforeexec() {
  static std::function<void()> f;
  return f;
}
}  // namespace

BeforeExec::BeforeExec(std::function<void()> setup) { beforeexec() = std::move(setup); }
BeforeExec::~BeforeExec() { beforeexec() = nullptr; }

namespace {
// The environment additions that preload the test library lib/LIBRARY.so into a program, with
// VARS; the address sanitizer, which would insist on coming first, is told to let it.
std::vector<std::string> preloadenv(const std::string& library, std::vector<std::string> vars) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Existing options are kept, with ':' added only when there are some.
  const std::string opts = asan && *asan ? std::string(asan) + ":" : std::string();
  vars.insert(vars.begin(), "LD_PRELOAD=" + std::string(binarydir()) + "/lib/" + library + ".so");
  vars.push_back("ASAN_OPTIONS=" + opts + "verify_asan_link_order=0");
  return vars;
}
}  // namespace

// Only the exact value "1" turns the mode on.
bool poorfs() {
  const char* mode = std::getenv("KVEL_POORFS");
  return mode && std::string_view(mode) == "1";
}

// setenv changes the calling process's own environment; in run() this comes after the test's
// additions, so any LD_PRELOAD they set is already present here.
void poorfsinchild() {
  if (!poorfs()) return;
  const char* pre = std::getenv("LD_PRELOAD");
  std::string libs = std::string(binarydir()) + "/lib/poorfs.so";
  if (pre && *pre) libs = std::string(pre) + ":" + libs;
  ::setenv("LD_PRELOAD", libs.c_str(), 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string opts = (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", opts.c_str(), 1);
}

std::vector<std::string> readfaultenv(const std::string& file, long long at) {
  return preloadenv("readfault", {"KVEL_READFAULT_FILE=" + file, "KVEL_READFAULT_AT=" + std::to_string(at)});
}

// An empty COUNT is still passed, as a variable with an empty value.
std::vector<std::string> killatenv(const std::string& call, int n, bool after, const std::string& count) {
  return preloadenv("killat", {"KVEL_KILLAT_CALL=" + call, "KVEL_KILLAT_N=" + std::to_string(n),
                               std::string("KVEL_KILLAT_WHEN=") + (after ? "after" : "before"),
                               "KVEL_KILLAT_COUNT=" + count});
}

RunResult run(const std::string& path, const std::vector<std::string>& args, std::string_view input,
              const std::vector<std::string>& env, int limit) {
  using clock = std::chrono::steady_clock;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  // The deadline is taken before fork and covers both the I/O loop and the wait below.
  const auto deadline = clock::now() + std::chrono::seconds(limit);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Gives the child its own group, so kill(-pid) later reaches anything it started too.
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    // putenv keeps pointers into env's strings, which stay alive in the child until execv copies
    // the environment.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    poorfsinchild();
    if (beforeexec()) beforeexec()();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // _exit skips the parent's exit handlers and inherited stdio buffers; the caller sees status
    // 127.
    _exit(127);
  }
  // Set on both sides so that the group exists whichever runs first.
  setpgid(pid, pid);
  // The parent closes the child's pipe ends so that its reads reach end of file once the program's
  // side closes.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // SIGPIPE is ignored process-wide from here on, so writing to a program that has stopped reading
  // gives an error instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  // Milliseconds left before the deadline, at least 0.
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<int>(ms > 0 ? ms : 0);
  };
  RunResult r;
  std::size_t sent = 0;
  bool inopen = true;
  // With no input, standard input is closed at once so the program sees end of file immediately.
  if (input.empty()) {
    close(in[1]);
    inopen = false;
  }
  bool outopen = true, erropen = true, late = false;
  // The loop ends only when both output pipes reach end of file; standard input may still be open.
  while (outopen || erropen) {
    pollfd fds[3];
    int n = 0;
    int io = -1, oo = -1, eo = -1;
    if (inopen) { fds[n] = {in[1], POLLOUT, 0}; io = n++; }
    if (outopen) { fds[n] = {out[0], POLLIN, 0}; oo = n++; }
    if (erropen) { fds[n] = {err[0], POLLIN, 0}; eo = n++; }
    // A poll result of 0 means the deadline passed; EINTR retries with the remaining time
    // recomputed.
    int ready = poll(fds, n, left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) { late = ready == 0; break; }
    // Any event, including POLLHUP or POLLERR, triggers a write. Partial writes advance sent, and
    // a write error or the last byte closes standard input.
    if (io >= 0 && fds[io].revents) {
      ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
      if (w > 0) sent += static_cast<std::size_t>(w);
      if (w < 0 || sent >= input.size()) { close(in[1]); inopen = false; }
    }
    char buf[65536];
    if (oo >= 0 && fds[oo].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      // A read of 0 or an error marks the stream as finished.
      if (k > 0) r.out.append(buf, static_cast<std::size_t>(k)); else outopen = false;
    }
    if (eo >= 0 && fds[eo].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k > 0) r.err.append(buf, static_cast<std::size_t>(k)); else erropen = false;
    }
  }
  if (inopen) close(in[1]);
  close(out[0]);
  close(err[0]);
  // The program may close its streams and go on running: wait for it up to the deadline.
  int st = 0;
  // Sleeps between checks grow 1, 2, 4, 8, then 10 ms, never beyond the time left.
  for (int nap = 1; !late; nap = std::min(2 * nap, 10)) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) throw std::runtime_error("waitpid");
    if (left() == 0) late = true;
    else poll(nullptr, 0, std::min(left(), nap));
  }
  if (late) {
    // Both the group and the process itself are killed, then the child is reaped before the throw.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    std::string what = path;
    for (const auto& a : args) what += " " + a;
    throw RunTimeout("killed \"" + what + "\": still running after its time limit of " +
                     std::to_string(limit) + " s");
  }
  // A program killed by signal 11 reports 139.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// As root, permissions are tried as user 65534 through setpriv, which needs the right to change
// the user (missing in some containers) and a build tree that user can reach and run (not one
// under /root, say): one probe, made once, tells.
std::string whynopermissions() {
  // Returns empty for non-root users without probing.
  if (geteuid() != 0) return "";
  // The probe runs only once per process; later calls return the stored answer.
  static const std::string why = [] {
    if (access("/usr/bin/setpriv", X_OK) != 0) return std::string("running as root without setpriv: permissions cannot be tried");
    const std::string root = std::string(binarydir()) + "/scratch";
    ::mkdir(root.c_str(), 0755);
    // The paths reach the shell as $1 and $2, with "sh" as $0, so they need no quoting inside the
    // script.
    RunResult r = run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                           "cd \"$1\" && test -x \"$2\"", "sh", root, program("HKLPACK")},
                      "");
    if (r.status == 0) return std::string();
    // Only the first line of the probe's standard error is quoted, without trailing blanks.
    return "user 65534 cannot enter " + root + " and run the programs there (setpriv status " +
           std::to_string(r.status) + (r.err.empty() ? "" : ": " + rtrim(r.err.substr(0, r.err.find('\n')))) +
           "): permissions cannot be tried";
  }();
  return why;
}

// As root, the first call runs the probe.
bool permissionscount() { return whynopermissions().empty(); }

RunResult runrestricted(const std::string& path, const std::vector<std::string>& args, std::string_view input,
                        const std::vector<std::string>& env) {
  // For non-root users this is just run(). As root, setpriv's options come first, then the program
  // and its arguments; the environment additions and the 60-second default limit still apply.
  if (geteuid() != 0) return run(path, args, input, env);
  std::vector<std::string> a = {"--reuid=65534", "--regid=65534", "--clear-groups", path};
  a.insert(a.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", a, input, env);
}

// Uses the first of the three paths that exists. GTEST_FAIL returns from this helper only.
void expectgs(const std::string& file) {
  std::string gs;
  for (const char* p : {"/usr/bin/gs", "/usr/local/bin/gs", "/bin/gs"})
    if (exists(p)) {
      gs = p;
      break;
    }
  if (gs.empty()) GTEST_FAIL() << "Ghostscript is not installed";
  auto r = run(gs, {"-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-q", file}, "");
  EXPECT_EQ(r.status, 0) << file << "\n" << r.out << r.err;
}

// A missing example gives an empty string, as with readfile.
std::string example(const std::string& name) { return readfile(sourcedir() + "/examples/" + name); }

// Each file keeps its name in the current folder.
void copyexamples() {
  for (const char* f : {"CAD4DEMO.DAT", "CAD4DEMO.ANS", "CAD4.PRM", "HKLDEMO.EXP", "HKLDEMO.RAS"})
    writefile(f, example(f));
}

// 1536 bytes of 'x' and 1056 bytes of 'y': the different fill characters let a test tell the two
// old files apart.
const std::string OLDS02(12 * 128, 'x'), OLDM02(12 * 88, 'y');

// Tests compare the standard error against these exact texts, final LF included.
const std::string DIFCONOK = "STOP DIFCON run ended successfully statement executed\n";
const std::string DIFCONABORTED = "STOP DIFCON aborted statement executed\n";

// The title is the second answer line; the remaining answers are fixed.
std::string newcad4answers(std::string_view title) {
  return "y\n" + std::string(title) +
         "\nCAD4.PRM\ncad4.dat\ny\nI\nTest phase\nP 21/c\n8.5 10.25 12.75 104.5\nX\n/\n\n/\n\n\n\n\nN\n/\n\nY\n\n";
}

// Writes into the current folder. NHST is 2, and the histogram 2 records follow the fixed
// histogram 1 block from difconexp.
void replacesetup(std::string_view title) {
  writeexp("FOO.EXP", difconexp({{"      DESCR ", "  " + std::string(title)},
                                 {" EXPR  NHST ", "    2"},
                                 {" EXPR  HTYP1", "  PXC  SXC  "},
                                 {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
                                 {"INST  NINSTS", "    1"},
                                 {"INST 1  IFIL", "  CAD4.PRM"}},
                                {{"HST  2  INST", "    1"},
                                 {"HST  2 NREFS", "   12"},
                                 {"HST  2 NREFM", "   12"},
                                 {"HST  2 NREF ", "   12"},
                                 {"HST  2REFLEN", "   32"}}));
  writefile("FOO.S02", OLDS02);
  writefile("FOO.M02", OLDM02);
}

}  // namespace kvel::test
