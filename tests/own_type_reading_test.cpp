// A cube read in its own element type, in place or from a copy in pixel
// order, gives the labels, seeds, scale and floored count of the same values
// as doubles in the engine's own layout: every class the readers take, every
// host layout (column-major, numpy's C order, strided views with padding),
// normalisation and the floor on and off, a mask with NaN or a huge value
// outside it, on the calling thread and on a team.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "cube_layouts.h"
#include "engine/levels/level_kernels.h"
#include "engine/pipeline/level_check.h"
#include "engine/readers/pixel_reader.h"
#include "engine/readers/read_fused.h"
#include "engine/simd/simd_level.h"
#include "level_tests.h"
#include "tavlin/segment.h"

namespace {

constexpr int32_t W = 19, H = 14, B = 6;

// Whole numbers in [-20, 100] (shifted to [0, 120] for the unsigned
// classes), times a factor that spreads them over the wide classes; some
// bands 0 or below, so that the floor has work.
double integer_value(int32_t x, int32_t y, int32_t b, bool is_signed, double factor) {
    const int32_t v = ((x * 7 + y * 13 + b * 29 + (x * y) % 11) % 121) - 20;
    return (is_signed ? v : v + 20) * factor;
}

bool outside(int32_t x, int32_t y) { return (x + 2 * y) % 7 == 3; }

struct Outcome {
    tavlin::Status status;
    tavlin::Segmentation result;
    std::vector<int32_t> labels;
    std::vector<double> seed_rows, seed_cols;
};

Outcome run(const tavlin::Cube& cube, const tavlin::SegmentOptions& options) {
    tavlin::Workspace workspace(tavlin::standard_allocator());
    Outcome out;
    out.status = tavlin::segment_cube(cube, options, tavlin::LabelTarget(), workspace, out.result);
    if (out.status != tavlin::status_ok) return out;
    out.labels.assign(out.result.labels, out.result.labels + static_cast<size_t>(W) * H);
    out.seed_rows.assign(out.result.seed_rows, out.result.seed_rows + out.result.label_count);
    out.seed_cols.assign(out.result.seed_cols, out.result.seed_cols + out.result.label_count);
    return out;
}

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        EXPECT_EQ(a[i], b[i]) << "entry " << i;
    }
}

tavlin::Cube host_cube(const void* data, ElementType type, const CubeLayout& layout) {
    tavlin::Cube cube;
    cube.data = data;
    cube.type = type;
    cube.rows = W;
    cube.cols = H;
    cube.bands = B;
    cube.row_stride = layout.x_stride;
    cube.col_stride = layout.y_stride;
    cube.band_stride = layout.band_stride;
    cube.length = layout.size;
    return cube;
}

// The calls a class is run with: each kind that reads the values
// differently, normalisation and the floor on and off, one thread and three.
struct CallCase {
    int32_t kind;
    bool normalize;
    bool floor;
    int32_t threads;
};
constexpr CallCase call_cases[] = {
    {1, true, true, 1}, {1, false, true, 3}, {2, true, true, 3},  {3, true, true, 1},
    {3, true, false, 3}, {3, false, true, 3}, {4, false, false, 1}, {4, true, true, 3},
};

