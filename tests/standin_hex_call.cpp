// Calls the module once through the stand-in host, reading the eight inputs
// from a file and writing the four outputs to another, every double as the 16
// hexadecimal digits of its IEEE bits (the form of Octave's num2hex), so a
// host-side test can compare the two builds bit for bit.
//
// Input file, one value per line: the image's element count M, then the M
// image values, then the seven scalar inputs (height ... connectivity).
// Output file: the number of entries of output 1 in decimal, then its labels
// in decimal; output 2 in decimal; the length of outputs 3 and 4 in decimal,
// then output 3's values, then output 4's, in hexadecimal.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin_host.h"

namespace {

bool read_hex_double(std::FILE* file, double& value) {
    char text[64];
    if (std::fscanf(file, "%63s", text) != 1) return false;
    char* end = nullptr;
    const uint64_t bits = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || std::strlen(text) != 16) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

void write_hex_double(std::FILE* file, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::fprintf(file, "%016" PRIx64 "\n", bits);
}

int fail(const char* what) {
    std::fprintf(stderr, "standin_hex_call: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: standin_hex_call INPUT_FILE OUTPUT_FILE");
    std::FILE* in = std::fopen(argv[1], "r");
    if (!in) return fail("cannot open the input file");
    double count = 0;
    if (!read_hex_double(in, count) || !(count >= 0) || count > 1e9) return fail("bad image element count");
    std::vector<double> image(static_cast<size_t>(count));
    for (double& value : image) {
        if (!read_hex_double(in, value)) return fail("short image");
    }
    double scalars[7];
    for (double& value : scalars) {
        if (!read_hex_double(in, value)) return fail("short scalar inputs");
    }
    std::fclose(in);

    std::vector<mxArray*> inputs;
    inputs.push_back(standin::make_array(mxDOUBLE_CLASS, image.size(), 1, image));
    for (double value : scalars) inputs.push_back(standin::make_scalar(value));
    mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
    try {
        mexFunction(4, outputs, 8, const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::HostError& error) {
        std::fprintf(stderr, "standin_hex_call: host error %s: %s\n", error.identifier.c_str(), error.what());
        return 1;
    }

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return fail("cannot open the output file");
    const std::vector<double> labels = standin::values_of(outputs[0]);
    std::fprintf(out, "%zu\n", labels.size());
    for (double label : labels) std::fprintf(out, "%d\n", static_cast<int>(label));
    std::fprintf(out, "%d\n", static_cast<int>(mxGetScalar(outputs[1])));
    const std::vector<double> seed_x = standin::values_of(outputs[2]);
    const std::vector<double> seed_y = standin::values_of(outputs[3]);
    std::fprintf(out, "%zu\n", seed_x.size());
    for (double value : seed_x) write_hex_double(out, value);
    for (double value : seed_y) write_hex_double(out, value);
    std::fclose(out);

    for (mxArray* array : inputs) mxDestroyArray(array);
    for (mxArray* array : outputs) mxDestroyArray(array);
    return 0;
}
