#include "../simd/fp_rules.h"

#include "prepare_cube.h"
#include "../simd/fp_state.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "element_value.h"
#include "../base/thread_count.h"
#include "../base/worker_threads.h"

namespace {

bool is_inside(const CubeSource& cube, int64_t pixel) { return cube.mask == nullptr || cube.mask[pixel] != 0; }

// The values thread 0 handles between two of the host's questions in a
// pass: a few milliseconds' work, counted rather than timed, so that a
// call asks the same questions whatever the machine's load.
constexpr int64_t question_values = int64_t(1) << 20;

// A pass's side of a PassStop: thread 0, the calling thread, asks the host
// (before its first block, then once it has handled question_values values
// since the last question) and every thread reads the answer between its
// blocks.
class PassQuestions {
public:
    explicit PassQuestions(PassStop* stop) : stop_(stop) {}
    PassQuestions(const PassQuestions&) = delete;
    PassQuestions& operator=(const PassQuestions&) = delete;

    // Whether thread t is to end its share before its next block of
    // `values` values.
    bool should_stop(int32_t t, int64_t values) {
        if (t == 0 && stop_ != nullptr && stop_->interrupted != nullptr && !said_stop_.load(std::memory_order_relaxed)) {
            if (!asked_ || since_ >= question_values) {
                asked_ = true;
                since_ = 0;
                if (stop_->interrupted(stop_->context)) said_stop_.store(true, std::memory_order_relaxed);
            }
            since_ += values;
        }
        return said_stop_.load(std::memory_order_relaxed);
    }

    // After the pass: tells the caller whether it ended early.
    void report() const {
        if (stop_ != nullptr) stop_->stopped = said_stop_.load(std::memory_order_relaxed);
    }

private:
    PassStop* stop_;
    std::atomic<bool> said_stop_{false};
    bool asked_ = false;  // thread 0's own, as is since_
    int64_t since_ = 0;
};

// Pixels of the axis whose neighbours lie next to each other in memory, read
// together from each band plane of a band-sequential cube whose pixels lie
// along y: 32 two-byte values fill a cache line.
constexpr int64_t plane_run = 32;

// The scan of a run of n values, element origin + i * stride of data for
// i = 0 .. n - 1, folded into part. The largest magnitude does not depend on
// the order the values are read in, so four of them are kept, one for every
// fourth value, and no step waits on the one before; a NaN compares false
// both ways, so it marks the run not finite and leaves the largest alone.
template <typename T, bool unit_stride>
void scan_run(const void* data, int64_t origin, int64_t stride, int64_t n, CubeScan& part) {
    const double finite_limit = std::numeric_limits<double>::max();
    const auto at = [&](int64_t i) {
        return std::fabs(element_value<T>(data, origin + (unit_stride ? i : i * stride)));
    };
    double largest[4] = {part.largest, part.largest, part.largest, part.largest};
    bool finite = part.finite;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int64_t k = 0; k < 4; ++k) {
            const double a = at(i + k);
            finite &= a <= finite_limit;
            largest[k] = a > largest[k] ? a : largest[k];
        }
    }
    for (; i < n; ++i) {
        const double a = at(i);
        finite &= a <= finite_limit;
        largest[0] = a > largest[0] ? a : largest[0];
    }
    for (int64_t k = 1; k < 4; ++k) largest[0] = largest[k] > largest[0] ? largest[k] : largest[0];
    part.largest = largest[0];
    part.finite = finite;
}

