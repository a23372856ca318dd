// CSV rows of numbers in the text Python's csv module gives them: a float as
// repr() writes it (the shortest digits that read back to the same double,
// in fixed notation for decimal exponents from -4 to 15 and in scientific
// notation otherwise), a whole-number column as an integer, NaN as an empty
// cell; cells joined by commas, each row ended by CR LF. The formatting runs
// without the GIL. It needs the shortest-digit std::to_chars of doubles
// (C++17's <charconv>); where the standard library lacks it, csv_rows_available
// is False and the Python writer formats with repr().
#include "text_functions.h"

#include <pybind11/numpy.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace py = pybind11;

namespace {

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
constexpr bool have_shortest_doubles = true;

// Appends repr(value) of a finite double.
void put_repr(double value, std::string& out) {
    char scientific[40];
    const std::to_chars_result written =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    // [-]d[.ddd]e(+|-)xx
    const char* p = scientific;
    const char* end = written.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[24];
    int count = 0;
    while (p < end && *p != 'e') {
        if (*p != '.' && count < 24) digits[count++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p < end) {
        ++p;  // 'e'
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        std::from_chars(p, end, exponent);
        if (negative) exponent = -exponent;
    }
    const int point = exponent + 1;  // the value is 0.digits x 10^point
    if (point <= -4 || point > 16) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<size_t>(count - 1));
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out.push_back('0');
        out.append(std::to_string(magnitude));
    } else if (point <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits, static_cast<size_t>(count));
    } else if (point >= count) {
        out.append(digits, static_cast<size_t>(count));
        out.append(static_cast<size_t>(point - count), '0');
        out.append(".0");
    } else {
        out.append(digits, static_cast<size_t>(point));
        out.push_back('.');
        out.append(digits + point, static_cast<size_t>(count - point));
    }
}
#else
constexpr bool have_shortest_doubles = false;
void put_repr(double, std::string&) {}
#endif

// The largest magnitude below which every whole number is a double.
constexpr double exact_whole_limit = 9007199254740992.0;  // 2^53

void put_cell(double value, bool whole, std::string& out) {
    if (std::isnan(value)) return;
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    if (whole && std::fabs(value) < exact_whole_limit && value == std::trunc(value)) {
        char text[24];
        const std::to_chars_result written = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value));
        out.append(text, static_cast<size_t>(written.ptr - text));
        return;
    }
    put_repr(value, out);
}

py::bytes csv_rows(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                   const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& whole) {
    if (!have_shortest_doubles) throw py::value_error("csv_rows is not available in this build.");
    if (values.ndim() != 2) throw py::value_error("values must be a rows x columns array.");
    const int64_t rows = values.shape(0);
    const int64_t cols = values.shape(1);
    if (whole.ndim() != 1 || whole.shape(0) != cols) throw py::value_error("whole must give a flag a column.");
    const double* data = values.data();
    const uint8_t* flags = whole.data();
    std::string out;
    {
        py::gil_scoped_release released;
        out.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols) * 20 + 16);
        for (int64_t r = 0; r < rows; ++r) {
            const double* row = data + r * cols;
            for (int64_t c = 0; c < cols; ++c) {
                if (c) out.push_back(',');
                put_cell(row[c], flags[c] != 0, out);
            }
            out.append("\r\n");
        }
    }
    return py::bytes(out);
}

}  // namespace

void define_text_functions(py::module_& module) {
    module.def("csv_rows", &csv_rows, py::arg("values"), py::arg("whole"),
               "CSV rows (bytes, CR LF line ends) of a rows x columns array of doubles: floats as repr() writes "
               "them, columns flagged whole as integers, NaN as an empty cell. Internal: the command's writer.");
    module.attr("csv_rows_available") = have_shortest_doubles;
}
