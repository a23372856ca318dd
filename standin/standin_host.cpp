#include "standin_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

struct standin_array {
    mxClassID class_id;
    size_t rows;
    size_t columns;
    bool complex;
    bool sparse;
    std::vector<unsigned char> data;
    size_t pages;          // the third extent; 1 for a matrix
    size_t extents[3];     // what mxGetDimensions gives: rows, columns, pages
};

namespace {

struct Block {
    size_t bytes;
    uint64_t serial;  // order of creation, shared with the arrays
};

struct Ledger {
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;
    size_t bytes = 0;
    size_t peak = 0;
    size_t cap = 0;  // 0: no ceiling
    std::unordered_map<const mxArray*, uint64_t> arrays;
    uint64_t next_serial = 0;
    size_t reclaimed_blocks = 0;
    size_t reclaimed_arrays = 0;
};

Ledger& ledger() {
    static Ledger instance;
    return instance;
}

size_t element_size(mxClassID class_id) {
    switch (class_id) {
        case mxDOUBLE_CLASS:
        case mxINT64_CLASS:
        case mxUINT64_CLASS:
            return 8;
        case mxSINGLE_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS:
            return 4;
        case mxINT16_CLASS:
        case mxUINT16_CLASS:
        case mxCHAR_CLASS:
            return 2;
        case mxINT8_CLASS:
        case mxUINT8_CLASS:
        case mxLOGICAL_CLASS:
            return 1;
        default:
            return 0;
    }
}

template <typename T>
void store_as(unsigned char* at, double value) {
    const T converted = static_cast<T>(value);
    std::memcpy(at, &converted, sizeof(T));
}

template <typename T>
double load_as(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return static_cast<double>(value);
}

// Integer classes saturate and take NaN to 0, as the hosts convert.
template <typename T>
void store_integer(unsigned char* at, double value) {
    double clamped = value;
    if (std::isnan(value)) clamped = 0.0;
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    T converted;
    if (clamped <= low) {
        converted = std::numeric_limits<T>::min();
    } else if (clamped >= high) {
        converted = std::numeric_limits<T>::max();
    } else {
        converted = static_cast<T>(std::nearbyint(clamped));
    }
    std::memcpy(at, &converted, sizeof(T));
}

void store_element(mxClassID class_id, unsigned char* at, double value) {
    switch (class_id) {
        case mxDOUBLE_CLASS: store_as<double>(at, value); break;
        case mxSINGLE_CLASS: store_as<float>(at, value); break;
        case mxINT8_CLASS: store_integer<int8_t>(at, value); break;
        case mxUINT8_CLASS: store_integer<uint8_t>(at, value); break;
        case mxINT16_CLASS: store_integer<int16_t>(at, value); break;
        case mxUINT16_CLASS: store_integer<uint16_t>(at, value); break;
        case mxCHAR_CLASS: store_integer<uint16_t>(at, value); break;
        case mxINT32_CLASS: store_integer<int32_t>(at, value); break;
        case mxUINT32_CLASS: store_integer<uint32_t>(at, value); break;
        case mxINT64_CLASS: store_integer<int64_t>(at, value); break;
        case mxUINT64_CLASS: store_integer<uint64_t>(at, value); break;
        case mxLOGICAL_CLASS: store_as<uint8_t>(at, value != 0.0 ? 1.0 : 0.0); break;
        default: break;
    }
}

double load_element(mxClassID class_id, const unsigned char* at) {
    switch (class_id) {
        case mxDOUBLE_CLASS: return load_as<double>(at);
        case mxSINGLE_CLASS: return load_as<float>(at);
        case mxINT8_CLASS: return load_as<int8_t>(at);
        case mxUINT8_CLASS: return load_as<uint8_t>(at);
        case mxINT16_CLASS: return load_as<int16_t>(at);
        case mxUINT16_CLASS: return load_as<uint16_t>(at);
        case mxCHAR_CLASS: return load_as<uint16_t>(at);
        case mxINT32_CLASS: return load_as<int32_t>(at);
        case mxUINT32_CLASS: return load_as<uint32_t>(at);
        case mxINT64_CLASS: return load_as<int64_t>(at);
        case mxUINT64_CLASS: return load_as<uint64_t>(at);
        case mxLOGICAL_CLASS: return load_as<uint8_t>(at);
        default: return 0.0;
    }
}

mxArray* new_array(mxClassID class_id, size_t rows, size_t columns, bool complex, bool sparse, size_t pages = 1) {
    mxArray* array = new mxArray{class_id, rows, columns, complex, sparse, {}, pages, {rows, columns, pages}};
    array->data.assign(rows * columns * pages * element_size(class_id), 0);
    Ledger& l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    l.arrays.emplace(array, l.next_serial++);
    return array;
}

bool is_numeric_class(mxClassID class_id) {
    return class_id >= mxDOUBLE_CLASS && class_id <= mxUINT64_CLASS;
}

}  // namespace

