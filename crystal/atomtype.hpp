#pragma once
// Readers of an atom type's scattering records (" AFAC " + type + suffix) in the experiment
// file, and the key parts that name them.
#include <span>
#include <string>
#include <string_view>

namespace kvel {

// Reads the records of atom type TYPE (8 characters) from the experiment file on UNIT:
// WEIGHT and BLEN (neutron record, with its resonance form evaluated), FFAC (X-ray
// coefficients A1, B1, ..., A4, B4, C), XAN (REAL(2,5) by columns: XAN(i, j) at index
// (j-1)*2 + (i-1)), ABSC (1-5 X-ray absorption, 6-7 neutron absorption: constant and
// per-wavelength terms), J0 and J2 (magnetic <j0> and <j2> coefficients), G (Lande factor,
// 2.0 when its record is missing). Missing records give zeros.
void rdtypdt(int unit, std::string_view type, float& weight, float& blen, std::span<float, 9> ffac,
             std::span<float, 10> xan, std::span<float, 7> absc, std::span<float, 9> j0, std::span<float, 9> j2,
             float& g);

// The key parts of atom type TYPE: T4 (4 characters, X-ray and magnetic records) and T6
// (6 characters, neutron record). T4 and T6 keep their lengths (4 and 6 expected).
void atfftyp(std::string_view type, std::string& t4, std::string& t6);

}  // namespace kvel