// The scan of a unit-stride run of integers: every one is finite, and the
// largest magnitude is that of the smallest or the largest value, both kept
// in the type itself so that the loop is plain compares the compiler turns
// into vector minima and maxima.
template <typename T>
void scan_integer_run(const T* values, int64_t n, CubeScan& part) {
    if (n <= 0) return;
    T low = values[0];
    T high = values[0];
    for (int64_t i = 1; i < n; ++i) {
        const T v = values[i];
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    const double a = std::fabs(static_cast<double>(low));
    const double b = std::fabs(static_cast<double>(high));
    const double largest = a > b ? a : b;
    part.largest = largest > part.largest ? largest : part.largest;
}

template <typename T>
void scan_values(const void* data, int64_t origin, int64_t stride, int64_t n, CubeScan& part) {
    if (std::is_integral<T>::value && !std::is_same<T, bool>::value && stride == 1) {
        scan_integer_run<T>(static_cast<const T*>(data) + origin, n, part);
    } else if (stride == 1) {
        scan_run<T, true>(data, origin, 1, n, part);
    } else {
        scan_run<T, false>(data, origin, stride, n, part);
    }
}

// What the second pass does to a value converted to double.
struct Conversion {
    double scale = 1.0;  // divided by, unless 1
    bool apply_floor = false;
    double floor_value = 0.0;
};

// The second pass on a run of n values (element origin + i * stride of data)
// written to out[0 .. n - 1]; gives the number of values raised to the floor.
template <typename T, bool unit_stride>
int64_t convert_run(const void* data, int64_t origin, int64_t stride, int64_t n, const Conversion& how,
                    double* out) {
    // Copied out of how, which out could alias for all the compiler knows,
    // so that the tests below stay outside the loop it generates.
    const double scale = how.scale;
    const bool divide = scale != 1.0;
    const bool apply_floor = how.apply_floor;
    const double floor_value = how.floor_value;
    int64_t raised = 0;
    for (int64_t i = 0; i < n; ++i) {
        double v = element_value<T>(data, origin + (unit_stride ? i : i * stride));
        if (divide) v = v / scale;
        const bool low = apply_floor && v < floor_value;
        raised += low;
        out[i] = low ? floor_value : v;
    }
    return raised;
}

// Runs task(first_row, end_row, t) on a share of the rows for each of the
// threads.
template <typename Task>
void over_rows(const CubeSource& cube, int32_t threads, int32_t& used, const Task& task) {
    int32_t count = threads > 0 ? threads : choose_thread_count(cube.W, cube.H, cube.B);
    if (count > maximum_thread_count) count = maximum_thread_count;
    if (count > cube.H) count = cube.H;
    if (count < 1) count = 1;
    PhaseBarrier barrier;
    run_together(count, barrier, [&](int32_t t, int32_t started) {
        const int32_t first = static_cast<int32_t>(static_cast<int64_t>(cube.H) * t / started);
        const int32_t end = static_cast<int32_t>(static_cast<int64_t>(cube.H) * (t + 1) / started);
        task(first, end, t);
        if (t == 0) used = started;
    });
}

// Whether the cube's elements are exactly the W * H * B elements from data
// on, whatever the order of its axes in memory (no padding, no axis read
// twice).
bool fills_block(const CubeSource& cube) {
    int64_t extents[3] = {cube.W, cube.H, cube.B};
    int64_t strides[3] = {cube.x_stride, cube.y_stride, cube.band_stride};
    // Smallest stride first; axes of one element are passed over.
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = i + 1; j < 3; ++j) {
            if (strides[j] < strides[i]) {
                std::swap(strides[i], strides[j]);
                std::swap(extents[i], extents[j]);
            }
        }
    }
    int64_t expected = 1;
    for (int32_t i = 0; i < 3; ++i) {
        if (extents[i] == 1) continue;
        if (strides[i] != expected) return false;
        expected *= extents[i];
    }
    return true;
}

