#pragma once
// The form-factor editors of an experiment's atom types: the form-factor menu, the X-ray
// coefficient and special-table editor, the neutron scattering-length editor, the magnetic
// form-factor editor, and what they share: the reading of a form-factor data file, the
// data-point editing menu and the least-squares fit of the nine coefficients.
//
// A form-factor data table is a count ndat (0..MAXFFDAT) and two arrays of MAXFFDAT points:
// stlo (sin(theta)/lambda) and ff (the form factor); points beyond ndat keep what they held.
// A coefficient set is nine reals A1, B1, A2, B2, A3, B3, A4, B4, C of
// f(s) = sum A_i exp(-B_i s^2) + C.
#include <span>

namespace kvel {

constexpr int MAXFFDAT = 100;

// The form-factor menu (M magnetic, N neutron, R X-ray, S solvent) on the experiment file of
// unit iuexp; returns on X.
void edtff(int iuexp);
// The X-ray form-factor editor; returns on X. Only its U command writes records.
void edtxff(int iuexp);
// The neutron scattering-length editor; returns on X. B writes at once, U writes a special
// type's table.
void edtnff(int iuexp);
// The magnetic form-factor editor; returns on X. U (also after G) writes the two records.
void edtmff(int iuexp);

// The data-point editing menu (D, I, L, M, R, X) on the table, changed in place.
void edtffdat(int& ndat, std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff);

// Damped weighted least-squares cycles of the coefficient set fac on the ndat points, one
// cycle at a time until the user declines another; fac receives the fitted values.
void fitff(int ndat, std::span<const float> stlo, std::span<const float> ff, std::span<float, 9> fac);

// The R command of the editors: asks for a form-factor data file and reads its points into
// the table. magnetic selects the magnetic editor's prompt, messages and count line and
// drops the range check. "QUIT" stops the run.
void ffread(bool magnetic, int& ndat, std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff);

}  // namespace kvel