template <typename T>
void check_class(ElementType type, double factor, T fill) {
    const bool is_signed = std::numeric_limits<T>::is_signed;
    const auto value = [&](int32_t x, int32_t y, int32_t b) {
        // The class's own value, so that the doubles hold the same numbers.
        return outside(x, y) ? static_cast<double>(fill)
                             : static_cast<double>(static_cast<T>(integer_value(x, y, b, is_signed, factor)));
    };
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) mask[static_cast<size_t>(y) * W + x] = outside(x, y) ? 0 : 1;
    const auto layouts = cube_layouts(W, H, B, 3, 5);
    // The reference: the values as doubles in the engine's own layout.
    const std::vector<double> doubles = lay_out_cube<double>(layouts[0], W, H, B, value, 0.0);
    for (const CallCase& c : call_cases) {
        tavlin::SegmentOptions options;
        options.count = 9;
        options.kind = c.kind;
        options.normalize = c.normalize;
        options.floor_low_values = c.floor;
        options.threads = c.threads;
        options.mask.data = mask.data();
        options.mask.length = static_cast<int64_t>(mask.size());
        options.mask.row_stride = 1;
        options.mask.col_stride = W;
        const Outcome expected = run(host_cube(doubles.data(), element_double, layouts[0]), options);
        ASSERT_EQ(expected.status, tavlin::status_ok) << expected.result.message;
        for (const CubeLayout& layout : layouts) {
            SCOPED_TRACE(testing::Message() << "class " << type << ", layout " << layout.name << ", kind " << c.kind
                                            << (c.normalize ? ", normalised" : "") << (c.floor ? ", floor" : "")
                                            << ", threads " << c.threads);
            const std::vector<T> data = lay_out_cube<T>(layout, W, H, B, value, fill);
            const Outcome out = run(host_cube(data.data(), type, layout), options);
            ASSERT_EQ(out.status, tavlin::status_ok) << out.result.message;
            EXPECT_EQ(out.result.scale, expected.result.scale);
            EXPECT_EQ(out.result.largest, expected.result.largest);
            EXPECT_EQ(out.result.floored, expected.result.floored);
            EXPECT_EQ(out.result.inside, expected.result.inside);
            EXPECT_EQ(out.result.label_count, expected.result.label_count);
            EXPECT_EQ(out.labels, expected.labels);
            expect_same_bits(out.seed_rows, expected.seed_rows);
            expect_same_bits(out.seed_cols, expected.seed_cols);
        }
    }
}

TEST(OwnTypeReading, EveryClassAndLayoutGivesTheBitsOfItsDoubles) {
    // Outside the mask: the class's largest value (which would set the scale
    // if it were read) or NaN (which would fail the call).
    check_class<int8_t>(element_int8, 1.0, std::numeric_limits<int8_t>::max());
    check_class<uint8_t>(element_uint8, 1.0, std::numeric_limits<uint8_t>::max());
    check_class<int16_t>(element_int16, 300.0, std::numeric_limits<int16_t>::min());
    check_class<uint16_t>(element_uint16, 500.0, std::numeric_limits<uint16_t>::max());
    check_class<int32_t>(element_int32, 1.0e7, std::numeric_limits<int32_t>::min());
    check_class<uint32_t>(element_uint32, 3.0e7, std::numeric_limits<uint32_t>::max());
    check_class<float>(element_single, 0.37, std::numeric_limits<float>::quiet_NaN());
}

// The floored count comes from its own pass when the cube is read in place:
// it must still count only the values inside the mask that the floor raises.
TEST(OwnTypeReading, FlooredCountIsThatOfTheConvertingCopy) {
    const auto layouts = cube_layouts(W, H, B, 0, 0);
    const auto value = [](int32_t x, int32_t y, int32_t b) { return integer_value(x, y, b, true, 300.0); };
    const std::vector<int16_t> data = lay_out_cube<int16_t>(layouts[3], W, H, B, value, 0);
    CubeSource source = cube_in_layout(data, element_int16, layouts[3], W, H, B);
    std::vector<double> dense(static_cast<size_t>(W) * H * B);
    for (const double scale : {1.0, 30000.0, 7.0}) {
        const double floor_value = 1e-6 * 30000.0 / scale;
        EXPECT_EQ(count_floored_values(source, scale, floor_value, 2),
                  write_engine_cube(source, scale, true, floor_value, dense.data(), 2))
            << "scale " << scale;
    }
}

// The reader under test of a class (a level's, or the fused-quotient one);
// null where the class has none.
using ReaderOf = std::function<PixelRead(ElementType)>;

