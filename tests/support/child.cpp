/*
 * Runs a program as a child process with its standard input, output and error on pipes, so a test
 * can drive it step by step. The constructor forks and execs the program and keeps only the
 * parent's pipe ends. send() feeds standard input, and pump() polls both output pipes and appends
 * what arrives to out and err. waitfor() and finish() loop on pump() until the text appears, both
 * streams close or late() holds. The destructor kills and reaps any child still unreaped.
 */
#include "tests/support/child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/support.hpp"

namespace kvel::test {

Child::Child(const std::string& path, const std::vector<std::string>& args, Clock::duration limit)
    : deadline_(Clock::now() + limit) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After dup2 the child keeps only descriptors 0 to 2; a leftover copy of in[1] would keep its
    // standard input open, so its reads would never see end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    poorfsinchild();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Status 127 reaches finish() when exec fails.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // A write to an exited program then fails inside send() instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::send(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(in_, text.data(), text.size());
    if (n <= 0) return;  // the program has gone
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Child::closein() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::pump(int ms) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0 || poll(fds, n, ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    char buf[65536];
    ssize_t k = read(fds[i].fd, buf, sizeof buf);
    bool isout = fds[i].fd == out_;
    if (k > 0) {
      (isout ? out : err).append(buf, static_cast<std::size_t>(k));
      last_ = Clock::now();
    } else {
      // A read of 0 or an error means the stream closed; setting it to -1 is what ended() checks.
      close(fds[i].fd);
      (isout ? out_ : err_) = -1;
    }
  }
}

bool Child::waitfor(const std::string& text) {
  while (out.find(text) == std::string::npos) {
    if (ended() || late()) return false;
    pump(100);
  }
  return true;
}

bool Child::reading() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/syscall");
  long nr = -1;
  std::string fd;
  // The first field is the system call number and the second its first argument, so this holds
  // only for a read on descriptor 0.
  if (f >> nr >> fd) return nr == SYS_read && fd == "0x0";
  return Clock::now() - last_ > std::chrono::milliseconds(500);
}

int Child::finish() {
  // Closing input first lets a program that reads until end of file finish.
  closein();
  while (!ended() && !late()) pump(50);
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (late()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      pid_ = -1;
      return -1;
    }
    usleep(10000);
  }
  pid_ = -1;
  // A program killed by SIGKILL (9), for example, gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int Child::stopby(int sig) {
  kill(pid_, sig);
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace kvel::test
