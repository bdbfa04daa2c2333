// The terminal dialogue end to end: the test driver asks scripted questions through the
// answer readers, the line reader and the shell escape, with answers on standard input; the
// transcript is checked byte for byte, with the exit status and the macro files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {


RunResult ask(const std::vector<std::string>& questions, const std::string& input) {
  return kvel::test::run(kvel::test::program("drv_store_terminal"), questions, input);
}

const std::string N = " N >";  // number prompt "N"
const std::string T = " T >";  // text prompt "T"

std::string error(const std::string& item) { return " Error in the string: \a\n " + pad(item, 255) + "\n"; }
std::string text(const std::string& v, std::size_t n = 20) { return "C=[" + pad(v, n) + "]\n"; }
std::string line(const std::string& v, std::size_t n = 10) { return "L=[" + pad(v, n) + "]\n"; }

const std::string NAMEQ = " Enter the name of your macro file: ";
const std::string RULE = " " + std::string(80, '-');
const std::string HELP = "\n" + RULE + "\n" +
                         " The commands for creating and reading a macro file are:\n"
                         "  @M - Create a macro file\n"
                         "       The name of a file to hold the macro will be requested\n"
                         "  @Q - Terminate the macro file\n"
                         "  @R - Open and read a Macro file\n"
                         "       The name of the file containing the macro will be requested\n" +
                         RULE + "\n\n";
const std::string EOFSTOP = " Runtime error number  -1 on unit  5\n";

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> questions;
  std::string transcript;
};

void runcases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("term");
    RunResult r = ask(c.questions, c.input);
    EXPECT_EQ(r.out, c.transcript);
    EXPECT_EQ(r.err, "");
    // The driver ends normally after its questions; end of input at one is a failure.
    EXPECT_EQ(r.status, c.transcript.ends_with(EOFSTOP) ? 2 : 0);
  }
}

// A few of the typed-answer cases through the built driver; the whole table of them runs in
// process in store/tests/answers_test.cpp.
TEST(TerminalAnswers, TypedLinesAndFlags) {
  const std::string i5 = "i;1;5;N", i6 = "i;1;6;N", i7 = "i;1;7;N";
  runcases({
      {"slash keeps every later value", "/\n", {i5, i6, "i;2;7;N", "r;1;1.5;N"}, N + "I=5\nI=6\nI=7\nR=1.5\n"},
      {"12a refused", "12a\n4\n", {i5}, N + error("12a") + N + "I=4\n"},
      {"type-ahead across kinds", "3 abc 2.5\n", {i5, "c;1;;T", "r;1;0;N"}, N + "I=3\n" + text("abc") + "R=2.5\n"},
      {"flag -1 reads past the slash", "/ 4\n8\n", {i5, "i;-1;6;N", i7}, N + "I=5\nI=4\n" + N + "I=8\n"},
      {"comment ends the line", "5 !6\n7\n", {i5, i6}, N + "I=5\n" + N + "I=7\n"},
  });
}

TEST(TerminalAnswers, OutOfRangeNumbersAreRefused) {
  const std::string big = std::string(99, '0') + "1";  // 100 characters
  runcases({
      {"above INTEGER", "2147483648\n2147483647\n", {"i;1;5;N"}, N + error("2147483648") + N + "I=2147483647\n"},
      {"lowest INTEGER", "-2147483648\n", {"i;1;5;N"}, N + "I=-2147483648\n"},
      {"far above INTEGER", "99999999999999999999999\n1\n", {"i;1;5;N"},
       N + error("99999999999999999999999") + N + "I=1\n"},
      {"100-character item", big + "\n1\n", {"i;1;5;N"}, N + error(big) + N + "I=1\n"},
      {"99-character item", big.substr(1) + "\n", {"i;1;5;N"}, N + "I=1\n"},
      {"above REAL", "1E39\n1\n", {"r;1;5;N"}, N + error("1E39") + N + "R=1\n"},
      {"exponent overflow", "1E99999999999\n1\n", {"r;1;5;N"}, N + error("1E99999999999") + N + "R=1\n"},
      {"item in the last column", std::string(253, ' ') + "42\n", {"i;1;5;N"}, N + "I=42\n"},
  });
}