template <typename T>
CubeScan scan_typed(const CubeSource& cube, int32_t threads) {
    std::vector<CubeScan> parts(static_cast<size_t>(maximum_thread_count));
    int32_t used = 1;
    const bool whole_block = cube.mask == nullptr && fills_block(cube);
    const int64_t total = static_cast<int64_t>(cube.W) * cube.H * cube.B;
    const bool pixel_major = cube.band_stride <= cube.x_stride;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        CubeScan part;
        if (whole_block) {
            // This thread's share of the rows, as a share of the block.
            const int64_t begin = total * first / cube.H;
            const int64_t stop = total * end / cube.H;
            scan_values<T>(cube.data, begin, 1, stop - begin, part);
        } else if (pixel_major) {
            for (int64_t y = first; y < end; ++y) {
                for (int64_t x = 0; x < cube.W; ++x) {
                    if (!is_inside(cube, y * cube.W + x)) continue;
                    scan_values<T>(cube.data, x * cube.x_stride + y * cube.y_stride, cube.band_stride, cube.B, part);
                }
            }
        } else if (cube.y_stride < cube.x_stride) {
            // A band-sequential cube whose pixels lie along y (numpy's C
            // order of a cube read band by band): a block of plane_run rows
            // at a time, band after band, each band's run of the block along
            // y, so that every cache line read is used whole.
            // A run whose pixels are all inside is scanned whole; which they
            // are is found once a block (whole_run, x by x).
            std::vector<uint8_t> whole_run(static_cast<size_t>(cube.W), 1);
            for (int64_t y0 = first; y0 < end; y0 += plane_run) {
                const int64_t n = end - y0 < plane_run ? end - y0 : plane_run;
                if (cube.mask != nullptr) {
                    for (int64_t x = 0; x < cube.W; ++x) whole_run[static_cast<size_t>(x)] = 1;
                    for (int64_t i = 0; i < n; ++i) {
                        const uint8_t* row_mask = cube.mask + (y0 + i) * cube.W;
                        for (int64_t x = 0; x < cube.W; ++x) whole_run[static_cast<size_t>(x)] &= row_mask[x] != 0;
                    }
                }
                for (int64_t b = 0; b < cube.B; ++b) {
                    for (int64_t x = 0; x < cube.W; ++x) {
                        const int64_t origin = x * cube.x_stride + y0 * cube.y_stride + b * cube.band_stride;
                        if (whole_run[static_cast<size_t>(x)] != 0) {
                            scan_values<T>(cube.data, origin, cube.y_stride, n, part);
                            continue;
                        }
                        for (int64_t i = 0; i < n; ++i) {
                            if (cube.mask[(y0 + i) * cube.W + x] != 0) {
                                scan_values<T>(cube.data, origin + i * cube.y_stride, 1, 1, part);
                            }
                        }
                    }
                }
            }
        } else {
            // Band after band along each row (a host's band-sequential
            // cube), where reading pixel after pixel would jump a whole band
            // plane from one value to the next.
            for (int64_t y = first; y < end; ++y) {
                const uint8_t* row_mask = cube.mask != nullptr ? cube.mask + y * cube.W : nullptr;
                for (int64_t b = 0; b < cube.B; ++b) {
                    const int64_t origin = y * cube.y_stride + b * cube.band_stride;
                    if (row_mask == nullptr) {
                        scan_values<T>(cube.data, origin, cube.x_stride, cube.W, part);
                        continue;
                    }
                    for (int64_t x = 0; x < cube.W; ++x) {
                        if (row_mask[x] != 0) scan_values<T>(cube.data, origin + x * cube.x_stride, 1, 1, part);
                    }
                }
            }
        }
        parts[static_cast<size_t>(t)] = part;
    });
    CubeScan scan;
    for (int32_t t = 0; t < used; ++t) {
        scan.finite = scan.finite && parts[static_cast<size_t>(t)].finite;
        if (parts[static_cast<size_t>(t)].largest > scan.largest) scan.largest = parts[static_cast<size_t>(t)].largest;
    }
    return scan;
}

template <typename T>
int64_t convert_values(const void* data, int64_t origin, int64_t stride, int64_t n, const Conversion& how,
                       double* out) {
    if (stride == 1) return convert_run<T, true>(data, origin, 1, n, how, out);
    return convert_run<T, false>(data, origin, stride, n, how, out);
}

// Pixels of x read together when a cube's pixels lie along y.
constexpr int64_t write_tile = 8;

