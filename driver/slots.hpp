// Every slot of the caller's saved-state arrays lstate, istate and dstate,
// numbered from 1 as the arrays are documented. The slots a caller may read
// are those of the public header; the others are the library's own.
#pragma once

#include "kestrin.h"

namespace kestrin {

inline constexpr int kLstateCount = KESTRIN_LSTATE_LENGTH;
inline constexpr int kIstateCount = KESTRIN_ISTATE_LENGTH;
inline constexpr int kDstateCount = KESTRIN_DSTATE_LENGTH;

// lstate: the logicals of the main iteration.
enum LogicalSlot : int {
  L_PROJECTED = KESTRIN_LSTATE_PROJECTED,
  L_HASBOUNDS = KESTRIN_LSTATE_HAS_BOUNDS,
  L_ALLBOXED = KESTRIN_LSTATE_ALL_BOXED,
  L_UPDFLAG = KESTRIN_LSTATE_PAIR_ADDED
};

// istate 1..16: the workspace layout a start call writes (1: m*n, 2: m^2,
// 3: 4m^2, then the first index in work of each piece).
enum LayoutSlot : int {
  SLOT_MN = KESTRIN_ISTATE_LAYOUT_FIRST,
  SLOT_MM = 2,
  SLOT_4MM = 3,
  SLOT_SMAT = 4,
  SLOT_YMAT = 5,
  SLOT_STY = 6,
  SLOT_STS = 7,
  SLOT_TFAC = 8,
  SLOT_KMAT = 9,
  SLOT_KPARTS = 10,
  SLOT_GCP = 11,
  SLOT_RBUF = KESTRIN_ISTATE_SEARCH_GRADIENT,
  SLOT_DIR = 13,
  SLOT_XPREV = KESTRIN_ISTATE_SEARCH_POINT,
  SLOT_GCPSAVE = 15,
  SLOT_WBUF = KESTRIN_ISTATE_LAYOUT_LAST,
};
inline constexpr int kLayoutSlots = SLOT_WBUF;

// istate 22..44: the main iteration's and the step search's integers.
// Slots 17..21, 23, 32 and 42 are never read or written.
enum IntSlot : int {
  I_NSEGTOT = KESTRIN_ISTATE_CAUCHY_SEGMENTS,
  I_CONSTANT8 = 24,  // written by a start call, read by nobody
  I_IBACK = KESTRIN_ISTATE_BACKTRACKS,
  I_NSKIPPED = KESTRIN_ISTATE_SKIPPED_UPDATES,
  I_IOLDEST = KESTRIN_ISTATE_OLDEST_PAIR,
  I_NCORR = KESTRIN_ISTATE_STORED_PAIRS,
  I_INEWEST = KESTRIN_ISTATE_NEWEST_PAIR,
  I_NITER = KESTRIN_ISTATE_ITERATIONS,
  I_NUPDT = KESTRIN_ISTATE_PAIRS_ADDED,
  I_NPIECE = KESTRIN_ISTATE_LATEST_SEGMENTS,
  I_NEVALS = KESTRIN_ISTATE_EVALUATIONS,
  I_INFOCODE = KESTRIN_ISTATE_INFO,
  I_NLSEVALS = KESTRIN_ISTATE_SEARCH_EVALUATIONS,
  I_STEPKIND = KESTRIN_ISTATE_STEP_KIND,
  I_NFREEV = KESTRIN_ISTATE_FREE_COUNT,
  I_NACTIVE = KESTRIN_ISTATE_ACTIVE_COUNT,
  I_LVSTART = KESTRIN_ISTATE_LEAVING_START,
  I_NENTV = KESTRIN_ISTATE_ENTERED_COUNT,
  I_SEARCH_BRACKETED = KESTRIN_ISTATE_SEARCH_BRACKETED,  // the step search's searchint(1) and (2)
  I_SEARCH_PHASE = KESTRIN_ISTATE_SEARCH_PHASE,
};
// The main iteration's part of istate starts at this slot.
inline constexpr int kMainIstateFirstSlot = I_NSEGTOT;
// Where the step search's own slots start; the line search reads them.
inline constexpr int kSearchIntFirstSlot = I_SEARCH_BRACKETED;

// dstate: the main iteration's doubles, then the step search's 17..29.
// 6..10 are reserved and always written back as 0.
enum RealSlot : int {
  D_THETA = 1,
  D_FPREV = 2,
  D_RELTOL = KESTRIN_DSTATE_RELATIVE_TOLERANCE,
  D_DIRNORM = KESTRIN_DSTATE_DIRECTION_NORM,
  D_MACHEPS = KESTRIN_DSTATE_MACHEPS,
  D_RESERVED_FIRST = 6,
  D_RESERVED_LAST = 10,
  D_GD = 11,
  D_STEPLIMIT = 12,
  D_SUBGNORM = KESTRIN_DSTATE_PROJGRAD_NORM,
  D_STEPLEN = KESTRIN_DSTATE_STEP_LENGTH,
  D_GDSTART = 15,
  D_DIRSQ = 16,
  D_SEARCHREAL_FIRST = KESTRIN_DSTATE_SEARCH_FIRST,
};
inline constexpr int kSearchRealFirstSlot = D_SEARCHREAL_FIRST;

}  // namespace kestrin