TEST(TerminalPrompt, PrintedByteForByte) {
  runcases({
      {"one line", "x\n", {"l10;;;Enter system command"}, " Enter system command >" + line("x")},
      {"bar and back-quote", "x\n", {"l10;;;A|B`ignored"}, " A\n B >" + line("x")},
      {"ends with a bar", "x\n", {"l10;;; Enter a title for this experiment|"},
       "  Enter a title for this experiment\n   >" + line("x")},
      {"trailing blanks kept", "x\n", {"l10;;;Name  "}, " Name   >" + line("x")},
      {"empty middle line", "x\n", {"l10;;;A||B"}, " A\n  \n B >" + line("x")},
      {"bar alone", "x\n", {"l10;;;|"}, "  \n   >" + line("x")},
      {"empty prompt", "x\n", {"l10;;;"}, "   >" + line("x")},
      {"back-quote first", "x\n", {"l10;;;`Q"}, "   >" + line("x")},
      {"bell printed unchanged", "x\n", {"l10;;;Ring\a"}, " Ring\a >" + line("x")},
      {"line over 132 characters continues", "x\n", {"l10;;;" + std::string(140, 'p')},
       " " + std::string(132, 'p') + "\n " + std::string(8, 'p') + " >" + line("x")},
      {"last line again after a macro command", "@Q\nfoo\n", {"l10;;;X|Y"},
       " X\n Y > You are NOT writing to a macro file!\a\n Y >" + line("foo")},
  });
}

TEST(TerminalLine, CommentsTabsAndLength) {
  runcases({
      {"empty answer", "\n", {"l10;;;L"}, " L >" + line("")},
      {"comment cut", "word !more\n", {"l10;;;L"}, " L >" + line("word")},
      {"comment only", "!x\n", {"l10;;;L"}, " L >" + line("")},
      {"TABs", "a\tb\t\n", {"l10;;;L"}, " L >" + line("a b")},
      {"cut to the line", "abcdefgh\n", {"l5;;;L"}, " L >" + line("abcde", 5)},
      {"leading blank before @ is an answer", " @M\n", {"l10;;;L"}, " L >" + line(" @M")},
      {"unknown @ command: help", "@x\nok\n", {"l10;;;L"}, " L >" + HELP + " L >" + line("ok")},
  });
}

TEST(TerminalInput, EndOfInputStopsAtTheNextQuestion) {
  runcases({
      {"nothing typed", "", {"i;1;5;N"}, N + N + EOFSTOP},
      {"after one answer", "3\n", {"i;0;5;N", "i;0;6;N"}, N + "I=3\n" + N + N + EOFSTOP},
      {"line reader", "", {"l10;;;L"}, " L > L >" + EOFSTOP},
      {"last line without line end is an answer", "4", {"i;0;5;N", "i;0;6;N"}, N + "I=4\n" + N + N + EOFSTOP},
  });
}

