#include "driver/state.hpp"

#include "driver/slots.hpp"

namespace kestrin {

namespace {

// istate as the main iteration receives it: element 1 is slot 22.
template <class T>
class MainIntSlots {
 public:
  // The view runs from slot 22 to the end of istate: 44 - 22 + 1 = 23 elements.
  explicit MainIntSlots(T* from22) : v_(from22, kIstateCount - kMainIstateFirstSlot + 1) {}
  // Slot 25 becomes element 25 - 22 + 1 = 4. With T = const int the slots can only be read.
  T& operator[](IntSlot slot) const { return v_(slot - kMainIstateFirstSlot + 1); }

 private:
  Vec1<T> v_;
};

}  // namespace

void SavedState::load_from(const int* lstate, const int* istate_from22, const double* dstate) {
  const CIVec ls(lstate, kLstateCount);
  const MainIntSlots<const int> is(istate_from22);
  const CDVec ds(dstate, kDstateCount);

  SavedState& s = *this;
  s.projected = to_bool(ls(L_PROJECTED));
  s.hasbounds = to_bool(ls(L_HASBOUNDS));
  s.allboxed = to_bool(ls(L_ALLBOXED));
  s.updflag = to_bool(ls(L_UPDFLAG));

  s.nsegtot = is[I_NSEGTOT];
  s.constant8 = is[I_CONSTANT8];
  s.iback = is[I_IBACK];
  s.nskipped = is[I_NSKIPPED];
  s.ioldest = is[I_IOLDEST];
  s.ncorr = is[I_NCORR];
  s.inewest = is[I_INEWEST];
  s.niter = is[I_NITER];
  s.nupdt = is[I_NUPDT];
  s.npiece = is[I_NPIECE];
  s.nevals = is[I_NEVALS];
  s.infocode = is[I_INFOCODE];
  s.nlsevals = is[I_NLSEVALS];
  s.stepkind = is[I_STEPKIND];
  s.nfreev = is[I_NFREEV];
  s.nactive = is[I_NACTIVE];
  s.lvstart = is[I_LVSTART];
  s.nentv = is[I_NENTV];

  s.theta = ds(D_THETA);
  s.fprev = ds(D_FPREV);
  s.reltol = ds(D_RELTOL);
  s.dirnorm = ds(D_DIRNORM);
  s.macheps = ds(D_MACHEPS);
  s.gd = ds(D_GD);
  s.steplimit = ds(D_STEPLIMIT);
  s.subgnorm = ds(D_SUBGNORM);
  s.steplen = ds(D_STEPLEN);
  s.gdstart = ds(D_GDSTART);
  s.dirsq = ds(D_DIRSQ);
}

SavedState SavedState::load(const int* lstate, const int* istate_from22, const double* dstate) {
  SavedState s;
  s.load_from(lstate, istate_from22, dstate);
  return s;
}

// Leaves the step search's slots alone (istate 43 and 44, dstate from 17), since the line search
// works on those in place.
void SavedState::store(int* lstate, int* istate_from22, double* dstate) const {
  const IVec ls(lstate, kLstateCount);
  const MainIntSlots<int> is(istate_from22);
  const DVec ds(dstate, kDstateCount);

  ls(L_PROJECTED) = to_logical(projected);
  ls(L_HASBOUNDS) = to_logical(hasbounds);
  ls(L_ALLBOXED) = to_logical(allboxed);
  ls(L_UPDFLAG) = to_logical(updflag);

  is[I_NSEGTOT] = nsegtot;
  is[I_CONSTANT8] = constant8;
  is[I_IBACK] = iback;
  is[I_NSKIPPED] = nskipped;
  is[I_IOLDEST] = ioldest;
  is[I_NCORR] = ncorr;
  is[I_INEWEST] = inewest;
  is[I_NITER] = niter;
  is[I_NUPDT] = nupdt;
  is[I_NPIECE] = npiece;
  is[I_NEVALS] = nevals;
  is[I_INFOCODE] = infocode;
  is[I_NLSEVALS] = nlsevals;
  is[I_STEPKIND] = stepkind;
  is[I_NFREEV] = nfreev;
  is[I_NACTIVE] = nactive;
  is[I_LVSTART] = lvstart;
  is[I_NENTV] = nentv;

  ds(D_THETA) = theta;
  ds(D_FPREV) = fprev;
  ds(D_RELTOL) = reltol;
  ds(D_DIRNORM) = dirnorm;
  ds(D_MACHEPS) = macheps;
  // No field backs these slots, so anything a caller puts there is lost at the next store.
  for (int slot = D_RESERVED_FIRST; slot <= D_RESERVED_LAST; ++slot) ds(slot) = 0.0;
  ds(D_GD) = gd;
  ds(D_STEPLIMIT) = steplimit;
  ds(D_SUBGNORM) = subgnorm;
  ds(D_STEPLEN) = steplen;
  ds(D_GDSTART) = gdstart;
  ds(D_DIRSQ) = dirsq;
}

}  // namespace kestrin
