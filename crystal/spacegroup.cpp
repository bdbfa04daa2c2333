// The space-group symbol interpreter: the scanner of the symbol into fields, the lattice and
// Laue-class analysis with its table of glide and screw components, the generation of one
// operator per mirror, glide or rotation character, the closure of the group and the encoding
// of the operator table.
#include "crystal/spacegroup.hpp"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <span>

#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"

namespace kvel {

SPGCOMIBlock SPGCOMI;
SPGCHRIBlock SPGCHRI;

namespace {

// Character codes: the position in CHR, lower-case letters folded onto their capitals.
constexpr int CBL = 1, CC = 2, CB = 3, CA = 4, CP = 5, CR = 8, CM = 9, CN = 10, CD = 11;
// F and I are never compared by name: the lattice letter is taken by its position.
[[maybe_unused]] constexpr int CF = 6, CI = 7;
constexpr int C1 = 12, C2 = 13, C3 = 14, C4 = 15, C6 = 17, CMINUS = 18, CSLASH = 19, CH = 20;
constexpr std::string_view CHR = " CBAPFIRMND123456-/H.cbapfirmndh ";

bool isletter(int c) { return c >= CC && c <= CD; }
// The digit 1-6 of a code, 0 for any other character.
int digitof(int c) { return c >= C1 && c <= C6 ? c - C1 + 1 : 0; }

int charcode(char ch) {
  if (ch == '\t') ch = ' ';
  for (std::size_t p = 0; p < CHR.size(); ++p) {
    if (CHR[p] != ch) continue;
    int pos = static_cast<int>(p) + 1;
    if (pos <= 21) return pos;
    if (pos == 32) return CH;
    if (pos == 33) return CBL;
    return pos - 20;
  }
  return 0;
}

// 1-based views of the Fortran-shaped tables.
int& lf(SgFields& fields, int m, int k) { return fields[k - 1][m - 1]; }
int lf(const SgFields& fields, int m, int k) { return fields[k - 1][m - 1]; }
float& dg(SgGlides& glides, int i, int j) { return glides[j - 1][i - 1]; }
float& rt(SgWork& work, int i, int j, int k) { return work[k - 1][j - 1][i - 1]; }
float rt(const SgWork& work, int i, int j, int k) { return work[k - 1][j - 1][i - 1]; }

// Lattice centring by the code of the lattice letter (codes 2-8: C B A P F I R).
constexpr int LCEN[7] = {4, 3, 2, 1, 6, 5, 7};

// Monoclinic components of the field k that carries unique axis u.
void monoclinic(const SgFields& fields, SgGlides& glides, int k, int u) {
  int ua = 1, ub = 2, uc = 3, g1 = CA, g2 = CC;
  if (u == 1) {
    ua = 2, ub = 1, uc = 3, g1 = CB, g2 = CC;
  } else if (u == 3) {
    ua = 1, ub = 3, uc = 2, g1 = CA, g2 = CB;
  }
  if (lf(fields, 2, k) == C1) dg(glides, ub, u) = 0.5f;
  for (int m = 3; m <= 4; ++m) {
    int c = lf(fields, m, k);
    if (c == g1 || c == CN) dg(glides, ua, u) = 0.5f;
    if (c == g2 || c == CN) dg(glides, uc, u) = 0.5f;
  }
}

// Orthorhombic groups with three mirrors in a centred lattice: the lattice, the glide counts
// (a, b, c letters where they are glides) for which the centring shifts the mirrors, and the
// axes i whose D(i,i) is raised by a half.
struct CentredGlides {
  int latcen;
  bool (*when)(int ia, int ib, int ic);
  bool raised[3];
};
constexpr CentredGlides CENTREDGLIDES[] = {
    {2, [](int ia, int ib, int ic) { return ib + ic == 1 && ia != 2; }, {false, true, true}},
    {3, [](int ia, int ib, int ic) { return ia + ic == 1 && ib != 2; }, {true, false, true}},
    {4, [](int ia, int ib, int ic) { return ia + ib == 1 && ic != 2; }, {true, true, false}},
    {5, [](int ia, int ib, int ic) { return ia + ib + ic == 1; }, {true, true, true}},
};

// The set of 21 axes (weights 4 along a, 2 along b, 1 along c) as a bit of a mask.
constexpr unsigned screws(std::initializer_list<int> i21) {
  unsigned m = 0;
  for (int v : i21) m |= 1u << v;
  return m;
}

// The screw components D(i,j) that the 21 axes of the set take away.
struct ScrewFree {
  unsigned i21;
  int i, j;
};
constexpr ScrewFree SCREWFREE[] = {
    {screws({4, 5, 7}), 1, 2}, {screws({6, 7}), 1, 3},    {screws({3}), 2, 1},
    {screws({2, 6, 7}), 2, 3}, {screws({1, 3, 7}), 3, 1}, {screws({5}), 3, 2},
};

// One mirror (weight IM) with one 21 axis of the set: the glide component D(from,from) of the
// mirror, when there is one, moves to D(from,to).
struct MirrorShift {
  int im;
  unsigned i21;
  int from, to;
};
constexpr MirrorShift MIRRORSHIFT[] = {
    {1, screws({2, 4}), 3, 2},
    {2, screws({1, 4}), 2, 1},
    {4, screws({1, 2}), 1, 3},
};

void orthorhombic(const SgFields& fields, SgGlides& glides, int latcen, int& id) {
  constexpr int WT[3] = {4, 2, 1};
  constexpr int GLIDE[3] = {CA, CB, CC};
  int i21 = 0, im = 0, ia = 0, ib = 0, ic = 0, nrefl = 0;
  for (int p = 1; p <= 3; ++p) {
    int k = p + 1;
    int c1 = lf(fields, 1, k);
    if (c1 == C2) {
      if (lf(fields, 2, k) == C1) {
        for (int q = 1; q <= 3; ++q)
          if (q != p) dg(glides, p, q) = 0.5f;
        i21 += WT[p - 1];
      }
    } else if (isletter(c1)) {
      ++nrefl;
      if (c1 == CM) im += WT[p - 1];
      if (c1 == CA && (k == 3 || k == 4)) ++ia;
      if (c1 == CB && (k == 2 || k == 4)) ++ib;
      if (c1 == CC && (k == 2 || k == 3)) ++ic;
      if (c1 == CD) ++id;
      for (int q = 1; q <= 3; ++q) {
        if (q == p) continue;
        int cq = lf(fields, 1, q + 1);
        if (cq == CN || cq == GLIDE[p - 1]) dg(glides, p, p) += 0.5f;
      }
    }
  }
  if (nrefl == 3) {
    for (const CentredGlides& r : CENTREDGLIDES) {
      if (r.latcen != latcen || !r.when(ia, ib, ic)) continue;
      for (int i = 1; i <= 3; ++i)
        if (r.raised[i - 1]) dg(glides, i, i) += 0.5f;
      break;
    }
    return;
  }
  for (const ScrewFree& r : SCREWFREE)
    if (r.i21 & (1u << i21)) dg(glides, r.i, r.j) = 0;
  for (const MirrorShift& r : MIRRORSHIFT) {
    if (r.im != im || !(r.i21 & (1u << i21)) || dg(glides, r.from, r.from) == 0) continue;
    dg(glides, r.from, r.from) = 0;
    dg(glides, r.from, r.to) += 0.5f;
    break;
  }
}

void cubic(int k, const SgFields& fields, SgGlides& glides, int latcen, int& ier) {
  int f2 = lf(fields, 1, 2), s2 = lf(fields, 2, 2), f4 = lf(fields, 1, 4);
  if (k == 3) {
    if (s2 == C1) dg(glides, 2, 1) = 0.5f;
    if (f2 == CA || f2 == CB) dg(glides, 3, 3) = 0.5f;
    return;
  }
  if (f2 == CA || f2 == CB) dg(glides, 3, 3) = 0.5f;
  if (f2 != C4) return;
  if (s2 != CMINUS) {
    if (s2 == C1) {
      dg(glides, 1, 3) = latcen == 6 ? 0.75f : 0.25f;
      dg(glides, 2, 3) = 0.75f;
      dg(glides, 3, 3) = 0.25f;
    } else if (s2 == C2) {
      dg(glides, 1, 3) = dg(glides, 2, 3) = dg(glides, 3, 3) = 0.5f;
    } else if (s2 == C3) {
      dg(glides, 1, 3) = 0.75f;
      dg(glides, 2, 3) = 0.25f;
      dg(glides, 3, 3) = 0.75f;
    }
  } else if (f4 != CM) {
    if (f4 == CD) {
      if (latcen != 5) {
        ier = SG_EXPECTED_I_43D;
        return;
      }
      dg(glides, 1, 3) = 0.75f;
      dg(glides, 2, 3) = 0.25f;
      dg(glides, 3, 3) = 0.75f;
    } else {
      dg(glides, 1, 3) = dg(glides, 2, 3) = dg(glides, 3, 3) = 0.5f;
    }
  }
}

// The tetragonal rules shared by the non-primitive lattices.
void tetragonaltail(const SgFields& fields, SgGlides& glides, int latcen, int& ier) {
  int s2 = lf(fields, 2, 2), s3 = lf(fields, 3, 2), s4 = lf(fields, 4, 2), f4 = lf(fields, 1, 4);
  bool f4is21 = f4 == C2 && lf(fields, 2, 4) == C1;
  if (latcen == 2 || latcen == 3) {
    ier = SG_AB_CENTRED_TETRAGONAL;
  } else if (latcen == 4) {
    if (s3 == CA || s4 == CA) {
      dg(glides, 1, 3) = dg(glides, 2, 3) = 0.25f;
      if (f4 == CN || f4 == CB) dg(glides, 1, 1) = 0.5f;
    } else {
      if (dg(glides, 1, 1) == 0) dg(glides, 1, 1) = 2 * dg(glides, 2, 2);
      if (f4is21) {
        dg(glides, 1, 3) = 0.5f;
      } else if (s2 >= 1 && s2 <= 15 && f4 == CN) {
        dg(glides, 1, 1) -= 2 * dg(glides, 2, 2);
        dg(glides, 1, 3) = 0.5f;
      }
    }
  } else if (latcen == 5 || latcen == 6) {
    if (f4 == CC) dg(glides, 2, 1) += 0.5f;
    if (s4 == CA || s4 == CD) {
      dg(glides, 1, 3) = 0.25f;
      if (latcen == 5) dg(glides, 2, 3) = 0.75f;
    } else if (s2 == C1) {
      if (latcen == 6) {
        dg(glides, 1, 3) = 0.25f;
        dg(glides, 2, 3) = 0.75f;
      } else {
        dg(glides, 2, 3) = 0.5f;
        dg(glides, 1, 2) = 0.5f;
        dg(glides, 3, 2) = 0.75f;
      }
    }
  }
}

// What the rules of the tetragonal glide table look at: characters 3 and 4 of field 2, the
// first characters of fields 3 and 4, whether these are 21 axes, the screw digit s (1-3, 0 none)
// of the four-fold, the screw digit of field 3 and the lattice.
struct Tetra {
  int s3, s4, f3, f4;
  bool f3is21, f4is21;
  int s, screw3, latcen;
};

// One rule: where it applies, the D(i,j) it sets (or raises, ADD) by V, or by QUARTERS * s / 4.
struct TetraRule {
  bool (*when)(const Tetra&);
  int i, j;
  bool add;
  float v;
  int quarters = 0;
};

// The rules of a four-field tetragonal symbol, every one that applies in order.
constexpr TetraRule TETRAGONAL[] = {
    {[](const Tetra& t) { return t.s3 == CN || t.s4 == CN; }, 1, 1, false, 0.5f},
    {[](const Tetra& t) { return t.s3 == CA || t.s4 == CA; }, 2, 2, false, 0.25f},
    {[](const Tetra& t) { return t.f3is21; }, 1, 2, false, 0.5f},
    {[](const Tetra& t) { return t.f3 == CN || t.f3 == CB; }, 1, 1, true, 0.5f},
    {[](const Tetra& t) { return t.f4 == CN || t.f4 == CB; }, 2, 2, true, 0.25f},
    {[](const Tetra& t) { return t.latcen == 1 && t.s != 0 && t.screw3 != C1; }, 3, 1, false, 0, -1},
    {[](const Tetra& t) { return t.f4is21 && t.s != 0; }, 3, 1, false, 0, 1},
    {[](const Tetra& t) { return t.f3is21 && t.s != 0; }, 3, 2, false, 0, 1},
    // F: the codes of field 3's first character and field 2's third sum to 11 (a d glide after
    // a four-fold of two characters at most, or a c glide after 4/m).
    {[](const Tetra& t) { return t.latcen == 6 && t.f3 + t.s3 == 11; }, 2, 1, false, 0.75f},
    {[](const Tetra& t) { return t.latcen == 6 && t.f4 == CC; }, 1, 1, false, 0.5f},
};
// Then, for a -4 in field 2, these, every one that applies in order.
constexpr TetraRule TETRAGONALBAR[] = {
    {[](const Tetra& t) { return t.f3 == CD && t.latcen == 6; }, 3, 1, false, 0.25f},
    {[](const Tetra& t) { return t.f4is21; }, 1, 1, false, 0.5f},
    {[](const Tetra& t) { return t.f4 == CN || t.f4 == CC; }, 3, 2, false, 0.5f},
    {[](const Tetra& t) { return t.f4 == CN || t.f4 == CB; }, 1, 2, false, 0.5f},
    {[](const Tetra& t) { return t.f4 == CD && t.latcen == 5; }, 1, 2, false, 0.5f},
    {[](const Tetra& t) { return t.f4 == CD; }, 3, 2, false, 0.75f},
};

void tetragonal(int k, const SgFields& fields, SgGlides& glides, int latcen, int& ier) {
  int s2 = lf(fields, 2, 2), s3 = lf(fields, 3, 2), s4 = lf(fields, 4, 2);
  if (k == 2) {
    if (latcen == 2 || latcen == 3) {
      // A four-fold maps an A-centred lattice onto a B-centred one: no such group.
      ier = SG_AB_CENTRED_TETRAGONAL;
    } else if (latcen == 4) {
      if (s3 == CA || s4 == CA) {
        dg(glides, 1, 3) = dg(glides, 2, 3) = 0.25f;
        if (s4 == CA) dg(glides, 2, 3) = 0.75f;
      }
    } else if (latcen == 1) {
      if (s3 == CN)
        dg(glides, 1, 3) = 0.5f;
      else if (s4 == CN)
        dg(glides, 2, 3) = 0.5f;
    } else if (s4 == CA || s4 == CD) {
      dg(glides, 1, 3) = 0.75f;
      if (latcen == 5) dg(glides, 2, 3) = 0.25f;
    } else {
      tetragonaltail(fields, glides, latcen, ier);
    }
    return;
  }
  const int f3 = lf(fields, 1, 3), f4 = lf(fields, 1, 4);
  const Tetra t{s3, s4, f3, f4, f3 == C2 && lf(fields, 2, 3) == C1, f4 == C2 && lf(fields, 2, 4) == C1,
                s2 >= C1 && s2 <= C3 ? s2 - C1 + 1 : 0, lf(fields, 2, 3), latcen};
  auto apply = [&](std::span<const TetraRule> rules) {
    for (const TetraRule& r : rules) {
      if (!r.when(t)) continue;
      const float v = r.quarters != 0 ? r.quarters * t.s / 4.0f : r.v;
      if (r.add)
        dg(glides, r.i, r.j) += v;
      else
        dg(glides, r.i, r.j) = v;
    }
  };
  apply(TETRAGONAL);
  if (s2 == CMINUS) {
    apply(TETRAGONALBAR);
    return;
  }
  if (latcen == 1) {
    if (s3 == CN || s4 == CN) {
      dg(glides, 1, 3) = 0.5f;
    } else if (t.f3is21 || (f3 == CN && s2 >= 1 && s2 <= 15)) {
      dg(glides, 1, 3) = dg(glides, 2, 3) = 0.5f;
    }
    return;
  }
  tetragonaltail(fields, glides, latcen, ier);
}

// ---- Operator generation ----

// The state of one interpretation shared by the generation steps.
struct Gen {
  SgWork& RT;
  const SgFields& L;
  const SgGlides& D;
  const SgCentring& CEN;
  int K, LATCEN, LAUE, I209, ID, IERPRT;
  int N = 1;           // scratch slot; N - 1 operators are stored
  int ICENT = 0;
  int conflict = 0;    // SG_TRANSLATION_CONFLICT once a conflict was found
  int MF = 0;          // the field being walked
};

float rotcode(const SgWork& work, int k) {
  float c = 0;
  for (int i = 1; i <= 3; ++i) {
    float r = 2 * rt(work, i, 1, k) + 3 * rt(work, i, 2, k) + 4 * rt(work, i, 3, k);
    c = 9 * c + r;
  }
  return c;
}

float trncode(const SgWork& work, int k) {
  return static_cast<float>(
      std::lround(1728 * rt(work, 1, 4, k) + 144 * rt(work, 2, 4, k) + 12 * rt(work, 3, 4, k)));
}

// The stored operator with the same or the opposite rotation as slot n: its slot and +1 or
// -1, or 0 when there is none.
int findrot(const SgWork& work, int n, int& sign) {
  float c = rt(work, 5, 1, n);
  for (int m = 1; m < n; ++m) {
    float cm = rt(work, 5, 1, m);
    if (cm == c) {
      sign = 1;
      return m;
    }
    if (cm == -c) {
      sign = -1;
      return m;
    }
  }
  sign = 0;
  return 0;
}

// Closes the group after the operator in slot N - 1 was kept.
int close(Gen& g) {
  int first = g.N - 1, last = g.N - 1;
  while (first <= last) {
    for (int x = first; x <= last; ++x) {
      for (int y = 2; y <= x; ++y) {
        sgmtml(g.RT, x, y, g.N);
        int sign = 0;
        int m = findrot(g.RT, g.N, sign);
        if (m == 0) {
          if (g.N >= 25) return SG_TOO_MANY_PRODUCTS;
          ++g.N;
        } else if (sign < 0) {
          g.ICENT = 1;
        } else if (rt(g.RT, 5, 2, g.N) != rt(g.RT, 5, 2, m)) {
          int ier = 0;
          sgtrcf(g.MF, g.RT, g.N, m, g.LATCEN, g.LAUE, ier, g.IERPRT);
          if (ier) g.conflict = ier;
        }
      }
    }
    first = last + 1;
    last = g.N - 1;
  }
  return SG_OK;
}

// Adds the candidate built in slot N with translation (t1, t2, t3).
int add(Gen& g, float t1, float t2, float t3) {
  const float t[3] = {t1, t2, t3};
  for (int i = 1; i <= 3; ++i) {
    float v = t[i - 1] + 7;
    rt(g.RT, i, 4, g.N) = v - std::floor(v);
  }
  rt(g.RT, 5, 1, g.N) = rotcode(g.RT, g.N);
  rt(g.RT, 5, 2, g.N) = trncode(g.RT, g.N);
  int sign = 0;
  int m = findrot(g.RT, g.N, sign);
  if (m != 0) {
    if (sign < 0) g.ICENT = 1;
    if (rt(g.RT, 5, 2, g.N) != rt(g.RT, 5, 2, m)) {
      int ier = 0;
      sgtrcf(g.MF, g.RT, g.N, m, g.LATCEN, g.LAUE, ier, g.IERPRT);
      if (ier) g.conflict = ier;
    }
    return SG_OK;
  }
  if (g.N >= 25) return SG_TOO_MANY_GENERATORS;
  ++g.N;
  return close(g);
}

// Rotation given row by row as the images of x, y, z.
struct Rot {
  int r[9];
};
constexpr Rot XmYZ{{1, 0, 0, 0, -1, 0, 0, 0, 1}};      // x,-y,z
constexpr Rot mXYZ{{-1, 0, 0, 0, 1, 0, 0, 0, 1}};      // -x,y,z
constexpr Rot mXpYYZ{{-1, 1, 0, 0, 1, 0, 0, 0, 1}};    // -x+y,y,z
constexpr Rot YXZ{{0, 1, 0, 1, 0, 0, 0, 0, 1}};        // y,x,z
constexpr Rot XYmZ{{1, 0, 0, 0, 1, 0, 0, 0, -1}};      // x,y,-z
constexpr Rot mXYmZ{{-1, 0, 0, 0, 1, 0, 0, 0, -1}};    // -x,y,-z
constexpr Rot XmYmZ{{1, 0, 0, 0, -1, 0, 0, 0, -1}};    // x,-y,-z
constexpr Rot mYmXmZ{{0, -1, 0, -1, 0, 0, 0, 0, -1}};  // -y,-x,-z
constexpr Rot XmYmYmZ{{1, -1, 0, 0, -1, 0, 0, 0, -1}}; // x-y,-y,-z
constexpr Rot YXmZ{{0, 1, 0, 1, 0, 0, 0, 0, -1}};      // y,x,-z
constexpr Rot mXmYZ{{-1, 0, 0, 0, -1, 0, 0, 0, 1}};    // -x,-y,z
constexpr Rot XXmYmZ{{1, 0, 0, 1, -1, 0, 0, 0, -1}};   // x,x-y,-z
constexpr Rot mYXmYZ{{0, -1, 0, 1, -1, 0, 0, 0, 1}};   // -y,x-y,z
constexpr Rot YmXmZ{{0, 1, 0, -1, 0, 0, 0, 0, -1}};    // y,-x,-z
constexpr Rot mYXZ{{0, -1, 0, 1, 0, 0, 0, 0, 1}};      // -y,x,z
constexpr Rot mXpYmXmZ{{-1, 1, 0, -1, 0, 0, 0, 0, -1}};// -x+y,-x,-z
constexpr Rot XmYXZ{{1, -1, 0, 1, 0, 0, 0, 0, 1}};     // x-y,x,z

int put(Gen& g, int iop, const Rot& r, float t1, float t2, float t3) {
  sgrmat(iop, g.RT, g.N, r.r[0], r.r[1], r.r[2], r.r[3], r.r[4], r.r[5], r.r[6], r.r[7], r.r[8]);
  return add(g, t1, t2, t3);
}

float dv(const SgGlides& glides, int i, int j) { return glides[j - 1][i - 1]; }
float cv(const SgCentring& cen, int i, int v) { return cen[v - 1][i - 1]; }

// What the rules of the generation tables look at: the field f being walked, its screw digit s
// and bar, the first characters of the operator fields, and for a mirror or glide its letter.
struct Site {
  const Gen& g;
  int f, s;
  bool bar;
  int f2, f3, f4;
  int letter;  // mirrors and glides: a, b, c, m, n as 1-5; 0 for the others
  bool ga() const { return letter == 1; }
  bool gb() const { return letter == 2; }
  bool gc() const { return letter == 3; }
  bool gn() const { return letter == 5; }
  float D(int i, int j) const { return dv(g.D, i, j); }
  float CEN(int i, int v) const { return cv(g.CEN, i, v); }
  // The centring vector of the d glide: V, or W for the four vectors of lattice F.
  int dvec(int v, int w) const { return g.LATCEN == 6 ? w : v; }
};

using Trans = std::array<float, 3>;

// One row of a generation table: where it applies; the error it raises there (for the letter
// REFUSED only, when that is set); whether a bar makes the group centric; the operation and its
// translation (none: no operator is generated).
struct Rule {
  bool (*where)(const Site&);
  SgError error = SG_OK;
  int refused = 0;
  bool barcentric = false;
  const Rot* op = nullptr;
  Trans (*t)(const Site&) = nullptr;
};

constexpr float H = 0.5f;

// The first row of TABLE that applies to site X decides.
int generate(Gen& g, const Site& x, std::span<const Rule> table) {
  for (const Rule& r : table) {
    if (!r.where(x)) continue;
    if (r.error != SG_OK && (r.refused == 0 || r.refused == x.letter)) return r.error;
    if (r.barcentric && x.bar) g.ICENT = 1;
    if (r.op == nullptr) return SG_OK;
    const Trans t = r.t(x);
    return put(g, x.f, *r.op, t[0], t[1], t[2]);
  }
  return SG_NO_OPERATOR_RULE;
}

bool always(const Site&) { return true; }

// The translation of a mirror normal to y (GLIDEXZ) or to x (GLIDEYZ): the glide of the letter
// in the plane (a along x, b along y, c along z, n along both axes of the plane) and the
// component along the normal from the glide table.
Trans glidexz(const Site& x) { return {(x.ga() || x.gn()) ? H : 0, x.D(2, 2), (x.gc() || x.gn()) ? H : 0}; }
Trans glideyz(const Site& x) { return {x.D(1, 1), (x.gb() || x.gn()) ? H : 0, (x.gc() || x.gn()) ? H : 0}; }

// Mirror and glide letters a, b, c, m, n.
constexpr Rule MIRROR[] = {
    {[](const Site& x) { return x.f == 2 && x.g.LAUE <= 3 && x.g.K == 2; }, SG_B_GLIDE_NORMAL_TO_B, 2, false, &XmYZ,
     glidexz},
    {[](const Site& x) { return x.f == 2 && x.g.LAUE <= 3; }, SG_A_GLIDE_NORMAL_TO_A, 1, false, &mXYZ, glideyz},
    {[](const Site& x) { return x.f == 3 && x.g.LAUE != 7 && (x.f2 == C6 || x.f2 == C3); }, SG_OK, 0, false,
     &mXpYYZ, [](const Site& x) { return Trans{0, 0, x.gc() ? H : 0}; }},
    {[](const Site& x) { return x.f == 3 && x.g.LAUE != 7 && x.f2 == C4; }, SG_A_GLIDE_NORMAL_TO_A, 1, false, &mXYZ,
     glideyz},
    {[](const Site& x) { return x.f == 3 && x.g.LAUE != 7; }, SG_B_GLIDE_NORMAL_TO_B, 2, false, &XmYZ, glidexz},
    // The diagonal mirror of the groups with a three-, four- or six-fold axis.
    {[](const Site& x) {
       return (x.f == 4 || x.g.LAUE == 7) && (x.f3 == C3 || x.f2 == C4 || x.f2 == C3 || x.f2 == C6);
     },
     SG_OK, 0, false, &YXZ,
     [](const Site& x) {
       float t1 = x.D(2, 2), t2 = -x.D(2, 2), t3 = (x.gc() || x.gn()) ? H : 0;
       if (x.ga() || x.gb() || x.gn() || (x.gc() && x.g.LAUE == 7)) {
         float e = (x.g.LATCEN == 4 || x.g.LATCEN == 6) ? 0.25f : 0.5f;
         t1 += e;
         t2 += e;
       }
       return Trans{t1, t2, t3};
     }},
    {always, SG_C_GLIDE_NORMAL_TO_C, 3, false, &XYmZ,
     [](const Site& x) {
       return Trans{(x.ga() || x.gn()) ? H : 0, (x.gb() || x.gn()) ? H : 0,
                    x.f2 == C6 && lf(x.g.L, 2, 2) == C3 ? H : x.D(3, 3)};
     }},
};

// The d glide.
constexpr Rule DGLIDE[] = {
    {[](const Site& x) { return x.g.LATCEN == 1; }, SG_D_GLIDE_PRIMITIVE},
    {[](const Site& x) { return x.f == 2 && x.g.LAUE <= 3 && x.g.K == 2; }, SG_OK, 0, false, &XmYZ,
     [](const Site& x) { return Trans{x.CEN(1, x.dvec(2, 3)) / 2, 0, x.CEN(3, x.dvec(2, 3)) / 2}; }},
    {[](const Site& x) { return x.f == 2 && x.g.LAUE <= 3; }, SG_OK, 0, false, &mXYZ,
     [](const Site& x) { return Trans{x.g.ID == 2 ? 0.25f : 0, x.CEN(2, 2) / 2, x.CEN(3, 2) / 2}; }},
    {[](const Site& x) { return x.f == 3; }, SG_OK, 0, false, &XmYZ,
     [](const Site& x) {
       float y = x.g.LAUE == 5 ? x.D(2, 1) : (x.g.ID == 2 ? 0.25f : 0);
       return Trans{x.CEN(1, x.dvec(2, 3)) / 2, y, x.CEN(3, x.dvec(2, 3)) / 2};
     }},
    {[](const Site& x) { return x.f == 4 && (x.f2 == C4 || x.f3 == C3) && x.f3 == C2; }, SG_OK, 0, false, &YXZ,
     [](const Site&) { return Trans{0, 0.5f, 0.25f}; }},
    {[](const Site& x) { return x.f == 4 && (x.f2 == C4 || x.f3 == C3); }, SG_OK, 0, false, &YXZ,
     [](const Site&) { return Trans{0.25f, 0.25f, 0.25f}; }},
    {always, SG_OK, 0, false, &XYmZ,
     [](const Site& x) {
       return Trans{x.CEN(1, x.dvec(2, 4)) / 2, x.CEN(2, x.dvec(2, 4)) / 2, x.g.ID == 2 ? 0.25f : 0};
     }},
};

// The two-fold whose rotation swaps x and y, and the screw along x + y of a 21 (field 3 after a
// three-fold, field 4 after a four-fold).
Trans swapxy(const Site& x) { return {x.D(2, 1) + (x.s == 1 ? H : 0), -x.D(2, 1), x.D(3, 1)}; }

// Rotation digits 1 to 6.
constexpr Rule ONEFOLD[] = {{always, SG_OK, 0, true}};
constexpr Rule TWOFOLD[] = {
    {[](const Site& x) { return x.bar; }, SG_2_BAR},
    {[](const Site& x) { return x.f == 2 && x.g.K == 2; }, SG_OK, 0, false, &mXYmZ,
     [](const Site& x) { return Trans{x.D(1, 2), x.s == 1 ? H : 0, x.D(3, 2)}; }},
    {[](const Site& x) { return x.f == 2; }, SG_OK, 0, false, &XmYmZ,
     [](const Site& x) { return Trans{(x.s == 1 || x.s == 3) ? H : 0, x.D(2, 1), x.D(3, 1)}; }},
    {[](const Site& x) { return x.f == 3 && x.g.LAUE == 7; }, SG_OK, 0, false, &mYmXmZ,
     [](const Site&) { return Trans{0, 0, 0}; }},
    {[](const Site& x) { return x.f == 3 && x.f2 == C6 && x.f4 != C1; }, SG_OK, 0, false, &XmYmYmZ,
     [](const Site&) { return Trans{0, 0, 0}; }},
    {[](const Site& x) { return x.f == 3 && x.f2 == C3; }, SG_OK, 0, false, &YXmZ, swapxy},
    {[](const Site& x) { return x.f == 3; }, SG_OK, 0, false, &mXYmZ,
     [](const Site& x) {
       return Trans{(x.f2 == CM && x.f4 == CN) ? H : x.D(1, 2), x.s == 1 ? H : 0, x.D(3, 2)};
     }},
    {[](const Site& x) { return (isletter(x.f2) || x.f2 == C1 || x.f2 == C2) && x.f3 != C3; }, SG_OK, 0, false,
     &mXmYZ, [](const Site& x) { return Trans{x.D(1, 3), x.D(2, 3), (x.s == 1 || x.s == 3 || x.s == 5) ? H : 0}; }},
    {[](const Site& x) { return x.f2 == C4; }, SG_OK, 0, false, &YXmZ, swapxy},
    {always, SG_OK, 0, false, &XXmYmZ, [](const Site&) { return Trans{0, 0, 0}; }},
};
// The three-fold of cubic groups and rhombohedral axes is in slots 2 and 3 already.
constexpr Rule THREEFOLD[] = {
    {[](const Site& x) { return x.f == 2 && x.g.LAUE > 7; }, SG_OK, 0, true, &mYXmYZ,
     [](const Site& x) { return Trans{0, 0, x.s == 1 ? 1 / 3.0f : (x.s == 2 ? 2 / 3.0f : 0)}; }},
    {[](const Site& x) { return x.f == 4 && x.g.LAUE > 7; }, SG_5_AXIS_OR_3_AXIS_IN_FIELD_4},
    {always, SG_OK, 0, true},
};
constexpr Rule FOURFOLD[] = {
    {[](const Site& x) { return x.f != 2; }, SG_4_AXIS_NOT_IN_FIELD_2},
    {[](const Site& x) { return x.bar; }, SG_OK, 0, false, &YmXmZ,
     [](const Site& x) { return Trans{x.D(1, 3), x.D(2, 3), x.D(3, 3)}; }},
    {always, SG_OK, 0, false, &mYXZ,
     [](const Site& x) { return Trans{x.D(1, 3), x.D(2, 3), (x.s >= 1 && x.s <= 3) ? x.s / 4.0f : 0}; }},
};
// No five-fold axis exists in a lattice.
constexpr Rule FIVEFOLD[] = {{always, SG_5_AXIS_OR_3_AXIS_IN_FIELD_4}};
constexpr Rule SIXFOLD[] = {
    {[](const Site& x) { return x.f != 2; }, SG_6_AXIS_NOT_IN_FIELD_2},
    {[](const Site& x) { return x.bar; }, SG_OK, 0, false, &mXpYmXmZ,
     [](const Site& x) { return Trans{0, 0, (x.f3 == CC || x.f4 == CC) ? H : 0}; }},
    {always, SG_OK, 0, false, &XmYXZ,
     [](const Site& x) { return Trans{0, 0, (x.s >= 1 && x.s <= 5) ? x.s / 6.0f : 0}; }},
};
constexpr std::span<const Rule> ROTATION[6] = {ONEFOLD, TWOFOLD, THREEFOLD, FOURFOLD, FIVEFOLD, SIXFOLD};

// One operator character of field f (its code), with the screw digit and bar of the field.
int opchar(Gen& g, int f, int code, int s, bool bar) {
  int dist = std::abs(code - CP);
  if (dist == 0 || dist == 16) return SG_NO_OPERATOR_RULE;
  Site x{g, f, s, bar, lf(g.L, 1, 2), lf(g.L, 1, 3), lf(g.L, 1, 4), dist >= 1 && dist <= 5 ? dist : 0};
  if (dist >= 1 && dist <= 5) return generate(g, x, MIRROR);
  if (dist == 6) return generate(g, x, DGLIDE);
  if (dist >= 7 && dist <= 12) return generate(g, x, ROTATION[dist - 7]);
  // A minus, a slash or an H standing as an operator.
  return SG_BAD_ROTATION;
}

int walkfield(Gen& g, int f) {
  g.MF = f;
  int c1 = lf(g.L, 1, f);
  if (c1 == 0) return SG_EMPTY_FIELD;
  int slash = 0;
  for (int m = 2; m <= 3; ++m) {
    if (lf(g.L, m, f) == CSLASH) {
      slash = m;
      break;
    }
  }
  int upto = slash ? slash - 1 : 4;
  for (int m = 2; m <= upto; ++m)
    if (isletter(lf(g.L, m, f))) return SG_BAD_ROTATION;
  int c2 = lf(g.L, 2, f);
  int s = digitof(c2);
  bool bar = c2 == CMINUS;
  int ier = opchar(g, f, c1, s, bar);
  if (ier) return ier;
  if (slash) {
    int after = lf(g.L, slash + 1, f);
    if (after == 0) return SG_NO_MIRROR_AFTER_SLASH;
    ier = opchar(g, f, after, s, bar);
  }
  return ier;
}

}  // namespace

// ---- Operator store, product, conflict test and flags ----

namespace {

// The three lines that name a translation conflict: candidate slot N, built while walking field
// MF, against stored slot M, each with its rotation row by row, translation and code.
void conflictlines(int ierprt, int mf, const SgWork& work, int n, int m) {
  fmtwrite(ierprt, "(' Operator ',I2,' generates Matrix',I3,' which has a translation conflict with',' matrix ',I2)",
           mf, n, m);
  for (int k : {n, m}) {
    std::array<int, 9> r{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) r[3 * (i - 1) + j - 1] = static_cast<int>(std::lround(rt(work, i, j, k)));
    std::array<float, 3> t{rt(work, 1, 4, k), rt(work, 2, 4, k), rt(work, 3, 4, k)};
    fmtwrite(ierprt, "(A,I3,A,3(I4,2I3),3F5.2,F8.1)", "  Matrix", k, " is", r, t, rt(work, 5, 2, k));
  }
}

}  // namespace

void sgrmat(int iop, SgWork& work, int n, int r11, int r12, int r13, int r21, int r22, int r23, int r31, int r32,
            int r33) {
  const int r[3][3] = {{r11, r12, r13}, {r21, r22, r23}, {r31, r32, r33}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) rt(work, i, j, n) = static_cast<float>(r[i - 1][j - 1]);
    rt(work, i, 4, n) = 0;
  }
  for (int j = 1; j <= 3; ++j) rt(work, 4, j, n) = 0;
  rt(work, 4, 4, n) = 1;
  rt(work, 5, 1, n) = rotcode(work, n);
  rt(work, 5, 2, n) = 0;
  rt(work, 5, 3, n) = static_cast<float>(iop);
  rt(work, 5, 4, n) = 0;
}