template <typename T>
int64_t write_typed(const CubeSource& cube, double scale, bool apply_floor, double floor_value, double* dense,
                    int32_t threads, PassStop* stop) {
    std::vector<int64_t> raised(static_cast<size_t>(maximum_thread_count), 0);
    Conversion how;
    how.scale = scale;
    how.apply_floor = apply_floor;
    how.floor_value = floor_value;
    const int64_t B = cube.B;
    int32_t used = 1;
    PassQuestions questions(stop);
    // Each thread writes its own rows of the image, and so first touches its
    // own share of it. A cube whose pixels lie along y in memory (numpy's C
    // order) is read a few pixels of x at a time across the thread's rows:
    // row after row, the reads would jump a whole cube row from one pixel to
    // the next, and the writes do not mind runs of a few pixels.
    const int64_t tile = cube.y_stride < cube.x_stride ? write_tile : cube.W;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        int64_t count = 0;
        for (int64_t x0 = 0; x0 < cube.W; x0 += tile) {
            const int64_t x1 = x0 + tile < cube.W ? x0 + tile : cube.W;
            for (int64_t y = first; y < end; ++y) {
                if (questions.should_stop(t, (x1 - x0) * B)) break;
                for (int64_t x = x0; x < x1; ++x) {
                    double* out = dense + (y * cube.W + x) * B;
                    if (!is_inside(cube, y * cube.W + x)) {
                        for (int64_t b = 0; b < B; ++b) out[b] = 0.0;
                        continue;
                    }
                    count += convert_values<T>(cube.data, x * cube.x_stride + y * cube.y_stride, cube.band_stride,
                                               B, how, out);
                }
            }
        }
        raised[static_cast<size_t>(t)] = count;
    });
    questions.report();
    int64_t total = 0;
    for (int32_t t = 0; t < used; ++t) total += raised[static_cast<size_t>(t)];
    return total;
}

// The floor's count of a run of n values (element origin + i * stride):
// convert_run's, without the writes.
template <typename T, bool divide>
int64_t count_low_run(const void* data, int64_t origin, int64_t stride, int64_t n, double scale,
                      double floor_value) {
    int64_t low = 0;
    for (int64_t i = 0; i < n; ++i) {
        double v = element_value<T>(data, origin + i * stride);
        if (divide) v = v / scale;
        low += v < floor_value ? 1 : 0;
    }
    return low;
}

template <typename T>
int64_t count_floored_typed(const CubeSource& cube, double scale, double floor_value, int32_t threads) {
    std::vector<int64_t> raised(static_cast<size_t>(maximum_thread_count), 0);
    const bool divide = scale != 1.0;
    const auto count_run = divide ? count_low_run<T, true> : count_low_run<T, false>;
    int32_t used = 1;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        int64_t count = 0;
        for (int64_t y = first; y < end; ++y) {
            for (int64_t x = 0; x < cube.W; ++x) {
                if (!is_inside(cube, y * cube.W + x)) continue;
                count += count_run(cube.data, x * cube.x_stride + y * cube.y_stride, cube.band_stride, cube.B, scale,
                                   floor_value);
            }
        }
        raised[static_cast<size_t>(t)] = count;
    });
    int64_t total = 0;
    for (int32_t t = 0; t < used; ++t) total += raised[static_cast<size_t>(t)];
    return total;
}

// Pixels of x copied together from a band-sequential cube: a tile's bands
// are read along x, each band a run of the tile's pixels, and written across
// the tile's pixels.
constexpr int64_t copy_tile = 32;
// Pixels of x of a block of plane_run rows copied together from a cube
// whose pixels lie along y: the block's pixels in the copy then fit the
// first-level cache, band after band.
constexpr int64_t copy_block_cols = 16;

template <typename T>
void copy_typed(const CubeSource& cube, T* copy, int32_t threads, PassStop* stop) {
    const T* data = static_cast<const T*>(cube.data);
    const int64_t B = cube.B;
    int32_t used = 1;
    PassQuestions questions(stop);
    // Pixels along y in memory: blocks of copy_tile pixels of x by plane_run
    // of y, each band read as the block's runs along y; else one row at a
    // time, tiles of x.
    const bool along_y = cube.y_stride < cube.x_stride;
    const int64_t rows_together = along_y ? plane_run : 1;
    const int64_t tile = along_y ? copy_block_cols : copy_tile;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        for (int64_t y0 = first; y0 < end; y0 += rows_together) {
            const int64_t y1 = y0 + rows_together < end ? y0 + rows_together : end;
            for (int64_t x0 = 0; x0 < cube.W; x0 += tile) {
                const int64_t x1 = x0 + tile < cube.W ? x0 + tile : cube.W;
                if (questions.should_stop(t, (x1 - x0) * (y1 - y0) * B)) return;
                for (int64_t b = 0; b < B; ++b) {
                    const T* in_band = data + b * cube.band_stride;
                    T* out_band = copy + b;
                    for (int64_t y = y0; y < y1; ++y) {
                        const T* in = in_band + y * cube.y_stride;
                        for (int64_t x = x0; x < x1; ++x) out_band[(y * cube.W + x) * B] = in[x * cube.x_stride];
                    }
                }
            }
        }
    });
    questions.report();
}

