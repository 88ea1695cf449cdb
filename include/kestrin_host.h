/*
 * The host print routines that the core library calls and does not define.
 *
 * A host environment supplies intpr_ (integer values) and dblepr_ (double
 * values). Each call prints one labelled item: the label, exactly label_len
 * characters with no terminator, followed by ndata values (ndata 0: the label
 * alone). nchar is -1 at every call site of the library. label_len is the
 * hidden by-value length a Fortran compiler passes for a character argument,
 * so a host written in Fortran with character(len=*) labels receives it.
 *
 * For standalone programs, libkestrin_host supplies both routines and writes
 * to standard output, or to a stream or sink chosen per thread (below).
 */
#ifndef KESTRIN_HOST_H
#define KESTRIN_HOST_H

#include <stddef.h>
#include <stdio.h>

#if defined(__GNUC__)
/* Marks a routine libkestrin_host exports (default visibility). */
#define KESTRIN_HOST_API __attribute__((visibility("default")))
#else
#define KESTRIN_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Prints one item: the label and ndata integers. */
void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            size_t label_len);
/* Prints one item: the label and ndata doubles. */
void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t label_len);

/* A sink receives each printed item. Exactly one of ints and reals is non-NULL
 * when ndata > 0; both are NULL for a label alone. */
typedef void (*kestrin_host_sink)(void* context, const char* label, size_t label_len,
                                  const int* ints, const double* reals, int ndata);

/* Route this thread's items to sink(context, ...); NULL restores the stream. */
KESTRIN_HOST_API void kestrin_host_set_sink(kestrin_host_sink sink, void* context);
/* This thread's current sink and its context (both NULL when none is set). */
KESTRIN_HOST_API void kestrin_host_get_sink(kestrin_host_sink* sink, void** context);
/* The stream used by this thread when no sink is set; NULL means stdout. */
KESTRIN_HOST_API void kestrin_host_set_stream(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_HOST_H */