void sgmtml(SgWork& work, int x, int y, int p) {
  float a[4][4];
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      float sum = 0;
      for (int k = 1; k <= 4; ++k) sum += rt(work, i, k, y) * rt(work, k, j, x);
      a[i - 1][j - 1] = sum;
    }
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) rt(work, i, j, p) = a[i - 1][j - 1];
  for (int i = 1; i <= 3; ++i) {
    float v = static_cast<float>(std::lround(12 * (rt(work, i, 4, p) + 7))) / 12;
    rt(work, i, 4, p) = v - std::floor(v);
  }
  rt(work, 5, 1, p) = rotcode(work, p);
  rt(work, 5, 2, p) = trncode(work, p);
}

void sgtrcf(int mf, const SgWork& work, int n, int m, int latcen, int laue, int& ier, int ierprt) {
  static constexpr int CV[5][3] = {{0, 0, 0}, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}, {6, 6, 6}};
  // The centring vectors each lattice tries, by latcen 1-7.
  static constexpr int TRY[7][4] = {{0, -1, -1, -1}, {0, 1, -1, -1}, {0, 2, -1, -1}, {0, 3, -1, -1},
                                    {0, 4, -1, -1},  {0, 1, 2, 3},   {0, -1, -1, -1}};
  ier = 0;
  int d[3];
  for (int i = 1; i <= 3; ++i) {
    float diff = std::fmod(rt(work, i, 4, n) - rt(work, i, 4, m), 1.0f);
    // Whole twelfths: the translations are multiples of 1/12 up to rounding.
    d[i - 1] = static_cast<int>(std::lround(12 * diff));
  }
  bool opposite = rt(work, 5, 1, n) == -rt(work, 5, 1, m);
  auto ref = [&](int i) { return opposite ? 1.0f : rt(work, i, i, m); };
  int lat = latcen >= 1 && latcen <= 7 ? latcen : 1;
  for (int v : TRY[lat - 1]) {
    if (v < 0) continue;
    int x1 = (d[0] + CV[v][0]) % 12, y1 = (d[1] + CV[v][1]) % 12, z1 = (d[2] + CV[v][2]) % 12;
    if (rt(work, 3, 3, n) + ref(3) <= 0) z1 = 0;
    if (laue <= 3 || mf != 4) {
      if (rt(work, 1, 1, n) + ref(1) <= 0) x1 = 0;
      if (rt(work, 2, 2, n) + ref(2) <= 0) y1 = 0;
    } else {
      x1 = (x1 + y1) % 12;
      y1 = 0;
    }
    if (144 * x1 + 12 * y1 + z1 == 0) return;
  }
  ier = SG_TRANSLATION_CONFLICT;
  if (ierprt > 0) conflictlines(ierprt, mf, work, n, m);
}

