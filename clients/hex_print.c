// The host print routines, defined in the client executable rather than taken
// from libkestrin_host: each item is one line, the label as passed (exactly
// label_len characters, or nchar when it is shorter) and then the values,
// integers in decimal and doubles as their bits in hexadecimal.
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kestrin_host.h"

static void print_label(const char* label, const int* nchar, size_t label_len) {
  size_t len = label_len;
  if (*nchar >= 0 && (size_t)*nchar < len) len = (size_t)*nchar;
  fwrite(label, 1, len, stdout);
}

void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            size_t label_len) {
  print_label(label, nchar, label_len);
  for (int i = 0; i < *ndata; ++i) printf(" %d", data[i]);
  putchar('\n');
}

void dblepr_(const char* label, const int* nchar, const double* data, const int* ndata,
             size_t label_len) {
  print_label(label, nchar, label_len);
  for (int i = 0; i < *ndata; ++i) {
    uint64_t b;
    memcpy(&b, &data[i], sizeof b);
    printf(" %016" PRIX64, b);
  }
  putchar('\n');
}
