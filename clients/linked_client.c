// The bounded problem with kestrin_ bound at link time; its twin loads the
// library with dlopen, and the two traces must be equal byte for byte.
#include "box_rosenbrock.h"
#include "kestrin.h"

int main(void) {
  return box_rosenbrock_solve(kestrin_);
}