namespace {

struct Flagged {
  int flag;
  const char* ops;
};

// The operations of each flag, as images of x, y, z.
constexpr Flagged FLAGS[] = {
    {0, "x,y,z;z,x,y;y,z,x;-z,x,-y;y,-z,-x;z,-x,-y;-y,-z,x;-z,-x,y;-y,z,-x;-y,x-y,z;-x+y,-x,z"},
    {7, "-x,-y,-z;-z,-x,-y;-y,-z,-x;z,-x,y;-y,z,x;-z,x,y;y,z,-x;z,x,-y;y,-z,x;y,-x+y,-z;x-y,x,-z"},
    {1, "x,y,-z"},
    {2, "x,-y,z"},
    {3, "x,-y,-z;x-y,-y,-z;-x,-x+y,-z"},
    {4, "-x,y,z;-x+y,y,z;x,x-y,z"},
    {5, "-x,y,-z"},
    {6, "-x,-y,z"},
    {8, "y,x,z;-z,y,-x;z,y,x;x,-z,-y;x,z,y;-x,-x+y,z;x-y,-y,z"},
    {12, "-y,-x,-z;z,-y,x;-z,-y,-x;-x,z,y;-x,-z,-y;x,x-y,-z;-x+y,y,-z"},
    {16, "-y,x,z;y,-x,z;-z,y,x;z,y,-x;x,-z,y;x,z,-y;x-y,x,z;y,-x+y,z"},
    {23, "y,-x,-z;-y,x,-z;z,-y,-x;-z,-y,x;-x,z,-y;-x,-z,y;-x+y,-x,-z;-y,x-y,-z"},
    {98, "-y,-x,z"},
    {99, "y,x,-z"},
};

struct FlagTable {
  int n = 0;
  int code[64] = {};
  int flag[64] = {};
};

// The rotation code of each listed operation.
constexpr FlagTable makeflags() {
  FlagTable t;
  for (const auto& f : FLAGS) {
    const char* p = f.ops;
    while (*p) {
      int c = 0;
      for (int row = 0; row < 3; ++row) {
        int r[3] = {0, 0, 0};
        int sign = 1;
        while (*p && *p != ',' && *p != ';') {
          if (*p == '-') sign = -1;
          else if (*p == '+') sign = 1;
          else {
            r[*p - 'x'] = sign;
            sign = 1;
          }
          ++p;
        }
        if (*p == ',') ++p;
        c = 9 * c + 2 * r[0] + 3 * r[1] + 4 * r[2];
      }
      if (*p == ';') ++p;
      t.code[t.n] = c;
      t.flag[t.n] = f.flag;
      ++t.n;
    }
  }
  return t;
}
constexpr FlagTable FLAGTABLE = makeflags();
static_assert(FLAGTABLE.n == 64);

}  // namespace

