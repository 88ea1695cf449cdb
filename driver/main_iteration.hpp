// The main iteration with a pool to lend its passes (mainlb_ and kestrin_
// lend none).
#pragma once

#include "parallel/pool.hpp"

namespace kestrin {

void main_iteration(const int* n, const int* m, double* x, const double* l, const double* u,
                    const int* nbd, double* f, double* g, const double* factr,
                    const double* gradtol, double* smat, double* ymat, double* sty, double* sts,
                    double* tfac, double* kmat, double* kparts, double* gcp, double* rbuf,
                    double* dir, double* xprev, double* gcpsave, double* wbuf, int* freelist,
                    int* varstat, int* chglist, int* task, const int* verbosity, int* searchtask,
                    int* lstate, int* istate, double* dstate, parallel::Pool* pool);

}  // namespace kestrin
