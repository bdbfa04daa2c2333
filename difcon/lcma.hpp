#pragma once
// The work area of the decay fit: internal to difcon/decay.cpp (and its tests).
#include <array>

#include "difcon/decay.hpp"

namespace kvel {

// AMAT(k,j) is AMAT[j-1][k-1].
struct LCMABlock {
  std::array<float, 21> CP{};  // coefficients of the last accepted pass; CP(21) its constant term
  std::array<std::array<float, LCMA_MAXPTS>, LCMA_MAXTERM> AMAT{};  // (t_k/S)^(j-1)
  std::array<float, LCMA_MAXPTS> POLY{};  // fitted value at each point
  std::array<float, LCMA_MAXPTS> DEL{};   // residual at each point
};
extern LCMABlock LCMA;

}  // namespace kvel