// A typed line or macro line longer than any answer (65536 columns) stops the run naming the
// input and the line, as the end of input does; a long line below that is an answer cut to
// its length.
TEST(TerminalInput, OverlongLineStopsNamingInputAndLine) {
  ScratchDir dir("term");
  RunResult r = ask({"i;1;5;N", "l10;;;L", "l10;;;L"}, "3\n" + std::string(5000, 'z') + "\n" + std::string(70000, 'x') + "\n");
  EXPECT_EQ(r.out, N + "I=3\n L >" + line("zzzzzzzzzz") + " L >\n *** ERROR - Line 3 of the standard input is longer than 65536 characters\n");
  EXPECT_EQ(r.status, 2);
  writefile("m.txt", "1\n" + std::string(70000, 'y') + "\r\n");
  r = ask({"i;1;5;N", "i;1;6;N"}, "@r\nm.txt\n");
  EXPECT_EQ(r.out, N + NAMEQ + " The commands will be read from " + pad("m.txt", 80) + "\n" + N + " 1\nI=1\n" + N +
                       "\n *** ERROR - Line 2 of m.txt is longer than 65536 characters\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
}

TEST(TerminalMacro, RecordThenReplay) {
  ScratchDir dir("macro");
  const std::vector<std::string> qs = {"i;1;5;N", "c;1;;T", "l10;;;L", "i;0;7;N"};

  RunResult r1 = ask(qs, "@m\nmac1.txt\n3 !three\n\tabc  \n\n@q\n8\n");
  EXPECT_EQ(r1.out, N + NAMEQ + N + "I=3\n" + T + text("abc") + " L >" + line("") + N + N + "I=8\n");
  EXPECT_EQ(r1.status, 0);
  // Raw answers without trailing blanks, comments kept, a blank answer as one blank; the
  // "@" lines and the macro name are not recorded, nor anything after "@q".
  EXPECT_EQ(readfile("mac1.txt"), "3 !three\n\tabc\n \n");

  // The replay gives the same answers, each echoed after its prompt; the file ends at the
  // fourth question, which is then answered from the terminal.
  RunResult r2 = ask(qs, "@R\nmac1.txt\n9\n");
  EXPECT_EQ(r2.out, N + NAMEQ + " The commands will be read from " + pad("mac1.txt", 80) + "\n" + N +
                        " 3 !three\nI=3\n" + T + " \tabc\n" + text("abc") + " L >  \n" + line("") + N +
                        " The macro file is empty, reading from the terminal is resumed.\n" + N + "I=9\n");
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(r2.err, "");
}

TEST(TerminalMacro, ReplayEndsInTheMiddleOfALine) {
  ScratchDir dir("macro");
  writefile("m.txt", "1\n");
  // Three numbers asked with type-ahead; the file holds the first; the second question
  // needs a new line, which comes from the terminal after the message.
  RunResult r = ask({"i;1;5;N", "i;1;6;N", "i;1;7;N"}, "@r\nm.txt\n2 3\n");
  EXPECT_EQ(r.out, N + NAMEQ + " The commands will be read from " + pad("m.txt", 80) + "\n" + N + " 1\nI=1\n" + N +
                       " The macro file is empty, reading from the terminal is resumed.\n" + N + "I=2\nI=3\n");
}

TEST(TerminalMacro, ReplayInsideAReplayPrintsHelp) {
  ScratchDir dir("macro");
  writefile("m2.txt", "1\n@R\n2\n");
  RunResult r = ask({"i;0;5;N", "i;0;6;N"}, "@r\nm2.txt\n");
  EXPECT_EQ(r.out, N + NAMEQ + " The commands will be read from " + pad("m2.txt", 80) + "\n" + N + " 1\nI=1\n" + N +
                       HELP + N + " 2\nI=2\n");
  EXPECT_EQ(r.status, 0);
}

TEST(TerminalMacro, MissingFileThenQuit) {
  ScratchDir dir("macro");
  RunResult r = ask({"i;0;5;N"}, "@R\nnofile\nQUIT\n4\n");
  EXPECT_EQ(r.out, N + NAMEQ + " File NOT found!!\a Enter \"QUIT\" to resume terminal input\n" + NAMEQ +
                       " Commands will be read from the terminal\n" + N + "I=4\n");
}

TEST(TerminalMacro, QuitWhileNotRecordingAndSecondStart) {
  ScratchDir dir("macro");
  RunResult r = ask({"i;0;5;N"}, "@q\n@M\nrec.txt\n@m\n4\n");
  EXPECT_EQ(r.out, N + " You are NOT writing to a macro file!\a\n" + N + NAMEQ + N +
                       " You are already writing a macro to" + pad("rec.txt", 80) + "\n" + N + "I=4\n");
  // The recording still running at the end is closed with the other files.
  EXPECT_EQ(readfile("rec.txt"), "4\n");
}

TEST(TerminalMacro, RecordWhileReplaying) {
  ScratchDir dir("macro");
  writefile("m3.txt", "5 !five\n6\n");
  RunResult r = ask({"i;0;1;N", "i;0;2;N"}, "@m\nrec.txt\n@r\nm3.txt\n");
  EXPECT_EQ(r.out, N + NAMEQ + N + NAMEQ + " The commands will be read from " + pad("m3.txt", 80) + "\n" + N +
                       " 5 !five\nI=5\n" + N + " 6\nI=6\n");
  EXPECT_EQ(readfile("rec.txt"), "5 !five\n6\n");
}

TEST(TerminalMacro, MacroNameFailuresStopInOrder) {
  ScratchDir dir("macro");
  writefile("exists.mac", "keep\n");
  RunResult r1 = ask({"i;0;5;N"}, "@M\nexists.mac\n4\n");
  EXPECT_EQ(r1.out, N + NAMEQ + "\n *** ERROR - The macro file exists.mac exists already; it is not overwritten\n");
  EXPECT_EQ(r1.status, 2);
  EXPECT_EQ(readfile("exists.mac"), "keep\n");

  RunResult r2 = ask({"i;0;5;N"}, "@M\nnodir/x.mac\n4\n");
  EXPECT_EQ(r2.out, N + NAMEQ + "\n *** ERROR - The macro file nodir/x.mac cannot be created, I/O status 2\n");
  EXPECT_EQ(r2.status, 2);

  const std::string noname = "\n *** ERROR - The name of the macro file could not be read (end of input)\n";
  RunResult r3 = ask({"i;0;5;N"}, "@M\n");
  EXPECT_EQ(r3.out, N + NAMEQ + noname);
  EXPECT_EQ(r3.status, 2);
  RunResult r4 = ask({"i;0;5;N"}, "@r\n");
  EXPECT_EQ(r4.out, N + NAMEQ + noname);
  // A replayed file that ends where the name of a new recording is due.
  writefile("m4.txt", "@M\n");
  RunResult r5 = ask({"i;0;5;N"}, "@R\nm4.txt\n");
  EXPECT_EQ(r5.out, N + NAMEQ + " The commands will be read from " + pad("m4.txt", 80) + "\n" + N + NAMEQ + noname);
  for (const auto* r : {&r1, &r2, &r3, &r4, &r5}) EXPECT_EQ(r->err, "");
}

TEST(TerminalShell, RunsTheCommand) {
  ScratchDir dir("shell");
  const std::string P = " Enter system command >";
  // Output of the command follows the prompt, which is flushed first; the status is ignored.
  RunResult r = ask({"$", "$", "$"}, "echo hello > out.txt; echo shown\nexit 3\necho cut!echo notrun\n");
  EXPECT_EQ(r.out, P + "shown\n$\n" + P + "$\n" + P + "cut\n$\n");
  EXPECT_EQ(readfile("out.txt"), "hello\n");
  EXPECT_EQ(r.status, 0);

  // A line beginning with "@" is a macro command, never run.
  RunResult r2 = ask({"$"}, "@echo x > at.txt\necho ok\n");
  EXPECT_EQ(r2.out, P + HELP + P + "ok\n$\n");
  EXPECT_FALSE(kvel::test::exists("at.txt"));

  // The command line is cut at 80 characters.
  RunResult r3 = ask({"$"}, "echo " + std::string(100, 'x') + "\n");
  EXPECT_EQ(r3.out, P + std::string(75, 'x') + "\n$\n");
}

}  // namespace
}  // namespace kvel::test