float sgoprn(float code) {
  for (int i = 0; i < FLAGTABLE.n; ++i)
    if (static_cast<float>(FLAGTABLE.code[i]) == code) return static_cast<float>(FLAGTABLE.flag[i]);
  return -1.0f;
}

// ---- Scanner and lattice analysis ----

void sglpak(std::array<int, 4>& field, int& ier) {
  if (field[0] != CMINUS) return;
  if (digitof(field[1]) == 0) {
    ier = SG_MINUS_NOT_BEFORE_DIGIT;
    return;
  }
  field[0] = field[1];
  field[1] = CMINUS;
}

void sglatc(int k, const SgFields& fields, SgGlides& glides, int latcen, int& laue, int& naxis, int /*iprt*/, int& ier,
            int& i209, int& id) {
  ier = 0;
  const int f2 = lf(fields, 1, 2), f3 = lf(fields, 1, 3), f4 = lf(fields, 1, 4);
  if (k == 2) {
    if (f2 == C6) {
      laue = 11;
    } else if (f2 == C3) {
      laue = 8;
    } else if (f2 == C1) {
      laue = 1;
    } else if (f2 == C4) {
      laue = 4;
      tetragonal(k, fields, glides, latcen, ier);
    } else {
      laue = 2;
      naxis = 2;
      monoclinic(fields, glides, 2, 2);
    }
    return;
  }
  if (k == 3) {
    if (f3 != C3) {
      ier = SG_3_FIELDS;
      return;
    }
    laue = 13;
    cubic(k, fields, glides, latcen, ier);
    i209 = 1;
    return;
  }
  if (f3 == C3) {
    laue = 14;
    cubic(k, fields, glides, latcen, ier);
    if (ier == 0) i209 = 1;
  } else if (f2 == C6) {
    laue = (f3 == C1 && f4 == C1) ? 11 : 12;
  } else if (f2 == C3) {
    if (f3 == C1)
      laue = f4 == C1 ? 8 : 10;
    else
      laue = f4 == C1 ? 9 : 12;
  } else if (f2 == C4) {
    laue = 5;
    tetragonal(k, fields, glides, latcen, ier);
  } else if (f2 == C1 && f3 == C1 && f4 == C1) {
    laue = 1;
  } else if (f2 == C1 && f3 == C1) {
    laue = 2;
    naxis = 3;
    monoclinic(fields, glides, 4, 3);
  } else if (f2 == C1 && f4 == C1) {
    laue = 2;
    naxis = 2;
    monoclinic(fields, glides, 3, 2);
  } else if (f2 != C1 && f3 == C1 && f4 == C1) {
    laue = 2;
    naxis = 1;
    monoclinic(fields, glides, 2, 1);
  } else {
    laue = 3;
    orthorhombic(fields, glides, latcen, id);
  }
}

