// The pixel readers of one level (pixel_reader.h), compiled in every level's
// unit (level_unit.h, inside the level's namespace; no include guard, on
// purpose). Every level gives the same doubles: each value is converted,
// then divided by the scale, then compared with the floor, one value at a
// time, and the compiler's vectors do the same operations lane by lane.

// Pixels ahead of the one being read whose lines are asked for: a cube in a
// host's order puts the pixels of an engine row a whole host row apart, so
// no hardware prefetcher follows them.
constexpr int32_t read_prefetch_pixels = 8;

inline void prefetch_pixel(const void* first, int64_t bytes) {
    const char* at = static_cast<const char*>(first);
    for (int64_t offset = 0; offset < bytes; offset += 64) {
#if TAVLIN_UNIT_LEVEL >= 1
        _mm_prefetch(at + offset, _MM_HINT_T0);
#elif defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(at + offset, 0, 3);
#else
        (void)at;
#endif
    }
}

// The B values of one pixel from `values` into out.
template <typename T, bool divide, bool apply_floor>
inline void read_bands(const T* values, int32_t B, double scale, double floor_value, double* out) {
    for (int32_t b = 0; b < B; ++b) {
        double v = static_cast<double>(values[b]);
        if (divide) v = v / scale;
        if (apply_floor) v = v < floor_value ? floor_value : v;
        out[b] = v;
    }
}

template <typename T, bool divide, bool apply_floor>
void read_pixels_as(const PixelReader& r, int32_t y, int32_t first_x, int32_t end_x, double* out) {
    const T* data = static_cast<const T*>(r.data);
    const int32_t B = r.B;
    const int32_t W = r.W;
    const double scale = r.scale;
    const double floor_value = r.floor_value;
    const int64_t row = static_cast<int64_t>(y) * r.y_stride;
    const uint8_t* row_mask = r.mask != nullptr ? r.mask + static_cast<int64_t>(y) * W : nullptr;
    const int64_t pixel_bytes = static_cast<int64_t>(B) * static_cast<int64_t>(sizeof(T));
    for (int32_t x = first_x; x < end_x; ++x, out += B) {
        if (x + read_prefetch_pixels < W) {
            prefetch_pixel(data + row + static_cast<int64_t>(x + read_prefetch_pixels) * r.x_stride, pixel_bytes);
        }
        if (row_mask != nullptr && row_mask[x] == 0) {
            for (int32_t b = 0; b < B; ++b) out[b] = 0.0;
            continue;
        }
        read_bands<T, divide, apply_floor>(data + row + static_cast<int64_t>(x) * r.x_stride, B, scale,
                                           floor_value, out);
    }
}

// The reader of type T for the reader's scale and floor, chosen once per
// call: a scale of 1 divides nothing, as the converting copy does.
template <typename T>
void read_pixels(const PixelReader& r, int32_t y, int32_t first_x, int32_t end_x, double* out) {
    if (r.scale != 1.0) {
        if (r.apply_floor) read_pixels_as<T, true, true>(r, y, first_x, end_x, out);
        else read_pixels_as<T, true, false>(r, y, first_x, end_x, out);
    } else {
        if (r.apply_floor) read_pixels_as<T, false, true>(r, y, first_x, end_x, out);
        else read_pixels_as<T, false, false>(r, y, first_x, end_x, out);
    }
}

// The readers in the order of read_type_index.
constexpr PixelReaders pixel_readers = {{read_pixels<double>, read_pixels<float>, read_pixels<int8_t>,
                                         read_pixels<uint8_t>, read_pixels<int16_t>, read_pixels<uint16_t>,
                                         read_pixels<int32_t>, read_pixels<uint32_t>}};
