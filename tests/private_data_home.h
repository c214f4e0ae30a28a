#pragma once

namespace picvault::testing {

// Removes the test program's own data folder now, for a program that ends without running its
// static destructors (std::_Exit).
void RemovePrivateDataHome();

}  // namespace picvault::testing