void sglcen(int latcen, SgCentring& cen, int& ncv) {
  for (auto& v : cen) v = {0, 0, 0};
  const float h = 0.5f;
  switch (latcen) {
    case 2: cen[1] = {0, h, h}; ncv = 2; break;
    case 3: cen[1] = {h, 0, h}; ncv = 2; break;
    case 4: cen[1] = {h, h, 0}; ncv = 2; break;
    case 5: cen[1] = {h, h, h}; ncv = 2; break;
    case 6: cen[1] = {0, h, h}; cen[2] = {h, 0, h}; cen[3] = {h, h, 0}; ncv = 4; break;
    case 7: cen[1] = {1 / 3.0f, 2 / 3.0f, 2 / 3.0f}; cen[2] = {2 / 3.0f, 1 / 3.0f, 1 / 3.0f}; ncv = 3; break;
    default: ncv = 1; break;
  }
}

// ---- The interpreter ----

namespace {

// TABs become blanks and every run of blanks one blank; the places freed at the end are blank.
void normalise(std::string& s) {
  std::string out;
  out.reserve(20);
  for (char ch : s) {
    if (ch == '\t') ch = ' ';
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(ch);
  }
  s = fixed(out, 20);
}

// The first conflict the check finds: stored operator A (0-based) times stored operator B, or
// with B = -1 the inversion's image of A (A with its translation negated), against stored M.
struct Conflict {
  bool found = false;
  int a = 0, b = 0, m = 0;
};

// Checks that the stored operators, with the inversion when centric and the centring
// vectors, form a group: every rotation keeps the lattice (else SG_LATTICE_NOT_KEPT), every
// product of two operators, the inversion included, has the rotation of an operator of the set
// (else SG_BAD_ROTATION), and its translation is that operator's up to centring (else
// SG_TRANSLATION_CONFLICT, deferred, with the first such product in FIRST).
int checkgroup(const SgOperators& jrt, int nsym, int icent, const SgCentring& cen, int ncv, int& conflict,
               Conflict& first) {
  auto found = [&](int a, int b, int m) {
    conflict = SG_TRANSLATION_CONFLICT;
    if (!first.found) first = {true, a, b, m};
  };
  int cv[4][3] = {};
  for (int v = 0; v < ncv; ++v)
    for (int i = 0; i < 3; ++i) cv[v][i] = static_cast<int>(std::lround(12 * cen[v][i]));
  auto mod12 = [](int x) { return ((x % 12) + 12) % 12; };
  auto iscentring = [&](const int t[3]) {
    for (int v = 0; v < ncv; ++v)
      if (mod12(t[0] - cv[v][0]) == 0 && mod12(t[1] - cv[v][1]) == 0 && mod12(t[2] - cv[v][2]) == 0) return true;
    return false;
  };
  auto r = [&](int k, int i, int j) { return jrt[k][j][i]; };
  for (int k = 0; k < nsym; ++k)
    for (int v = 1; v < ncv; ++v) {
      int t[3];
      for (int i = 0; i < 3; ++i) t[i] = r(k, i, 0) * cv[v][0] + r(k, i, 1) * cv[v][1] + r(k, i, 2) * cv[v][2];
      if (!iscentring(t)) return SG_LATTICE_NOT_KEPT;
    }
  // With the inversion at the origin, twice each translation must be a lattice translation.
  for (int k = 0; k < nsym && icent == 1; ++k) {
    int t[3] = {2 * jrt[k][3][0], 2 * jrt[k][3][1], 2 * jrt[k][3][2]};
    if (!iscentring(t)) found(k, -1, k);
  }
  for (int a = 0; a < nsym; ++a)
    for (int b = 0; b < nsym; ++b) {
      int p[3][3], tp[3];
      for (int i = 0; i < 3; ++i) {
        tp[i] = jrt[a][3][i];
        for (int j = 0; j < 3; ++j) {
          p[i][j] = 0;
          for (int k = 0; k < 3; ++k) p[i][j] += r(a, i, k) * r(b, k, j);
          tp[i] += r(a, i, j) * jrt[b][3][j];
        }
      }
      int sign = 0, m = 0;
      for (; m < nsym && sign == 0; ++m) {
        bool same = true, opposite = true;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            same = same && p[i][j] == r(m, i, j);
            opposite = opposite && p[i][j] == -r(m, i, j);
          }
        sign = same ? 1 : (opposite && icent == 1 ? -1 : 0);
      }
      if (sign == 0) return SG_BAD_ROTATION;
      --m;
      int d[3];
      for (int i = 0; i < 3; ++i) d[i] = tp[i] - sign * jrt[m][3][i];
      if (!iscentring(d)) found(a, b, m);
    }
  return SG_OK;
}