namespace kvel::test {
namespace {

// Answers with CR LF line ends give what the same answers with LF give, at every kind of
// question, at the macro commands and names, and from a replayed macro file; the CR is never
// a character of the answer.
TEST(TerminalLineEnds, CarriageReturnBeforeTheLineEndEndsTheLine) {
  const std::vector<std::string> qs = {"i;1;5;N", "c;1;;T", "l10;;;L", "r;0;1;N", "c4;0;;T"};
  const std::string lf = "3 abc\nline\n2.5\nU\n";
  RunResult a = ask(qs, lf);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.out, N + "I=3\n" + text("abc") + " L >" + line("line") + N + "R=2.5\n" + T + text("U", 4));
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  RunResult b = ask(qs, crlf);
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(b.status, 0);

  ScratchDir dir("crlf");
  // A macro recorded from CR LF answers holds no CR, and one written with CR LF replays alike.
  RunResult r = ask({"i;1;5;N", "c;1;;T"}, "@m\r\nmac1.txt\r\n4 xy\r\n@q\r\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile("mac1.txt"), "4 xy\n");
  writefile("mac2.txt", "6\r\nzw\r\n");
  r = ask({"i;1;5;N", "c;1;;T"}, "@R\r\nmac2.txt\r\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, " The commands will be read from " + pad("mac2.txt", 80) + "\n");
  EXPECT_HAS(r.out, "I=6\n");
  EXPECT_HAS(r.out, text("zw"));
}

// A control character in an answer is refused with a line naming it and the question is
// asked again; nothing of that line is taken.
TEST(TerminalLineEnds, ControlCharactersAreRefusedAndAskedAgain) {
  auto refusal = [](const std::string& shown, int code) {
    return " *** The answer holds the control character " + shown + " (code " + std::to_string(code) +
           "), which no answer may hold - try again\n";
  };
  runcases({
      {"NUL in a text answer", std::string("F\0E\nFE\n", 7), {"c;1;;T"}, T + refusal("^@", 0) + T + text("FE")},
      {"ESC in a line", "a\x1b[A\nb\n", {"l10;;;L"}, " L >" + refusal("^[", 27) + " L >" + line("b")},
      {"DEL in a number", "1\x7f\n2\n", {"i;1;5;N"}, N + refusal("^?", 127) + N + "I=2\n"},
      {"a lone CR inside the line", "a\rb\nc\n", {"c;1;;T"}, T + refusal("^M", 13) + T + text("c")},
      {"TAB is a blank", "a\tb\n", {"c;1;;T", "c;1;;T"}, T + text("a") + text("b")},
  });
  ScratchDir dir("ctl");
  RunResult r = ask({"i;1;5;N"}, std::string("@m\nm\0c.txt\nmac.txt\n7\n@q\n", 24));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, refusal("^@", 0));
  EXPECT_EQ(readfile("mac.txt"), "7\n");
}

}  // namespace
}  // namespace kvel::test
