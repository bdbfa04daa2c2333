/*
 * Keeps up to ISAMSLOTS keyed files open at once in the shared ISAM and KEYS blocks. startisam
 * reads each record once, keeping only its key and record number, and sorts the keys into ISAMSORT
 * with sortstr. readexp and writexp start a unit's slot on first use. They then go through
 * readisam, writisam and deleisam, which search the keys in key order and move single records with
 * getrecord and putrecord. A per-slot cursor lets a blank key step through the records in key
 * order.
 */
#include "store/isam.hpp"
#include "store/isamstate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace kvel {

ISAMBlock ISAM;
KEYSBlock KEYS;

namespace {

// The key of a deleted record, and of a record whose key is blank, in the index.
const std::string DELETEDKEY(12, '~');
// Holds 0 before any search, the position found after a hit, and the record count after a miss;
// each next-record read advances it.
std::array<int, ISAMSLOTS> cursor{};  // position in the index of the record found last

// Unit 0 marks a free slot, so it never matches. readisam, writisam and deleisam use the result as
// an index without testing it, so the unit must be started first, as readexp and writexp do.
int slotof(int unit) {
  for (int s = 0; s < ISAMSLOTS; ++s)
    if (ISAM.ISAMUNIT[s] == unit && unit != 0) return s;
  return -1;
}

// The orderly stop for a record that cannot be read or written.
[[noreturn]] void damaged(int unit, int rec, int status, const char* what) {
  fmtwrite(6, "(A)", " *** ERROR - cannot " + std::string(what) + " record " + std::to_string(rec) +
                         " of file " + unitfile(unit) + " (status " + std::to_string(status) + ": " +
                         ioreason(status) + ")");
  stop();
}

// The watcher of one unit's records (watchrecords); every record written passes putrecord.
volatile RecordWatch watcher = nullptr;
volatile int watchedunit = 0;

void putrecord(int unit, int rec, std::string_view key, std::string_view text) {
  char buf[82];
  std::string line = fixed(key, 12) + fixed(text, 68);
  std::memcpy(buf, line.data(), 80);
  buf[80] = '\r';
  buf[81] = '\n';
  // The watcher is read once into W, so clearing it between the test and the call (even from a
  // signal handler) cannot lead to a call through null; it sees the exact 82 bytes before they are
  // written.
  if (RecordWatch w = watcher; w && unit == watchedunit) w(unit, rec, buf);
  int st = writerec(unit, rec, buf);
  if (st != 0) damaged(unit, rec, st, "write");
}

std::string getrecord(int unit, int rec) {
  char buf[82];
  int st = readrec(unit, rec, buf);
  if (st != 0) damaged(unit, rec, st, "read");
  return std::string(buf, 80);
}

// The store's index of slot S at key-order position P (1-based): the entry (0-based) of the
// key, the key and the number of its record in the file.
int entry(int s, int p) { return ISAM.ISAMSORT[s][p - 1] - 1; }
std::string_view keytext(const IsamKey& k) { return std::string_view(k.data(), k.size()); }
std::string_view keyat(int s, int p) { return keytext(KEYS.ISAMKEY[s][entry(s, p)]); }
// Stores the 12-character key K (as fixed() gives it) into the index.
void setkey(IsamKey& dst, std::string_view k) { std::memcpy(dst.data(), k.data(), dst.size()); }
int recat(int s, int p) { return ISAM.ISAMRECN[s][entry(s, p)]; }

}  // namespace

OpenArgs keyedfile(std::string_view file, std::string_view status) {
  OpenArgs a;
  a.file = std::string(file);
  a.status = std::string(status);
  a.access = Access::Direct;
  a.form = Form::Formatted;
  a.recl = ISAMRECL;
  return a;
}

// The watcher is cleared before the unit changes and set last, so a putrecord in between never
// hands the new unit's records to the old watcher.
void watchrecords(int unit, RecordWatch watch) {
  watcher = nullptr;
  watchedunit = unit;
  watcher = watch;
}

bool checkisam(int unit) { return slotof(unit) >= 0; }

int isamnrec(int unit) {
  int s = slotof(unit);
  return s < 0 ? 0 : ISAM.ISAMNREC[s];
}