// Builds in slot N the operator of the conflict C (slots are 1-based, C's numbers 0-based).
void conflictslot(SgWork& work, int n, const Conflict& c) {
  if (c.b >= 0) {
    sgmtml(work, c.b + 1, c.a + 1, n);
    return;
  }
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 4; ++j) rt(work, i, j, n) = rt(work, i, j, c.a + 1);
  for (int i = 1; i <= 3; ++i) {
    float v = static_cast<float>(std::lround(12 * (7 - rt(work, i, 4, n)))) / 12;
    rt(work, i, 4, n) = v - std::floor(v);
  }
  rt(work, 5, 2, n) = trncode(work, n);
}

int interpret(const std::string& spg, SPGCOMIBlock& grp, int ierprt, SgWork& work, int& conflict) {
  int &laue = grp.ILAUE, &naxis = grp.NAXISX, &icent = grp.ICENT, &latcen = grp.LATCEN, &nsym = grp.NSYM,
      &ncv = grp.NCV;
  SgOperators& jrt = grp.JRT;
  SgCentring& cen = grp.CEN;
  SgFields fields{};
  int k = 1, m = 0;
  for (int j = 0; j < 20 && k < 5; ++j) {
    int code = charcode(spg[j]);
    if (code == 0) return SG_ILLEGAL_CHARACTER;
    if (code == CBL) {
      if (m > 0) {
        m = 0;
        ++k;
      }
      continue;
    }
    lf(fields, m + 1, k) = code;
    ++m;
    if (isletter(code) || m == 4) {
      m = 0;
      ++k;
    }
  }
  // A field still open at the end of the symbol counts as well.
  if (m > 0) ++k;
  int nfield = k - 1;
  if (nfield < 2) return SG_FEW_FIELDS;
  if (lf(fields, 1, 1) > CR) return SG_BAD_LATTICE;
  int ier = 0;
  for (int f = 2; f <= 4 && ier == 0; ++f) sglpak(fields[f - 1], ier);
  if (ier) return ier;

  SgGlides glides{};
  int i209 = 0, id = 0;
  latcen = LCEN[lf(fields, 1, 1) - CC];
  if (latcen == 7) {
    if (lf(fields, 1, 2) != C3) return SG_R_WITHOUT_3_AXIS;
    if (lf(fields, 1, nfield) == CR) {
      latcen = 1;
      laue = nfield + 3;
      --nfield;
      i209 = 1;
    } else {
      if (lf(fields, 1, nfield) == CH) --nfield;
      laue = nfield + 6;
    }
  } else {
    sglatc(nfield, fields, glides, latcen, laue, naxis, 0, ier, i209, id);
    if (ier) return ier;
  }
  sglcen(latcen, cen, ncv);

  for (auto& slot : work)
    for (auto& col : slot) col.fill(0);
  Gen g{work, fields, glides, cen, nfield, latcen, laue, i209, id, ierprt};
  sgrmat(0, work, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  g.N = 2;
  if (i209 == 1) {
    sgrmat(0, work, 2, 0, 0, 1, 1, 0, 0, 0, 1, 0);
    sgrmat(0, work, 3, 0, 1, 0, 0, 0, 1, 1, 0, 0);
    g.N = 4;
  }
  for (int f = 2; f <= nfield; ++f) {
    ier = walkfield(g, f);
    icent = g.ICENT;
    if (ier) return ier;
  }
  icent = g.ICENT;
  conflict = g.conflict;

  nsym = g.N - 1;
  for (int s = 1; s <= nsym; ++s) {
    auto& op = jrt[s - 1];
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) op[j - 1][i - 1] = static_cast<int>(std::lround(rt(work, i, j, s)));
      op[3][i - 1] = static_cast<int>(12 * rt(work, i, 4, s) + 144.1f) % 12;
    }
    op[4][0] = static_cast<int>(std::lround(rt(work, 5, 1, s)));
    op[4][1] = static_cast<int>(std::lround(rt(work, 5, 2, s)));
    float flag = sgoprn(rt(work, 5, 1, s));
    op[4][2] = static_cast<int>(flag);
    if (flag < 0) {
      fmtwrite(6, "(A,I3)", " ***** ERROR in defining operation flags", s);
      // Such a rotation cannot belong to a space group in these settings.
      ier = SG_BAD_ROTATION;
    }
  }
  if (ier) return ier;
  Conflict first;
  ier = checkgroup(jrt, nsym, icent, cen, ncv, conflict, first);
  // A conflict that only the check finds is named as generation names its own.
  if (ier == 0 && first.found && g.conflict == 0 && ierprt > 0) {
    conflictslot(work, g.N, first);
    conflictlines(ierprt, g.MF, work, g.N, first.m + 1);
  }
  return ier;
}

}  // namespace