namespace standin {

mxArray* make_array(mxClassID class_id, size_t rows, size_t columns, const std::vector<double>& values,
                    bool complex, bool sparse) {
    mxArray* array = new_array(class_id, rows, columns, complex, sparse);
    const size_t size = element_size(class_id);
    const size_t count = rows * columns;
    for (size_t i = 0; i < count && i < values.size(); ++i) {
        store_element(class_id, array->data.data() + i * size, values[i]);
    }
    return array;
}

mxArray* make_cube(mxClassID class_id, size_t rows, size_t columns, size_t pages, const std::vector<double>& values) {
    mxArray* array = new_array(class_id, rows, columns, false, false, pages);
    const size_t size = element_size(class_id);
    const size_t count = rows * columns * pages;
    for (size_t i = 0; i < count && i < values.size(); ++i) {
        store_element(class_id, array->data.data() + i * size, values[i]);
    }
    return array;
}

mxArray* make_text(const std::string& text) {
    std::vector<double> codes(text.begin(), text.end());
    return make_array(mxCHAR_CLASS, text.empty() ? 0 : 1, text.size(), codes);
}

mxArray* make_scalar(double value) { return make_array(mxDOUBLE_CLASS, 1, 1, {value}); }

mxArray* make_row(const std::vector<double>& values) {
    return make_array(mxDOUBLE_CLASS, 1, values.size(), values);
}

std::vector<double> values_of(const mxArray* array) {
    const size_t size = element_size(array->class_id);
    std::vector<double> values;
    if (size == 0) return values;
    const size_t count = array->data.size() / size;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        values.push_back(load_element(array->class_id, array->data.data() + i * size));
    }
    return values;
}

size_t live_blocks() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().blocks.size();
}

size_t live_bytes() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().bytes;
}

size_t peak_bytes() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().peak;
}

void reset_peak() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    ledger().peak = ledger().bytes;
}

size_t live_arrays() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().arrays.size();
}

void set_allocation_cap(size_t bytes) {
    std::lock_guard<std::mutex> guard(ledger().lock);
    ledger().cap = bytes;
}

namespace {

// What a host does when a call of the module ends in an error: every block
// from mxMalloc and every array created since the call began (serial at or
// past `first`) is released, since the module cannot reach them any more.
void reclaim_since(uint64_t first) {
    std::vector<void*> blocks;
    std::vector<mxArray*> arrays;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        for (auto it = l.blocks.begin(); it != l.blocks.end();) {
            if (it->second.serial >= first) {
                blocks.push_back(it->first);
                l.bytes -= it->second.bytes;
                it = l.blocks.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = l.arrays.begin(); it != l.arrays.end();) {
            if (it->second >= first) {
                arrays.push_back(const_cast<mxArray*>(it->first));
                it = l.arrays.erase(it);
            } else {
                ++it;
            }
        }
        l.reclaimed_blocks = blocks.size();
        l.reclaimed_arrays = arrays.size();
    }
    for (void* block : blocks) std::free(block);
    for (mxArray* array : arrays) delete array;
}

}  // namespace

void call_module(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    uint64_t first = 0;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        first = l.next_serial;
        l.reclaimed_blocks = 0;
        l.reclaimed_arrays = 0;
    }
    try {
        mexFunction(nlhs, plhs, nrhs, prhs);
    } catch (const HostError&) {
        reclaim_since(first);
        throw;
    }
}

size_t reclaimed_blocks() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().reclaimed_blocks;
}

size_t reclaimed_arrays() {
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().reclaimed_arrays;
}

}  // namespace standin

extern "C" {

// The first element, or for a sparse array the first stored (nonzero) one, as
// the hosts read a sparse array; 0 when there is none.
double mxGetScalar(const mxArray* array) {
    const size_t size = element_size(array->class_id);
    if (size == 0 || array->data.empty()) return 0.0;
    if (!array->sparse) return load_element(array->class_id, array->data.data());
    for (size_t at = 0; at < array->data.size(); at += size) {
        const double value = load_element(array->class_id, array->data.data() + at);
        if (value != 0.0) return value;
    }
    return 0.0;
}

void* mxGetData(const mxArray* array) {
    if (array->data.empty()) return nullptr;
    return const_cast<unsigned char*>(array->data.data());
}

double* mxGetPr(const mxArray* array) {
    return array->class_id == mxDOUBLE_CLASS ? static_cast<double*>(mxGetData(array)) : nullptr;
}

size_t mxGetNumberOfElements(const mxArray* array) { return array->rows * array->columns * array->pages; }
size_t mxGetM(const mxArray* array) { return array->rows; }
// The hosts' N of an array of more dimensions: the product of all but the first.
size_t mxGetN(const mxArray* array) { return array->columns * array->pages; }
mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->pages == 1 ? 2 : 3; }
const mwSize* mxGetDimensions(const mxArray* array) { return array->extents; }
int mxIsChar(const mxArray* array) { return array->class_id == mxCHAR_CLASS; }