void startisam(int unit) {
  int s = -1;
  for (int i = 0; i < ISAMSLOTS; ++i)
    if (ISAM.ISAMUNIT[i] == 0) {
      s = i;
      break;
    }
  if (s < 0) {
    fmtwrite(6, "(A)", " *** ERROR *** No more ISAM style files can be opened");
    stop("Halt in STARTISAM");
  }
  ISAM.ISAMUNIT[s] = unit;
  auto& keys = KEYS.ISAMKEY[s];
  int n = 0;
  char buf[82];
  int st;
  while ((st = readrec(unit, n + 1, buf)) == 0) {
    // Checked only once a further record has been read, so a file of exactly MAXISAMREC records is
    // accepted.
    if (n == MAXISAMREC) {
      fmtwrite(6, "(A)", " *** ERROR - file " + unitfile(unit) + " holds more than " + std::to_string(MAXISAMREC) +
                             " records");
      stop();
    }
    std::string_view k(buf, 12);
    // A blank key is indexed as deleted; entry n is record n+1, so the entries start in file
    // order.
    setkey(keys[n], lentrim(k) == 0 ? std::string_view(DELETEDKEY) : k);
    ISAM.ISAMRECN[s][n] = n + 1;
    ++n;
  }
  // Only the end of the file ends the index, or a last record cut short (an incomplete file
  // that the run start refuses or reformats); a record that cannot be read is no end.
  const bool cutshort = st == EIO && recordcount(unit) == n;
  if (st != IOEOF && !cutshort) damaged(unit, n + 1, st, "read");
  ISAM.ISAMNREC[s] = n;
  sortstr(std::span<const IsamKey>(keys).first(n), std::span<int>(ISAM.ISAMSORT[s]).first(n), n);
}

namespace {

// The shell sort of sortstr over any texts; TEXT(x) gives the text of an element.
template <class S, class Text>
void shellsort(std::span<const S> str, std::span<int> idx, int n, Text text) {
  if (n < 1) return;
  for (int j = 1; j <= n; ++j) idx[j - 1] = j;
  auto ordered = [&](int j) { return text(str[idx[j - 1] - 1]); };  // STR(IDX(J))
  // Gaps follow m = 2*(m/d) + 1 with d = 8, switching to 4 once a gap of 15 is reached; the last
  // pass always has gap 1. Example n = 100: gaps 25, 7, 1.
  int m = n, d = 8;
  for (;;) {
    if (m == 15) d = 4;
    if (m == 1) return;
    m = 2 * (m / d) + 1;
    for (int l1 = 1; l1 <= n - m; ++l1) {
      int l = l1;
      while (l > 0 && fcompare(ordered(l), ordered(l + m)) > 0) {
        std::swap(idx[l - 1], idx[l + m - 1]);
        l -= m;
      }
    }
  }
}

}  // namespace

void sortstr(std::span<const std::string> str, std::span<int> idx, int n) {
  shellsort(str, idx, n, [](const std::string& s) { return std::string_view(s); });
}

void sortstr(std::span<const IsamKey> str, std::span<int> idx, int n) { shellsort(str, idx, n, keytext); }

// An all-blank 12-character KEY steps from the cursor to the next undeleted record in key order
// and returns its key in KEY. Any other KEY is matched on its first min(size, 12) characters, and
// TEXT then gets the record from column len + 1, so a 5-character KEY gets the other 7 key
// characters ahead of the text.
int readisam(int unit, std::string& key, std::string& text) {
  int s = slotof(unit);
  fassign(text, "");
  int nrec = ISAM.ISAMNREC[s];
  const int len = std::min<int>(key.size(), 12);
  bool next = key.size() == 12 && lentrim(key) == 0;
  if (next) {
    int& c = cursor[s];
    if (c >= nrec) return 1;
    ++c;
    while (c < nrec && keyat(s, c) == DELETEDKEY) ++c;
    if (keyat(s, c) == DELETEDKEY) return 1;
    std::string rec = getrecord(unit, recat(s, c));
    fassign(key, rec.substr(0, 12));
    fassign(text, rec.substr(12));
    return 0;
  }
  cursor[s] = 0;
  std::string_view want = std::string_view(key).substr(0, len);
  for (int p = 1; p <= nrec; ++p) {
    if (std::string_view(keyat(s, p)).substr(0, len) == want) {
      cursor[s] = p;
      std::string rec = getrecord(unit, recat(s, p));
      fassign(text, std::string_view(rec).substr(len));
      return 0;
    }
  }
  // A next-record read straight after a miss therefore returns 1.
  cursor[s] = nrec;
  return 1;
}