// Whether value v counts as the no-data value: equal to it, or both NaN.
bool is_nodata(double v, double nodata, bool nodata_is_nan) { return nodata_is_nan ? std::isnan(v) : v == nodata; }

template <typename T>
int64_t clear_nodata_typed(const CubeSource& cube, double nodata, uint8_t* mask, int32_t threads) {
    std::vector<int64_t> kept(static_cast<size_t>(maximum_thread_count), 0);
    const bool nodata_is_nan = std::isnan(nodata);
    const bool pixel_major = cube.band_stride <= cube.x_stride;
    int32_t used = 1;
    // A band-sequential cube is read band after band along the row, as the
    // scan reads it, with 2 marking a pixel whose bands matched so far.
    const uint8_t matching = 2;
    const bool along_y = !pixel_major && cube.y_stride < cube.x_stride;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        int64_t count = 0;
        // Along y: the pixels of each x of a block still matching.
        std::vector<int32_t> open(along_y ? static_cast<size_t>(cube.W) : 0);
        for (int64_t y = first; y < end; ++y) {
            uint8_t* row_mask = mask + y * cube.W;
            if (pixel_major) {
                for (int64_t x = 0; x < cube.W; ++x) {
                    if (row_mask[x] == 0) continue;
                    const int64_t origin = x * cube.x_stride + y * cube.y_stride;
                    bool all = true;
                    for (int64_t b = 0; b < cube.B && all; ++b) {
                        all = is_nodata(element_value<T>(cube.data, origin + b * cube.band_stride), nodata, nodata_is_nan);
                    }
                    row_mask[x] = all ? 0 : 1;
                }
            } else if (along_y) {
                // Pixels along y: the rows up to plane_run on together, each
                // band read as runs along y (the copy's blocks).
                if (y != first && (y - first) % plane_run != 0) continue;
                const int64_t n = end - y < plane_run ? end - y : plane_run;
                for (int64_t x = 0; x < cube.W; ++x) open[static_cast<size_t>(x)] = 0;
                for (int64_t i = 0; i < n; ++i) {
                    for (int64_t x = 0; x < cube.W; ++x) {
                        uint8_t& entry = row_mask[i * cube.W + x];
                        entry = entry != 0 ? matching : 0;
                        open[static_cast<size_t>(x)] += entry == matching ? 1 : 0;
                    }
                }
                for (int64_t b = 0; b < cube.B; ++b) {
                    for (int64_t x = 0; x < cube.W; ++x) {
                        if (open[static_cast<size_t>(x)] == 0) continue;
                        const int64_t origin = x * cube.x_stride + y * cube.y_stride + b * cube.band_stride;
                        for (int64_t i = 0; i < n; ++i) {
                            uint8_t& entry = row_mask[i * cube.W + x];
                            if (entry == matching &&
                                !is_nodata(element_value<T>(cube.data, origin + i * cube.y_stride), nodata, nodata_is_nan)) {
                                entry = 1;
                                --open[static_cast<size_t>(x)];
                            }
                        }
                    }
                }
                for (int64_t i = 0; i < n * cube.W; ++i) {
                    if (row_mask[i] == matching) row_mask[i] = 0;
                    count += row_mask[i];
                }
                continue;
            } else {
                for (int64_t x = 0; x < cube.W; ++x) row_mask[x] = row_mask[x] != 0 ? matching : 0;
                for (int64_t b = 0; b < cube.B; ++b) {
                    const int64_t origin = y * cube.y_stride + b * cube.band_stride;
                    for (int64_t x = 0; x < cube.W; ++x) {
                        if (row_mask[x] == matching &&
                            !is_nodata(element_value<T>(cube.data, origin + x * cube.x_stride), nodata, nodata_is_nan)) {
                            row_mask[x] = 1;
                        }
                    }
                }
                for (int64_t x = 0; x < cube.W; ++x) {
                    if (row_mask[x] == matching) row_mask[x] = 0;
                }
            }
            for (int64_t x = 0; x < cube.W; ++x) count += row_mask[x];
        }
        kept[static_cast<size_t>(t)] = count;
    });
    int64_t total = 0;
    for (int32_t t = 0; t < used; ++t) total += kept[static_cast<size_t>(t)];
    return total;
}

}  // namespace

