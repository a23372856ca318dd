// How many threads the clustering loop runs on.
#ifndef TAVLIN_ENGINE_THREAD_COUNT_H
#define TAVLIN_ENGINE_THREAD_COUNT_H

#include <cstdint>

#include "../include/tavlin/segment.h"

// The most threads a call ever uses (tavlin::maximum_threads).
constexpr int32_t maximum_thread_count = tavlin::maximum_threads;

// The thread count a setting asks for: a decimal number of 1 or more (digits
// only, larger values taken as maximum_thread_count). Assumes nothing about
// text; null, empty, 0 or anything else gives 0, meaning "not set".
int32_t parse_thread_count(const char* text);

// The threads for an image of W x H pixels of B bands: the TAVLIN_NUM_THREADS
// setting, else every hardware thread, fewer for a small image (at most one per
// row and per 65536 image values). Assumes W, H, B >= 0; always at least 1.
int32_t choose_thread_count(int32_t W, int32_t H, int32_t B);

#endif