void sgroup(std::string& spg, SPGCOMIBlock& grp, int iprt, int ierprt, SgWork& work) {
  std::string sym = fixed(spg, 20);
  normalise(sym);
  fassign(spg, sym);
  grp.ILAUE = grp.NAXISX = grp.ICENT = 0;
  int conflict = 0;
  int ier = interpret(sym, grp, ierprt, work, conflict);
  if (ier == 0) {
    sgprnt(sym, grp.JRT, grp.ILAUE, grp.NAXISX, grp.ICENT, grp.LATCEN, grp.NSYM, grp.IPOLAR, grp.CEN, grp.NCV, iprt);
    if (grp.LATCEN == 7) grp.NAXISX = -1;
    if (conflict == 0) return;
    ier = conflict;
  }
  if (ierprt > 0) sgerrs(sym, ier, ierprt);
  grp.NAXISX = 4;
}

void symminp(int iuexp, int iphas, SPGCOMIBlock& grp, std::string& spg) {
  std::string key = crskey(iphas) + "SG SYM";
  std::string text(68, ' ');
  int status = readexp(iuexp, key, text);
  if (status != 0) isamerr(iuexp, key, status);
  std::string sym = fixed(cols(text, 3, 22), 20);
  SgWork work{};
  sgroup(sym, grp, 0, 0, work);
  fassign(spg, sym);
}

void translate(std::string& text, std::string_view charset) {
  auto isalpha = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (char& ch : text) {
    if (!isalpha(static_cast<unsigned char>(ch))) continue;
    for (char c : charset) {
      if (isalpha(static_cast<unsigned char>(c)) && std::abs(static_cast<unsigned char>(c) - static_cast<unsigned char>(ch)) == 32)
        ch = c;
    }
  }
}

}  // namespace kvel