CubeSource cube_source_of(const tavlin::Cube& cube) {
    CubeSource source;
    source.data = cube.data;
    source.type = cube.type;
    source.W = cube.rows;
    source.H = cube.cols;
    source.B = cube.bands;
    source.x_stride = cube.row_stride;
    source.y_stride = cube.col_stride;
    source.band_stride = cube.band_stride;
    return source;
}

CubeScan scan_cube(const CubeSource& cube, int32_t threads) {
    // A cube of no values has nothing to scan (and no rows to share a
    // block's values out by).
    if (cube.W == 0 || cube.H == 0 || cube.B == 0) return CubeScan();
    return with_element_type(cube.type, [&](auto tag) {
        return scan_typed<typename decltype(tag)::type>(cube, threads);
    });
}

int64_t write_engine_cube(const CubeSource& cube, double scale, bool apply_floor, double floor_value,
                          double* dense, int32_t threads, PassStop* stop) {
    return with_element_type(cube.type, [&](auto tag) {
        return write_typed<typename decltype(tag)::type>(cube, scale, apply_floor, floor_value, dense, threads, stop);
    });
}

int64_t count_floored_values(const CubeSource& cube, double scale, double floor_value, int32_t threads) {
    return with_element_type(cube.type, [&](auto tag) {
        return count_floored_typed<typename decltype(tag)::type>(cube, scale, floor_value, threads);
    });
}

int32_t element_size(ElementType type) {
    return with_element_type(type, [](auto tag) {
        return static_cast<int32_t>(sizeof(typename decltype(tag)::type));
    });
}

void copy_in_pixel_order(const CubeSource& cube, void* copy, int32_t threads, PassStop* stop) {
    with_element_type(cube.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        copy_typed<T>(cube, static_cast<T*>(copy), threads, stop);
        return 0;
    });
}

int64_t clear_nodata_pixels(const CubeSource& cube, double nodata, uint8_t* mask, int32_t threads) {
    // No pixel: nothing to clear, however many bands (a band-sequential
    // pass would walk them all).
    if (cube.W == 0 || cube.H == 0) return 0;
    if (cube.B == 0) {
        int64_t kept = 0;
        for (int64_t p = 0; p < static_cast<int64_t>(cube.W) * cube.H; ++p) {
            mask[p] = mask[p] != 0 ? 1 : 0;
            kept += mask[p];
        }
        return kept;
    }
    return with_element_type(cube.type, [&](auto tag) {
        return clear_nodata_typed<typename decltype(tag)::type>(cube, nodata, mask, threads);
    });
}

double nodata_for_cube(ElementType type, double nodata) {
    if (type != element_single) return nodata;
    // The conversion is defined up to the largest single; beyond it, values
    // within half a unit of it (the largest single as printed, 3.4028235e38)
    // round to it, and the rest are no single's value.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    const double halfway = largest + std::ldexp(1.0, 103);
    const double magnitude = std::fabs(nodata);
    if (magnitude <= largest) return static_cast<double>(static_cast<float>(nodata));
    if (magnitude < halfway) return std::copysign(largest, nodata);
    return nodata;
}

CubePreparation plan_preparation(const CubeScan& scan, bool normalize, bool floor_nonpositive) {
    const EngineFloatingPoint state;
    CubePreparation plan;
    if (normalize && scan.largest > 0.0) plan.scale = scan.largest;
    if (floor_nonpositive && scan.largest > 0.0) {
        plan.apply_floor = true;
        plan.floor_value = 1e-6 * scan.largest / plan.scale;
    }
    return plan;
}

bool distance_sums_overflow(const CubeScan& scan, int32_t bands, bool normalize) {
    if (normalize) return false;
    const double bound = 4.0 * static_cast<double>(bands) * scan.largest * scan.largest;
    return !std::isfinite(bound);
}

bool angle_products_underflow(const CubeScan& scan, bool normalize, bool takes_norms) {
    if (normalize || !takes_norms || !(scan.largest > 0.0)) return false;
    const EngineFloatingPoint state;
    const double square = scan.largest * scan.largest;
    return square == 0.0;
}