// The reader of every class gives, value for value, the bits of the
// converting copy: the scale divided, never multiplied by its reciprocal;
// the floor; 0 for every band of a pixel outside the mask.
template <typename T>
void check_readers(const ReaderOf& reader_of, ElementType type, double factor, T fill) {
    const PixelRead read = reader_of(type);
    if (read == nullptr) return;
    const bool is_signed = std::numeric_limits<T>::is_signed;
    const auto value = [&](int32_t x, int32_t y, int32_t b) {
        return outside(x, y) ? static_cast<double>(fill)
                             : static_cast<double>(static_cast<T>(integer_value(x, y, b, is_signed, factor)));
    };
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) mask[static_cast<size_t>(y) * W + x] = outside(x, y) ? 0 : 1;
    const CubeLayout layout = cube_layouts(W, H, B, 2, 0)[4];
    const std::vector<T> data = lay_out_cube<T>(layout, W, H, B, value, fill);
    const CubeSource source = cube_in_layout(data, type, layout, W, H, B, mask.data());
    const double largest = 100.0 * factor;
    // Scales whose quotients round both ways, and 1 (no division).
    for (const double scale : {1.0, largest, 3.0, 7.0 * factor}) {
        for (const bool apply_floor : {false, true}) {
            const double floor_value = 1e-6 * largest / scale;
            std::vector<double> expected(static_cast<size_t>(W) * H * B);
            write_engine_cube(source, scale, apply_floor, floor_value, expected.data(), 1);
            SCOPED_TRACE(testing::Message() << "class " << type << ", scale " << scale
                                            << (apply_floor ? ", floor" : ""));
            PixelReader reader;
            reader.data = data.data();
            reader.type = type;
            reader.W = W;
            reader.B = B;
            reader.x_stride = layout.x_stride;
            reader.y_stride = layout.y_stride;
            reader.scale = scale;
            reader.apply_floor = apply_floor;
            reader.floor_value = floor_value;
            reader.mask = mask.data();
            reader.read = read;
            std::vector<double> got(expected.size(), -7.0);
            for (int32_t y = 0; y < H; ++y) {
                // In pieces that start and end anywhere in the row.
                for (int32_t x = 0; x < W; x += 5) {
                    const int32_t end = x + 5 < W ? x + 5 : W;
                    reader.read(reader, y, x, end, got.data() + (static_cast<size_t>(y) * W + x) * B);
                }
            }
            expect_same_bits(got, expected);
        }
    }
}

void check_every_class(const ReaderOf& reader_of) {
    check_readers<int8_t>(reader_of, element_int8, 1.0, std::numeric_limits<int8_t>::max());
    check_readers<uint8_t>(reader_of, element_uint8, 1.0, std::numeric_limits<uint8_t>::max());
    check_readers<int16_t>(reader_of, element_int16, 300.0, std::numeric_limits<int16_t>::min());
    check_readers<uint16_t>(reader_of, element_uint16, 500.0, std::numeric_limits<uint16_t>::max());
    check_readers<int32_t>(reader_of, element_int32, 1.0e7, std::numeric_limits<int32_t>::min());
    check_readers<uint32_t>(reader_of, element_uint32, 3.0e7, std::numeric_limits<uint32_t>::max());
    check_readers<float>(reader_of, element_single, 0.37, std::numeric_limits<float>::quiet_NaN());
    check_readers<double>(reader_of, element_double, 0.37, std::numeric_limits<double>::quiet_NaN());
}

class OwnTypeReading : public LevelTest {};

// Every level has a reader of every class.
TEST_P(OwnTypeReading, ReadersGiveTheConvertingCopysBits) {
    const LevelKernels& kernels = *level_kernels(level());
    for (int32_t index = 0; index < read_type_count; ++index) {
        ASSERT_NE(kernels.readers.of_type[index], nullptr) << "reader " << index;
    }
    check_every_class([&](ElementType type) { return kernels.readers.of_type[read_type_index(type)]; });
}

TAVLIN_AT_EVERY_LEVEL(OwnTypeReading);

// The fused-quotient readers of the small integer classes, where the
// processor runs them; they passed the process's check, and a 16-bit cube
// normalised at AVX2 reads through them.
TEST(OwnTypeReading, FusedQuotientReadersGiveTheConvertingCopysBits) {
    if (!fused_multiply_add_available() || fused_quotient_reader(element_int16) == nullptr) {
        GTEST_SKIP() << "this build or processor has no fused-quotient readers";
    }
    check_every_class(fused_quotient_reader);
    EXPECT_TRUE(process_level_verdicts().fused_quotient);
    EXPECT_EQ(choose_pixel_reader(element_int16, 30000.0, simd_avx2, process_level_verdicts()),
              fused_quotient_reader(element_int16));
    EXPECT_NE(choose_pixel_reader(element_int16, 30000.5, simd_avx2, process_level_verdicts()),
              fused_quotient_reader(element_int16));
    EXPECT_NE(choose_pixel_reader(element_int32, 30000.0, simd_avx2, process_level_verdicts()), nullptr);
    EXPECT_NE(choose_pixel_reader(element_uint16, 300.0, simd_sse2, process_level_verdicts()),
              fused_quotient_reader(element_uint16));
}

}  // namespace
