// Plots on the X window of a virtual X server (run under xvfb-run with the server's frame
// buffer in KVEL_FBDIR): the window's drawing is read from the frame buffer, and its waits
// are answered with xdotool. Skipped without that server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using namespace std::chrono_literals;

const char* fbdir() { return std::getenv("KVEL_FBDIR"); }

bool haveserver() {
  const char* d = std::getenv("DISPLAY");
  return fbdir() && *fbdir() && d && *d && exists("/usr/bin/xdotool");
}

// The screen of the virtual server (XWD frame buffer, 32 bits a pixel).
struct Screen {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB
  bool ok() const { return w > 0; }
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
  static int sum(std::uint32_t p) { return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255); }
  bool dark(int x, int y) const { return sum(at(x, y)) < 150; }
  bool white(int x, int y) const { return at(x, y) == 0xffffff; }
};

Screen grab() {
  Screen s;
  std::string d = readfile(std::string(fbdir()) + "/Xvfb_screen0");
  auto u32 = [&](std::size_t o) {
    return (std::uint32_t(std::uint8_t(d[o])) << 24) | (std::uint32_t(std::uint8_t(d[o + 1])) << 16) |
           (std::uint32_t(std::uint8_t(d[o + 2])) << 8) | std::uint32_t(std::uint8_t(d[o + 3]));
  };
  if (d.size() < 100) return s;
  std::uint32_t hsize = u32(0), w = u32(16), h = u32(20), bpp = u32(44), bpl = u32(48), ncol = u32(76);
  std::size_t off = hsize + ncol * 12;
  if (bpp != 32 || d.size() < off + std::size_t(bpl) * h) return s;
  s.w = static_cast<int>(w);
  s.h = static_cast<int>(h);
  s.px.resize(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::size_t o = off + std::size_t(y) * bpl + std::size_t(x) * 4;  // B, G, R, pad
      s.px[std::size_t(y) * w + x] = (std::uint32_t(std::uint8_t(d[o + 2])) << 16) |
                                     (std::uint32_t(std::uint8_t(d[o + 1])) << 8) | std::uint8_t(d[o]);
    }
  return s;
}

// The plot window: the bounding box of its white background (the root window is black).
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool ok() const { return x1 > x0 + 100 && y1 > y0 + 100; }
};

Box window(const Screen& s) {
  Box b;
  for (int y = 0; y < s.h; y += 2)
    for (int x = 0; x < s.w; x += 2)
      if (s.white(x, y)) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

// Long dark lines inside the window: runs of rows (or columns) more than half dark.
int lines(const Screen& s, const Box& b, bool rows) {
  int groups = 0;
  bool prev = false;
  int n = rows ? b.y1 - b.y0 : b.x1 - b.x0;
  int len = rows ? b.x1 - b.x0 : b.y1 - b.y0;
  for (int i = 0; i <= n; ++i) {
    int dark = 0;
    for (int j = 0; j <= len; ++j) dark += rows ? s.dark(b.x0 + j, b.y0 + i) : s.dark(b.x0 + i, b.y0 + j);
    bool line = dark > len / 2;
    if (line && !prev) ++groups;
    prev = line;
  }
  return groups;
}

int pixels(const Screen& s, const Box& b, std::uint32_t colour) {
  int n = 0;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) n += s.at(x, y) == colour;
  return n;
}

// A driver running on the X server with its answers on standard input.
class Child {
 public:
  Child(const std::string& prog, const std::vector<std::string>& args, const std::string& input) {
    writefile("stdin.txt", input);
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("stdin.txt", O_RDONLY);
      int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(prog.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  bool running() {
    if (done_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return !done_;
  }
  int status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_); }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
};

void xdotool(const std::vector<std::string>& args) { run("/usr/bin/xdotool", args, ""); }

// How long a wait for the window may last: on a loaded machine the graphics library drops
// many presses (those that come before it waits for one) and draws late, so every wait below
// looks again and again, and gives up only after a minute.
constexpr auto PATIENCE = 60s;

// Waits (at most PATIENCE) until the window shows the frame of a plot.
Box waitforframe(Child& c) {
  auto end = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < end && c.running()) {
    Screen s = grab();
    if (s.ok()) {
      Box b = window(s);
      if (b.ok() && lines(s, b, true) >= 2 && lines(s, b, false) >= 2) return b;
    }
    std::this_thread::sleep_for(200ms);
  }
  return Box{};
}

// Presses KEY in the window until the driver ends (at most PATIENCE); a key pressed before the
// window waits for it is dropped by the graphics library, so it is pressed again.
bool keyuntilexit(Child& c, const Box& b, const std::string& key) {
  auto end = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < end) {
    if (!c.running()) return true;
    xdotool({"mousemove", std::to_string(b.x0 + 60), std::to_string(b.y0 + 60), "key", key});
    std::this_thread::sleep_for(300ms);
  }
  return !c.running();
}