// Copies the characters (column by column, as the hosts do) and a
// terminating 0; 1 when they do not fit, with as many as fit copied.
int mxGetString(const mxArray* array, char* out, mwSize length) {
    if (length == 0) return 1;
    if (array->class_id != mxCHAR_CLASS) {
        out[0] = 0;
        return 1;
    }
    const size_t count = mxGetNumberOfElements(array);
    size_t i = 0;
    for (; i < count && i + 1 < length; ++i) out[i] = static_cast<char>(load_element(mxCHAR_CLASS, array->data.data() + 2 * i));
    out[i] = 0;
    return i < count ? 1 : 0;
}
mxClassID mxGetClassID(const mxArray* array) { return array->class_id; }
int mxIsDouble(const mxArray* array) { return array->class_id == mxDOUBLE_CLASS; }
int mxIsNumeric(const mxArray* array) { return is_numeric_class(array->class_id); }
int mxIsLogical(const mxArray* array) { return array->class_id == mxLOGICAL_CLASS; }
int mxIsComplex(const mxArray* array) { return array->complex; }
int mxIsSparse(const mxArray* array) { return array->sparse; }
int mxIsEmpty(const mxArray* array) { return mxGetNumberOfElements(array) == 0; }

mxArray* mxCreateNumericMatrix(mwSize rows, mwSize columns, mxClassID class_id, mxComplexity complexity) {
    return new_array(class_id, rows, columns, complexity == mxCOMPLEX, false);
}

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity complexity) {
    return new_array(mxDOUBLE_CLASS, rows, columns, complexity == mxCOMPLEX, false);
}

mxArray* mxCreateDoubleScalar(double value) {
    mxArray* array = new_array(mxDOUBLE_CLASS, 1, 1, false, false);
    store_element(mxDOUBLE_CLASS, array->data.data(), value);
    return array;
}

mxArray* mxCreateString(const char* text) {
    const size_t length = std::strlen(text);
    mxArray* array = new_array(mxCHAR_CLASS, length == 0 ? 0 : 1, length, false, false);
    for (size_t i = 0; i < length; ++i) {
        store_element(mxCHAR_CLASS, array->data.data() + 2 * i, static_cast<unsigned char>(text[i]));
    }
    return array;
}

// The texts as the rows of a char matrix, each padded with blanks to the
// longest, stored by columns as a host stores it.
mxArray* mxCreateCharMatrixFromStrings(mwSize rows, const char** texts) {
    size_t columns = 0;
    for (size_t r = 0; r < rows; ++r) columns = std::max(columns, std::strlen(texts[r]));
    mxArray* array = new_array(mxCHAR_CLASS, rows, columns, false, false);
    for (size_t r = 0; r < rows; ++r) {
        const size_t length = std::strlen(texts[r]);
        for (size_t c = 0; c < columns; ++c) {
            const double code = c < length ? static_cast<unsigned char>(texts[r][c]) : ' ';
            store_element(mxCHAR_CLASS, array->data.data() + 2 * (c * rows + r), code);
        }
    }
    return array;
}

void mxDestroyArray(mxArray* array) {
    if (array == nullptr) return;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        if (l.arrays.erase(array) == 0) {
            std::fprintf(stderr, "stand-in host: mxDestroyArray of an array it does not own\n");
            std::abort();
        }
    }
    delete array;
}

// Every block, a zero-byte request included, is a distinct live allocation
// until mxFree releases it. A request the host cannot deliver, because malloc
// fails or the ceiling would be passed, raises the host's out-of-memory error.
void* mxMalloc(mwSize bytes) {
    Ledger& l = ledger();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        if (l.cap != 0 && (l.bytes > l.cap || bytes > l.cap - l.bytes)) {
            throw standin::HostError(standin::out_of_memory_identifier, "Out of memory.");
        }
    }
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
        throw standin::HostError(standin::out_of_memory_identifier, "Out of memory.");
    }
    std::lock_guard<std::mutex> guard(l.lock);
    l.blocks.emplace(block, Block{bytes, l.next_serial++});
    l.bytes += bytes;
    if (l.bytes > l.peak) l.peak = l.bytes;
    return block;
}

void mxFree(void* block) {
    if (block == nullptr) return;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> guard(l.lock);
        auto found = l.blocks.find(block);
        if (found == l.blocks.end()) {
            std::fprintf(stderr, "stand-in host: mxFree of a block it did not allocate\n");
            std::abort();
        }
        l.bytes -= found->second.bytes;
        l.blocks.erase(found);
    }
    std::free(block);
}

void mexErrMsgTxt(const char* message) { throw standin::HostError("", message); }

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    throw standin::HostError(identifier, message);
}

}  // extern "C"