// An exact key match rewrites that record in place. A new key becomes record nrec + 1, and its
// entry is inserted into ISAMSORT by shifting larger keys up: with keys A, C and a new key B, C
// moves to position 3 and entry 3 takes position 2.
void writisam(int unit, std::string_view key, std::string_view text) {
  int s = slotof(unit);
  std::string k = fixed(key, 12);
  auto& keys = KEYS.ISAMKEY[s];
  auto& sort = ISAM.ISAMSORT[s];
  int& nrec = ISAM.ISAMNREC[s];
  int target = 0;
  for (int p = 1; p <= nrec; ++p)
    if (keyat(s, p) == k) {
      target = recat(s, p);
      break;
    }
  // A deleted key no longer matches, so writing it again appends a new record.
  if (target == 0) {
    if (nrec >= MAXISAMREC) {
      fmtwrite(6, "(A)", " *** ERROR - file " + unitfile(unit) + " is full: " + std::to_string(MAXISAMREC) +
                             " records");
      stop();
    }
    ++nrec;
    setkey(keys[nrec - 1], k);
    ISAM.ISAMRECN[s][nrec - 1] = nrec;
    int p = nrec - 1;  // entries 1..p are the old index
    while (p >= 1 && fcompare(keyat(s, p), k) > 0) {
      sort[p] = sort[p - 1];
      --p;
    }
    sort[p] = nrec;
    target = nrec;
  }
  putrecord(unit, target, k, text);
}

// The entry keeps its position and record number. Both the index key and the file record become
// twelve tildes with blank text, so a reopened file also reads it as deleted. A key not held does
// nothing.
void deleisam(int unit, std::string_view key) {
  int s = slotof(unit);
  std::string k = fixed(key, 12);
  for (int p = 1; p <= ISAM.ISAMNREC[s]; ++p) {
    const int e = entry(s, p);
    if (keytext(KEYS.ISAMKEY[s][e]) == k) {
      setkey(KEYS.ISAMKEY[s][e], DELETEDKEY);
      putrecord(unit, ISAM.ISAMRECN[s][e], DELETEDKEY, "");
      return;
    }
  }
}

// For DELETE, the full key is rebuilt from the part of KEY given plus the key characters readisam
// left at the head of the work text; then that exact key is deleted.
int readexp(int unit, std::string& key, std::string& text) {
  if (!checkisam(unit)) startisam(unit);
  std::string work(68, ' ');
  if (text.size() == 6 && text == "DELETE") {
    int rc = readisam(unit, key, work);
    if (rc == 0) {
      std::string full;
      if (key.size() >= 12)
        full = key.substr(0, 12);
      else
        full = key + work.substr(0, 12 - key.size());
      deleisam(unit, full);
    }
    return rc;
  }
  int rc = readisam(unit, key, work);
  fassign(text, work);
  return rc;
}

int readexp(int unit, std::string_view key, std::string& text) {
  std::string k(key);
  return readexp(unit, k, text);
}

int readexp(int unit, std::string_view key, std::string&& text) {
  std::string k(key);
  return readexp(unit, k, text);
}

void writexp(int unit, std::string_view key, std::string_view text) {
  if (!checkisam(unit)) startisam(unit);
  // At least one character is kept, so a blank TEXT goes on as one blank; the 68-character limit
  // applies after trimming.
  std::size_t n = text.size();
  while (n > 1 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  if (n > 68) {
    fmtwrite(6, "(A)", " *****  PROGRAMMER ERROR ****  String length greater than 68 characters");
    fmtwrite(6, "(A)", "");
    fmtwrite(6, "(A,I3)", " The string length is ", static_cast<int>(n));
    fmtwrite(6, "(2A)", " KEYVAL : ", fixed(key, 12));
    fmtwrite(6, "(2A)", " String : ", text);
    fmtwrite(6, "(A)", "");
    stop("***** PROGRAMMER error detected in WRITEXP *****");
  }
  writisam(unit, key, text.substr(0, n));
}

void closeisam(int unit, std::string_view status) {
  int s = slotof(unit);
  if (s < 0) return;
  ISAM.ISAMUNIT[s] = 0;
  ISAM.ISAMNREC[s] = 0;
  closeunit(unit, feq(status, "DELETE"));
}

void isamerr(int, std::string_view key, int) {
  std::string k(key.substr(0, lentrimnul(key)));
  fmtwrite(6, "(A)", " ISAM record with KEY = \"" + k + "\" has problems.");
  stop();
}

}  // namespace kvel
