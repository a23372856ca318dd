#include "prepare_cube.h"

#include <cmath>
#include <limits>
#include <vector>

#include "element_value.h"
#include "thread_count.h"
#include "worker_threads.h"

namespace {

bool is_inside(const CubeSource& cube, int64_t pixel) { return cube.mask == nullptr || cube.mask[pixel] != 0; }

// Calls visit(value, element offset in dense order) for every value of the
// pixels inside the mask of rows y = first_row .. end_row - 1, pixel after
// pixel, band after band, and outside(offset of its first band) for each
// pixel outside it.
template <typename T, typename Visit, typename Outside>
void visit_rows(const CubeSource& cube, int32_t first_row, int32_t end_row, const Visit& visit,
                const Outside& outside) {
    const int64_t B = cube.B;
    for (int64_t y = first_row; y < end_row; ++y) {
        for (int64_t x = 0; x < cube.W; ++x) {
            const int64_t dense = (y * cube.W + x) * B;
            if (!is_inside(cube, y * cube.W + x)) {
                outside(dense);
                continue;
            }
            const int64_t origin = x * cube.x_stride + y * cube.y_stride;
            for (int64_t b = 0; b < B; ++b) {
                visit(element_value<T>(cube.data, origin + b * cube.band_stride), dense + b);
            }
        }
    }
}

// Calls visit(value) for every value of the pixels inside the mask of rows
// y = first_row .. end_row - 1 in the order that walks the cube's memory
// best: as visit_rows when a pixel's bands lie closest together, else band
// after band along each row (a host's band-sequential cube), where reading
// pixel after pixel would jump a whole band plane from one value to the next.
template <typename T, typename Visit>
void visit_values(const CubeSource& cube, int32_t first_row, int32_t end_row, const Visit& visit) {
    if (cube.band_stride <= cube.x_stride) {
        visit_rows<T>(cube, first_row, end_row, [&](double v, int64_t) { visit(v); }, [](int64_t) {});
        return;
    }
    for (int64_t y = first_row; y < end_row; ++y) {
        const uint8_t* row_mask = cube.mask != nullptr ? cube.mask + y * cube.W : nullptr;
        for (int64_t b = 0; b < cube.B; ++b) {
            const int64_t origin = y * cube.y_stride + b * cube.band_stride;
            if (row_mask == nullptr) {
                for (int64_t x = 0; x < cube.W; ++x) visit(element_value<T>(cube.data, origin + x * cube.x_stride));
            } else {
                for (int64_t x = 0; x < cube.W; ++x) {
                    if (row_mask[x] != 0) visit(element_value<T>(cube.data, origin + x * cube.x_stride));
                }
            }
        }
    }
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

template <typename T>
CubeScan scan_typed(const CubeSource& cube, int32_t threads) {
    std::vector<CubeScan> parts(static_cast<size_t>(maximum_thread_count));
    int32_t used = 1;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        CubeScan part;
        visit_values<T>(cube, first, end, [&](double v) {
            if (!std::isfinite(v)) part.finite = false;
            const double magnitude = std::fabs(v);
            if (magnitude > part.largest) part.largest = magnitude;
        });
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
int64_t write_typed(const CubeSource& cube, double scale, bool apply_floor, double floor_value, double* dense,
                    int32_t threads) {
    std::vector<int64_t> raised(static_cast<size_t>(maximum_thread_count), 0);
    const bool divide = scale != 1.0;
    int32_t used = 1;
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        int64_t count = 0;
        visit_rows<T>(cube, first, end, [&](double v, int64_t e) {
            if (divide) v = v / scale;
            if (apply_floor && v < floor_value) {
                v = floor_value;
                ++count;
            }
            dense[e] = v;
        }, [&](int64_t e) {
            for (int64_t b = 0; b < cube.B; ++b) dense[e + b] = 0.0;
        });
        raised[static_cast<size_t>(t)] = count;
    });
    int64_t total = 0;
    for (int32_t t = 0; t < used; ++t) total += raised[static_cast<size_t>(t)];
    return total;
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
    over_rows(cube, threads, used, [&](int32_t first, int32_t end, int32_t t) {
        int64_t count = 0;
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

CubeScan scan_cube(const CubeSource& cube, int32_t threads) {
    return with_element_type(cube.type, [&](auto tag) {
        return scan_typed<typename decltype(tag)::type>(cube, threads);
    });
}

int64_t write_engine_cube(const CubeSource& cube, double scale, bool apply_floor, double floor_value,
                          double* dense, int32_t threads) {
    return with_element_type(cube.type, [&](auto tag) {
        return write_typed<typename decltype(tag)::type>(cube, scale, apply_floor, floor_value, dense, threads);
    });
}

int64_t clear_nodata_pixels(const CubeSource& cube, double nodata, uint8_t* mask, int32_t threads) {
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
    CubePreparation plan;
    if (normalize && scan.largest > 0.0) plan.scale = scan.largest;
    if (floor_nonpositive && scan.largest > 0.0) {
        plan.apply_floor = true;
        plan.floor_value = 1e-6 * scan.largest / plan.scale;
    }
    return plan;
}
