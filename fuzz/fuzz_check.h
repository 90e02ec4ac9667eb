// The fuzzers' own check: abort on a broken invariant, so that libFuzzer keeps the input.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#define CHECK(cond)                                                             \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);       \
      abort();                                                                  \
    }                                                                           \
  } while (0)