TEST(XWin, FrameOfFourEdgesAndKeyToGoOn) {
  if (!haveserver()) GTEST_SKIP() << "no virtual X server (run under xvfb-run)";
  ScratchDir dir("pxw");
  // Two plots; the answer typed ahead after them is not eaten at a page change or close.
  Child c(program("drv_plot_frame"), {"EXP", "2"}, "a\nn\nLEFT\n");
  Box b = waitforframe(c);
  ASSERT_TRUE(b.ok()) << "no frame on the screen: " << readfile("stdout.txt") << readfile("stderr.txt");
  Screen s = grab();
  EXPECT_EQ(lines(s, b, true), 2);   // bottom and top edges
  EXPECT_EQ(lines(s, b, false), 2);  // left and right edges
  ASSERT_TRUE(keyuntilexit(c, b, "x"));
  EXPECT_EQ(c.status(), 0);
  std::string out = readfile("stdout.txt");
  EXPECT_EQ(out.rfind(" Enter graphic screen option (<?>,A,B,C,Z) > Do you want to save graphics output (Y,<N>)? >"
                      " left on input: LEFT\n\n pgcalls ",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find(" pgcalls 0\n"), std::string::npos);
  EXPECT_EQ(tempfiles(), "");
}

TEST(XWin, PersistentWindowDoesNotWait) {
  if (!haveserver()) GTEST_SKIP() << "no virtual X server (run under xvfb-run)";
  ScratchDir dir("pxw");
  Child c(program("drv_plot_frame"), {"EXP", "2"}, "b\nn\n");
  auto end = std::chrono::steady_clock::now() + PATIENCE;
  while (c.running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(c.running());
  EXPECT_EQ(c.status(), 0);
  EXPECT_NE(readfile("stdout.txt").find(" pgcalls "), std::string::npos);
}

TEST(XWin, StandardColoursAndCursorReadout) {
  if (!haveserver()) GTEST_SKIP() << "no virtual X server (run under xvfb-run)";
  ScratchDir dir("pxw");
  // Screen A, hardcopy B; after the plot: hardcopy Y, then no further plot.
  Child c(program("drv_plot_hst"), {"synth", "8"}, "a\ny\nb\ny\n\n");
  Box b = waitforframe(c);
  ASSERT_TRUE(b.ok()) << readfile("stdout.txt") << readfile("stderr.txt");
  // The curves follow the frame: they are looked for until all are drawn (at most PATIENCE).
  Screen s = grab();
  auto drawnby = std::chrono::steady_clock::now() + PATIENCE;
  auto curves = [&] { return pixels(s, b, 0xff0000) > 20 && pixels(s, b, 0x00ff00) > 20 && pixels(s, b, 0xff00ff) > 20; };
  while (!curves() && c.running() && std::chrono::steady_clock::now() < drawnby) {
    std::this_thread::sleep_for(200ms);
    s = grab();
  }
  EXPECT_GT(pixels(s, b, 0xff0000), 20);  // observed points, red
  EXPECT_GT(pixels(s, b, 0x00ff00), 20);  // calculated curve, green
  EXPECT_GT(pixels(s, b, 0xff00ff), 20);  // difference curve, magenta
  // Height readout at an empty place near the top left of the plot area.
  int px = b.x0 + (b.x1 - b.x0) / 5, py = b.y0 + (b.y1 - b.y0) / 4;
  auto marked = [&](const Screen& sc) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (sc.dark(px + dx, py + dy)) return true;
    return false;
  };
  ASSERT_FALSE(marked(s));
  auto end = std::chrono::steady_clock::now() + PATIENCE;
  bool drawn = false;
  while (!drawn && c.running() && std::chrono::steady_clock::now() < end) {
    xdotool({"mousemove", std::to_string(px), std::to_string(py), "key", "h"});
    std::this_thread::sleep_for(400ms);
    drawn = marked(grab());
  }
  ASSERT_TRUE(drawn) << "no readout marker at the cursor";
  ASSERT_TRUE(keyuntilexit(c, b, "x"));
  EXPECT_EQ(c.status(), 0);
  std::string ps = readfile("HST.PS");
  EXPECT_EQ(ps.find("Mouse"), std::string::npos);  // the help line is shown on the screen only
  // The readout: (F11.4) or (1PE11.4), upright, then a plus marker at the cursor.
  std::size_t found = 0;
  for (std::size_t p = 0; (p = ps.find("\n(", p)) != std::string::npos; ++p) {
    std::string t = ps.substr(p + 2, ps.find(") s", p) - p - 2);
    if (t.size() == 11 && t.find('.') == 6 && t.find_first_not_of(" 0123456789.-") == std::string::npos) ++found;
  }
  EXPECT_GE(found, 1u);
  std::string gs = "/usr/bin/gs";
  if (exists(gs)) {
    auto r = run(gs, {"-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-q", "HST.PS"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

}  // namespace
}  // namespace kvel::test
